#pragma once
// Installing the update package with libzip, so that an interruption at any
// moment leaves a folder whose game starts.
//
// 1. The package is checked: it opens, holds the game as a program for this
//    system, and unpacks to a bounded size. A refused package touches nothing.
// 2. Every file is unpacked beside its target as "NAME.updating" and synced.
// 3. The journal (the list of targets) is written and synced: from here on
//    the update counts as done, and whoever finds the journal completes it.
// 4. Each target is renamed to "NAME.updating-old" and its new file renamed
//    into its place; a failure renames everything back.
// 5. The journal goes, then the ".updating-old" files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace upd {

inline constexpr const char* kJournalName = "update_journal.txt";
/// The lock file the updater holds in the folder while it runs.
inline constexpr const char* kLockName = "update.lock";
inline constexpr const char* kNewSuffix = ".updating";
inline constexpr const char* kOldSuffix = ".updating-old";
/// Bounds on what a package may unpack to: in all, and per byte of package.
inline constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;
inline constexpr std::uint64_t kMaxUnpackRatio = 200;

enum class PackageCheck {
    ok,
    unreadable,     ///< not a zip archive, or a damaged one
    no_game,        ///< no entry for the game's executable
    not_a_program,  ///< the game's entry is not a program for this system
    too_large,      ///< unpacks beyond the bounds
};

/// Checks `archive` before anything of it is unpacked. `game_name` is the
/// game's file name in the folder.
PackageCheck check_package(const std::filesystem::path& archive, const std::string& game_name);

/// Installs a checked package into `dir`, as above. False when it was not
/// installed; the folder then holds what it held before.
bool install_package(const std::filesystem::path& archive, const std::filesystem::path& dir,
                     const std::string& game_name);

enum class Recovery {
    nothing,    ///< no journal was found
    completed,  ///< a journal's renames were completed: the folder holds the new game
};

/// Completes the journal an interrupted install left in `dir`, then removes
/// the temporary files of any earlier install (".updating", ".updating-old").
Recovery recover(const std::filesystem::path& dir);

}  // namespace upd
