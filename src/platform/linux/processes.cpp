#include "platform/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>

namespace ds::platform {

namespace {

constexpr std::size_t kCommLength = 15;

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (std::isdigit(c) == 0) return false;
    return true;
}

// Plain system calls: this runs at every spoken text, over every process.
std::string read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string pid = it->path().filename().string();
        if (!all_digits(pid)) continue;
        const std::string dir = "/proc/" + pid + "/";

        // comm is the executable's name cut at 15 characters; only a name
        // that may have been cut is also taken from argv[0], since reading
        // the command line costs several times more. A process that ends
        // while we read it simply yields nothing.
        std::string comm = read_small_file(dir + "comm");
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
        if (!comm.empty()) names.push_back(comm);
        if (!comm.empty() && comm.size() < kCommLength) continue;

        std::string cmdline = read_small_file(dir + "cmdline");
        std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        auto slash = argv0.rfind('/');
        if (slash != std::string::npos) argv0 = argv0.substr(slash + 1);
        if (!argv0.empty() && argv0 != comm) names.push_back(argv0);
    }
    return names;
}

}  // namespace ds::platform
