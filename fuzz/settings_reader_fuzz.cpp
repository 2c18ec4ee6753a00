// The settings reader (a decrypted file's text) and the JSON reader under
// it: any text is read or refused, never a crash; what reads from UTF-8 is
// written out and that text reads back to itself, so nothing changes from
// save to save. (Bytes that are not UTF-8 never get that far in a settings
// file; the writer gives each U+FFFD, so two such keys may become one.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/savedata.h"
#include "text/json_text.h"

namespace {

void written_text_is_stable(const nlohmann::ordered_json& value) {
    const std::string text = ds::to_json_text(value);
    auto again = ds::parse_json_text(text);
    if (!again || ds::to_json_text(*again) != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto settings = ds::read_settings_text(input)) written_text_is_stable(*settings);
    auto any = ds::parse_json_text(input);
    if (any && ds::is_valid_utf8(input)) written_text_is_stable(*any);
    return 0;
}
