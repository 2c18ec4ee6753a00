#pragma once
// The names of the processes running on the system.
#include <string>
#include <vector>

namespace ds::platform {

/// Names of all processes that can be read; unreadable ones are skipped.
std::vector<std::string> running_process_names();

}  // namespace ds::platform
