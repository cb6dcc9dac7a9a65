/*
 * Exercises the catalog's operations on books and collections: adding, replacing, archiving,
 * reading progress, the opened marks, ordering and removal. Tests often assign the record lists
 * directly, which skips the checks of the operations and allows states that an operation would
 * have corrected. Arrangements are derived from books and collections, so such a test calls
 * normalizeArrangements itself or relies on an operation that does. Calls that should do nothing
 * are checked by comparing the whole catalog with a copy taken just before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/catalog/catalog.h"
#include "core/catalog/tests/catalog_fixtures.h"

namespace quillary::catalog {
namespace {

using namespace testing;
using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;

// One collection of each kind: 1 is filled by hand, 2 by its rule alone, and 3 by its rule in
// addition to books put in by hand. Tests use the differences to see which ids a book may keep.
Catalog catalogWithCollectionsAndTags() {
    Catalog catalog;
    catalog.shelves = {manualShelf(1),
                       ruleShelf(2, CollectionRuleMode::onlyMatching, {condition(Field::flagged, Operator::isTrue)}),
                       ruleShelf(3, CollectionRuleMode::addMatching, {condition(Field::flagged, Operator::isTrue)})};
    catalog.tags = {BookTag{tagNumber(1), "Novels", std::nullopt}};
    catalog.normalizeArrangements();
    return catalog;
}

// Expects normalised arrangements, where the library's own comes first in these small catalogs.
// The reference points into the catalog that was passed in.
const BookArrangement& libraryArrangement(const Catalog& catalog) { return catalog.arrangements.front(); }

// ---- Books ----

TEST(CatalogBookTest, AddingKeepsOnlyCollectionsAndTagsThatCanHoldTheBook) {
    Catalog catalog = catalogWithCollectionsAndTags();
    Book book = bookNumber(1, "", {shelfNumber(1), shelfNumber(2), shelfNumber(3), shelfNumber(9)});
    book.tagIDs = {tagNumber(1), tagNumber(5)};
    catalog.addBook(book);
    ASSERT_EQ(catalog.books.size(), 1u);
    // Collection 2 is dropped because its rule alone fills it, and 9 because it does not exist.
    // Collection 3 stays, as its rule adds to the books put in by hand.
    EXPECT_EQ(catalog.books[0].shelfIDs, (std::set<UUID>{shelfNumber(1), shelfNumber(3)}));
    EXPECT_EQ(catalog.books[0].tagIDs, std::set<UUID>{tagNumber(1)});
    EXPECT_EQ(libraryArrangement(catalog).order, ids({1}));

    Catalog before = catalog;
    Book sameID = bookNumber(1, "Something else entirely");
    sameID.pageCount = 3;
    catalog.addBook(sameID);
    // A second book with an id already present is ignored as a whole; it does not replace the
    // first one.
    EXPECT_EQ(catalog, before);
}

TEST(CatalogBookTest, ReplacingBringsThePageWithinTheBookAndNormalisesOnlyForCollections) {
    Catalog catalog = catalogWithCollectionsAndTags();
    catalog.addBook(bookNumber(1));
    catalog.addBook(bookNumber(2));

    Book edited = catalog.books[0];
    edited.pageCount = 10;
    edited.currentPage = 50;
    catalog.updateBook(edited);
    // Pages count from zero, so the last page of a ten-page book is 9.
    EXPECT_EQ(catalog.books[0].currentPage, 9);
    edited.currentPage = -4;
    catalog.updateBook(edited);
    EXPECT_EQ(catalog.books[0].currentPage, 0);

    // A title change leaves the arrangements as they are, even out of line.
    catalog.arrangements[0].order = ids({2});
    edited.title = "Renamed";
    catalog.updateBook(edited);
    EXPECT_EQ(catalog.books[0].title, "Renamed");
    EXPECT_EQ(libraryArrangement(catalog).order, ids({2}));

    // One more collection normalises; replacing may keep an only-matching collection's id.
    edited.shelfIDs = {shelfNumber(1), shelfNumber(2), shelfNumber(7)};
    catalog.updateBook(edited);
    // Collection 7 does not exist and is dropped. Collection 2 stays, although adding a book would
    // have removed it.
    EXPECT_EQ(catalog.books[0].shelfIDs, (std::set<UUID>{shelfNumber(1), shelfNumber(2)}));
    // The normalisation appends the missing book 1 behind the existing entry instead of sorting
    // the list anew.
    EXPECT_EQ(libraryArrangement(catalog).order, ids({2, 1}));

    Catalog before = catalog;
    catalog.updateBook(bookNumber(40));
    EXPECT_EQ(catalog, before);
}

TEST(CatalogBookTest, APageCountOfZeroNeverGivesPageMinusOne) {
    Catalog catalog;
    Book book = bookNumber(1);
    book.pageCount = 0;
    // Assigned directly, so the book enters the catalog exactly as built, with no pages.
    catalog.books = {book};
    catalog.setCurrentPage(idNumber(1), 5, FixedClock(referenceDay(4)));
    // The highest page is normally the count less one, which would be -1 here, so the lower limit
    // of zero has to win.
    EXPECT_EQ(catalog.books[0].currentPage, 0);
    book.currentPage = 3;
    catalog.updateBook(book);
    EXPECT_EQ(catalog.books[0].currentPage, 0);
    // With no pages there is nothing to divide by, and progress has to come out as zero.
    EXPECT_EQ(catalog.books[0].progress(), 0);
}

TEST(CatalogBookTest, ArchivingRenewsTheDate) {
    Catalog catalog;
    catalog.books = {bookNumber(1)};
    catalog.archiveBook(idNumber(1), FixedClock(referenceDay(4)));
    // Archiving a book that is already archived is no empty operation: the later date replaces the
    // earlier one.
    catalog.archiveBook(idNumber(1), FixedClock(referenceDay(6)));
    EXPECT_EQ(catalog.books[0].archivedAt, referenceDay(6));
    catalog.unarchiveBook(idNumber(1));
    EXPECT_FALSE(catalog.books[0].archivedAt);
    Catalog before = catalog;
    // Neither call finds anything to do: the book is no longer archived, and book 9 does not
    // exist.
    catalog.unarchiveBook(idNumber(1));
    catalog.archiveBook(idNumber(9));
    EXPECT_EQ(catalog, before);
}

TEST(CatalogBookTest, SettingThePageClampsAndMarksTheBookRead) {
    Catalog catalog;
    catalog.books = {bookNumber(1)};
    catalog.setCurrentPage(idNumber(1), 500, FixedClock(referenceDay(7)));
    EXPECT_EQ(catalog.books[0].currentPage, 99);
    EXPECT_EQ(catalog.books[0].lastReadAt, referenceDay(7));
    // The page is the same as before, yet the reading date moves on, so an unchanged page must not
    // end the call early.
    catalog.setCurrentPage(idNumber(1), 99, FixedClock(referenceDay(8)));
    EXPECT_EQ(catalog.books[0].lastReadAt, referenceDay(8));
}

// Collections, tags and arrangements are shared chunk by chunk between copies: a change copies
// only the chunks of the records it touches.
TEST(CatalogBookTest, ChangesCopyOnlyTheChunksOfCollectionsTagsAndArrangementsTheyTouch) {
    Catalog original;
    for (std::uint8_t n = 1; n <= 40; ++n) {
        original.shelves.push_back(manualShelf(n));
        original.tags.push_back(BookTag::make(tagNumber(n), "Tag " + std::to_string(n)));
    }
    original.books = {bookNumber(1, "", {shelfNumber(35)}), bookNumber(2)};
    original.normalizeArrangements();
    // One arrangement for each of the 40 collections and one for the library.
    ASSERT_EQ(original.arrangements.size(), 41u);
    // Searched for by its missing collection id, so the checks below do not depend on where the
    // library's arrangement stands.
    const std::size_t libraryPlace = static_cast<std::size_t>(
        std::find_if(original.arrangements.begin(), original.arrangements.end(),
                     [](const BookArrangement& arrangement) { return !arrangement.shelfID; }) -
        original.arrangements.begin());
    // Gives the number of arrangements when the collection has none, which the removal check at
    // the end uses as its sign of absence.
    auto placeOf = [&](const Catalog& catalog, const UUID& shelfID) {
        return static_cast<std::size_t>(
            std::find_if(catalog.arrangements.begin(), catalog.arrangements.end(),
                         [&](const BookArrangement& arrangement) { return arrangement.shelfID == shelfID; }) -
            catalog.arrangements.begin());
    };

    // A page turn and a normalisation that finds everything in line share all three.
    Catalog turned = original;
    turned.setCurrentPage(idNumber(1), 4, FixedClock(referenceDay(3)));
    turned.normalizeArrangements();
    EXPECT_TRUE(turned.shelves.sharesStorageWith(original.shelves));
    EXPECT_TRUE(turned.tags.sharesStorageWith(original.tags));
    // Sharing is a stronger demand than equality: a normalisation that wrote back equal records
    // would pass the comparison below but fail here.
    EXPECT_TRUE(turned.arrangements.sharesStorageWith(original.arrangements));
    EXPECT_EQ(turned.arrangements, original.arrangements);

    // Renaming the 40th tag copies its chunk only; the first chunk stays shared.
    Catalog renamed = original;
    ASSERT_TRUE(renamed.updateTag(BookTag::make(tagNumber(40), "Renamed")));
    EXPECT_TRUE(renamed.tags.sharesChunkWith(original.tags, 0));
    // The argument is the index of a record, not of a chunk. With 32 records to a chunk, index 39
    // lies in the second chunk and index 0 in the first.
    EXPECT_FALSE(renamed.tags.sharesChunkWith(original.tags, 39));
    EXPECT_EQ(renamed.tags[39].name, "Renamed");
    EXPECT_EQ(original.tags[39].name, "Tag 40");
    EXPECT_TRUE(renamed.shelves.sharesStorageWith(original.shelves));

    // Putting the second book into collection 35 changes that arrangement's chunk and the book's,
    // not the library arrangement when it stands in another chunk, nor the collections.
    Catalog joined = original;
    joined.setMembership({idNumber(2)}, shelfNumber(35), true);
    const std::size_t place = placeOf(joined, shelfNumber(35));
    EXPECT_EQ(joined.arrangements[place].order, ids({1, 2}));
    // The place was looked up in the changed copy and is used for the original too, which works
    // because joining a collection adds no arrangement and moves none.
    EXPECT_EQ(original.arrangements[place].order, ids({1}));
    EXPECT_FALSE(joined.arrangements.sharesChunkWith(original.arrangements, place));
    // The library's chunk can be expected to stay shared just when it is a different one. With the
    // library at index 0 and collection 35 at index 35, the chunks are 0 and 1, and the check
    // runs.
    if (place / 32 != libraryPlace / 32) {
        EXPECT_TRUE(joined.arrangements.sharesChunkWith(original.arrangements, libraryPlace));
    }
    EXPECT_TRUE(joined.shelves.sharesStorageWith(original.shelves));
    EXPECT_TRUE(joined.tags.sharesStorageWith(original.tags));

    // Removing a collection in the first chunk moves every later one and keeps the order.
    Catalog removed = original;
    removed.removeCollection(shelfNumber(3));
    ASSERT_EQ(removed.shelves.size(), 39u);
    // Index 2 held collection 3 and now holds 4, as the later ones have moved up by one; the last,
    // collection 40, goes from index 39 to 38.
    EXPECT_EQ(removed.shelves[2].id, shelfNumber(4));
    EXPECT_EQ(removed.shelves[38].id, shelfNumber(40));
    EXPECT_EQ(removed.arrangements.size(), 40u);
    EXPECT_EQ(placeOf(removed, shelfNumber(3)), removed.arrangements.size());
    // The original must not notice that records were moved about in the copy.
    EXPECT_EQ(original.shelves.size(), 40u);
    EXPECT_EQ(original.shelves[2].id, shelfNumber(3));
}

TEST(CatalogBookTest, RemovingForgetsTheOpenedMarkAndAlwaysNormalises) {
    Catalog catalog;
    catalog.books = {bookNumber(1), bookNumber(2)};
    catalog.openedBooks = std::set<UUID>{idNumber(1), idNumber(2)};
    catalog.removeBook(idNumber(1));
    EXPECT_EQ(idsOf(catalog.books), ids({2}));
    EXPECT_EQ(*catalog.openedBooks, std::set<UUID>{idNumber(2)});
    // Emptying the arrangements makes a normalisation visible. Removing book 9 finds no book, yet
    // the library's arrangement is back afterwards.
    catalog.arrangements.clear();
    catalog.removeBook(idNumber(9));
    ASSERT_EQ(catalog.arrangements.size(), 1u);
    EXPECT_EQ(libraryArrangement(catalog).order, ids({2}));
}

TEST(CatalogBookTest, OpenedSetIsSeededFromReadBooks) {
    Catalog catalog;
    Book read = bookNumber(1);
    read.lastReadAt = referenceDay(3);
    catalog.books = {read, bookNumber(2)};
    // Even the book with a reading date counts as unopened here, because reading dates are not
    // consulted until the set is seeded.
    EXPECT_TRUE(catalog.isUnopened(idNumber(1)));  // no opened set yet: every book counts as unopened
    EXPECT_TRUE(catalog.isUnopened(idNumber(2)));
    EXPECT_FALSE(catalog.isUnopened(idNumber(9)));

    // The first call seeds the set from the books with a reading date and then looks for book 1,
    // which is already in. The result says whether this call itself added the book, so it is
    // false.
    EXPECT_FALSE(catalog.markOpened(idNumber(1)));  // seeding already recorded it
    EXPECT_EQ(*catalog.openedBooks, std::set<UUID>{idNumber(1)});
    EXPECT_TRUE(catalog.markOpened(idNumber(2)));
    EXPECT_FALSE(catalog.markOpened(idNumber(2)));
    EXPECT_FALSE(catalog.markOpened(idNumber(9)));
    EXPECT_FALSE(catalog.isUnopened(idNumber(2)));
    // The set exists by now, so there is nothing to seed.
    EXPECT_FALSE(catalog.seedOpenedBooks());

    Catalog empty;
    // An empty set is not the same as no set: it counts as seeded already.
    empty.openedBooks = std::set<UUID>{};
    EXPECT_FALSE(empty.seedOpenedBooks());
}

TEST(CatalogBookTest, UnreadMeansNotFinishedNeverReadAndNotOpened) {
    Catalog catalog;
    Book finished = bookNumber(1);
    finished.isFinished = true;
    Book fresh = bookNumber(2);
    Book read = bookNumber(3);
    read.lastReadAt = referenceDay(2);
    catalog.books = {finished, fresh, read};
    EXPECT_FALSE(catalog.isUnread(idNumber(1)));
    EXPECT_TRUE(catalog.isUnread(idNumber(2)));
    EXPECT_FALSE(catalog.isUnread(idNumber(3)));
    EXPECT_FALSE(catalog.isUnread(idNumber(9)));
    // Opening is enough to end the unread state, even though the book has no reading date and is
    // not finished.
    catalog.openedBooks = std::set<UUID>{idNumber(2)};
    EXPECT_FALSE(catalog.isUnread(fresh));
}

TEST(CatalogBookTest, BookToContinueIsTheLatestReadFirstOnATie) {
    Catalog catalog;
    EXPECT_FALSE(catalog.bookToContinue());
    Book a = bookNumber(1);
    a.lastReadAt = referenceDay(5);
    Book b = bookNumber(2);
    b.lastReadAt = referenceDay(5);
    Book finished = bookNumber(3);
    finished.lastReadAt = referenceDay(9);
    finished.isFinished = true;
    Book archived = bookNumber(4);
    archived.lastReadAt = referenceDay(9);
    archived.archivedAt = referenceDay(10);
    // The finished and the archived book were read on the 9th, later than the two candidates, and
    // are passed over. Books 1 and 2 tie on the 5th, so the one standing first in the list wins.
    // Book 5 has no reading date and cannot be continued.
    catalog.books = {finished, a, archived, b, bookNumber(5)};
    ASSERT_TRUE(catalog.bookToContinue());
    EXPECT_EQ(catalog.bookToContinue()->id, idNumber(1));
    catalog.books = {finished, archived, bookNumber(5)};
    EXPECT_FALSE(catalog.bookToContinue());

    Book finishedToo = bookNumber(6);
    finishedToo.isFinished = true;
    Book finishedArchived = finishedToo;
    finishedArchived.id = idNumber(7);
    finishedArchived.archivedAt = referenceDay(1);
    catalog.books = {finished, archived, finishedToo, finishedArchived};
    // Books 3 and 6 count. Book 4 is archived and not finished, and book 7 is finished but
    // archived.
    EXPECT_EQ(catalog.finishedUnarchivedCount(), 2);
}

// ---- Collections ----

std::vector<UUID> shelfIDs(const Catalog& catalog) {
    // Gives the collections in catalog order, which is what the reordering tests compare.
    std::vector<UUID> result;
    for (const Shelf& shelf : catalog.shelves) result.push_back(shelf.id);
    return result;
}

TEST(CatalogCollectionTest, ReorderingPutsTheListedCollectionsFirst) {
    Catalog catalog;
    catalog.shelves = {manualShelf(1), manualShelf(2), manualShelf(3), manualShelf(4)};
    catalog.reorderCollections({shelfNumber(3), shelfNumber(1)});
    // Collections 2 and 4 were not listed and follow in the order they had before.
    EXPECT_EQ(shelfIDs(catalog), (std::vector<UUID>{shelfNumber(3), shelfNumber(1), shelfNumber(2), shelfNumber(4)}));

    Catalog three;
    three.shelves = {manualShelf(1), manualShelf(2), manualShelf(3)};
    // The unknown id 9 and the second mention of 2 are skipped, which leaves 2 and 1 in front and
    // the unlisted 3 behind them.
    three.reorderCollections({shelfNumber(2), shelfNumber(9), shelfNumber(2), shelfNumber(1)});
    EXPECT_EQ(shelfIDs(three), (std::vector<UUID>{shelfNumber(2), shelfNumber(1), shelfNumber(3)}));

    Catalog before = three;
    three.reorderCollections({});
    EXPECT_EQ(three, before);
    three.reorderCollections(shelfIDs(three));
    EXPECT_EQ(three, before);
}

TEST(CatalogCollectionTest, RemovingACollectionRemovesWhatRefersToItDirectly) {
    Catalog catalog;
    Shelf dependent = ruleShelf(2, CollectionRuleMode::onlyMatching,
                                {condition(Field::collection, Operator::isIn, {.shelfID = shelfNumber(1)})});
    catalog.shelves = {manualShelf(1), dependent};
    Book archived = bookNumber(1, "", {shelfNumber(1)});
    // Archived books have to lose the collection's id as well, so one of the two is archived.
    archived.archivedAt = referenceDay(2);
    catalog.books = {archived, bookNumber(2, "", {shelfNumber(1)})};
    catalog.normalizeArrangements();
    catalog.removeCollection(shelfNumber(1));

    EXPECT_EQ(shelfIDs(catalog), std::vector<UUID>{shelfNumber(2)});
    for (const Book& book : catalog.books) EXPECT_TRUE(book.shelfIDs.empty());
    for (const BookArrangement& arrangement : catalog.arrangements) EXPECT_NE(arrangement.shelfID, shelfNumber(1));
    EXPECT_FALSE(catalog.arrangements.front().shelfID);  // the library's own arrangement stays
    EXPECT_EQ(catalog.shelves[0], dependent);             // its rule still names the removed collection
    // The rule asks for membership in a collection that is gone, and the book has lost that id, so
    // the condition no longer matches.
    EXPECT_FALSE(catalog.isInCollection(catalog.books[1], catalog.shelves[0], referenceDay(5), tokyoCalendar()));

    // An id that names no collection still leaves the books and arrangements.
    catalog.books[0].shelfIDs = {shelfNumber(7)};
    // A book and an arrangement now refer to collection 7, which is not in the catalog. The
    // removal has to clear both without finding a collection first.
    catalog.arrangements.push_back(BookArrangement{shelfNumber(7), ids({1}), {}});
    catalog.removeCollection(shelfNumber(7));
    EXPECT_TRUE(catalog.books[0].shelfIDs.empty());
    // What remains is the library's arrangement and that of collection 2.
    EXPECT_EQ(catalog.arrangements.size(), 2u);
}

}  // namespace
}  // namespace quillary::catalog
