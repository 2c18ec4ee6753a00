#pragma once
// The whole game program, as its entry point runs it.

namespace ds {

/// Prepares the process, runs the session and returns the exit status.
int run_program();

}  // namespace ds
