#pragma once
// The processes running on the system, by name.
#include <string>
#include <vector>

namespace ds::platform {

/// One name of a running process. A process may be listed twice: under its
/// short name and under its program file's name when the short one was cut.
struct ProcessName {
    int pid = 0;
    std::string name;
};

/// Names of all processes that can be read; unreadable ones are skipped.
std::vector<ProcessName> running_processes();
/// The names of one process, as above; empty when it is gone or unreadable.
std::vector<std::string> process_names(int pid);

}  // namespace ds::platform
