#include "app/shell/library_window.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/shell_fixture.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::library_window_test {
namespace {

namespace fs = std::filesystem;
using testing::shellTestBook;
using testing::shellTestID;
using testing::shellTestShelf;

// The registered application the windows belong to; registered once per test program.
Gtk::Application& libraryWindowTestApp() {
    static Glib::RefPtr<Gtk::Application> app = [] {
        auto made = Gtk::Application::create("app.quillary.QuillaryWindowTests", Gio::Application::Flags::NON_UNIQUE);
        made->register_application();
        made->hold();
        return made;
    }();
    return *app;
}

fs::path libraryScreensFolder() {
    if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) return folder;
    return fs::temp_directory_path() / "quillary-screens";
}

class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        installStandIns(slots_);
    }
    void TearDown() override {
        for (Gtk::Window* window : libraryWindowTestApp().get_windows()) window->close();
        ui::testing::runFor(std::chrono::milliseconds(50));
        for (auto* store : {holder_.get(), store_.get()}) {
            if (store && store->ruleClock) store->ruleClock->cancel();
        }
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    void saveLibrary(catalog::Catalog library) {
        library.normalizeArrangements();
        catalog::CatalogDatabase database(root_);
        database.save(library);
    }
    std::shared_ptr<library_store::LibraryStore> makeLibraryStore() {
        return std::make_shared<library_store::LibraryStore>(
            root_, false, cloud_sync::CloudSyncScope(),
            [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return nullptr; },
            library_store::StoreEnvironment{main_, defaults_, services_, nullptr, nullptr, nullptr, std::nullopt,
                                            nullptr, nullptr, false});
    }
    void load(library_store::LibraryStore& store) {
        auto handle = spawn(main_, store.load());
        ASSERT_TRUE(ui::testing::runUntil([&] { return handle.isDone(); }, std::chrono::seconds(20)));
    }
    LibraryWindow& openWindow(library_store::LibraryStore& store) {
        LibraryWindow& window = LibraryWindow::create(libraryWindowTestApp(), store, settings_, main_, slots_);
        window.window().present();
        ui::testing::runFor(std::chrono::milliseconds(100));
        return window;
    }
    template <class W = Gtk::Widget>
    W* named(LibraryWindow& window, const char* name) {
        return dynamic_cast<W*>(ui::testing::findByName(window.window(), name));
    }
    static std::string visiblePage(Gtk::Stack* stack) {
        return stack ? std::string(stack->get_visible_child_name()) : "";
    }
    void screenshot(LibraryWindow& window, const char* name) {
        fs::create_directories(libraryScreensFolder());
        ui::testing::runFor(std::chrono::milliseconds(150));
        EXPECT_TRUE(ui::testing::renderToPNG(window.window(), libraryScreensFolder() / name));
    }
    catalog::Catalog twoCollections() {
        catalog::Catalog library;
        library.shelves = {shellTestShelf(1, "Essays"), shellTestShelf(2, "Poetry", true)};
        library.books = {shellTestBook(1, "Walden"), shellTestBook(2, "Leaves of Grass"), shellTestBook(3, "Nature")};
        library.books.mutate(1).shelfIDs.insert(shellTestID(1002));
        return library;
    }

    GLibMainExecutor main_;
    test_support::TemporaryFolder folder_{"quillary-window"};
    fs::path root_ = folder_.path() / "Quillary";
    UserDefaults defaults_{folder_.path() / "config" / "settings.json"};
    LibraryDefaults settings_{defaults_};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    ShellSlots slots_;
    std::shared_ptr<library_store::LibraryStore> holder_;
    std::shared_ptr<library_store::LibraryStore> store_;
};

