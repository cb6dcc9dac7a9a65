/*
 * Checks over 300 generated libraries that the listing neither loses nor repeats a book. A
 * generator fills a catalog, the test puts it into the store, sets filters, search, open stack and
 * grouping at random, and compares the entries, the listed books and the reading order. Generator
 * and test draw from one engine with a fixed seed, so runs repeat, and an added or removed draw
 * changes the libraries that follow.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "app/shell/listing/model/tests/listing_fixture.h"

namespace quillary::shell::testing {
namespace {

using catalog::BookSortOrder;
using catalog::Catalog;

// A library of up to 40 books with random titles, readings, tags, flags, archive marks, reads
// and stacks, its sort orders random too.
Catalog randomLibrary(std::mt19937& random) {
    // Gives 0 to below - 1, so pick(4) == 0 holds about once in four. A bound of 0 would be a
    // division by zero.
    auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
    static const char* const titles[] = {"Apple", "apple", "Ａｐｐｌｅ", "あい", "アオ",
                                         "",      " ",     "Zebra",      "Kite", "éclair"};
    Catalog library;
    const int count = pick(41);
    for (int n = 1; n <= count; ++n) {
        catalog::Book book = listingBook(n, "x");
        book.title = titles[pick(10)];
        if (pick(4) == 0) book.titleReading = titles[pick(10)];
        book.isFlagged = pick(3) == 0;
        book.rating = pick(6);
        if (pick(2)) book.lastReadAt = Date(800'000'000.0 - pick(1000));
        book.addedAt = Date(700'000'000.0 + pick(50));  // ties too
        library.addBook(book);
        if (pick(5) == 0) library.archiveBook(book.id, FixedClock(Date(800'000'000.0)));
    }
    std::vector<UUID> tags;
    for (const char* name : {"b", "a", "c"}) tags.push_back(*library.addTag(name));
    // Walks a copy, because setTagMembership changes the library while the loop runs.
    for (const catalog::Book& book : std::vector<catalog::Book>(library.books.begin(), library.books.end())) {
        for (const UUID& tag : tags) {
            if (pick(3) == 0) library.setTagMembership(tag, {book.id}, true);
        }
    }
    library.normalizeArrangements();
    for (int s = pick(5); s > 0 && count > 1; --s) {
        std::vector<UUID> ids;
        // Two to six draws that may repeat a book or name one that is already in a stack.
        for (int k = pick(5) + 2; k > 0; --k) ids.push_back(listingBookID(pick(count) + 1));
        library.createStack(ids, std::nullopt);
    }
    library.setSortOrder(static_cast<BookSortOrder>(pick(7)), std::nullopt, false);
    library.setSortOrder(static_cast<BookSortOrder>(pick(7)), std::nullopt, true);
    return library;
}

using ListingPropertyTest = ListingFixture;

TEST_F(ListingPropertyTest, EveryListedBookStandsInExactlyOneEntry) {
    BookListing& listing = listingOver(Catalog());
    std::mt19937 random(61);
    static const char* const searches[] = {"", "a", "Apple", "あ", "Kite", "q"};
    for (int round = 0; round < 300; ++round) {
        Catalog library = randomLibrary(random);
        // Read before the library is moved into the store, after which the local one must not be
        // relied on.
        const std::vector<catalog::BookStack> stacks = library.arrangement(std::nullopt).stacks;
        onMain([&] { store_->setCatalog(std::move(library)); });
        listing.archived = random() % 4 == 0;
        listing.flaggedOnly = random() % 4 == 0;
        listing.search = searches[random() % 6];
        listing.stackID =
            !stacks.empty() && random() % 4 == 0 ? std::optional(stacks[random() % stacks.size()].id) : std::nullopt;
        listing.groupsByTag = random() % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round));

        const Listing& listed = listing.listing();
        std::map<UUID, int> standing;
        for (const BookEntry& entry : listed.entries) {
            ASSERT_FALSE(entry.books.empty());
            if (!entry.stack) {
                EXPECT_EQ(entry.id, entry.books.front().id);
            }
            for (const catalog::Book& book : entry.books) ++standing[book.id];
        }
        // Equal counts rule out extra books in the entries; the loop below then finds a missing or
        // repeated one.
        ASSERT_EQ(standing.size(), listed.books.size());
        for (const catalog::Book& book : listed.books) EXPECT_EQ(standing[book.id], 1);

        std::vector<UUID> order = listing.readingOrder();
        std::vector<UUID> listedIDs = idsOf(listed.books);
        // The two sequences may differ in order, so both are sorted; a duplicate would still show.
        std::ranges::sort(order);
        std::ranges::sort(listedIDs);
        EXPECT_EQ(order, listedIDs);
    }
}

}  // namespace
}  // namespace quillary::shell::testing
