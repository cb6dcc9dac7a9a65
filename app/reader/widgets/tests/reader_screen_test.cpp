// The reader screen in a real window over the real store on a temporary library of cairo-drawn
// PDFs, on GLib's main loop; a plain window stands for the library window (a dismiss that counts).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/publication/web_publication.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/page_turn/reader_back_tap_target.h"
#include "app/page_turn/reader_input.h"
#include "app/page_turn/reader_page_indicator_view.h"
#include "app/reader/widgets/page_pdf_view.h"
#include "app/reader/widgets/reader_screen.h"
#include "app/reader/widgets/tests/reader_screen_fixture.h"
#include "app/web_reader/web_spread_surface_view.h"
#include "base/async/glib_main_executor.h"
#include "base/async/job_now.h"
#include "base/async/task_handle.h"
#include "base/testing/source_paths.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ReaderScreenTest, OpensAPDFBookScrollsStoresThePageAndGoesBack) {
    const catalog::Book book = writeBook(30);
    loadStore();
    int dismissals = 0;
    std::vector<bool> focus;
    ReaderScreen* reader = presentScreen(
        book, 900, 800, [&](bool shown) { focus.push_back(shown); }, [&] { ++dismissals; });
    ASSERT_TRUE(reader);
    Gtk::Widget* screen = reader;

    // The PDF view does not exist until the book has loaded, so it is awaited before the widgets
    // are looked up by name.
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->pdfView() != nullptr; }));
    EXPECT_EQ(focus, std::vector<bool>{true});
    // The store lists the book as being read while its screen is up; the end of the test checks
    // that it is taken off again.
    EXPECT_TRUE(store_->activeReaderIDs().get().contains(book.id));
    ASSERT_TRUE(ui::testing::findByName(*screen, "readerToolbar"));
    ASSERT_TRUE(ui::testing::findByName(*screen, "pagePDFView"));
    EXPECT_FALSE(ui::testing::findByName(*screen, "pagePreviewStrip"));
    PagePDFView* view = reader->pdfView();
    // Scrolling needs a laid-out document: before the view has a height and a first drawing,
    // documentHeight would not give a useful target.
    ASSERT_TRUE(ui::testing::runUntil([&] { return view->boundsSize().height > 0 && view->hasDrawing(0); }));

    // Scrolling down stores the page shown.
    view->scrollTo(0, view->scrollGeometry().documentHeight * 0.5);
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).currentPage > 5; }));
    EXPECT_EQ(reader->model().state().page, stored(book.id).currentPage);

    // With the controls hidden, the back tap target stands in for the back button; the arrow
    // keys turn the scrolling PDF's pages too.
    ASSERT_TRUE(reader->backTapTarget());
    ASSERT_TRUE(reader->input());
    EXPECT_TRUE(reader->input()->keys());
    EXPECT_FALSE(reader->offerRevealer().get_reveal_child());

    // The indicator shows with room under the paper a paged surface reports, none without it.
    ASSERT_TRUE(reader->pageIndicator());
    EXPECT_FALSE(reader->pageIndicator()->values().visible);  // the scroll surface has no paper
    // The scrolling surface reports no paper, so the test reports frames itself, as a paged
    // surface would.
    page_turn::ReaderPaperFrameKey::Reporter paper = reader->paperFrame().reporter();
    // The paper ends at 60 + 400 = 460, which leaves plenty of the 800 high window below it for
    // the indicator.
    paper.report(GraphicsRect{100, 60, 500, 400});
    EXPECT_TRUE(reader->pageIndicator()->values().visible);
    // Now the paper ends at 60 + 730 = 790, so at most ten are left and the indicator has no room.
    paper.report(GraphicsRect{100, 60, 500, 730});
    EXPECT_FALSE(reader->pageIndicator()->values().visible);
    // Restores the frame that has room, so that zooming is the one reason left for the indicator
    // to hide.
    paper.report(GraphicsRect{100, 60, 500, 400});
    runAsJobNow(main_, [&] { reader->model().setPDFZoomed(true); });
    EXPECT_FALSE(reader->pageIndicator()->values().visible);
    runAsJobNow(main_, [&] { reader->model().setPDFZoomed(false); });
    EXPECT_TRUE(reader->pageIndicator()->values().visible);

    // The controls: the strip shows, the tap target goes, the indicator hides.
    runAsJobNow(main_, [&] { reader->model().setControlsVisible(true); });
    // The tap target goes within the job, while the preview strip turns up later and has to be
    // awaited.
    EXPECT_FALSE(reader->backTapTarget());
    EXPECT_FALSE(reader->pageIndicator()->values().visible);
    ASSERT_TRUE(ui::testing::runUntil([&] { return ui::testing::findByName(*screen, "pagePreviewStrip") != nullptr; }));
    ui::testing::runFor(std::chrono::milliseconds(300));
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-controls-shown.png"));
    }

    // On the last page the finish offer fades in.
    runAsJobNow(main_, [&] { reader->model().requestPage(29, true); });
    // reveal_child is the state aimed at and is set at once; child_revealed turns true when the
    // 200 ms transition has ended, so that one is awaited.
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
    // The dismiss callback here merely counts, so the screen is still in the window after the
    // button was pressed.
    ASSERT_TRUE(ui::testing::runUntil([&] { return dismissals == 1; }));
    // Taking the screen out is the library window's part, done here by hand. It makes the reader
    // report its focus a second time and give up its place among the active readers; reader and
    // screen are not used after this.
    window_->unset_child();
    ASSERT_TRUE(ui::testing::runUntil([&] { return focus.size() == 2; }));
    EXPECT_FALSE(store_->activeReaderIDs().get().contains(book.id));
}

