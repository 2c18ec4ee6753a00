#pragma once
// Where the program lives and how its own libraries are found.
#include <filesystem>

namespace ds::platform {

/// The folder that holds the running executable.
std::filesystem::path executable_dir();

/// Separator of the library search path variable (";" on Windows, ":" elsewhere).
char search_path_separator();

/// Puts `dir` in front of PATH and registers it with the loader as a library
/// folder of the process (AddDllDirectory on Windows; on Linux the rpath
/// $ORIGIN/_internal already serves the loader, so only PATH changes). A
/// failure is reported on standard output; the program goes on with the
/// system's own search.
void add_library_dir(const std::filesystem::path& dir);

}  // namespace ds::platform
