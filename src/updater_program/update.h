#pragma once
// The updater's one run: unpack the package over the program's folder,
// remove the old copy of the game and start the new one.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "updater_program/os.h"

namespace upd {

/// The only waits the updater makes, so tests can run them without sleeping.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class RealSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds duration) override;
};

inline constexpr std::chrono::milliseconds kStartWait{2000};
inline constexpr std::chrono::milliseconds kRetryWait{1000};
inline constexpr int kDeleteAttempts = 3;
// A game's look at the folder's lock holds it for an instant; another
// updater for its whole run.
inline constexpr std::chrono::milliseconds kLockRetryWait{50};
inline constexpr int kLockAttempts = 40;

/// The file names shared with the game; executables carry the system's suffix.
std::string package_name();
std::string old_copy_name();
std::string game_name();
/// The lock file the updater holds in the folder while it runs.
std::string lock_name();

/// Whether an updater is at work in `dir` now.
bool update_running(const std::filesystem::path& dir);

/// The folder's lock, which a game holds through its start-up clean-up:
/// nothing, and `busy`, while an updater is at work in `dir`; nothing alone
/// where no lock file can be made.
std::optional<os::FolderLock> hold_folder(const std::filesystem::path& dir, bool& busy);

enum class Ending {
    game_started,
    no_game,  ///< nothing to start after the package was unpacked
    failed,   ///< a package that could not be unpacked or deleted, a game that would not
              ///< start, or another updater at work in the folder
};

/// Runs the whole update in `dir`, the game's folder. Silent, whatever happens.
Ending run_update(const std::filesystem::path& dir, Sleeper& sleeper);

}  // namespace upd
