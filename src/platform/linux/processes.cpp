#include "platform/processes.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ds::platform {

namespace {

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (std::isdigit(c) == 0) return false;
    return true;
}

std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& dir = it->path();
        if (!all_digits(dir.filename().string())) continue;

        // comm is cut at 15 characters, so a long name is also taken from
        // the first word of the command line. A process that ends while we
        // read it simply yields nothing.
        std::string comm = read_small_file(dir / "comm");
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
        if (!comm.empty()) names.push_back(comm);

        std::string cmdline = read_small_file(dir / "cmdline");
        std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        auto slash = argv0.rfind('/');
        if (slash != std::string::npos) argv0 = argv0.substr(slash + 1);
        if (!argv0.empty() && argv0 != comm) names.push_back(argv0);
    }
    return names;
}

}  // namespace ds::platform
