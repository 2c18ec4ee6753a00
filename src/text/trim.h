#pragma once
// The one trim for machine-written text (answers, keys, numbers, command
// output): ASCII blanks at either end. The language files keep their own,
// Unicode-aware rule.
#include <string_view>

namespace ds {

inline constexpr std::string_view kAsciiBlanks = " \t\n\r\f\v";

/// `text` without ASCII blanks at either end.
inline std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(kAsciiBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kAsciiBlanks) - first + 1);
}

}  // namespace ds
