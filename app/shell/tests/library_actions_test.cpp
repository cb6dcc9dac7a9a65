// The list column's toolbar, the window's imports, alerts, open requests, column rule and book
// switching, on the view model over a real store (virtual time).

#include <gtest/gtest.h>

#include <cairo-pdf.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/library_view.h"
#include "app/shell/tests/shell_fixture.h"
#include "base/json.h"

namespace quillary::shell::library_actions_test {

using library_store::testing::internals;
namespace {

namespace fs = std::filesystem;
using testing::shellTestBook;
using testing::shellTestID;
using testing::shellTestShelf;
using Kind = ToolbarItem::Kind;

void writeActionsTestPDF(const fs::path& path) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 200, 300);
    cairo_t* context = cairo_create(surface);
    cairo_show_page(context);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

// Fake windows: only their addresses are compared, never dereferenced.
Gtk::Window* fakeWindow(int& storage) { return reinterpret_cast<Gtk::Window*>(&storage); }

class FakeWindowOrder : public LibraryWindowOrder {
public:
    std::vector<Gtk::Window*> libraryWindows() const override { return windows; }
    std::vector<Gtk::Window*> windows;
};

class LibraryActionsTest : public testing::ShellStoreFixture {
protected:
    void SetUp() override { LibraryView::openWindowCount = 0; }

    catalog::Catalog library() {
        catalog::Catalog value;
        value.shelves = {shellTestShelf(1, "Essays"), shellTestShelf(2, "Poetry")};
        value.books = {shellTestBook(1), shellTestBook(2), shellTestBook(3), shellTestBook(4)};
        return value;
    }
    LibraryView& viewOver(library_store::LibraryStore& store) {
        views_.push_back(std::make_unique<LibraryView>(store, settings_, main_));
        return *views_.back();
    }
    std::vector<Kind> kinds(const LibraryView& view) {
        std::vector<Kind> result;
        for (const ToolbarItem& item : view.toolbarContent()) result.push_back(item.kind);
        return result;
    }
    static const ToolbarItem& item(const std::vector<ToolbarItem>& items, Kind kind) {
        return *std::find_if(items.begin(), items.end(), [&](const ToolbarItem& each) { return each.kind == kind; });
    }
    static std::vector<std::string> titles(const std::vector<ToolbarMenuEntry>& entries) {
        std::vector<std::string> result;
        for (const ToolbarMenuEntry& entry : entries) {
            result.push_back(entry.kind == ToolbarMenuEntry::Kind::divider ? "—" : entry.title);
        }
        return result;
    }
    // `count` PDF files in a fresh folder.
    std::vector<URL> pdfFiles(int count, const std::string& folderName = "picked") {
        const fs::path folder = folder_.path() / folderName;
        fs::create_directories(folder);
        std::vector<URL> urls;
        for (int index = 0; index < count; ++index) {
            const fs::path file = folder / ("book-" + std::to_string(index) + ".pdf");
            writeActionsTestPDF(file);
            urls.push_back(*URL::fileURL(file));
        }
        return urls;
    }
    // Records every request the store queues.
    void recordRequests(library_store::LibraryStore& store) {
        requestsSeen_ = testing::recordImportRequests(store, requests_);
    }
    void settle(library_store::LibraryStore& store) {
        main_.runUntil([&] {
            return !store.processingImportRequests().get() && store.importRequests().get().empty() &&
                   !store.isImporting().get();
        });
    }
    std::size_t booksIn(library_store::LibraryStore& store, const UUID& shelfID) {
        std::size_t count = 0;
        for (const catalog::Book& book : store.catalog().books) count += book.shelfIDs.contains(shelfID);
        return count;
    }

