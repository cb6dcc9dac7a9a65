/*
 * Checks calendar arithmetic in named time zones against instants worked out by hand and written
 * in UTC. Tables of rows feed the start-of-day and adding tests, and a scoped trace names the row
 * that fails. Both operations answer with an optional, so one comparison covers a date and the
 * empty answer alike. The last test runs the same calls on copies of one calendar in four threads
 * and compares them with a result computed beforehand on the main thread.
 */
#include "core/catalog/calendar_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "core/catalog/tests/test_support.h"

namespace quillary::catalog {
namespace {

using testing::utc;

// Throws for an unknown zone, so a test stops with the zone's name in the message instead of
// reading an empty optional.
Calendar calendarIn(const char* id) {
    auto calendar = Calendar::inTimeZone(id);
    if (!calendar) throw std::runtime_error(std::string("no time zone ") + id);
    return *calendar;
}

TEST(CalendarTest, TimeZonesByName) {
    EXPECT_EQ(calendarIn("Europe/Berlin").timeZoneID(), "Europe/Berlin");
    // The two sides are made by separate lookups, so equality has to rest on what a calendar
    // holds, not on being the same object.
    EXPECT_EQ(calendarIn("UTC"), calendarIn("UTC"));
    EXPECT_FALSE(calendarIn("UTC") == calendarIn("Asia/Tokyo"));
    EXPECT_EQ(Calendar::inTimeZone("Nowhere/Atlantis"), std::nullopt);
    // The machine decides which zone is current, so the test can ask no more than that it has a
    // name.
    EXPECT_FALSE(Calendar::current().timeZoneID().empty());
}

TEST(CalendarTest, StartOfDayIsLocalMidnightAlsoOnDaylightSavingDays) {
    struct Row {
        const char* zone;
        Date date;
        Date start;
    };
    // Both instants are UTC, so each expected start is local midnight shifted by the offset in
    // force at that midnight, not at the given time. Berlin on 31 March 2024 shows why: 10:00 UTC
    // is 12:00 CEST, but midnight was still CET, one hour ahead of UTC, which gives 23:00 UTC on
    // the 30th.
    const Row rows[] = {
        {"UTC", utc(2024, 3, 10, 12), utc(2024, 3, 10)},
        {"Asia/Tokyo", utc(2024, 3, 10, 16), utc(2024, 3, 10, 15)},         // 01:00 on the 11th in Tokyo
        {"Europe/Berlin", utc(2024, 1, 15, 12), utc(2024, 1, 14, 23)},
        {"Europe/Berlin", utc(2024, 3, 31, 10), utc(2024, 3, 30, 23)},      // 23-hour day: 00:00 is still CET
        {"Europe/Berlin", utc(2024, 3, 31, 22, 30), utc(2024, 3, 31, 22)},  // 00:30 CEST on 1 April
        {"Europe/Berlin", utc(2024, 10, 27, 11), utc(2024, 10, 26, 22)},    // 25-hour day: 00:00 is still CEST
        {"America/Sao_Paulo", utc(2018, 11, 4, 15), utc(2018, 11, 4, 3)},   // midnight skipped: the day starts 01:00
        {"America/New_York", utc(2024, 3, 10, 4, 59), utc(2024, 3, 9, 5)},  // 23:59 EST on the 9th
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.date.secondsSinceReferenceDate));
        EXPECT_EQ(calendarIn(row.zone).startOfDay(row.date), row.start);
    }
    // A fraction of a second does not leak into the start of the day.
    EXPECT_EQ(calendarIn("UTC").startOfDay(utc(2024, 3, 10, 12).addingSeconds(0.75)), utc(2024, 3, 10));
}

