#include "platform/processes.h"

#include "platform/windows/handle.h"
#include "platform/windows/text.h"

#include <tlhelp32.h>  // after windows.h, which it needs

namespace ds::platform {

std::vector<ProcessName> running_processes() {
    std::vector<ProcessName> names;
    win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        std::string name = win::narrow(entry.szExeFile);
        if (!name.empty())
            names.push_back({static_cast<int>(entry.th32ProcessID), std::move(name)});
    }
    return names;
}

std::vector<std::string> process_names(int pid) {
    // One look at one process: its image's file name, as the list gives it.
    win::Handle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) return {};
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) return {};
    wchar_t image[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(image));
    if (!QueryFullProcessImageNameW(process.get(), 0, image, &size)) return {};
    const std::wstring full(image, size);
    const auto slash = full.find_last_of(L"\\/");
    std::string name = win::narrow(slash == std::wstring::npos ? full : full.substr(slash + 1));
    if (name.empty()) return {};
    return {std::move(name)};
}

}  // namespace ds::platform
