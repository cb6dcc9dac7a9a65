/*
 * Compares the text noticeNumber gives for a double with an exact expected string, over one table
 * that covers both signs of zero, rounding noise, both exponent thresholds and non-finite values.
 */
#include "presentation/presentation_model/notice_number.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillary::layout::notice_number_test {
namespace {

TEST(NoticeNumberTest, ShortestRoundTripTextWithADigitAfterThePoint) {
    // 1e20 is written out in full and 1e21 takes an exponent; 1e-6 stays plain and 1e-7 does not.
    const std::pair<double, const char*> cases[] = {
        {120, "120.0"},
        {12, "12.0"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {-3.25, "-3.25"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1.0e+21"},
        {2.5e-8, "2.5e-8"},
        {1e-6, "0.000001"},
        {1e-7, "1.0e-7"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(noticeNumber(value), expected) << expected;
}

}  // namespace
}  // namespace quillary::layout::notice_number_test
