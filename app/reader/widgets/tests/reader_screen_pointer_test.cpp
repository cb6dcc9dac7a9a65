// The reader screen's paged surfaces in a real window: a cairo PDF and an EPUB of the corpus are
// turned by a click in the trailing zone and by the arrow keys and the real page is stored; the
// window's print command follows the sheets.

#include <gtest/gtest.h>

#include "app/automation/book_printer.h"
#include "app/document_import/publication/web_publication.h"
#include "app/page_turn/reader_input.h"
#include "app/page_turn/thickness_scrubber_view.h"
#include "app/reader/widgets/pdf_reader_surface_view.h"
#include "app/reader/widgets/tests/reader_screen_fixture.h"
#include "app/web_reader/tests/support/corpus_book.h"
#include "app/web_reader/web_spread_surface_view.h"
#include "platform/ui/focused_values.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::reader::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ReaderScreenTest, APagedPDFTurnsByClickAndKeysAndOffersPrintWhileNothingCoversIt) {
    const catalog::Book book = writeBook(12, catalog::ReadingDisplayMode::pages);
    loadStore();
    const fs::path printed = folder_.path() / "printed.pdf";
    ReaderEnvironment environment;
    environment.switching = &switching_;
    environment.print = [this, printed](catalog::Book shown, bool allPages) {
        return automation::BookPrinter::printBook(std::move(shown), *store_,
                                                  automation::PrintOptions{allPages, printed, {}});
    };
    auto* reader = Gtk::make_managed<ReaderScreen>(book, *store_, nullptr, std::move(environment));
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1200, 800);
    window_->set_resizable(false);
    window_->set_child(*reader);
    window_->present();

    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            return reader->pagedView() && reader->pagedView()->pdfView() && reader->model().state().pdfSize.width > 0 &&
                   reader->pagedView()->get_width() > 0 && reader->pagedView()->hostView() &&
                   reader->pagedView()->hostView()->host().presentedImage;
        },
        30s));
    ASSERT_TRUE(reader->scrubber());
    ASSERT_TRUE(reader->model().geometry().effectiveSpread());
    ui::testing::runFor(300ms);
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-pdf-spread.png"));
    }

    // A click in the trailing zone turns to the next spread; the store keeps its real page.
    {
        ui::testing::XdotoolPointer pointer(*reader->pagedView());
        pointer.moveTo(reader->pagedView()->get_width() * 0.95, reader->pagedView()->get_height() * 0.5);
        pointer.click();
    }
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).currentPage == 1; }, 10s));
    EXPECT_EQ(reader->model().geometry().pagesShown(1), (std::vector<std::int64_t>{1, 2}));
    // The arrow key turns again.
    ASSERT_TRUE(reader->input() && reader->input()->keys());
    ui::testing::xdotool("key --window " + ui::testing::xWindowId(*window_) + " Right");
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).currentPage == 3; }, 10s));
    ASSERT_TRUE(ui::testing::runUntil([&] { return !reader->pagedView()->hostView()->host().isHolding(); }, 10s));
    ui::testing::runFor(300ms);
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-pdf-spread-turned.png"));
    }

    // The window's print command is present, prints through the seam to the file, and goes while
    // a sheet covers the reader.
    std::optional<automation::PrintBook> print =
        ui::FocusedValues::shared().value<automation::PrintBook>(automation::printBookKey);
    ASSERT_TRUE(print);
    (*print)();
    ASSERT_TRUE(ui::testing::runUntil([&] { return fs::exists(printed) && fs::file_size(printed) > 0; }, 30s));
    runAsJobNow(main_, [&] { reader->model().openSearch(false); });
    EXPECT_FALSE(ui::FocusedValues::shared().value<automation::PrintBook>(automation::printBookKey));
    EXPECT_FALSE(reader->input()->keys());
}

}  // namespace
}  // namespace quillary::reader::testing

