/*
 * Checks how a library window's state reacts to selections, settings, open books and changes in
 * the store behind it. Tests that need a catalog save or load a small one, put a LibraryView over
 * the store and then compare the view's observable values with what each step should leave.
 * Settings live in an object that several views can share, so a change made through one view can
 * show in another. Catalog edits go through onMain, and where the saved copy matters the main loop
 * runs before the library is read back.
 */
#include "app/shell/library_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/library_store/library_store.h"
#include "app/shell/tests/shell_fixture.h"
#include "base/json.h"

namespace quillary::shell::library_view_test {
namespace {

using testing::shellTestBook;
using testing::shellTestID;
using testing::shellTestShelf;

class LibraryViewTest : public testing::ShellStoreFixture {
protected:
    // Shelf n gets the id shellTestID(1000 + n), so Poetry is 1002 in the tests below, while the
    // single book has the id shellTestID(1). Tests rely on this order and on these ids when they
    // select, move or remove collections.
    catalog::Catalog threeCollections() {
        catalog::Catalog library;
        library.shelves = {shellTestShelf(1, "Essays"), shellTestShelf(2, "Poetry", true), shellTestShelf(3, "Novels")};
        library.books.push_back(shellTestBook(1));
        return library;
    }
    // The fixture owns the view through views_, so the returned reference stays good when further
    // views are added: the vector may move its pointers, but the views they point to stay where
    // they are.
    LibraryView& viewOver(library_store::LibraryStore& store) {
        views_.push_back(std::make_unique<LibraryView>(store, settings_, main_));
        return *views_.back();
    }
    // Reads the fixture's own store_, so it follows the store that the test last put there, and
    // gives the titles in catalog order, which the move tests compare as a whole.
    std::vector<std::string> shelfTitles() const {
        std::vector<std::string> titles;
        for (const catalog::Shelf& shelf : store_->catalog().shelves) titles.push_back(shelf.title);
        return titles;
    }

