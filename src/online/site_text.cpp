#include "online/site_text.h"

#include <cstdint>

namespace ds {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t sequence_length(std::string_view s, char32_t& code) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string safe_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    out.reserve(std::min(text.size(), max_chars * 4));
    std::size_t chars = 0;
    while (!text.empty() && chars < max_chars) {
        char32_t code = 0;
        const std::size_t n = sequence_length(text, code);
        if (n == 0) {
            out += kReplacement;
            text.remove_prefix(1);
            ++chars;
            continue;
        }
        if (code == '\t' || code == '\n' || code == '\r') {
            out += ' ';
            ++chars;
        } else if (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F)) {
            out.append(text.substr(0, n));
            ++chars;
        }
        text.remove_prefix(n);
    }
    return out;
}

std::string safe_text_of(const nlohmann::ordered_json& value, std::size_t max_chars) {
    if (value.is_string()) return safe_text(value.get_ref<const std::string&>(), max_chars);
    if (value.is_number() || value.is_boolean() || value.is_null())
        return safe_text(value.dump(), max_chars);
    return value.is_array() ? "a list" : "an object";
}

}  // namespace ds
