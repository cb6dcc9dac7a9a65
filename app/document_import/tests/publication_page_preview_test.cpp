// Stored page previews of web publications: rendered once through the shared renderer (on a fake
// page), kept under their preview file name, answered from disk afterwards, never stored for a
// book that changed while it rendered, and the preview folder pruned every 64th write.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "app/document_import/previews/preview_identity.h"
#include "app/document_import/tests/publication_worker_fixture.h"
#include "base/files.h"

namespace quillary::document_import::testing {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::FixedPageLayout;
using catalog::PublicationPage;
using catalog::ReadingTypography;

// The hook below is a plain function without state of its own, so its count lives here and SetUp
// puts it back to 0 for each test.
std::atomic<int> previewPrunes{0};
// Besides counting, it checks that the worker prunes with its own size limit.
void countPreviewPrune(std::int64_t limit) {
    EXPECT_EQ(limit, LibraryFileWorker::previewSizeLimit);
    previewPrunes += 1;
}

// Turns a missing preview into "nil", which cannot be mistaken for a rendered one because the fake
// answers begin with "png".
std::string textOf(const std::optional<Bytes>& data) { return data ? std::string(asText(*data)) : "nil"; }

// The fake page answers with text that names the chapter, the page or "start", and the width, so
// the bytes alone show what was rendered. Tests ask through previewOf, work out the expected file
// with storedPreview, and compare the number of pages made to tell a rendering from an answer out
// of the folder.
class PublicationPagePreviewTest : public PublicationWorkerTest {
protected:
    void SetUp() override {
        PublicationWorkerTest::SetUp();
        previewPrunes = 0;
        test_hooks::setPreviewPruneHook(&countPreviewPrune);
    }
    void TearDown() override {
        // The hook is shared by the whole program, so it is taken out before the fixture goes, or
        // later tests would count here too.
        test_hooks::setPreviewPruneHook(nullptr);
        PublicationWorkerTest::TearDown();
    }