    LibraryDefaults settings_{defaults_};
    std::vector<std::unique_ptr<LibraryView>> views_;
    std::vector<library_store::BookImportRequest> requests_;
    Subscription requestsSeen_;
};

// ---- Toolbar --------------------------------------------------------------------------------------

TEST_F(LibraryActionsTest, ToolbarItemsBeforeReadyReadyAndImportingWithAndWithoutACollection) {
    struct Row {
        const char* state;
        bool ready;
        bool importing;
        bool collection;
        std::vector<Kind> items;
        bool addEnabled;
    };
    const std::vector<Row> rows = {
        {"loading, Library", false, false, false, {Kind::settings, Kind::flagFilter, Kind::viewStyle, Kind::addBooks}, false},
        {"loading, collection",
         false,
         false,
         true,
         {Kind::collectionOptions, Kind::settings, Kind::flagFilter, Kind::viewStyle, Kind::addBooks},
         false},
        {"ready, Library", true, false, false, {Kind::flagFilter, Kind::viewStyle, Kind::addBooks}, true},
        {"ready, collection",
         true,
         false,
         true,
         {Kind::collectionOptions, Kind::flagFilter, Kind::viewStyle, Kind::addBooks},
         true},
        {"importing, Library", true, true, false, {Kind::flagFilter, Kind::viewStyle, Kind::addBooks}, false},
        {"importing, collection",
         true,
         true,
         true,
         {Kind::collectionOptions, Kind::flagFilter, Kind::viewStyle, Kind::addBooks},
         false},
    };
    saveLibrary(library());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        auto store = makeStore();
        if (row.ready) run(store->load());
        internals(*store).isImporting = row.importing;
        LibraryView& view = viewOver(*store);
        view.select(row.collection ? LibrarySelection::shelf(shellTestID(1001)) : LibrarySelection::all());
        EXPECT_EQ(kinds(view), row.items);
        const auto items = view.toolbarContent();
        EXPECT_EQ(item(items, Kind::addBooks).enabled, row.addEnabled);
        EXPECT_EQ(view.canAddBooks(), row.addEnabled);
        // Both identifiers in every state.
        EXPECT_EQ(item(items, Kind::flagFilter).identifier, "libraryFlagFilter");
        EXPECT_EQ(item(items, Kind::viewStyle).identifier, "libraryViewStyle");
        for (const ToolbarItem& each : items) {
            const bool secondary = each.kind == Kind::collectionOptions || each.kind == Kind::settings;
            EXPECT_EQ(each.placement,
                      secondary ? ToolbarItem::Placement::secondary : ToolbarItem::Placement::primary);
            EXPECT_TRUE(each.enabled || each.kind == Kind::addBooks);
        }
        // "Add Books…" writes the store's flag only while enabled.
        view.addBooks();
        EXPECT_EQ(store->isImportPresented().get(), row.addEnabled);
        internals(*store).isImportPresented = false;
        views_.clear();
        store.reset();
        store_.reset();
        main_.runReady();
    }
}

TEST_F(LibraryActionsTest, ItemsTitlesSymbolsTintAndAccessibilityValue) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    view.select(LibrarySelection::shelf(shellTestID(1002)));
    auto items = view.toolbarContent();
    EXPECT_EQ(item(items, Kind::collectionOptions).title, "Collection Options");
    EXPECT_EQ(item(items, Kind::collectionOptions).symbol, "archivebox");
    const ToolbarItem& flag = item(items, Kind::flagFilter);
    EXPECT_EQ(flag.title, "Show Flagged Books");
    EXPECT_EQ(flag.symbol, "flag");
    EXPECT_EQ(flag.tint, ToolbarItem::Tint::gray);
    EXPECT_EQ(flag.accessibilityValue, "Off");
    EXPECT_EQ(item(items, Kind::viewStyle).title, "View Style");
    EXPECT_EQ(item(items, Kind::viewStyle).symbol, "square.grid.2x2");
    EXPECT_EQ(item(items, Kind::addBooks).title, "Add Books…");
    EXPECT_EQ(item(items, Kind::addBooks).symbol, "plus");

    view.toggleFlagFilter();
    EXPECT_TRUE(view.flaggedOnly.get());
    items = view.toolbarContent();
    const ToolbarItem& on = item(items, Kind::flagFilter);
    EXPECT_EQ(on.title, "Show All Books");
    EXPECT_EQ(on.symbol, "flag.fill");
    EXPECT_EQ(on.tint, ToolbarItem::Tint::orange);
    EXPECT_EQ(on.accessibilityValue, "On");
    EXPECT_EQ(on.identifier, "libraryFlagFilter");

    // Settings is there while the store is not ready, and sets showsReadingSettings.
    auto loading = makeStore();
    LibraryView& waiting = viewOver(*loading);
    EXPECT_EQ(item(waiting.toolbarContent(), Kind::settings).title, "Settings");
    EXPECT_EQ(item(waiting.toolbarContent(), Kind::settings).symbol, "gearshape");
}

