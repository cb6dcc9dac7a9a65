// The content area's choice for each format and state, the values the surfaces get, the paged
// contents' scrubber, and the print task, over the real store.

#include <gtest/gtest.h>

#include <fstream>
#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/tests/reader_view_fixture.h"

#include "app/common/library_folder/library_folder.h"
#include "core/formats/book_format.h"

namespace quillary::reader::testing {
namespace {

using catalog::BookFormat;
using catalog::ReadingDisplayMode;

class ReaderSurfacesTest : public ReaderViewFixture {
protected:
    // An Office book of `pages` pages, its file stored.
    catalog::Book officeBook(int n, BookFormat format, int pages) {
        catalog::Book book = library_store::testing::makeBook(n, format);
        book.pageCount = pages;
        std::filesystem::create_directories(root_ / "Books");
        std::ofstream(library_folder::LibraryFolder(root_).storedFile(book)) << "stored";
        return book;
    }

    // The library of `book` with its rendered pages drawn where the store keeps them.
    void libraryWith(const catalog::Book& book) {
        libraryOf({book});
        if (!catalog::hasDocumentPages(book.format)) return;
        const std::filesystem::path file = store_->worker().documentPagesFile(book);
        std::filesystem::create_directories(file.parent_path());
        test_support::writeDrawnPDF(file,
                                    std::vector<test_support::DrawnPDFPage>(static_cast<std::size_t>(book.pageCount),
                                                                            test_support::DrawnPDFPage(300, 400)));
    }
};

TEST_F(ReaderSurfacesTest, EachFormatAndStateHasItsRow) {
    struct Case {
        const char* name;
        BookFormat format;
        ReadingDisplayMode mode;
        ReadingSurfaceRow row;
    };
    const Case cases[] = {
        {"pdf in pages", BookFormat::pdf, ReadingDisplayMode::pages, ReadingSurfaceRow::pdfPages},
        {"pdf in scroll", BookFormat::pdf, ReadingDisplayMode::scroll, ReadingSurfaceRow::pdfScroll},
        {"pptx in pages", BookFormat::pptx, ReadingDisplayMode::pages, ReadingSurfaceRow::pdfPages},
        {"pptx in scroll", BookFormat::pptx, ReadingDisplayMode::scroll, ReadingSurfaceRow::pdfScroll},
        {"docx in pages", BookFormat::docx, ReadingDisplayMode::pages, ReadingSurfaceRow::pdfPages},
        {"docx in scroll", BookFormat::docx, ReadingDisplayMode::scroll, ReadingSurfaceRow::wordScroll},
    };
    int n = 1;
    for (const Case& c : cases) {
        catalog::Book book = c.format == BookFormat::pdf ? pdfBook(n, 4) : officeBook(n, c.format, 4);
        book.displayMode = c.mode;
        ++n;
        libraryWith(book);
        ReaderView& reader = openReader(book);
        ASSERT_TRUE(reader.state().document) << c.name;
        EXPECT_EQ(reader.readingSurface().row, c.row) << c.name;
        EXPECT_FALSE(reader.readingSurface().identity.empty());
    }
    // The load failing, and nothing loaded yet.
    const catalog::Book missing = library_store::testing::makeBook(20, BookFormat::pdf);
    std::ofstream(bookFile(missing)) << "not a PDF";
    libraryOf({missing});
    ReaderView& failed = openReader(missing);
    EXPECT_EQ(failed.readingSurface().row, ReadingSurfaceRow::unavailable);
    ReaderView& waiting = openReader(missing, false);
    EXPECT_EQ(waiting.readingSurface().row, ReadingSurfaceRow::opening);
}

TEST_F(ReaderSurfacesTest, AWordBookInScrollStartsAtItsPlaceAndFallsBackToPageDisplay) {
    catalog::Book book = officeBook(1, BookFormat::docx, 5);
    book.displayMode = ReadingDisplayMode::scroll;
    book.currentPage = 2;
    book.scrollPosition = catalog::PublicationPage{"word", 2, 640, std::nullopt};
    libraryWith(book);
    ReaderView& reader = openReader(book);
    const auto perform = [](const std::function<void()>& body) { body(); };
    web_reader::WordScrollSurface surface = reader.wordScrollSurface(perform);
    EXPECT_EQ(surface.page, 2);
    EXPECT_EQ(surface.textOffset, std::optional<std::int64_t>(640));
    EXPECT_EQ(surface.document, reader.state().document);
    EXPECT_EQ(surface.source, store_->fileURL(book));
    // Another page: no text offset.
    act([&] { reader.goToPage(3, std::nullopt, true, catalog::PageMove::jump); });
    EXPECT_FALSE(reader.wordScrollSurface(perform).textOffset);
    // The surface reports a place; the store keeps it.
    surface = reader.wordScrollSurface(perform);
    act([&] { surface.changed(1, 120); });
    EXPECT_EQ(reader.state().page, 1);
    ASSERT_TRUE(stored(book.id).scrollPosition);
    EXPECT_EQ(stored(book.id).scrollPosition->textOffset, 120);
    EXPECT_EQ(reader.wordScrollSurface(perform).textOffset, std::optional<std::int64_t>(120));

    const std::string identity = reader.readingSurface().identity;
    act([&] { surface.failed(); });
    EXPECT_EQ(reader.readingSurface().row, ReadingSurfaceRow::pageDisplay);
    EXPECT_TRUE(reader.state().controlsVisible);
    act([&] { reader.showPageDisplay(); });
    EXPECT_EQ(stored(book.id).displayMode, ReadingDisplayMode::pages);
    EXPECT_FALSE(reader.state().wordScrollFailed);
    EXPECT_EQ(reader.readingSurface().row, ReadingSurfaceRow::pdfPages);
    EXPECT_EQ(reader.readingSurface().identity, identity);  // the same document object
}

TEST_F(ReaderSurfacesTest, ThePagedPDFGetsItsLayoutAndScrubberOnlyWithThicknessUnzoomedInPages) {
    catalog::Book book = pdfBook(1, 12);
    book.hiddenPages = {3};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    const GraphicsSize size{1600, 1000};
    act([&] { reader.setPDFSize(size); });
    act([&] { reader.goToPage(5, std::nullopt, true, catalog::PageMove::turn); });
    std::vector<std::string> log;
    const auto perform = [&](const std::function<void()>& body) {
        log.push_back("perform");
        body();
    };
    PDFReaderSurface surface = reader.pdfPagesSurface(size, perform);
    EXPECT_EQ(surface.document, reader.state().document);
    EXPECT_TRUE(surface.usesSpread);
    EXPECT_EQ(surface.requestedPage, std::optional<std::int64_t>(5));
    EXPECT_EQ(surface.hiddenPages, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(surface.animation, page_turn::PageTurnAnimation::curl);
    ASSERT_TRUE(surface.bookLayout(5));
    PagedContent content = reader.pdfPagedContent(size);
    ASSERT_TRUE(content.scrubber);
    EXPECT_EQ(content.scrubber->total, 11);
    EXPECT_EQ(content.scrubber->visible, reader.geometry().pdfPagesShown(5, size));
    ASSERT_TRUE(content.scrubber->pageMap);
    EXPECT_EQ(content.scrubber->pageMap->size(), 11u);
    EXPECT_GT(content.layout.paper.width, 0);

    // The surface's reports go through `perform`: a tap in the trailing zone turns, zoom hides the scrubber.
    const std::string identity = reader.readingSurface().identity;
    act([&] { surface.contentTappedAt({0.95, 0.5}); });
    EXPECT_EQ(reader.state().page, reader.geometry().pagesShown(5).back() + 1);
    act([&] { surface.zoomChanged(true); });
    EXPECT_EQ(log.size(), 2u);
    EXPECT_FALSE(reader.pdfPagedContent(size).scrubber);
    EXPECT_EQ(reader.readingSurface().identity, identity);
    act([&] { surface.zoomChanged(false); });

    // Thickness off: no layout at any position, no scrubber.
    act([&] { store_->defaults().set(readerShowsThicknessKey, false); });
    EXPECT_FALSE(reader.pdfPagesSurface(size, perform).bookLayout(0));
    EXPECT_FALSE(reader.pdfPagedContent(size).scrubber);
    act([&] { store_->defaults().set(readerShowsThicknessKey, true); });
    // Reduce motion, or an effect that does not parse: instant.
    act([&] { store_->defaults().set(page_turn::pageTurnAnimationKey, "wobble"); });
    EXPECT_EQ(reader.pdfPagesSurface(size, perform).animation, page_turn::PageTurnAnimation::instant);

    // In scroll mode: the scroll surface, and no scrubber.
    act([&] { store_->setDisplayMode(book.id, ReadingDisplayMode::scroll); });
    EXPECT_EQ(reader.readingSurface().row, ReadingSurfaceRow::pdfScroll);
    EXPECT_FALSE(reader.pdfPagedContent(size).scrubber);
    PDFScrollSurface scroll = reader.pdfScrollSurface(perform);
    EXPECT_EQ(scroll.hiddenPages, (std::vector<std::int64_t>{3}));
    act([&] { scroll.pageChanged(2); });
    EXPECT_EQ(stored(book.id).currentPage, 2);
}

TEST_F(ReaderSurfacesTest, TheScrubberSelectsAsAJumpAndTurnsAsAStep) {
    ReaderView& reader = [&]() -> ReaderView& {
        catalog::Book book = pdfBook(1, 20);
        libraryOf({book});
        return openReader(book);
    }();
    const auto perform = [](const std::function<void()>& body) { body(); };
    page_turn::ThicknessScrubber::Actions actions = reader.scrubberActions(perform);
    act([&] { actions.select(12); });
    EXPECT_EQ(reader.state().page, 12);
    EXPECT_TRUE(reader.state().instantRequest);
    EXPECT_TRUE(reader.state().jumpBack.origin);
    act([&] { actions.turn(false); });
    EXPECT_EQ(reader.state().page, 11);
    EXPECT_FALSE(reader.state().instantRequest);
}

TEST_F(ReaderSurfacesTest, ThePrintTaskHandsTheFlagOnAndShowsTheMessage) {
    std::vector<bool> asked;
    std::optional<std::string> answer;
    print_ = [&](catalog::Book, bool allPages) -> Task<std::optional<std::string>> {
        asked.push_back(allPages);
        co_return answer;
    };
    catalog::Book book = pdfBook(1, 6);
    book.hiddenPages = {2};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    act([&] { reader.goToPage(3, std::nullopt, true, catalog::PageMove::turn); });
    TaskOwner tasks;
    act([&] { tasks.spawn(main_, [&] { return reader.printTask(false); }); });
    EXPECT_EQ(asked, (std::vector<bool>{false}));
    EXPECT_FALSE(store_->errorMessage().get());
    answer = "This book could not be printed.";
    act([&] { tasks.spawn(main_, [&] { return reader.printTask(true); }); });
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    EXPECT_EQ(store_->errorMessage().get(), answer);
    EXPECT_EQ(reader.state().page, 3);
}

}  // namespace
}  // namespace quillary::reader::testing
