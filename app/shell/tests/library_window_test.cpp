#include "app/shell/library_window.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cairo-pdf.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/view/book_listing_widget.h"
#include "app/shell/listing/view/cover_flow_body.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/shell/window_lookup.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/glib_main_executor.h"
#include "base/async/thread_pool.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/image/image_encoder.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/testing/ui_test_support.h"
#include "app/shell/tests/support/plain_reader.h"

namespace quillary::shell::library_window_test {

using library_store::testing::internals;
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

void writeWindowTestPDF(const fs::path& path) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 200, 300);
    cairo_t* context = cairo_create(surface);
    cairo_show_page(context);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

// Pickers whose answers the test gives.
struct ScriptedPickers {
    struct Shown {
        Gtk::Window* parent = nullptr;
        std::function<void(PickedFiles)> finish;
        bool closed = false;
    };
    std::vector<std::shared_ptr<Shown>> shown;
};

class ScriptedPicker : public FilePicker {
public:
    explicit ScriptedPicker(ScriptedPickers& pickers) : pickers_(pickers) {}
    void open(Gtk::Window& parent, std::function<void(PickedFiles)> finished) override {
        shown_ = std::make_shared<ScriptedPickers::Shown>();
        shown_->parent = &parent;
        shown_->finish = std::move(finished);
        pickers_.shown.push_back(shown_);
    }
    void close() override {
        if (shown_) shown_->closed = true;
    }

private:
    ScriptedPickers& pickers_;
    std::shared_ptr<ScriptedPickers::Shown> shown_;
};

// The shown alerts (AdwMessageDialog) over `parent`.
std::vector<Gtk::Window*> alertsOver(Gtk::Window& parent) {
    std::vector<Gtk::Window*> alerts;
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (window->get_name() == "alert" && window->get_visible() && window->get_transient_for() == &parent)
            alerts.push_back(window);
    }
    return alerts;
}

// The buttons of an alert, in the order they are drawn (the dialog lays them out left to right).
std::vector<Gtk::Button*> alertButtons(Gtk::Widget& root) {
    std::vector<Gtk::Button*> buttons;
    std::function<void(Gtk::Widget&)> visit = [&](Gtk::Widget& widget) {
        // The dialog keeps a second, hidden row of its buttons for narrow screens.
        if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_mapped())
            buttons.push_back(button);
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) visit(*child);
    };
    visit(root);
    return buttons;
}
std::vector<std::string> alertButtonLabels(Gtk::Widget& root) {
    std::vector<std::string> labels;
    for (Gtk::Button* button : alertButtons(root)) labels.push_back(button->get_label());
    return labels;
}

