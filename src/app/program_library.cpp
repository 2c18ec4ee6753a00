// The game program as a library (on Windows, behind the launcher that
// readies the library search path first). It reads no arguments.
#include <cstdio>
#include <exception>

#include "app/program.h"

// Nothing may leave through the C boundary: what no layer below handled ends
// the program here with a failure status, as it would end the executable.
extern "C" int dunestomp_main() noexcept {
    try {
        return ds::run_program();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Dunestomp ended on an error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Dunestomp ended on an unknown error\n");
    }
    return 1;
}
