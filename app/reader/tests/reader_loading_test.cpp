#include <gtest/gtest.h>

#include <fstream>

#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/tests/reader_view_fixture.h"
#include "base/async/thread_pool.h"

namespace quillary::reader::testing {
namespace {

using library_store::testing::internals;

class ReaderLoadingTest : public ReaderViewFixture {
protected:
    void setHidden(const UUID& id, std::set<std::int64_t> hidden) {
        catalog::Book book = stored(id);
        book.hiddenPages = std::move(hidden);
        act([&] { store_->updateCatalog(false, [&](catalog::Catalog& c) { c.updateBook(book); }); });
    }
};

TEST_F(ReaderLoadingTest, AnUnavailableBookChangesNothingNotEvenTheFailure) {
    const catalog::Book book = pdfBook(1, 3);
    std::ofstream(bookFile(book), std::ios::trunc) << "not a PDF";
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_TRUE(reader.state().loadFailed);
    act([&] { internals(*store_).unavailableBookIDs.set({book.id}); });
    EXPECT_TRUE(reader.state().loadFailed);
    EXPECT_FALSE(reader.state().document);
}

TEST_F(ReaderLoadingTest, AStoredPageBeyondTheEndGivesTheLastPosition) {
    catalog::Book book = pdfBook(1, 5);
    book.pageCount = 40;
    book.currentPage = 30;
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_TRUE(reader.state().document);
    EXPECT_EQ(reader.state().page, 4);
    EXPECT_FALSE(reader.state().requestedPage);
    EXPECT_NEAR(reader.state().pdfPageAspect, 0.75, 1e-9);
}

TEST_F(ReaderLoadingTest, HidingThePageBeingReadLandsOnTheNextShownPage) {
    catalog::Book book = pdfBook(1, 6);
    book.currentPage = 2;
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_EQ(reader.state().page, 2);
    setHidden(book.id, {2});
    EXPECT_EQ(reader.state().document->pageCount(), 5);
    EXPECT_EQ(reader.state().page, 2);
    EXPECT_EQ(reader.realPage(reader.state().page), 3);
    // The last page hidden while it is read: the last shown page.
    act([&] { reader.surfacePageChanged(4); });
    EXPECT_EQ(reader.realPage(4), 5);
    setHidden(book.id, {2, 5});
    EXPECT_EQ(reader.state().page, 3);
    EXPECT_EQ(reader.realPage(reader.state().page), 4);
}

TEST_F(ReaderLoadingTest, AllPagesHiddenShowsAllPages) {
    catalog::Book book = pdfBook(1, 3);
    book.hiddenPages = {0, 1, 2};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_TRUE(reader.state().document);
    EXPECT_EQ(reader.state().document->pageCount(), 3);
    EXPECT_FALSE(reader.state().visibility);
    EXPECT_EQ(reader.state().loadedHidden, (std::optional<std::set<std::int64_t>>{{0, 1, 2}}));
}

TEST_F(ReaderLoadingTest, ALockedOrUnreadablePDFFailsAndStillAsksForContents) {
    const catalog::Book locked = pdfBook(1, 3);
    const catalog::Book damaged = pdfBook(2, 3);
    const std::filesystem::path plain = folder_.path() / "plain.pdf";
    std::filesystem::rename(bookFile(locked), plain);
    ASSERT_EQ(
        std::system(
            ("qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" + bookFile(locked).string() + "'").c_str()),
        0);
    std::ofstream(bookFile(damaged), std::ios::trunc) << "%PDF-1.4 broken";
    libraryOf({locked, damaged});
    for (const catalog::Book& book : {locked, damaged}) {
        ReaderView& reader = openReader(book);
        EXPECT_TRUE(reader.state().loadFailed);
        EXPECT_FALSE(reader.state().document);
        EXPECT_FALSE(reader.state().visibility);
        EXPECT_TRUE(reader.state().loadedHidden);  // the apply ran to its end
        EXPECT_TRUE(reader.state().contents.empty());
        EXPECT_TRUE(reader.state().controlsVisible);
        EXPECT_EQ(reader.state().pdfPageAspect, 0.72);
    }
}

TEST_F(ReaderLoadingTest, WordPagesThatCannotBeMadeSetOnlyPagesFailed) {
    catalog::Book book = library_store::testing::makeBook(1, catalog::BookFormat::docx);
    std::filesystem::create_directories(root_ / "Books");
    std::ofstream(root_ / "Books" / (book.id.uuidString() + ".docx")) << "not a document";
    libraryOf({book});
    ReaderView& reader = openReader(book);
    EXPECT_TRUE(reader.state().pagesFailed);
    EXPECT_FALSE(reader.state().loadFailed);
    EXPECT_FALSE(reader.state().document);
}

TEST_F(ReaderLoadingTest, APendingPageIsAppliedAfterTheReload) {
    catalog::Book book = pdfBook(1, 6);
    book.hiddenPages = {1, 2};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_EQ(reader.shownPageCount(), 4);
    act([&] {
        reader.setPendingPage(2);
        reader.setShowsHiddenPages(true);
    });
    EXPECT_FALSE(reader.state().pendingPage);
    EXPECT_EQ(reader.state().page, 2);
    EXPECT_EQ(reader.shownPageCount(), 6);
}

TEST_F(ReaderLoadingTest, ATypographyChangeOfAPDFBookKeepsTheDocument) {
    const catalog::Book book = pdfBook(1, 3);
    libraryOf({book});
    ReaderView& reader = openReader(book);
    const PDFDocument* first = reader.state().document.get();
    ASSERT_TRUE(first);
    act([&] { store_->setTypography(book.id, std::string("Serif"), 20.0); });
    EXPECT_EQ(reader.state().document.get(), first);
    EXPECT_FALSE(reader.state().loadFailed);
}

TEST_F(ReaderLoadingTest, ThePDFOpensOnThePool) {
    const catalog::Book book = pdfBook(1, 4);
    libraryOf({book});
    ReaderEnvironment environment;
    environment.previewCache = previewCache_;  // pool: the shared thread pool
    reader_ = std::make_unique<ReaderView>(book, *store_, nullptr, std::move(environment));
    onMain([&] { reader_->appeared(); });
    main_.runUntil([&] { return !reader_->state().contents.empty() || reader_->state().document; });
    main_.runReady();
    ASSERT_TRUE(reader_->state().document);
    EXPECT_EQ(reader_->state().document->pageCount(), 4);
}

TEST(LoadedPDF, LeavesHiddenPagesOutOfAnOpenDocumentOnly) {
    test_support::TemporaryFolder folder("quillary-loaded-pdf");
    const auto file = folder.path() / "book.pdf";
    test_support::writeDrawnPDF(file, {test_support::DrawnPDFPage(200, 400), test_support::DrawnPDFPage(300, 400),
                                       test_support::DrawnPDFPage(300, 400)});
    LoadedPDF loaded = LoadedPDF::open(file, {0, 7});
    ASSERT_TRUE(loaded.document);
    EXPECT_EQ(loaded.document->pageCount(), 2);
    ASSERT_TRUE(loaded.visibility);
    EXPECT_EQ(loaded.visibility->hiddenPages(), (std::vector<std::int64_t>{0}));
    EXPECT_NEAR(loaded.pageAspect, 0.75, 1e-9);  // the median of the whole file's pages

    LoadedPDF missing = LoadedPDF::open(folder.path() / "none.pdf", {0});
    EXPECT_FALSE(missing.document);
    EXPECT_FALSE(missing.visibility);
    EXPECT_EQ(missing.pageAspect, 0.72);
}

}  // namespace
}  // namespace quillary::reader::testing
