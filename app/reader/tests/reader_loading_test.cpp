#include <gtest/gtest.h>

#include <fstream>

#include "app/document_import/publication/web_publication.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/tests/reader_view_fixture.h"
#include "base/async/thread_pool.h"
#include "base/files.h"
#include "base/testing/corpus.h"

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

TEST_F(ReaderLoadingTest, ASlideDecksTextLayoutChangeReloadsItsPagesAndKeepsThePage) {
    catalog::Book book = library_store::testing::makeBook(1, catalog::BookFormat::pptx);
    std::filesystem::create_directories(root_ / "Books");
    std::ofstream(root_ / "Books" / (book.id.uuidString() + ".pptx")) << "a deck the services render";
    // Each layout draws its own six pages, so the reload is seen in the document it opens.
    const auto drawnPages = [this](const std::string& label) {
        std::vector<test_support::DrawnPDFPage> drawn;
        for (int page = 0; page < 6; ++page)
            drawn.push_back(test_support::DrawnPDFPage(400, 300).saying(label + " " + std::to_string(page + 1)));
        const std::filesystem::path file = root_ / (label + ".pdf");
        test_support::writeDrawnPDF(file, drawn);
        return files::readFile(file);
    };
    const Bytes kept = drawnPages("Kept");
    const Bytes fitted = drawnPages("Fitted");
    services_->onRenderDocumentPages = [&](const std::filesystem::path&, catalog::BookFormat,
                                           layout::TextLayoutPolicy policy) {
        return policy == layout::TextLayoutPolicy::fitTextToLayout ? fitted : kept;
    };
    services_->onPDFPageCount = [](ByteView) { return std::optional<std::int64_t>(6); };
    libraryOf({book});
    ReaderView& reader = openReader(book);
    main_.runUntil([&] { return reader.state().document || reader.state().pagesFailed; });
    ASSERT_TRUE(reader.state().document);
    ASSERT_EQ(reader.shownPageCount(), 6);
    act([&] { reader.requestPage(3, true); });
    ASSERT_EQ(reader.state().page, 3);
    const PDFDocument* first = reader.state().document.get();

    run(store_->setTextLayout(book.id, layout::TextLayoutPolicy::fitTextToLayout));
    main_.runUntil([&] { return reader.state().document.get() != first || reader.state().pagesFailed; });
    ASSERT_TRUE(reader.state().document);
    EXPECT_NE(reader.state().document.get(), first);
    EXPECT_EQ(reader.state().documentTextLayout, layout::TextLayoutPolicy::fitTextToLayout);
    EXPECT_EQ(reader.state().page, 3);
    EXPECT_FALSE(reader.state().loadFailed);
    EXPECT_FALSE(reader.state().pagesFailed);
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

namespace quillary::reader::testing {
namespace {

// Web books: their index written as an import leaves it, their measurement scripted.
class ReaderWebLoadingTest : public ReaderViewFixture {
protected:
    catalog::Book webBook(int n, const std::vector<std::string>& paths) {
        catalog::Book book = library_store::testing::makeBook(n, catalog::BookFormat::epub);
        document_import::WebPublication publication;
        for (const std::string& path : paths) publication.chapters.push_back({path, path, std::nullopt});
        publication.layoutMetadataVersion = document_import::WebPublication::currentLayoutMetadataVersion;
        std::filesystem::create_directories(root_ / "Books");
        document_import::writePublicationIndex(document_import::publicationIndexFile(root_, book.id), publication);
        std::ofstream(root_ / "Books" / (book.id.uuidString() + ".epub")) << "stored";  // the original is here
        return book;
    }

    // One measured page per chapter, and the calls counted.
    void measureOnePagePerChapter() {
        services_->onPublicationLayout = [this](const std::filesystem::path& root, const catalog::Book& book, bool) {
            ++measurements_;
            measuredBooks_.push_back(book);
            document_import::WebPublication publication =
                document_import::readPublicationIndex(document_import::publicationIndexFile(root, book.id));
            document_import::PublicationLayout layout;
            for (const auto& chapter : publication.chapters)
                layout.pages.push_back(catalog::PublicationPage{chapter.path, 0, 0, chapter.fixedLayout});
            layout.contents.push_back({"Start", 1, 0, ""});
            if (onMeasured_) onMeasured_();
            return layout;
        };
    }

    int measurements_ = 0;
    std::vector<catalog::Book> measuredBooks_;
    std::function<void()> onMeasured_;
};

TEST_F(ReaderWebLoadingTest, StaleStoredPagesGetProvisionalOnesBeforeMeasuring) {
    catalog::Book book = webBook(1, {"a.xhtml", "b.xhtml"});
    book.webPages = CowVector<catalog::PublicationPage>(
        std::vector<catalog::PublicationPage>{catalog::PublicationPage{"gone.xhtml", 0, 0, std::nullopt}});
    measureOnePagePerChapter();
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_EQ(measurements_, 1);
    ASSERT_TRUE(measuredBooks_[0].webPages);
    const std::vector<catalog::PublicationPage>& provisional = measuredBooks_[0].webPages->get();
    ASSERT_EQ(provisional.size(), 2u);
    EXPECT_EQ(provisional[0].path.view(), "a.xhtml");
    EXPECT_EQ(provisional[1].path.view(), "b.xhtml");
    EXPECT_TRUE(reader.state().publication);
    EXPECT_TRUE(reader.state().laidOut);
    EXPECT_FALSE(reader.state().paginating);
    EXPECT_EQ(reader.state().contents.size(), 1u);
    EXPECT_EQ(stored(book.id).webPages->size(), 2u);
}

TEST_F(ReaderWebLoadingTest, ATypographyChangeMidLayoutDropsTheResultAndMeasuresAgain) {
    const catalog::Book book = webBook(1, {"a.xhtml"});
    measureOnePagePerChapter();
    libraryOf({book});
    // The first measurement sees the typography change before its answer is applied.
    bool changed = false;
    onMeasured_ = [this, &changed, id = book.id] {
        if (std::exchange(changed, true)) return;
        main_.enqueue(Job::function([this, id] { store_->setTypography(id, std::string("Serif"), 24.0); }));
    };
    ReaderView& reader = openReader(book);
    EXPECT_EQ(measurements_, 2);
    ASSERT_EQ(measuredBooks_.size(), 2u);
    EXPECT_EQ(measuredBooks_[1].typography.fontSize, std::optional<double>(24.0));
    EXPECT_FALSE(reader.state().paginating);
    EXPECT_TRUE(reader.state().laidOut);
}

TEST_F(ReaderWebLoadingTest, APublicationThatCannotBeReadFails) {
    catalog::Book book = library_store::testing::makeBook(1, catalog::BookFormat::epub);
    std::filesystem::create_directories(root_ / "Books");
    std::ofstream(document_import::publicationIndexFile(root_, book.id)) << "{not json";
    std::ofstream(root_ / "Books" / (book.id.uuidString() + ".epub")) << "stored";
    libraryOf({book});
    ReaderView& reader = openReader(book);
    EXPECT_TRUE(reader.state().loadFailed);
    EXPECT_FALSE(reader.state().publication);
}

TEST_F(ReaderWebLoadingTest, AFixedLayoutEPUBStoredInScrollModeSwitchesToPages) {
    const std::optional<std::filesystem::path> folder = test_support::corpusFolder("epub/idpf-samples");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout (QUILLARY_CORPUS_DIR)";
    const std::filesystem::path corpus = *folder / "haruko-html-jpeg.epub";
    catalog::Book book = library_store::testing::makeBook(1, catalog::BookFormat::epub);
    book.displayMode = catalog::ReadingDisplayMode::scroll;
    // The index an import wrote before the fixed-layout rules: the spine's chapters, no version,
    // so the worker reads the layouts again from the stored EPUB.
    document_import::WebPublication publication;
    for (int page = 1; page <= 12; ++page) {
        char path[32];
        std::snprintf(path, sizeof path, "OPS/xhtml/p%02d.xhtml", page);
        publication.chapters.push_back({path, std::to_string(page), std::nullopt});
    }
    publication.chapters.push_back({"OPS/xhtml/AboutThisDocument.xhtml", "About", std::nullopt});
    std::filesystem::create_directories(root_ / "Books");
    document_import::writePublicationIndex(document_import::publicationIndexFile(root_, book.id), publication);
    std::filesystem::copy_file(corpus, root_ / "Books" / (book.id.uuidString() + ".epub"));
    measureOnePagePerChapter();
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_TRUE(reader.state().publication);
    EXPECT_TRUE(reader.state().publication->chapters.front().fixedLayout);
    EXPECT_EQ(stored(book.id).displayMode, catalog::ReadingDisplayMode::pages);
    EXPECT_TRUE(reader.state().laidOut);
    EXPECT_FALSE(reader.state().scrollChapters);
}

}  // namespace
}  // namespace quillary::reader::testing
