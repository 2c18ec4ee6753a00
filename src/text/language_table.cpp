#include "text/language_table.h"

#include <utf8proc.h>

#include <iostream>

#include "text/json_text.h"

namespace ds {

// A key with markers: the literal pieces around them, the markers in the
// order they stand in the key, and the template their runs go into.
struct LanguageTable::Pattern {
    std::vector<std::string> literals;  // one more than markers
    std::vector<std::string> markers;   // with their double quotes, e.g. "\"x\""
    std::string templ;
};

namespace {

constexpr std::string_view kMarkers[] = {"\"x\"", "\"y\"", "\"z\""};

/// Decodes the code point at `pos`; a byte that does not start valid UTF-8
/// is returned as -1 with length 1, so a caller can step over it.
std::pair<utf8proc_int32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                              static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    if (n <= 0) return {-1, 1};
    return {cp, static_cast<std::size_t>(n)};
}

// What str.strip() takes off in the language files' original tooling:
// ASCII whitespace and the Unicode space and line separators.
bool is_space(utf8proc_int32_t cp) {
    if (cp < 0) return false;
    if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85) return true;
    auto cat = utf8proc_category(cp);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
           cat == UTF8PROC_CATEGORY_ZP;
}

std::string trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, n] = decode_at(s, begin);
        if (!is_space(cp)) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [cp, n] = decode_at(s, start);
        if (start + n != end || !is_space(cp)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

/// Lower-cased code point by code point ("Português" -> "português"); bytes
/// that are not UTF-8 are kept as they are.
std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        auto [cp, n] = decode_at(s, pos);
        if (cp < 0) {
            out += s[pos];
        } else {
            utf8proc_uint8_t buf[4];
            auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
        }
        pos += n;
    }
    return out;
}

/// Lines end at LF, CR or CR LF.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::size_t next_char(std::string_view s, std::size_t pos) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

/// Matches marker `k` starting at `pos` and everything after it; each run
/// is tried from the shortest up, as a lazy regular expression would.
template <typename P>
bool match_from(const P& p, std::string_view text, std::size_t pos, std::size_t k,
                std::vector<std::string_view>& runs) {
    if (k == p.markers.size()) return pos == text.size();
    const std::string& after = p.literals[k + 1];
    if (k + 1 == p.markers.size()) {
        // The last run has one place only: up to the last literal, which
        // must end the text. Taken at once, so three markers cost two loops.
        if (text.size() < after.size()) return false;
        const std::size_t end = text.size() - after.size();
        const bool on_a_character =
            end == text.size() || (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (end < next_char(text, pos) || !on_a_character ||
            text.compare(end, after.size(), after) != 0)
            return false;
        runs[k] = text.substr(pos, end - pos);
        return true;
    }
    for (std::size_t end = next_char(text, pos); end <= text.size(); end = next_char(text, end)) {
        if (text.compare(end, after.size(), after) == 0) {
            runs[k] = text.substr(pos, end - pos);
            if (match_from(p, text, end + after.size(), k + 1, runs)) return true;
        }
        if (end == text.size()) break;
    }
    return false;
}

}  // namespace

LanguageTable LanguageTable::parse(std::string_view content, const std::string& path) {
    LanguageTable table;
    const auto lines = split_lines(content);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t line_no = i + 1;
        if (!is_valid_utf8(lines[i])) {
            std::cout << "[Translator] Linha " << line_no << " de '" << path
                      << "' ignorada: não é UTF-8 válido." << std::endl;
            continue;
        }
        const std::string line = trim(lines[i]);
        const auto eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        std::string key = lower(trim(std::string_view(line).substr(0, eq)));
        std::string value = trim(std::string_view(line).substr(eq + 1));

        auto pattern = std::make_shared<Pattern>();
        std::string literal;
        bool repeated = false;
        for (std::size_t pos = 0; pos < key.size();) {
            std::string_view marker;
            for (auto m : kMarkers)
                if (key.compare(pos, m.size(), m) == 0) marker = m;
            if (marker.empty()) {
                literal += key[pos++];
                continue;
            }
            for (const auto& seen : pattern->markers) repeated = repeated || seen == marker;
            pattern->literals.push_back(std::move(literal));
            literal.clear();
            pattern->markers.emplace_back(marker);
            pos += marker.size();
        }
        if (pattern->markers.empty()) {
            table.translations_[key] = value;
            continue;
        }
        if (repeated) {
            // Two runs for one marker leave no single value to put in its place.
            std::cout << "[Translator] Linha " << line_no << " de '" << path
                      << "' ignorada: marcador repetido na chave '" << key << "'." << std::endl;
            continue;
        }
        pattern->literals.push_back(std::move(literal));
        pattern->templ = std::move(value);
        table.patterns_.push_back(std::move(pattern));
    }
    return table;
}

std::optional<std::string> LanguageTable::lookup(const std::string& text) const {
    const std::string lookup = lower(trim(text));
    if (auto it = translations_.find(lookup); it != translations_.end() && !it->second.empty())
        return it->second;

    for (const auto& p : patterns_) {
        const std::string_view whole(lookup);
        if (whole.compare(0, p->literals[0].size(), p->literals[0]) != 0) continue;
        std::vector<std::string_view> runs(p->markers.size());
        if (!match_from(*p, whole, p->literals[0].size(), 0, runs)) continue;

        // One pass over the template, so a run that happens to contain a
        // marker's text is not itself replaced again.
        std::string out;
        for (std::size_t pos = 0; pos < p->templ.size();) {
            bool replaced = false;
            for (std::size_t k = 0; k < p->markers.size() && !replaced; ++k) {
                if (p->templ.compare(pos, p->markers[k].size(), p->markers[k]) == 0) {
                    out.append(runs[k]);
                    pos += p->markers[k].size();
                    replaced = true;
                }
            }
            if (!replaced) out += p->templ[pos++];
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace ds