class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        slots_.readerView.fill(quillary::shell::testing::makePlainReader);
        installStandIns(slots_);
        // A plain editor in the collection slot: the window's sheet is what these tests look at.
        slots_.collectionDetailsView.fill([](CollectionEditorInput, Dismiss) -> Gtk::Widget* {
            auto* editor = Gtk::make_managed<Gtk::Label>("Collection");
            editor->set_name("collectionEditorFake");
            return editor;
        });
        LibraryWindow::filePickerFactory() = [this] { return std::make_unique<ScriptedPicker>(pickers_); };
    }
    void TearDown() override {
        LibraryWindow::filePickerFactory() = [] { return makeNativeFilePicker(); };
        for (Gtk::Window* window : libraryWindowTestApp().get_windows()) window->close();
        ui::testing::runFor(std::chrono::milliseconds(50));
        endCoverLoads();
        for (auto* store : {holder_.get(), store_.get()}) {
            if (store && internals(*store).ruleClock) internals(*store).ruleClock->cancel();
        }
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    // The cover loads the listing started may still wait for their decodes; each resumes on main_
    // when its decode ends, cancelled or not, so they end before main_ goes.
    void endCoverLoads() {
        EXPECT_TRUE(ui::testing::runUntil([] { return coverLoadsRunning() == 0; }, std::chrono::seconds(30)));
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
    // A click on a cell of the listing's body, as its click gesture reports one.
    static bool clickListingCell(Gtk::Widget& cell) {
        GListModel* controllers = gtk_widget_observe_controllers(cell.gobj());
        bool clicked = false;
        for (guint i = 0; i < g_list_model_get_n_items(controllers) && !clicked; ++i) {
            auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
            if (GTK_IS_GESTURE_CLICK(controller)) {
                g_signal_emit_by_name(controller, "released", 1, 10.0, 10.0);
                clicked = true;
            }
            g_object_unref(controller);
        }
        g_object_unref(controllers);
        return clicked;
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
    ScriptedPickers pickers_;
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
    ASSERT_TRUE(holder_->isReady().get());
    store_ = makeLibraryStore();
    LibraryWindow& window = openWindow(*store_);
    load(*store_);
    ASSERT_TRUE(store_->loadFailed().get());
    auto* content = named<Gtk::Stack>(window, "list-content");
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(visiblePage(content), "unavailable");
    auto* page = named(window, "library-unavailable");
    ASSERT_TRUE(page);
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(page->gobj())), "Library Unavailable");
    // The lock is held by another store: the page says why.
    EXPECT_TRUE(store_->heldElsewhere().get());
    EXPECT_STREQ(adw_status_page_get_description(ADW_STATUS_PAGE(page->gobj())),
                 "Quillary is open in another session.");
    auto* again = named<Gtk::Button>(window, "try-again");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_label(), "Try Again");
    screenshot(window, "library-unavailable.png");

    holder_.reset();
    ui::testing::runFor(std::chrono::milliseconds(100));
    g_signal_emit_by_name(again->gobj(), "clicked");
    EXPECT_EQ(visiblePage(content), "loading");  // loading again
    ASSERT_TRUE(ui::testing::runUntil([&] { return store_->isReady().get(); }, std::chrono::seconds(20)));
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
    ASSERT_TRUE(window.listing());
    ASSERT_FALSE(window.listing()->listing().books.empty());
    const std::string firstCell = "listingCell-" + window.listing()->listing().books.front().id.uuidString();
    Gtk::Widget* cell = nullptr;
    ASSERT_TRUE(ui::testing::runUntil([&] { return (cell = named(window, firstCell.c_str())) != nullptr; }));
    ASSERT_TRUE(named(window, "listing-entries"));
    EXPECT_TRUE(ui::testing::findByName(*named(window, "listing-entries"), firstCell));
    ASSERT_TRUE(clickListingCell(*cell));
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.path.get().size() == 1u; }));
    EXPECT_EQ(view.path.get()[0], window.listing()->listing().books.front().id);
    EXPECT_EQ(window.readerBookID(), view.path.get()[0]);
    auto* detail = named<Gtk::Stack>(window, "detail-stack");
    EXPECT_EQ(visiblePage(detail), "reader");
    // The reader came on screen: every other column hidden.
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
    // The flow shows the gallery of the entries, the body hidden.
    ASSERT_TRUE(window.listingWidget());
    EXPECT_EQ(window.listingWidget()->flowBody().itemIDs().size(), window.listing()->listing().entries.size());
    ASSERT_TRUE(named(window, "listingBody"));
    EXPECT_FALSE(named(window, "listingBody")->get_visible());
    view.openBookFromList(shellTestID(1));
    EXPECT_FALSE(column->has_css_class("quillary-gallery-dark"));
    view.path = std::vector<UUID>{};
    view.flowsCovers.set(false);
    view.galleryAlwaysDark.set(false);
    EXPECT_TRUE(named(window, "listingBody")->get_visible());
    EXPECT_TRUE(window.listingWidget()->flowBody().itemIDs().empty());

    // The window publishes findInList.
    auto find = ui::FocusedValues::shared().value<automation::FindInList>(automation::findInListKey);
    ASSERT_TRUE(find);
    EXPECT_FALSE(find->bookOpen);
}

// ---- Toolbar, picker, drops, alerts, window lookup ------------------------------------------------

class LibraryWindowActionsTest : public LibraryWindowTest {
protected:
    std::vector<fs::path> pdfs(int count, const std::string& name) {
        const fs::path folder = folder_.path() / name;
        fs::create_directories(folder);
        std::vector<fs::path> files;
        for (int index = 0; index < count; ++index) {
            files.push_back(folder / ("file-" + std::to_string(index) + ".pdf"));
            writeWindowTestPDF(files.back());
        }
        return files;
    }
    void recordRequests(library_store::LibraryStore& store) {
        requestsSeen_ = testing::recordImportRequests(store, requests_);
    }
    // Emits a drop of `paths` on the window's drop target, as GTK does; its answer.
    bool drop(LibraryWindow& window, const std::vector<fs::path>& paths) {
        GSList* files = nullptr;
        for (const fs::path& path : paths) files = g_slist_append(files, g_file_new_for_path(path.c_str()));
        GdkFileList* list = gdk_file_list_new_from_list(files);
        g_slist_free_full(files, g_object_unref);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, GDK_TYPE_FILE_LIST);
        g_value_take_boxed(&value, list);
        gboolean accepted = FALSE;
        g_signal_emit_by_name(window.dropTarget(), "drop", &value, 10.0, 10.0, &accepted);
        g_value_unset(&value);
        return accepted;
    }
    // A busy machine imports slowly: the wait lasts as long as the import moves on (one book
    // more in the catalog) and fails once it has stood still for 30 s.
    void waitForImports(library_store::LibraryStore& store) {
        auto finished = [&] {
            return !store.processingImportRequests().get() && store.importRequests().get().empty() &&
                   !store.isImporting().get();
        };
        while (!finished()) {
            const std::size_t books = store.catalog().books.size();
            ASSERT_TRUE(ui::testing::runUntil(
                [&] { return finished() || store.catalog().books.size() != books; }, std::chrono::seconds(30)))
                << "the import stood still at " << books << " books";
        }
    }

    std::vector<library_store::BookImportRequest> requests_;
    Subscription requestsSeen_;
};