    // Declared before views_ because members are destroyed in reverse order: the views built over
    // these settings go first, and the settings outlive them.
    LibraryDefaults settings_{defaults_};
    std::vector<std::unique_ptr<LibraryView>> views_;
};

TEST_F(LibraryViewTest, ANewWindowStartsWithTheLibraryAndNothingOpen) {
    LibraryView& view = viewOver(*makeStore());
    EXPECT_EQ(view.selection.get(), LibrarySelection::all());
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::automatic);
    EXPECT_EQ(view.savedColumnVisibility.get(), std::nullopt);
    EXPECT_EQ(view.compactColumn.get(), SplitColumn::detail);
    EXPECT_EQ(view.search.get(), "");
    EXPECT_FALSE(view.searchFocused.get());
    EXPECT_FALSE(view.showsReadingSettings.get());
    EXPECT_FALSE(view.collectionEdit.get());
    EXPECT_FALSE(view.shelfToRemove.get());
    EXPECT_TRUE(view.showsCovers.get());
    EXPECT_FALSE(view.flowsCovers.get());
    EXPECT_FALSE(view.galleryAlwaysDark.get());
    EXPECT_FALSE(view.showsCollectionArchive.get());
    EXPECT_TRUE(view.path.get().empty());
    EXPECT_FALSE(view.flaggedOnly.get());
    EXPECT_TRUE(view.readingOrder.get().empty());
    EXPECT_EQ(view.window, nullptr);
    EXPECT_FALSE(view.opensBesideList.get());
}

TEST_F(LibraryViewTest, PersistedMembersAreSharedSettings) {
    defaults_.set("libraryShowsCovers", false);
    defaults_.set("libraryFlowsCovers", "yes");  // another type reads as the default
    // Both views below take this object instead of the fixture's settings_. Sharing one object is
    // what lets a value set through the first view be read through the second.
    LibraryDefaults settings(defaults_);
    EXPECT_FALSE(settings.showsCovers.get());
    EXPECT_FALSE(settings.flowsCovers.get());

    auto store = makeStore();
    LibraryView first(*store, settings, main_);
    LibraryView second(*store, settings, main_);
    first.flowsCovers.set(true);
    first.opensBesideList.set(true);
    EXPECT_TRUE(second.flowsCovers.get());
    EXPECT_EQ(defaults_.boolean("libraryFlowsCovers"), true);
    // The stored key ends in a 2, unlike the member's name. Changing the key would make the app
    // lose the value that people have already saved.
    EXPECT_EQ(defaults_.boolean("libraryOpensBesideList2"), true);
    // The other window rearranged its columns too.
    EXPECT_EQ(second.columnVisibility.get(), ColumnVisibility::doubleColumn);
    // A new object over the same defaults_ reads the value back, which shows that it was written
    // through and not just kept in memory by the shared settings.
    EXPECT_EQ(LibraryDefaults(defaults_).flowsCovers.get(), true);
}

TEST_F(LibraryViewTest, TheWindowPlacementReadsBackAndUnusableValuesReadAsTheDefault) {
    LibraryDefaults settings(defaults_);
    // With nothing stored, the placement is 1120 by 800 and not maximized. The cases below fall
    // back to these same numbers.
    EXPECT_EQ(settings.windowPlacement(), (WindowPlacement{1120, 800, false}));
    settings.saveWindowPlacement({900, 640, true});
    EXPECT_EQ(LibraryDefaults(defaults_).windowPlacement(), (WindowPlacement{900, 640, true}));

    // Each field falls back by itself. A stored width of 10 with a height of 700 gives 1120 by
    // 700, because only the width is refused; 640.5 is refused as a width too, while the 480 and
    // the maximized flag beside it are kept. A value that isn't an object gives the whole default.
    struct Case {
        const char* stored;
        WindowPlacement expected;
    };
    const Case cases[] = {
        {R"("wide")", {1120, 800, false}},
        {R"({"width": 10, "height": 700})", {1120, 700, false}},
        {R"({"width": 1.5e9, "height": -3, "maximized": "yes"})", {1120, 800, false}},
        {R"({"width": 640.5, "height": 480, "maximized": true})", {1120, 480, true}},
        {R"({"width": 99999, "height": 360})", {1120, 360, false}},
    };
    for (const Case& c : cases) {
        // The value goes straight into defaults_ while settings stays the same object, so
        // windowPlacement() has to follow the stored value and not a copy taken when settings was
        // built.
        defaults_.set("libraryWindow", json::parse(c.stored));
        EXPECT_EQ(settings.windowPlacement(), c.expected) << c.stored;
    }
}

TEST_F(LibraryViewTest, ListTitleFallsBackToLibraryForARemovedCollection) {
    library_store::LibraryStore& store = loadedStore(threeCollections());
    LibraryView& view = viewOver(store);
    EXPECT_EQ(view.listTitle(), "Library");
    view.select(LibrarySelection::archive());
    EXPECT_EQ(view.listTitle(), "Archive");
    view.select(LibrarySelection::shelf(shellTestID(1002)));
    EXPECT_EQ(view.listTitle(), "Poetry");
    EXPECT_EQ(view.selectedShelfID(), shellTestID(1002));
    // The view still had this collection selected when it was removed, and nothing selects another
    // before the next check. The title therefore has to cope with an id that the catalog no longer
    // knows.
    onMain([&] { store.removeCollection(shellTestID(1002)); });
    EXPECT_EQ(view.listTitle(), "Library");
    view.select(std::nullopt);
    EXPECT_EQ(view.listTitle(), "Library");
    EXPECT_EQ(view.selectedShelfID(), std::nullopt);
}

TEST_F(LibraryViewTest, ShowsArchivedFollowsTheSelection) {
    library_store::LibraryStore& store = loadedStore(threeCollections());
    LibraryView& view = viewOver(store);
    // The expected value is true for the archive selection itself, or for a shelf with the
    // collection's archive turned on. With the whole library or no selection, the
    // collectionArchive flag has no effect even when it is true.
    struct ArchiveCase {
        std::optional<LibrarySelection> selection;
        bool collectionArchive;
        bool archived;
    };
    const ArchiveCase cases[] = {
        {LibrarySelection::archive(), false, true},
        {LibrarySelection::all(), true, false},  // Library ignores the collection's archive
        {LibrarySelection::all(), false, false},
        {LibrarySelection::shelf(shellTestID(1001)), true, true},
        {LibrarySelection::shelf(shellTestID(1001)), false, false},
        {std::nullopt, true, false},
    };
    for (const ArchiveCase& each : cases) {
        // Selecting comes before setting the flag, since a changed selection clears
        // showsCollectionArchive and would wipe out the value this case wants to test.
        view.select(each.selection);
        view.showsCollectionArchive = each.collectionArchive;
        EXPECT_EQ(view.showsArchived(), each.archived);
        EXPECT_EQ(view.listingValues().archived, each.archived);
    }
    // A new selection turns the collection's archive off.
    view.select(LibrarySelection::shelf(shellTestID(1002)));
    // The last case left the flag true with nothing selected, so the false seen here can only come
    // from selecting the shelf.
    EXPECT_FALSE(view.showsCollectionArchive.get());
}

// Five conditions must hold together: the store is loaded, covers are shown, they flow, the
// always-dark setting is on and the path is empty. The test breaks one at a time and restores it
// before breaking the next, so each false has a single cause.
TEST_F(LibraryViewTest, GalleryForcesDarkOnlyInTheFlowWithNothingOpenOnceLoaded) {
    saveLibrary(threeCollections());
    auto store = makeStore();
    LibraryView& view = viewOver(*store);
    view.showsCovers.set(true);
    view.flowsCovers.set(true);
    view.galleryAlwaysDark.set(true);
    // The three settings are already on here, which leaves the unfinished load as the only reason
    // for the answer to be false.
    EXPECT_FALSE(view.galleryForcesDark());  // loading
    run(store->load());
    EXPECT_TRUE(view.galleryForcesDark());
    view.openBookFromList(shellTestID(1));
    EXPECT_FALSE(view.galleryForcesDark());  // a book is open
    view.popPath();
    EXPECT_TRUE(view.galleryForcesDark());
    view.flowsCovers.set(false);
    EXPECT_FALSE(view.galleryForcesDark());  // the grid
    view.flowsCovers.set(true);
    view.showsCovers.set(false);
    EXPECT_FALSE(view.galleryForcesDark());  // the list
    view.showsCovers.set(true);
    view.galleryAlwaysDark.set(false);
    EXPECT_FALSE(view.galleryForcesDark());
}

TEST_F(LibraryViewTest, ColumnsOfBothLayoutsAndTheFlapsRevealForEachVisibility) {
    LibraryView& over = viewOver(*makeStore());
    EXPECT_EQ(over.columnVisibility.get(), ColumnVisibility::automatic);
    EXPECT_EQ(over.reveal(), (FlapReveal{true, true}));
    // Turning the setting on also rearranges the columns, from automatic to doubleColumn, and that
    // hides the first flap while the second stays revealed.
    over.opensBesideList.set(true);
    EXPECT_EQ(over.columnVisibility.get(), ColumnVisibility::doubleColumn);
    EXPECT_EQ(over.reveal(), (FlapReveal{false, true}));
    // This view is created while the shared setting is already on, so it has to start in
    // doubleColumn without any change reaching it.
    LibraryView& beside = viewOver(*store_);
    EXPECT_EQ(beside.columnVisibility.get(), ColumnVisibility::doubleColumn);
    over.opensBesideList.set(false);

    struct RevealCase {
        ColumnVisibility visibility;
        bool besideList;
        FlapReveal reveal;
    };
    // Four visibilities, each with both layouts. Only doubleColumn depends on the layout: the
    // first flap is hidden beside the list but revealed over it. With detailOnly both flaps are
    // hidden in either layout.
    const RevealCase cases[] = {
        {ColumnVisibility::automatic, false, {true, true}},    {ColumnVisibility::automatic, true, {true, true}},
        {ColumnVisibility::all, false, {true, true}},          {ColumnVisibility::all, true, {true, true}},
        {ColumnVisibility::doubleColumn, false, {true, true}}, {ColumnVisibility::doubleColumn, true, {false, true}},
        {ColumnVisibility::detailOnly, false, {false, false}}, {ColumnVisibility::detailOnly, true, {false, false}},
    };
    for (const RevealCase& each : cases) EXPECT_EQ(flapReveal(each.visibility, each.besideList), each.reveal);
}

TEST_F(LibraryViewTest, AReaderOverTheListHidesTheColumnsAndGivesThemBack) {
    LibraryView& view = viewOver(*makeStore());
    view.columnVisibility = ColumnVisibility::all;
    // Opening a book over the list stores the current visibility, here all, and then switches to
    // detailOnly so that the reader has the window to itself.
    view.updateColumnsForOpenBook(true);
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::detailOnly);
    EXPECT_EQ(view.savedColumnVisibility.get(), ColumnVisibility::all);
    // The columns are at detailOnly by now. If this second call saved them again, the all from
    // before would be lost and closing the book would leave the columns hidden.
    view.updateColumnsForOpenBook(true);  // one saved already
    EXPECT_EQ(view.savedColumnVisibility.get(), ColumnVisibility::all);
    view.updateColumnsForOpenBook(false);
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::all);
    EXPECT_EQ(view.savedColumnVisibility.get(), std::nullopt);
    // With no saved visibility, toggling goes from all to detailOnly and the next toggle brings
    // all back.
    view.toggleColumns();
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::detailOnly);
    view.toggleColumns();
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::all);

    view.opensBesideList.set(true);
    // Beside the list the reader doesn't need to take over the columns, so opening a book leaves
    // doubleColumn alone and saves nothing to restore later.
    view.updateColumnsForOpenBook(true);
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::doubleColumn);
    EXPECT_EQ(view.savedColumnVisibility.get(), std::nullopt);
}

