/*
 * Checks which books PreviewRetention keeps for a list and a given moment: those read within three
 * days, and at most twenty of them. Each test fixes now and builds its books with readAt, so the
 * answer depends only on the dates and the list order.
 */
#include "core/catalog/reading/preview_retention.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quillary::catalog {
namespace {

using testing::idNumber;

Book readAt(std::uint8_t n, std::optional<Date> lastReadAt) {
    Book book = Book::create(idNumber(n), "Book", "", 10, {}, BookFormat::pdf);
    book.lastReadAt = lastReadAt;
    return book;
}

TEST(PreviewRetentionTest, AgeBoundaryAndUnreadBooks) {
    const Date now(800'000'000);
    // Three days are 3 × 86,400 = 259,200 seconds, and the limit itself still counts.
    const std::vector<Book> books = {
        readAt(1, now.addingSeconds(-259'200)),  // exactly three days: kept
        readAt(2, now.addingSeconds(-259'201)),  // one second more: not
        readAt(3, std::nullopt),                 // never read
        readAt(4, now.addingSeconds(3600)),      // read "in the future": kept
        readAt(5, now),
    };
    EXPECT_EQ(PreviewRetention::retainedBookIDs(books, now), (std::set<UUID>{idNumber(1), idNumber(4), idNumber(5)}));
    EXPECT_TRUE(PreviewRetention::retainedBookIDs({}, now).empty());
}

TEST(PreviewRetentionTest, TheTwentyMostRecentlyRead) {
    const Date now(800'000'000);
    std::vector<Book> books;
    // Book n was read n hours before now, so even book 25 is well inside three days and only the
    // cap can drop 21 to 25.
    for (std::uint8_t n = 1; n <= 25; ++n) books.push_back(readAt(n, now.addingSeconds(-3600.0 * n)));
    std::set<UUID> expected;
    for (std::uint8_t n = 1; n <= 20; ++n) expected.insert(idNumber(n));
    EXPECT_EQ(PreviewRetention::retainedBookIDs(books, now), expected);

    // Equal dates keep catalog order, so the first twenty listed win.
    std::vector<Book> tied;
    for (std::uint8_t n = 1; n <= 25; ++n) tied.push_back(readAt(n, now.addingSeconds(-60)));
    EXPECT_EQ(PreviewRetention::retainedBookIDs(tied, now), expected);
}

}  // namespace
}  // namespace quillary::catalog
