#pragma once
// Where an entry of the update package lands inside the program's folder.
#include <filesystem>
#include <optional>
#include <string_view>

namespace upd {

struct EntryPath {
    std::filesystem::path relative;  ///< below the folder, never leaving it
    bool is_folder = false;          ///< the name ended with a separator
};

/// The entry's name with drive letters, leading separators and "." and ".."
/// parts dropped; "/" and "\" both separate. Nothing when no part remains.
std::optional<EntryPath> entry_path(std::string_view utf8_name);

}  // namespace upd
