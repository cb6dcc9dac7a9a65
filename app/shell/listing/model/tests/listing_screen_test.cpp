/*
 * Exercises what the listing offers around its books: empty states, the "More" and filter menus,
 * chips, the rule banner, sheet requests, the thumbnail width and the copy of the catalog used
 * while the list is covered. A test opens a catalog through the fixture, changes the listing's
 * fields or the store, and asks for the menu or text again, since one already returned does not
 * follow later changes. Store changes run on the fixture's main thread, and queued work is run
 * before its effect is checked. The download tests write their records and file sizes straight
 * into the catalog.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/shell/listing/model/tests/listing_fixture.h"
#include "base/json.h"
#include "core/sync_state/library_sync_state.h"

namespace quillary::shell::testing {
namespace {

using catalog::BookKind;
using catalog::BookSortOrder;
using catalog::Catalog;
using TestMenuAction = MoreMenuItem::Action;
using Field = FilterPicker::Field;

Catalog threeBooks() { return manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3)}); }

// Keeps the menu's order, so one comparison checks both which items are offered and where they
// stand.
std::vector<TestMenuAction> actionsOf(const MoreMenu& menu) {
    std::vector<TestMenuAction> actions;
    for (const MoreMenuItem& item : menu.items) actions.push_back(item.action);
    return actions;
}

std::vector<std::string> titlesOf(const FilterPicker& picker) {
    std::vector<std::string> titles;
    for (const FilterOption& option : picker.options) titles.push_back(option.title);
    return titles;
}

class ListingScreenTest : public ListingFixture {
protected:
    // Reads the settings and not the listing. It is empty until a width has been written, while
    // the listing reports 160 in the same situation.
    std::optional<double> storedWidth() const { return defaults_.number("libraryThumbnailWidth"); }
};

// ---- Empty states -------------------------------------------------------------------------------

TEST_F(ListingScreenTest, AnEmptyLibraryOffersAddBooksWhichPresentsThePicker) {
    BookListing& listing = listingOver(Catalog());
    EXPECT_TRUE(listing.listing().entries.empty());
    EXPECT_EQ(listing.emptyTitle(), (EmptyTitle{"No Books", "book.closed"}));
    EXPECT_EQ(listing.emptyDescription(), "Add books to your library and organize them in collections.");
    ASSERT_EQ(listing.emptyActions(), EmptyAction::addBooks);
    EXPECT_FALSE(store_->isImportPresented().get());
    // The listing opens no picker itself; it sets the store's isImportPresented, which was false
    // just before.
    listing.addBooksAction();
    EXPECT_TRUE(store_->isImportPresented().get());
}

TEST_F(ListingScreenTest, EachEmptyStateTakesTheFirstRuleThatApplies) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2)});
    // No book carries this tag, so filtering by it leaves an empty list.
    const UUID tag = *library.addTag("Unused", std::nullopt);
    const UUID stack = *library.createStack({listingBookID(1), listingBookID(2)}, std::nullopt);
    BookListing& listing = listingOver(library);

    struct Case {
        const char* name;
        std::function<void(BookListing&)> set;
        EmptyTitle title;
        const char* description;
        EmptyAction action;
    };
    // The order of the rules shows in the second case: a filter is set there as well, but the
    // search decides the text, and "Clear Filters" is not offered.
    const std::vector<Case> cases = {
        {"empty archive", [](BookListing& l) { l.archived = true; }, {"No Books", "archivebox"},
         "Archived books appear here.", EmptyAction::none},
        {"search with a filter",
         [](BookListing& l) {
             l.search = "zzz";
             l.filter.unfinishedOnly = true;
         },
         {"No Books Found", "book.closed"}, "Try another title, author or tag.", EmptyAction::none},
        {"only a tag filter", [&](BookListing& l) { l.tagFilter = tag; }, {"No Books Found", "book.closed"},
         "No books here have this tag.", EmptyAction::clearFilters},
        {"a book filter", [](BookListing& l) { l.filter.length = catalog::BookLength::long_; },
         {"No Books Found", "book.closed"}, "No books here match these filters.", EmptyAction::clearFilters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case. clearFilters covers the tag and the filter, so the archive
        // switch and the search are reset by hand.
        listing.archived = false;
        listing.search.clear();
        listing.clearFilters();
        c.set(listing);
        EXPECT_TRUE(listing.listing().entries.empty());
        EXPECT_EQ(listing.emptyTitle(), c.title);
        EXPECT_EQ(listing.emptyDescription(), c.description);
        EXPECT_EQ(listing.emptyActions(), c.action);
    }

    // "Clear Filters" empties the tag and the filter; the search and the flag switch stay.
    listing.flaggedOnly = true;
    listing.tagFilter = tag;
    listing.filter.rating = 3;
    listing.clearFilters();
    EXPECT_FALSE(listing.tagFilter);
    EXPECT_EQ(listing.filter, catalog::BookFilter{});
    EXPECT_TRUE(listing.flaggedOnly);
    // Switched off again, so that the empty list in the next part is due to the archived books and
    // not to the flag.
    listing.flaggedOnly = false;

    // An open stack whose books were all archived: the header above "No Books", no action.
    listing.stackID = stack;
    change([](Catalog& catalog) {
        catalog.archiveBook(listingBookID(1), FixedClock(Date(800'000'000.0)));
        catalog.archiveBook(listingBookID(2), FixedClock(Date(800'000'000.0)));
    });
    // The stack is still in the catalog although neither of its books is listed, so the header can
    // still offer renaming.
    ASSERT_TRUE(listing.openStack());
    EXPECT_TRUE(listing.stackHeader().rename);
    EXPECT_TRUE(listing.listing().entries.empty());
    EXPECT_EQ(listing.emptyTitle(), (EmptyTitle{"No Books", "book.closed"}));
    EXPECT_EQ(listing.emptyDescription(), "Add books to your library and organize them in collections.");
    // Title and description are those of an empty library, but adding books is not offered inside
    // a stack.
    EXPECT_EQ(listing.emptyActions(), EmptyAction::none);
}

// ---- The "More" menu ----------------------------------------------------------------------------

TEST_F(ListingScreenTest, TheMoreMenuFollowsTheDisplayTheStackAndTheOrder) {
    BookListing& listing = listingOver(threeBooks());
    MoreMenu menu = listing.moreMenu();
    EXPECT_EQ(menu.label, (MenuLabel{"More", "ellipsis.circle"}));
    // The list, sorted by hand, without a tag manager or settings.
    EXPECT_EQ(actionsOf(menu), (std::vector<TestMenuAction>{TestMenuAction::selectBooks, TestMenuAction::groupByTag, TestMenuAction::filter,
                                                    TestMenuAction::spaciousRows, TestMenuAction::sortOrder, TestMenuAction::reorderBooks}));
    EXPECT_EQ(menu.item(TestMenuAction::spaciousRows)->checked, false);
    EXPECT_EQ(menu.item(TestMenuAction::filter)->title, "Filter");

    // Tag manager and settings while the window has them.
    listing.tagsManageable = true;
    bool settingsShown = false;
    // "Settings" is in the menu while this callback is set; setting it to nullptr further down
    // takes the item out again.
    listing.showSettings = [&] { settingsShown = true; };
    // With covers shown, the toggle for spacious rows gives way to the one for the bookshelf
    // background.
    listing.showsCovers = true;
    menu = listing.moreMenu();
    EXPECT_EQ(actionsOf(menu),
              (std::vector<TestMenuAction>{TestMenuAction::selectBooks, TestMenuAction::groupByTag, TestMenuAction::filter, TestMenuAction::manageTags,
                                   TestMenuAction::bookshelfBackground, TestMenuAction::sortOrder, TestMenuAction::reorderBooks,
                                   TestMenuAction::settings}));
    EXPECT_EQ(menu.item(TestMenuAction::manageTags)->title, "Manage Tags…");
    EXPECT_EQ(menu.item(TestMenuAction::bookshelfBackground)->symbol, "books.vertical");

    // The cover flow: neither display toggle, no grouping.
    listing.flowsCovers = true;
    EXPECT_EQ(actionsOf(listing.moreMenu()),
              (std::vector<TestMenuAction>{TestMenuAction::selectBooks, TestMenuAction::filter, TestMenuAction::manageTags, TestMenuAction::sortOrder,
                                   TestMenuAction::reorderBooks, TestMenuAction::settings}));
    listing.showsCovers = listing.flowsCovers = false;
    listing.tagsManageable = false;
    listing.showSettings = nullptr;

    // Sorted otherwise: no "Reorder Books"; a stack open: manual again, no picker, no grouping.
    change([](Catalog& catalog) { catalog.setSortOrder(BookSortOrder::newest, std::nullopt, false); });
    EXPECT_FALSE(listing.moreMenu().has(TestMenuAction::reorderBooks));
    // The lambda is called at once; it carries the id that createStack returns inside the change
    // out into a constant.
    const UUID stack = [&] {
        std::optional<UUID> made;
        change([&](Catalog& catalog) { made = catalog.createStack({listingBookID(1), listingBookID(2)}, std::nullopt); });
        return *made;
    }();
    listing.stackID = stack;
    menu = listing.moreMenu();
    EXPECT_EQ(actionsOf(menu), (std::vector<TestMenuAction>{TestMenuAction::selectBooks, TestMenuAction::filter, TestMenuAction::spaciousRows,
                                                    TestMenuAction::reorderBooks, TestMenuAction::renameStack, TestMenuAction::unstackBooks}));
    EXPECT_TRUE(menu.item(TestMenuAction::reorderBooks)->enabled);  // two books in the stack
    EXPECT_EQ(menu.item(TestMenuAction::unstackBooks)->symbol, "square.stack.3d.up.slash");

    onMain([&] { listing.unstackOpenStack(); });
    main_.runReady();
    EXPECT_FALSE(listing.stackID);
    EXPECT_TRUE(store_->catalog().arrangement(std::nullopt).stacks.empty());
    // The entry for two books and the single third book have become three entries.
    EXPECT_EQ(listing.listing().entries.size(), 3u);

    listing.startSelecting();
    EXPECT_TRUE(listing.selecting);
}

TEST_F(ListingScreenTest, ReorderBooksNeedsTwoEntriesAndIsNeverOfferedInARuleOnlyCollection) {
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2)});
    catalog::Shelf byHand{UUID::random(), "By Hand", catalog::CollectionIcon::stack, std::nullopt, false,
                          std::nullopt, {}};
    // Copied from the collection without a rule, so the two differ in nothing but id, title and
    // rule.
    catalog::Shelf ruled = byHand;
    ruled.id = UUID::random();
    ruled.title = "Ruled";
    ruled.rule = catalog::CollectionRule{catalog::CollectionRuleMode::onlyMatching, catalog::CollectionRuleMatch::all,
                                         {catalog::CollectionCondition::make(catalog::CollectionCondition::Field::title,
                                                                             {.text = "Book"})}};
    library.addCollection(byHand, {listingBookID(1)});
    library.addCollection(ruled, {});
    BookListing& listing = listingOver(library);

    listing.shelfID = byHand.id;
    ASSERT_EQ(listing.listing().entries.size(), 1u);
    ASSERT_TRUE(listing.moreMenu().has(TestMenuAction::reorderBooks));
    // With one entry there is nothing to reorder: the item stays in the menu but is disabled. The
    // second member added below enables it.
    EXPECT_FALSE(listing.moreMenu().item(TestMenuAction::reorderBooks)->enabled);
    change([&](Catalog& catalog) { catalog.setMembership({listingBookID(2)}, byHand.id, true); });
    EXPECT_TRUE(listing.moreMenu().item(TestMenuAction::reorderBooks)->enabled);
    listing.showReorderSheet();
    EXPECT_TRUE(listing.showsOrder);

    listing.shelfID = ruled.id;
    // Both books match the rule, so the item is missing because of the rule and not for want of
    // entries.
    EXPECT_EQ(listing.listing().entries.size(), 2u);
    EXPECT_FALSE(listing.moreMenu().has(TestMenuAction::reorderBooks));
}

// ---- Download All -------------------------------------------------------------------------------

class ListingDownloadAllTest : public ListingScreenTest {
protected:
    // The second argument makes cloud sync available, without which "Download All" stays hidden
    // even when downloads have been removed.
    BookListing& cloudListing() { return listingOver(threeBooks(), true); }

    // Book n's file is recorded as stored only in the cloud, with its size when given.
    void removeDownload(int n, std::optional<std::int64_t> size) {
        onMain([&] {
            store_->modifyCatalog([&](Catalog& catalog) {
                // Keeps a sync state that is already there, as it may hold sizes or the enabled
                // flag from earlier calls.
                if (!catalog.syncState) catalog.syncState = catalog::LibrarySyncState::create();
                if (size) {
                    catalog::SyncAsset asset{std::string(64, 'a'), *size, catalog::BookFormat::pdf, {}};
                    // Filed under "book." and the book's id, so a second call for the same book
                    // can supply a size that was not known before.
                    catalog.syncState->setDocumentAsset(asset, "book." + listingBookID(n).uuidString());
                }
                catalog::RemovedDownload record =
                    catalog::RemovedDownload::make("account", std::nullopt, catalog::BookFormat::pdf);
                record.isCommitted = true;
                // Assignment replaces an earlier record, so calling this twice for one book still
                // counts as one removed download.
                catalog.removedDownloads[listingBookID(n)] = record;
            });
        });
    }

    // Expects a sync state to exist; the tests call this after removeDownload, which creates one
    // where there is none.
    void setSyncEnabled(bool enabled) {
        onMain([&] { store_->modifyCatalog([&](Catalog& catalog) { catalog.syncState->enabled = enabled; }); });
    }
};

TEST_F(ListingDownloadAllTest, HiddenWithoutRemovedDownloadsOrWithoutCloudSync) {
    BookListing& listing = listingOver(threeBooks(), false);
    removeDownload(1, 1500);
    EXPECT_FALSE(listing.moreMenu().has(TestMenuAction::downloadAll));  // cloud sync unavailable

    // Opens a new catalog of three books, which does not contain the record written above.
    BookListing& available = cloudListing();
    EXPECT_FALSE(available.moreMenu().has(TestMenuAction::downloadAll));  // nothing removed
}

TEST_F(ListingDownloadAllTest, TheTitleHasThreeFormsAndTheSizeIsSummedOncePerStamp) {
    BookListing& listing = cloudListing();
    removeDownload(1, std::nullopt);
    MoreMenu menu = listing.moreMenu();
    ASSERT_TRUE(menu.has(TestMenuAction::downloadAll));
    EXPECT_EQ(menu.item(TestMenuAction::downloadAll)->title, "Download All");  // 0 bytes known
    EXPECT_EQ(menu.item(TestMenuAction::downloadAll)->symbol, "icloud.and.arrow.down");
    EXPECT_FALSE(menu.item(TestMenuAction::downloadAll)->enabled);  // sync is off
    // Sync decides whether the item is enabled, and the removed download decides whether it is
    // there.
    setSyncEnabled(true);
    EXPECT_TRUE(listing.moreMenu().item(TestMenuAction::downloadAll)->enabled);

    // Book 1 still has no known size, so the 1,500 bytes of book 2 are a lower bound. They are
    // shown in thousands as 1.5 kB, with a no-break space before the unit.
    removeDownload(2, 1500);
    EXPECT_EQ(listing.moreMenu().item(TestMenuAction::downloadAll)->title, "Download All (at least 1.5\u00a0kB)");
    // Now both sizes are known: 1,234,567 + 1,500 = 1,236,067 bytes, shown as 1.2 MB and without
    // "at least".
    removeDownload(1, 1'234'567);
    EXPECT_EQ(listing.moreMenu().item(TestMenuAction::downloadAll)->title, "Download All (1.2\u00a0MB)");

    // Opening the menu again sums nothing while the stamp holds.
    const std::int64_t builds = listing.memo.downloadSize.builds();
    for (int i = 0; i < 3; ++i) listing.moreMenu();
    EXPECT_EQ(listing.downloadAllTitle(), "Download All (1.2\u00a0MB)");
    EXPECT_EQ(listing.memo.downloadSize.builds(), builds);
    // A new asset value changes the stamp.
    removeDownload(3, 500);
    EXPECT_EQ(listing.downloadAllTitle(), "Download All (1.2\u00a0MB)");
    EXPECT_EQ(listing.memo.downloadSize.builds(), builds + 1);
}

TEST_F(ListingDownloadAllTest, TheActionRequestsEveryRemovedDownloadWithoutWaiting) {
    BookListing& listing = cloudListing();
    removeDownload(1, 1500);
    // A removed download of unknown size has to be requested like the others.
    removeDownload(3, std::nullopt);
    setSyncEnabled(true);
    ASSERT_EQ(store_->removedDownloadBookIDs().size(), 2u);
    onMain([&] { listing.downloadAllAction(); });  // the task runs on the main executor
    // The action returns before the downloads are done, so the executor is run until the store
    // lists no removed download any more.
    main_.runUntil([&] { return store_->removedDownloadBookIDs().empty(); });
    EXPECT_TRUE(store_->removedDownloadBookIDs().empty());
    EXPECT_FALSE(listing.moreMenu().has(TestMenuAction::downloadAll));
}

// ---- The filter menu and chips ------------------------------------------------------------------

TEST_F(ListingScreenTest, WithoutTagsTheTagPickerIsDisabled) {
    BookListing& listing = listingOver(threeBooks());
    const FilterMenu menu = listing.filterMenuContent();
    ASSERT_EQ(menu.pickers.size(), 6u);
    // With no tags the picker holds just "All Books", which is also the chosen option, so there is
    // nothing to pick.
    EXPECT_FALSE(menu.picker(Field::tag).enabled);
    EXPECT_EQ(titlesOf(menu.picker(Field::tag)), (std::vector<std::string>{"All Books"}));
    EXPECT_TRUE(menu.picker(Field::tag).options[0].chosen);
    EXPECT_EQ(titlesOf(menu.picker(Field::length)),
              (std::vector<std::string>{"Any Length", "Up to 50 Pages", "51 to 200 Pages", "Over 200 Pages"}));
    EXPECT_EQ(titlesOf(menu.picker(Field::opened)),
              (std::vector<std::string>{"Any Time", "Today", "Last 7 Days", "Last 30 Days", "Last Year"}));
    EXPECT_EQ(titlesOf(menu.picker(Field::rating)),
              (std::vector<std::string>{"Any Rating", "5 Stars or More", "4 Stars or More", "3 Stars or More",
                                        "2 Stars or More", "1 Star or More"}));
    EXPECT_FALSE(menu.offersNewCollection);
    EXPECT_FALSE(menu.offersClearFilters);
    EXPECT_EQ(listing.filterMenuLabel(), (MenuLabel{"Filter", "line.3.horizontal.decrease.circle"}));

    std::optional<UUID> tag;
    // One tag is enough to enable the picker. The menu is asked for again because the one above
    // was made before the tag existed.
    change([&](Catalog& catalog) { tag = catalog.addTag("Later", std::nullopt); });
    EXPECT_TRUE(listing.filterMenuContent().picker(Field::tag).enabled);
    EXPECT_EQ(titlesOf(listing.filterMenuContent().picker(Field::tag)),
              (std::vector<std::string>{"All Books", "Later"}));
}

TEST_F(ListingScreenTest, AChosenKindStaysOfferedAfterItsLastBookIsDeleted) {
    BookListing& listing =
        listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2, "Novel", catalog::BookFormat::epub)}));
    EXPECT_EQ(titlesOf(listing.filterMenuContent().picker(Field::kind)),
              (std::vector<std::string>{"All Types", "PDF", "EPUB"}));
    listing.chooseFilterOption(Field::kind, BookKind::pdf);
    EXPECT_EQ(listing.filter.kind, BookKind::pdf);
    // The filled symbol tells that a filter is active; without one the plain circle is shown.
    EXPECT_EQ(listing.filterMenuLabel().symbol, "line.3.horizontal.decrease.circle.fill");
    change([](Catalog& catalog) { catalog.removeBook(listingBookID(1)); });
    // No PDF is left in the library, yet the kind stays among the options because it is chosen.
    // Without it the picker would show no choice for a filter that is still in force.
    const FilterPicker kinds = listing.filterMenuContent().picker(Field::kind);
    EXPECT_EQ(titlesOf(kinds), (std::vector<std::string>{"All Types", "PDF", "EPUB"}));
    EXPECT_TRUE(kinds.options[1].chosen);
    EXPECT_EQ(kinds.options[1].symbol, "doc.richtext");
    // Choosing "All Types" lets it go.
    listing.chooseFilterOption(Field::kind, std::monostate{});
    EXPECT_EQ(titlesOf(listing.filterMenuContent().picker(Field::kind)),
              (std::vector<std::string>{"All Types", "EPUB"}));
}

TEST_F(ListingScreenTest, RemovingTheRatingChipKeepsTheOtherFilters) {
    Catalog library = threeBooks();
    const UUID tag = *library.addTag("Poetry", std::nullopt);
    BookListing& listing = listingOver(library);
    // Each field takes a value of its own type: an id for the tag, then a kind, a length, a
    // period, or a 64-bit number of stars.
    listing.chooseFilterOption(Field::tag, tag);
    listing.chooseFilterOption(Field::kind, BookKind::pdf);
    listing.chooseFilterOption(Field::length, catalog::BookLength::medium);
    listing.chooseFilterOption(Field::added, catalog::BookPeriod::week);
    listing.chooseFilterOption(Field::opened, catalog::BookPeriod::year);
    listing.chooseFilterOption(Field::rating, std::int64_t{3});
    listing.setUnfinishedOnly(true);

    using Kind = FilterChipValue::Kind;
    std::vector<FilterChipValue> chips = listing.filterChips();
    // The chips come in a set order, with the tag first and "Unfinished Only" last, and the
    // indices below depend on it.
    ASSERT_EQ(chips.size(), 7u);
    EXPECT_EQ(chips[0].kind, Kind::tag);
    EXPECT_EQ(chips[0].tag->name, "Poetry");
    EXPECT_EQ(chips[1].title, "PDF");
    EXPECT_EQ(chips[2].title, "51 to 200 Pages");
    // Added and opened share the same names for their periods, so these chips carry a prefix that
    // tells them apart.
    EXPECT_EQ(chips[3].title, "Added: Last 7 Days");
    EXPECT_EQ(chips[4].title, "Opened: Last Year");
    EXPECT_EQ(chips[5], (FilterChipValue{Kind::rating, "3 Stars or More", "star", std::nullopt}));
    EXPECT_EQ(chips[6], (FilterChipValue{Kind::unfinished, "Unfinished Only", "checkmark.seal", std::nullopt}));

    // Clears the field behind this chip alone, which leaves six of the seven.
    listing.removeFilterChip(Kind::rating);
    EXPECT_FALSE(listing.filter.rating);
    EXPECT_EQ(listing.filter.kind, BookKind::pdf);
    EXPECT_EQ(listing.filter.length, catalog::BookLength::medium);
    EXPECT_EQ(listing.filter.added, catalog::BookPeriod::week);
    EXPECT_EQ(listing.filter.opened, catalog::BookPeriod::year);
    EXPECT_TRUE(listing.filter.unfinishedOnly);
    EXPECT_EQ(listing.tagFilter, tag);
    EXPECT_EQ(listing.filterChips().size(), 6u);

    // A tag that left the catalog shows no chip; the filter stays active.
    change([&](Catalog& catalog) { catalog.removeTag(tag); });
    EXPECT_EQ(listing.tagFilter, tag);
    // tagFilter still holds the id, but the catalog has no tag to show for it, so the chip for the
    // kind moves to the front.
    EXPECT_EQ(listing.filterChips().front().kind, Kind::kind);
}

TEST_F(ListingScreenTest, FlaggedOnlyAloneOffersANewCollectionButNoClearingAndNoChips) {
    BookListing& listing = listingOver(threeBooks());
    // The flag switch is kept apart from the filter. It can become a condition of a new
    // collection, but it does not count as an active filter, so there is nothing to clear.
    listing.flaggedOnly = true;
    const FilterMenu menu = listing.filterMenuContent();
    EXPECT_TRUE(menu.offersNewCollection);
    EXPECT_TRUE(menu.newCollectionEnabled);
    EXPECT_FALSE(menu.offersClearFilters);
    EXPECT_FALSE(listing.filtersActive());
    EXPECT_TRUE(listing.filterChips().empty());
}

TEST_F(ListingScreenTest, ANewCollectionFromASearchInACollectionHasExactlyTwoConditions) {
    Catalog library = threeBooks();
    const catalog::Shelf shelf{UUID::random(), "Shelf", catalog::CollectionIcon::stack, std::nullopt, false,
                               std::nullopt, {}};
    library.addCollection(shelf, {listingBookID(1)});
    BookListing& listing = listingOver(library);
    listing.shelfID = shelf.id;
    listing.search = "  word  ";
    ASSERT_TRUE(listing.filterMenuContent().offersNewCollection);
    // Prepares newCollection for the sheet: an untitled collection with a rule and no books added
    // by hand.
    listing.newCollectionFromFilter();
    ASSERT_TRUE(listing.newCollection);
    EXPECT_TRUE(listing.newCollection->bookIDs.empty());
    const catalog::Shelf& made = listing.newCollection->shelf;
    EXPECT_EQ(made.title, "");
    EXPECT_EQ(made.icon, catalog::CollectionIcon::stack);
    ASSERT_TRUE(made.rule);
    EXPECT_EQ(made.rule->mode, catalog::CollectionRuleMode::onlyMatching);
    EXPECT_EQ(made.rule->match, catalog::CollectionRuleMatch::all);
    ASSERT_EQ(made.rule->conditions.size(), 2u);
    // The first condition keeps the new collection within the one now shown. The second carries
    // the search, with the spaces around "word" removed.
    EXPECT_EQ(made.rule->conditions[0].field, catalog::CollectionCondition::Field::collection);
    EXPECT_EQ(made.rule->conditions[0].op, catalog::CollectionCondition::Operator::isIn);
    EXPECT_EQ(made.rule->conditions[0].shelfID, shelf.id);
    EXPECT_EQ(made.rule->conditions[1].field, catalog::CollectionCondition::Field::title);
    EXPECT_EQ(made.rule->conditions[1].op, catalog::CollectionCondition::Operator::contains);
    EXPECT_EQ(made.rule->conditions[1].text, "word");
    // Nothing is stored until the sheet saves it.
    EXPECT_EQ(store_->catalog().shelves.size(), 1u);
}

TEST_F(ListingScreenTest, SortingInTheArchiveChangesOnlyTheArchiveOrder) {
    BookListing& listing = listingOver(threeBooks());
    ASSERT_EQ(BookListing::sortOrderOptions().size(), 7u);
    EXPECT_EQ(BookListing::sortOrderOptions()[2], (std::pair<BookSortOrder, std::string>{
                                                      BookSortOrder::recentlyOpened, "Recently Opened"}));
    listing.archived = true;
    // The setter follows the archived switch, so this writes archiveSortOrder and leaves the
    // library's own order manual.
    onMain([&] { listing.sortOrderBindingSet(BookSortOrder::oldest); });
    main_.runReady();
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).archiveSortOrder, BookSortOrder::oldest);
    EXPECT_EQ(store_->catalog().arrangement(std::nullopt).sortOrder, BookSortOrder::manual);
    EXPECT_EQ(listing.sortOrderBindingGet(), BookSortOrder::oldest);
    // The getter follows the same switch, so it now returns the other stored order.
    listing.archived = false;
    EXPECT_EQ(listing.sortOrderBindingGet(), BookSortOrder::manual);
}

TEST_F(ListingScreenTest, TheRuleBannerSummarisesTheRuleAndOpensItsEditor) {
    Catalog library = threeBooks();
    catalog::Shelf shelf{UUID::random(), "Adds", catalog::CollectionIcon::stack, std::nullopt, false, std::nullopt, {}};
    shelf.rule = catalog::CollectionRule{
        catalog::CollectionRuleMode::addMatching, catalog::CollectionRuleMatch::all,
        {catalog::CollectionCondition::make(catalog::CollectionCondition::Field::flagged)}};
    library.addCollection(shelf, {});
    BookListing& listing = listingOver(library);
    // Without a collection there is no rule to summarise, so the banner is empty.
    EXPECT_FALSE(listing.ruleBanner());  // the whole library
    listing.shelfID = shelf.id;
    ASSERT_TRUE(listing.ruleBanner());
    // A rule that adds matching books gets the plus symbol and the wording "Adds books", and a
    // single condition is written in the singular.
    EXPECT_EQ(*listing.ruleBanner(),
              (RuleBanner{"plus.circle", "Adds books matching 1 condition automatically.", "Edit Conditions"}));
    // Places the collection in editingRules, from which the test reads which one the editor is
    // opened for.
    listing.editCollectionRules();
    ASSERT_TRUE(listing.editingRules);
    EXPECT_EQ(listing.editingRules->id, shelf.id);
}

// ---- Settings and the pinch ---------------------------------------------------------------------

TEST_F(ListingScreenTest, ThePinchStoresTheWidthOnceAndOnlyInTheGrid) {
    BookListing& listing = listingOver(threeBooks());
    EXPECT_EQ(listing.thumbnailWidth, 160.0);
    struct Case {
        bool covers, flow;
        double factor;
        // The width expected in the settings, or empty where pinching has no effect.
        std::optional<double> stored;
    };
    // From 160, a factor of 3 would give 480 and is held at 300, and 0.4 would give 64 and is held
    // at 85. The list and the cover flow ignore the pinch.
    for (const Case c : {Case{true, false, 3, 300.0}, Case{true, false, 0.4, 85.0}, Case{false, false, 3, std::nullopt},
                         Case{true, true, 0.4, std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.factor) + (c.covers ? " covers" : " list") + (c.flow ? " flow" : ""));
        defaults_.remove("libraryThumbnailWidth");
        // Makes the listing's value follow the removed setting, so each case starts from 160 and
        // not from the width stored by the one before.
        listing.thumbnailWidth.reload();
        listing.showsCovers = c.covers;
        listing.flowsCovers = c.flow;
        listing.magnifyThumbnails(c.factor);
        if (c.stored) {
            EXPECT_EQ(listing.magnification, c.factor);
            EXPECT_EQ(listing.gridColumns().minimum, *c.stored);  // the covers resize live
            EXPECT_FALSE(storedWidth());                          // nothing written while it runs
        } else {
            EXPECT_EQ(listing.magnification, 1);
        }
        // Writes the limited width and sets the magnification back to 1; if the factor stayed, it
        // would be applied again on top of the new width.
        listing.commitMagnification(c.factor);
        EXPECT_EQ(listing.magnification, 1);
        EXPECT_EQ(storedWidth(), c.stored);
        EXPECT_EQ(listing.thumbnailWidth, c.stored.value_or(160));
    }
}

TEST_F(ListingScreenTest, AWidthThatIsNotAFiniteNumberReadsAs160) {
    // Settings files written by hand; the store's settings are read on first use, after this.
    std::filesystem::create_directories(defaults_.file().parent_path());
    {
        // The inner block closes the file, so its text is on disk before the listing reads the
        // settings.
        std::ofstream file(defaults_.file());
        // 1e999 lies beyond the largest double, about 1.8e308, so it has no finite value.
        file << R"({"libraryThumbnailWidth": 1e999, "libraryGroupsByTag": true})";
    }
    BookListing& listing = listingOver(threeBooks());
    listing.showsCovers = true;
    EXPECT_EQ(listing.thumbnailWidth, 160.0);
    EXPECT_EQ(listing.gridColumns().minimum, 160.0);
    EXPECT_TRUE(std::isfinite(*listing.gridColumns().maximum));

    for (const char* text : {R"({"libraryThumbnailWidth": "wide"})", R"({"libraryThumbnailWidth": -1e999})",
                             R"({"libraryThumbnailWidth": null})", R"({"libraryThumbnailWidth": 212})"}) {
        SCOPED_TRACE(text);
        const std::filesystem::path path = folder_.path() / "hand.json";
        {
            std::ofstream file(path);
            file << text;
        }
        // A new object for each text, so that the settings are read from the file just rewritten.
        UserDefaults fromFile(path);
        // The last text is the counterexample: 212 is a usable number and has to be returned,
        // which shows that 160 is a fallback and not the answer to any file.
        EXPECT_EQ(readListingSetting(fromFile, "libraryThumbnailWidth", 160.0),
                  std::string_view(text).find("212") != std::string_view::npos ? 212.0 : 160.0);
    }
}

TEST_F(ListingScreenTest, SettingsAreSharedByEveryListingAndPersisted) {
    BookListing& first = listingOver(threeBooks());
    // A separate listing on the same store; whatever it sees of the first one's settings has to
    // reach it through what they share.
    BookListing second(*store_, clock_, catalog::Calendar::inTimeZone("UTC"));
    EXPECT_TRUE(first.showsTags);
    EXPECT_FALSE(second.groupsByTag);
    // Compared later to show that the second listing is notified of the change and does not merely
    // return the new value when asked.
    const std::uint64_t before = second.changes.get();
    first.groupsByTag = true;
    first.spaciousRows = true;
    EXPECT_TRUE(second.groupsByTag);
    EXPECT_TRUE(second.spaciousRows);
    EXPECT_GT(second.changes.get(), before);
    EXPECT_EQ(defaults_.boolean("libraryGroupsByTag"), true);
    EXPECT_EQ(defaults_.boolean("librarySpaciousListRows"), true);
    EXPECT_FALSE(defaults_.value("libraryShowsBookshelf"));  // unchanged settings are not written
}

// ---- The catalog snapshot -----------------------------------------------------------------------

TEST_F(ListingScreenTest, ACoveredListIgnoresReadingButFollowsDeletions) {
    Catalog library = threeBooks();
    // Sorted by last opening, so that reading a book moves it in a live list and the frozen copy
    // can be told apart.
    library.setSortOrder(BookSortOrder::recentlyOpened, std::nullopt, false);
    BookListing& listing = listingOver(library);
    const std::vector<UUID> before = idsOf(listing.listing().entries);
    const CatalogContent content = listing.catalogContent();

    listing.covered = true;
    // Has to be called after covered is set; the copy in frozen is there once it has run, and the
    // same call later lets it go.
    listing.coveredChanged();
    ASSERT_TRUE(listing.frozen);
    // Reading the last book would bring it to the top of a live list.
    onMain([&] { store_->setCurrentPage(before.back(), 5); });
    main_.runReady();
    EXPECT_EQ(idsOf(listing.listing().entries), before);
    // The catalog content has to stay equal as well, although the store has recorded the reading
    // in the meantime.
    EXPECT_EQ(listing.catalogContent(), content);

    // A book deleted elsewhere leaves the covered list, which takes a fresh copy of the catalog
    // (the read book now first).
    change([&](Catalog& catalog) { catalog.removeBook(before.front()); });
    // With a, b, c for the first order, c was read and a deleted. The fresh copy puts c first and
    // leaves b after it.
    EXPECT_EQ(idsOf(listing.listing().entries), (std::vector<UUID>{before[2], before[1]}));

    // Uncovered, the list reads the live catalog again.
    listing.covered = false;
    listing.coveredChanged();
    EXPECT_FALSE(listing.frozen);
    // Reading the second book now brings it to the front, since the order comes from the live
    // catalog again.
    onMain([&] { store_->setCurrentPage(before[1], 7); });
    main_.runReady();
    EXPECT_EQ(idsOf(listing.listing().entries), (std::vector<UUID>{before[1], before[2]}));
}

}  // namespace
}  // namespace quillary::shell::testing
