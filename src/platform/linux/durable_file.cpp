#include "platform/durable_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace ds::platform {
namespace {

Error os_error(const std::string& what, const std::filesystem::path& path) {
    return fail(what + " '" + path.string() + "': " + std::strerror(errno));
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

}  // namespace

Status replace_file_durably(const std::filesystem::path& path, std::string_view contents) {
    // One fixed temporary name per file: a save cut short leaves at most one
    // stray file, which the next save overwrites.
    std::filesystem::path tmp = path;
    tmp += ".tmp";

    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error("cannot create", tmp);
    Status status;
    if (!write_all(fd, contents))
        status = os_error("cannot write", tmp);
    else if (::fsync(fd) != 0)
        status = os_error("cannot flush", tmp);
    if (::close(fd) != 0 && status) status = os_error("cannot close", tmp);
    if (status && ::rename(tmp.c_str(), path.c_str()) != 0) status = os_error("cannot replace", path);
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
