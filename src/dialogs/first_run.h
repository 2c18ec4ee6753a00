#pragma once
// The first-run setup: the language and, if the player likes, a Clube Ondrake
// account, on a new installation before the welcome.
#include "shell/dialogs.h"
#include "shell/runtime.h"

namespace ds::dialogs {

/// Shows the dialog until it ends. `confirmed` once "Confirm" stored the
/// language and the first-run defaults; `end_program` for "Exit", Escape or
/// the window closed (a link made before stays stored).
FirstRun run_first_config(const Runtime& rt);

}  // namespace ds::dialogs