TEST_F(LibraryWindowActionsTest, ToolbarWidgetsByNameInEveryStateAndTheirMenus) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    LibraryWindow& window = openWindow(*store_);
    LibraryView& view = window.view();
    auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        EXPECT_TRUE(named<Gtk::Button>(window, "libraryFlagFilter"));
        EXPECT_TRUE(named<Gtk::MenuButton>(window, "libraryViewStyle"));
    };
    check("loading");
    EXPECT_TRUE(named(window, "library-settings")->get_visible());
    EXPECT_FALSE(named(window, "add-books")->get_sensitive());
    EXPECT_FALSE(named(window, "collection-options")->get_visible());
    g_signal_emit_by_name(named(window, "library-settings")->gobj(), "clicked");
    EXPECT_TRUE(view.showsReadingSettings.get());
    view.showsReadingSettings = false;

    load(*store_);
    ui::testing::runFor(std::chrono::milliseconds(50));
    check("ready");
    EXPECT_FALSE(named(window, "library-settings")->get_visible());
    EXPECT_TRUE(named(window, "add-books")->get_sensitive());
    EXPECT_EQ(named(window, "add-books")->get_tooltip_text(), "Add Books…");
    view.select(LibrarySelection::shelf(shellTestID(1002)));
    check("collection");
    EXPECT_TRUE(named(window, "collection-options")->get_visible());
    internals(*store_).isImporting = true;
    check("importing");
    EXPECT_FALSE(named(window, "add-books")->get_sensitive());
    internals(*store_).isImporting = false;

    // The flag filter toggles, with its title and tint.
    auto* flag = named<Gtk::Button>(window, "libraryFlagFilter");
    EXPECT_TRUE(flag->has_css_class("quillary-tint-gray"));
    g_signal_emit_by_name(flag->gobj(), "clicked");
    EXPECT_TRUE(view.flaggedOnly.get());
    flag = named<Gtk::Button>(window, "libraryFlagFilter");
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->has_css_class("quillary-tint-orange"));
    EXPECT_EQ(flag->get_tooltip_text(), "Show All Books");

    // The menus' actions.
    GtkWidget* root = GTK_WIDGET(window.window().gobj());
    EXPECT_TRUE(gtk_widget_activate_action(root, "toolbar.view-style", "s", "flow"));
    EXPECT_TRUE(view.flowsCovers.get());
    EXPECT_TRUE(view.showsCovers.get());
    EXPECT_EQ(named<Gtk::MenuButton>(window, "libraryViewStyle")->get_icon_name(), "view-paged-symbolic");
    EXPECT_TRUE(gtk_widget_activate_action(root, "toolbar.always-dark", nullptr));
    EXPECT_TRUE(view.galleryAlwaysDark.get());
    EXPECT_TRUE(gtk_widget_activate_action(root, "toolbar.view-style", "s", "list"));
    EXPECT_FALSE(view.showsCovers.get());
    EXPECT_FALSE(view.flowsCovers.get());
    EXPECT_TRUE(gtk_widget_activate_action(root, "toolbar.show-archived", nullptr));
    EXPECT_TRUE(view.showsCollectionArchive.get());
    EXPECT_TRUE(gtk_widget_activate_action(root, "toolbar.edit-collection", nullptr));
    ASSERT_TRUE(view.collectionEdit.get());
    EXPECT_EQ(view.collectionEdit.get()->shelf.title, "Poetry");
    // The collection editor's sheet shows; closing it empties the edit.
    ASSERT_TRUE(ui::testing::runUntil([&] {
        for (Gtk::Window* each : Gtk::Window::list_toplevels())
            if (each->get_name() == "sheet" && each->get_visible()) return true;
        return false;
    }));
    view.collectionEdit = std::nullopt;
    check("menus used");
    view.flaggedOnly = false;
    view.showsCollectionArchive = false;
    view.setViewStyle(LibraryViewStyle::thumbnails);
    view.galleryAlwaysDark.set(false);
    view.select(LibrarySelection::all());
    check("reset");
    screenshot(window, "library-toolbar.png");
}

