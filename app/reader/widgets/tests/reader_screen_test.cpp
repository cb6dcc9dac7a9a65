// The reader screen in a real window over the real store on a temporary library of cairo-drawn
// PDFs, on GLib's main loop; a plain window stands for the library window (a dismiss that counts).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/page_turn/reader_back_tap_target.h"
#include "app/page_turn/reader_input.h"
#include "app/page_turn/reader_page_indicator_view.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "app/reader/widgets/reader_screen.h"
#include "base/async/glib_main_executor.h"
#include "base/async/job_now.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader {
namespace {

namespace fs = std::filesystem;

class ReaderScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ui::testing::useDisplay(); }
    void TearDown() override {
        if (window_) {
            window_->unset_child();
            window_->hide();
        }
        window_.reset();
        ui::testing::runFor(std::chrono::milliseconds(20));
        store_.reset();
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    catalog::Book writeBook(int pages) {
        catalog::Book book = catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000135"), "Walden",
                                                   "Thoreau", pages, {}, catalog::BookFormat::pdf);
        fs::create_directories(root_ / "Books");
        std::vector<test_support::DrawnPDFPage> drawn;
        for (int page = 0; page < pages; ++page)
            drawn.push_back(test_support::DrawnPDFPage(300, 400)
                                .filled({0.9, 0.9, 0.8})
                                .saying("Page " + std::to_string(page + 1)));
        test_support::writeDrawnPDF(root_ / "Books" / (book.id.uuidString() + ".pdf"), drawn);
        catalog::Catalog catalog;
        catalog.addBook(book);
        catalog::CatalogDatabase(root_).save(catalog);
        return book;
    }

    void loadStore() {
        store_ = std::make_unique<library_store::LibraryStore>(
            root_, false, cloud_sync::CloudSyncScope(), nullptr,
            library_store::StoreEnvironment{main_, defaults_, services_, nullptr, nullptr, nullptr,
                                            catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr, false});
        auto loading = spawn(main_, store_->load());
        ASSERT_TRUE(ui::testing::runUntil([&] { return loading.isDone(); }));
        ASSERT_TRUE(store_->isReady().get());
    }

    catalog::Book stored(const UUID& id) const {
        for (const catalog::Book& book : store_->catalog().books)
            if (book.id == id) return book;
        return {};
    }

    test_support::TemporaryFolder folder_{"quillary-reader-screen"};
    const fs::path root_ = folder_.path() / "Library";
    // One for the process: the controller input is shared by the process and bound to one executor.
    static GLibMainExecutor& screenMain() {
        static GLibMainExecutor* main = new GLibMainExecutor();
        return *main;
    }
    GLibMainExecutor& main_ = screenMain();
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    std::unique_ptr<library_store::LibraryStore> store_;
    std::unique_ptr<Gtk::Window> window_;
};

