// Stands in for the screen reader's controller library in tests: every text
// it is given is appended, with a timestamp, to the file that the environment
// variable DS_SPEECH_LOG names. One line per text: "<unix ms> <text>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string to_utf8(const char16_t* s) {
    std::string out;
    for (; *s != 0; ++s) {
        char32_t c = *s;
        if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned long nvdaController_speakText(
    const char16_t* text) {
    const char* path = std::getenv("DS_SPEECH_LOG");
    if (path == nullptr || text == nullptr) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    if (std::FILE* f = std::fopen(path, "ab")) {  // "\n" as written, on every system
        std::fprintf(f, "%lld %s\n", static_cast<long long>(ms), to_utf8(text).c_str());
        std::fclose(f);
    }
    return 0;
}
