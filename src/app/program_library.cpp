// The game program as a library (on Windows, behind the launcher that
// readies the library search path first). It reads no arguments.
#include "app/program.h"

extern "C" int dunestomp_main() { return ds::run_program(); }
