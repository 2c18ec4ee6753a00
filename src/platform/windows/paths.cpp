#include "platform/paths.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/windows/text.h"

namespace ds::platform {

std::filesystem::path executable_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::filesystem::current_path();
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
}

char search_path_separator() { return ';'; }

namespace {

std::wstring environment_variable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD n =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

}  // namespace

namespace {

void report(const std::filesystem::path& dir, const std::string& why) {
    std::cout << "Cannot put " << win::path_text(dir) << " on the search path: " << why
              << std::endl;
}

}  // namespace

void add_library_dir(const std::filesystem::path& dir) {
    const std::wstring folder = dir.native();
    const std::wstring old = environment_variable(L"PATH");
    // The launcher has done this already when the program's library starts.
    const std::wstring front = folder + L';';
    if (old.compare(0, front.size(), front) != 0) {
        const std::wstring value = front + old;
        // The process's environment (what the loader and children see) and
        // the C runtime's copy of it (what getenv reads) are two tables.
        if (!SetEnvironmentVariableW(L"PATH", value.c_str()))
            report(dir, win::last_error_text("SetEnvironmentVariable PATH"));
        else if (_wputenv_s(L"PATH", value.c_str()) != 0)
            report(dir, "the C runtime's PATH cannot be set");
    }
    // The loader searches folders added this way for LoadLibraryEx with
    // LOAD_LIBRARY_SEARCH_USER_DIRS (as DynLib does), besides PATH.
    if (AddDllDirectory(folder.c_str()) == nullptr)
        report(dir, win::last_error_text("AddDllDirectory"));
}

}  // namespace ds::platform
