// Page previews of the worker and the page and contents indices of the reader's strips.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <numeric>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/page_indices.h"
#include "app/document_import/previews/preview_identity.h"
#include "app/document_import/publication/web_publication.h"
#include "app/document_import/tests/test_support.h"
#include "app/document_import/tests/worker_fixture.h"
#include "base/testing/zip_builder.h"
#include "platform/image/image.h"

namespace quillary::document_import::page_preview_test {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using testing::encodedPicture;
using testing::runOnActor;
using testing::runTask;
using testing::TemporaryFolder;
using testing::writeBytes;
using Indices = std::vector<std::int64_t>;

// Checks how page previews are chosen and made. The index tests call plain functions on tables of
// widths, positions and contents levels, with no worker involved. The pagePreview tests store a
// book, ask the worker for a page and measure the returned picture, while kept() and onWorker()
// read or change the worker's state on its own actor. What ties those tests together is the one
// kept document and the book it belongs to: a request may reuse it, replace it or have to leave it
// alone, so the order of requests within a test matters.
Indices reversedIndices(Indices indices) {
    std::reverse(indices.begin(), indices.end());
    return indices;
}

TEST(PageIndicesTest, SampledPagesSpreadOverTheBookAtMostOnePerThreePoints) {
    Indices ten(10);
    std::iota(ten.begin(), ten.end(), 0);
    // A width of 6.9 points holds two whole threes, so two pages are sampled, the first and the
    // last. Zero, negative and NaN widths still give page 0, while a book with no pages, or a
    // negative count, gives an empty list.
    const struct {
        std::int64_t pages;
        double width;
        Indices expected;
    } cases[] = {
        {10, 600, ten},
        {1, 600, {0}},
        {0, 600, {}},
        {-3, 600, {}},
        {10, 3, {0}},
        {10, 0, {0}},
        {10, -50, {0}},
        {10, std::numeric_limits<double>::quiet_NaN(), {0}},
        {5, 9, {0, 2, 4}},
        {4, 9, {0, 2, 3}},  // 1.5 rounds to 2
        {10, 6.9, {0, 9}},
        {2, 1e300, {0, 1}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(samplePageIndices(item.pages, false, item.width), item.expected) << item.pages << " " << item.width;
        // Right-to-left order must be the same sample reversed, not a second sampling that could
        // round to other pages.
        EXPECT_EQ(samplePageIndices(item.pages, true, item.width), reversedIndices(item.expected))
            << item.pages << " " << item.width;
    }

    // A width of 600 points would have room for 200 samples, but the result stops at 128. The
    // first and last page must survive that cap.
    const Indices thousand = samplePageIndices(1'000, false, 600);
    ASSERT_EQ(thousand.size(), 128u);
    EXPECT_EQ(thousand.front(), 0);
    EXPECT_EQ(thousand.back(), 999);
    EXPECT_TRUE(std::is_sorted(thousand.begin(), thousand.end()));
    // On a sorted list, finding no equal neighbours proves that no page is sampled twice.
    EXPECT_EQ(std::adjacent_find(thousand.begin(), thousand.end()), thousand.end());
    EXPECT_EQ(samplePageIndices(1'000, true, 600), reversedIndices(thousand));
    // An infinite width has to end at the same cap, so it must be limited before it is turned into
    // a count.
    EXPECT_EQ(samplePageIndices(1'000, false, std::numeric_limits<double>::infinity()).size(), 128u);
}

TEST(PageIndicesTest, TheScrubbedPageFollowsThePositionAndStaysWithinTheBook) {
    // The position is a share of the length: 50 of 100 over 10 pages is page 5, and 99.99 is still
    // page 9. At the full length the share gives 10, which is held to 9. Right to left mirrors the
    // result, 9 - 5 = 4. An unusable length, a NaN or an empty book gives 0, not a negative index.
    const struct {
        std::int64_t pages;
        bool rightToLeft;
        double position;
        double length;
        std::int64_t expected;
    } cases[] = {
        {10, false, 50, 100, 5},   {10, false, 100, 100, 9},  {10, false, 250, 100, 9},
        {10, false, -5, 100, 0},   {10, true, 50, 100, 4},    {10, true, 0, 100, 9},
        {10, true, 100, 100, 0},   {10, false, 50, 0, 0},     {10, false, 50, -10, 0},
        {1, false, 50, 100, 0},    {0, true, 50, 100, 0},     {10, false, 99.99, 100, 9},
        {10, false, std::numeric_limits<double>::quiet_NaN(), 100, 0},
        {10, false, 50, std::numeric_limits<double>::quiet_NaN(), 0},
        {10, true, std::numeric_limits<double>::infinity(), 100, 0},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(scrubbedPageIndex(item.pages, item.rightToLeft, item.position, item.length), item.expected)
            << item.pages << " " << item.rightToLeft << " " << item.position << " " << item.length;
    }
}

TEST(PageIndicesTest, ContentsNestAndCollapsedEntriesHideWhatTheyEnclose) {
    // The input holds one level per entry. Each enclosing list runs from the outermost ancestor
    // inwards, so entry 2 has {0, 1}, and parents holds just the entries that enclose another one.
    const ContentsNesting nesting = contentsNesting({0, 1, 2, 1, 0, 1});
    EXPECT_EQ(nesting.depths, (Indices{0, 1, 2, 1, 0, 1}));
    EXPECT_EQ(nesting.enclosing, (std::vector<Indices>{{}, {0}, {0, 1}, {0}, {}, {4}}));
    EXPECT_EQ(nesting.parents, (std::set<std::int64_t>{0, 1, 4}));

    // A first entry at level 2 has nothing above it, so its depth is 0 and not its raw level.
    const ContentsNesting deeperFirst = contentsNesting({2, 0});
    EXPECT_EQ(deeperFirst.depths, (Indices{0, 0}));
    EXPECT_EQ(deeperFirst.enclosing, (std::vector<Indices>{{}, {}}));
    EXPECT_TRUE(deeperFirst.parents.empty());
    EXPECT_EQ(contentsNesting({}), ContentsNesting{});
    // Equal levels are siblings; a jump of two levels nests one deep.
    EXPECT_EQ(contentsNesting({1, 1, 3}).depths, (Indices{0, 0, 1}));

    // An entry is hidden as soon as one of its ancestors is collapsed. Collapsing 1 hides only
    // entry 2, whose ancestors are {0, 1}; entry 1 itself stays visible.
    EXPECT_EQ(visibleContentsEntries({0, 1, 4}, nesting.enclosing), (Indices{0, 4}));
    EXPECT_EQ(visibleContentsEntries({1}, nesting.enclosing), (Indices{0, 1, 3, 4, 5}));
    EXPECT_EQ(visibleContentsEntries({}, nesting.enclosing), (Indices{0, 1, 2, 3, 4, 5}));
    // Entries 2 and 5 enclose nothing and 99 does not exist, so collapsing them hides nothing.
    EXPECT_EQ(visibleContentsEntries({2, 5, 99}, nesting.enclosing), (Indices{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(visibleContentsEntries({0}, {}), Indices{});
}

// ---- pagePreview --------------------------------------------------------------------------------

class PagePreviewTest : public testing::WorkerTest {
protected:
    // The kept document and its book, read on the worker.
    std::pair<const ThumbnailDocument*, std::optional<UUID>> kept() {
        // The state is read on the worker's actor and handed back by value. The raw pointer serves
        // only to tell documents apart; it does not keep the document alive.
        std::pair<const ThumbnailDocument*, std::optional<UUID>> answer;
        run(runOnActor(worker_.actor(), [&] {
            answer = {worker_.state().thumbnailDocument.get(), worker_.state().thumbnailBookID};
        }));
        return answer;
    }
    void onWorker(const std::function<void(LibraryFileWorker::State&)>& change) {
        run(runOnActor(worker_.actor(), [&] { change(worker_.state()); }));
    }
    // A missing answer or a picture of another type gives the default size, so a single comparison
    // checks presence, PNG type and dimensions together.
    static PixelSize pngSize(const std::optional<Bytes>& png) {
        if (!png) return {};
        const std::optional<ImageFileInfo> info = images::inspect(*png);
        if (!info || info->type != ImageFileType::png) return {};
        return info->storedSize;
    }
};

TEST_F(PagePreviewTest, ARealPDFPagePreviewsWithin180By240FromOneKeptDocument) {
    const Book portrait = storedBook(BookFormat::pdf, testing::plainPDF(3, {}, {}, 300, 400));
    // The page is fitted into 180 by 240 with its proportions kept: 300 × 400 scales by 0.6 and
    // fills the box.
    EXPECT_EQ(pngSize(run(worker_.pagePreview(portrait, 0))), (PixelSize{180, 240}));
    const ThumbnailDocument* document = kept().first;
    ASSERT_TRUE(document);
    EXPECT_EQ(kept().second, portrait.id);
    EXPECT_EQ(pngSize(run(worker_.pagePreview(portrait, 2))), (PixelSize{180, 240}));
    EXPECT_EQ(kept().first, document);  // opened once
    // Pages count from zero, so 3 is just past the end of a three-page book.
    EXPECT_EQ(run(worker_.pagePreview(portrait, 3)), std::nullopt);
    EXPECT_EQ(run(worker_.pagePreview(portrait, -1)), std::nullopt);

    // Another book takes the place; a comic book is read from its PDF as well.
    const Book wide = storedBook(BookFormat::cbz, testing::plainPDF(1, {}, {}, 400, 300));
    // Here the width is the limit: 180 / 400 = 0.45, and 300 × 0.45 = 135.
    EXPECT_EQ(pngSize(run(worker_.pagePreview(wide, 0))), (PixelSize{180, 135}));
    EXPECT_EQ(kept().second, wide.id);
}

TEST_F(PagePreviewTest, AFailedOpenIsRememberedUntilAnotherBookIsAskedFor) {
    const Book damaged = storedBook(BookFormat::pdf, toBytes("%PDF-1.4 broken"));
    EXPECT_EQ(run(worker_.pagePreview(damaged, 0)), std::nullopt);
    // The failure is remembered as a book ID with no document. While that ID stays in place, the
    // worker answers nothing for the book without opening the file again, even once a good PDF
    // stands there.
    EXPECT_EQ(kept(), (std::pair<const ThumbnailDocument*, std::optional<UUID>>{nullptr, damaged.id}));
    writeBytes(worker_.storedFile(damaged), testing::plainPDF(1));
    EXPECT_EQ(run(worker_.pagePreview(damaged, 0)), std::nullopt);  // not tried again

    // A request for another book overwrites the remembered ID, which is what lets the repaired
    // file be opened afterwards.
    const Book other = storedBook(BookFormat::pdf, testing::plainPDF(1));
    EXPECT_TRUE(run(worker_.pagePreview(other, 0)));
    EXPECT_TRUE(run(worker_.pagePreview(damaged, 0)));
}

TEST_F(PagePreviewTest, RetiredRemovedOrCancelledRequestsLeaveTheKeptDocumentAlone) {
    const Book book = storedBook(BookFormat::pdf, testing::plainPDF(2));
    const Book retired = storedBook(BookFormat::pdf, testing::plainPDF(2));
    const Book removed = storedBook(BookFormat::pdf, testing::plainPDF(2));
    ASSERT_TRUE(run(worker_.pagePreview(book, 0)));
    // Both the pointer and the book ID are compared later, so a request that replaced the document
    // or merely changed its owner would show.
    const auto before = kept();
    // Neither of these books owns the kept document, so marking them must not drop it. The same
    // staging call for the owner, at the end of the test, does.
    onWorker([&](LibraryFileWorker::State& state) {
        state.retire(retired.id);
        state.stageDownloadRemoval(removed.id);
    });
    EXPECT_EQ(run(worker_.pagePreview(retired, 0)), std::nullopt);
    EXPECT_EQ(run(worker_.pagePreview(removed, 0)), std::nullopt);
    EXPECT_EQ(kept(), before);

    const Book fresh = storedBook(BookFormat::pdf, testing::plainPDF(2));
    auto cancelled = spawn(main_, worker_.pagePreview(fresh, 0));
    cancelled.cancel();
    // The task still has to be driven to its end after the cancellation; it then finishes with no
    // picture rather than an exception.
    main_.runUntil([&] { return cancelled.isDone(); });
    EXPECT_EQ(cancelled.result(), std::nullopt);
    EXPECT_EQ(kept(), before);

    // The kept document goes with its book's removal.
    onWorker([&](LibraryFileWorker::State& state) { state.stageDownloadRemoval(book.id); });
    EXPECT_EQ(kept().first, nullptr);
    EXPECT_EQ(run(worker_.pagePreview(book, 0)), std::nullopt);
}

TEST_F(PagePreviewTest, OfficeBooksWithoutRenderedPagesShowTheirCoverOnTheFirstPageOnly) {
    const Bytes preview = encodedPicture(600, 450);
    const Book keynote = storedBook(BookFormat::key, test_support::zip::storedZIP(
                                                         {{"Index/Document.iwa", "iwa"},
                                                          {"preview.jpg", std::string(preview.begin(), preview.end())}}));
    // A page after the first gives nothing, and asking for it must not create a cover file as a
    // side effect.
    EXPECT_EQ(run(worker_.pagePreview(keynote, 3)), std::nullopt);
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(keynote.id)));
    const std::optional<Bytes> first = run(worker_.pagePreview(keynote, 0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, run(worker_.coverData(keynote.id)));

    // A Word book with rendered pages shows them, from pages.pdf.
    const Book word = storedBook(BookFormat::docx, toBytes("PK not read"));
    writeBytes(worker_.documentPagesFile(word), testing::plainPDF(4, {}, {}, 612, 792));
    EXPECT_EQ(pngSize(run(worker_.pagePreview(word, 3))), (PixelSize{180, 233}));
    EXPECT_EQ(run(worker_.pagePreview(word, 4)), std::nullopt);
    // The single call belongs to the Keynote book's first page. Reading its cover afterwards and
    // previewing the Word book add none.
    EXPECT_EQ(services_->callCount("embeddedThumbnailPicture"), 1u);
}

TEST_F(PagePreviewTest, AWebBookAnswersItsStoredPreviewInItsTypography) {
    Book book;
    book.id = UUID::random();
    book.format = BookFormat::epub;
    book.pageCount = 2;
    book.typography = catalog::ReadingTypography(std::string("Serif"), 18.0);
    WebPublication publication;
    publication.chapters = {{"one.xhtml", "One", std::nullopt}, {"two.xhtml", "Two", std::nullopt}};
    fs::create_directories(root_ / "Books");
    writePublicationIndex(publicationIndexFile(root_, book.id), publication);
    const Bytes stored = encodedPicture(360, 500, EncodedImageType::png);
    // The file name is made from the page index and the typography, so a preview stored under
    // other reading settings would not be found. The picture is larger than 180 × 240 on purpose
    // of the comparison: it must come back byte for byte, not scaled.
    writeBytes(worker_.previewFolder(book.id) / PreviewIdentity::fileKey(1, book.typography), stored);
    EXPECT_EQ(run(worker_.pagePreview(book, 1)), stored);
    EXPECT_EQ(kept().first, nullptr);  // no PDF opened
}

}  // namespace
}  // namespace quillary::document_import::page_preview_test
