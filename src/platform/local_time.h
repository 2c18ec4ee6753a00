#pragma once
// The local calendar time, read safely from any thread.
#include <ctime>

namespace ds::platform {

/// `t` broken down in the local time zone.
std::tm local_time(std::time_t t);

}  // namespace ds::platform
