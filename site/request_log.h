#pragma once
// The site's request log: one line per answer.
#include <string>
#include <string_view>

namespace ds::site {

/// "2026-01-02T03:04:05.678Z ADDRESS METHOD PATH STATUS", with every byte of
/// the method and path outside printable ASCII (controls, escapes, line
/// ends, and all of UTF-8) written as %XX, so no client can forge a line or
/// reach the terminal.
std::string request_log_line(std::string_view address, std::string_view method,
                             std::string_view path, int status);

/// `text` with the bytes above written as %XX.
std::string escape_for_log(std::string_view text);

}  // namespace ds::site
