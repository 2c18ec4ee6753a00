// The updater program: started by the game in its folder, without arguments.
// It shows, prints and says nothing, and always ends normally.
#include <filesystem>
#include <system_error>

#include "updater_program/update.h"

int main() {
    try {
        std::error_code ec;
        const auto dir = std::filesystem::current_path(ec);
        if (ec) return 0;
        upd::RealSleeper sleeper;
        (void)upd::run_update(dir, sleeper);
    } catch (...) {
        // Nothing to report to: the game has already ended.
    }
    return 0;
}
