/*
 * Checks the text-to-value helpers against tables of literal input. An input either converts as a
 * whole or gives an empty optional, so a half-read string such as "5 " counts as absent. The tests
 * start with the bare number parsers, go on to the unit conversions that return finite numbers
 * only, and end with two readings of on/off text that differ only on unknown words. The tests
 * share no state and can run in any order.
 */
#include "presentation/slide_pptx/reader/pptx_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace quillary::slides::pptx::pptx_values_test {
namespace {

TEST(PPTXValues, DecimalsAreTheWholeTextInTheCLocale) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"12700", 12700},         {"-5", -5},           {"+5", 5},
        {"1.5e3", 1500},          {".5", 0.5},          {"5.", 5},
        {" 5", std::nullopt},     {"5 ", std::nullopt}, {"0x10", std::nullopt},
        {"-0X1p3", std::nullopt}, {"", std::nullopt},   {"1,5", std::nullopt},
        {"abc", std::nullopt},    {"5%", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseDecimal(text), value) << text;
    // Infinity and NaN parse; the finite variant refuses them.
    EXPECT_TRUE(std::isinf(*parseDecimal("inf")));
    // 1e400 is beyond the largest double, about 1.8e308, and is expected to come back as infinity,
    // not as a failed parse.
    EXPECT_TRUE(std::isinf(*parseDecimal("1e400")));
    EXPECT_TRUE(std::isnan(*parseDecimal("nan")));
    for (const char* text : {"inf", "-INFINITY", "nan", "1e400"})
        EXPECT_EQ(parseFiniteDecimal(text), std::nullopt) << text;
}

TEST(PPTXValues, IntegersAreSignedDecimalDigits) {
    EXPECT_EQ(parseInteger("42"), 42);
    EXPECT_EQ(parseInteger("+7"), 7);
    // The minimum's magnitude is one more than the maximum, so the digits accepted here with a
    // minus sign are refused without it in the loop below.
    EXPECT_EQ(parseInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    for (const char* text : {"", "+", "1.0", " 1", "1e2", "9223372036854775808", "0x1"})
        EXPECT_EQ(parseInteger(text), std::nullopt) << text;
    EXPECT_EQ(parseInteger(std::nullopt), std::nullopt);
}

TEST(PPTXValues, UnitConversions) {
    EXPECT_EQ(emuToPoints("12700"), 1.0);
    EXPECT_EQ(emuToPoints("50800"), 4.0);
    // Angles count in 60000ths of a degree: 5400000 / 60000 = 90.
    EXPECT_EQ(angleToDegrees("5400000"), 90.0);
    EXPECT_EQ(hundredthsToPoints("1800"), 18.0);
    // The sign picks the divisor: 50% is 50 / 100, while a bare 50000 is 50000 / 100000.
    EXPECT_EQ(percentageToFraction("50%"), 0.5);
    EXPECT_EQ(percentageToFraction("50000"), 0.5);
    EXPECT_EQ(percentageToFraction("0"), 0.0);
    EXPECT_EQ(percentageToFraction("%"), std::nullopt);
    EXPECT_EQ(percentageToFraction("50 %"), std::nullopt);
    // Missing, unparseable and non-finite values are all absent: the model holds finite numbers only.
    for (auto convert : {emuToPoints, angleToDegrees, hundredthsToPoints, percentageToFraction}) {
        EXPECT_EQ(convert(std::nullopt), std::nullopt);
        EXPECT_EQ(convert("x"), std::nullopt);
        EXPECT_EQ(convert("inf"), std::nullopt);
    }
    // The overflow happens in the number before the sign, so the finite check has to cover that
    // form too.
    EXPECT_EQ(percentageToFraction("1e400%"), std::nullopt);
}

TEST(PPTXValues, TheTwoOnOffFamilies) {
    struct Case {
        std::optional<std::string> text;
        std::optional<bool> onlyWhenSet;
        std::optional<bool> unlessCleared;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"1", true, true},
        {"true", true, true},
        {"on", true, true},
        {"0", false, false},
        {"false", false, false},
        {"off", false, false},
        {"yes", false, true},
        {"TRUE", false, true},
        {"", false, true},
    };
    for (const auto& [text, onlyWhenSet, unlessCleared] : cases) {
        // A missing value must stay distinct from an empty string, since the first and last rows
        // expect different answers.
        const auto view = text ? std::optional<std::string_view>(*text) : std::nullopt;
        EXPECT_EQ(onOnlyWhenSet(view), onlyWhenSet) << text.value_or("(missing)");
        EXPECT_EQ(onUnlessCleared(view), unlessCleared) << text.value_or("(missing)");
    }
}

}  // namespace
}  // namespace quillary::slides::pptx::pptx_values_test