TEST_F(ReaderScreenTest, OpensAPDFBookScrollsStoresThePageAndGoesBack) {
    const catalog::Book book = writeBook(30);
    loadStore();
    int dismissals = 0;
    std::vector<bool> focus;
    Property<std::optional<automation::BookSwitching>> switching;
    Gtk::Widget* screen = makeReaderScreen(
        book, *store_, [&](bool shown) { focus.push_back(shown); }, [&] { ++dismissals; }, &switching);
    auto* reader = dynamic_cast<ReaderScreen*>(screen);
    ASSERT_TRUE(reader);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(900, 800);
    window_->set_child(*screen);
    window_->present();

    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->pdfView() != nullptr; }));
    EXPECT_EQ(focus, std::vector<bool>{true});
    EXPECT_TRUE(store_->activeReaderIDs().get().contains(book.id));
    ASSERT_TRUE(ui::testing::findByName(*screen, "readerToolbar"));
    ASSERT_TRUE(ui::testing::findByName(*screen, "pagePDFView"));
    EXPECT_FALSE(ui::testing::findByName(*screen, "pagePreviewStrip"));
    PagePDFView* view = reader->pdfView();
    ASSERT_TRUE(ui::testing::runUntil([&] { return view->boundsSize().height > 0 && view->hasDrawing(0); }));

    // Scrolling down stores the page shown.
    view->scrollTo(0, view->scrollGeometry().documentHeight * 0.5);
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).currentPage > 5; }));
    EXPECT_EQ(reader->model().state().page, stored(book.id).currentPage);

    // With the controls hidden, the back tap target stands in for the back button; keys are off.
    ASSERT_TRUE(reader->backTapTarget());
    ASSERT_TRUE(reader->input());
    EXPECT_FALSE(reader->input()->keys());
    EXPECT_FALSE(reader->offerRevealer().get_reveal_child());

    // The indicator shows with room under the paper a paged surface reports, none without it.
    ASSERT_TRUE(reader->pageIndicator());
    EXPECT_FALSE(reader->pageIndicator()->values().visible);  // the scroll surface has no paper
    page_turn::ReaderPaperFrameKey::Reporter paper = reader->paperFrame().reporter();
    paper.report(GraphicsRect{100, 60, 500, 400});
    EXPECT_TRUE(reader->pageIndicator()->values().visible);
    paper.report(GraphicsRect{100, 60, 500, 730});
    EXPECT_FALSE(reader->pageIndicator()->values().visible);
    paper.report(GraphicsRect{100, 60, 500, 400});
    runAsJobNow(main_, [&] { reader->model().setPDFZoomed(true); });
    EXPECT_FALSE(reader->pageIndicator()->values().visible);
    runAsJobNow(main_, [&] { reader->model().setPDFZoomed(false); });
    EXPECT_TRUE(reader->pageIndicator()->values().visible);

    // The controls: the strip shows, the tap target goes, the indicator hides.
    runAsJobNow(main_, [&] { reader->model().setControlsVisible(true); });
    EXPECT_FALSE(reader->backTapTarget());
    EXPECT_FALSE(reader->pageIndicator()->values().visible);
    ASSERT_TRUE(ui::testing::runUntil([&] { return ui::testing::findByName(*screen, "pagePreviewStrip") != nullptr; }));
    ui::testing::runFor(std::chrono::milliseconds(300));
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-controls-shown.png"));
    }

    // On the last page the finish offer fades in.
    runAsJobNow(main_, [&] { reader->model().requestPage(29, true); });
    EXPECT_TRUE(reader->offerRevealer().get_reveal_child());
    EXPECT_EQ(reader->offerRevealer().get_transition_duration(), 200u);
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->offerRevealer().get_child_revealed(); }));
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-finish-offer.png"));
    }

    // "Library" leaves.
    Gtk::Widget* back = ui::testing::findByName(*screen, "readerBackButton");
    ASSERT_TRUE(back);
    g_signal_emit_by_name(back->gobj(), "clicked");
    ASSERT_TRUE(ui::testing::runUntil([&] { return dismissals == 1; }));
    window_->unset_child();
    ASSERT_TRUE(ui::testing::runUntil([&] { return focus.size() == 2; }));
    EXPECT_FALSE(store_->activeReaderIDs().get().contains(book.id));
}

TEST_F(ReaderScreenTest, AnUnavailableBookWaitsWithSyncNowAndADamagedOneIsUnavailable) {
    const catalog::Book book = writeBook(3);
    loadStore();
    runAsJobNow(main_, [&] { library_store::testing::internals(*store_).unavailableBookIDs.set({book.id}); });
    Property<std::optional<automation::BookSwitching>> switching;
    Gtk::Widget* screen = makeReaderScreen(book, *store_, nullptr, nullptr, &switching);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(700, 600);
    window_->set_child(*screen);
    window_->present();
    auto* content = dynamic_cast<Gtk::Stack*>(ui::testing::findByName(*screen, "readerContent"));
    ASSERT_TRUE(content);
    ASSERT_TRUE(ui::testing::runUntil([&] { return content->get_visible_child_name() == "readerWaiting"; }));
    Gtk::Widget* syncNow = ui::testing::findByName(*screen, "readerSyncNow");
    ASSERT_TRUE(syncNow);
    EXPECT_FALSE(syncNow->get_sensitive());  // sync is off
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        ui::testing::runFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-waiting.png"));
    }

    std::ofstream(root_ / "Books" / (book.id.uuidString() + ".pdf"), std::ios::trunc) << "not a PDF";
    runAsJobNow(main_, [&] { library_store::testing::internals(*store_).unavailableBookIDs.set({}); });
    ASSERT_TRUE(ui::testing::runUntil([&] { return content->get_visible_child_name() == "readerUnavailable"; }));
}

}  // namespace
}  // namespace quillary::reader
