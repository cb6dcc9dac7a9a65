/*
 * Builds a catalog of six books and checks which of them a listing returns, and in what order, for
 * combinations of collection, search text, archive, sort order, tag, flag and filter. Each test
 * starts from a fresh library(), so it may change the catalog freely. listing() turns a Query into
 * the long argument list of bookListing and keeps only the ids, with the instant and the calendar
 * fixed. Unless a query names a sort order, the order comes from the arrangements stored in the
 * catalog, which several tests alter between listings.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/catalog/catalog.h"
#include "core/catalog/text_services.h"
#include "core/catalog/tests/catalog_fixtures.h"

namespace quillary::catalog {
namespace {

using namespace testing;
using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;

// Later than the days on which the tests archive books, 20 and 21.
const Date now = referenceDay(25);

// The defaults ask for the whole library without its archived books. Designated initializers must
// follow the order of these fields, so moving one breaks the queries below.
struct Query {
    std::optional<UUID> shelfID{};
    std::string search{};
    // Chooses one side or the other: true lists only archived books, not archived books in
    // addition.
    bool archived = false;
    // When empty, the sort order stored for the listed place applies.
    std::optional<BookSortOrder> sortOrder{};
    std::optional<UUID> tagID{};
    bool flaggedOnly = false;
    BookFilter filter{};
};

std::vector<UUID> listing(const Catalog& catalog, const Query& query) {
    return idsOf(catalog.bookListing(query.shelfID, query.search, query.archived, query.sortOrder, query.tagID,
                                     query.flaggedOnly, query.filter, now, tokyoCalendar()));
}

// Books 1 … 6 in the library; 1, 2, 3 in collection 1; 5 archived and flagged; 2 flagged.
Catalog library() {
    Catalog catalog;
    catalog.shelves = {manualShelf(1)};
    catalog.tags = {BookTag{tagNumber(1), "Science Fiction", std::nullopt}, BookTag{tagNumber(2), "History", std::nullopt}};
    std::vector<Book> books;
    for (std::uint8_t n = 1; n <= 6; ++n) books.push_back(bookNumber(n));
    books[0].title = "Dune";
    books[0].author = "Frank Herbert";
    books[0].tagIDs = {tagNumber(1)};
    books[1].title = "本の話";
    books[1].titleReading = "ほんのはなし";
    books[1].isFlagged = true;
    books[2].title = "Foundation";
    books[2].author = "Isaac Asimov";
    books[3].title = "SPQR";
    books[3].tagIDs = {tagNumber(2)};
    books[3].rating = 5;
    books[4].title = "Archived";
    books[4].isFlagged = true;
    books[4].archivedAt = referenceDay(20);
    books[5].title = "Pamphlet";
    books[5].pageCount = 12;
    // Indexes 0 to 2 are books 1 to 3. Book 5 joins the same collection below but is archived, so
    // the collection's normal listing has three books.
    for (int i = 0; i < 3; ++i) books[static_cast<std::size_t>(i)].shelfIDs = {shelfNumber(1)};
    books[4].shelfIDs = {shelfNumber(1)};
    // The books are complete before they are added, and the reordering below comes last because it
    // names them by id.
    for (const Book& book : books) catalog.addBook(book);
    // The person's own order of the library, and of the collection.
    catalog.reorderBooks(ids({6, 4, 3, 2, 1}), std::nullopt, std::nullopt);
    catalog.reorderBooks(ids({3, 1, 2}), shelfNumber(1), std::nullopt);
    return catalog;
}

TEST(BookListingTest, ManualOrderPutsUnknownBooksLastInCatalogOrder) {
    Catalog catalog = library();
    EXPECT_EQ(listing(catalog, {}), ids({6, 4, 3, 2, 1}));
    // Arrangement out of line with the books (as a caller might hand it over): unknown ids go last.
    catalog.arrangements[0].order = ids({4, 2});
    // Books 4 and 2 keep their arranged places; 1, 3 and 6 are missing from the arrangement and
    // follow in catalog order.
    EXPECT_EQ(listing(catalog, {}), ids({4, 2, 1, 3, 6}));
    // The collection has an arrangement of its own, so the change to the library's leaves it
    // alone.
    EXPECT_EQ(listing(catalog, {.shelfID = shelfNumber(1)}), ids({3, 1, 2}));
}

// listedBooks answers the catalog's own books, in bookListing's order, for every order and for an
// arrangement that misses books or names one twice.
TEST(BookListingTest, ListedBooksPointIntoTheCatalogInTheListingsOrder) {
    Catalog catalog = library();
    for (int variant = 0; variant < 2; ++variant) {
        // Book 4 is named twice and 9 doesn't exist. Its first place counts for book 4, and 9 is
        // passed over.
        if (variant == 1) catalog.arrangements[0].order = ids({4, 2, 4, 9});
        for (BookSortOrder order : {BookSortOrder::manual, BookSortOrder::reading, BookSortOrder::newest,
                                    BookSortOrder::oldest, BookSortOrder::tag, BookSortOrder::recentlyOpened,
                                    BookSortOrder::rating}) {
            SCOPED_TRACE(static_cast<int>(order));
            // The pointers refer to elements of catalog.books, so they hold only while that vector
            // is unchanged; this loop alters nothing but the arrangement.
            const std::vector<const Book*> listed = catalog.listedBooks(std::nullopt, "", false, order, std::nullopt,
                                                                        false, {}, now, tokyoCalendar());
            std::vector<UUID> listedIDs;
            for (const Book* book : listed) {
                listedIDs.push_back(book->id);
                // Compares addresses, not ids, so a copy of the right book would fail.
                EXPECT_TRUE(std::ranges::any_of(catalog.books, [&](const Book& own) { return &own == book; }));
            }
            EXPECT_EQ(listedIDs, listing(catalog, {.sortOrder = order}));
        }
    }
    // Repeats the manual order for the damaged arrangement with its expected ids, since the loop
    // only compares the two functions with each other.
    EXPECT_EQ(listing(catalog, {.sortOrder = BookSortOrder::manual}), ids({4, 2, 1, 3, 6}));
}

// An unknown collection must not fall back to the whole library, on either side of the archive.
TEST(BookListingTest, UnknownCollectionListsNothing) {
    Catalog catalog = library();
    EXPECT_TRUE(listing(catalog, {.shelfID = shelfNumber(9)}).empty());
    EXPECT_TRUE(listing(catalog, {.shelfID = shelfNumber(9), .archived = true}).empty());
}

// Books 2 and 5 are both flagged, so the flag alone doesn't decide: the archive setting splits
// them, and book 5 shows up only among the archived.
TEST(BookListingTest, ArchiveAndFlags) {
    Catalog catalog = library();
    EXPECT_EQ(listing(catalog, {.archived = true}), ids({5}));
    EXPECT_EQ(listing(catalog, {.shelfID = shelfNumber(1), .archived = true}), ids({5}));
    EXPECT_EQ(listing(catalog, {.flaggedOnly = true}), ids({2}));
    EXPECT_EQ(listing(catalog, {.archived = true, .flaggedOnly = true}), ids({5}));
}

TEST(BookListingTest, TagAndFilter) {
    Catalog catalog = library();
    EXPECT_EQ(listing(catalog, {.tagID = tagNumber(2)}), ids({4}));
    EXPECT_EQ(listing(catalog, {.filter = {.length = BookLength::short_}}), ids({6}));
    EXPECT_EQ(listing(catalog, {.filter = {.rating = 4}}), ids({4}));
    // Book 1 has the tag but no rating, and all criteria have to hold at once.
    EXPECT_TRUE(listing(catalog, {.tagID = tagNumber(1), .filter = {.rating = 1}}).empty());
}

TEST(BookListingTest, SearchFindsAuthorsReadingsAndTags) {
    Catalog catalog = library();
    EXPECT_EQ(listing(catalog, {.search = "asimov"}), ids({3}));
    // Found through the reading, as the title 本の話 has no such kana.
    EXPECT_EQ(listing(catalog, {.search = "はなし"}), ids({2}));
    EXPECT_EQ(listing(catalog, {.search = "fiction"}), ids({1}));  // through its tag
    EXPECT_EQ(listing(catalog, {.search = "spqr"}), ids({4}));
    // Part of a tag name is enough: book 4 is SPQR and matches only through History.
    EXPECT_EQ(listing(catalog, {.search = "hist"}), ids({4}));
    EXPECT_TRUE(listing(catalog, {.search = "nothing like it"}).empty());
    EXPECT_TRUE(listing(catalog, {.search = " dune"}).empty());  // the search text is used as typed
    // Edits a copy and hands it back, after which the search must see the new author. The accent
    // is ignored on the book's side, too.
    Book accented = catalog.books[5];
    accented.author = "Émile Zola";
    catalog.updateBook(accented);
    EXPECT_EQ(listing(catalog, {.search = "emile"}), ids({6}));
}

// Spaces, punctuation and digits come through unchanged.
TEST(BookListingTest, SearchFoldingIgnoresCaseAndDiacriticsOnly) {
    EXPECT_EQ(foldingCaseAndDiacritics("Hello, World 42"), "hello, world 42");
    EXPECT_EQ(foldingCaseAndDiacritics("Crème BRÛLÉE"), "creme brulee");
    EXPECT_EQ(foldingCaseAndDiacritics("ＡＢＣ ひらがな"), "ａｂｃ ひらかな");  // width and kana stay; the voiced mark goes
}

TEST(BookListingTest, SortOrdersComeFromTheArrangementUnlessGiven) {
    Catalog catalog = library();
    catalog.setSortOrder(BookSortOrder::newest, std::nullopt, false);
    EXPECT_EQ(listing(catalog, {}), ids({6, 4, 3, 2, 1}));  // added on days 1 … 6: newest first
    catalog.setSortOrder(BookSortOrder::oldest, std::nullopt, false);
    EXPECT_EQ(listing(catalog, {}), ids({1, 2, 3, 4, 6}));
    // An order given in the query wins over the stored one, and the manual sequence survives the
    // changes of sort order.
    EXPECT_EQ(listing(catalog, {.sortOrder = BookSortOrder::manual}), ids({6, 4, 3, 2, 1}));

    Book archivedToo = catalog.books[0];
    archivedToo.archivedAt = referenceDay(21);
    catalog.updateBook(archivedToo);
    // The last argument selects the archive, whose sort order is stored apart from the library's.
    catalog.setSortOrder(BookSortOrder::newest, std::nullopt, true);
    // Sorting goes by the day a book was added, not archived: book 1 was archived later, on day 21
    // against day 20, and still comes after book 5.
    EXPECT_EQ(listing(catalog, {.archived = true}), ids({5, 1}));
    EXPECT_EQ(listing(catalog, {.archived = true, .sortOrder = BookSortOrder::oldest}), ids({1, 5}));

    catalog.setSortOrder(BookSortOrder::tag, std::nullopt, false);
    EXPECT_EQ(listing(catalog, {}).front(), idNumber(4));  // the only tagged book left in the library
}

TEST(BookListingTest, OnlyMatchingCollectionsEvaluateTheirRuleInLibraryOrder) {
    Catalog catalog = library();
    // This rule holds for every title in the library, so the listing shows the order alone.
    // Archived book 5 stays out.
    Shelf everything = ruleShelf(2, CollectionRuleMode::onlyMatching,
                                 {condition(Field::title, Operator::doesNotContain, {.text = "zzz"})});
    // A rule without conditions matches nothing, not everything.
    Shelf empty = ruleShelf(3, CollectionRuleMode::onlyMatching, {});
    ASSERT_TRUE(catalog.addCollection(everything, {}, now, tokyoCalendar()));
    ASSERT_TRUE(catalog.addCollection(empty, {}, now, tokyoCalendar()));
    catalog.setSortOrder(BookSortOrder::manual, shelfNumber(2), false);
    EXPECT_EQ(listing(catalog, {.shelfID = shelfNumber(2)}), ids({6, 4, 3, 2, 1}));
    EXPECT_TRUE(listing(catalog, {.shelfID = shelfNumber(3)}).empty());

    // Its own arrangement gives the sort order, the library the manual order.
    catalog.setSortOrder(BookSortOrder::oldest, shelfNumber(2), false);
    EXPECT_EQ(listing(catalog, {.shelfID = shelfNumber(2)}), ids({1, 2, 3, 4, 6}));
}

TEST(BookListingTest, AddMatchingCollectionsListTheirStoredMembers) {
    Catalog catalog = library();
    Shelf flagged = ruleShelf(2, CollectionRuleMode::addMatching, {condition(Field::flagged, Operator::isTrue)});
    // Book 6 is put in by hand although it isn't flagged.
    ASSERT_TRUE(catalog.addCollection(flagged, {idNumber(6)}, now, tokyoCalendar()));
    // Book 5 is flagged as well, but archived, so it isn't counted here.
    EXPECT_EQ(listing(catalog, {.shelfID = shelfNumber(2)}).size(), 2u);  // 6 by hand and 2 by the rule
    Book unflagged = catalog.books[1];
    unflagged.isFlagged = false;
    catalog.updateBook(unflagged);
    // Book 2 no longer meets the rule and stays, because membership was stored when the collection
    // was added.
    EXPECT_EQ(listing(catalog, {.shelfID = shelfNumber(2)}).size(), 2u);  // no evaluation here
}

}  // namespace
}  // namespace quillary::catalog
