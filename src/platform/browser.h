#pragma once
// The default web browser.
#include <string>

#include "core/result.h"

namespace ds::platform {

/// Hands `url` to the system's default browser without waiting for it.
Status open_in_browser(const std::string& url);

}  // namespace ds::platform
