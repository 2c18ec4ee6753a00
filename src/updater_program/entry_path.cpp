#include "updater_program/entry_path.h"

#include <string>

namespace upd {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:" would give a path a root of its own on Windows, wherever it stands.
std::string_view without_drive(std::string_view part) {
    if (part.size() >= 2 && is_ascii_letter(part[0]) && part[1] == ':') part.remove_prefix(2);
    return part;
}

// Windows drops trailing dots and blanks from a name, so "..." or ".. "
// would climb like "..".
bool only_dots_and_blanks(std::string_view part) {
    return part.find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace

std::optional<EntryPath> entry_path(std::string_view utf8_name) {
    EntryPath out;
    out.is_folder = !utf8_name.empty() && is_separator(utf8_name.back());
    while (!utf8_name.empty()) {
        std::size_t end = 0;
        while (end < utf8_name.size() && !is_separator(utf8_name[end])) ++end;
        const std::string_view part = without_drive(utf8_name.substr(0, end));
        utf8_name.remove_prefix(end < utf8_name.size() ? end + 1 : end);
        if (only_dots_and_blanks(part)) continue;
        out.relative /= std::filesystem::path(std::u8string(part.begin(), part.end()));
    }
    if (out.relative.empty()) return std::nullopt;
    return out;
}

}  // namespace upd
