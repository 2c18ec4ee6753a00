#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "updater_program/os.h"

extern char** environ;

namespace upd::os {

void sync_folder(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? "." : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Some file systems refuse to sync a folder; the file is in place anyway.
        ::fsync(fd);
        ::close(fd);
    }
}

bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

Removal remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Removal::removed;
    // EPERM is what an immutable file gives; EACCES a folder we may not write.
    if (errno == EACCES || errno == EPERM) return Removal::refused;
    return Removal::failed;
}

bool start_program(const std::filesystem::path& program, const std::filesystem::path& dir) {
    const std::string path = std::filesystem::absolute(program).string();
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    bool ok = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str()) == 0;
    if (ok) {
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        // glibc reports a failed exec as the result, so a program that
        // cannot run is a failure here.
        ok = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

namespace {

// Whether `fd` is still the file named `path`.
bool still_named(int fd, const std::filesystem::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& path, bool& busy) {
    busy = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Close-on-exec: a lock inherited by the game the updater starts
        // would outlive the update.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return std::nullopt;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            busy = errno == EWOULDBLOCK;
            ::close(fd);
            return std::nullopt;
        }
        // Its last owner removes the file as it lets go: one taken in
        // between is no lock, and a new file is made.
        if (still_named(fd, path)) return FolderLock(fd, path);
        ::close(fd);
    }
    return std::nullopt;
}

bool FolderLock::held(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

void FolderLock::release() noexcept {
    if (handle_ == kNone) return;
    ::unlink(path_.c_str());
    ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

std::optional<ReplacingFile> ReplacingFile::open(const std::filesystem::path& target,
                                                 std::optional<std::uint32_t> unix_mode) {
    // Only the permission bits: an archive never makes a set-user-id program.
    const mode_t mode = unix_mode ? static_cast<mode_t>(*unix_mode & 0777) : 0666;
    auto temp = temp_for(target);
    // A stray file of an interrupted run would keep its old mode under O_TRUNC.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::nullopt;
    return ReplacingFile(fd, target, std::move(temp));
}

ReplacingFile::~ReplacingFile() {
    close();
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacingFile::close() {
    if (handle_ != kClosed) ::close(static_cast<int>(std::exchange(handle_, kClosed)));
}

bool ReplacingFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacingFile::commit() {
    if (handle_ == kClosed) return false;
    const bool synced = ::fsync(static_cast<int>(handle_)) == 0;
    const bool closed = ::close(static_cast<int>(std::exchange(handle_, kClosed))) == 0;
    if (!synced || !closed || ::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    sync_folder(target_.parent_path());
    return true;
}

bool ReplacingFile::finish() {
    if (handle_ == kClosed) return false;
    const bool synced = ::fsync(static_cast<int>(handle_)) == 0;
    const bool closed = ::close(static_cast<int>(std::exchange(handle_, kClosed))) == 0;
    if (!synced || !closed) return false;
    temp_.clear();
    return true;
}

}  // namespace upd::os
