#include "platform/browser.h"

#include <iostream>

#include "platform/windows/text.h"

#include <objbase.h>
#include <shellapi.h>  // after windows.h, which it needs

namespace ds::platform {

void open_in_browser(const std::string& url) {
    auto wide = win::widen(url);
    if (!wide) {
        std::cout << "Cannot open " << url << " in the browser: " << wide.error().message
                  << std::endl;
        return;
    }
    // The shell may hand the address to an extension that wants COM in a
    // single-threaded apartment; a thread that already has COM keeps its own.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call may end this thread's COM before the shell is done.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = wide->c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL ok = ShellExecuteExW(&info);
    const DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!ok)
        std::cout << "Cannot open " << url << " in the browser: " << win::error_text(error)
                  << std::endl;
}

}  // namespace ds::platform
