/*
 * Checks how a BookFilter accepts or rejects a book, from page-count classes up to calendar
 * periods in real time zones. Small builders set just the fields a test needs, and table rows pair
 * a filter and a book with the expected answer. Each call to matches takes the current instant and
 * the calendar as arguments, so the results don't depend on the machine's clock or zone. The
 * period tests first pin the instant that start returns, then try books on both sides of it.
 */
#include "core/catalog/book_filter.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/catalog/tests/test_support.h"

namespace quillary::catalog {
namespace {

using testing::utc;

// The result is unwrapped at once, so the id has to be one for which a calendar can be made.
Calendar zone(const char* id) { return Calendar::inTimeZone(id).value(); }

// The two counts are separate so that a row can let them disagree, as an epub with 1 and 300 does,
// and show which one the filter reads. Leaving out the last argument makes an unmeasured book.
Book bookOf(BookFormat format, std::int64_t pageCount, std::optional<std::int64_t> measured = std::nullopt) {
    Book book;
    book.format = format;
    book.pageCount = pageCount;
    book.measuredPageCount = measured;
    return book;
}

// The rows sit on both sides of each boundary: 50 is short and 51 medium, 200 is medium and 201
// long. Zero and negative counts fall into short.
TEST(BookLengthTest, Classes) {
    const std::pair<std::int64_t, BookLength> rows[] = {
        {-5, BookLength::short_}, {0, BookLength::short_},  {1, BookLength::short_},  {50, BookLength::short_},
        {51, BookLength::medium}, {200, BookLength::medium}, {201, BookLength::long_}, {100000, BookLength::long_},
    };
    for (const auto& [pages, length] : rows) {
        // Trying each class for a count proves that exactly one contains it: 51 has to be in
        // medium and also outside short and long.
        for (BookLength candidate : allCases<BookLength>()) {
            EXPECT_EQ(contains(candidate, pages), candidate == length) << pages << " in " << rawValue(candidate);
        }
    }
    // The underscore is there because short and long are C++ keywords; it must not reach the raw
    // text.
    EXPECT_EQ(rawValue(BookLength::short_), "short");
    EXPECT_EQ(rawValue(BookLength::long_), "long");
}

TEST(BookFilterTest, DefaultFilterIsInactiveAndPassesEveryBook) {
    BookFilter filter;
    EXPECT_FALSE(filter.isActive());
    // An unmeasured epub fails the short and long criteria further down, so passing here shows
    // that an unset length is skipped, not evaluated.
    Book unmeasured = bookOf(BookFormat::epub, 1);
    EXPECT_TRUE(filter.matches(unmeasured, utc(2024, 1, 1), zone("UTC")));

    // One criterion is enough to make a filter active. A rating of 0 counts too, so unset and zero
    // are different states.
    const BookFilter active[] = {
        {.kind = BookKind::pdf},   {.length = BookLength::long_}, {.added = BookPeriod::week},
        {.opened = BookPeriod::today}, {.rating = 0},               {.unfinishedOnly = true},
    };
    for (const BookFilter& one : active) EXPECT_TRUE(one.isActive());
}

TEST(BookFilterTest, KindLengthRatingAndUnfinished) {
    const Calendar calendar = zone("UTC");
    const Date now = utc(2024, 6, 1);
    struct Row {
        const char* name;
        BookFilter filter;
        Book book;
        bool passes;
    };
    // These pdf books differ only in rating or finished state. Thresholds of 0 and -4 still reject
    // the unrated one, so they ask for a book that has a rating at all.
    Book rated3 = bookOf(BookFormat::pdf, 10);
    rated3.rating = 3;
    Book unrated = bookOf(BookFormat::pdf, 10);
    Book finished = bookOf(BookFormat::pdf, 10);
    finished.isFinished = true;
    // The length rows show where the count comes from: an epub uses only its measured count and
    // fits neither short nor long without one, even with a page count of 900, while a pdf uses its
    // page count of 10 and ignores a measured 900.
    const Row rows[] = {
        {"image book is an image", {.kind = BookKind::image}, bookOf(BookFormat::heic, 1), true},
        {"cbz is a comic", {.kind = BookKind::comic}, bookOf(BookFormat::cbz, 1), true},
        {"keynote is office", {.kind = BookKind::office}, bookOf(BookFormat::key, 1), true},
        {"web archive is text", {.kind = BookKind::text}, bookOf(BookFormat::webarchive, 1), true},
        {"epub is not text", {.kind = BookKind::text}, bookOf(BookFormat::epub, 1), false},
        {"pdf of 50 pages is short", {.length = BookLength::short_}, bookOf(BookFormat::pdf, 50), true},
        {"pdf of 51 pages is not short", {.length = BookLength::short_}, bookOf(BookFormat::pdf, 51), false},
        {"unmeasured epub fails short", {.length = BookLength::short_}, bookOf(BookFormat::epub, 1), false},
        {"unmeasured epub fails long", {.length = BookLength::long_}, bookOf(BookFormat::epub, 900), false},
        {"measured epub uses the measured count", {.length = BookLength::long_}, bookOf(BookFormat::epub, 1, 300), true},
        {"pdf ignores a measured count", {.length = BookLength::short_}, bookOf(BookFormat::pdf, 10, 900), true},
        {"images use their page count", {.length = BookLength::medium}, bookOf(BookFormat::png, 120), true},
        {"rating 0 takes rated books", {.rating = 0}, rated3, true},
        {"rating 0 rejects unrated books", {.rating = 0}, unrated, false},
        {"negative rating is like 0", {.rating = -4}, unrated, false},
        {"rating 3 takes 3", {.rating = 3}, rated3, true},
        {"rating 4 rejects 3", {.rating = 4}, rated3, false},
        {"unfinished only rejects finished", {.unfinishedOnly = true}, finished, false},
        {"unfinished only takes unfinished", {.unfinishedOnly = true}, unrated, true},
        {"every criterion must hold", {.kind = BookKind::pdf, .rating = 3, .unfinishedOnly = true}, rated3, true},
        {"one failing criterion is enough", {.kind = BookKind::image, .rating = 3}, rated3, false},
    };
    for (const Row& row : rows) EXPECT_EQ(row.filter.matches(row.book, now, calendar), row.passes) << row.name;
}

Book addedAt(Date date) {
    Book book;
    book.addedAt = date;
    return book;
}

// An empty date stands for a book that was never read.
Book lastReadAt(std::optional<Date> date) {
    Book book;
    book.lastReadAt = date;
    return book;
}

TEST(BookFilterTest, PeriodsInAPinnedTimeZoneAcrossTheSpringChange) {
    // Sunday 31 March 2024 in Berlin has 23 hours: clocks jump from 02:00 CET to 03:00 CEST.
    const Calendar berlin = zone("Europe/Berlin");
    const Date now = utc(2024, 3, 31, 10);  // 12:00 CEST

    EXPECT_EQ(start(BookPeriod::today, now, berlin), utc(2024, 3, 30, 23));  // local midnight, still CET
    EXPECT_EQ(start(BookPeriod::week, now, berlin), utc(2024, 3, 24, 11));   // 12:00 CET a week ago: 167 hours
    // The month goes back thirty days, to 12:00 CET on 1 March, not to a date in February.
    EXPECT_EQ(start(BookPeriod::month, now, berlin), utc(2024, 3, 1, 11));
    // The year goes back by calendar: 365 days would land on 1 April 2023, as 29 February 2024
    // lies between. Summer time had already begun on 31 March 2023, so noon is 10:00 UTC there
    // too.
    EXPECT_EQ(start(BookPeriod::year, now, berlin), utc(2023, 3, 31, 10));

    struct Row {
        const char* name;
        BookPeriod period;
        Date added;
        bool passes;
    };
    // A period includes its first instant and nothing earlier. The week starts at 11:00 UTC on 24
    // March, so a book from 168 hours ago, 10:00 UTC, misses it by an hour.
    const Row rows[] = {
        {"one minute after local midnight", BookPeriod::today, utc(2024, 3, 30, 23, 1), true},
        {"local midnight itself", BookPeriod::today, utc(2024, 3, 30, 23), true},
        {"the evening before", BookPeriod::today, utc(2024, 3, 30, 22, 59), false},
        {"just now", BookPeriod::week, now, true},
        {"seven calendar days ago", BookPeriod::week, utc(2024, 3, 24, 11), true},
        {"one second before the week", BookPeriod::week, utc(2024, 3, 24, 10, 59, 59), false},
        {"168 hours ago is outside the week", BookPeriod::week, utc(2024, 3, 24, 10), false},
        {"thirty days ago", BookPeriod::month, utc(2024, 3, 1, 11), true},
        {"thirty days and a minute ago", BookPeriod::month, utc(2024, 3, 1, 10, 59), false},
        {"a year ago", BookPeriod::year, utc(2023, 3, 31, 10), true},
        {"a year and a second ago", BookPeriod::year, utc(2023, 3, 31, 9, 59, 59), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same instant goes through both date criteria, so added and opened must share their
        // boundaries.
        EXPECT_EQ(BookFilter{.added = row.period}.matches(addedAt(row.added), now, berlin), row.passes);
        EXPECT_EQ(BookFilter{.opened = row.period}.matches(lastReadAt(row.added), now, berlin), row.passes);
    }
}

TEST(BookFilterTest, TodayOnTheAutumnChangeAndOnADayWithoutMidnight) {
    // Sunday 27 October 2024 in Berlin has 25 hours; at 12:00 CET the day began 13 hours ago.
    const Calendar berlin = zone("Europe/Berlin");
    // Noon CET. The day began at 00:00 CEST, which is 22:00 UTC on the 26th; going back twelve
    // hours would give 23:00 UTC and lose the first hour.
    const Date autumn = utc(2024, 10, 27, 11);
    EXPECT_TRUE(BookFilter{.added = BookPeriod::today}.matches(addedAt(utc(2024, 10, 26, 22)), autumn, berlin));
    EXPECT_FALSE(BookFilter{.added = BookPeriod::today}.matches(addedAt(utc(2024, 10, 26, 21, 59)), autumn, berlin));

    // In São Paulo on 4 November 2018 the clocks jumped from 00:00 to 01:00: the day starts at 01:00.
    const Calendar saoPaulo = zone("America/Sao_Paulo");
    // This is 13:00 local time. The day's first instant, 01:00 at two hours behind UTC, is 03:00
    // UTC, and one minute earlier is still 3 November.
    const Date spring = utc(2018, 11, 4, 15);
    EXPECT_TRUE(BookFilter{.added = BookPeriod::today}.matches(addedAt(utc(2018, 11, 4, 3)), spring, saoPaulo));
    EXPECT_FALSE(BookFilter{.added = BookPeriod::today}.matches(addedAt(utc(2018, 11, 4, 2, 59)), spring, saoPaulo));

    // The same instant in another pinned zone starts its day elsewhere.
    EXPECT_EQ(start(BookPeriod::today, autumn, zone("Asia/Tokyo")), utc(2024, 10, 26, 15));
}

// A missing reading date fails each period, however long, instead of counting as very old or very
// recent.
TEST(BookFilterTest, OpenedNeverPassesABookNeverRead) {
    const Calendar calendar = zone("UTC");
    for (BookPeriod period : allCases<BookPeriod>()) {
        EXPECT_FALSE(BookFilter{.opened = period}.matches(lastReadAt(std::nullopt), utc(2024, 1, 1), calendar))
            << rawValue(period);
    }
}

TEST(BookFilterTest, APeriodTheCalendarCannotComputeStartsNow) {
    const Calendar calendar = zone("UTC");
    // Too far out for the calendar to count back from, so start hands back the given instant
    // itself.
    const Date farFuture(1e17);
    for (BookPeriod period : allCases<BookPeriod>()) {
        EXPECT_EQ(start(period, farFuture, calendar), farFuture) << rawValue(period);
    }
    // The period then shrinks to begin at now: a book added at that very instant passes because
    // the start is included, and an older one fails. It does not widen to let everything in.
    EXPECT_TRUE(BookFilter{.added = BookPeriod::week}.matches(addedAt(farFuture), farFuture, calendar));
    EXPECT_FALSE(BookFilter{.added = BookPeriod::week}.matches(addedAt(Date(0)), farFuture, calendar));
}

}  // namespace
}  // namespace quillary::catalog