    std::optional<Bytes> previewOf(const Book& book, std::int64_t page,
                                   const ReadingTypography& typography = ReadingTypography()) {
        return run(worker_.publicationPagePreview(book, page, typography));
    }
    // The location is part of the name: a preview of a measured page is found only when the same
    // location is passed.
    fs::path storedPreview(const Book& book, std::int64_t page, const ReadingTypography& typography = {},
                           const std::optional<PublicationPage>& location = std::nullopt) {
        return worker_.previewFolder(book.id) / PreviewIdentity::fileKey(page, typography, location);
    }
    static ReadingTypography sized(double size) {
        ReadingTypography typography;
        typography.fontSize = size;
        return typography;
    }
    Book threeChapters() {
        return bookWith(BookFormat::epub, {{"one.xhtml", "One", std::nullopt},
                                           {"two.xhtml", "Two", std::nullopt},
                                           {"three.xhtml", "Three", std::nullopt}});
    }
};

TEST_F(PublicationPagePreviewTest, ASecondRequestIsAnsweredFromDiskAndMovesTheFilesTime) {
    const Book book = threeChapters();
    // Pages count from 0, and without measured pages the number picks a chapter, so page 1 is the
    // beginning of the second one.
    EXPECT_EQ(textOf(previewOf(book, 1)), "png two.xhtml start 360");
    const fs::path file = storedPreview(book, 1);
    EXPECT_EQ(textOf(files::readFile(file)), "png two.xhtml start 360");
    ASSERT_EQ(pages_.made.size(), 1u);
    EXPECT_TRUE(pages_.made[0]->setup.lightAppearance);

    const timespec old[2] = {{946'684'800, 0}, {946'684'800, 0}};  // 2000-01-01
    // Sets access and modification time far back, so that a touch by the next request is plain to
    // see.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    EXPECT_EQ(textOf(previewOf(book, 1)), "png two.xhtml start 360");
    EXPECT_EQ(pages_.made.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // old[1] is the modification time. The hour of margin rules out rounding, so only the second
    // request can have moved it.
    EXPECT_GT(info.st_mtim.tv_sec, old[1].tv_sec + 3600);
}

TEST_F(PublicationPagePreviewTest, ANewFontSizeGivesNewNamesAndLeavesTheOldFiles) {
    const Book book = threeChapters();
    ASSERT_TRUE(previewOf(book, 0, sized(18)));
    ASSERT_TRUE(previewOf(book, 0, sized(17.5)));
    // The half point must show in the name, or the two sizes would overwrite each other.
    EXPECT_NE(storedPreview(book, 0, sized(18)), storedPreview(book, 0, sized(17.5)));
    EXPECT_TRUE(fs::exists(storedPreview(book, 0, sized(18))));
    EXPECT_TRUE(fs::exists(storedPreview(book, 0, sized(17.5))));
    EXPECT_EQ(pages_.made.size(), 2u);
    EXPECT_EQ(pages_.made[1]->setup.typography, sized(17.5));
}

TEST_F(PublicationPagePreviewTest, UnmeasuredPagesAreChapterBeginnings) {
    Book book = threeChapters();
    book.pageCount = 10;
    EXPECT_EQ(textOf(previewOf(book, 0)), "png one.xhtml start 360");
    EXPECT_EQ(textOf(previewOf(book, 1)), "png two.xhtml start 360");
    EXPECT_EQ(textOf(previewOf(book, 2)), "png three.xhtml start 360");
    // Page 3 lies within the 10 pages of the book but there is no fourth chapter to begin with, so
    // nothing is rendered.
    EXPECT_EQ(textOf(previewOf(book, 3)), "nil");
    EXPECT_EQ(pages_.made.size(), 3u);
    for (const auto& page : pages_.made) {
        // A chapter's beginning needs no pagination, and no page is turned to before the snapshot.
        EXPECT_FALSE(page->setup.paginated);
        EXPECT_TRUE(page->shownPages.empty());
    }

    // Out of the book's pages, or an index that cannot be read: nil.
    EXPECT_EQ(textOf(previewOf(book, -1)), "nil");
    // The page count is checked as well: chapter three exists, but page 2 is now outside the book.
    book.pageCount = 2;
    EXPECT_EQ(textOf(previewOf(book, 2)), "nil");
    Book unindexed = book;
    unindexed.id = UUID::random();
    // A missing index gives nil here, while the request for a layout throws.
    EXPECT_EQ(textOf(previewOf(unindexed, 0)), "nil");
    EXPECT_EQ(pages_.made.size(), 3u);
}

TEST_F(PublicationPagePreviewTest, MeasuredPagesShowTheirPageWithTheFixedBoxOfTheLocationElseOfTheIndex) {
    const FixedPageLayout indexBox{500, 700, catalog::PagePlacement::right};
    const FixedPageLayout locationBox{600, 800, catalog::PagePlacement::left};
    Book book = bookWith(BookFormat::epub, {{"flow.xhtml", "Flow", std::nullopt}, {"plate.xhtml", "Plate", indexBox}});
    // The box is looked for first at the page's location and then in the index: page 2 takes the
    // location's box, page 3 has none and takes the index's, and page 1 finds none in either.
    book.webPages = CowVector<PublicationPage>{{"flow.xhtml", 0, 0, std::nullopt},
                                                 {"flow.xhtml", 1, 900, std::nullopt},
                                                 {"plate.xhtml", 0, 0, locationBox},
                                                 {"plate.xhtml", 1, 10, std::nullopt}};
    EXPECT_EQ(textOf(previewOf(book, 1)), "png flow.xhtml 1 360");
    EXPECT_EQ(pages_.made.back()->setup.fixedLayout, std::nullopt);
    // A measured page is stored under a name that includes its location and not also under the
    // plain one, so a new measurement does not meet old previews.
    EXPECT_TRUE(fs::exists(storedPreview(book, 1, {}, book.webPages->at(1))));
    EXPECT_FALSE(fs::exists(storedPreview(book, 1)));

    EXPECT_EQ(textOf(previewOf(book, 2)), "png plate.xhtml 0 360");
    EXPECT_EQ(pages_.made.back()->setup.fixedLayout, locationBox);
    EXPECT_EQ(textOf(previewOf(book, 3)), "png plate.xhtml 1 360");
    EXPECT_EQ(pages_.made.back()->setup.fixedLayout, indexBox);

    // Past the measured pages but inside the page count: the chapter at that index.
    EXPECT_EQ(textOf(previewOf(book, 4)), "nil");  // only two chapters
}

TEST_F(PublicationPagePreviewTest, ABookThatChangedWhileRenderingGetsNilAndNothingStored) {
    const Book removed = threeChapters();
    changeWhileWorking([&](LibraryFileWorker::State& state) { state.stageDownloadRemoval(removed.id); });
    // The rendering runs to its end, as the one page made shows, but its result is dropped.
    EXPECT_EQ(textOf(previewOf(removed, 0)), "nil");
    EXPECT_FALSE(fs::exists(storedPreview(removed, 0)));
    EXPECT_EQ(textOf(previewOf(removed, 0)), "nil");  // and no rendering while it stays removed
    EXPECT_EQ(pages_.made.size(), 1u);

    const Book redownloaded = threeChapters();
    // Unlike the case before, no removal stands when the rendering ends, so looking only for a
    // removed book would miss this one. The rendering began before the change and must still be
    // dropped.
    changeWhileWorking([&](LibraryFileWorker::State& state) { state.clearRemovedDownload(redownloaded.id); });
    EXPECT_EQ(textOf(previewOf(redownloaded, 0)), "nil");
    EXPECT_FALSE(fs::exists(storedPreview(redownloaded, 0)));

    const Book retired = threeChapters();
    changeWhileWorking([&](LibraryFileWorker::State& state) { state.retire(retired.id); });
    EXPECT_EQ(textOf(previewOf(retired, 0)), "nil");
    // Not even the folder may appear, or a deleted book would leave something behind.
    EXPECT_FALSE(fs::exists(worker_.previewFolder(retired.id)));
    EXPECT_EQ(pages_.made.size(), 3u);

    // Without a renderer: nil.
    PublicationPreview::setShared(nullptr);
    EXPECT_EQ(textOf(previewOf(threeChapters(), 0)), "nil");
}

TEST_F(PublicationPagePreviewTest, PruningRunsAfterThe64thWriteAndNotAfterThe65th) {
    Book book = threeChapters();
    book.pageCount = 1000;
    std::vector<PublicationPage> measured;
    // Seventy pages of one chapter give seventy different file names, so each first request is a
    // write.
    for (std::int64_t page = 0; page < 70; ++page) measured.push_back({"one.xhtml", page, page * 10, std::nullopt});
    book.webPages = CowVector<PublicationPage>(std::move(measured));
    // Pages 0 to 62 make 63 writes, one short of a prune; page 63 below is the 64th and page 64
    // the 65th.
    for (std::int64_t page = 0; page < 63; ++page) ASSERT_TRUE(previewOf(book, page));
    EXPECT_EQ(previewPrunes, 0);
    ASSERT_TRUE(previewOf(book, 63));
    EXPECT_EQ(previewPrunes, 1);
    ASSERT_TRUE(previewOf(book, 64));
    EXPECT_EQ(previewPrunes, 1);
    ASSERT_TRUE(previewOf(book, 0));  // answered from disk: no write
    onWorker([](LibraryFileWorker::State& state) { EXPECT_EQ(state.previewWrites, 65); });

    // A preview that cannot be stored is still answered and not counted.
    Book unstorable = threeChapters();
    // A plain file where the folder belongs makes storing fail without touching the rendering.
    writeBytes(worker_.previewFolder(unstorable.id), toBytes("a file where the folder goes"));
    EXPECT_EQ(textOf(previewOf(unstorable, 0)), "png one.xhtml start 360");
    onWorker([](LibraryFileWorker::State& state) { EXPECT_EQ(state.previewWrites, 65); });
}

}  // namespace
}  // namespace quillary::document_import::testing
