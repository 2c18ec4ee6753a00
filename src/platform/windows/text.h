#pragma once
// UTF-8 inside, UTF-16 at the Windows call, and the system's error texts.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ds::platform::win {

/// UTF-16 of UTF-8 `text`; text that is not UTF-8 is an error.
Result<std::wstring> widen(std::string_view text);
/// UTF-8 of UTF-16 `text` (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view text);
/// A path as UTF-8. libstdc++ 12 on Windows takes a narrow string given to
/// a path in the ANSI code page, so paths are built from UTF-16 here.
std::string path_text(const std::filesystem::path& path);

/// The system's own text for a Win32 error code, with the code.
std::string error_text(DWORD code);
/// `what`: the text of GetLastError().
std::string last_error_text(const std::string& what);
/// The system's own text for an HRESULT, with the code in hex.
std::string hresult_text(HRESULT hr);

}  // namespace ds::platform::win
