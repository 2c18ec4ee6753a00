#pragma once
// The program's dialogs: a module loaded at the first dialog where the build
// makes one, otherwise linked in.
#include <filesystem>
#include <memory>

#include "shell/dialogs.h"

namespace ds {

/// The dialogs, looked for in `library_dir` where they are a module. Loading
/// waits for the first dialog; a module that cannot be loaded is reported on
/// standard output, and each dialog then fails as one that cannot be shown.
std::unique_ptr<Dialogs> make_program_dialogs(const std::filesystem::path& library_dir);

}  // namespace ds
