/*
 * Tests how a catalog keeps its book arrangements: the order, stacks and sort orders held for the
 * whole library and for each collection. Random catalogs full of repeats and unknown ids are
 * normalised and checked against general rules, then small catalogs with hand-worked results pin
 * down the details. The later tests call the editing operations and read the result back through
 * `stored`, which finds what the catalog really holds instead of a computed default. An
 * arrangement without a `shelfID` is the library's own, so `std::nullopt` stands for the library
 * throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "core/catalog/catalog.h"
#include "core/catalog/tests/catalog_fixtures.h"

namespace quillary::catalog {
namespace {

using namespace testing;
using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;

// Returns the first arrangement with this id; an empty id matches the library's, since two empty
// optionals compare equal. It throws when there is none, where `Catalog::arrangement` would answer
// with a default and hide that nothing was stored. The result refers to an element of
// `catalog.arrangements`, so fetch it again after an operation that may add arrangements.
const BookArrangement& stored(const Catalog& catalog, std::optional<UUID> shelfID) {
    for (const BookArrangement& arrangement : catalog.arrangements) {
        if (arrangement.shelfID == shelfID) return arrangement;
    }
    throw std::runtime_error("no arrangement");
}

// `std::as_const` picks the const overload above; without it this function would call itself
// without end. Casting the const away is well defined because the catalog passed in is not const.
BookArrangement& stored(Catalog& catalog, std::optional<UUID> shelfID) {
    return const_cast<BookArrangement&>(stored(std::as_const(catalog), shelfID));
}

// ---- Invariants of normalisation, over random catalogs ----

std::vector<UUID> expectedMembers(const Catalog& catalog, const std::optional<UUID>& shelfID) {
    // Works out the members directly from the books, without asking the catalog, so that the check
    // does not depend on the code it tests.
    std::vector<UUID> members;
    if (shelfID) {
        // An only-matching collection has no stored members, even where a book still carries its
        // id. An id that names no collection is not special: the books that carry it count as its
        // members.
        for (const Shelf& shelf : catalog.shelves) {
            if (shelf.id == *shelfID && shelf.showsOnlyMatching()) return members;
        }
    }
    for (const Book& book : catalog.books) {
        if (!shelfID || book.shelfIDs.contains(*shelfID)) members.push_back(book.id);
    }
    return members;
}

// Builds a catalog that is deliberately not normalised: orders with repeats, ids that name
// nothing, stacks that are too small or overlap, and several arrangements for one collection. The
// draws share one generator, so adding or moving a draw changes every catalog that follows it.
Catalog randomCatalog(std::mt19937& random) {
    // Gives 0 to n - 1. `n` must be above zero, because a remainder by zero is undefined.
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    Catalog catalog;
    int shelfCount = below(6);
    for (int i = 0; i < shelfCount; ++i) {
        Shelf shelf = manualShelf(static_cast<std::uint8_t>(i));
        // 0 leaves the collection filled by hand, 1 makes it add matching books and 2 makes it
        // show only matching ones.
        int kind = below(3);
        if (kind > 0) {
            shelf.rule = CollectionRule{kind == 1 ? CollectionRuleMode::addMatching : CollectionRuleMode::onlyMatching,
                                        CollectionRuleMatch::all,
                                        {condition(Field::flagged, Operator::isTrue)}};
        }
        catalog.shelves.push_back(shelf);
    }
    // Collection ids 0 … 7: some name no collection.
    auto someShelfID = [&] { return shelfNumber(static_cast<std::uint8_t>(below(8))); };
    // At most 24 books, with ids 1 to 24, so an id from 25 to 30 drawn below can never name a
    // book.
    int bookCount = below(25);
    for (int i = 0; i < bookCount; ++i) {
        Book book = bookNumber(static_cast<std::uint8_t>(i + 1));
        int memberships = below(4);
        // `shelfIDs` is a set, so three draws can leave fewer than three memberships.
        for (int m = 0; m < memberships; ++m) book.shelfIDs.insert(someShelfID());
        if (below(2)) book.lastReadAt = referenceDay(1 + below(27), below(24));
        catalog.books.push_back(book);
    }
    // Book ids 1 … 30: some name no book.
    auto someBookID = [&] { return idNumber(static_cast<std::uint8_t>(1 + below(30))); };
    int arrangementCount = below(8);
    for (int i = 0; i < arrangementCount; ++i) {
        BookArrangement arrangement;
        // One arrangement in four on average is the library's. Nothing stops two arrangements from
        // drawing the same id, which normalisation has to cope with.
        if (below(4)) arrangement.shelfID = someShelfID();
        int orderLength = below(30);
        for (int k = 0; k < orderLength; ++k) arrangement.order.push_back(someBookID());
        int stackCount = below(4);
        for (int s = 0; s < stackCount; ++s) {
            // Stack ids run from 60 to 69, apart from the book ids, and may repeat. Sizes run from
            // 0 to 4, so some stacks start below the two books a stack needs.
            BookStack stack{idNumber(static_cast<std::uint8_t>(60 + below(10))), {}, std::nullopt};
            int size = below(5);
            for (int k = 0; k < size; ++k) stack.bookIDs.push_back(someBookID());
            arrangement.stacks.push_back(stack);
        }
        arrangement.sortOrder = static_cast<BookSortOrder>(below(7));
        catalog.arrangements.push_back(arrangement);
    }
    return catalog;
}

// Checks the rules that hold for any normalised catalog: the library and every collection have an
// arrangement, orders match the members, and stacks hold at least two members and share none
// within one arrangement.
void expectNormalized(const Catalog& catalog) {
    std::vector<std::optional<UUID>> wanted{std::nullopt};
    for (const Shelf& shelf : catalog.shelves) wanted.push_back(shelf.id);
    for (const auto& shelfID : wanted) {
        EXPECT_TRUE(std::any_of(catalog.arrangements.begin(), catalog.arrangements.end(),
                                [&](const BookArrangement& a) { return a.shelfID == shelfID; }));
    }
    // Goes through all arrangements, not just the wanted ones, so second arrangements of a
    // collection and those whose id names no collection must obey the same rules.
    for (const BookArrangement& arrangement : catalog.arrangements) {
        std::vector<UUID> members = expectedMembers(catalog, arrangement.shelfID);
        std::vector<UUID> order = arrangement.order;
        // Sorting both sides compares content and ignores sequence, yet still counts repeats: [1,
        // 1, 2] differs from [1, 2].
        std::sort(members.begin(), members.end());
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, members) << "each order holds every member exactly once";
        std::unordered_set<UUID> memberSet(members.begin(), members.end());
        // Starts empty for each arrangement, so a book may be stacked in the library and in a
        // collection at once, but not twice within one of them.
        std::unordered_set<UUID> stacked;
        for (const BookStack& stack : arrangement.stacks) {
            EXPECT_GE(stack.bookIDs.size(), 2u);
            for (const UUID& id : stack.bookIDs) {
                EXPECT_TRUE(memberSet.contains(id));
                // `insert` reports false for an id already seen, which also catches a repeat
                // inside a single stack.
                EXPECT_TRUE(stacked.insert(id).second) << "a book in two stacks";
            }
        }
    }
}

TEST(NormalizationPropertyTest, KeepsItsInvariantsAndIsIdempotent) {
    // A fixed seed makes a failing round come up again on the next run, and the trace below adds
    // the round's number to the failure message.
    std::mt19937 random(20240310);
    for (int round = 0; round < 400; ++round) {
        Catalog catalog = randomCatalog(random);
        const Catalog before = catalog;
        catalog.normalizeArrangements();
        SCOPED_TRACE(round);
        expectNormalized(catalog);

        // Stored arrangements keep their place, sort orders and the order of the ids they keep.
        ASSERT_GE(catalog.arrangements.size(), before.arrangements.size());
        // Compares by index, which works because normalisation adds new arrangements only after
        // the stored ones. The assertion above stops the test before an index could run past the
        // end.
        for (std::size_t i = 0; i < before.arrangements.size(); ++i) {
            const BookArrangement& old = before.arrangements[i];
            const BookArrangement& now = catalog.arrangements[i];
            EXPECT_EQ(now.shelfID, old.shelfID);
            EXPECT_EQ(now.sortOrder, old.sortOrder);
            // The survivors are the first occurrences of the old ids that were kept, and they must
            // open the new order. For an old order [3, 1, 3, 9] with no book 9 they are [3, 1],
            // and members that were missing may only follow them.
            std::unordered_set<UUID> kept(now.order.begin(), now.order.end());
            std::unordered_set<UUID> seen;
            std::vector<UUID> survivors;
            for (const UUID& id : old.order) {
                if (kept.contains(id) && seen.insert(id).second) survivors.push_back(id);
            }
            // The three-iterator form of `std::equal` needs the second range to be at least as
            // long. It is, because the survivors are distinct and each of them occurs in
            // `now.order`.
            EXPECT_TRUE(std::equal(survivors.begin(), survivors.end(), now.order.begin()));
        }

        // Normalising a second time must change nothing at all.
        Catalog again = catalog;
        again.normalizeArrangements();
        EXPECT_EQ(again, catalog);
    }
}

// ---- Worked examples of normalisation ----

TEST(NormalizationTest, EmptyCatalogGetsTheLibraryArrangementOnly) {
    Catalog catalog;
    catalog.normalizeArrangements();
    ASSERT_EQ(catalog.arrangements.size(), 1u);
    EXPECT_EQ(catalog.arrangements[0], BookArrangement{});
}

TEST(NormalizationTest, NewArrangementStartsWithTheMostRecentActivity) {
    Catalog catalog;
    Book a = bookNumber(1, "a", {shelfNumber(1)});
    a.lastReadAt = referenceDay(5);
    Book b = bookNumber(2, "b", {shelfNumber(1)});
    b.lastReadAt = referenceDay(9);
    Book c = bookNumber(3, "c", {shelfNumber(1)});  // never read: added on day 3
    Book d = bookNumber(4, "d", {shelfNumber(1)});
    d.lastReadAt = referenceDay(7);
    Book e = bookNumber(5, "e", {shelfNumber(1)});
    e.lastReadAt = referenceDay(7);  // the same instant as d: the smaller id text first
    // The books are listed out of sequence so that the expected order cannot come from their
    // places in the catalog. By date it is 2 (day 9), 4 and 5 (day 7), 1 (day 5), then 3 (day 3).
    catalog.books = {e, a, b, c, d};
    catalog.shelves = {manualShelf(1)};
    catalog.normalizeArrangements();
    EXPECT_EQ(stored(catalog, shelfNumber(1)).order, ids({2, 4, 5, 1, 3}));
    EXPECT_EQ(catalog.defaultOrder(shelfNumber(1)), ids({2, 4, 5, 1, 3}));
}

TEST(NormalizationTest, JoiningBooksAreAppendedWhateverTheirDates) {
    Catalog catalog;
    catalog.shelves = {manualShelf(1)};
    Book old = bookNumber(1, "old", {shelfNumber(1)});
    old.lastReadAt = referenceDay(2);
    // `addBook` brings the arrangements up to date itself; no call to `normalizeArrangements` is
    // needed here. Book 2 was read later and would lead a default order, but the order already
    // exists when it joins, so it goes to the end.
    catalog.addBook(old);
    Book recent = bookNumber(2, "recent", {shelfNumber(1)});
    recent.lastReadAt = referenceDay(20);
    catalog.addBook(recent);
    EXPECT_EQ(stored(catalog, std::nullopt).order, ids({1, 2}));
    EXPECT_EQ(stored(catalog, shelfNumber(1)).order, ids({1, 2}));
}

TEST(NormalizationTest, RepeatsAndDepartedBooksLeaveOrdersAndStacks) {
    Catalog catalog;
    catalog.shelves = {manualShelf(1)};
    catalog.books = {bookNumber(1, "", {shelfNumber(1)}), bookNumber(2, "", {shelfNumber(1)}),
                     bookNumber(3, "", {shelfNumber(1)}), bookNumber(4)};
    // In the library's order the second 3 and the unknown 9 go, and the missing 2 and 4 join at
    // the end: [3, 1, 2, 4]. In the collection's order 4 is not a member, which leaves [2, 1, 3].
    catalog.arrangements = {
        BookArrangement{std::nullopt, ids({3, 1, 3, 9}), {}},
        BookArrangement{shelfNumber(1), ids({4, 2, 1, 3}),
                        {BookStack{idNumber(70), ids({4, 2}), std::nullopt},  // 4 is not a member: one book left
                         BookStack{idNumber(71), ids({1, 3, 9}), "Kept"}}},
    };
    catalog.normalizeArrangements();
    EXPECT_EQ(stored(catalog, std::nullopt).order, ids({3, 1, 2, 4}));
    const BookArrangement& collection = stored(catalog, shelfNumber(1));
    EXPECT_EQ(collection.order, ids({2, 1, 3}));
    ASSERT_EQ(collection.stacks.size(), 1u);
    // The stack loses only the unknown 9. With two books left it keeps its id and title.
    EXPECT_EQ(collection.stacks[0], (BookStack{idNumber(71), ids({1, 3}), "Kept"}));
}

TEST(NormalizationTest, ABookClaimedByADroppedStackStaysClaimed) {
    Catalog catalog;
    catalog.books = {bookNumber(1), bookNumber(2), bookNumber(3)};
    catalog.arrangements = {BookArrangement{std::nullopt, ids({1, 2, 3}),
                                            {BookStack{idNumber(70), ids({1}), std::nullopt},
                                             BookStack{idNumber(71), ids({1, 2}), std::nullopt},
                                             BookStack{idNumber(72), ids({2, 3}), std::nullopt}}}};
    catalog.normalizeArrangements();
    // [1] is dropped with 1 claimed, [1, 2] keeps only 2 and is dropped, [2, 3] keeps only 3.
    EXPECT_TRUE(stored(catalog, std::nullopt).stacks.empty());

    // Here the first stack is whole and claims 1 and 2, so the second keeps only 3 and is dropped.
    // Stacks earlier in the list win.
    catalog.arrangements[0].stacks = {BookStack{idNumber(70), ids({1, 2}), std::nullopt},
                                      BookStack{idNumber(71), ids({2, 3, 1}), std::nullopt}};
    catalog.normalizeArrangements();
    ASSERT_EQ(stored(catalog, std::nullopt).stacks.size(), 1u);
    EXPECT_EQ(stored(catalog, std::nullopt).stacks[0].bookIDs, ids({1, 2}));
}

TEST(NormalizationTest, OnlyMatchingCollectionsKeepNoOrderButTheirSortOrders) {
    Catalog catalog;
    catalog.shelves = {manualShelf(1)};
    catalog.books = {bookNumber(1, "", {shelfNumber(1)})};
    catalog.normalizeArrangements();
    stored(catalog, shelfNumber(1)).sortOrder = BookSortOrder::rating;
    stored(catalog, shelfNumber(1)).stacks = {BookStack{idNumber(70), ids({1, 1}), std::nullopt}};
    // The mode alone decides: the rule has no conditions, and book 1 still stores the collection's
    // id, yet the order must become empty. The sort order stays because it is a choice about
    // display and not a list of members.
    catalog.shelves[0].rule = CollectionRule{CollectionRuleMode::onlyMatching, CollectionRuleMatch::all, {}};
    catalog.normalizeArrangements();
    const BookArrangement& collection = stored(catalog, shelfNumber(1));
    EXPECT_TRUE(collection.order.empty());
    EXPECT_TRUE(collection.stacks.empty());
    EXPECT_EQ(collection.sortOrder, BookSortOrder::rating);
    EXPECT_TRUE(catalog.defaultOrder(shelfNumber(1)).empty());
}

TEST(NormalizationTest, TwoArrangementsOfOneCollectionAreBothKept) {
    Catalog catalog;
    catalog.shelves = {manualShelf(1)};
    catalog.books = {bookNumber(1, "", {shelfNumber(1)}), bookNumber(2, "", {shelfNumber(1)})};
    // Each arrangement is completed on its own: [2] gains 1 at the end, while [1, 7] loses the
    // unknown 7 and gains 2. The library's arrangement was missing and is added third.
    catalog.arrangements = {BookArrangement{shelfNumber(1), ids({2}), {}, BookSortOrder::newest},
                            BookArrangement{shelfNumber(1), ids({1, 7}), {}, BookSortOrder::oldest}};
    catalog.normalizeArrangements();
    ASSERT_EQ(catalog.arrangements.size(), 3u);
    EXPECT_EQ(catalog.arrangements[0].order, ids({2, 1}));
    EXPECT_EQ(catalog.arrangements[1].order, ids({1, 2}));
    EXPECT_FALSE(catalog.arrangements[2].shelfID);
    // With two arrangements stored, the first one answers.
    EXPECT_EQ(catalog.arrangement(shelfNumber(1)).sortOrder, BookSortOrder::newest);
    // An arrangement that is not stored is answered with the default order, and not stored.
    EXPECT_EQ(catalog.arrangement(shelfNumber(5)), (BookArrangement{shelfNumber(5), {}, {}}));
    EXPECT_EQ(catalog.arrangements.size(), 3u);
}

// ---- Arrangement and membership operations ----

TEST(ReorderedIDsTest, MovesOnlyTheMentionedIDsAmongTheirPlaces) {
    // Ids 2 and 4 hold the second and fourth places, and those places are refilled in the sequence
    // asked for, 4 then 2. The unknown 9 and the repeated 4 count for nothing.
    EXPECT_EQ(reorderedIDs(ids({1, 2, 3, 4, 5}), ids({4, 2, 9, 4})), ids({1, 4, 3, 2, 5}));
    EXPECT_EQ(reorderedIDs(ids({1, 2, 3, 4, 5}), ids({5, 1})), ids({5, 2, 3, 4, 1}));
    EXPECT_EQ(reorderedIDs(ids({1, 2, 3, 4, 5}), {}), ids({1, 2, 3, 4, 5}));
    EXPECT_EQ(reorderedIDs({}, ids({1})), std::vector<UUID>{});
}

// Stores both arrangements up front, the library's first, so that a test can call an operation
// without normalising beforehand and can tell a change in one from a change in the other.
Catalog threeBooksInOneCollection() {
    Catalog catalog;
    catalog.shelves = {manualShelf(1)};
    catalog.books = {bookNumber(1, "a", {shelfNumber(1)}), bookNumber(2, "b", {shelfNumber(1)}),
                     bookNumber(3, "c", {shelfNumber(1)})};
    catalog.arrangements = {BookArrangement{std::nullopt, ids({1, 2, 3}), {}},
                            BookArrangement{shelfNumber(1), ids({1, 2, 3}), {}}};
    return catalog;
}

TEST(ArrangementOperationsTest, SortOrdersAreSetPerArrangementAndArchive) {
    Catalog catalog = threeBooksInOneCollection();
    catalog.setSortOrder(BookSortOrder::rating, shelfNumber(1), false);
    // The last argument chooses the archive's sort order, so this call must leave the `rating` set
    // just before it alone.
    catalog.setSortOrder(BookSortOrder::oldest, shelfNumber(1), true);
    catalog.setSortOrder(BookSortOrder::newest, std::nullopt, false);
    catalog.setSortOrder(BookSortOrder::newest, shelfNumber(9), false);  // no such collection
    EXPECT_EQ(stored(catalog, shelfNumber(1)).sortOrder, BookSortOrder::rating);
    EXPECT_EQ(stored(catalog, shelfNumber(1)).archiveSortOrder, BookSortOrder::oldest);
    EXPECT_EQ(stored(catalog, std::nullopt).sortOrder, BookSortOrder::newest);
    EXPECT_EQ(catalog.arrangements.size(), 2u);
}

TEST(ArrangementOperationsTest, ReorderingAStackThatNoLongerExistsReordersTheCollection) {
    Catalog catalog = threeBooksInOneCollection();
    auto stackID = catalog.createStack(ids({2, 3}), shelfNumber(1));
    ASSERT_TRUE(stackID);
    // With the id of an existing stack, only the sequence inside the stack changes; the
    // collection's order stays [1, 2, 3].
    catalog.reorderBooks(ids({3, 2}), shelfNumber(1), stackID);
    EXPECT_EQ(stored(catalog, shelfNumber(1)).stacks[0].bookIDs, ids({3, 2}));
    EXPECT_EQ(stored(catalog, shelfNumber(1)).order, ids({1, 2, 3}));

    // No stack has id 77, so the call works on the collection: 3 and 1 trade places around 2.
    catalog.reorderBooks(ids({3, 1}), shelfNumber(1), idNumber(77));
    EXPECT_EQ(stored(catalog, shelfNumber(1)).order, ids({3, 2, 1}));
    // The library already has 2 before 3, so nothing moves. The result also shows that reordering
    // the collection left the library alone: from [3, 2, 1] this call would have made [2, 3, 1].
    catalog.reorderBooks(ids({2, 3}), std::nullopt, std::nullopt);
    EXPECT_EQ(stored(catalog, std::nullopt).order, ids({1, 2, 3}));
}

TEST(ArrangementOperationsTest, StacksTakeTheArrangementsOrderAndNeedTwoBooks) {
    Catalog catalog = threeBooksInOneCollection();
    // The books are named as 3, 1 but the stack holds [1, 3], following the arrangement. Making a
    // stack does not move books in the order.
    auto stackID = catalog.createStack(ids({3, 1}), shelfNumber(1));
    ASSERT_TRUE(stackID);
    ASSERT_EQ(stored(catalog, shelfNumber(1)).stacks.size(), 1u);
    EXPECT_EQ(stored(catalog, shelfNumber(1)).stacks[0], (BookStack{*stackID, ids({1, 3}), std::nullopt}));
    EXPECT_EQ(stored(catalog, shelfNumber(1)).order, ids({1, 2, 3}));

    Catalog before = catalog;
    // Book 9 is unknown, which leaves one book, too few for a stack. The refusal returns no id and
    // leaves the catalog as it was.
    EXPECT_FALSE(catalog.createStack(ids({2, 9}), shelfNumber(1)));
    EXPECT_EQ(catalog, before);
    EXPECT_FALSE(catalog.createStack(ids({1, 2}), shelfNumber(9)));
}

TEST(ArrangementOperationsTest, AStackMadeFromTwoBooksOfAnotherTakesThemOut) {
    Catalog catalog = threeBooksInOneCollection();
    auto first = catalog.createStack(ids({1, 2, 3}), std::nullopt);
    // A book can be in only one stack of an arrangement, so 2 and 3 leave the first stack. After
    // that `first` names a stack that is gone.
    auto second = catalog.createStack(ids({2, 3}), std::nullopt);
    ASSERT_TRUE(first && second);
    const BookArrangement& library = stored(catalog, std::nullopt);
    ASSERT_EQ(library.stacks.size(), 1u);  // the first kept only book 1 and was removed
    EXPECT_EQ(library.stacks[0].id, *second);
    EXPECT_EQ(library.stacks[0].bookIDs, ids({2, 3}));
}

TEST(ArrangementOperationsTest, RenamingTrimsAndRemovingKeepsTheBooks) {
    Catalog catalog = threeBooksInOneCollection();
    UUID stackID = *catalog.createStack(ids({1, 2}), std::nullopt);
    catalog.renameStack(stackID, std::nullopt, std::string("  Series \n"));
    EXPECT_EQ(stored(catalog, std::nullopt).stacks[0].title, "Series");
    // A title that is blank after trimming counts as no title, just like passing none.
    catalog.renameStack(stackID, std::nullopt, std::string("   "));
    EXPECT_FALSE(stored(catalog, std::nullopt).stacks[0].title);
    // Sets a title again so that the next call has something to clear.
    catalog.renameStack(stackID, std::nullopt, std::string("Again"));
    catalog.renameStack(stackID, std::nullopt, std::nullopt);
    EXPECT_FALSE(stored(catalog, std::nullopt).stacks[0].title);

    // A stack only groups books whose places are held by the order, so removing it leaves the
    // order complete.
    catalog.removeStack(stackID, std::nullopt);
    EXPECT_TRUE(stored(catalog, std::nullopt).stacks.empty());
    EXPECT_EQ(stored(catalog, std::nullopt).order, ids({1, 2, 3}));
}

TEST(ArrangementOperationsTest, AddingACollectionStoresItWithItsFirstBooks) {
    Catalog catalog = threeBooksInOneCollection();
    Shelf shelf = manualShelf(2);
    shelf.title = "  Favourites ";
    // Book 1 is both excluded and among the first books. A new collection starts without
    // exclusions, so the book becomes a member. Id 40 names no book and is passed over.
    shelf.excludedBookIDs = {idNumber(1)};
    EXPECT_TRUE(catalog.addCollection(shelf, {idNumber(3), idNumber(1), idNumber(40)}, referenceDay(10),
                                      tokyoCalendar()));
    EXPECT_EQ(catalog.shelves.back().title, "Favourites");
    EXPECT_TRUE(catalog.shelves.back().excludedBookIDs.empty());
    EXPECT_EQ(stored(catalog, shelfNumber(2)).order, ids({3, 1}));  // default order: latest added first

    Catalog before = catalog;
    Shelf blank = manualShelf(3);
    blank.title = " \n ";
    // A blank title and an id already in use are both refused, and neither attempt may leave a
    // trace.
    EXPECT_FALSE(catalog.addCollection(blank, {}, referenceDay(10), tokyoCalendar()));
    EXPECT_FALSE(catalog.addCollection(manualShelf(2), {}, referenceDay(10), tokyoCalendar()));
    EXPECT_EQ(catalog, before);

    Shelf onlyMatching = ruleShelf(4, CollectionRuleMode::onlyMatching, {condition(Field::flagged, Operator::isTrue)});
    EXPECT_TRUE(catalog.addCollection(onlyMatching, {idNumber(2)}, referenceDay(10), tokyoCalendar()));
    // The collection is stored, but the book handed over is not given its id, since its members
    // come from the rule alone.
    for (const Book& book : catalog.books) EXPECT_FALSE(book.shelfIDs.contains(shelfNumber(4)));

    Shelf addMatching = ruleShelf(5, CollectionRuleMode::addMatching, {condition(Field::title, Operator::is, {.text = "b"})});
    EXPECT_TRUE(catalog.addCollection(addMatching, {}, referenceDay(10), tokyoCalendar()));
    EXPECT_TRUE(catalog.books[1].shelfIDs.contains(shelfNumber(5)));  // filled by its rule at once
}

TEST(ArrangementOperationsTest, MembershipOfAnAddMatchingCollectionRecordsExclusions) {
    Catalog catalog = threeBooksInOneCollection();
    catalog.shelves.push_back(ruleShelf(2, CollectionRuleMode::addMatching, {condition(Field::flagged, Operator::isFalse)}));
    // The collection was pushed in directly, so its rule has not run yet. This call makes the
    // matching books members.
    catalog.refreshRuleMemberships(nullptr, referenceDay(10), tokyoCalendar());
    ASSERT_TRUE(catalog.books[0].shelfIDs.contains(shelfNumber(2)));

    // Taking a book out by hand records it as excluded; id 40 names no book and is not recorded.
    catalog.setMembership({idNumber(1), idNumber(40)}, shelfNumber(2), false);
    EXPECT_FALSE(catalog.books[0].shelfIDs.contains(shelfNumber(2)));
    EXPECT_EQ(catalog.shelves[1].excludedBookIDs, std::set<UUID>{idNumber(1)});
    EXPECT_EQ(stored(catalog, shelfNumber(2)).order, ids({3, 2}));
    // Book 1 still matches the rule, and only the exclusion keeps it out. The result is false
    // because nothing changed.
    EXPECT_FALSE(catalog.refreshRuleMemberships(nullptr, referenceDay(10), tokyoCalendar()));

    // Adding the book by hand lifts its exclusion, and it rejoins at the end like any other
    // newcomer.
    catalog.setMembership({idNumber(1)}, shelfNumber(2), true);
    EXPECT_TRUE(catalog.shelves[1].excludedBookIDs.empty());
    EXPECT_EQ(stored(catalog, shelfNumber(2)).order, ids({3, 2, 1}));

    // A collection without a rule keeps its exclusions as they are.
    catalog.shelves[0].excludedBookIDs = {idNumber(9)};
    catalog.setMembership({idNumber(1)}, shelfNumber(1), false);
    EXPECT_EQ(catalog.shelves[0].excludedBookIDs, std::set<UUID>{idNumber(9)});
}

TEST(ArrangementOperationsTest, MembershipOfAnOnlyMatchingCollectionChangesNothing) {
    Catalog catalog = threeBooksInOneCollection();
    catalog.shelves.push_back(ruleShelf(2, CollectionRuleMode::onlyMatching, {condition(Field::flagged, Operator::isTrue)}));
    Catalog before = catalog;  // not normalised: the collection has no arrangement yet
    // Neither call may even normalise, as that would add the missing arrangement and break the
    // comparison. The second names a collection that does not exist.
    catalog.setMembership({idNumber(1)}, shelfNumber(2), true);
    catalog.setMembership({idNumber(1)}, shelfNumber(9), true);
    EXPECT_EQ(catalog, before);
}

TEST(ArrangementOperationsTest, SettingABooksCollectionsSkipsOnlyMatchingOnes) {
    Catalog catalog;
    catalog.shelves = {manualShelf(1), ruleShelf(2, CollectionRuleMode::onlyMatching, {condition(Field::flagged, Operator::isTrue)}),
                       manualShelf(3), ruleShelf(4, CollectionRuleMode::addMatching, {condition(Field::flagged, Operator::isTrue)})};
    catalog.books = {bookNumber(1, "", {shelfNumber(1), shelfNumber(4)})};
    catalog.normalizeArrangements();
    // The set given replaces the book's collections: 3 is joined, while 1 and 4 are left.
    // Only-matching 2 and unknown 8 are skipped, and leaving 4, which adds matching books, records
    // an exclusion there.
    catalog.setBookCollections(idNumber(1), {shelfNumber(2), shelfNumber(3), shelfNumber(8)});
    EXPECT_EQ(catalog.books[0].shelfIDs, std::set<UUID>{shelfNumber(3)});
    EXPECT_EQ(catalog.shelves[3].excludedBookIDs, std::set<UUID>{idNumber(1)});
    EXPECT_EQ(stored(catalog, shelfNumber(3)).order, ids({1}));
    EXPECT_TRUE(stored(catalog, shelfNumber(1)).order.empty());
}

TEST(RestorePlacementTest, PutsTheBookBeforeTheFirstFollowerStillThere) {
    Catalog catalog;
    catalog.shelves = {manualShelf(1)};
    catalog.books = {bookNumber(1, "a", {shelfNumber(1)}), bookNumber(3, "c", {shelfNumber(1)}),
                     bookNumber(24, "x", {shelfNumber(1)})};
    catalog.arrangements = {BookArrangement{shelfNumber(1), ids({1, 3, 24}), {}}};
    // In the saved order 3 comes after 24 and is still in the collection, so 24 goes right before
    // it. Book 2 has gone too, but it stood ahead of 24 and plays no part.
    std::vector<BookArrangement> saved = {BookArrangement{shelfNumber(1), ids({1, 2, 24, 3}), {}}};
    // Book 24 (x) was removed and added again: it stands at the end.
    catalog.restorePlacement(idNumber(24), saved);
    EXPECT_EQ(stored(catalog, shelfNumber(1)).order, ids({1, 24, 3}));

    // Book 3 (c) stood after 24 with nothing following: it goes to the end.
    catalog.restorePlacement(idNumber(3), {BookArrangement{shelfNumber(1), ids({1, 24, 3, 7}), {}}});
    // The saved follower 7 is not in the collection, which leaves nothing to stand before.
    EXPECT_EQ(stored(catalog, shelfNumber(1)).order, ids({1, 24, 3}));
    // Arrangements of other collections, or that never held the book, are passed over.
    catalog.restorePlacement(idNumber(3), {BookArrangement{shelfNumber(5), ids({3, 1}), {}},
                                           BookArrangement{shelfNumber(1), ids({1, 24}), {}}});
    EXPECT_EQ(stored(catalog, shelfNumber(1)).order, ids({1, 24, 3}));
}

TEST(RestorePlacementTest, StacksComeBackOnlyWithAnotherUnstackedBook) {
    Catalog catalog;
    catalog.books = {bookNumber(1), bookNumber(2), bookNumber(3), bookNumber(4)};
    catalog.arrangements = {BookArrangement{std::nullopt, ids({1, 2, 3, 4}), {}}};
    // Book 4 goes before its saved follower 1. No stack has id 70 now and book 1 is in no other
    // stack, so the pair is made again with its old id and title.
    BookArrangement saved{std::nullopt, ids({4, 1, 2, 3}), {BookStack{idNumber(70), ids({4, 1}), "Pair"}}};

    catalog.restorePlacement(idNumber(4), {saved});
    const BookArrangement& library = stored(catalog, std::nullopt);
    EXPECT_EQ(library.order, ids({4, 1, 2, 3}));
    ASSERT_EQ(library.stacks.size(), 1u);
    EXPECT_EQ(library.stacks[0], (BookStack{idNumber(70), ids({4, 1}), "Pair"}));

    // Book 1 already stacked elsewhere: the saved stack of 3 and 1 is not made again.
    Catalog other;
    other.books = {bookNumber(1), bookNumber(2), bookNumber(3)};
    other.arrangements = {BookArrangement{std::nullopt, ids({1, 2, 3}), {BookStack{idNumber(71), ids({1, 2}), std::nullopt}}}};
    other.restorePlacement(idNumber(3), {BookArrangement{std::nullopt, ids({3, 1, 2}), {BookStack{idNumber(72), ids({3, 1}), std::nullopt}}}});
    // The place in the order is restored even though the stack is not.
    EXPECT_EQ(stored(other, std::nullopt).order, ids({3, 1, 2}));
    ASSERT_EQ(stored(other, std::nullopt).stacks.size(), 1u);
    EXPECT_EQ(stored(other, std::nullopt).stacks[0].id, idNumber(71));

    // The saved stack still exists: the book takes its place inside it.
    Catalog existing;
    existing.books = {bookNumber(1), bookNumber(2), bookNumber(3)};
    existing.arrangements = {BookArrangement{std::nullopt, ids({1, 2, 3}), {BookStack{idNumber(70), ids({1, 2}), std::nullopt}}}};
    // Order and stack are restored separately, each from its own saved sequence. In the order 3
    // goes before 2, giving [1, 3, 2]; in the stack it goes before 1, giving [3, 1, 2].
    existing.restorePlacement(idNumber(3), {BookArrangement{std::nullopt, ids({1, 3, 2}), {BookStack{idNumber(70), ids({3, 1, 2}), std::nullopt}}}});
    EXPECT_EQ(stored(existing, std::nullopt).order, ids({1, 3, 2}));
    EXPECT_EQ(stored(existing, std::nullopt).stacks[0].bookIDs, ids({3, 1, 2}));
}

}  // namespace
}  // namespace quillary::catalog