TEST_F(LibraryActionsTest, CollectionOptionsAndARemovedCollection) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    view.select(LibrarySelection::shelf(shellTestID(1002)));
    auto entries = view.collectionOptionsMenu();
    EXPECT_EQ(titles(entries), (std::vector<std::string>{"Edit Collection", "Show Archived Books"}));
    EXPECT_EQ(entries[0].symbol, "pencil");
    view.runToolbarMenu(entries[0], false);
    ASSERT_TRUE(view.collectionEdit.get());
    EXPECT_EQ(view.collectionEdit.get()->shelf.title, "Poetry");
    EXPECT_FALSE(view.collectionEdit.get()->isNew);
    view.runToolbarMenu(entries[1], true);
    EXPECT_TRUE(view.showsCollectionArchive.get());
    EXPECT_TRUE(view.collectionOptionsMenu()[1].on);
    // A selection change turns it off again.
    view.select(LibrarySelection::shelf(shellTestID(1001)));
    EXPECT_FALSE(view.showsCollectionArchive.get());

    // Removed by another device while selected: only "Show Archived Books".
    onMain([&] { store.removeCollection(shellTestID(1001)); });
    EXPECT_EQ(titles(view.collectionOptionsMenu()), (std::vector<std::string>{"Show Archived Books"}));
    EXPECT_EQ(kinds(view).front(), Kind::collectionOptions);
    // Library, Archive and no selection have no Collection Options.
    for (auto selection : {std::optional(LibrarySelection::all()), std::optional(LibrarySelection::archive()),
                           std::optional<LibrarySelection>()}) {
        view.select(selection);
        EXPECT_NE(kinds(view).front(), Kind::collectionOptions);
    }
}

TEST_F(LibraryActionsTest, ViewStylesWriteBothFlagsAndTheMenuFollowsThem) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    EXPECT_EQ(view.currentViewStyle(), LibraryViewStyle::thumbnails);
    EXPECT_EQ(titles(view.viewStyleMenu()),
              (std::vector<std::string>{"Thumbnail View", "List View", "3D Gallery", "—", "Open Books Beside the List"}));

    // The gallery offers "Always Dark"; Thumbnail View keeps its stored value.
    view.setViewStyle(LibraryViewStyle::flow);
    auto menu = view.viewStyleMenu();
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Thumbnail View", "List View", "3D Gallery", "—", "Always Dark",
                                                      "—", "Open Books Beside the List"}));
    EXPECT_TRUE(menu[2].on);
    EXPECT_EQ(menu[2].symbol, "square.stack.3d.down.forward");
    view.runToolbarMenu(menu[4], true);
    EXPECT_EQ(defaults_.boolean("libraryGalleryAlwaysDark"), true);
    view.runToolbarMenu(menu[0], true);
    EXPECT_EQ(defaults_.boolean("libraryShowsCovers"), true);
    EXPECT_EQ(defaults_.boolean("libraryFlowsCovers"), false);
    EXPECT_EQ(titles(view.viewStyleMenu()).size(), 5u);
    EXPECT_TRUE(view.galleryAlwaysDark.get());
    EXPECT_EQ(defaults_.boolean("libraryGalleryAlwaysDark"), true);

    // List View, then 3D Gallery: (false, false), then (true, true).
    view.runToolbarMenu(view.viewStyleMenu()[1], true);
    EXPECT_EQ(defaults_.boolean("libraryShowsCovers"), false);
    EXPECT_EQ(defaults_.boolean("libraryFlowsCovers"), false);
    view.runToolbarMenu(view.viewStyleMenu()[2], true);
    EXPECT_EQ(defaults_.boolean("libraryShowsCovers"), true);
    EXPECT_EQ(defaults_.boolean("libraryFlowsCovers"), true);
    EXPECT_TRUE(view.galleryForcesDark());

    // Open Books Beside the List writes its setting.
    const auto last = view.viewStyleMenu().back();
    EXPECT_EQ(last.symbol, "rectangle.split.3x1");
    view.runToolbarMenu(last, true);
    EXPECT_EQ(defaults_.boolean("libraryOpensBesideList2"), true);
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::doubleColumn);

    // A stored (false, true) reads as the list.
    defaults_.set("libraryShowsCovers", false);
    defaults_.set("libraryFlowsCovers", true);
    LibraryDefaults stored(defaults_);
    LibraryView other(store, stored, main_);
    EXPECT_EQ(other.currentViewStyle(), LibraryViewStyle::list);
    EXPECT_EQ(item(other.toolbarContent(), Kind::viewStyle).symbol, "list.bullet");
    const auto options = other.viewStyleMenu();
    EXPECT_TRUE(options[1].on);
    EXPECT_FALSE(options[2].on);
    EXPECT_EQ(titles(options).size(), 5u);  // no "Always Dark"
}