TEST_F(LibraryViewTest, TheReaderShowsTheCatalogsBookAndNothingOnceDeleted) {
    library_store::LibraryStore& store = loadedStore(threeCollections());
    LibraryView& view = viewOver(store);
    view.openBookFromList(shellTestID(1));
    EXPECT_EQ(view.path.get(), std::vector<UUID>{shellTestID(1)});
    ASSERT_TRUE(view.readerBook(shellTestID(1)));
    EXPECT_EQ(view.readerBook(shellTestID(1))->title, "Book 1");
    // No book has the id 99, so the lookup gives nullopt instead of a stale or empty book.
    EXPECT_EQ(view.readerBook(shellTestID(99)), std::nullopt);
    // The path takes the id without checking it against the catalog. Finding out that no such book
    // exists is left to readerBook.
    view.openBookFromList(shellTestID(99));
    EXPECT_EQ(view.path.get(), std::vector<UUID>{shellTestID(99)});  // replaced, not pushed
    view.popPath();
    EXPECT_TRUE(view.path.get().empty());
    // Popping an already empty path must do nothing, so callers need not check it first.
    view.popPath();
    EXPECT_TRUE(view.path.get().empty());
}

TEST_F(LibraryViewTest, CollectionMenuItemsAndTheirEnabling) {
    catalog::Catalog lone;
    // A lone shelf is both first and last, which is why both move items are expected to be
    // disabled.
    lone.shelves = {shellTestShelf(1, "Essays")};
    library_store::LibraryStore& store = loadedStore(lone);
    LibraryView& view = viewOver(store);
    using Action = CollectionMenuItem::Action;
    const std::vector<CollectionMenuItem> items = view.collectionMenu(store.catalog().shelves[0]);
    const std::vector<CollectionMenuItem> expected = {
        {Action::flag, "Flag Collection", "flag", true, false},
        {Action::edit, "Edit Collection", "", true, false},
        {Action::moveUp, "Move Up", "arrow.up", false, false},
        {Action::moveDown, "Move Down", "arrow.down", false, false},
        {Action::remove, "Remove Collection", "", true, true},
    };
    // Comparing whole vectors also fixes the order of the items. The moves test below picks Move
    // Up and Move Down by their positions 2 and 3.
    EXPECT_EQ(items, expected);

    // The flag item's two texts, and its action through the store.
    onMain([&] { view.runCollectionMenu(store.catalog().shelves[0], Action::flag); });
    EXPECT_TRUE(store.catalog().shelves[0].isFlagged);
    const CollectionMenuItem flagged = view.collectionMenu(store.catalog().shelves[0]).front();
    EXPECT_EQ(flagged.title, "Remove Flag");
    EXPECT_EQ(flagged.symbol, "flag.slash");
    onMain([&] { view.runCollectionMenu(store.catalog().shelves[0], Action::flag); });
    EXPECT_FALSE(store.catalog().shelves[0].isFlagged);
    // The catalog in memory changes at once, but the saved library is read only after the main
    // loop has run, so that work queued by the edit can finish.
    main_.run();
    EXPECT_FALSE(loadLibrary().shelves[0].isFlagged);

    onMain([&] { view.runCollectionMenu(store.catalog().shelves[0], Action::edit); });
    // An assertion that stops the test, because the next lines dereference the edit.
    ASSERT_TRUE(view.collectionEdit.get());
    EXPECT_FALSE(view.collectionEdit.get()->isNew);
    EXPECT_EQ(view.collectionEdit.get()->shelf, store.catalog().shelves[0]);
    onMain([&] { view.runCollectionMenu(store.catalog().shelves[0], Action::remove); });
    EXPECT_EQ(view.shelfToRemove.get(), store.catalog().shelves[0]);
    EXPECT_EQ(store.catalog().shelves.size(), 1u);  // removal waits for the confirmation
}

