#include "platform/paths.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace ds::platform {

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

char search_path_separator() { return ':'; }

void add_library_dir(const std::filesystem::path& dir) {
    // Here an absent PATH means the system's default search, while an empty
    // entry would mean the working folder: keep what the old value meant.
    const char* old = std::getenv("PATH");
    std::string rest;
    if (old != nullptr) {
        rest = old;
    } else if (const std::size_t n = confstr(_CS_PATH, nullptr, 0); n > 0) {
        rest.resize(n);
        confstr(_CS_PATH, rest.data(), n);
        rest.resize(n - 1);
    }
    std::string value = dir.string() + search_path_separator() + rest;
    if (setenv("PATH", value.c_str(), 1) != 0)
        std::cout << "Cannot put " << dir.string() << " on the search path: setenv PATH failed"
                  << std::endl;
    // The loader already finds our libraries through the rpath $ORIGIN/_internal.
}

}  // namespace ds::platform