// ---- Imports --------------------------------------------------------------------------------------

TEST_F(LibraryActionsTest, NinePickedFilesImportTenAskFirstAndCancelDropsThem) {
    auto& store = loadedStore(library());
    recordRequests(store);
    LibraryView& view = viewOver(store);
    view.importFilesPicked(PickedFiles::picked(pdfFiles(9, "nine")));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].urls.size(), 9u);
    EXPECT_FALSE(requests_[0].opensBook);
    EXPECT_EQ(requests_[0].shelfID, std::nullopt);
    settle(store);
    EXPECT_FALSE(store.importConfirmation().get());
    EXPECT_EQ(store.catalog().books.size(), 4u + 9u);
    EXPECT_EQ(store.errorMessage().get(), std::nullopt);

    view.importFilesPicked(PickedFiles::picked(pdfFiles(10, "ten")));
    main_.runUntil([&] { return store.importConfirmation().get().has_value(); });
    ASSERT_TRUE(store.importConfirmation().get());
    ui::Alert alert = view.addManyBooksAlert();
    EXPECT_EQ(alert.title, "Add Many Books?");
    EXPECT_EQ(alert.message, "Add all 10 files to your library?");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].label, "Add Books");
    // The action is drawn as the suggested answer, after "Cancel".
    EXPECT_EQ(alert.buttons[0].role, ui::ButtonRole::suggested);
    EXPECT_EQ(alert.buttons[1].label, "Cancel");
    EXPECT_EQ(alert.buttons[1].role, ui::ButtonRole::cancel);
    alert.buttons[1].action();
    EXPECT_FALSE(store.importConfirmation().get());
    settle(store);
    EXPECT_EQ(store.catalog().books.size(), 13u);
    // No request pending: the alert's count is 0.
    EXPECT_EQ(view.addManyBooksAlert().message, "Add all 0 files to your library?");
}

TEST_F(LibraryActionsTest, AddBooksConfirmedAndTheFalseWriteAfterItChangesNothing) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    view.select(LibrarySelection::shelf(shellTestID(1001)));
    view.importFilesPicked(PickedFiles::picked(pdfFiles(10)));
    main_.runUntil([&] { return store.importConfirmation().get().has_value(); });
    bool confirmedQueued = false;
    Subscription queued =
        store.importRequests().observe([&](const std::vector<library_store::BookImportRequest>& queue) {
            for (const auto& request : queue) confirmedQueued |= request.confirmed && request.urls.size() == 10;
        });
    ui::Alert alert = view.addManyBooksAlert();
    alert.buttons[0].action();
    EXPECT_FALSE(store.importConfirmation().get());
    EXPECT_TRUE(confirmedQueued);
    // The dismissal's write of false after the click finds nothing pending.
    onMain([&] { store.resolveImportConfirmation(false); });
    EXPECT_FALSE(store.importConfirmation().get());
    settle(store);
    EXPECT_EQ(store.catalog().books.size(), 14u);
    // Picked in a collection: they joined it.
    EXPECT_EQ(booksIn(store, shellTestID(1001)), 10u);
}

