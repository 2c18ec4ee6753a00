#include "updater_program/update.h"

#include <optional>
#include <system_error>
#include <thread>

#include "updater_program/extract.h"
#include "updater_program/os.h"

namespace upd {

void RealSleeper::sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::string package_name() { return "update_package.zip"; }
std::string old_copy_name() { return std::string("Dunestomp1") + UPD_EXE_SUFFIX; }
std::string game_name() { return std::string("Dunestomp") + UPD_EXE_SUFFIX; }
std::string lock_name() { return kLockName; }

bool update_running(const std::filesystem::path& dir) {
    return os::FolderLock::held(dir / lock_name());
}

std::optional<os::FolderLock> hold_folder(const std::filesystem::path& dir, bool& busy) {
    return os::FolderLock::take(dir / lock_name(), busy);
}

namespace {

// A folder entry that cannot even be looked at counts as a failure.
std::optional<bool> present(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
    return std::filesystem::exists(status);
}

// The old game may still be ending and hold its executable: each refused
// attempt waits a second. Whatever the outcome, the update goes on.
void remove_old_copy(const std::filesystem::path& path, Sleeper& sleeper) {
    if (present(path) != true) return;
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        switch (os::remove_file(path)) {
            case os::Removal::removed:
            case os::Removal::failed:
                return;
            case os::Removal::refused:
                sleeper.sleep_for(kRetryWait);
                break;
        }
    }
}

// A game that moved itself aside before handing over (older versions did)
// leaves only the old copy: it goes back under the game's name, so the
// player still has a game to start.
void restore_game_if_gone(const std::filesystem::path& dir) {
    const auto game = dir / game_name();
    const auto old_copy = dir / old_copy_name();
    if (present(game) != false || present(old_copy) != true) return;
    std::error_code ec;
    std::filesystem::rename(old_copy, game, ec);
}

}  // namespace

Ending run_update(const std::filesystem::path& dir, Sleeper& sleeper) {
    // Held from before the wait to the new game's start: a game the player
    // starts meanwhile leaves the folder to us.
    // A folder where no lock file can be made goes on without one.
    bool busy = false;
    std::optional<os::FolderLock> lock = hold_folder(dir, busy);
    for (int attempt = 1; !lock && busy; ++attempt) {
        if (attempt == kLockAttempts) return Ending::failed;
        sleeper.sleep_for(kLockRetryWait);
        lock = hold_folder(dir, busy);
    }
    sleeper.sleep_for(kStartWait);

    // An earlier run cut short is completed first; a game of an older
    // version may also have moved itself aside before handing over.
    (void)recover(dir);
    restore_game_if_gone(dir);

    const auto package = dir / package_name();
    const auto has_package = present(package);
    if (!has_package) return Ending::failed;
    if (*has_package) {
        const PackageCheck check = check_package(package, game_name());
        if (check == PackageCheck::unreadable) return Ending::failed;
        if (check != PackageCheck::ok) {
            // Nothing of it was unpacked: the game in the folder is whole.
            (void)os::remove_file(package);
        } else if (!install_package(package, dir, game_name()) ||
                   os::remove_file(package) != os::Removal::removed) {
            return Ending::failed;
        }
    }

    const auto game = dir / game_name();
    const auto has_game = present(game);
    if (!has_game) return Ending::failed;
    if (!*has_game) return Ending::no_game;
    // Only once the game is in place: never the only copy.
    remove_old_copy(dir / old_copy_name(), sleeper);
    lock.reset();  // the new game must find the folder free
    return os::start_program(game, dir) ? Ending::game_started : Ending::failed;
}

}  // namespace upd
