// In-book search in the reader over the real store and the real search of cairo-drawn PDFs: a hit's
// page, its marks and the jump; hits that only clear the marks; pages chosen in the page browser,
// hidden ones included; the find-in-book command.

#include <gtest/gtest.h>

#include <fstream>

#include "app/document_import/publication/web_publication.h"
#include "app/reader/tests/reader_test_pdfs.h"
#include "app/reader/tests/reader_view_fixture.h"
#include "app/web_reader/search_marks.h"

namespace quillary::reader::testing {
namespace {

using catalog::TextSearchHit;

class ReaderSearchTest : public ReaderViewFixture {
protected:
    // The store's worker reads the PDF's texts; matching on the test's loop too.
    void searchThroughTheStore() {
        searchServices_ = web_reader::BookSearchServices::library(store_->worker(), main_);
        searchServices_->matchingExecutor = &main_;
    }

    ReaderView& openSearchable(const catalog::Book& book) {
        libraryOf({book});
        searchThroughTheStore();
        ReaderView& reader = openReader(book);
        main_.runUntil([&] { return reader.search().available().get().has_value() && reader.state().document; });
        return reader;
    }

    std::vector<TextSearchHit> find(ReaderView& reader, std::string query, std::set<std::int64_t> excluded = {}) {
        return runOnLoop(main_, reader.search().search(std::move(query), std::move(excluded)));
    }

    // The one hit on `section`.
    TextSearchHit hitOn(ReaderView& reader, const std::string& query, std::int64_t section) {
        for (const TextSearchHit& hit : find(reader, query))
            if (hit.section == section) return hit;
        ADD_FAILURE() << "no hit on section " << section;
        return {};
    }

    static std::vector<std::int64_t> markedPages(const ReaderView& reader) {
        std::vector<std::int64_t> pages;
        for (const PDFSearchMark& mark : reader.state().paperMarks) pages.push_back(mark.page);
        return pages;
    }