TEST_F(LibraryActionsTest, PickedInACollectionJoinItInLibraryOrArchiveNoneAndAFailingPickerQueuesNothing) {
    auto& store = loadedStore(library());
    recordRequests(store);
    LibraryView& view = viewOver(store);
    view.select(LibrarySelection::shelf(shellTestID(1002)));
    view.importFilesPicked(PickedFiles::picked(pdfFiles(2, "a")));
    settle(store);
    EXPECT_EQ(booksIn(store, shellTestID(1002)), 2u);
    view.select(LibrarySelection::archive());
    view.importFilesPicked(PickedFiles::picked(pdfFiles(1, "b")));
    view.select(LibrarySelection::all());
    view.importFilesPicked(PickedFiles::picked(pdfFiles(1, "c")));
    settle(store);
    ASSERT_EQ(requests_.size(), 3u);
    EXPECT_EQ(requests_[0].shelfID, shellTestID(1002));
    EXPECT_EQ(requests_[1].shelfID, std::nullopt);
    EXPECT_EQ(requests_[2].shelfID, std::nullopt);
    EXPECT_EQ(booksIn(store, shellTestID(1002)), 2u);
    EXPECT_EQ(store.catalog().books.size(), 8u);

    // A failing picker: the message, nothing queued; a cancelled one, nothing at all.
    view.importFilesPicked(PickedFiles::failed());
    EXPECT_EQ(store.errorMessage().get(), "The selected files could not be opened.");
    ui::Alert error = view.errorAlert();
    EXPECT_EQ(error.title, "Unable to Complete");
    EXPECT_EQ(error.message, "The selected files could not be opened.");
    ASSERT_EQ(error.buttons.size(), 1u);
    EXPECT_EQ(error.buttons[0].label, "OK");
    error.buttons[0].action();
    EXPECT_EQ(store.errorMessage().get(), std::nullopt);
    view.importFilesPicked(PickedFiles::cancelled());
    view.importFilesPicked(PickedFiles::picked({}));
    EXPECT_EQ(store.errorMessage().get(), std::nullopt);
    EXPECT_EQ(requests_.size(), 3u);
}

TEST_F(LibraryActionsTest, DropsTakeLocalFilesOnlyAndAreRefusedWhileAddBooksIsDisabled) {
    auto loading = makeStore();
    LibraryView& early = viewOver(*loading);
    const auto files = pdfFiles(2);
    EXPECT_FALSE(early.dropFiles(files));
    views_.clear();
    loading.reset();
    store_.reset();

    auto& store = loadedStore(library());
    recordRequests(store);
    LibraryView& view = viewOver(store);
    std::vector<URL> dropped = files;
    dropped.push_back(*URL::fileURL(folder_.path() / "picked"));  // a folder
    dropped.push_back(*URL::parse("https://example.com/c.pdf"));
    dropped.push_back(*URL::fileURL(folder_.path() / "missing.pdf"));
    EXPECT_TRUE(view.dropFiles(dropped));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].urls, files);
    // Nothing left: nothing queued.
    EXPECT_TRUE(view.dropFiles({*URL::fileURL(folder_.path())}));
    EXPECT_EQ(requests_.size(), 1u);
    settle(store);
    internals(store).isImporting = true;
    EXPECT_FALSE(view.dropFiles(files));
    internals(store).isImporting = false;
    EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(LibraryActionsTest, TheProgressBarShowsWhileImporting) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    EXPECT_EQ(view.importProgressText(), std::nullopt);
    internals(store).isImporting = true;
    EXPECT_EQ(view.importProgressText(), "Adding Books…");
    internals(store).isImporting = false;
}

// ---- Collections ----------------------------------------------------------------------------------

TEST_F(LibraryActionsTest, RemovingTheSelectedCollectionSelectsLibraryAnotherKeepsTheSelection) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    view.select(LibrarySelection::shelf(shellTestID(1001)));
    view.shelfToRemove = store.catalog().shelves[1];  // Poetry
    ui::Alert alert = view.removeCollectionAlert();
    EXPECT_EQ(alert.title, "Remove Collection?");
    EXPECT_EQ(alert.message, "Removing a collection keeps its books in your library.");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].label, "Remove Collection");
    EXPECT_EQ(alert.buttons[0].role, ui::ButtonRole::destructive);
    alert.buttons[0].action();
    EXPECT_EQ(store.catalog().shelves.size(), 1u);
    EXPECT_EQ(view.selection.get(), LibrarySelection::shelf(shellTestID(1001)));
    EXPECT_FALSE(view.shelfToRemove.get());

    view.shelfToRemove = store.catalog().shelves[0];
    view.removeCollectionAlert().buttons[1].action();  // Cancel
    EXPECT_FALSE(view.shelfToRemove.get());
    EXPECT_EQ(store.catalog().shelves.size(), 1u);
    view.shelfToRemove = store.catalog().shelves[0];
    view.removeCollection();
    EXPECT_TRUE(store.catalog().shelves.empty());
    EXPECT_EQ(view.selection.get(), LibrarySelection::all());
    // Nothing to remove: nothing happens.
    const auto revision = store.revision().get();
    view.removeCollection();
    EXPECT_EQ(store.revision().get(), revision);
}

