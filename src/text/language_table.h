#pragma once
// The entries of one language file, read by its rules: lines of key "="
// value, keys trimmed and lower-cased, pattern keys with the markers "x",
// "y" and "z" (each a run of one or more characters, shortest first).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ds {

class LanguageTable {
public:
    /// Reads a language file's text. Lines that are not UTF-8 and keys that
    /// repeat a marker are skipped, each with a printed line naming `path`.
    static LanguageTable parse(std::string_view content, const std::string& path);

    /// The translation of `text`: its exact entry (trimmed, lower-cased, not
    /// empty), else the first pattern in file order that matches it whole;
    /// nothing when neither does.
    std::optional<std::string> lookup(const std::string& text) const;

private:
    struct Pattern;
    std::unordered_map<std::string, std::string> translations_;
    std::vector<std::shared_ptr<const Pattern>> patterns_;
};

}  // namespace ds
