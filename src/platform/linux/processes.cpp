#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace ds::platform {

namespace {

constexpr std::size_t kCommLength = 15;

// Plain system calls: this runs at every spoken text.
std::string read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<std::string> process_names(int pid) {
    std::vector<std::string> names;
    const std::string dir = "/proc/" + std::to_string(pid) + "/";

    // comm is the executable's name cut at 15 characters; only a name that
    // may have been cut is also taken from argv[0], since reading the
    // command line costs several times more. A process that ends while we
    // read it simply yields nothing.
    std::string comm = read_small_file(dir + "comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    if (comm.empty()) return names;
    names.push_back(comm);
    if (comm.size() < kCommLength) return names;

    std::string cmdline = read_small_file(dir + "cmdline");
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    auto slash = argv0.rfind('/');
    if (slash != std::string::npos) argv0 = argv0.substr(slash + 1);
    if (!argv0.empty() && argv0 != comm) names.push_back(argv0);
    return names;
}

std::vector<ProcessName> running_processes() {
    std::vector<ProcessName> out;
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) return out;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
        for (auto& name : process_names(static_cast<int>(pid)))
            out.push_back({static_cast<int>(pid), std::move(name)});
    }
    return out;
}

}  // namespace ds::platform