TEST_F(LibraryActionsTest, SavingCollectionsNewEditedAndBlank) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    catalog::Shelf edited = store.catalog().shelves[0];
    edited.title = " \n\t ";
    const auto revision = store.revision().get();
    view.saveCollection(edited, CollectionEdit{store.catalog().shelves[0], false});
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(store.catalog().shelves[0].title, "Essays");
    edited.title = "Letters";
    view.saveCollection(edited, CollectionEdit{store.catalog().shelves[0], false});
    EXPECT_EQ(store.catalog().shelves[0].title, "Letters");

    view.newCollection();
    ASSERT_TRUE(view.collectionEdit.get());
    const CollectionEdit edit = *view.collectionEdit.get();
    catalog::Shelf fresh = edit.shelf;
    fresh.title = "  ";
    view.saveCollection(fresh, edit);
    EXPECT_EQ(store.catalog().shelves.size(), 2u);
    fresh.title = "Plays";
    view.saveCollection(fresh, edit);
    ASSERT_EQ(store.catalog().shelves.size(), 3u);
    EXPECT_EQ(store.catalog().shelves[2].title, "Plays");
    // The same id again is refused.
    view.saveCollection(fresh, edit);
    EXPECT_EQ(store.catalog().shelves.size(), 3u);
}

// ---- Open requests --------------------------------------------------------------------------------

TEST_F(LibraryActionsTest, OnlyTheFrontWindowAnswersAnOpenRequest) {
    auto& store = loadedStore(library());
    FakeWindowOrder order;
    int storageA = 0, storageB = 0;
    LibraryView& a = viewOver(store);
    LibraryView& b = viewOver(store);
    a.windowOrder = &order;
    b.windowOrder = &order;
    a.windowChanged(fakeWindow(storageA));
    b.windowChanged(fakeWindow(storageB));
    order.windows = {fakeWindow(storageB), fakeWindow(storageA)};

    internals(store).bookOpenRequest = library_store::BookOpenRequest{UUID::random(), shellTestID(2)};
    a.handleOpenRequest();  // A stops: B is in front
    EXPECT_TRUE(a.path.get().empty());
    EXPECT_TRUE(store.bookOpenRequest().get());
    b.handleOpenRequest();
    EXPECT_EQ(b.path.get(), std::vector<UUID>{shellTestID(2)});
    EXPECT_FALSE(store.bookOpenRequest().get());
    a.handleOpenRequest();
    EXPECT_TRUE(a.path.get().empty());

    // A window that does not know its window yet answers; so does one with no library windows.
    LibraryView& c = viewOver(store);
    c.windowOrder = &order;
    internals(store).bookOpenRequest = library_store::BookOpenRequest{UUID::random(), shellTestID(3)};
    c.handleOpenRequest();
    EXPECT_EQ(c.path.get(), std::vector<UUID>{shellTestID(3)});
    order.windows.clear();
    internals(store).bookOpenRequest = library_store::BookOpenRequest{UUID::random(), shellTestID(4)};
    a.handleOpenRequest();
    EXPECT_EQ(a.path.get(), std::vector<UUID>{shellTestID(4)});

    // A book missing from the catalog is still answered.
    internals(store).bookOpenRequest = library_store::BookOpenRequest{UUID::random(), shellTestID(99)};
    a.handleOpenRequest();
    EXPECT_EQ(a.path.get(), std::vector<UUID>{shellTestID(99)});
    EXPECT_FALSE(store.bookOpenRequest().get());
    EXPECT_EQ(a.readerBook(shellTestID(99)), std::nullopt);
}

TEST_F(LibraryActionsTest, AWindowAppearingWhileARequestWaitsAnswersAtOnceAndIsCounted) {
    auto& store = loadedStore(library());
    internals(store).bookOpenRequest = library_store::BookOpenRequest{UUID::random(), shellTestID(1)};
    LibraryView& view = viewOver(store);
    view.windowAppeared();
    EXPECT_EQ(LibraryView::openWindowCount, 1);
    EXPECT_EQ(view.path.get(), std::vector<UUID>{shellTestID(1)});
    EXPECT_FALSE(store.bookOpenRequest().get());
    view.windowDisappeared();
    view.windowDisappeared();
    EXPECT_EQ(LibraryView::openWindowCount, 0);  // never below 0
}

// ---- Columns, reading order, book switching -------------------------------------------------------

