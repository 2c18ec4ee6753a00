#include <spawn.h>

#include <cstdlib>

#include "child/child_os.h"

extern char** environ;

namespace child {

void binary_stdio() {}
std::filesystem::path from_utf8(const std::string& text) { return text; }
std::string utf8_path(const std::filesystem::path& path) { return path.string(); }

std::string variable(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v != nullptr ? v : "";
}

bool start_sharing_output(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0;
}

}  // namespace child

int main(int argc, char** argv) { return child::run({argv, argv + argc}); }
