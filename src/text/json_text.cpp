#include "text/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace ds {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::uint64_t kBigIntegerSubtype = 0x42;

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

// A surrogate in the three-byte form that generalized UTF-8 gives it (ED
// A0..BF xx), as the reader keeps an unpaired surrogate escape; 0 if none.
std::uint32_t encoded_surrogate(std::string_view s, std::size_t i) {
    if (i + 2 >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
    return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

void write_string(std::string& out, std::string_view s, bool escape_non_ascii) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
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
        if (const std::uint32_t surrogate = len == 0 ? encoded_surrogate(s, i) : 0;
            surrogate != 0) {
            // No UTF-8 form exists for it: escaped in either mode.
            escape_unit(out, surrogate);
            i += 3;
        } else if (len == 0) {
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
        case T::string:
            write_string(out, v.get_ref<const std::string&>(), opt.escape_non_ascii);
            break;
        case T::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case T::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case T::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case T::number_float: {
            const double d = v.get<double>();
            out += std::isfinite(d) ? float_text(d) : "null";
            break;
        }
        case T::binary:
            if (is_big_integer(v)) {
                const auto& digits = v.get_binary();
                out.append(digits.begin(), digits.end());
            } else {
                out += "null";
            }
            break;
        case T::null:
        case T::discarded:
            out += "null";
            break;
    }
}

void append_utf8(std::string& out, std::uint32_t cp) {
    // Surrogates too: an unpaired one is kept in this generalized form.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A recursive reader whose depth is bounded by kMaxJsonDepth.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    Result<Json> document() {
        Json v;
        skip_space();
        if (!value(v, 0)) return fail(error_);
        skip_space();
        if (pos_ != s_.size()) {
            bad("more text after the value");
            return fail(error_);
        }
        return v;
    }

private:
    bool bad(const std::string& what) {
        error_ = "not JSON: " + what + " at byte " + std::to_string(pos_);
        return false;
    }
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
    bool digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
    void skip_space() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool value(Json& out, int depth) {
        if (pos_ >= s_.size()) return bad("the text ends where a value should be");
        switch (s_[pos_]) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                return word("true", true, out);
            case 'f':
                return word("false", false, out);
            case 'n':
                return word("null", nullptr, out);
            default:
                return number(out);
        }
    }

    bool word(std::string_view w, Json v, Json& out) {
        if (s_.substr(pos_, w.size()) != w) return bad("unexpected character");
        pos_ += w.size();
        out = std::move(v);
        return true;
    }

    // The items of an object or an array between their brackets, separated
    // by commas; `item` reads one and puts it into `out`.
    template <typename ReadItem>
    bool items(Json& out, int depth, char close, ReadItem item) {
        if (depth > kMaxJsonDepth)
            return bad("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        ++pos_;
        skip_space();
        if (at(close)) {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!item(out)) return false;
            skip_space();
            if (at(',')) {
                ++pos_;
                skip_space();
                continue;
            }
            if (!at(close)) return bad(std::string("',' or '") + close + "' should follow an item");
            ++pos_;
            return true;
        }
    }

    bool object(Json& out, int depth) {
        out = Json::object();
        return items(out, depth, '}', [&](Json& obj) {
            if (!at('"')) return bad("a member name should be here");
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (!at(':')) return bad("':' should follow a member name");
            ++pos_;
            skip_space();
            Json item;
            if (!value(item, depth)) return false;
            // A repeated name keeps its first place and takes the last value.
            obj[key] = std::move(item);
            return true;
        });
    }

    bool array(Json& out, int depth) {
        out = Json::array();
        return items(out, depth, ']', [&](Json& arr) {
            Json item;
            if (!value(item, depth)) return false;
            arr.push_back(std::move(item));
            return true;
        });
    }

    bool hex4(std::uint32_t& unit) {
        if (pos_ + 4 > s_.size()) return bad("a \\u escape needs four hexadecimal digits");
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[pos_++];
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return bad("a \\u escape needs four hexadecimal digits");
        }
        return true;
    }

    bool string(std::string& out) {
        ++pos_;  // the opening quote
        for (;;) {
            if (pos_ >= s_.size()) return bad("a string is not closed");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return bad("a control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            if (++pos_ >= s_.size()) return bad("a string is not closed");
            const char e = s_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (!hex4(unit)) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        const std::size_t back = pos_;
                        pos_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            pos_ = back;  // not its pair: the next escape stands alone
                        }
                    }
                    append_utf8(out, unit);
                    break;
                }
                default:
                    --pos_;
                    return bad("an unknown escape");
            }
        }
    }

    bool number(Json& out) {
        const std::size_t start = pos_;
        const bool negative = at('-');
        if (negative) ++pos_;
        if (at('0')) {
            ++pos_;
        } else if (digit()) {
            while (digit()) ++pos_;
        } else {
            return bad("unexpected character");
        }
        bool integer = true;
        bool negative_exponent = false;
        if (at('.')) {
            ++pos_;
            if (!digit()) return bad("digits should follow the decimal point");
            while (digit()) ++pos_;
            integer = false;
        }
        if (at('e') || at('E')) {
            ++pos_;
            negative_exponent = at('-');
            if (at('+') || at('-')) ++pos_;
            if (!digit()) return bad("digits should follow the exponent");
            while (digit()) ++pos_;
            integer = false;
        }
        const std::string_view text = s_.substr(start, pos_ - start);
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (integer) {
            std::int64_t i = 0;
            if (std::from_chars(first, last, i).ec == std::errc()) {
                out = i;
                return true;
            }
            std::uint64_t u = 0;
            if (!negative && std::from_chars(first, last, u).ec == std::errc()) {
                out = u;
                return true;
            }
            out = big_integer(text);
            return true;
        }
        double d = 0;
        const auto res = std::from_chars(first, last, d);
        if (res.ec == std::errc::result_out_of_range) {
            // Beyond double's range: infinity, or zero when it is too small.
            d = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
            if (negative) d = -d;
        } else if (res.ec != std::errc() || res.ptr != last) {
            return bad("a number that does not read");
        }
        out = d;
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

Result<nlohmann::ordered_json> parse_json_text(std::string_view text) {
    return Reader(text).document();
}

nlohmann::ordered_json big_integer(std::string_view digits) {
    return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()),
                                          kBigIntegerSubtype);
}

bool is_big_integer(const nlohmann::ordered_json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kBigIntegerSubtype;
}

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
