#include "platform/processes.h"

#include "platform/windows/handle.h"
#include "platform/windows/text.h"

#include <tlhelp32.h>  // after windows.h, which it needs

namespace ds::platform {

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        std::string name = win::narrow(entry.szExeFile);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace ds::platform