namespace quillary::reader::testing {
namespace {

using namespace std::chrono_literals;

// The spread's page views take the clicks over them: the trailing zone turns through the
// page's own tap report, the arrow key through the reader's input.
TEST_F(ReaderScreenTest, AnEPUBOfTheCorpusOpensInTheSpreadSurfaceAndTurnsAPage) {
    catalog::Book book = catalog::Book::create(*UUID::parse("00000000-0000-4000-8000-000000000137"), "Moby-Dick",
                                               "Melville", 6, {}, catalog::BookFormat::epub);
    const fs::path folder = root_ / "Books" / book.id.uuidString();
    if (!web_reader::testing::unpackCorpusEPUB("moby-dick.epub", folder))
        GTEST_SKIP() << "no public corpus beside the checkout (QUILLARY_CORPUS_DIR)";
    static constexpr const char* chapter = "OPS/chapter_003.xhtml";
    document_import::WebPublication publication;
    publication.chapters.push_back({chapter, "Chapter 3", std::nullopt});
    publication.layoutMetadataVersion = document_import::WebPublication::currentLayoutMetadataVersion;
    document_import::writePublicationIndex(document_import::publicationIndexFile(root_, book.id), publication);
    std::ofstream(root_ / "Books" / (book.id.uuidString() + ".epub")) << "stored";
    // The chapter's pages as a measurement leaves them: six pages of chapter 3.
    services_->onPublicationLayout = [](const fs::path&, const catalog::Book&, bool) {
        document_import::PublicationLayout layout;
        for (int page = 0; page < 6; ++page) layout.pages.push_back({chapter, page, page * 1000, std::nullopt});
        layout.contents.push_back({"Chapter 3", 1, 0, ""});
        return layout;
    };
    catalog::Catalog catalog;
    catalog.addBook(book);
    catalog::CatalogDatabase(root_).save(catalog);
    loadStore();

    ReaderEnvironment environment;
    environment.switching = &switching_;
    auto* reader = Gtk::make_managed<ReaderScreen>(book, *store_, nullptr, std::move(environment));
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1400, 900);
    window_->set_resizable(false);
    window_->set_child(*reader);
    window_->present();
    // Shown and settled: the spread presented its pages and holds no image over them.
    const auto settled = [&] {
        return reader->webSpread() && reader->webSpread()->widget()->get_width() > 0 &&
               reader->webSpread()->widget()->host().presentedImage &&
               !reader->webSpread()->widget()->host().isHolding();
    };
    ASSERT_TRUE(ui::testing::runUntil(settled, 60s));
    EXPECT_EQ(reader->model().readingSurface().row, ReadingSurfaceRow::webPages);
    EXPECT_TRUE(reader->scrubber());
    EXPECT_FALSE(reader->updatingPages().get_visible());
    ui::testing::runFor(500ms);
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "reader-epub-spread.png"));
    }

    // A click in the trailing zone, over the page, turns to the next spread.
    const std::int64_t next = reader->model().nextPosition();
    ASSERT_LT(next, 6);
    {
        // Over the page's trailing part, left of the thickness scrubber's edge (which takes its own presses).
        page_turn::PageTransitionView& spread = *reader->webSpread()->widget();
        Gtk::Widget* edge = ui::testing::findByName(*reader->scrubber(), "thicknessScrubber.right");
        ASSERT_TRUE(edge);
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(edge->gobj(), GTK_WIDGET(spread.gobj()), &bounds));
        const double zone = spread.get_width() * 0.85;
        const double x = (zone + std::min<double>(bounds.origin.x, spread.get_width())) / 2;
        ASSERT_GT(x, zone + 4);
        ui::testing::XdotoolPointer pointer(spread);
        pointer.moveTo(x, spread.get_height() * 0.5);
        pointer.click();
    }
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).currentPage == next; }, 30s));
    ASSERT_TRUE(ui::testing::runUntil(settled, 30s));

    // The arrow key turns again.
    const std::int64_t after = reader->model().nextPosition();
    ASSERT_GT(after, next);
    ASSERT_LT(after, 6);
    ASSERT_TRUE(reader->input() && reader->input()->keys());
    ui::testing::xdotool("key --window " + ui::testing::xWindowId(*window_) + " Right");
    ASSERT_TRUE(ui::testing::runUntil([&] { return stored(book.id).currentPage == after; }, 30s));
    ASSERT_TRUE(ui::testing::runUntil(settled, 30s));
}

}  // namespace
}  // namespace quillary::reader::testing
