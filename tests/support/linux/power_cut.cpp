#include "support/linux/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/linux/sync_calls.h"

namespace ds::test {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

PowerCut::PowerCut(fs::path root) : root_(fs::canonical(root)) {
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0) throw std::runtime_error("cannot watch " + root_.string());
    root_ino_ = st.st_ino;
    note_tree(root_);
    sync_calls::after_each_sync([this](int fd) { synced(fd); });
}

PowerCut::~PowerCut() { sync_calls::after_each_sync(nullptr); }

PowerCut::Listing PowerCut::list(const fs::path& dir) {
    Listing out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0)
            out[e.path().filename().string()] = {st.st_ino, S_ISDIR(st.st_mode)};
    }
    return out;
}

void PowerCut::note_tree(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    const Listing listing = list(dir);
    folders_[st.st_ino] = listing;
    for (const auto& [name, entry] : listing) {
        if (entry.folder) {
            note_tree(dir / name);
        } else {
            struct stat fst {};
            ::lstat((dir / name).c_str(), &fst);
            files_[entry.ino] = {read_all(dir / name), fst.st_mode & 07777};
        }
    }
}

void PowerCut::synced(int fd) {
    std::error_code ec;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return;
    const std::string text = path.string();
    // Only what lies in the watched tree.
    if (text != root_.string() && !std::string_view(text).starts_with(root_.string() + "/")) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard lock(mutex_);
    if (S_ISDIR(st.st_mode)) {
        folders_[st.st_ino] = list(path);
    } else if (S_ISREG(st.st_mode)) {
        // The descriptor may be open for writing only: read the file anew.
        files_[st.st_ino] = {read_all("/proc/self/fd/" + std::to_string(fd)), st.st_mode & 07777};
    }
}

void PowerCut::image(const fs::path& out, Names names) const {
    std::lock_guard lock(mutex_);
    fs::create_directories(out);
    build(root_, root_ino_, out, names);
}

void PowerCut::build(const fs::path& now, ino_t folder, const fs::path& out, Names names) const {
    Listing listing;
    if (names == Names::as_renamed) {
        listing = list(now);
    } else if (const auto it = folders_.find(folder); it != folders_.end()) {
        listing = it->second;  // a folder never synced since it was made holds nothing
    }
    for (const auto& [name, entry] : listing) {
        if (entry.folder) {
            fs::create_directory(out / name);
            build(now / name, entry.ino, out / name, names);
            continue;
        }
        const auto it = files_.find(entry.ino);
        std::ofstream(out / name, std::ios::binary) << (it != files_.end() ? it->second.data : "");
        if (it != files_.end()) fs::permissions(out / name, fs::perms(it->second.mode));
    }
}

}  // namespace ds::test