TEST_F(ReaderScreenTest, AnUnavailableBookWaitsWithSyncNowAndADamagedOneIsUnavailable) {
    const catalog::Book book = writeBook(3);
    loadStore();
    // The ID is put into the store's own set through the test access. The PDF is still on disk, so
    // the waiting page comes from this mark and not from a file that cannot be found.
    runAsJobNow(main_, [&] { library_store::testing::internals(*store_).unavailableBookIDs.set({book.id}); });
    Gtk::Widget* screen = makeReaderScreen(book, *store_, nullptr, nullptr, &switching_);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(700, 600);
    window_->set_child(*screen);
    window_->present();
    // The stack's visible child name tells which of the reader's states is shown, here first
    // waiting and later unavailable.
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

    // The file is damaged while the book still counts as unavailable. Clearing the mark makes the
    // reader go on to load, so the broken bytes must be in place before that.
    std::ofstream(root_ / "Books" / (book.id.uuidString() + ".pdf"), std::ios::trunc) << "not a PDF";
    runAsJobNow(main_, [&] { library_store::testing::internals(*store_).unavailableBookIDs.set({}); });
    ASSERT_TRUE(ui::testing::runUntil([&] { return content->get_visible_child_name() == "readerUnavailable"; }));
}

// A web book of two chapters written by hand in the library, measured as three pages.
class ReaderWebScreenTest : public ReaderScreenTest {
protected:
    static constexpr const char* first = "OPS/a.xhtml";
    static constexpr const char* second = "OPS/b.xhtml";

