/*
 * Pins the conversion between Unix time and seconds counted from 2001-01-01 UTC, and sets a clock
 * moved by hand against the real one.
 */
#include "base/date.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

TEST(DateTest, ReferenceDateIsUnixTime978307200) {
    EXPECT_EQ(Date::fromUnixTime(978307200).secondsSinceReferenceDate, 0);
    EXPECT_EQ(Date(0).unixTime(), 978307200);
    // Times before the reference date are negative, not clamped to zero.
    EXPECT_EQ(Date::fromUnixTime(0).secondsSinceReferenceDate, -978307200);
}

TEST(DateTest, SystemTimeRoundTrip) {
    using namespace std::chrono;
    system_clock::time_point epoch2001 = system_clock::from_time_t(978307200);
    EXPECT_EQ(Date::fromSystemTime(epoch2001), Date(0));
    EXPECT_EQ(Date(0).systemTime(), epoch2001);
    // One day and a half second: the fraction must survive the conversion both ways.
    Date later(86400.5);
    EXPECT_DOUBLE_EQ(Date::fromSystemTime(later.systemTime()).secondsSinceReferenceDate, 86400.5);
}

TEST(DateTest, FixedClockIsPinnedAndSystemClockMoves) {
    FixedClock clock(Date(100));
    EXPECT_EQ(clock.now(), Date(100));
    clock.advance(0.4);
    EXPECT_DOUBLE_EQ(clock.now().secondsSinceReferenceDate, 100.4);
    // 2024-01-01 is 725,846,400 s after the reference date.
    EXPECT_GT(Clock::system().now().secondsSinceReferenceDate, 725846400.0);
}

}  // namespace
}  // namespace quillary