TEST_F(LibraryWindowTest, TheWindowItsColumnsAndStatusPagesByName) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    LibraryWindow& window = openWindow(*store_);
    EXPECT_TRUE(ADW_IS_APPLICATION_WINDOW(window.window().gobj()));
    EXPECT_EQ(window.window().get_name().substr(0, 7), "library");
    int width = 0, height = 0;
    window.window().get_default_size(width, height);
    EXPECT_EQ(width, 1120);
    EXPECT_EQ(height, 800);
    EXPECT_TRUE(named(window, "sidebar-flap"));
    EXPECT_TRUE(named(window, "toasts"));
    auto* sidebar = named<Gtk::ListBox>(window, "sidebar-list");
    ASSERT_TRUE(sidebar);
    EXPECT_TRUE(sidebar->has_css_class("navigation-sidebar"));
    EXPECT_TRUE(named(window, "sidebar-library"));
    EXPECT_TRUE(named(window, "sidebar-archive"));
    auto* search = named<Gtk::SearchEntry>(window, "search-field");
    ASSERT_TRUE(search);
    gchar* placeholder = nullptr;
    g_object_get(search->gobj(), "placeholder-text", &placeholder, nullptr);
    EXPECT_STREQ(placeholder, "Search Books");
    g_free(placeholder);

    // Loading first, with New Collection disabled.
    auto* content = named<Gtk::Stack>(window, "list-content");
    EXPECT_EQ(visiblePage(content), "loading");
    auto* loadingPage = named(window, "loading-library");
    ASSERT_TRUE(loadingPage);
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(loadingPage->gobj())), "Loading Library…");
    auto* newCollection = named<Gtk::Button>(window, "new-collection");
    ASSERT_TRUE(newCollection);
    EXPECT_FALSE(newCollection->get_sensitive());
    screenshot(window, "library-loading.png");

    load(*store_);
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(visiblePage(content), "listing");
    newCollection = named<Gtk::Button>(window, "new-collection");
    ASSERT_TRUE(newCollection);
    EXPECT_TRUE(newCollection->get_sensitive());
    int collectionRows = 0;
    for (Gtk::Widget* child = sidebar->get_first_child(); child; child = child->get_next_sibling()) {
        if (child->get_name() == "sidebar-collection") ++collectionRows;
    }
    EXPECT_EQ(collectionRows, 2);
    ASSERT_TRUE(window.listing());
    EXPECT_EQ(window.listing()->listing().books.size(), 3u);
    // The listing's "More" menu sits in the list column's header bar.
    auto* place = named<Gtk::Box>(window, "list-menu-place");
    ASSERT_TRUE(place);
    ASSERT_TRUE(window.listingWidget());
    EXPECT_EQ(place->get_first_child(), &window.listingWidget()->moreMenuButton());
    EXPECT_TRUE(ui::testing::findByName(*named<Gtk::Widget>(window, "list-header"), "more-menu"));
    screenshot(window, "library-loaded.png");
}

TEST_F(LibraryWindowTest, ALibraryHeldByAnotherProcessShowsUnavailableAndTryAgainLoadsIt) {
    saveLibrary(twoCollections());
    holder_ = makeLibraryStore();
    load(*holder_);
    ASSERT_TRUE(holder_->isReady.get());
    store_ = makeLibraryStore();
    LibraryWindow& window = openWindow(*store_);
    load(*store_);
    ASSERT_TRUE(store_->loadFailed.get());
    auto* content = named<Gtk::Stack>(window, "list-content");
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(visiblePage(content), "unavailable");
    auto* page = named(window, "library-unavailable");
    ASSERT_TRUE(page);
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(page->gobj())), "Library Unavailable");
    auto* again = named<Gtk::Button>(window, "try-again");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_label(), "Try Again");
    screenshot(window, "library-unavailable.png");

    holder_.reset();
    ui::testing::runFor(std::chrono::milliseconds(100));
    g_signal_emit_by_name(again->gobj(), "clicked");
    EXPECT_EQ(visiblePage(content), "loading");  // loading again
    ASSERT_TRUE(ui::testing::runUntil([&] { return store_->isReady.get(); }, std::chrono::seconds(20)));
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(visiblePage(content), "listing");
    // Nothing was lost.
    EXPECT_EQ(store_->catalog().shelves.size(), 2u);
    EXPECT_EQ(store_->catalog().books.size(), 3u);
}

