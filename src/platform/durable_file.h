#pragma once
// Replacing a small file so that a crash or power loss leaves either the old
// contents or the new ones, never a truncated file.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace ds::platform {

/// Writes `contents` to a temporary file beside `path`, flushes it to disk
/// and renames it over `path` (then flushes the folder entry too).
Status replace_file_durably(const std::filesystem::path& path, std::string_view contents);

}  // namespace ds::platform