    // Lays out what an imported web book leaves in the library: the unpacked chapters, the
    // publication index, the stored file and a catalog entry. Call it before loadStore(), which
    // reads the catalog saved at the end.
    catalog::Book writeWebBook(catalog::ReadingDisplayMode mode) {
        catalog::Book book = catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000237"), "Two Rivers",
                                                   "Ames", 3, {}, catalog::BookFormat::epub);
        book.displayMode = mode;
        const fs::path folder = root_ / "Books" / book.id.uuidString();
        fs::create_directories(folder / "OPS");
        // Both chapters share these forty paragraphs and differ in title and path, which gives
        // each of them some length to scroll through.
        std::string paragraphs;
        for (int line = 0; line < 40; ++line)
            paragraphs += "<p>The river ran on past the mill, line " + std::to_string(line + 1) +
                          ", and the town slept beside it.</p>";
        for (const auto& [path, title] : {std::pair{first, "The Mill"}, std::pair{second, "The Town"}})
            std::ofstream(folder / path) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                         << "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" << title
                                         << "</title></head><body><h1>" << title << "</h1>" << paragraphs
                                         << "</body></html>";
        document_import::WebPublication publication;
        // The paths are relative to the book's folder and must be those the two chapter files were
        // written under.
        publication.chapters.push_back({first, "The Mill", std::nullopt});
        publication.chapters.push_back({second, "The Town", std::nullopt});
        publication.layoutMetadataVersion = document_import::WebPublication::currentLayoutMetadataVersion;
        document_import::writePublicationIndex(document_import::publicationIndexFile(root_, book.id), publication);
        // This file holds a single word, so the text on screen can come only from the unpacked
        // folder.
        std::ofstream(root_ / "Books" / (book.id.uuidString() + ".epub")) << "stored";
        // Stands in for the measuring of pages: two pages of the first chapter and one of the
        // second. The contents entry for The Town carries 2, the index of its page in that list.
        services_->onPublicationLayout = [this](const fs::path&, const catalog::Book&, bool) {
            // Blocks the thread that measures, not the main loop, so the reader goes on drawing
            // while the test looks at it.
            if (holding_) released_.wait();
            document_import::PublicationLayout layout;
            layout.pages = {{first, 0, 0, std::nullopt}, {first, 1, 900, std::nullopt}, {second, 0, 0, std::nullopt}};
            layout.contents = {{"The Mill", 1, 0, ""}, {"The Town", 1, 2, ""}};
            return layout;
        };
        catalog::Catalog catalog;
        catalog.addBook(book);
        catalog::CatalogDatabase(root_).save(catalog);
        return book;
    }

    // The reader's state, for a failure's message.
    std::string describe(ReaderScreen& reader) {
        // Meant for a runUntil that gave up: it shows how far loading came. An optional prints as
        // 1 when set and 0 when not, and the row as its enumerator's number.
        const ReaderState& state = reader.model().state();
        const catalog::Book book = reader.model().currentBook();
        return "row " + std::to_string(static_cast<int>(reader.model().readingSurface().row)) + " publication " +
               std::to_string(state.publication.has_value()) + " loadFailed " + std::to_string(state.loadFailed) +
               " webPages " + std::to_string(book.webPages ? book.webPages->size() : -1) + " page " +
               std::to_string(state.page) + " chapters " + std::to_string(state.scrollChapters.has_value()) +
               " webSize " + std::to_string(state.webSize.width);
    }

    // Returns without waiting for the book to load, so each test can await its own surface and add
    // describe() to a failure. The screen is a managed widget and belongs to the window.
    ReaderScreen* open(const catalog::Book& book, int width, int height) {
        ReaderEnvironment environment;
        environment.switching = &switching_;
        auto* reader = Gtk::make_managed<ReaderScreen>(book, *store_, nullptr, std::move(environment));
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(width, height);
        window_->set_resizable(false);
        window_->set_child(*reader);
        window_->present();
        return reader;
    }

    void TearDown() override {
        // A test that fails while holding leaves the measurement blocked. The base TearDown waits
        // for the store's worker, which would not finish, so the release comes first.
        release();
        ReaderScreenTest::TearDown();
    }
    void release() {
        // The exchange lets set_value run once for a hold, as a promise throws when it is set
        // twice. The future stays ready afterwards, so a test can hold the measurement one time.
        if (holding_.exchange(false)) release_.set_value();
    }

    // A measurement waits (on the worker) while holding_ is set, until release().
    std::atomic<bool> holding_{false};
    std::promise<void> release_;
    // Made from release_, which must therefore stay declared above it.
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(ReaderWebScreenTest, AWebBookInScrollModeShowsItsChaptersAsOneScrollAndStoresThePosition) {
    const catalog::Book book = writeWebBook(catalog::ReadingDisplayMode::scroll);
    loadStore();
    ReaderScreen* reader = open(book, 900, 700);
    auto* content = dynamic_cast<Gtk::Stack*>(ui::testing::findByName(*reader, "readerContent"));
    ASSERT_TRUE(content);
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return reader->webScroll() && reader->webScrollCoordinator()->documentLoaded(); }, 60s))
        << describe(*reader);
    EXPECT_EQ(content->get_visible_child_name(), "readerWebScroll");
    EXPECT_EQ(reader->model().readingSurface().row, ReadingSurfaceRow::webScroll);
    EXPECT_TRUE(ui::testing::findByName(*reader, "readerWebScrollView"));
    EXPECT_FALSE(reader->scrubber());
    WebView* webView = reader->webScroll()->webView()->webView();
    ASSERT_TRUE(webView);
    // Runs a script in the page and turns the main loop until its result is there, so the checks
    // below read like plain calls.
    const auto evaluate = [&](std::string script) {
        auto handle = spawn(main_, webView->evaluate(std::move(script)));
        EXPECT_TRUE(ui::testing::runUntil([&] { return handle.isDone(); }));
        return handle.result();
    };
    // documentLoaded() does not yet say that both chapters are in the page, so their marked
    // elements are counted until there are two.
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return evaluate("document.querySelectorAll('[data-quillary-path]').length") == 2; }, 30s));
    ui::testing::runFor(300ms);
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-epub-scroll.png"));
    }

    // Scrolled into the second chapter, the store keeps the place.
    evaluate("document.querySelector('[data-quillary-path=\"OPS/b.xhtml\"]').scrollIntoView(); undefined");
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            // Read from the store on each turn, because the position is written some time after
            // the scroll. Its path names the chapter, so the second one's path shows that the
            // place moved on.
            const auto position = stored(book.id).scrollPosition;
            return position && position->path.view() == second;
        },
        30s));

    // New values keep the view; outside content makes it anew.
    web_reader::WebReaderSurfaceView* shown = reader->webScroll();
    runAsJobNow(main_, [&] { reader->model().toggleControls(); });
    EXPECT_EQ(reader->webScroll(), shown);
    runAsJobNow(main_, [&] { reader->model().setExternal(true); });
    ASSERT_TRUE(reader->webScroll());
    // An address would prove little here, since a new view may get the old one's; the surface's
    // identity shows the change to outside content.
    EXPECT_EQ(reader->model().readingSurface().identity, "scroll-true");

    // In pages mode the spread takes its place.
    runAsJobNow(main_, [&] { store_->setDisplayMode(book.id, catalog::ReadingDisplayMode::pages); });
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->webSpread() != nullptr; }, 30s));
    EXPECT_FALSE(reader->webScroll());
    EXPECT_FALSE(ui::testing::findByName(*reader, "readerWebScrollView"));
}

