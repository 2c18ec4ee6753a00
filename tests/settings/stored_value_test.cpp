// One rule for every stored number and flag, whoever reads it.
#include "settings/stored_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace ds {
namespace {

struct StoredCase {
    Json value;
    std::optional<double> number;  ///< read_number
    double volume;                 ///< clamp_volume with the game's default 0.6
    bool flag;                     ///< setting_is_true
};

TEST(StoredValue, OneRuleForNumbersVolumesAndFlags) {
    const StoredCase cases[] = {
        {nullptr, std::nullopt, 0.6, false},
        {0.35, 0.35, 0.35, true},
        {0, 0.0, 0.0, false},
        {3, 3.0, 1.0, true},
        {1.7, 1.7, 1.0, true},
        {-0.2, -0.2, 0.0, true},
        {-1, -1.0, 0.0, true},
        {"0.8", 0.8, 0.8, true},
        {"0.25", 0.25, 0.25, true},
        {" 0.4\n", 0.4, 0.4, true},
        {"+0.5", 0.5, 0.5, true},
        {"-0.5", -0.5, 0.0, true},
        {"5.", 5.0, 1.0, true},
        {".5", 0.5, 0.5, true},
        {"1e-1", 0.1, 0.1, true},
        {" 0.4x", std::nullopt, 0.6, true},
        {"abc", std::nullopt, 0.6, true},
        {"", std::nullopt, 0.6, false},
        {"  ", std::nullopt, 0.6, true},
        {"+", std::nullopt, 0.6, true},
        {"+-1", std::nullopt, 0.6, true},
        {"0,5", std::nullopt, 0.6, true},
        {"0x1p-1", std::nullopt, 0.6, true},
        // Not numbers, though a loose reader takes them for 1.0 or full volume.
        {true, std::nullopt, 0.6, true},
        {false, std::nullopt, 0.6, false},
        {"inf", std::nullopt, 0.6, true},
        {"-infinity", std::nullopt, 0.6, true},
        {"nan", std::nullopt, 0.6, true},
        {"1e400", std::nullopt, 0.6, true},
        {std::numeric_limits<double>::infinity(), std::nullopt, 0.6, true},
        {Json::array(), std::nullopt, 0.6, false},
        {Json::array({1}), std::nullopt, 0.6, true},
        {Json::object(), std::nullopt, 0.6, false},
        {"en", std::nullopt, 0.6, true},
        {"false", std::nullopt, 0.6, true},
        {big_integer("123456789012345678901234567890"), std::nullopt, 0.6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto number = read_number(c.value);
        EXPECT_EQ(number.has_value(), c.number.has_value());
        if (number && c.number) {
            EXPECT_DOUBLE_EQ(*number, *c.number);
        }
        EXPECT_DOUBLE_EQ(clamp_volume(c.value, 0.6), c.volume);
        EXPECT_EQ(setting_is_true(c.value), c.flag);
    }
    // The fallback is clamped as well, and 0.5 unless given.
    EXPECT_DOUBLE_EQ(clamp_volume(nullptr, 3.0), 1.0);
    EXPECT_DOUBLE_EQ(clamp_volume("abc"), 0.5);
}

}  // namespace
}  // namespace ds