TEST_F(LibraryViewTest, MovesAndDragsHandTheirOffsetsToTheStore) {
    library_store::LibraryStore& store = loadedStore(threeCollections());
    LibraryView& view = viewOver(store);
    const auto shelves = store.catalog().shelves;
    // Reads the menu afresh for the shelf now at this index, so the answer reflects its current
    // position: the first can't move up and the last can't move down.
    auto enabledMoves = [&](std::size_t index) {
        auto items = view.collectionMenu(store.catalog().shelves[index]);
        return std::pair{items[2].enabled, items[3].enabled};
    };
    EXPECT_EQ(enabledMoves(0), std::pair(false, true));
    EXPECT_EQ(enabledMoves(1), std::pair(true, true));
    EXPECT_EQ(enabledMoves(2), std::pair(true, false));

    // A drag onto its own place saves nothing.
    const std::int64_t revision = store.revision().get();
    for (std::size_t index = 0; index < 3; ++index) onMain([&] { view.dropCollection(index, index); });
    EXPECT_EQ(store.revision().get(), revision);

    // The second argument is the index where the shelf ends up, not a gap to insert it before.
    // Moving Essays from 0 to 2 in Essays, Poetry, Novels gives Poetry, Novels, Essays; read as a
    // gap, 2 would have left Essays in the middle.
    onMain([&] { view.dropCollection(0, 2); });
    EXPECT_EQ(shelfTitles(), (std::vector<std::string>{"Poetry", "Novels", "Essays"}));
    onMain([&] { view.dropCollection(2, 0); });
    EXPECT_EQ(shelfTitles(), (std::vector<std::string>{"Essays", "Poetry", "Novels"}));
    onMain([&] { view.dropCollection(1, 2); });
    EXPECT_EQ(shelfTitles(), (std::vector<std::string>{"Essays", "Novels", "Poetry"}));
    // Poetry is at index 2 after the last drag, so moving it up swaps it with Novels and brings
    // back the starting order.
    onMain([&] { view.runCollectionMenu(store.catalog().shelves[2], CollectionMenuItem::Action::moveUp); });
    EXPECT_EQ(shelfTitles(), (std::vector<std::string>{"Essays", "Poetry", "Novels"}));
    onMain([&] { view.runCollectionMenu(store.catalog().shelves[0], CollectionMenuItem::Action::moveDown); });
    EXPECT_EQ(shelfTitles(), (std::vector<std::string>{"Poetry", "Essays", "Novels"}));
    // Three real drags and two menu moves make one revision each. The three drops onto their own
    // place add none.
    EXPECT_EQ(store.revision().get(), revision + 5);
    main_.run();
    EXPECT_EQ(loadLibrary().shelves.front().title, "Poetry");
}