TEST(CalendarTest, AddingKeepsTheWallClockAndDoesNotWrap) {
    const Calendar berlin = calendarIn("Europe/Berlin");
    struct Row {
        CalendarComponent component;
        std::int64_t amount;
        Date from;
        Date to;
    };
    // The wall-clock time stays put while the UTC hour moves with the offset. Noon in Berlin is
    // 11:00 UTC in winter and 10:00 UTC in summer, so a row that crosses a clock change has
    // different hours in its two columns. One week back from 2 November is 169 hours, as the day
    // of the autumn change has 25.
    const Row rows[] = {
        // Across the spring change: 7 calendar days back is 167 hours.
        {CalendarComponent::day, -7, utc(2024, 3, 31, 10), utc(2024, 3, 24, 11)},
        {CalendarComponent::day, 1, utc(2024, 3, 30, 11), utc(2024, 3, 31, 10)},
        {CalendarComponent::day, -30, utc(2024, 3, 31, 10), utc(2024, 3, 1, 11)},
        {CalendarComponent::day, 0, utc(2024, 3, 31, 10), utc(2024, 3, 31, 10)},
        {CalendarComponent::weekOfYear, -1, utc(2024, 11, 2, 11), utc(2024, 10, 26, 10)},  // across the autumn change
        {CalendarComponent::weekOfYear, 1, utc(2024, 12, 30, 11), utc(2025, 1, 6, 11)},    // into the next year
        {CalendarComponent::month, 1, utc(2024, 1, 31, 11), utc(2024, 2, 29, 11)},         // pinned to the month's end
        {CalendarComponent::month, -1, utc(2024, 3, 31, 10), utc(2024, 2, 29, 11)},
        {CalendarComponent::year, 1, utc(2024, 2, 29, 11), utc(2025, 2, 28, 11)},
        {CalendarComponent::year, -1, utc(2024, 3, 31, 10), utc(2023, 3, 31, 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.component));
        EXPECT_EQ(berlin.adding(row.component, row.amount, row.from), row.to);
    }
    EXPECT_EQ(berlin.adding(CalendarComponent::day, 1, Date(0.25)), Date(86400.25)) << "fractions of a second are kept";
}

TEST(CalendarTest, WhatTheCalendarCannotComputeIsNothing) {
    const Calendar berlin = calendarIn("Europe/Berlin");
    const Date now = utc(2024, 3, 10, 12);
    const double infinity = std::numeric_limits<double>::infinity();
    // 2^31 is one more than the largest 32-bit signed value, so narrowing an amount without a
    // range check would turn it into a negative number.
    const std::int64_t beyond32 = std::int64_t{1} << 31;
    // Infinities and NaN are no instants, and 1e16 seconds is over 300 million years. Both
    // operations must answer nothing for them, as a converted value would look like an ordinary
    // date.
    for (Date date : {Date(infinity), Date(-infinity), Date(std::nan("")), Date(1e16), Date(-1e16)}) {
        SCOPED_TRACE(date.secondsSinceReferenceDate);
        EXPECT_EQ(berlin.startOfDay(date), std::nullopt);
        EXPECT_EQ(berlin.adding(CalendarComponent::day, -7, date), std::nullopt);
    }
    // The first two rows lie just outside the 32-bit range at either end, and the next two are the
    // 64-bit extremes. The week row, -2^31, still fits in 32 bits, but it stands for seven times
    // as many days.
    const std::pair<CalendarComponent, std::int64_t> amounts[] = {
        {CalendarComponent::day, beyond32},
        {CalendarComponent::day, -beyond32 - 1},
        {CalendarComponent::day, std::numeric_limits<std::int64_t>::max()},
        {CalendarComponent::day, std::numeric_limits<std::int64_t>::min()},
        {CalendarComponent::weekOfYear, -beyond32},
        // Within 32 bits, but far beyond the range of dates: ICU would wrap these silently.
        {CalendarComponent::year, std::numeric_limits<std::int32_t>::max()},
        {CalendarComponent::month, std::numeric_limits<std::int32_t>::min()},
        {CalendarComponent::day, std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& [component, amount] : amounts) {
        EXPECT_EQ(berlin.adding(component, amount, now), std::nullopt) << amount;
    }
    // Large but computable amounts still work.
    EXPECT_EQ(calendarIn("UTC").adding(CalendarComponent::day, 1000000, utc(2000, 1, 1)), Date(utc(2000, 1, 1).secondsSinceReferenceDate + 86400.0 * 1000000));
}

TEST(CalendarTest, CopiesMayBeUsedOnSeveralThreads) {
    const Calendar berlin = calendarIn("Europe/Berlin");
    const Date now = utc(2024, 3, 31, 10);
    const auto expected = berlin.adding(CalendarComponent::day, -7, now);
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts and thread t writes slot t
    // alone, so the counters need no lock. Counting here also keeps the test's expectations on the
    // main thread.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The copy of the calendar is made on the main thread while the lambda is built, and each
        // thread then works on its own. The index t is captured by value because the loop goes on
        // changing it; now, expected and failures are captured by reference and outlive the
        // threads through the joins below.
        threads.emplace_back([&, t, calendar = berlin] {
            for (int i = 0; i < 200; ++i) {
                if (calendar.adding(CalendarComponent::day, -7, now) != expected) ++failures[t];
                // Midnight on 31 March in Berlin is still CET, hence 23:00 UTC on the 30th.
                if (calendar.startOfDay(now) != utc(2024, 3, 30, 23)) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : failures) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace quillary::catalog