    static void direct(const std::function<void()>& body) { body(); }
};

TEST_F(ReaderSearchTest, AHitOnAPDFPageMarksTheQueryThereAndJumpsWithoutAnimation) {
    const catalog::Book book = pdfBook(1, 12);
    ReaderView& reader = openSearchable(book);
    ASSERT_EQ(reader.search().available().get(), std::optional<bool>(true));

    // "Page 1" is on pages 1, 10, 11 and 12: each hit marks its own page only.
    const std::vector<TextSearchHit> hits = find(reader, "Page 1");
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(reader.pageForHit(hits[2]), std::optional<std::int64_t>(10));
    act([&] { reader.selectSearchHit(hits[2], "Page 1"); });
    EXPECT_EQ(reader.state().page, 10);
    EXPECT_TRUE(reader.state().instantRequest);
    EXPECT_EQ(stored(book.id).currentPage, 10);
    ASSERT_EQ(reader.state().pdfMarks.size(), 1u);
    EXPECT_EQ(markedPages(reader), std::vector<std::int64_t>{10});
    const PDFSearchMark mark = reader.state().paperMarks.front();
    const PDFRect bounds = reader.state().pdfMarks.front().bounds();
    EXPECT_EQ(mark.x, bounds.x);
    EXPECT_EQ(mark.y, bounds.y);
    EXPECT_EQ(mark.width, bounds.width);
    EXPECT_EQ(mark.height, bounds.height);
    EXPECT_GT(mark.width, 10);
    // The surface is given the marks.
    EXPECT_EQ(reader.pdfPagesSurface({600, 400}, direct).searchMarks, reader.state().paperMarks);
    // A far jump keeps the way back to page 1.
    EXPECT_EQ(reader.jumpBackOfferPage(), std::optional<std::int64_t>(0));

    // The next hit takes the first one's annotation off its page.
    const std::optional<PDFPage> marked = reader.state().document->page(10);
    ASSERT_TRUE(marked);
    act([&] { reader.selectSearchHit(hits[0], "Page 1"); });
    EXPECT_EQ(reader.state().page, 0);
    EXPECT_EQ(markedPages(reader), std::vector<std::int64_t>{0});
    EXPECT_TRUE(marked->annotationCount() == 0);

    // The browser's answer to a changed query: no marks, and a redraw.
    const std::int64_t revision = reader.revision().get();
    act([&] { reader.clearSearchMarks(); });
    EXPECT_TRUE(reader.state().pdfMarks.empty());
    EXPECT_TRUE(reader.state().paperMarks.empty());
    EXPECT_GT(reader.revision().get(), revision);
}

TEST_F(ReaderSearchTest, HitsOnHiddenPagesOnlyClearTheMarksAndShownOnesLandOnTheirPosition) {
    catalog::Book book = pdfBook(1, 9);
    book.hiddenPages = {2, 5};
    ReaderView& reader = openSearchable(book);
    ASSERT_TRUE(reader.state().visibility);
    ASSERT_EQ(reader.hiddenPagesForLoad(), (std::set<std::int64_t>{2, 5}));

    // Page 7 (index 6) is the fifth page shown.
    act([&] { reader.selectSearchHit(hitOn(reader, "Page 7", 6), "Page 7"); });
    EXPECT_EQ(reader.state().page, 4);
    EXPECT_EQ(stored(book.id).currentPage, 6);
    EXPECT_EQ(markedPages(reader), std::vector<std::int64_t>{4});
    EXPECT_FALSE(reader.state().document->page(4)->annotationCount() == 0);

    const std::int64_t page = reader.state().page;
    act([&] { reader.selectSearchHit(hitOn(reader, "Page 6", 5), "Page 6"); });
    EXPECT_EQ(reader.state().page, page);
    EXPECT_TRUE(reader.state().pdfMarks.empty());
    EXPECT_TRUE(reader.state().paperMarks.empty());
    EXPECT_TRUE(reader.state().document->page(4)->annotationCount() == 0);
}

TEST_F(ReaderSearchTest, AHitBeyondTheDocumentsPagesStillMovesWithoutAMark) {
    // The catalog counts more pages than the file has: the position is clamped, nothing is marked.
    catalog::Book book = pdfBook(1, 3);
    book.pageCount = 3;
    ReaderView& reader = openSearchable(book);
    TextSearchHit hit;
    hit.section = 7;
    act([&] { reader.selectSearchHit(hit, "Page"); });
    EXPECT_TRUE(reader.state().pdfMarks.empty());
    EXPECT_EQ(reader.state().page, 2);
}

class ReaderWebSearchTest : public ReaderSearchTest {
protected:
    // An EPUB of two chapters measured into pages at text offsets 0, 100 …: a.xhtml two pages,
    // b.xhtml three; their texts read by a fake chapter reader.
    catalog::Book webBook(catalog::ReadingDisplayMode mode = catalog::ReadingDisplayMode::pages) {
        catalog::Book book = library_store::testing::makeBook(3, catalog::BookFormat::epub);
        book.displayMode = mode;
        document_import::WebPublication publication;
        for (const char* path : {"a.xhtml", "b.xhtml"}) publication.chapters.push_back({path, path, std::nullopt});
        publication.layoutMetadataVersion = document_import::WebPublication::currentLayoutMetadataVersion;
        std::filesystem::create_directories(root_ / "Books");
        document_import::writePublicationIndex(document_import::publicationIndexFile(root_, book.id), publication);
        std::ofstream(root_ / "Books" / (book.id.uuidString() + ".epub")) << "stored";
        services_->onPublicationLayout = [](const std::filesystem::path&, const catalog::Book&, bool) {
            document_import::PublicationLayout layout;
            for (const auto& [path, pages] : {std::pair{"a.xhtml", 2}, std::pair{"b.xhtml", 3}})
                for (int page = 0; page < pages; ++page) layout.pages.push_back({path, page, page * 100, {}});
            return layout;
        };
        return book;
    }

    ReaderView& openWeb(const catalog::Book& book, bool appear = true) {
        libraryOf({book});
        searchThroughTheStore();
        searchServices_->loadWebText = [](std::filesystem::path, std::string path) -> Task<std::optional<std::string>> {
            if (path == "a.xhtml") co_return std::string("the whale");
            co_return std::string(220, ' ') + "a whale and another whale";
        };
        return openReader(book, appear);
    }