TEST_F(ReaderWebScreenTest, TheSpreadShowsUpdatingPagesWhileItsPagesAreMeasuredAgain) {
    const catalog::Book book = writeWebBook(catalog::ReadingDisplayMode::pages);
    loadStore();
    ReaderScreen* reader = open(book, 1200, 800);
    // Settled means that the spread has a size, shows an image and holds none over a turn or a
    // reload. The same check serves after opening and after the new measurement.
    const auto settled = [&] {
        return reader->webSpread() && reader->webSpread()->widget()->get_width() > 0 &&
               reader->webSpread()->widget()->host().presentedImage &&
               !reader->webSpread()->widget()->host().isHolding();
    };
    ASSERT_TRUE(ui::testing::runUntil(settled, 60s)) << describe(*reader);
    EXPECT_FALSE(reader->updatingPages().get_visible());
    // Web pages lie on their margin's colour, not on the PDF's grey.
    Gtk::Widget* paged = ui::testing::findByName(*reader, "readerPaged");
    ASSERT_TRUE(paged);
    EXPECT_FALSE(paged->has_css_class("reader-paged"));

    // A new typography measures the pages again; the overlay shows until they are.
    holding_ = true;
    runAsJobNow(main_, [&] { store_->setTypography(book.id, std::string("Serif"), 22.0); });
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->updatingPages().get_visible(); }, 30s));
    EXPECT_TRUE(reader->model().showsUpdatingPages());
    // The notice lies in the overlay above the content, so the spread stays in place beneath it.
    EXPECT_EQ(reader->updatingPages().get_parent(), ui::testing::findByName(*reader, "readerOverlay"));
    ui::testing::runFor(300ms);
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-epub-updating-pages.png"));
    }
    // Lets the waiting measurement return its three pages; the model then drops its updating
    // state.
    release();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !reader->model().showsUpdatingPages(); }, 30s));
    // Checked without another wait, as the widget follows the model within the same update.
    EXPECT_FALSE(reader->updatingPages().get_visible());
    ASSERT_TRUE(ui::testing::runUntil(settled, 60s));
}