TEST_F(LibraryActionsTest, TheColumnRuleSavesHidesKeepsAndRestores) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    view.columnVisibility = ColumnVisibility::all;
    view.updateColumnsForOpenBook(true);
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::detailOnly);
    EXPECT_EQ(view.savedColumnVisibility.get(), ColumnVisibility::all);
    view.columnVisibility = ColumnVisibility::doubleColumn;
    view.updateColumnsForOpenBook(true);  // the saved value stays
    EXPECT_EQ(view.savedColumnVisibility.get(), ColumnVisibility::all);
    view.updateColumnsForOpenBook(false);
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::all);
    EXPECT_EQ(view.savedColumnVisibility.get(), std::nullopt);
    view.updateColumnsForOpenBook(false);  // nothing saved: nothing changes
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::all);

    // Switching "Open Books Beside the List" while covered empties the saved value.
    view.updateColumnsForOpenBook(true);
    view.opensBesideList.set(true);
    EXPECT_EQ(view.savedColumnVisibility.get(), std::nullopt);
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::doubleColumn);
    view.updateColumnsForOpenBook(false);
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::doubleColumn);
    view.opensBesideList.set(false);

    // The controller's menu action only while nothing is open.
    auto menu = view.controllerMenuAction();
    ASSERT_TRUE(menu);
    (*menu)();
    EXPECT_EQ(view.columnVisibility.get(), ColumnVisibility::detailOnly);
    view.openBookFromList(shellTestID(1));
    EXPECT_FALSE(view.controllerMenuAction());
}

TEST_F(LibraryActionsTest, ReadingOrderIsStoredLaterAndIgnoredWhileABookCoversTheList) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    const std::vector<UUID> order = {shellTestID(1), shellTestID(2), shellTestID(3), shellTestID(4)};
    view.readingOrderChanged(order);
    EXPECT_TRUE(view.readingOrder.get().empty());  // in a later turn
    main_.runReady();
    EXPECT_EQ(view.readingOrder.get(), order);

    view.openBookFromList(shellTestID(2));
    view.readingOrderChanged({shellTestID(4), shellTestID(3)});
    main_.runReady();
    EXPECT_EQ(view.readingOrder.get(), order);
    automation::BookSwitching switching = view.bookSwitching(shellTestID(2));
    EXPECT_EQ(switching.route.previous, shellTestID(1));
    EXPECT_EQ(switching.route.next, shellTestID(3));
    ASSERT_TRUE(switching.next);
    (*switching.next)();
    EXPECT_EQ(view.path.get(), std::vector<UUID>{shellTestID(3)});
    ASSERT_TRUE(switching.open);
    (*switching.open)(shellTestID(4));
    EXPECT_EQ(view.path.get(), std::vector<UUID>{shellTestID(4)});
    ASSERT_TRUE(switching.close);
    (*switching.close)();
    EXPECT_TRUE(view.path.get().empty());

    // Beside the list, reports are taken while a book is open.
    view.opensBesideList.set(true);
    view.openBookFromList(shellTestID(2));
    view.readingOrderChanged({shellTestID(4), shellTestID(3)});
    main_.runReady();
    EXPECT_EQ(view.readingOrder.get(), (std::vector<UUID>{shellTestID(4), shellTestID(3)}));
    view.opensBesideList.set(false);
}

TEST_F(LibraryActionsTest, NextIsNoneWhenTheFollowingBookWasDeleted) {
    auto& store = loadedStore(library());
    LibraryView& view = viewOver(store);
    view.readingOrderChanged({shellTestID(1), shellTestID(2), shellTestID(3)});
    main_.runReady();
    onMain([&] { store.updateCatalog(false, [](catalog::Catalog& working) { working.books.erase(working.books.begin() + 1); }); });
    ASSERT_FALSE(view.isBookInCatalog(shellTestID(2)));
    automation::BookSwitching switching = view.bookSwitching(shellTestID(1));
    EXPECT_EQ(switching.route.next, std::nullopt);
    EXPECT_FALSE(switching.next);
    EXPECT_FALSE(switching.previous);
    // Not in the order: neither.
    switching = view.bookSwitching(shellTestID(4));
    EXPECT_FALSE(switching.previous);
    EXPECT_FALSE(switching.next);
    EXPECT_TRUE(switching.close);
}

}  // namespace
}  // namespace quillary::shell::library_actions_test