TEST_F(LibraryWindowActionsTest, TheSettingsItemWithTheSettingsSlotFilledOrEmpty) {
    saveLibrary(twoCollections());
    // Empty: the item is there and sets the value, and no sheet shows.
    store_ = makeLibraryStore();
    LibraryWindow& bare = openWindow(*store_);
    auto sheetShown = [] {
        for (Gtk::Window* each : Gtk::Window::list_toplevels())
            if (each->get_name() == "sheet" && each->get_visible()) return true;
        return false;
    };
    ASSERT_TRUE(named(bare, "library-settings")->get_visible());
    g_signal_emit_by_name(named(bare, "library-settings")->gobj(), "clicked");
    EXPECT_TRUE(bare.view().showsReadingSettings.get());
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(sheetShown());
    bare.window().close();
    ui::testing::runFor(std::chrono::milliseconds(50));

    // Filled by a recording fake: the same item, and its sheet shows the fake's form.
    int made = 0;
    slots_.readingSettingsView.fill([&](library_store::LibraryStore& store, Dismiss) -> Gtk::Widget* {
        EXPECT_EQ(&store, store_.get());
        ++made;
        return Gtk::make_managed<Gtk::Label>("Settings form");
    });
    LibraryWindow& window = openWindow(*store_);
    ASSERT_TRUE(named(window, "library-settings")->get_visible());
    EXPECT_EQ(window.view().toolbarContent().size(), 4u);
    g_signal_emit_by_name(named(window, "library-settings")->gobj(), "clicked");
    ASSERT_TRUE(ui::testing::runUntil(sheetShown));
    EXPECT_EQ(made, 1);
    window.view().showsReadingSettings = false;
    ASSERT_TRUE(ui::testing::runUntil([&] { return !sheetShown(); }));
    load(*store_);
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(named(window, "library-settings")->get_visible());
}

TEST_F(LibraryWindowActionsTest, AddBooksPresentsThePickerInEveryWindowAndManyFilesAskInEveryWindow) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    load(*store_);
    recordRequests(*store_);
    LibraryWindow& first = openWindow(*store_);
    LibraryWindow& second = openWindow(*store_);
    first.view().select(LibrarySelection::shelf(shellTestID(1001)));
    g_signal_emit_by_name(named(first, "add-books")->gobj(), "clicked");
    EXPECT_TRUE(store_->isImportPresented().get());
    ASSERT_EQ(pickers_.shown.size(), 2u);
    EXPECT_TRUE(first.isPicking());
    EXPECT_TRUE(second.isPicking());

    // Ten files picked in the first window: the second's picker closes, both windows ask.
    std::vector<URL> urls;
    for (const fs::path& path : pdfs(10, "ten")) urls.push_back(*URL::fileURL(path));
    auto shown = pickers_.shown[0];
    ASSERT_EQ(shown->parent, &first.window());
    shown->finish(PickedFiles::picked(urls));
    EXPECT_FALSE(store_->isImportPresented().get());
    EXPECT_TRUE(pickers_.shown[1]->closed);
    EXPECT_FALSE(second.isPicking());
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].shelfID, shellTestID(1001));
    ASSERT_TRUE(ui::testing::runUntil([&] { return alertsOver(first.window()).size() == 1; }));
    ASSERT_TRUE(ui::testing::runUntil([&] { return alertsOver(second.window()).size() == 1; }));
    Gtk::Window* alert = alertsOver(first.window())[0];
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert->gobj())), "Add Many Books?");
    EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(alert->gobj())), "Add all 10 files to your library?");
    // Drawn once laid out: under load (frames slow to draw) the first layout can come later than
    // the settling time.
    ASSERT_TRUE(ui::testing::runUntil([&] { return alert->get_mapped() && alert->get_width() > 0; }));
    fs::create_directories(libraryScreensFolder());
    ui::testing::runFor(std::chrono::milliseconds(150));
    EXPECT_TRUE(ui::testing::renderToPNG(*alert, libraryScreensFolder() / "add-many-books.png"));

    // "Add Books" in the second window answers for both.
    Gtk::Window* secondAlert = alertsOver(second.window())[0];
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(secondAlert->gobj()), "response0");
    EXPECT_FALSE(store_->importConfirmation().get());
    EXPECT_TRUE(alertsOver(first.window()).empty());
    // The answered dialog itself goes in a later turn, while the import runs.
    ASSERT_TRUE(ui::testing::runUntil([&] { return alertsOver(second.window()).empty(); }));
    waitForImports(*store_);
    EXPECT_EQ(store_->catalog().books.size(), 13u);
    std::size_t joined = 0;
    for (const catalog::Book& book : store_->catalog().books) joined += book.shelfIDs.contains(shellTestID(1001));
    EXPECT_EQ(joined, 10u);

    // A failing picker: "Unable to Complete" in every window; OK in one clears it for all.
    g_signal_emit_by_name(named(first, "add-books")->gobj(), "clicked");
    ASSERT_EQ(pickers_.shown.size(), 4u);
    pickers_.shown[3]->finish(PickedFiles::failed());
    EXPECT_EQ(store_->errorMessage().get(), "The selected files could not be opened.");
    ASSERT_TRUE(ui::testing::runUntil([&] { return alertsOver(first.window()).size() == 1; }));
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alertsOver(first.window())[0]->gobj())),
                 "Unable to Complete");
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alertsOver(first.window())[0]->gobj()), "response0");
    EXPECT_EQ(store_->errorMessage().get(), std::nullopt);
    ASSERT_TRUE(ui::testing::runUntil([&] { return alertsOver(second.window()).empty(); }));
    EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(LibraryWindowActionsTest, DropsOnTheWindowQueueLocalFilesOnly) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    LibraryWindow& window = openWindow(*store_);
    recordRequests(*store_);
    const auto two = pdfs(2, "two");
    EXPECT_FALSE(drop(window, two));  // still loading: "Add Books…" is disabled
    load(*store_);
    EXPECT_TRUE(requests_.empty());

    EXPECT_TRUE(drop(window, {two[0], two[1], folder_.path() / "two"}));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].urls, (std::vector<URL>{*URL::fileURL(two[0]), *URL::fileURL(two[1])}));
    EXPECT_EQ(requests_[0].shelfID, std::nullopt);
    EXPECT_FALSE(requests_[0].opensBook);
    waitForImports(*store_);

    window.view().select(LibrarySelection::shelf(shellTestID(1002)));
    const auto one = pdfs(1, "one");
    EXPECT_TRUE(drop(window, one));
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[1].shelfID, shellTestID(1002));
    waitForImports(*store_);
    // A folder alone queues nothing.
    EXPECT_TRUE(drop(window, {folder_.path() / "one"}));
    EXPECT_EQ(requests_.size(), 2u);
    // Ten files ask first.
    EXPECT_TRUE(drop(window, pdfs(10, "ten")));
    ASSERT_TRUE(ui::testing::runUntil([&] { return store_->importConfirmation().get().has_value(); }));
    ASSERT_TRUE(ui::testing::runUntil([&] { return alertsOver(window.window()).size() == 1; }));
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alertsOver(window.window())[0]->gobj()), "response1");
    EXPECT_FALSE(store_->importConfirmation().get());
    waitForImports(*store_);
    EXPECT_EQ(store_->catalog().books.size(), 6u);
}

