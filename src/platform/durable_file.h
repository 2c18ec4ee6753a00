#pragma once
// Small files read whole, and replaced so that a crash or power loss leaves
// either the old contents or the new ones, never a truncated file.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ds::platform {

/// The whole of a regular file; a failure gives the system's reason
/// ("cannot open 'config.dat': Permission denied").
Result<std::string> read_whole_file(const std::filesystem::path& path);

/// Writes `contents` to a temporary file beside `path`, flushes it to disk
/// and renames it over `path` (then flushes the folder entry too). An
/// existing `path` that could not be opened for writing (another user's,
/// read-only, a folder) is left as it is and the replace fails, as writing
/// it in place would. On Linux the file is the owner's alone (0600), an older
/// file's mode tightened; on Windows it takes the folder's rights.
Status replace_file_durably(const std::filesystem::path& path, std::string_view contents);

}  // namespace ds::platform
