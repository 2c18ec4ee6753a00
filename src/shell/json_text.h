#pragma once
// One-line JSON text: ", " between members and items, ": " after keys,
// numbers in their shortest form. By default (the settings file) \uXXXX for
// everything beyond ASCII and members in their held order.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ds {

struct JsonTextOptions {
    bool escape_non_ascii = true;  ///< false: UTF-8 characters as they are
    bool sort_members = false;     ///< true: every object's members by name
};

/// The text form of `value`. Non-finite numbers are written as null, so the
/// file always parses; invalid UTF-8 in a string becomes U+FFFD.
std::string to_json_text(const nlohmann::ordered_json& value, JsonTextOptions options = {});

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The shortest text that reads back as `value`, in the usual layout
/// ("0.55", "1.0", "1e+16", "1e-05").
std::string float_text(double value);

}  // namespace ds