TEST_F(LibraryWindowActionsTest, WindowReaderReportsEachWindowNoneAndTheReplacedCallback) {
    Gtk::Window first, second;
    first.present();
    second.present();
    std::vector<Gtk::Window*> reports;
    Gtk::Widget* probe = WindowReader::make([&](Gtk::Window* window) { reports.push_back(window); });
    Gtk::Box holder;  // moved between the windows with the probe in it
    holder.append(*probe);
    first.set_child(holder);
    EXPECT_TRUE(reports.empty());  // in a later turn
    ASSERT_TRUE(ui::testing::runUntil([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0], &first);
    first.unset_child();
    second.set_child(holder);
    ASSERT_TRUE(ui::testing::runUntil([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports[1], nullptr);
    EXPECT_EQ(reports[2], &second);
    second.unset_child();
    ASSERT_TRUE(ui::testing::runUntil([&] { return reports.size() == 4; }));
    EXPECT_EQ(reports[3], nullptr);

    // A callback replaced while a report waits gets that report.
    std::vector<Gtk::Window*> replaced;
    first.set_child(holder);
    WindowReader::update(*probe, [&](Gtk::Window* window) { replaced.push_back(window); });
    ASSERT_TRUE(ui::testing::runUntil([&] { return replaced.size() == 1; }));
    EXPECT_EQ(replaced[0], &first);
    EXPECT_EQ(reports.size(), 4u);

    // A probe gone before its report reports nothing.
    first.unset_child();
    holder.remove(*probe);
    ui::testing::runFor(std::chrono::milliseconds(30));
    EXPECT_EQ(replaced.size(), 1u);
}

TEST_F(LibraryWindowActionsTest, TwoLibraryWindowsAreListedAndAHiddenOneIsNot) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    load(*store_);
    LibraryWindow& first = openWindow(*store_);
    LibraryWindow& second = openWindow(*store_);
    LibraryWindow& hidden = openWindow(*store_);
    hidden.window().hide();
    Gtk::Window other;
    other.set_name("settings-window");
    libraryWindowTestApp().add_window(other);
    other.present();
    ui::testing::runFor(std::chrono::milliseconds(50));
    const auto windows = libraryWindows(libraryWindowTestApp().gobj());
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_NE(std::find(windows.begin(), windows.end(), &first.window()), windows.end());
    EXPECT_NE(std::find(windows.begin(), windows.end(), &second.window()), windows.end());
    // Each window has learned its window, and the shown ones are counted.
    ASSERT_TRUE(ui::testing::runUntil([&] { return first.view().window == &first.window(); }));
    EXPECT_EQ(second.view().window, &second.window());
    EXPECT_EQ(LibraryView::openWindowCount, 2);

    // An open request goes to the first listed window only.
    internals(*store_).bookOpenRequest = library_store::BookOpenRequest{UUID::random(), shellTestID(3)};
    LibraryWindow& front = windows.front() == &first.window() ? first : second;
    LibraryWindow& back = windows.front() == &first.window() ? second : first;
    EXPECT_EQ(front.view().path.get(), std::vector<UUID>{shellTestID(3)});
    EXPECT_TRUE(back.view().path.get().empty());
    EXPECT_FALSE(store_->bookOpenRequest().get());
    libraryWindowTestApp().remove_window(other);
}

// The library window's list column with the listing's body: the grid, the grid in reading
// sections with the jump bar, and the spacious list, over 60 books with stored covers.
TEST_F(LibraryWindowTest, TheListingBodyInTheGridTheSectionedGridAndTheSpaciousList) {
    static const char* const words[] = {"Atlas",  "Breeze", "Cinder", "Delta",   "Ember",  "Fjord",
                                        "Garnet", "Harbor", "Iris",   "Juniper", "Kestrel", "Lumen"};
    catalog::Catalog library;
    for (int n = 1; n <= 60; ++n) {
        catalog::Book book = shellTestBook(n, std::string(words[n % 12]) + " " + std::to_string(n));
        book.rating = n % 6;
        library.addBook(book);
    }
    saveLibrary(library);
    // A stored cover for every book: a blue page with a gold band.
    const std::int64_t width = 144, height = 200;
    Pixels pixels{{width, height}, 3, Bytes(static_cast<std::size_t>(width * height * 3))};
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels.data[static_cast<std::size_t>((y * width + x) * 3)];
            const bool band = y > 140 && y < 160;
            p[0] = band ? 220 : 40;
            p[1] = band ? 180 : static_cast<std::uint8_t>(60 + y / 4);
            p[2] = band ? 60 : 120;
        }
    const auto cover = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.8);
    ASSERT_TRUE(cover);
    fs::create_directories(root_ / "Covers");
    for (int n = 1; n <= 60; ++n) {
        std::ofstream out(coverFile(root_, shellTestID(n)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(cover->data()), static_cast<std::streamsize>(cover->size()));
    }
    store_ = makeLibraryStore();
    load(*store_);
    LibraryWindow& window = openWindow(*store_);
    window.window().set_default_size(1200, 800);
    LibraryView& view = window.view();
    view.showsCovers.set(true);
    view.flowsCovers.set(false);
    ASSERT_TRUE(window.listingWidget());
    // The cells of a row of the body, and whether the jump bar shows.
    std::function<int(Gtk::Widget&)> widestRow = [&](Gtk::Widget& widget) {
        int cells = 0;
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
            if (widget.get_name() == "listingCellRow") ++cells;
            cells = std::max(cells, widestRow(*child));
        }
        return cells;
    };
    auto cellsInWidestRow = [&] { return widestRow(window.window()); };
    auto jumpBarShows = [&] { return named(window, "jumpBar") && named(window, "jumpBar")->get_visible(); };
    const std::string firstCell = "listingCell-" + window.listing()->listing().books.front().id.uuidString();
    ASSERT_TRUE(ui::testing::runUntil([&] { return named(window, firstCell.c_str()) != nullptr; }));
    EXPECT_GT(cellsInWidestRow(), 1);
    EXPECT_FALSE(jumpBarShows());
    EXPECT_TRUE(named(window, "bookCard"));
    ui::testing::runFor(std::chrono::milliseconds(600));
    screenshot(window, "window-grid.png");

    bool sorted = false;
    main_.enqueue(Job::function([&] {
        store_->setSortOrder(catalog::BookSortOrder::reading, std::nullopt, false);
        sorted = true;
    }));
    ASSERT_TRUE(ui::testing::runUntil([&] { return sorted; }));
    ASSERT_TRUE(ui::testing::runUntil(jumpBarShows));
    EXPECT_TRUE(named(window, "jump-A"));
    EXPECT_TRUE(named(window, "reading-A"));
    ui::testing::runFor(std::chrono::milliseconds(600));
    screenshot(window, "window-sectioned.png");

    view.showsCovers.set(false);
    window.listing()->spaciousRows = true;
    ASSERT_TRUE(ui::testing::runUntil([&] { return named(window, "bookListRow") != nullptr; }));
    EXPECT_EQ(cellsInWidestRow(), 1);
    ui::testing::runFor(std::chrono::milliseconds(600));
    screenshot(window, "window-list.png");
    window.listing()->spaciousRows = false;
}

