#pragma once
// Start-up, the main-menu loop and shutdown.
#include <filesystem>

#include "app/log.h"
#include "game/game.h"
#include "settings/savedata.h"
#include "shell/runtime.h"
#include "window/window.h"

namespace ds {

/// Makes `app_dir` the working directory and puts its _internal folder (when
/// there is one) on the library search path. Returns BASE_DIR: the _internal
/// folder when present, else `app_dir`.
std::filesystem::path prepare_process(const std::filesystem::path& app_dir);

/// Window, settings, greeting, logo, main-menu loop, goodbye and shutdown
/// (everything after the start log line). Returns the exit status.
int run_session(Runtime& rt, Log& log);

/// The two shutdown steps (the window, when there is one, then OpenAL);
/// harmless when run again.
void shutdown(Log& log, GameAudio& audio, Window* window = nullptr);

}  // namespace ds
