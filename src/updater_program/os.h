#pragma once
// What the updater asks of the operating system. One file per OS implements
// it (os_linux.cpp, os_windows.cpp); CMake picks the one for the target.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace upd::os {

enum class Removal {
    removed,  ///< gone (or already gone)
    refused,  ///< refused for lack of permission: the file may still be in use
    failed,   ///< any other failure
};

/// Deletes one file (never a folder).
Removal remove_file(const std::filesystem::path& path);

/// Starts `program` without arguments in `dir` and does not wait for it.
bool start_program(const std::filesystem::path& program, const std::filesystem::path& dir);

/// Renames `from` over `to` in one step, replacing a file there. Windows
/// allows this for a running program's file only as the `from` side.
bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// Makes the folder's entries (names made, renamed, removed) durable.
void sync_folder(const std::filesystem::path& dir);

/// The updater's hold on the program's folder, through a lock file in it: a
/// game started meanwhile finds it held and leaves the folder alone. The
/// hold ends with its owner, however the owner ends. Move-only.
class FolderLock {
public:
    /// Takes the lock file `path` (one that a killed owner left is taken
    /// over). Nothing when another process holds it (`busy` then says so)
    /// or when no lock file can be made there (`busy` false).
    static std::optional<FolderLock> take(const std::filesystem::path& path, bool& busy);
    /// Whether another process holds the lock file `path` now.
    static bool held(const std::filesystem::path& path);

    FolderLock(FolderLock&& other) noexcept
        : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}
    FolderLock& operator=(FolderLock&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, kNone);
            path_ = std::move(other.path_);
        }
        return *this;
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { release(); }

private:
    // A file descriptor and a Windows HANDLE both fit; -1 is "none" for each.
    static constexpr std::intptr_t kNone = -1;

    FolderLock(std::intptr_t handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}
    /// Removes the lock file and lets it go.
    void release() noexcept;

    std::intptr_t handle_;
    std::filesystem::path path_;
};

/// A file written under a temporary name beside its target and renamed into
/// place only once all of it is on disk, so an interruption leaves either
/// the old file or the new one, never half of it. Move-only owner of the
/// open file; a file neither committed nor finished is removed.
class ReplacingFile {
public:
    /// Opens the temporary file for `target`. `unix_mode` gives the
    /// permission bits where the OS has them.
    static std::optional<ReplacingFile> open(const std::filesystem::path& target,
                                             std::optional<std::uint32_t> unix_mode);
    ReplacingFile(ReplacingFile&& other) noexcept
        : handle_(std::exchange(other.handle_, kClosed)),
          target_(std::move(other.target_)),
          temp_(std::exchange(other.temp_, {})) {}
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    bool write(const void* data, std::size_t size);
    /// Flushes to disk, closes and renames over the target.
    bool commit();
    /// Flushes to disk and closes, leaving the file under its temporary name.
    bool finish();
    /// The temporary name beside `target`.
    static std::filesystem::path temp_for(std::filesystem::path target) {
        return target += ".updating";
    }

private:
    // A file descriptor and a Windows HANDLE both fit; -1 is "none" for each.
    static constexpr std::intptr_t kClosed = -1;

    ReplacingFile(std::intptr_t handle, std::filesystem::path target, std::filesystem::path temp)
        : handle_(handle), target_(std::move(target)), temp_(std::move(temp)) {}
    void close();

    std::intptr_t handle_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
};

}  // namespace upd::os
