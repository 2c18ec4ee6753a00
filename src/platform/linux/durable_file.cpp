#include "platform/durable_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ds::platform {
namespace {

Error os_error(const std::string& what, const std::filesystem::path& path, int error = errno) {
    return fail(what + " '" + path.string() + "': " + std::strerror(error));
}

// Leaves errno set when it fails.
bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO of that name cannot hold the program; it is
    // refused below like anything else that is not a plain file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return os_error("cannot open", path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error("cannot read", path);
    if (S_ISDIR(st.st_mode)) return os_error("cannot read", path, EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail("cannot read '" + path.string() + "': not a regular file");
    std::string bytes;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("cannot read", path);
        }
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

Status replace_file_durably(const std::filesystem::path& path, std::string_view contents) {
    // The spot is taken by something we may not write: replacing it by a
    // rename would throw away what writing in place could not touch.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        Fd existing(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (existing.get() < 0) return os_error("cannot write", path);
        if (!S_ISREG(st.st_mode))
            return fail("cannot write '" + path.string() + "': not a regular file");
    }

    // One fixed temporary name per file: a save cut short leaves at most one
    // stray file, which the next save overwrites.
    std::filesystem::path tmp = path;
    tmp += ".tmp";

    // These files hold a player's settings, club token and scores: owner
    // only, and a file made before this rule is tightened at its next write.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return os_error("cannot create", tmp);
    Status status;
    if (::fchmod(fd, 0600) != 0)
        status = os_error("cannot set the permissions of", tmp);
    else if (!write_all(fd, contents))
        status = os_error("cannot write", tmp);
    else if (::fsync(fd) != 0)
        status = os_error("cannot flush", tmp);
    if (::close(fd) != 0 && status) status = os_error("cannot close", tmp);
    if (status && ::rename(tmp.c_str(), path.c_str()) != 0)
        status = os_error("cannot replace", path);
    if (!status) {
        ::unlink(tmp.c_str());
        return status;
    }

    // The rename is durable only once the folder's entry is on disk. The new
    // contents are already in place, so a folder that cannot be synced
    // (some file systems refuse) is not a failed save.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Status::success();
}

}  // namespace ds::platform
