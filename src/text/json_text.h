#pragma once
// One-line JSON text: ", " between members and items, ": " after keys,
// numbers in their shortest form. By default (the settings file) it is
// read and written as the reference writer (Python's json module, with
// ensure_ascii on) does: \uXXXX for everything beyond ASCII, members in
// their held order, and nothing that writer produces lost on the way
// through: unpaired surrogate escapes and integers of any size come back as
// they were.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ds {

/// The one JSON value type of the program: members keep their order.
using Json = nlohmann::ordered_json;

/// Deeper nesting is refused as damage: far more than any settings file
/// holds, far less than the stack takes.
inline constexpr int kMaxJsonDepth = 512;

/// Reads one JSON value with nothing but whitespace around it. An unpaired
/// surrogate escape is kept in the string as its three-byte generalized
/// UTF-8 form; an integer beyond 64 bits as a big_integer.
Result<nlohmann::ordered_json> parse_json_text(std::string_view text);

/// An integer too large for 64 bits, held as its decimal text (a binary
/// value of its own subtype, which nothing else in a settings file uses).
nlohmann::ordered_json big_integer(std::string_view digits);
bool is_big_integer(const nlohmann::ordered_json& value);

struct JsonTextOptions {
    bool escape_non_ascii = true;  ///< false: UTF-8 characters as they are
    bool sort_members = false;     ///< true: every object's members by name
};

/// The text form of `value`. Non-finite numbers are written as null, so the
/// file always parses; invalid UTF-8 in a string becomes U+FFFD, except an
/// encoded surrogate, which goes out as its \uXXXX escape.
std::string to_json_text(const nlohmann::ordered_json& value, JsonTextOptions options = {});

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// The shortest text that reads back as `value`, in the usual layout
/// ("0.55", "1.0", "1e+16", "1e-05").
std::string float_text(double value);

}  // namespace ds
