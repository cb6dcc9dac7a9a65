/*
 * Checks the data behind the cover flow gallery without a display. The tests show a library
 * through the fixture's listing and read back what is derived from it (items, centred entry,
 * caption, selection), or call the functions for a single book's facts directly. The centre is
 * kept both as an id (`flowCenter`) and as an index (`flowIndex`), and the index decides where the
 * flow lands when the centred entry disappears.
 */
#include <gtest/gtest.h>

#include "app/shell/listing/model/cover_flow_feed.h"
#include "app/shell/listing/model/flow_caption.h"
#include "app/shell/listing/model/listing_selection.h"
#include "app/shell/listing/model/tests/listing_fixture.h"
#include "app/widgets/model/stack_title.h"

namespace quillary::shell::testing {
namespace {

using catalog::Catalog;

class CoverFlowFeedTest : public ListingFixture {
protected:
    // The flow style over `library`.
    BookListing& flowOver(Catalog library) {
        // The catalog is taken by value: a test that passes its `library` by name hands over a
        // copy, so later edits have to go through the fixture's `change` to reach the listing.
        BookListing& listing = listingOver(std::move(library));
        listing.showsCovers = true;
        listing.flowsCovers = true;
        return listing;
    }
    std::vector<UUID> entryIDs(BookListing& listing) { return idsOf(listing.listing().entries); }
};

// Book n is titled with the nth letter, so 1 is "A" and 4 is "D"; the titles stay letters up to a
// count of 26.
std::vector<catalog::Book> lettered(int count) {
    std::vector<catalog::Book> books;
    for (int n = 1; n <= count; ++n) books.push_back(listingBook(n, std::string(1, static_cast<char>('A' + n - 1))));
    return books;
}

TEST_F(CoverFlowFeedTest, AStackSumsItsPagesCountingOneForABookWithoutACount) {
    std::vector<catalog::Book> books = {listingBook(1, "Long"), listingBook(2, "Unmeasured", catalog::BookFormat::epub),
                                        listingBook(3, "Short")};
    books[0].pageCount = 120;
    books[2].pageCount = 30;
    ASSERT_FALSE(books[1].knownPageCount());
    Catalog library = manuallyOrderedLibrary(books);
    const UUID stack = *library.createStack({listingBookID(1), listingBookID(2), listingBookID(3)}, std::nullopt);
    BookListing& listing = flowOver(library);
    const CoverFlowValues values = coverFlowValues(listing);
    ASSERT_EQ(values.items.size(), 1u);
    EXPECT_EQ(values.items[0].id, stack);
    // 120 + 1 + 30: the book without a count still adds one page instead of nothing.
    EXPECT_EQ(values.items[0].pages, 151);
    EXPECT_EQ(values.items[0].bookIDs.size(), 3u);
    EXPECT_EQ(values.items[0].title, listing.listing().entries[0].name) << "a stack's title is its name";
    // Comparing addresses, not values, shows that the second call returns the same object rather
    // than an equal list built again.
    EXPECT_EQ(&listing.flowItems(), &listing.flowItems()) << "memoised";
}

TEST_F(CoverFlowFeedTest, ADefaultNamedStackCaptionCarriesTheSuffix) {
    Catalog library = manuallyOrderedLibrary(lettered(3));
    const UUID unnamed = *library.createStack({listingBookID(1), listingBookID(2)}, std::nullopt);
    BookListing& listing = flowOver(library);
    const BookEntry& entry = listing.listing().entries.front();
    ASSERT_EQ(entry.id, unnamed);
    ASSERT_TRUE(entry.namedByDefault);
    const FlowCaption caption = flowCaption(listing, entry);
    EXPECT_EQ(caption.title.name, entry.name);
    EXPECT_TRUE(caption.title.namedByDefault);
    EXPECT_EQ(caption.title.more, "and more...");
    EXPECT_EQ(stackTitle(caption.title.name, caption.title.namedByDefault).text, entry.name + " and more...");
    EXPECT_EQ(caption.facts.booksCount, "2 books");
    EXPECT_FALSE(caption.facts.book);

    // Named, the stack shows its name alone.
    change([&](Catalog& current) { current.renameStack(unnamed, std::nullopt, "Pair"); });
    // The entry is fetched again because `entry` refers to the listing as it was before the
    // rename.
    const FlowCaption named = flowCaption(listing, listing.listing().entries.front());
    EXPECT_EQ(named.title, (StackTitleText{"Pair", false, {}}));
}

TEST_F(CoverFlowFeedTest, DeletingTheCentredBookCentresTheEntryNowAtItsIndexOrTheNewLast) {
    BookListing& listing = flowOver(manuallyOrderedLibrary(lettered(4)));
    // Setting the centre by id also records the entry's index, 1 for the second of four, which is
    // what survives the deletion below.
    flowCenterBindingSet(listingBookID(2), listing);
    EXPECT_EQ(listing.flowIndex, 1);
    EXPECT_EQ(flowCenterBindingGet(listing), listingBookID(2));

    change([](Catalog& current) { current.removeBook(listingBookID(2)); });
    ASSERT_EQ(entryIDs(listing), (std::vector<UUID>{listingBookID(1), listingBookID(3), listingBookID(4)}));
    EXPECT_EQ(flowCenterBindingGet(listing), listingBookID(3)) << "the entry now at index 1";
    EXPECT_EQ(flowCaption(listing, *flowCenterEntry(listing)).title.name, "C");
    const CoverFlowValues values = coverFlowValues(listing);
    EXPECT_EQ(values.centered, listingBookID(3));
    EXPECT_EQ(values.nearest, 1);
    EXPECT_EQ(values.position, 1.0);

    // The last entry centred and deleted: the new last entry.
    flowCenterBindingSet(listingBookID(4), listing);
    // A, C and D are left, so D stands at index 2. Deleting it leaves two entries, index 2 falls
    // past the end, and the centre moves to the last index, 1, which is C.
    EXPECT_EQ(listing.flowIndex, 2);
    change([](Catalog& current) { current.removeBook(listingBookID(4)); });
    EXPECT_EQ(flowCenterBindingGet(listing), listingBookID(3));
    EXPECT_EQ(coverFlowValues(listing).nearest, 1);

    // An id that is not listed, or none, changes nothing.
    flowCenterBindingSet(listingBookID(1), listing);
    // Book 4 was deleted above, so its id is no longer listed; neither this call nor the one
    // without an id may disturb the centre on book 1.
    flowCenterBindingSet(listingBookID(4), listing);
    flowCenterBindingSet(std::nullopt, listing);
    EXPECT_EQ(listing.flowCenter, listingBookID(1));
    EXPECT_EQ(listing.flowIndex, 0);
}

TEST_F(CoverFlowFeedTest, AnEmptyListingGivesAGalleryWithoutItemsOrCaption) {
    BookListing& listing = flowOver(Catalog());
    // A stale centre and an index far past the end must not be used to reach into the empty
    // entries; the values fall back to index 0 and no caption.
    listing.flowCenter = listingBookID(3);
    listing.flowIndex = 5;
    EXPECT_FALSE(flowCenterEntry(listing));
    const CoverFlowValues values = coverFlowValues(listing);
    EXPECT_TRUE(values.items.empty());
    EXPECT_FALSE(values.caption);
    EXPECT_FALSE(values.centered);
    EXPECT_EQ(values.nearest, 0);
    EXPECT_EQ(values.position, 0.0);
}

TEST_F(CoverFlowFeedTest, WhileSelectingTheCaptionHasNoActionsAndActivationTogglesTheEntrysBooks) {
    Catalog library = manuallyOrderedLibrary(lettered(4));
    const UUID stack = *library.createStack({listingBookID(2), listingBookID(3)}, std::nullopt);
    BookListing& listing = flowOver(library);
    std::vector<UUID> opened;
    listing.open = [&](const UUID& id) { opened.push_back(id); };
    EXPECT_TRUE(flowCaption(listing, listing.listing().entries.front()).showsActions);
    // Outside selection mode the values carry no selection at all, which differs from an empty
    // one.
    EXPECT_FALSE(coverFlowValues(listing).selected);

    listing.startSelecting();
    for (const BookEntry& entry : listing.listing().entries) EXPECT_FALSE(flowCaption(listing, entry).showsActions);
    activateFlowEntry(stack, listing);
    EXPECT_EQ(listing.selected, (std::set<UUID>{listingBookID(2), listingBookID(3)}));
    EXPECT_EQ(coverFlowValues(listing).selected, listing.selected);
    EXPECT_FALSE(listing.stackID) << "no stack opens while selecting";
    activateFlowEntry(listingBookID(1), listing);
    EXPECT_EQ(listing.selected.size(), 3u);
    // With both of its books selected, the stack's second activation takes both out again and
    // leaves book 1: 3 - 2 = 1.
    activateFlowEntry(stack, listing);
    EXPECT_EQ(listing.selected, std::set<UUID>{listingBookID(1)});
    EXPECT_TRUE(opened.empty());

    // Out of selection mode: a book opens, an unknown id does nothing.
    endSelection(listing);
    activateFlowEntry(listingBookID(4), listing);
    activateFlowEntry(listingBookID(9), listing);
    EXPECT_EQ(opened, std::vector<UUID>{listingBookID(4)});
}

TEST_F(CoverFlowFeedTest, BookFactsShowOnlyWhatTheBookHas) {
    struct Case {
        const char* name;
        std::string author;
        catalog::BookFormat format;
        std::int64_t rating;
        bool finished;
        BookFacts facts;
        std::int64_t pages = 120;
    };
    // A rating of 0 and an empty author are dropped rather than shown as such, and a single page
    // gets the singular. The epub row also receives the default 120 pages below, yet expects no
    // pages fact: a stored count is not enough for that format.
    const Case cases[] = {
        {"everything", "Ann Author", catalog::BookFormat::pdf, 4, true,
         BookFacts{"Finished", "Ann Author", "120 pages", 4}},
        {"rating 0", "Ann Author", catalog::BookFormat::pdf, 0, false,
         BookFacts{std::nullopt, "Ann Author", "120 pages", std::nullopt}},
        {"no page count", "Ann Author", catalog::BookFormat::epub, 1, false,
         BookFacts{std::nullopt, "Ann Author", std::nullopt, 1}},
        {"empty author", "", catalog::BookFormat::pdf, 0, true,
         BookFacts{"Finished", std::nullopt, "120 pages", std::nullopt}},
        {"one page", "Ann Author", catalog::BookFormat::pdf, 0, false,
         BookFacts{std::nullopt, "Ann Author", "1 page", std::nullopt}, 1},
    };
    for (const Case& c : cases) {
        catalog::Book book = listingBook(1, "T", c.format);
        book.author = c.author;
        book.rating = c.rating;
        book.isFinished = c.finished;
        book.pageCount = c.pages;
        EXPECT_EQ(bookFacts(book), c.facts) << c.name;
        const BookEntry entry{book.id, {book}, false, {}, false};
        EXPECT_EQ(entryFacts(entry).book, c.facts) << c.name;
        EXPECT_FALSE(entryFacts(entry).booksCount) << c.name;
    }
}

TEST_F(CoverFlowFeedTest, TheCaptionTitleMarksUnreadBooksAndCarriesTheShownTags) {
    std::vector<catalog::Book> books = lettered(3);
    books[0].lastReadAt = Date(800'000'000.0);
    books[0].currentPage = 3;
    Catalog library = manuallyOrderedLibrary(books);
    // The tags are added as Second, then First, so finding First in front shows that the order is
    // not that of adding.
    const UUID second = *library.addTag("Second");
    const UUID first = *library.addTag("First");
    library.setTagMembership(second, {listingBookID(1)}, true);
    library.setTagMembership(first, {listingBookID(1)}, true);
    BookListing& listing = flowOver(library);
    const FlowCaption read = flowCaption(listing, listing.listing().entries[0]);
    // Compared with the catalog's own answer, so the rule for what counts as read is not repeated
    // here.
    EXPECT_EQ(read.unread, listing.catalog().isUnread(listingBookID(1)));
    EXPECT_EQ(read.title.name, "A");
    ASSERT_EQ(read.tags.size(), 2u);
    EXPECT_EQ(read.tags[0].name, "First") << "in the listing's tag order";
    EXPECT_TRUE(flowCaption(listing, listing.listing().entries[1]).unread);
    EXPECT_TRUE(flowCaption(listing, listing.listing().entries[1]).tags.empty());
    listing.showsTags = false;
    EXPECT_TRUE(flowCaption(listing, listing.listing().entries[0]).tags.empty());
}

TEST_F(CoverFlowFeedTest, ClosingAStackCentresTheFlowOnItAndANewGalleryFollowsTheOpenStack) {
    Catalog library = manuallyOrderedLibrary(lettered(5));
    const UUID stack = *library.createStack({listingBookID(3), listingBookID(4)}, std::nullopt);
    BookListing& listing = flowOver(library);
    std::vector<UUID> opened;
    listing.open = [&](const UUID& id) { opened.push_back(id); };
    const std::vector<UUID> outside = entryIDs(listing);
    const auto stackIndex =
        static_cast<std::int64_t>(std::find(outside.begin(), outside.end(), stack) - outside.begin());
    // Index 0 is also the fallback, so a stack at the front could not show that the flow was
    // really centred on it.
    ASSERT_GT(stackIndex, 0);
    EXPECT_FALSE(coverFlowValues(listing).identity);

    activateFlowEntry(stack, listing);
    EXPECT_EQ(listing.stackID, stack);
    EXPECT_TRUE(opened.empty());
    const CoverFlowValues inside = coverFlowValues(listing);
    // The identity changes from none to the stack's id, which marks the gallery as a new one;
    // inside, it starts at index 0 with the stack's two books.
    EXPECT_EQ(inside.identity, stack);
    EXPECT_EQ(inside.items.size(), 2u);
    EXPECT_EQ(inside.nearest, 0);
    flowCenterBindingSet(listingBookID(4), listing);

    listing.backToBooks();
    const CoverFlowValues back = coverFlowValues(listing);
    EXPECT_FALSE(back.identity);
    EXPECT_EQ(back.centered, stack);
    EXPECT_EQ(back.nearest, stackIndex);
    EXPECT_EQ(back.position, static_cast<double>(stackIndex));
    ASSERT_TRUE(back.caption);
    EXPECT_EQ(back.caption->id, stack);
}

TEST_F(CoverFlowFeedTest, TheGalleryTakesFocusOnlyWithoutASearch) {
    BookListing& listing = flowOver(manuallyOrderedLibrary(lettered(2)));
    EXPECT_TRUE(coverFlowValues(listing).takesFocus);
    // Only the search text changes between the two readings, so it alone turns the focus off.
    listing.search = "A";
    EXPECT_FALSE(coverFlowValues(listing).takesFocus);
}

}  // namespace
}  // namespace quillary::shell::testing
