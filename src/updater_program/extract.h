#pragma once
// Unpacking the update package with libzip.
#include <filesystem>

namespace upd {

/// Extracts every entry of `archive` below `dir`, creating folders and
/// replacing files of the same name; each file reaches its name only once it
/// is whole. Stops with false at an archive that cannot be opened or an entry
/// that cannot be read or written, leaving the entries done so far.
bool extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dir);

}  // namespace upd