TEST_F(LibraryWindowActionsTest, FortyFailedFilesScrollInsideAnAlertThatFitsTheWindowWithCancelFirst) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    load(*store_);
    LibraryWindow& window = openWindow(*store_);
    ASSERT_TRUE(ui::testing::runUntil([&] { return window.window().get_height() > 0; }));

    // Forty files that are no PDFs: "Add Many Books?" first, Cancel before the action.
    const fs::path folder = folder_.path() / "broken";
    fs::create_directories(folder);
    std::vector<fs::path> broken;
    for (int index = 0; index < 40; ++index) {
        broken.push_back(folder / ("a rather long file name to wrap, number " + std::to_string(index) + ".pdf"));
        std::ofstream(broken.back()) << "not a PDF";
    }
    ASSERT_TRUE(drop(window, broken));
    ASSERT_TRUE(ui::testing::runUntil([&] { return alertsOver(window.window()).size() == 1; }));
    Gtk::Window* confirm = alertsOver(window.window())[0];
    ASSERT_TRUE(ui::testing::runUntil([&] { return confirm->get_mapped() && confirm->get_width() > 0; }));
    EXPECT_EQ(alertButtonLabels(*confirm), (std::vector<std::string>{"Cancel", "Add Books"}));
    fs::create_directories(libraryScreensFolder());
    ui::testing::runFor(std::chrono::milliseconds(150));
    EXPECT_TRUE(ui::testing::renderToPNG(*confirm, libraryScreensFolder() / "add-many-books-40-files.png"));
    // The ids keep the model's order: response0 is "Add Books", drawn suggested and last.
    EXPECT_EQ(adw_message_dialog_get_response_appearance(ADW_MESSAGE_DIALOG(confirm->gobj()), "response0"),
              ADW_RESPONSE_SUGGESTED);
    EXPECT_STREQ(adw_message_dialog_get_close_response(ADW_MESSAGE_DIALOG(confirm->gobj())), "response1");
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(confirm->gobj()), "response0");
    waitForImports(*store_);
    ASSERT_TRUE(store_->errorMessage().get());

    // "Unable to Complete": the heading and the message's first line as they were, the forty
    // blocks scrolled below, the whole no taller than the window, OK on screen.
    Gtk::Window* alert = nullptr;
    ASSERT_TRUE(ui::testing::runUntil([&] {
        const auto alerts = alertsOver(window.window());
        alert = alerts.size() == 1 ? alerts[0] : nullptr;
        return alert && alert->get_mapped() && alert->get_height() > 0 &&
               adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert->gobj())) == std::string("Unable to Complete");
    }));
    EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(alert->gobj())), "This file could not be added:");
    auto* details = dynamic_cast<Gtk::Label*>(ui::testing::findByName(*alert, "alert-details"));
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->get_selectable());
    EXPECT_NE(details->get_text().raw().find("number 39.pdf"), std::string::npos);
    EXPECT_EQ(store_->errorMessage().get()->substr(std::string("This file could not be added:\n").size()),
              details->get_text().raw());
    ui::testing::runFor(std::chrono::milliseconds(150));
    EXPECT_LE(alert->get_height(), window.window().get_height());
    const std::vector<Gtk::Button*> buttons = alertButtons(*alert);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->get_label(), "OK");
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(buttons[0]->gobj()), GTK_WIDGET(alert->gobj()), &bounds));
    EXPECT_GE(bounds.origin.y, 0);
    EXPECT_LE(bounds.origin.y + bounds.size.height, alert->get_height());
    EXPECT_TRUE(ui::testing::renderToPNG(*alert, libraryScreensFolder() / "unable-to-complete-40-files.png"));
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert->gobj()), "response0");
    EXPECT_EQ(store_->errorMessage().get(), std::nullopt);
}

