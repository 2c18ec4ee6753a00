#pragma once
// The one-line, ASCII-only JSON text of the settings file: ", " between
// members and items, ": " after keys, \uXXXX for everything beyond ASCII,
// members in their held order, numbers in their shortest form.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ds {

/// The text form of `value`. Non-finite numbers are written as null, so the
/// file always parses; invalid UTF-8 in a string becomes U+FFFD.
std::string to_json_text(const nlohmann::ordered_json& value);

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The shortest text that reads back as `value`, in the usual layout
/// ("0.55", "1.0", "1e+16", "1e-05").
std::string float_text(double value);

}  // namespace ds
