#pragma once
// Texts that came from the game site, made fit to be spoken or shown: a
// screen reader refuses invalid UTF-8, a NUL cuts a text short, and nobody
// can listen to a name of a million letters.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ds {

/// Longest name the player hears, in characters.
inline constexpr std::size_t kMaxSiteNameChars = 200;
/// Longest message (an error, a ticket number) the player hears.
inline constexpr std::size_t kMaxSiteMessageChars = 500;

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD, line breaks
/// and tabs turned into blanks, other control characters (NUL among them)
/// removed, and cut after `max_chars` characters.
std::string safe_text(std::string_view text, std::size_t max_chars);

/// How a value from the site reads inside a sentence, made safe: a text as
/// it is, a number in its digits, anything else (an array, an object) as
/// its kind alone, so that nothing walks a value of unknown depth.
std::string safe_text_of(const nlohmann::ordered_json& value, std::size_t max_chars);

}  // namespace ds
