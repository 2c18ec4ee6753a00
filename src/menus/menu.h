#pragma once
// The main menu, built anew by every call.
#include <string>

#include "game/game.h"
#include "ui/m_pro.h"
#include "shell/runtime.h"
#include "window/window.h"

namespace ds {

/// Builds and shows the main menu. It ends with "exit" (Escape, Exit or the
/// window closed), another result text such as "reload", the request to end
/// the program (the window closed during a game), or the failure of an
/// error that nothing below handled (a game sound that cannot be loaded).
MenuResult menu(Runtime& rt, Window& window, GameAudio& audio);

}  // namespace ds