TEST_F(ReaderScreenTest, AWordBookInScrollModeShowsItsWordScrollAndStoresThePosition) {
    // The book starts with a page count of 1, so the larger count expected below has to come from
    // rendering the document.
    catalog::Book book = catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000337"), "Breaks", "Tester",
                                               1, {}, catalog::BookFormat::docx);
    book.displayMode = catalog::ReadingDisplayMode::scroll;
    fs::create_directories(root_ / "Books");
    fs::copy_file(test_support::sourceDirectory() / "app" / "web_reader" / "tests" / "word" / "breaks.docx",
                  root_ / "Books" / (book.id.uuidString() + ".docx"));
    // The recording services are given real rendering for this test. The page setup is pinned to
    // en_GB, so the page breaks do not follow the locale of the machine.
    services_->onRenderDocumentPages = [](const fs::path& source, catalog::BookFormat, layout::TextLayoutPolicy) {
        return document_import::DocumentPages::renderText(document_import::loadAttributedDocument(source),
                                                          document_import::TextPageSetup::forLocale("en_GB"));
    };
    // Counts the pages in the rendered PDF by opening a copy of its bytes.
    services_->onPDFPageCount = [](ByteView data) {
        return std::optional<std::int64_t>(PDFDocument::open(Bytes(data.begin(), data.end())).pageCount());
    };
    catalog::Catalog catalog;
    catalog.addBook(book);
    catalog::CatalogDatabase(root_).save(catalog);
    loadStore();
    ReaderScreen* reader = presentScreen(book, 900, 700, nullptr, nullptr);
    ASSERT_TRUE(reader);
    Gtk::Widget* screen = reader;
    auto* content = dynamic_cast<Gtk::Stack*>(ui::testing::findByName(*screen, "readerContent"));
    ASSERT_TRUE(content);
    // The coordinator's ready flag is awaited as well as the view, because the document is laid
    // out in the web view after the view exists.
    ASSERT_TRUE(
        ui::testing::runUntil([&] { return reader->wordScroll() && reader->wordScroll()->coordinator().ready; }, 60s))
        << "row " << static_cast<int>(reader->model().readingSurface().row);
    EXPECT_EQ(content->get_visible_child_name(), "readerWord");
    EXPECT_TRUE(ui::testing::findByName(*screen, "readerWordView"));
    ASSERT_GT(reader->model().shownPageCount(), 1);
    ui::testing::runFor(300ms);
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-word-scroll.png"));
    }

    // Scrolled to the end, the position is stored as a Word position.
    auto scrolled = spawn(main_, reader->wordScroll()->view()->webView().evaluate(
                                     "scrollTo(0, document.body.scrollHeight); undefined", UserScript::World::page));
    ASSERT_TRUE(ui::testing::runUntil([&] { return scrolled.isDone(); }));
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            const auto position = stored(book.id).scrollPosition;
            // A Word book has no chapter files, so its position carries the fixed path "word". The
            // page must have moved off 0 too, which shows that the scroll was also turned into a
            // page number.
            return position && position->path.view() == "word" && stored(book.id).currentPage > 0;
        },
        30s));
    EXPECT_EQ(reader->model().state().page, stored(book.id).currentPage);

    // The same document keeps the view; pages mode takes it away for the paged surface.
    web_reader::WordScrollHost* shown = reader->wordScroll();
    runAsJobNow(main_, [&] { reader->model().toggleControls(); });
    EXPECT_EQ(reader->wordScroll(), shown);
    runAsJobNow(main_, [&] { store_->setDisplayMode(book.id, catalog::ReadingDisplayMode::pages); });
    // The Word view goes within the job that changes the mode, while the paged surface has to load
    // first and is awaited below.
    EXPECT_FALSE(reader->wordScroll());
    EXPECT_FALSE(ui::testing::findByName(*screen, "readerWordView"));
    ASSERT_TRUE(ui::testing::runUntil([&] { return reader->pagedView() != nullptr; }, 30s));
}

}  // namespace
}  // namespace quillary::reader::testing
