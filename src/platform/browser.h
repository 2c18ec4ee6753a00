#pragma once
// The default web browser.
#include <string>

namespace ds::platform {

/// Hands `url` to the system's default browser without waiting for it; a
/// browser that can't be started is reported on standard output.
void open_in_browser(const std::string& url);

}  // namespace ds::platform
