#include "platform/windows/text.h"

#include <cstdio>

namespace ds::platform::win {

Result<std::wstring> widen(std::string_view text) {
    if (text.empty()) return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return fail("text too long");
    const int in = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
    if (n <= 0) return fail("text is not valid UTF-8");
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return {};
    const int in = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), in, out.data(), n, nullptr, nullptr);
    return out;
}

std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }

namespace {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n > 0 ? narrow(std::wstring_view(buffer, n)) : std::string();
    LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace

std::string error_text(DWORD code) {
    std::string text = system_message(code);
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    return text.empty() ? std::string(number) : text + " (" + number + ")";
}

std::string last_error_text(const std::string& what) {
    return what + ": " + error_text(GetLastError());
}

std::string hresult_text(HRESULT hr) {
    std::string text = system_message(static_cast<DWORD>(hr));
    char number[32];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(hr));
    return text.empty() ? std::string(number) : text + " (" + number + ")";
}

}  // namespace ds::platform::win
