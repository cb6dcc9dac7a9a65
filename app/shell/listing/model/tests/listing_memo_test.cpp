/*
 * Checks that the values a listing memoises are built again only when something they depend on has
 * changed. A test evaluates the listing, changes one input such as the search, the frozen catalog,
 * the rule tick or the live store, evaluates again and compares how often each memo was built.
 * Builds are lazy, so a change shows in the counts only after the next evaluation. Other tests
 * work on the keys themselves: that each field takes part in equality, and that keys sharing their
 * books' storage compare without visiting the books.
 */
#include <gtest/gtest.h>

#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/tests/listing_fixture.h"

namespace quillary::shell::testing {

using library_store::testing::internals;
namespace {

using catalog::Catalog;

// Expected values are written by position, so the member order matters: {2, 2, 2, 2, 1, 1} means
// that the listing, both kinds of sections and the flow items were built twice, the sorted tags
// and the kinds once.
struct MemoBuilds {
    std::int64_t listing, readingSections, tagSections, flowItems, sortedTags, kinds;
    friend bool operator==(const MemoBuilds&, const MemoBuilds&) = default;
};

// Only reads the counters and evaluates nothing, so evaluate() has to run between a change and
// this call.
MemoBuilds buildsOf(const ListingMemo& memo) {
    return {memo.listing.builds(),   memo.readingSections.builds(), memo.tagSections.builds(),
            memo.flowItems.builds(), memo.sortedTags.builds(),      memo.kinds.builds()};
}

// Every memoised value of the listing, as one evaluation of the view reads them.
void evaluate(BookListing& listing) {
    (void)listing.listing();
    (void)listing.readingSections();
    (void)listing.tagSections();
    (void)listing.flowItems();
    (void)listing.availableKinds();
    (void)listing.sortedTags();
}

// Asks only that the two calls compile on const books. Within this namespace the name hides the
// type shell::SharedBooks, which then needs its qualifier.
template <class Books>
concept SharedBooks = requires(const Books& books) {
    books.sharesStorageWith(books);
    books.toVector();
};

class ListingMemoTest : public ListingFixture {
protected:
    // Written over the books' type, so that it compiles only where they are in shared storage.
    template <class Books>
    void checkKeysThatShareTheirBooks() {
        // The test below names this function even where it skips, so it must compile for any
        // Books. In a template the discarded branch is not instantiated, and the sharing calls
        // need not exist there.
        if constexpr (SharedBooks<Books>) {
            Catalog library;
            for (int n = 1; n <= 100; ++n) library.addBook(listingBook(n));
            BookListing& listing = listingOver(library);
            int compared = 0;
            // Stands in for the books' own equality in equalKeys, so that the count tells how many
            // pairs were really looked at.
            auto countingEquality = [&](const catalog::Book& a, const catalog::Book& b) {
                ++compared;
                return a == b;
            };

            const ListingKey first = listing.listingKey();
            const ListingKey second = listing.listingKey();
            const Books& firstBooks = first.books;
            // The zero count below says something only if both keys hold the same storage, hence a
            // precondition that ends the test.
            ASSERT_TRUE(firstBooks.sharesStorageWith(second.books));
            EXPECT_TRUE(equalKeys(first, second, countingEquality));
            EXPECT_EQ(compared, 0);

            // A page turn in a copy of the catalog: only the changed book's chunk is compared.
            Catalog turned = store_->catalog();
            // Changes the copy alone. Freezing it makes the next key read from it, while the first
            // key still holds the unchanged books.
            turned.setCurrentPage(listingBookID(70), 5, FixedClock(Date(800'000'400.0)));
            listing.frozen = turned;
            compared = 0;
            EXPECT_FALSE(equalKeys(first, listing.listingKey(), countingEquality));
            EXPECT_GT(compared, 0);
            // Of 100 books at most 32 may be compared: the parts still shared with the first key
            // have to be passed over by their storage.
            EXPECT_LE(compared, 32);

            // Copies that share nothing compare book by book, with the same answers.
            Catalog unshared = store_->catalog();
            const Books& sharedBooks = unshared.books;
            // Going through a plain vector gives equal books in new storage, which the assertion
            // below confirms.
            unshared.books = Books(sharedBooks.toVector());
            listing.frozen = unshared;
            const ListingKey equalButUnshared = listing.listingKey();
            const Books& unsharedBooks = equalButUnshared.books;
            ASSERT_FALSE(unsharedBooks.sharesStorageWith(first.books));
            compared = 0;
            EXPECT_TRUE(equalKeys(first, equalButUnshared, countingEquality));
            // Equal books offer no early exit, so without shared storage all 100 pairs are
            // compared.
            EXPECT_EQ(compared, 100);
            unshared.setCurrentPage(listingBookID(100), 9, FixedClock(Date(800'000'500.0)));
            listing.frozen = unshared;
            EXPECT_FALSE(listing.listingKey() == first);
        }
    }

