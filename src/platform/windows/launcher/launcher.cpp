// The program's executable on Windows. The game itself is a library in
// _internal, beside the libraries it needs; an executable that imported them
// would be refused by the loader before it could run a line, so this one
// imports only the system's: it makes its folder the working directory, puts
// _internal on the library search path and only then loads the game.
#include <windows.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/windows/text.h"

namespace {

using ProgramEntry = int (*)();

int refuse(const std::wstring& message) {
    // For whoever started us from a console or a script, and for the player.
    const std::string text = ds::platform::win::narrow(message);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    MessageBoxW(nullptr, message.c_str(), L"Dunestomp", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    namespace fs = std::filesystem;
    const fs::path app_dir = ds::platform::executable_dir();
    SetCurrentDirectoryW(app_dir.c_str());
    std::error_code ec;
    const fs::path internal = app_dir / L"_internal";
    const bool installed = fs::is_directory(internal, ec);
    if (installed) ds::platform::add_library_dir(internal);

    const fs::path library = (installed ? internal : app_dir) / DS_PROGRAM_LIBRARY;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Its own folder first, for the libraries it needs in turn.
    HMODULE program = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (program == nullptr) {
        const DWORD error = GetLastError();
        const std::wstring what =
            fs::exists(library, ec) ? L"or a library it needs in the same folder " : L"";
        return refuse(
            L"Dunestomp cannot start: " + library.native() + L" " + what +
            L"could not be loaded (" +
            ds::platform::win::widen(ds::platform::win::error_text(error)).value() +
            L").\nThe program's folder is incomplete; installing the game again will mend it.");
    }
    auto entry = reinterpret_cast<ProgramEntry>(
        reinterpret_cast<void*>(GetProcAddress(program, DS_PROGRAM_ENTRY)));
    if (entry == nullptr)
        return refuse(L"Dunestomp cannot start: " + library.native() +
                      L" is not the game's library.\nInstalling the game again will mend it.");
    return entry();
}