    std::filesystem::path folder(const catalog::Book& book) const { return root_ / "Books" / book.id.uuidString(); }
};

TEST_F(ReaderWebSearchTest, AWebHitStoresTheChaptersMarksAndGoesToThePageHoldingIt) {
    const catalog::Book book = webBook();
    ReaderView& reader = openWeb(book);
    ASSERT_TRUE(reader.state().laidOut);
    ASSERT_EQ(reader.search().available().get(), std::optional<bool>(true));

    const std::vector<TextSearchHit> hits = find(reader, "whale");
    ASSERT_EQ(hits.size(), 3u);
    // b.xhtml at 222: its third page (offset 200), the fifth page of the book.
    EXPECT_EQ(reader.pageForHit(hits[1]), std::optional<std::int64_t>(4));
    act([&] { reader.selectSearchHit(hits[1], "whale"); });
    EXPECT_EQ(reader.state().page, 4);
    EXPECT_TRUE(reader.state().instantRequest);
    EXPECT_EQ(web_reader::SearchMarks::shared().ranges(folder(book), "b.xhtml"),
              reader.search().matchRanges("whale", "b.xhtml"));
    EXPECT_EQ(web_reader::SearchMarks::shared().ranges(folder(book), "b.xhtml").size(), 2u);

    // Leaving clears the book's marks.
    act([&] { reader.disappeared(); });
    EXPECT_FALSE(web_reader::SearchMarks::shared().firstMarks(folder(book)));
}

TEST_F(ReaderWebSearchTest, InScrollingTheHitsExactPlaceBecomesTheReadingPosition) {
    const catalog::Book book = webBook(catalog::ReadingDisplayMode::scroll);
    ReaderView& reader = openWeb(book);
    const std::vector<TextSearchHit> hits = find(reader, "whale");
    ASSERT_EQ(hits.size(), 3u);
    act([&] { reader.selectSearchHit(hits[2], "whale"); });
    const std::optional<catalog::PublicationPage> position = stored(book.id).scrollPosition;
    ASSERT_TRUE(position);
    EXPECT_EQ(position->path.view(), "b.xhtml");
    EXPECT_EQ(position->textOffset, hits[2].range.lowerBound);
    web_reader::SearchMarks::shared().clearFolder(folder(book));
}

TEST_F(ReaderWebSearchTest, AHitWithoutAPageOnlyClearsTheMarks) {
    // Not yet measured (the reader has not loaded it): the book has no web pages.
    const catalog::Book book = webBook();
    ReaderView& reader = openWeb(book, false);
    ASSERT_FALSE(stored(book.id).webPages);
    web_reader::SearchMarks::shared().setMarks(folder(book), "a.xhtml", {{0, 3}});
    const std::int64_t page = reader.state().page;
    TextSearchHit hit;
    hit.path = "a.xhtml";
    EXPECT_EQ(reader.pageForHit(hit), std::nullopt);
    act([&] { reader.selectSearchHit(hit, "whale"); });
    EXPECT_EQ(reader.state().page, page);
    EXPECT_FALSE(web_reader::SearchMarks::shared().firstMarks(folder(book)));
}

TEST_F(ReaderWebSearchTest, AHitInAChapterWithoutPagesHasNoPage) {
    const catalog::Book book = webBook();
    ReaderView& reader = openWeb(book);
    TextSearchHit hit;
    hit.path = "c.xhtml";
    EXPECT_EQ(reader.pageForHit(hit), std::nullopt);
}

TEST_F(ReaderSearchTest, APageChosenInTheBrowserIsAnAnimatedJumpAndClosesIt) {
    catalog::Book book = pdfBook(1, 10);
    book.hiddenPages = {3};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    act([&] { reader.openSearch(false); });
    ASSERT_TRUE(reader.state().showsPages);
    act([&] { reader.selectPageFromBrowser(8, std::string("anchor")); });
    EXPECT_FALSE(reader.state().showsPages);
    EXPECT_EQ(reader.state().page, 7);  // page 9, the eighth shown
    EXPECT_FALSE(reader.state().instantRequest);
    EXPECT_EQ(reader.state().scrollAnchor, std::optional<std::string>("anchor"));
    EXPECT_EQ(stored(book.id).currentPage, 8);
    EXPECT_FALSE(reader.state().showsHiddenPages);
}

TEST_F(ReaderSearchTest, AHiddenPageChosenInTheBrowserReloadsWithEveryPageAndLeadsBack) {
    catalog::Book book = pdfBook(1, 12);
    book.hiddenPages = {6};
    book.currentPage = 1;
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_EQ(reader.state().document->pageCount(), 11);
    act([&] { reader.openSearch(false); });

    act([&] { reader.selectPageFromBrowser(6, std::nullopt); });
    EXPECT_FALSE(reader.state().showsPages);
    EXPECT_TRUE(reader.state().showsHiddenPages);
    main_.runUntil([&] { return reader.state().document && reader.state().document->pageCount() == 12; });
    EXPECT_FALSE(reader.state().visibility);
    EXPECT_EQ(reader.state().page, 6);
    EXPECT_FALSE(reader.state().pendingPage);
    // The book keeps the page hidden; the reader shows it until told otherwise.
    EXPECT_EQ(stored(book.id).hiddenPages, (std::set<std::int64_t>{6}));

    ASSERT_EQ(reader.jumpBackOfferPage(), std::optional<std::int64_t>(1));
    act([&] { reader.returnToJumpOrigin(); });
    EXPECT_EQ(reader.state().page, 1);
    EXPECT_EQ(stored(book.id).currentPage, 1);
}

TEST_F(ReaderSearchTest, FindInBookIsThereOnlyWhileTheBookCanBeSearchedAndNothingCoversTheReader) {
    const catalog::Book book = pdfBook(1, 4);
    ReaderView& reader = openSearchable(book);
    automation::FindInBook value = reader.findInBookValue(direct);
    ASSERT_TRUE(value.open);
    EXPECT_TRUE(value.inFront);
    act([&] { (*value.open)(); });
    EXPECT_TRUE(reader.state().showsPages);
    EXPECT_TRUE(reader.state().focusesSearch);

    for (ReaderPresentation presentation :
         {ReaderPresentation::pages, ReaderPresentation::typography, ReaderPresentation::details,
          ReaderPresentation::deleting, ReaderPresentation::printChoice}) {
        act([&] { reader.dismiss(ReaderPresentation::pages); });
        ASSERT_TRUE(reader.findInBookValue(direct).open) << static_cast<int>(presentation);
        act([&] {
            switch (presentation) {
                case ReaderPresentation::pages: reader.openSearch(false); break;
                case ReaderPresentation::typography: reader.showTypographySheet(); break;
                case ReaderPresentation::details: reader.editDetails(); break;
                case ReaderPresentation::deleting: reader.requestDelete(); break;
                case ReaderPresentation::printChoice:
                    store_->setPageHidden(book.id, 1, true);
                    reader.printBook();
                    break;
            }
        });
        EXPECT_TRUE(reader.isPresented(presentation)) << static_cast<int>(presentation);
        EXPECT_FALSE(reader.findInBookValue(direct).open) << static_cast<int>(presentation);
        act([&] { reader.dismiss(presentation); });
        EXPECT_FALSE(reader.isPresented(presentation));
    }

    act([&] { reader.setInFront(false); });
    EXPECT_FALSE(reader.findInBookValue(direct).inFront);
}

TEST_F(ReaderSearchTest, FindInBookIsAbsentAfterAFailedLoadAndForAPDFWithoutText) {
    const catalog::Book broken = library_store::testing::makeBook(1, catalog::BookFormat::pdf);
    catalog::Book blank = library_store::testing::makeBook(2, catalog::BookFormat::pdf);
    blank.pageCount = 2;
    std::filesystem::create_directories(root_ / "Books");
    std::ofstream(bookFile(broken)) << "not a PDF";
    test_support::writeDrawnPDF(bookFile(blank), {test_support::DrawnPDFPage(300, 400).filled({0.2, 0.4, 0.9}),
                                                  test_support::DrawnPDFPage(300, 400)});
    libraryOf({broken, blank});
    searchThroughTheStore();

    ReaderView& failed = openReader(broken);
    main_.runUntil([&] { return failed.state().loadFailed; });
    EXPECT_FALSE(failed.findInBookValue(direct).open);

    ReaderView& plain = openReader(blank);
    main_.runUntil([&] { return plain.search().available().get().has_value(); });
    EXPECT_EQ(plain.search().available().get(), std::optional<bool>(false));
    EXPECT_FALSE(plain.findInBookValue(direct).open);
}

}  // namespace
}  // namespace quillary::reader::testing
