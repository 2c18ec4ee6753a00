#pragma once
// The one way a stored setting is read as a number or as a flag, whoever
// reads it (the menus, the game, the sound pool, start-up). The file may
// have been written by hand or by an older version, so a value can hold
// anything JSON allows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "settings/savedata.h"
#include "text/json_text.h"
#include "text/trim.h"

namespace ds {

/// A finite JSON number, or a text that holds one decimal number and nothing
/// else but blanks around it. Booleans, "inf", "nan", numbers too large for a
/// double and everything else are not numbers: none.
inline std::optional<double> read_number(const Json& value) {
    double d = 0.0;
    if (value.is_number()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        std::string_view s = trim_blanks(value.get_ref<const std::string&>());
        if (s.empty()) return std::nullopt;
        // from_chars takes no sign of its own but '-'; it never reads the
        // locale, so a decimal comma setting cannot change what "0.5" means.
        if (s.front() == '+') {
            s.remove_prefix(1);
            if (s.empty() || s.front() == '-') return std::nullopt;
        }
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

/// A stored volume: `read_number` clamped to 0.0 to 1.0; absent or not a
/// number gives `fallback`, clamped too.
inline double clamp_volume(const Json& value, double fallback = 0.5) {
    return std::clamp(read_number(value).value_or(fallback), 0.0, 1.0);
}

/// A stored flag by the truth rule of the settings file's first writer:
/// null, false, 0, "" and empty lists and objects are false, anything else
/// (including the text "false") is true.
inline bool setting_is_true(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    // An integer beyond 64 bits (a club id the site sent, say) is never zero.
    if (is_big_integer(value)) return true;
    // Json::empty() is false for every text, so a text is asked itself.
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}

}  // namespace ds
