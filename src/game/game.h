#pragma once
// The timed game on the field.
#include <functional>

#include "audio/device.h"
#include "core/result.h"
#include "game/sound_manager.h"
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

/// What outlives every game: the OpenAL device and the program's one spatial
/// sound pool, made from it. The program makes one at start-up.
struct GameAudio {
    audio::Device device;
    SoundManager audio_manager{device};
};

/// Shuts OpenAL down: releases the pool's sources and buffers, destroys the
/// context and closes the device. Every failure is in the error; harmless
/// when nothing is open.
Status shutdown_openal(GameAudio& audio);

/// Plays one game. An error while loading the game's sounds is returned
/// (after releasing what was loaded); nothing else fails.
Result<GameOutcome> game(Runtime& rt, Window& window, GameAudio& audio,
                         const GameHooks& hooks = {});

}  // namespace ds