TEST_F(LibraryViewTest, NewCollectionWaitsForTheLoadAndStartsAnEmptyStackCollection) {
    saveLibrary(threeCollections());
    auto store = makeStore();
    LibraryView& view = viewOver(*store);
    EXPECT_FALSE(view.canCreateCollection());
    // Before the load has ended this call must be ignored, leaving no edit behind.
    view.newCollection();
    EXPECT_FALSE(view.collectionEdit.get());
    run(store->load());
    EXPECT_TRUE(view.canCreateCollection());
    view.newCollection();
    ASSERT_TRUE(view.collectionEdit.get());
    // A copy, since the second newCollection below replaces the view's edit and the two ids are
    // compared afterwards.
    const CollectionEdit edit = *view.collectionEdit.get();
    EXPECT_TRUE(edit.isNew);
    EXPECT_EQ(edit.shelf.title, "");
    EXPECT_EQ(edit.shelf.icon, catalog::CollectionIcon::stack);
    EXPECT_EQ(edit.shelf.iconColor, std::nullopt);
    EXPECT_FALSE(edit.shelf.isFlagged);
    EXPECT_EQ(edit.shelf.rule, std::nullopt);
    EXPECT_TRUE(edit.shelf.excludedBookIDs.empty());
    EXPECT_FALSE(edit.shelf.id.isNil());
    // The new id must not match an existing shelf, or saving the edit could not be told apart from
    // changing that shelf.
    for (const catalog::Shelf& shelf : store->catalog().shelves) EXPECT_NE(shelf.id, edit.shelf.id);
    view.newCollection();
    EXPECT_NE(view.collectionEdit.get()->id(), edit.id());  // a fresh id each time
    EXPECT_EQ(store->catalog().shelves.size(), 3u);         // nothing stored until the editor saves
}

