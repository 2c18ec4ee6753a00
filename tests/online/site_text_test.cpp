// What becomes of a text from the site before the player hears it.
#include "online/site_text.h"

#include <gtest/gtest.h>

namespace ds {
namespace {

TEST(SiteText, InvalidBytesControlsAndLengthAreMadeSafe) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"Zoë Ana", 200, "Zoë Ana"},
        {std::string("a\0b", 3), 200, "ab"},
        {"tab\there\r\nnext", 200, "tab here  next"},
        {"bell\x07 del\x7F c1\xC2\x85", 200, "bell del c1"},
        {"cut\xC3", 200, "cut" + fffd},
        {"\xC0\xAF overlong", 200, fffd + fffd + " overlong"},
        {"\xED\xA0\x80 surrogate", 200, fffd + fffd + fffd + " surrogate"},
        {"\xF4\x90\x80\x80", 200, fffd + fffd + fffd + fffd},
        {"ééééé", 3, "ééé"},
        {std::string(1000, 'x'), 500, std::string(500, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(safe_text(c.in, c.max), c.out);
    }
}

}  // namespace
}  // namespace ds