    // Books 1 and 2 carry the tag. Odd numbers are titled "Alpha n" and even ones "Beta".
    BookListing& library() {
        Catalog library;
        for (int n = 1; n <= 6; ++n) library.addBook(listingBook(n, n % 2 ? "Alpha " + std::to_string(n) : "Beta"));
        auto tag = library.addTag("fiction");
        library.setTagMembership(*tag, {listingBookID(1), listingBookID(2)}, true);
        return listingOver(library);
    }
};

TEST(MemoTest, KeepsOnePairAndBuildsOnlyForANewKey) {
    Memo<int, std::string> memo;
    EXPECT_FALSE(memo.last());
    int calls = 0;
    // Each build returns its own number, so the value itself shows whether it was kept or built:
    // key 1 gives v1 twice, key 2 gives v2 and displaces it, and key 1 again gives v3.
    auto build = [&] { return "v" + std::to_string(++calls); };
    EXPECT_EQ(memo.value(1, build), "v1");
    EXPECT_EQ(memo.value(1, build), "v1");
    EXPECT_EQ(memo.value(2, build), "v2");
    EXPECT_EQ(memo.value(1, build), "v3");  // only the last pair is kept
    EXPECT_EQ(memo.builds(), 3);
    ASSERT_TRUE(memo.last());
    EXPECT_EQ(memo.last()->key, 1);
}

TEST_F(ListingMemoTest, UnchangedInputsBuildNothing) {
    BookListing& listing = library();
    evaluate(listing);
    const MemoBuilds first = buildsOf(listing.memo);
    EXPECT_EQ(first, (MemoBuilds{1, 1, 1, 1, 1, 1}));
    evaluate(listing);
    evaluate(listing);
    EXPECT_EQ(buildsOf(listing.memo), first);
}

// The memo keeps one pair, so going back to the empty search is a new key again: one build at
// first, one for "a", one for the return.
TEST_F(ListingMemoTest, TypingACharacterAndDeletingItRebuildsTwice) {
    BookListing& listing = library();
    evaluate(listing);
    listing.search = "a";
    evaluate(listing);
    listing.search = "";
    evaluate(listing);
    const MemoBuilds builds = buildsOf(listing.memo);
    EXPECT_EQ(builds.listing, 3);
    EXPECT_EQ(builds.readingSections, 3);
    EXPECT_EQ(builds.tagSections, 3);
    EXPECT_EQ(builds.flowItems, 3);
    // The kinds and the tags in name order depend on neither search nor filter.
    EXPECT_EQ(builds.kinds, 1);
    EXPECT_EQ(builds.sortedTags, 1);
}

TEST_F(ListingMemoTest, DisplayOptionsKeepTheEntries) {
    BookListing& listing = library();
    evaluate(listing);
    const MemoBuilds before = buildsOf(listing.memo);
    // Read after the counts were taken. The key is unchanged, so this adds no build.
    const Listing entries = listing.listing();
    listing.showsCovers = true;
    evaluate(listing);
    listing.flowsCovers = true;
    evaluate(listing);
    listing.groupsByTag = true;
    (void)listing.readingOrder();
    evaluate(listing);
    listing.thumbnailWidth = 220;
    listing.showsBookshelf = true;
    evaluate(listing);
    EXPECT_EQ(buildsOf(listing.memo), before);
    EXPECT_EQ(listing.listing(), entries);
}

TEST_F(ListingMemoTest, APageTurnWhileCoveredChangesNothingAndUncoveringRebuilds) {
    BookListing& listing = library();
    evaluate(listing);
    std::uint64_t changes = 0;
    Subscription watch = listing.changes.observe([&](const std::uint64_t&) { ++changes; });

    // Must be set before the change: it holds the catalog as it was, and the keys are taken from
    // it instead of from the store.
    listing.frozen = store_->catalog();
    change([](Catalog& catalog) { catalog.setCurrentPage(listingBookID(3), 40, FixedClock(Date(800'000'100.0))); });
    // Makes sure the live catalog really changed, since otherwise the unchanged counts would prove
    // nothing.
    ASSERT_EQ(store_->catalog().books[2].currentPage, 40);
    evaluate(listing);
    EXPECT_EQ(buildsOf(listing.memo), (MemoBuilds{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(changes, 0u);  // the covered list is not evaluated again

    listing.frozen.reset();
    evaluate(listing);
    EXPECT_EQ(listing.memo.listing.builds(), 2);
    const auto& books = listing.listing().books;
    // Looked up by id, because the listing has its own sort order and position 2 need not be book
    // 3.
    auto third = std::ranges::find(books, listingBookID(3), &catalog::Book::id);
    ASSERT_NE(third, books.end());
    EXPECT_EQ(third->currentPage, 40);

    // Uncovered, a change of the live catalog is observed.
    change([](Catalog& catalog) { catalog.setCurrentPage(listingBookID(3), 41, FixedClock(Date(800'000'200.0))); });
    EXPECT_GE(changes, 1u);
}

TEST_F(ListingMemoTest, ARuleTickAloneRebuildsEntriesSectionsAndFlowItems) {
    BookListing& listing = library();
    evaluate(listing);
    std::uint64_t changes = 0;
    Subscription watch = listing.changes.observe([&](const std::uint64_t&) { ++changes; });
    // Moves the tick directly, with no change to the catalog, so the rebuilds can come only from
    // the tick in the key. The kinds and the sorted tags do not depend on it.
    internals(*store_).ruleTick.set(store_->ruleTick().get() + 1);
    EXPECT_EQ(changes, 1u);
    evaluate(listing);
    EXPECT_EQ(buildsOf(listing.memo), (MemoBuilds{2, 2, 2, 2, 1, 1}));
}

TEST_F(ListingMemoTest, AChangedBookRebuildsTheKindsAndANewTagTheSortedTags) {
    BookListing& listing = library();
    evaluate(listing);
    change([](Catalog& catalog) { catalog.addBook(listingBook(9, "Nine", catalog::BookFormat::epub)); });
    evaluate(listing);
    EXPECT_EQ(listing.memo.kinds.builds(), 2);
    EXPECT_EQ(listing.memo.sortedTags.builds(), 1);
    change([](Catalog& catalog) { catalog.addTag("poetry"); });
    evaluate(listing);
    EXPECT_EQ(listing.memo.sortedTags.builds(), 2);
    // First evaluation, new book, new tag: the tags are part of the listing's key, so even a tag
    // that no book carries rebuilds the entries.
    EXPECT_EQ(listing.memo.listing.builds(), 3);
}

TEST(ListingKeyTest, EveryFieldTakesPart) {
    // Filled by position, so a field added to ListingKey has to be placed here as well, and needs
    // its own change in the list below.
    const ListingKey base{{listingBook(1)}, {}, {}, {}, std::nullopt, false, "", std::nullopt, false, {},
                          std::nullopt,     0};
    std::vector<std::function<void(ListingKey&)>> changes = {
        [](ListingKey& k) { k.books = {listingBook(2)}; },
        [](ListingKey& k) {
            // Keeps the id and alters only the rating, so an equality that looked at ids alone
            // would fail here.
            std::vector<catalog::Book> books(k.books.begin(), k.books.end());
            books[0].rating = 4;
            k.books = books;
        },
        [](ListingKey& k) { k.arrangement.sortOrder = catalog::BookSortOrder::newest; },
        [](ListingKey& k) { k.tags.push_back(catalog::BookTag::make(UUID::random(), "a")); },
        [](ListingKey& k) {
            catalog::Shelf shelf;
            shelf.id = UUID::random();
            k.shelves.push_back(shelf);
        },
        [](ListingKey& k) { k.shelfID = UUID::random(); },
        [](ListingKey& k) { k.archived = true; },
        [](ListingKey& k) { k.search = "x"; },
        [](ListingKey& k) { k.tagFilter = UUID::random(); },
        [](ListingKey& k) { k.flaggedOnly = true; },
        [](ListingKey& k) { k.filter.unfinishedOnly = true; },
        [](ListingKey& k) { k.stackID = UUID::random(); },
        [](ListingKey& k) { k.tick = 1; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Every change starts from a fresh copy of the base, so each one has to break equality on
        // its own.
        ListingKey changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed == base) << "change " << i;
    }
    // Without this, an equality that is always false would pass the loop above.
    ListingKey same = base;
    EXPECT_EQ(same, base);
}

TEST_F(ListingMemoTest, AChangedBookInACopyOfTheCatalogIsFound) {
    BookListing& listing = library();
    const ListingKey before = listing.listingKey();
    Catalog copy = store_->catalog();
    EXPECT_EQ(listing.listingKey(), before);
    copy.setCurrentPage(listingBookID(6), 7, FixedClock(Date(800'000'300.0)));
    listing.frozen = copy;
    EXPECT_FALSE(listing.listingKey() == before);
    // The key compares by content: taken from a frozen copy of the unchanged catalog, it equals
    // the one taken from the live store.
    listing.frozen = store_->catalog();
    EXPECT_EQ(listing.listingKey(), before);
}

TEST_F(ListingMemoTest, KeysThatShareTheirBooksCompareWithoutTouchingOne) {
    using Books = decltype(Catalog::books);
    if (!SharedBooks<Books>) GTEST_SKIP() << "the catalog's books are not in shared storage";
    checkKeysThatShareTheirBooks<Books>();
}

}  // namespace
}  // namespace quillary::shell::testing
