// The library window with its reader slot filled as the application entry fills it, over a real
// store on a temporary library of one cairo-drawn PDF: opening the book shows its pages, the
// reading options' items act, scrolling stores the page, and "Library" returns to the list.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/application.h>
#include <gtkmm/popover.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "app/reader/widgets/reader_screen.h"
#include "app/shell/library_window.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/job_now.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::reader_screen_window_test {
namespace {

namespace fs = std::filesystem;

// The sensitivity of the reading options' item `text`, as the shown menu has it; -1 for none.
int itemSensitivity(GtkWidget* widget, const std::string& text) {
    if (std::string(G_OBJECT_TYPE_NAME(widget)).find("ModelButton") != std::string::npos) {
        char* label = nullptr;
        g_object_get(widget, "text", &label, nullptr);
        const bool found = label && text == label;
        g_free(label);
        if (found) return gtk_widget_is_sensitive(widget) ? 1 : 0;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (const int sensitivity = itemSensitivity(child, text); sensitivity >= 0) return sensitivity;
    return -1;
}

Gtk::Application& readerScreenTestApp() {
    static Glib::RefPtr<Gtk::Application> app = [] {
        auto made =
            Gtk::Application::create("app.quillary.QuillaryReaderScreenTests", Gio::Application::Flags::NON_UNIQUE);
        made->register_application();
        made->hold();
        return made;
    }();
    return *app;
}

TEST(ReaderScreenWindowTest, OpeningAPDFBookShowsItsPagesStoresThePageAndLibraryReturnsToTheList) {
    ui::testing::useDisplay();
    // The process's main executor, as the reader's controller input is the process's too.
    GLibMainExecutor& main = QuillaryApp::processMainExecutor();
    test_support::TemporaryFolder folder("quillary-reader-window");
    const fs::path root = folder.path() / "Quillary";
    catalog::Book book = catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000135"), "Walden",
                                               "Thoreau", 40, {}, catalog::BookFormat::pdf);
    fs::create_directories(root / "Books");
    std::vector<test_support::DrawnPDFPage> pages;
    for (int page = 0; page < 40; ++page)
        pages.push_back(test_support::DrawnPDFPage(300, 400).saying("Page " + std::to_string(page + 1)));
    test_support::writeDrawnPDF(root / "Books" / (book.id.uuidString() + ".pdf"), pages);
    catalog::Catalog catalog;
    // Read as one scrolled column: scrolling stores the page.
    book.displayMode = catalog::ReadingDisplayMode::scroll;
    catalog.addBook(book);
    catalog::CatalogDatabase(root).save(catalog);

    UserDefaults defaults(folder.path() / "config" / "settings.json");
    LibraryDefaults settings(defaults);
    auto store = std::make_shared<library_store::LibraryStore>(
        root, false, cloud_sync::CloudSyncScope(),
        [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return nullptr; },
        library_store::StoreEnvironment{main, defaults, std::make_shared<document_import::RecordingDocumentServices>(),
                                        nullptr, nullptr, nullptr, std::nullopt, nullptr, nullptr, false});
    ShellSlots slots;
    slots.readerView.fill(reader::makeReaderScreen);  // as the entry fills it
    installStandIns(slots);

    LibraryWindow& window = LibraryWindow::create(readerScreenTestApp(), *store, settings, main, slots);
    window.window().set_default_size(1100, 800);
    window.window().present();
    auto loading = spawn(main, store->load());
    ASSERT_TRUE(ui::testing::runUntil([&] { return loading.isDone(); }));
    ASSERT_TRUE(store->isReady().get());

    window.view().openBookFromList(book.id);
    Gtk::Widget* screen = nullptr;
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return (screen = ui::testing::findByName(window.window(), "readerScreen")) != nullptr; }));
    auto* reader = dynamic_cast<reader::ReaderScreen*>(screen);
    ASSERT_TRUE(reader);
    // The reader brings its header bar; the window puts none of its own over it.
    EXPECT_FALSE(ui::testing::findByName(window.window(), "reader-header"));
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->pdfView() != nullptr; }));
    reader::PagePDFView* view = reader->pdfView();
    ASSERT_TRUE(ui::testing::runUntil([&] { return view->boundsSize().height > 0 && view->hasDrawing(0); }));
    EXPECT_TRUE(store->activeReaderIDs().get().contains(book.id));
    ASSERT_TRUE(
        ui::testing::runUntil([&] { return window.view().columnVisibility.get() == ColumnVisibility::detailOnly; }));

    // The reading options act in the library window: their items find the reader's actions.
    auto* options = dynamic_cast<Gtk::Popover*>(ui::testing::findByName(*screen, "readingOptionsMenu"));
    ASSERT_TRUE(options);
    options->popup();
    ASSERT_TRUE(ui::testing::runUntil([&] { return options->get_mapped(); }));
    EXPECT_EQ(itemSensitivity(GTK_WIDGET(options->gobj()), "Mark as Finished"), 1);
    EXPECT_EQ(itemSensitivity(GTK_WIDGET(options->gobj()), "Page Display"), 1);
    options->popdown();

    auto storedPage = [&] {
        for (const catalog::Book& stored : store->catalog().books)
            if (stored.id == book.id) return stored.currentPage;
        return std::int64_t(-1);
    };
    view->scrollTo(0, view->scrollGeometry().documentHeight * 0.75);
    ASSERT_TRUE(ui::testing::runUntil([&] { return storedPage() > 20; }));

    runAsJobNow(main, [&] { reader->model().setControlsVisible(true); });
    ASSERT_TRUE(
        ui::testing::runUntil([&] { return ui::testing::findByName(window.window(), "pagePreviewStrip") != nullptr; }));
    ui::testing::runFor(std::chrono::milliseconds(300));
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(window.window(), fs::path(kept) / "window-reader-controls-shown.png"));
    }

    Gtk::Widget* back = ui::testing::findByName(*screen, "readerBackButton");
    ASSERT_TRUE(back);
    g_signal_emit_by_name(back->gobj(), "clicked");
    ASSERT_TRUE(ui::testing::runUntil([&] { return window.view().path.get().empty(); }));
    auto* detail = dynamic_cast<Gtk::Stack*>(ui::testing::findByName(window.window(), "detail-stack"));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->get_visible_child_name(), "root");
    ASSERT_TRUE(ui::testing::runUntil([&] { return !store->activeReaderIDs().get().contains(book.id); }));
    EXPECT_GT(storedPage(), 20);

    window.window().close();
    if (library_store::testing::internals(*store).ruleClock)
        library_store::testing::internals(*store).ruleClock->cancel();
    EXPECT_TRUE(ui::testing::runUntil([] { return coverLoadsRunning() == 0; }, std::chrono::minutes(1)));
    auto trims = spawn(main, store->finishPreviewTrims());
    EXPECT_TRUE(ui::testing::runUntil([&] { return trims.isDone(); }, std::chrono::minutes(1)));
}

}  // namespace
}  // namespace quillary::shell::reader_screen_window_test