TEST_F(LibraryWindowTest, SidebarSearchAndTheListingOpenBooksOverAndBesideTheList) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    load(*store_);
    LibraryWindow& window = openWindow(*store_);
    LibraryView& view = window.view();
    auto* sidebar = named<Gtk::ListBox>(window, "sidebar-list");
    ASSERT_TRUE(sidebar);

    // Choosing a row selects; a collection change makes a new listing, a search does not.
    BookListing* first = window.listing();
    ASSERT_TRUE(first);
    first->selecting = true;
    auto* search = named<Gtk::SearchEntry>(window, "search-field");
    search->set_text("Wal");
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.search.get() == "Wal"; }));
    EXPECT_EQ(window.listing(), first);
    EXPECT_TRUE(window.listing()->selecting);
    EXPECT_EQ(window.listing()->listing().books.size(), 1u);
    view.search = "";
    EXPECT_EQ(search->get_text(), "");

    Gtk::ListBoxRow* poetry = nullptr;
    for (Gtk::Widget* child = sidebar->get_first_child(); child; child = child->get_next_sibling()) {
        if (child->get_name() == "sidebar-collection") poetry = dynamic_cast<Gtk::ListBoxRow*>(child);
    }
    ASSERT_TRUE(poetry);
    sidebar->select_row(*poetry);
    EXPECT_EQ(view.selection.get(), LibrarySelection::shelf(shellTestID(1002)));
    ASSERT_TRUE(window.listing());
    EXPECT_FALSE(window.listing()->selecting);  // fresh state
    EXPECT_EQ(window.listing()->shelfID, shellTestID(1002));
    EXPECT_EQ(window.listing()->listing().books.size(), 1u);
    auto* archive = dynamic_cast<Gtk::ListBoxRow*>(named(window, "sidebar-archive"));
    sidebar->select_row(*archive);
    EXPECT_TRUE(window.listing()->archived);

    // The flag through the row's menu action reaches the store and shows in the row.
    view.select(LibrarySelection::all());
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(poetry->gobj()), "row.flag", nullptr));
    EXPECT_FALSE(store_->catalog().shelves[1].isFlagged);
    EXPECT_FALSE(gtk_widget_activate_action(named(window, "sidebar-library")->gobj(), "row.flag", nullptr));

    // A book opened from the list covers it; back pops.
    auto* rows = named<Gtk::ListBox>(window, "listing-rows");
    ASSERT_TRUE(rows);
    auto* firstRow = rows->get_row_at_index(0);
    ASSERT_TRUE(firstRow);
    g_signal_emit_by_name(rows->gobj(), "row-activated", firstRow->gobj());
    ASSERT_EQ(view.path.get().size(), 1u);
    EXPECT_EQ(window.readerBookID(), view.path.get()[0]);
    auto* detail = named<Gtk::Stack>(window, "detail-stack");
    EXPECT_EQ(visiblePage(detail), "reader");
    // The stand-in reader came on screen: every other column hidden.
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.columnVisibility.get() == ColumnVisibility::detailOnly; }));
    EXPECT_FALSE(adw_flap_get_reveal_flap(ADW_FLAP(named(window, "sidebar-flap")->gobj())));
    g_signal_emit_by_name(named(window, "back-button")->gobj(), "clicked");
    EXPECT_TRUE(view.path.get().empty());
    EXPECT_EQ(visiblePage(detail), "root");
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.columnVisibility.get() == ColumnVisibility::automatic; }));
    EXPECT_TRUE(adw_flap_get_reveal_flap(ADW_FLAP(named(window, "sidebar-flap")->gobj())));

    // Beside the list: a second flap holds the list, the stack's root is "No Book Open".
    view.opensBesideList.set(true);
    ui::testing::runFor(std::chrono::milliseconds(50));
    auto* listFlap = named(window, "list-flap");
    ASSERT_TRUE(listFlap);
    EXPECT_TRUE(named(window, "no-book-open"));
    EXPECT_TRUE(adw_flap_get_reveal_flap(ADW_FLAP(listFlap->gobj())));
    EXPECT_FALSE(adw_flap_get_reveal_flap(ADW_FLAP(named(window, "sidebar-flap")->gobj())));
    view.openBookFromList(shellTestID(3));
    EXPECT_EQ(window.readerBookID(), shellTestID(3));
    view.columnVisibility = ColumnVisibility::detailOnly;
    EXPECT_FALSE(adw_flap_get_reveal_flap(ADW_FLAP(listFlap->gobj())));
    view.columnVisibility = ColumnVisibility::all;
    EXPECT_TRUE(adw_flap_get_reveal_flap(ADW_FLAP(listFlap->gobj())));
    // A deleted book shows nothing.
    view.openBookFromList(shellTestID(77));
    EXPECT_EQ(window.readerBookID(), std::nullopt);
    view.path = std::vector<UUID>{};
    view.opensBesideList.set(false);
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(named(window, "list-flap"));

    // The dark gallery column.
    auto* column = named(window, "list-column");
    EXPECT_FALSE(column->has_css_class("quillary-gallery-dark"));
    view.flowsCovers.set(true);
    view.galleryAlwaysDark.set(true);
    EXPECT_TRUE(column->has_css_class("quillary-gallery-dark"));
    view.openBookFromList(shellTestID(1));
    EXPECT_FALSE(column->has_css_class("quillary-gallery-dark"));
    view.path = std::vector<UUID>{};
    view.flowsCovers.set(false);
    view.galleryAlwaysDark.set(false);

    // The window publishes findInList.
    auto find = ui::FocusedValues::shared().value<automation::FindInList>(automation::findInListKey);
    ASSERT_TRUE(find);
    EXPECT_FALSE(find->bookOpen);
}

}  // namespace
}  // namespace quillary::shell::library_window_test
