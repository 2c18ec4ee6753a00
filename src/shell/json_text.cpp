#include "shell/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace ds {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void escape_unit(std::string& out, std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void escape_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x10000) {
        escape_unit(out, cp);
        return;
    }
    cp -= 0x10000;
    escape_unit(out, 0xD800 + (cp >> 10));
    escape_unit(out, 0xDC00 + (cp & 0x3FF));
}

// Reads one UTF-8 sequence at s[i]; returns its length, or 0 when it is not
// well-formed (overlong forms, surrogates and values past U+10FFFF included).
std::size_t read_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void write_string(std::string& out, std::string_view s, bool escape_non_ascii) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    // Control characters and DEL are escaped too: only
                    // printable ASCII goes out as itself.
                    if (c < 0x20 || c == 0x7F)
                        escape_unit(out, c);
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = read_utf8(s, i, cp);
        if (len == 0) {
            if (escape_non_ascii)
                escape_unit(out, 0xFFFD);
            else
                out += "\xEF\xBF\xBD";
            ++i;
        } else {
            if (escape_non_ascii)
                escape_code_point(out, cp);
            else
                out.append(s.substr(i, len));
            i += len;
        }
    }
    out += '"';
}

void write_value(std::string& out, const nlohmann::ordered_json& v, const JsonTextOptions& opt) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        case T::object: {
            std::vector<std::pair<const std::string*, const nlohmann::ordered_json*>> members;
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &*it);
            // Byte order of UTF-8 is code point order.
            if (opt.sort_members)
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [key, item] : members) {
                if (!first) out += ", ";
                first = false;
                write_string(out, *key, opt.escape_non_ascii);
                out += ": ";
                write_value(out, *item, opt);
            }
            out += '}';
            break;
        }
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                write_value(out, item, opt);
            }
            out += ']';
            break;
        }
        case T::string: write_string(out, v.get_ref<const std::string&>(), opt.escape_non_ascii); break;
        case T::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case T::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case T::number_float: {
            const double d = v.get<double>();
            out += std::isfinite(d) ? float_text(d) : "null";
            break;
        }
        case T::null:
        case T::binary:
        case T::discarded: out += "null"; break;
    }
}

}  // namespace

std::string float_text(double value) {
    // Shortest round-trip digits in scientific form, then laid out as
    // fixed notation for decimal exponents from -4 to 15, else exponent
    // notation with a sign and at least two digits.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out = sign;
    const int point = exponent + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    if (exponent >= -4 && exponent < 16) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(point));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(point));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int mag = std::abs(exponent);
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = read_utf8(bytes, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string to_json_text(const nlohmann::ordered_json& value, JsonTextOptions options) {
    std::string out;
    write_value(out, value, options);
    return out;
}

}  // namespace ds