TEST_F(LibraryViewTest, ListColumnLoadingUnavailableLoadingAgainThenListing) {
    saveLibrary(threeCollections());
    // Another process holds the library: the load fails and loses nothing.
    auto holder = makeStore();
    run(holder->load());
    // Stops the test if the first store didn't get the library, since the second store's load
    // would then have no reason to fail.
    ASSERT_TRUE(holder->isReady().get());
    auto store = makeStore();
    LibraryView& view = viewOver(*store);
    EXPECT_EQ(view.listContent(), ListContent::loading);
    run(store->load());
    EXPECT_TRUE(store->loadFailed().get());
    EXPECT_EQ(view.listContent(), ListContent::unavailable);
    // The saved library is read from outside the failed store and still has its three shelves, so
    // the failed load didn't overwrite it with an empty one.
    EXPECT_EQ(loadLibrary().shelves.size(), 3u);

    // Letting go of the first store frees the library. This has to happen before tryAgain, or the
    // retry would fail like the first load.
    holder.reset();
    main_.run();
    onMain([&] { view.tryAgain(); });
    EXPECT_EQ(view.listContent(), ListContent::loading);  // loading again until the load ends
    // retryingLoad stays true while the retry runs, so waiting for it to clear marks the end of
    // the load whether it succeeds or fails.
    main_.runUntil([&] { return !view.retryingLoad.get(); });
    EXPECT_TRUE(store->isReady().get());
    EXPECT_EQ(view.listContent(), ListContent::listing);

    // A retry that fails again shows the column unavailable again.
    auto other = makeStore();
    LibraryView& second = viewOver(*other);
    // The store that just loaded is still alive and now holds the library, so it plays the part
    // that holder had above.
    run(other->load());
    EXPECT_EQ(second.listContent(), ListContent::unavailable);
    onMain([&] { second.tryAgain(); });
    EXPECT_EQ(second.listContent(), ListContent::loading);
    main_.runUntil([&] { return !second.retryingLoad.get(); });
    EXPECT_EQ(second.listContent(), ListContent::unavailable);
    EXPECT_EQ(store->catalog().shelves.size(), 3u);
}