TEST_F(LibraryWindowTest, TheKeysOfTheWindowTheSearchFieldAndAnOpenBook) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    load(*store_);
    LibraryWindow& window = openWindow(*store_);
    Gtk::Window& shown = window.window();
    auto* search = named<Gtk::SearchEntry>(window, "search-field");
    ASSERT_TRUE(search);
    auto searchFocused = [&] {
        Gtk::Widget* focus = shown.get_focus();
        return focus && (focus == search || focus->is_ancestor(*search));
    };

    // Ctrl+F from anywhere focuses the search field; Escape there clears it and leaves it.
    ASSERT_TRUE(ui::testing::pressKey(*named(window, "sidebar-list"), "<Control>f"));
    EXPECT_TRUE(searchFocused());
    search->set_text("Walden");
    ASSERT_TRUE(ui::testing::runUntil([&] { return window.view().search.get() == "Walden"; }));
    ASSERT_TRUE(ui::testing::pressKey(*shown.get_focus(), "Escape"));
    EXPECT_EQ(search->get_text(), "");
    EXPECT_EQ(window.view().search.get(), "");
    EXPECT_FALSE(searchFocused());

    // The "Collections" heading is no stop for Tab; the rows around it are.
    auto* heading = named(window, "sidebar-collections-header");
    ASSERT_TRUE(heading);
    EXPECT_FALSE(heading->get_focusable());
    EXPECT_TRUE(named(window, "sidebar-library")->get_focusable());

    // Escape and Alt+Left leave an open book; with none open, Escape is left to others.
    EXPECT_FALSE(ui::testing::pressKey(*named(window, "sidebar-list"), "Escape"));
    for (const char* key : {"Escape", "<Alt>Left"}) {
        window.view().openBookFromList(shellTestID(1));
        ASSERT_EQ(window.view().path.get().size(), 1u) << key;
        ASSERT_TRUE(ui::testing::pressKey(*named(window, "sidebar-list"), key)) << key;
        EXPECT_TRUE(window.view().path.get().empty()) << key;
    }

    // Ctrl+W closes the window.
    bool closed = false;
    shown.signal_close_request().connect(
        [&] {
            closed = true;
            return false;
        },
        false);
    ASSERT_TRUE(ui::testing::pressKey(*named(window, "sidebar-list"), "<Control>w"));
    EXPECT_TRUE(closed);
}

