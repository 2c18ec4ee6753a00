#pragma once
// The online leaderboard for the player: sending a finished game's score and
// walking through the site's list.
#include <optional>
#include <string>

#include "shell/runtime.h"
#include "window/window.h"

namespace ds {

/// Sends the queued scores again, then `score` (camels stepped on), and says
/// the outcome in the spoken message dialog, waiting for the player. No
/// failure leaves it.
void submit_score(Runtime& rt, int score);

/// Fetches the leaderboard and shows it as an audio menu (the pending offline
/// scores stand in when the site cannot be reached). Gives "back", "exit"
/// (the window was closed in the list), or nothing when only a message was
/// said. No failure leaves it.
std::optional<std::string> view_leaderboard(Runtime& rt, Window& window);

}  // namespace ds