TEST_F(LibraryViewTest, ListingValuesAndItsIdentity) {
    library_store::LibraryStore& store = loadedStore(threeCollections());
    LibraryView& view = viewOver(store);
    // Later checks compare with this starting value, so they don't depend on the number a new view
    // begins with.
    const std::uint64_t start = view.listingIdentity.get();
    view.search = "moby";
    view.flaggedOnly = true;
    EXPECT_EQ(view.listingIdentity.get(), start);  // a search keeps the listing's state
    view.select(LibrarySelection::shelf(shellTestID(1003)));
    EXPECT_EQ(view.listingIdentity.get(), start + 1);
    view.select(LibrarySelection::shelf(shellTestID(1003)));
    EXPECT_EQ(view.listingIdentity.get(), start + 1);  // the same selection again is no change
    view.select(LibrarySelection::shelf(shellTestID(1001)));
    EXPECT_EQ(view.listingIdentity.get(), start + 2);

    // These values are a snapshot of the view. The test asks for them again after opening a book
    // and after changing the layout, because the earlier ones would not show the change.
    ListingValues values = view.listingValues();
    EXPECT_EQ(values.library, &store);
    EXPECT_EQ(values.shelfID, shellTestID(1001));
    EXPECT_FALSE(values.archived);
    EXPECT_EQ(values.search, "moby");
    EXPECT_TRUE(values.showsCovers);
    EXPECT_FALSE(values.flowsCovers);
    EXPECT_TRUE(values.flaggedOnly);
    EXPECT_FALSE(values.covered);
    EXPECT_EQ(values.current, std::nullopt);
    // The callables in the snapshot act on the view itself: this one turns on its reading
    // settings, and open puts the book on its path.
    values.showSettings();
    EXPECT_TRUE(view.showsReadingSettings.get());
    values.open(shellTestID(1));
    EXPECT_EQ(view.path.get(), std::vector<UUID>{shellTestID(1)});

    // Over the list: covered, never current. Beside it: covered and current.
    values = view.listingValues();
    EXPECT_TRUE(values.covered);
    EXPECT_EQ(values.current, std::nullopt);
    view.opensBesideList.set(true);
    values = view.listingValues();
    EXPECT_TRUE(values.covered);
    EXPECT_EQ(values.current, shellTestID(1));

    automation::FindInList find = view.findInList();
    EXPECT_TRUE(find.bookOpen);
    EXPECT_TRUE(find.besideList);
    // Focusing the search goes back to the view through the same kind of callable, and is seen as
    // searchFocused turning true.
    find.focus();
    EXPECT_TRUE(view.searchFocused.get());
}

TEST_F(LibraryViewTest, TheMeasuringKeyFollowsTheStoresNextUnmeasuredBook) {
    library_store::LibraryStore& store = loadedStore(threeCollections());
    LibraryView& view = viewOver(store);
    // The key is compared with a plain yes or no: whether the store still has an unmeasured book,
    // not which one it is.
    onMain([&] { EXPECT_EQ(view.measuringKey(), store.nextUnmeasuredBook().has_value()); });
    // The handle is kept so that the test can tell that measuring has ended once the main loop has
    // run its work.
    TaskHandle<void> measuring = view.startMeasuring();
    main_.run();
    EXPECT_TRUE(measuring.isDone());
}

}  // namespace
}  // namespace quillary::shell::library_view_test