TEST_F(LibraryWindowTest, AWindowOpensAtTheSizeTheLastClosedOneHad) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    load(*store_);
    LibraryWindow& first = openWindow(*store_);
    // As a resize by the person leaves it: GTK keeps the default size at the window's size.
    first.window().set_default_size(900, 640);
    first.window().close();
    ui::testing::runFor(std::chrono::milliseconds(50));
    // Kept in the settings file, as the next start reads it.
    EXPECT_EQ(LibraryDefaults(defaults_).windowPlacement(), (WindowPlacement{900, 640, false}));

    LibraryWindow& second = openWindow(*store_);
    int width = 0, height = 0;
    second.window().get_default_size(width, height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 640);
    // Shown at that size (less the frame GTK counts in the default size).
    ASSERT_TRUE(ui::testing::runUntil([&] { return second.window().get_height() > 0; }));
    EXPECT_NEAR(second.window().get_width(), 900, 24);
    EXPECT_NEAR(second.window().get_height(), 640, 24);
    EXPECT_FALSE(second.window().is_maximized());
}

TEST_F(LibraryWindowTest, BesideTheListTheSidebarComesBackAndOnlyTheOuterHeaderBarsHoldTheWindowButtons) {
    saveLibrary(twoCollections());
    store_ = makeLibraryStore();
    load(*store_);
    settings_.opensBesideList.set(true);
    LibraryWindow& window = openWindow(*store_);
    auto header = [&](const char* name) { return ADW_HEADER_BAR(named(window, name)->gobj()); };
    auto buttons = [&](const char* name) {
        return std::pair<bool, bool>(adw_header_bar_get_show_start_title_buttons(header(name)),
                                     adw_header_bar_get_show_end_title_buttons(header(name)));
    };
    auto sidebarShown = [&] { return adw_flap_get_reveal_flap(ADW_FLAP(named(window, "sidebar-flap")->gobj())); };
    auto* button = named<Gtk::ToggleButton>(window, "sidebar-button");
    ASSERT_TRUE(button);

    // Books beside the list start with list and reader: the list's header bar leads, the
    // reader's place ends with the window's buttons.
    EXPECT_FALSE(sidebarShown());
    EXPECT_TRUE(button->get_visible());
    EXPECT_FALSE(button->get_active());
    EXPECT_EQ(buttons("list-header"), std::pair(true, false));
    EXPECT_EQ(buttons("no-book-header"), std::pair(false, true));

    // The sidebar button shows the sidebar again, and the window's start buttons move to it.
    button->set_active(true);
    EXPECT_TRUE(sidebarShown());
    EXPECT_EQ(window.view().columnVisibility.get(), ColumnVisibility::all);
    EXPECT_EQ(buttons("sidebar-header"), std::pair(true, false));
    EXPECT_EQ(buttons("list-header"), std::pair(false, false));
    EXPECT_EQ(buttons("no-book-header"), std::pair(false, true));
    window.view().openBookFromList(shellTestID(1));
    // A filled reader slot brings its own header bar: the window puts none over it.
    EXPECT_FALSE(named(window, "reader-header"));
    window.view().path = std::vector<UUID>{};
    screenshot(window, "beside-list-with-sidebar.png");
    button->set_active(false);
    EXPECT_FALSE(sidebarShown());
    EXPECT_TRUE(adw_flap_get_reveal_flap(ADW_FLAP(named(window, "list-flap")->gobj())));

    // Over the list: the list column ends with the window's buttons; the button hides and
    // shows the sidebar there too.
    settings_.opensBesideList.set(false);
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(sidebarShown());
    EXPECT_TRUE(button->get_active());
    EXPECT_EQ(buttons("sidebar-header"), std::pair(true, false));
    EXPECT_EQ(buttons("list-header"), std::pair(false, true));
    button->set_active(false);
    EXPECT_FALSE(sidebarShown());
    EXPECT_EQ(buttons("list-header"), std::pair(true, true));
    button->set_active(true);
    EXPECT_TRUE(sidebarShown());
}

}  // namespace
}  // namespace quillary::shell::library_window_test
