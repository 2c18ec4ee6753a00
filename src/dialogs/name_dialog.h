#pragma once
// The settings menu's change of name: one field and OK or Cancel.
#include <optional>
#include <string>

#include "shell/translator.h"

namespace ds::dialogs {

/// Asks for a new name, the field holding `current`. Gives the field's text
/// as typed on OK, nothing on Cancel or when the window is closed. Texts
/// pass through `tr`.
std::optional<std::string> ask_player_name(const Translator& tr, const std::string& current);

}  // namespace ds::dialogs
