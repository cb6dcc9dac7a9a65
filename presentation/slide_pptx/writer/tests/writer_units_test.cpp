#include "presentation/slide_pptx/writer/writer_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {
namespace {

TEST(WriterUnits, RoundingIsHalfAwayFromZero) {
    struct Case {
        double value;
        std::int64_t rounded;
    };
    const Case cases[] = {
        {0, 0},        {-0.0, 0},     {0.5, 1},       {-0.5, -1},      {2.5, 3},
        {-2.5, -3},    {1.4999, 1},   {-1.4999, -1},  {1587.5, 1588},  {-1587.5, -1588},
        // The largest double below one half must not round up (adding 0.5 would).
        {0.49999999999999994, 0},     {-0.49999999999999994, 0},
        // Above 2^52 every double is whole.
        {4503599627370497.0, 4503599627370497},
    };
    for (const auto& [value, rounded] : cases) EXPECT_EQ(roundedHalfAwayFromZero(value), rounded) << value;
}

TEST(WriterUnits, ValuesWithoutAnIntegerFormAreRefused) {
    const double refused[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 9.3e18, -9.3e18};
    for (double value : refused) {
        try {
            roundedHalfAwayFromZero(value);
            ADD_FAILURE() << value;
        } catch (const SlideError& error) {
            EXPECT_EQ(error, SlideError::invalidModel("非有限・範囲外・負の寸法"));
        }
    }
    EXPECT_EQ(roundedHalfAwayFromZero(-9'223'372'036'854'775'808.0), std::numeric_limits<std::int64_t>::min());
}

TEST(WriterUnits, EachUnitScalesThenRoundsOnce) {
    // 10.00002 pt is 127000.254 EMU.
    EXPECT_EQ(emuText(10.00002), "127000");
    EXPECT_EQ(emuText(72), "914400");
    // 0.125 pt is exactly 1587.5 EMU: the tie goes away from zero on both sides.
    EXPECT_EQ(emuText(0.125), "1588");
    EXPECT_EQ(emuText(-0.125), "-1588");
    EXPECT_EQ(emuText(-0.0), "0");
    EXPECT_EQ(emuText(1e10), "127000000000000");  // no grouping, no exponent
    EXPECT_EQ(angleText(45), "2700000");
    EXPECT_EQ(angleText(-90), "-5400000");
    EXPECT_EQ(hundredthsText(18), "1800");
    EXPECT_EQ(hundredthsText(10.5), "1050");
    EXPECT_EQ(scaledIntegerText(1.5, 100'000), "150000");
}

}  // namespace
}  // namespace quillary::slides
