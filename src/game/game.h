#pragma once
// The timed game on the field.
#include <functional>

#include "core/result.h"
#include "shell/runtime.h"
#include "window/window.h"

namespace ds {

/// How a game left.
enum class GameOutcome {
    returned,     ///< time-over, wolf or Escape end: back to the main menu
    end_program,  ///< window-close end: the program is to end (no goodbye, no log)
};

struct GameHooks {
    /// Sends the final score (connected by the online subsystem); may be empty.
    std::function<void(int camels_smashed)> submit_score;
};

/// Plays one game. An error while loading the game's sounds is returned
/// (after releasing what was loaded); nothing else fails.
Result<GameOutcome> game(Runtime& rt, Screen& screen, const GameHooks& hooks = {});

}  // namespace ds
