/*
 * Checks how a reading font and size are limited, compared and stored. Building a
 * ReadingTypography clamps its size at once, while decoding keeps the number as written, so
 * effectiveSize is where a decoded size meets the same limits and the default.
 */
#include "core/catalog/reading_typography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

namespace quillary::catalog {
namespace {

TEST(ReadingTypographyTest, SizesAreLimitedAndNonFiniteSizesBecomeTheDefault) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Finite sizes are pulled into 8 to 96, so -1 gives 8 and 200 gives 96. Infinities and NaN
    // become 18 instead of an end of the range.
    const std::pair<double, double> rows[] = {
        {4, 8}, {8, 8}, {17.5, 17.5}, {96, 96}, {200, 96}, {-1, 8}, {infinity, 18}, {-infinity, 18}, {std::nan(""), 18},
    };
    for (const auto& [size, clamped] : rows) {
        EXPECT_EQ(ReadingTypography::clampedSize(size), clamped) << size;
        EXPECT_EQ(ReadingTypography(std::nullopt, size).fontSize, clamped) << size;
    }
    EXPECT_EQ(ReadingTypography("Georgia", std::nullopt).fontSize, std::nullopt) << "an absent size stays absent";
    EXPECT_EQ(ReadingTypography("Georgia", std::nullopt).fontFamily, "Georgia");
}

TEST(ReadingTypographyTest, EffectiveSize) {
    EXPECT_EQ(ReadingTypography().effectiveSize(), 18);
    EXPECT_EQ(ReadingTypography(std::nullopt, 24).effectiveSize(), 24);
    auto decoded = json::decode<ReadingTypography>(json::parse(R"({"fontSize":300})"));
    EXPECT_EQ(decoded.fontSize, 300) << "decoding keeps the stored number";
    EXPECT_EQ(decoded.effectiveSize(), 96);
}

TEST(ReadingTypographyTest, EqualityTellsAbsentFromEmptyAndDefault) {
    EXPECT_NE(ReadingTypography(std::nullopt, std::nullopt), ReadingTypography("", std::nullopt));
    // Both have an effective size of 18, yet equality compares the stored fields, so an unset size
    // differs from an explicit default.
    EXPECT_NE(ReadingTypography(), ReadingTypography(std::nullopt, 18));
    EXPECT_EQ(ReadingTypography("Avenir", 20), ReadingTypography("Avenir", 20));
    EXPECT_EQ(std::hash<ReadingTypography>()(ReadingTypography("Avenir", 20)),
              std::hash<ReadingTypography>()(ReadingTypography("Avenir", 20)));
}

TEST(ReadingTypographyTest, Json) {
    EXPECT_EQ(json::writeCompact(json::encode(ReadingTypography())), "{}");
    EXPECT_EQ(json::writeCompact(json::encode(ReadingTypography("Avenir Next", 21.5))),
              R"({"fontFamily":"Avenir Next","fontSize":21.5})");
    EXPECT_EQ(json::decode<ReadingTypography>(json::parse(R"({"fontFamily":null})")), ReadingTypography());
    // A null counts as an absent field, but a value of the wrong type is an error, not a silent
    // default.
    EXPECT_THROW(json::decode<ReadingTypography>(json::parse(R"({"fontFamily":3})")), json::Error);
    EXPECT_THROW(json::decode<ReadingTypography>(json::parse("[]")), json::Error);
}

}  // namespace
}  // namespace quillary::catalog
