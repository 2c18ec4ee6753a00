#pragma once
// The main menu, built anew by every call.
#include <string>

#include "core/result.h"
#include "game/game.h"
#include "shell/runtime.h"
#include "window/window.h"

namespace ds {

/// Result of `menu` when the program is to end without goodbye or log line
/// (the window was closed during a game).
inline constexpr const char* kEndProgram = "end_program";

/// Builds and shows the main menu; returns "exit", "reload", kEndProgram, or
/// another text. An error that nothing below handled (a game sound that
/// cannot be loaded) comes back as an Error.
Result<std::string> menu(Runtime& rt, Screen& screen, GameAudio& audio);

}  // namespace ds
