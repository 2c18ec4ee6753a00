#pragma once
// The settings menu's Clube Ondrake login.
#include "settings/savedata.h"
#include "shell/deployment.h"
#include "shell/translator.h"

namespace ds::dialogs {

/// Asks for the e-mail and password and logs in at `site` until an account
/// is linked (stored through `save`: true) or the player cancels (false).
/// It links only an answer with a "game_profile" object, each value read
/// from the profile first and from the answer's top level after it.
bool log_in_club(const Deployment& site, const Translator& tr, SaveData& save);

}  // namespace ds::dialogs
