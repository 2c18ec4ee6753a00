#include "platform/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace ds::platform {

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

char search_path_separator() { return ':'; }

Status add_library_dir(const std::filesystem::path& dir) {
    const char* old = std::getenv("PATH");
    std::string value = dir.string() + search_path_separator() + (old != nullptr ? old : "");
    if (setenv("PATH", value.c_str(), 1) != 0) return fail("setenv PATH failed");
    // The loader already finds our libraries through the rpath $ORIGIN/_internal.
    return Status::success();
}

}  // namespace ds::platform
