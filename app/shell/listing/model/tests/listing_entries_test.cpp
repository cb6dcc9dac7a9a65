/*
 * Exercises how a BookListing turns a catalog into entries, tag and reading sections, a reading
 * order, cover flow items and the state around an open stack. A test sets up a Catalog, hands it
 * to listingOver and reads the listing that comes back, so the local catalog is finished before
 * that call. Later catalog edits go through change, which reaches the store the listing reads,
 * while filters, search and view settings are assigned straight to the listing. Results are read
 * again after each edit or assignment, and several tests compare against a second BookListing
 * built over the same store, which starts with nothing kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/tests/listing_fixture.h"

namespace quillary::shell::testing {

using library_store::testing::internals;
namespace {

using catalog::BookSortOrder;
using catalog::Catalog;

// Dereferences the result of createStack unchecked, so the numbers must name books the library
// already holds and can stack.
UUID stackOf(Catalog& library, std::vector<int> numbers) {
    std::vector<UUID> ids;
    for (int n : numbers) ids.push_back(listingBookID(n));
    return *library.createStack(ids, std::nullopt);
}

std::vector<UUID> ids(std::initializer_list<int> numbers) {
    std::vector<UUID> result;
    for (int n : numbers) result.push_back(listingBookID(n));
    return result;
}

// Builds the id expected for a tag's section: "tag-" followed by the UUID in upper case. The
// comparison is case-sensitive, so the upper-casing matters. The cast to unsigned char is needed
// because std::toupper is undefined for negative char values.
std::string tagSectionID(const UUID& id) {
    std::string text = id.uuidString();
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "tag-" + text;
}

using ListingEntriesTest = ListingFixture;

// ---- Entries and stacks -----------------------------------------------------------------------

TEST_F(ListingEntriesTest, AStackWithAnArchivedBookShowsTheOthersInStackOrder) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3), listingBook(4)});
    const UUID stack = stackOf(library, {1, 2, 3});
    // Archiving happens after the stack is made, so book 2 is still a member when the listing is
    // built and has to be left out there.
    library.archiveBook(listingBookID(2), FixedClock(Date(800'000'000.0)));
    BookListing& listing = listingOver(library);

    const Listing& listed = listing.listing();
    ASSERT_EQ(listed.entries.size(), 2u);
    EXPECT_EQ(listed.entries[0].id, stack);
    EXPECT_TRUE(listed.entries[0].stack);
    EXPECT_EQ(listed.entries[0].bookIDs(), ids({1, 3}));
    // A lone book's entry takes the book's own id, holds just that book and carries an empty name.
    // Book 4 is last in manual order, hence books.back().
    EXPECT_EQ(listed.entries[1], (BookEntry{listingBookID(4), {listed.books.back()}, false, "", false}));
    EXPECT_EQ(idsOf(listed.books), ids({1, 3, 4}));
}

TEST_F(ListingEntriesTest, AStackIsNamedByItsTitleOrByItsFirstListedBook) {
    Catalog library = manuallyOrderedLibrary({listingBook(1, "Beta"), listingBook(2, "Gamma")});
    const UUID stack = stackOf(library, {1, 2});
    BookListing& listing = listingOver(library);
    ASSERT_EQ(listing.listing().entries.size(), 1u);
    EXPECT_EQ(listing.listing().entries[0].name, "Beta");
    EXPECT_TRUE(listing.listing().entries[0].namedByDefault);

    // The new title has to show on the next read of the same listing, which also drops the
    // default-name mark.
    change([&](Catalog& catalog) { catalog.renameStack(stack, std::nullopt, "Comics"); });
    EXPECT_EQ(listing.listing().entries[0].name, "Comics");
    EXPECT_FALSE(listing.listing().entries[0].namedByDefault);
}

TEST_F(ListingEntriesTest, InManualOrderAStackStandsAtItsFirstListedBook) {
    Catalog library = manuallyOrderedLibrary(
        {listingBook(1), listingBook(2), listingBook(3), listingBook(4), listingBook(5)});
    // Book 5 is named first here, yet the stack is expected in second place: book 2 comes earlier
    // in the library's manual order, so the stack takes its slot. Book 5's own slot at the end
    // simply disappears, leaving 1, stack, 3, 4.
    const UUID stack = stackOf(library, {5, 2});
    BookListing& listing = listingOver(library);
    EXPECT_EQ(listing.sortOrder(), BookSortOrder::manual);
    EXPECT_EQ(idsOf(listing.listing().entries),
              (std::vector<UUID>{listingBookID(1), stack, listingBookID(3), listingBookID(4)}));
}

TEST_F(ListingEntriesTest, NewestRanksAStackByItsFirstBookRecentlyOpenedByItsLatestRead) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(5), listingBook(3)});
    const UUID stack = stackOf(library, {1, 5});
    // The stack's latest read is book 5's at 50 seconds past the base time, and book 3's is at 10.
    // Book 1 is given no read, so ranking by the first book alone could not put the stack ahead
    // under recentlyOpened.
    library.setCurrentPage(listingBookID(5), 1, FixedClock(Date(800'000'050.0)));
    library.setCurrentPage(listingBookID(3), 1, FixedClock(Date(800'000'010.0)));
    library.setSortOrder(BookSortOrder::newest, std::nullopt, false);
    BookListing& listing = listingOver(library);
    ASSERT_EQ(listing.listing().entries.size(), 2u);
    EXPECT_EQ(listing.listing().entries[1].bookIDs(), ids({1, 5}));
    // Book 5 is the newest of all, but the stack ranks by its first book.
    EXPECT_EQ(idsOf(listing.listing().entries), (std::vector<UUID>{listingBookID(3), stack}));

    change([](Catalog& catalog) { catalog.setSortOrder(BookSortOrder::recentlyOpened, std::nullopt, false); });
    EXPECT_EQ(listing.sortOrder(), BookSortOrder::recentlyOpened);
    EXPECT_EQ(idsOf(listing.listing().entries), (std::vector<UUID>{stack, listingBookID(3)}));
}

TEST_F(ListingEntriesTest, AnOpenStackReadsManualWithTheFiltersApplied) {
    std::vector<catalog::Book> books = {listingBook(1), listingBook(2), listingBook(3), listingBook(4)};
    // Books 1, 3 and 4 are flagged and book 2 is not. Book 2 sits inside the stack, so the test
    // can tell whether flaggedOnly also reaches the books of an open stack.
    books[0].isFlagged = true;
    books[2].isFlagged = true;
    books[3].isFlagged = true;
    Catalog library = manuallyOrderedLibrary(books);
    const UUID stack = stackOf(library, {1, 2, 3});
    library.setSortOrder(BookSortOrder::newest, std::nullopt, false);
    BookListing& listing = listingOver(library);
    listing.flaggedOnly = true;
    EXPECT_EQ(listing.sortOrder(), BookSortOrder::newest);

    // Opening the stack makes sortOrder() read manual without touching the catalog's own order,
    // which is still newest and comes back once the stack is gone.
    listing.stackID = stack;
    ASSERT_TRUE(listing.openStack());
    EXPECT_EQ(listing.sortOrder(), BookSortOrder::manual);
    const Listing& listed = listing.listing();
    EXPECT_EQ(idsOf(listed.books), ids({1, 3}));  // stack order, not newest first
    EXPECT_EQ(idsOf(listed.entries), ids({1, 3}));
    EXPECT_TRUE(std::ranges::none_of(listed.entries, &BookEntry::stack));

    // A stack that goes away closes by itself.
    change([&](Catalog& catalog) { catalog.removeStack(stack, std::nullopt); });
    EXPECT_FALSE(listing.openStack());
    EXPECT_EQ(listing.sortOrder(), BookSortOrder::newest);
    // The three flagged books are now loose and newest first, so 4, 3, 1. Book 2 stays hidden
    // because flaggedOnly is still on, and stackID still holds the removed stack's id.
    EXPECT_EQ(idsOf(listing.listing().entries), ids({4, 3, 1}));
    // An id that names nothing gives the unstacked listing.
    listing.stackID = UUID::random();
    EXPECT_EQ(idsOf(listing.listing().entries), ids({4, 3, 1}));
}

TEST_F(ListingEntriesTest, ASearchHidesAStackOrKeepsOnlyItsMatchingBooks) {
    Catalog library = manuallyOrderedLibrary(
        {listingBook(1, "Harbour"), listingBook(2, "Meadow"), listingBook(3, "Orchard")});
    const UUID stack = stackOf(library, {1, 2});
    BookListing& listing = listingOver(library);
    // Neither stacked book matches, so the stack yields no entry at all rather than an empty one.
    listing.search = "Orchard";
    EXPECT_EQ(idsOf(listing.listing().entries), ids({3}));
    listing.search = "Meadow";
    ASSERT_EQ(listing.listing().entries.size(), 1u);
    EXPECT_EQ(listing.listing().entries[0].id, stack);
    EXPECT_EQ(listing.listing().entries[0].bookIDs(), ids({2}));
    // The default name comes from the first book that is listed, not the first member: Harbour is
    // filtered out, so the stack reads Meadow while the search lasts.
    EXPECT_EQ(listing.listing().entries[0].name, "Meadow");
}

TEST_F(ListingEntriesTest, ABookWithTwoTagsIsCountedOnceInTheVisibleOrder) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3)});
    const UUID a = *library.addTag("a");
    const UUID b = *library.addTag("b");
    library.setTagMembership(a, {listingBookID(1), listingBookID(2)}, true);
    library.setTagMembership(b, {listingBookID(1)}, true);
    BookListing& listing = listingOver(library);
    listing.groupsByTag = true;
    ASSERT_TRUE(listing.showsTagSections());
    // The sections are a with books 1 and 2, b with book 1, and the untagged one with book 3.
    // Joined end to end they would read 1, 2, 1, 3; the reading order keeps only the first place
    // of book 1.
    ASSERT_EQ(listing.tagSections().size(), 3u);
    EXPECT_EQ(idsOf(listing.tagSections()[1].entries), ids({1}));
    EXPECT_EQ(listing.readingOrder(), ids({1, 2, 3}));
}

TEST_F(ListingEntriesTest, TheVisibleOrderFollowsTheSectionsUnlessTheCoverFlowShows) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3)});
    const UUID tag = *library.addTag("only");
    library.setTagMembership(tag, {listingBookID(3)}, true);
    BookListing& listing = listingOver(library);
    EXPECT_EQ(listing.readingOrder(), ids({1, 2, 3}));
    listing.groupsByTag = true;
    // The tag's section holds book 3 and comes first, and the untagged section follows with 1 and
    // 2. Grouping therefore changes the reading order although the manual order is untouched.
    EXPECT_EQ(listing.readingOrder(), ids({3, 1, 2}));
    // groupsByTag stays on from above. With covers shown and flowing, the order goes back to that
    // of the plain listing.
    listing.showsCovers = true;
    listing.flowsCovers = true;
    EXPECT_EQ(listing.readingOrder(), ids({1, 2, 3}));
}

TEST_F(ListingEntriesTest, FlowItemsFollowTheEntries) {
    std::vector<catalog::Book> books = {listingBook(1, "One"), listingBook(2, "Two"), listingBook(3, "Three")};
    // Only the stack's second book is flagged, so the item's flag below cannot come from its lead
    // book; one flagged member is enough.
    books[1].isFlagged = true;
    Catalog library = manuallyOrderedLibrary(books);
    const UUID stack = stackOf(library, {1, 2});
    library.renameStack(stack, std::nullopt, "Pair");
    BookListing& listing = listingOver(library);
    const std::vector<CoverFlowItem>& items = listing.flowItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, stack);
    EXPECT_EQ(items[0].title, "Pair");
    EXPECT_EQ(items[0].bookIDs, ids({1, 2}));
    EXPECT_EQ(items[0].book.id, listingBookID(1));
    EXPECT_EQ(items[0].pages, 240);
    EXPECT_TRUE(items[0].flagged);
    EXPECT_EQ(items[1].title, "Three");
    EXPECT_FALSE(items[1].flagged);
}

// An identity pairs the entry's id with the set of its books that are unavailable. The same entry
// must compare different once availability changes, and equal however the unavailable ids were
// passed in.
TEST(BookEntryIdentityTest, TheUnavailableBooksTakePartAndTheirOrderDoesNot) {
    const BookEntry entry{UUID::random(), {listingBook(1), listingBook(2), listingBook(3)}, true, "S", true};
    const BookEntryIdentity none = BookEntryIdentity::of(entry, {});
    // Book 9 is not part of the entry, so it is dropped and only 1 and 3 remain. Otherwise an
    // unrelated book becoming unavailable would change this entry's identity.
    const BookEntryIdentity some = BookEntryIdentity::of(entry, {listingBookID(3), listingBookID(1), listingBookID(9)});
    EXPECT_EQ(some.unavailable, (std::set<UUID>{listingBookID(1), listingBookID(3)}));
    EXPECT_NE(none, some);
    BookEntryIdentity same{entry.id, {listingBookID(3), listingBookID(1)}};
    EXPECT_EQ(same, some);
    // Equal identities must hash alike, or lookups in a hashed container keyed by them would miss.
    EXPECT_EQ(std::hash<BookEntryIdentity>{}(same), std::hash<BookEntryIdentity>{}(some));
}

// ---- Sections ---------------------------------------------------------------------------------

TEST_F(ListingEntriesTest, HiraganaAndKatakanaShareASectionApartFromLatin) {
    Catalog library = manuallyOrderedLibrary({listingBook(1, "あい"), listingBook(2, "Apple"), listingBook(3, "アオ")});
    library.setSortOrder(BookSortOrder::reading, std::nullopt, false);
    BookListing& listing = listingOver(library);
    const std::vector<ReadingSection>& sections = listing.readingSections();
    ASSERT_EQ(sections.size(), 2u);
    auto latin = std::ranges::find(sections, std::string("A"), &ReadingSection::id);
    ASSERT_NE(latin, sections.end());
    EXPECT_EQ(idsOf(latin->entries), ids({2}));
    // The size check above guarantees exactly two sections, so the one that is not Latin must be
    // the kana one. Which of them comes first is deliberately left open.
    const ReadingSection& kana = latin == sections.begin() ? sections[1] : sections[0];
    EXPECT_EQ(kana.id, "あ");
    EXPECT_EQ(kana.title, "あ");
    EXPECT_FALSE(kana.color);
    EXPECT_EQ(kana.entries.size(), 2u);
}

TEST_F(ListingEntriesTest, ABlankTitleFallsInTheHashSectionAndAStackByItsFirstBook) {
    Catalog library = manuallyOrderedLibrary({listingBook(1, " "), listingBook(2, "Zebra"), listingBook(3, "Kite")});
    // Two spaces and no other character: a title of nothing but whitespace has to count as blank.
    library.books[0].title = "  ";
    // Zebra leads the stack and Kite is second. Only two sections are expected, so the second book
    // must not open a K section of its own.
    stackOf(library, {2, 3});
    BookListing& listing = listingOver(library);
    const std::vector<ReadingSection>& sections = listing.readingSections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].id, "#");
    EXPECT_EQ(sections[1].id, "Z");
    EXPECT_TRUE(sections[1].entries[0].stack);
}

// Keeps the sections in their given order, so comparing the result checks the order as well as the
// ids.
std::vector<std::string> sectionIDsOf(const std::vector<ReadingSection>& sections) {
    std::vector<std::string> result;
    for (const ReadingSection& section : sections) result.push_back(section.id);
    return result;
}

// Reading texts are kept from one build to the next and made again only for a book whose title or
// title reading changed; the kept texts order and section as texts made afresh would.
TEST_F(ListingEntriesTest, ReadingTextsAreKeptBetweenBuildsUntilATitleChanges) {
    Catalog library = manuallyOrderedLibrary({listingBook(1, "Kite"), listingBook(2, "Apple"), listingBook(3, "Zebra"),
                                 listingBook(4, "Mango"), listingBook(5, "Kite")});
    const UUID stack = stackOf(library, {3, 4});
    library.setSortOrder(BookSortOrder::reading, std::nullopt, false);
    BookListing& listing = listingOver(library);
    // Two equal titles fall to their ids.
    EXPECT_EQ(idsOf(listing.listing().entries),
              (std::vector<UUID>{listingBookID(2), listingBookID(1), listingBookID(5), stack}));
    EXPECT_EQ(sectionIDsOf(listing.readingSections()), (std::vector<std::string>{"A", "K", "Z"}));
    // made() is a running total, not the number of texts held, so the steps below compare against
    // this value to see how many were added.
    const std::int64_t made = listing.readingTexts().made();
    // Every book of the catalog, the stack's second book too, so that another search or collection
    // makes none.
    EXPECT_EQ(made, 5);

    // Moving the rule tick on forces a rebuild without changing a title. The builds() check that
    // follows proves the rebuild happened; without it, an unchanged made() could just mean that
    // the listing was never built again.
    internals(*store_).ruleTick.set(store_->ruleTick().get() + 1);
    EXPECT_EQ(sectionIDsOf(listing.readingSections()), (std::vector<std::string>{"A", "K", "Z"}));
    EXPECT_EQ(listing.memo.listing.builds(), 2);
    EXPECT_EQ(listing.readingTexts().made(), made) << "a rebuild with the same titles makes no text";

    // The stack's first book renamed, and a reading given to the second Kite.
    change([](Catalog& catalog) {
        // Indexes are zero-based, so books[2] is book 3, the stack's first, and books[4] is book
        // 5, the second Kite.
        catalog::Book zebra = catalog.books[2];
        zebra.title = "Banana";
        catalog.updateBook(zebra);
        catalog::Book kite = catalog.books[4];
        kite.titleReading = "ねこ";
        catalog.updateBook(kite);
    });
    // The edit alone makes no text; the work waits until the sections are next read. The total
    // then rises by two, one for the changed title and one for the changed reading.
    EXPECT_EQ(listing.readingTexts().made(), made);
    const std::vector<ReadingSection>& sections = listing.readingSections();
    EXPECT_EQ(listing.readingTexts().made(), made + 2);
    BookListing fresh(*store_, clock_, catalog::Calendar::inTimeZone("UTC"));
    EXPECT_EQ(sections, fresh.readingSections());
    EXPECT_EQ(listing.listing().entries, fresh.listing().entries);
    // Apple, the stack now led by Banana, the remaining Kite, and the book sorted by its kana
    // reading each get a section. Z is gone, because Zebra was the only title that opened it.
    ASSERT_EQ(sectionIDsOf(sections).size(), 4u);
    EXPECT_EQ(sectionIDsOf(sections)[1], "B");
    EXPECT_TRUE(sections[1].entries[0].stack);
    EXPECT_EQ(sections[1].entries[0].name, "Banana");
}

// The kept ranks sort as the catalog's own sort of the texts, for every order that compares text,
// also after books moved (one removed before them), were added, renamed or removed at the end.
TEST_F(ListingEntriesTest, KeptRanksSortAsTheCatalogsOwnSort) {
    const char* titles[] = {"Kite", "kite", "ＫＩＴＥ", "あい", "アオ", "Apple", "", "  ", "שלום", "Ärger",
                            "Zebra", "ねこ", "Kite", "éclair", "Eclair", "10 Cats", "ｶﾀｶﾅ", "apple"};
    std::vector<catalog::Book> books;
    for (int n = 1; n <= 45; ++n) {
        // The 18 titles are walked in steps of 7. The two numbers share no factor, so 18
        // successive books use each array slot once: book 1 gets slot 7, book 2 slot 14, book 3
        // slot 3. Over 45 books each slot is used two or three times, which supplies plenty of
        // equal titles whose order must also agree.
        catalog::Book book = listingBook(n, titles[(n * 7) % 18]);
        book.rating = n % 4;
        if (n % 5 == 0) book.titleReading = "かき";
        books.push_back(book);
    }
    Catalog library = manuallyOrderedLibrary(books);
    // The names differ only in case, or start with a full-width letter, so the tag order has to
    // agree with the catalog on such comparisons too.
    const UUID big = *library.addTag("Big");
    const UUID small = *library.addTag("big");
    const UUID other = *library.addTag("Ａnother");
    for (int n = 1; n <= 45; ++n) {
        catalog::Book book = library.books[static_cast<std::size_t>(n - 1)];
        // The divisors overlap on purpose of coverage: book 12 carries both Big and big, book 21
        // carries Big and the full-width one, and book 1 has no tag.
        if (n % 3 == 0) book.tagIDs.insert(big);
        if (n % 4 == 0) book.tagIDs.insert(small);
        if (n % 7 == 0) book.tagIDs.insert(other);
        library.updateBook(book);
    }
    BookListing& listing = listingOver(library);
    // Runs three sort orders through the store and checks each against two references: the
    // catalog's own sort for the entries, and a listing with no kept texts for the sections. The
    // library has no stacks, so entry ids are book ids and the two lists can be compared directly.
    auto expectSortedAsCatalog = [&](const std::string& when) {
        for (BookSortOrder order : {BookSortOrder::reading, BookSortOrder::tag, BookSortOrder::rating}) {
            change([&](Catalog& catalog) { catalog.setSortOrder(order, std::nullopt, false); });
            const Catalog& current = store_->catalog();
            const std::vector<catalog::Book> expected = current.bookListing(
                std::nullopt, "", false, order, std::nullopt, false, {}, clock_.now(), *catalog::Calendar::inTimeZone("UTC"));
            EXPECT_EQ(idsOf(listing.listing().entries), idsOf(expected))
                << when << ", order " << static_cast<int>(order);
            BookListing fresh(*store_, clock_, catalog::Calendar::inTimeZone("UTC"));
            EXPECT_EQ(listing.readingSections(), fresh.readingSections()) << when;
        }
    };
    expectSortedAsCatalog("first build");
    const std::int64_t made = listing.readingTexts().made();
    // One text for each of the 45 books, although three orders were built: switching the order
    // reuses them.
    EXPECT_EQ(made, 45);

    change([](Catalog& catalog) {
        catalog.removeBook(listingBookID(2));  // every later book moves up one place
        catalog.addBook(listingBook(46, "Aardvark"));
        // With book 2 removed, books from 3 on sit one place lower, so index 30 now holds book 32.
        // A text kept by position instead of by book would go to the wrong book here.
        catalog::Book renamed = catalog.books[30];
        renamed.title = "ゾウ";
        catalog.updateBook(renamed);
    });
    expectSortedAsCatalog("after moving");
    EXPECT_EQ(listing.readingTexts().made(), made + 2) << "only the added and the renamed book";

    change([](Catalog& catalog) { catalog.addBook(listingBook(47, "Kite")); });
    expectSortedAsCatalog("after adding at the end");
    change([](Catalog& catalog) {
        catalog.removeBook(listingBookID(47));
        catalog.removeBook(listingBookID(46));
    });
    expectSortedAsCatalog("after removing at the end");
    // Book 47 added the third text, and the two removals made none.
    EXPECT_EQ(listing.readingTexts().made(), made + 3);
    // 45 books, less book 2, plus 46 and 47, less those two again, leaves 44. The texts of removed
    // books must be dropped, or the store of texts would keep growing.
    EXPECT_EQ(listing.readingTexts().size(), 44u);
}

TEST_F(ListingEntriesTest, TagSectionsInNameOrderThenNoTags) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3), listingBook(4)});
    const catalog::IconColor red(1, 0, 0);
    const UUID b = *library.addTag("b", red);
    const UUID a = *library.addTag("a");
    // A tag without listed books gets no section, so three are expected below and not four.
    const UUID unused = *library.addTag("c");
    library.setTagMembership(b, {listingBookID(1)}, true);
    // Book 2 is named first, but the section lists 1 before 2: entries follow the listing's order,
    // not the order in which the tag was given.
    library.setTagMembership(a, {listingBookID(2), listingBookID(1)}, true);
    (void)unused;
    BookListing& listing = listingOver(library);
    const std::vector<ReadingSection>& sections = listing.tagSections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].id, tagSectionID(a));
    EXPECT_EQ(sections[0].title, "a");
    // A tag without a colour still has a section colour, one that reads as secondary. The untagged
    // section differs in having none, so the two cases must stay distinguishable.
    EXPECT_EQ(sections[0].color, SectionColor{});
    EXPECT_TRUE(sections[0].color->isSecondary());
    EXPECT_EQ(idsOf(sections[0].entries), ids({1, 2}));
    EXPECT_EQ(sections[1].id, tagSectionID(b));
    EXPECT_EQ(sections[1].color, SectionColor{red});
    EXPECT_EQ(sections[2].id, "untagged");
    EXPECT_EQ(sections[2].title, "No Tags");
    EXPECT_FALSE(sections[2].color);
    EXPECT_EQ(idsOf(sections[2].entries), ids({3, 4}));
}

TEST_F(ListingEntriesTest, WithoutTagsOneUntaggedSectionAndAnEmptyListingHasNone) {
    BookListing& listing = listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2)}));
    ASSERT_EQ(listing.tagSections().size(), 1u);
    EXPECT_EQ(listing.tagSections()[0].entries.size(), 2u);
    // When nothing is listed there are no sections at all; the untagged section is not kept as an
    // empty shell.
    listing.search = "nothing matches this";
    EXPECT_TRUE(listing.tagSections().empty());
    EXPECT_TRUE(listing.readingSections().empty());
}

TEST_F(ListingEntriesTest, AnOpenStackTurnsTagSectionsOff) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2)});
    const UUID stack = stackOf(library, {1, 2});
    BookListing& listing = listingOver(library);
    listing.groupsByTag = true;
    EXPECT_TRUE(listing.showsTagSections());
    // groupsByTag is still true here. The open stack overrides it when showsTagSections() is
    // asked.
    listing.showStack(stack);
    EXPECT_FALSE(listing.showsTagSections());
}

// ---- Queries ----------------------------------------------------------------------------------

TEST_F(ListingEntriesTest, FiltersActive) {
    BookListing& listing = listingOver(manuallyOrderedLibrary({listingBook(1)}));
    EXPECT_FALSE(listing.filtersActive());
    listing.filter.unfinishedOnly = true;
    EXPECT_TRUE(listing.filtersActive());
    listing.filter = {};
    // The tag filter counts as active by being set, even with an id that names no tag, and it is
    // separate from filter, so resetting one leaves the other alone.
    listing.tagFilter = UUID::random();
    EXPECT_TRUE(listing.filtersActive());
    listing.tagFilter.reset();
    EXPECT_FALSE(listing.filtersActive());
}

TEST_F(ListingEntriesTest, TheKindsOfTheLibraryAndTheChosenOne) {
    BookListing& listing = listingOver(manuallyOrderedLibrary(
        {listingBook(1, "A", catalog::BookFormat::epub), listingBook(2),
                                                  listingBook(3, "C", catalog::BookFormat::epub)}));
    using catalog::BookKind;
    EXPECT_EQ(listing.availableKinds(), (std::vector<BookKind>{BookKind::pdf, BookKind::ebook}));
    // No book in the library is a comic, yet the chosen kind joins the list, after the two that
    // are present.
    listing.filter.kind = BookKind::comic;
    EXPECT_EQ(listing.availableKinds(), (std::vector<BookKind>{BookKind::pdf, BookKind::ebook, BookKind::comic}));
    // A search that lists nothing does not shrink the choices.
    listing.search = "nothing";
    EXPECT_EQ(listing.availableKinds().size(), 3u);
}

TEST_F(ListingEntriesTest, GridColumnsAndTheBookshelfWidth) {
    BookListing& listing = listingOver(manuallyOrderedLibrary({listingBook(1)}));
    EXPECT_EQ(listing.gridColumns(), (GridColumns{false, 10, std::nullopt, std::nullopt, false}));
    listing.showsCovers = true;
    listing.magnification = 2;
    EXPECT_EQ(listing.gridColumns(), (GridColumns{true, 300, 325, 24, true}));
    listing.magnification = 1;
    // A width of 60 at magnification 1 gives columns from 85 to 110. As with 300 and 325 above,
    // the upper bound is 25 over the lower.
    listing.thumbnailWidth = 60;
    EXPECT_EQ(listing.gridColumns(), (GridColumns{true, 85, 110, 24, true}));

    listing.showsBookshelf = true;
    // The bookshelf uses the same 85 as the lower column bound. It has a width only while covers
    // are shown and not flowing, though showsBookshelf stays set through all the checks below.
    EXPECT_EQ(listing.bookshelfCoverWidth(), 85);
    listing.flowsCovers = true;
    EXPECT_FALSE(listing.bookshelfCoverWidth());
    listing.flowsCovers = false;
    listing.showsCovers = false;
    EXPECT_FALSE(listing.bookshelfCoverWidth());
}

TEST_F(ListingEntriesTest, OpeningAndClosingAStackMovesTheFlowCentre) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3)});
    const UUID stack = stackOf(library, {1, 2});
    BookListing& listing = listingOver(library);
    listing.flowCenter = listingBookID(3);
    listing.flowIndex = 4;
    // Opening returns the spring to animate with and clears the flow position, since book 3, the
    // old centre, is not in this stack.
    EXPECT_EQ(listing.showStack(stack), StackSpring{});
    EXPECT_EQ(listing.stackID, stack);
    EXPECT_FALSE(listing.flowCenter);
    EXPECT_EQ(listing.flowIndex, 0);

    listing.selecting = true;
    listing.selected = {listingBookID(1)};
    listing.flowIndex = 1;
    listing.backToBooks();
    EXPECT_FALSE(listing.stackID);
    // Going back centres the flow on the stack just left, not on book 3 from before it was opened.
    // Selection mode and the selected books are dropped as well.
    EXPECT_EQ(listing.flowCenter, stack);
    EXPECT_EQ(listing.flowIndex, 0);
    EXPECT_FALSE(listing.selecting);
    EXPECT_TRUE(listing.selected.empty());

    // No spring under reduced motion or in the cover flow.
    listing.reduceMotion = true;
    EXPECT_FALSE(listing.showStack(stack));
    listing.reduceMotion = false;
    listing.showsCovers = listing.flowsCovers = true;
    EXPECT_FALSE(listing.showStack(std::nullopt));
}

TEST_F(ListingEntriesTest, TheOpenStackHeaderAndRenaming) {
    Catalog library = manuallyOrderedLibrary({listingBook(1, "Beta"), listingBook(2, "Gamma"), listingBook(3)});
    const UUID stack = stackOf(library, {1, 2});
    BookListing& listing = listingOver(library);
    EXPECT_FALSE(listing.stackHeader().rename);
    listing.showStack(stack);
    const StackHeader header = listing.stackHeader();
    EXPECT_EQ(header.backTitle, "Back to Books");
    EXPECT_EQ(header.backSymbol, "chevron.backward");
    ASSERT_TRUE(header.rename);
    EXPECT_EQ(header.rename->stackID, stack);
    // An untitled stack is labelled by its first book, with the default mark set and a trailing
    // text for the rest. Once it has a title, the mark and the trailing text both go.
    EXPECT_EQ(header.rename->label, (StackTitleText{"Beta", true, "and more..."}));
    EXPECT_EQ(header.rename->symbol, "pencil");
    EXPECT_EQ(header.rename->accessibilityLabel, "Rename Stack");

    listing.stackName = "left over";
    listing.beginRenamingStack(stack);
    // The edit field starts empty for an untitled stack: neither the left-over text nor the
    // default name Beta may appear as if it were a title the stack already had.
    EXPECT_EQ(listing.stackName, "");
    EXPECT_EQ(listing.renamingStack, stack);

    change([&](Catalog& catalog) { catalog.renameStack(stack, std::nullopt, "Comics"); });
    EXPECT_EQ(listing.stackHeader().rename->label, (StackTitleText{"Comics", false, ""}));
    listing.beginRenamingStack(stack);
    EXPECT_EQ(listing.stackName, "Comics");
}

TEST_F(ListingEntriesTest, ARuleOnlyCollection) {
    Catalog library = manuallyOrderedLibrary({listingBook(1, "Match me"), listingBook(2)});
    catalog::Shelf ruled;
    ruled.id = UUID::random();
    ruled.title = "Ruled";
    // The rule has the onlyMatching mode and an empty condition list, so the mode alone has to
    // decide the answer below.
    ruled.rule =
        catalog::CollectionRule{catalog::CollectionRuleMode::onlyMatching, catalog::CollectionRuleMatch::all, {}};
    catalog::Shelf byHand;
    byHand.id = UUID::random();
    byHand.title = "By hand";
    library.addCollection(ruled, {});
    library.addCollection(byHand, {listingBookID(2)});
    BookListing& listing = listingOver(library);
    EXPECT_FALSE(listing.isOnlyMatchingCollection());
    listing.shelfID = byHand.id;
    EXPECT_FALSE(listing.isOnlyMatchingCollection());
    EXPECT_EQ(listing.collection(byHand.id)->title, "By hand");
    listing.shelfID = ruled.id;
    EXPECT_TRUE(listing.isOnlyMatchingCollection());
    // An unknown collection id lists nothing, unlike an unknown stack id, which falls back to the
    // full listing. Looking the collection up gives an empty result.
    listing.shelfID = UUID::random();
    EXPECT_FALSE(listing.isOnlyMatchingCollection());
    EXPECT_TRUE(listing.listing().entries.empty());
    EXPECT_FALSE(listing.collection(*listing.shelfID));
}

}  // namespace
}  // namespace quillary::shell::testing
