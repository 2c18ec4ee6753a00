#pragma once
// The two yes/no prompts a game can show, built on the audio menu.
#include "shell/runtime.h"
#include "window/window.h"

namespace ds {

enum class PromptAnswer {
    yes,
    no,
    window_closed,  ///< the menu engine has shut the window layer down
};

/// "Do you really want to exit?": Yes, No, or the window was closed.
PromptAnswer confirm_exit_menu(Runtime& rt, Window& window);

/// Offers to send the final score to the leaderboard.
PromptAnswer ask_to_submit_score(Runtime& rt, Window& window, int camels_smashed);

}  // namespace ds
