// The language-file reader and its lookups: the input up to its first NUL
// byte is a language file, the rest a text to translate; neither may crash
// nor take long, whatever the patterns.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "text/language_table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader prints a line for every line it skips.
    std::cout.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const auto table = ds::LanguageTable::parse(input.substr(0, nul), "fuzz.txt");
    (void)table.lookup(
        std::string(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1)));
    (void)table.lookup(std::string(input.substr(0, input.find('='))));
    return 0;
}
