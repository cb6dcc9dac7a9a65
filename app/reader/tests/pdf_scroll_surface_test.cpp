/*
 * Drives a PDFScrollSurfaceHost with surfaces over a five-page PDF and checks both directions of
 * traffic: what the host tells the view, and what the view reports back. A test passes a surface
 * to host_, which gets its view from makeFake, and then runs loop_ when it wants queued work done.
 * The fake view records layouts and scrolls, while its page reports and clicks travel through the
 * surface's callbacks into reported_ and taps_. The initial page is applied only when loop_ runs,
 * but updates act inside show itself.
 */
#include "app/reader/pdf_scroll_surface.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/reader/tests/fake_pdf_view.h"
#include "app/reader/tests/reader_test_pdfs.h"
#include "base/testing/temporary_folder.h"

namespace quillary::reader::pdf_scroll_surface_test {
namespace {

namespace fs = std::filesystem;
using namespace quillary::reader::testing;
using test_support::TemporaryFolder;

class PDFScrollSurfaceTest : public ::testing::Test {
protected:
    // The host gets a factory instead of a view, so a test can count in made_ how many views were
    // asked for.
    PDFScrollSurfaceTest() : host_([this] { return makeFake(); }, loop_) {
        const fs::path path = folder_.path() / "five.pdf";
        test_support::writeDrawnPDF(path, readerBookPages());
        // The document is shared by pointer because the host compares the object, not its
        // contents, when it decides whether to keep its view.
        document_ = std::make_shared<const PDFDocument>(PDFDocument::open(path));
    }

    // Only a weak pointer is kept, so the fixture never extends a view's life and a test can see
    // the host let go of it.
    std::shared_ptr<PDFView> makeFake() {
        auto fake = std::make_shared<FakePDFView>();
        made_.push_back(fake);
        return fake;
    }
    // Gives the view made last. It must still be alive: once the host has dropped it, lock()
    // yields null and the dereference is undefined.
    FakePDFView& fake() { return *made_.back().lock(); }

    // The surface as the reader builds it, reporting into this fixture.
    PDFScrollSurface surface(std::int64_t initialPage, std::int64_t requestID,
                             std::optional<std::int64_t> requested = std::nullopt) {
        // Leaving requested empty still carries a request ID, and that ID counts as used. Search
        // marks stay at their default, and a test that needs other callbacks replaces them on the
        // returned value.
        return {.document = document_,
                .hiddenPages = {},
                .initialPage = initialPage,
                .requestedPage = requested,
                .requestID = requestID,
                .contentTapped = [this] { ++taps_; },
                .pageChanged = [this](std::int64_t page) { reported_.push_back(page); }};
    }

    TemporaryFolder folder_;
    ManualExecutor loop_;
    std::shared_ptr<const PDFDocument> document_;
    std::vector<std::weak_ptr<FakePDFView>> made_;
    // Declared after loop_ and made_, so both exist before the host is built and are destroyed
    // after it; the host refers to the loop and its factory writes to made_.
    PDFScrollSurfaceHost host_;
    std::vector<std::int64_t> reported_;
    int taps_ = 0;
};

TEST_F(PDFScrollSurfaceTest, MakingTheViewLaysItOutThenShowsTheInitialPage) {
    host_.show(surface(3, 1));
    FakePDFView& view = fake();
    EXPECT_EQ(view.displayMode(), PDFDisplayMode::singlePageContinuous);
    EXPECT_EQ(view.displayDirection(), PDFDisplayDirection::vertical);
    EXPECT_EQ(view.pageBreakMargins(), defaultPageBreakMargins);
    EXPECT_TRUE(view.pageShadowsEnabled());
    EXPECT_TRUE(view.autoScales());
    ASSERT_NE(view.document(), nullptr);
    EXPECT_EQ(view.document()->pageCount(), 5);
    // The initial page waits for the main loop, and the layout comes first.
    EXPECT_TRUE(view.goneTo.empty());
    // The queued job runs here: one layout, one scroll to page 3, and page 3 reported once.
    loop_.runReady();
    EXPECT_EQ(view.layouts, 1);
    EXPECT_EQ(view.goneTo, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(reported_, (std::vector<std::int64_t>{3}));
}

TEST_F(PDFScrollSurfaceTest, TheSearchMarksReachTheViewWhenMadeAndAtEachUpdate) {
    PDFScrollSurface marked = surface(0, 1);
    // A mark is a page index followed by x, y, width and height, so this one sits on page 2 at
    // (10, 20) and measures 30 by 8.
    marked.searchMarks = {{2, 10, 20, 30, 8}};
    host_.show(marked);
    FakePDFView& view = fake();
    EXPECT_EQ(view.searchMarks(), marked.searchMarks);
    marked.searchMarks = {{1, 1, 2, 3, 4}, {1, 5, 6, 7, 8}};
    host_.show(marked);
    EXPECT_EQ(view.searchMarks(), marked.searchMarks);
    // An empty list has to replace the old marks too; treating it as nothing to update would leave
    // the previous search on show.
    marked.searchMarks.clear();
    host_.show(marked);
    EXPECT_TRUE(view.searchMarks().empty());
    EXPECT_EQ(made_.size(), 1u);
}

TEST_F(PDFScrollSurfaceTest, AnInitialPageOutsideTheDocumentLeavesTheFirstPage) {
    // Valid pages run from 0 to 4, so 5 is the first index past the end, and -1 covers the other
    // side.
    for (const std::int64_t initial : {std::int64_t{5}, std::int64_t{99}, std::int64_t{-1}}) {
        // Dismantling first makes the next show build a new view, whose layout and scroll records
        // start empty. On the first round there is nothing to dismantle, which must be harmless.
        host_.dismantle();
        reported_.clear();
        host_.show(surface(initial, 1));
        loop_.runReady();
        EXPECT_TRUE(fake().goneTo.empty()) << initial;
        EXPECT_EQ(fake().layouts, 0) << initial;
        EXPECT_EQ(fake().currentPage(), 0) << initial;
        EXPECT_TRUE(reported_.empty()) << initial;
    }
}

TEST_F(PDFScrollSurfaceTest, EachRequestIsHonouredAtMostOnce) {
    host_.show(surface(0, 7));
    loop_.runReady();
    FakePDFView& view = fake();
    // Drops anything the initial page recorded, so that the later checks see only scrolls caused
    // by requests.
    view.goneTo.clear();

    // The request the view was made with was answered by the initial page.
    host_.show(surface(0, 7, 4));
    EXPECT_TRUE(view.goneTo.empty());

    // Two updates with one identifier: the first only.
    host_.show(surface(0, 8, 2));
    // No loop run is needed before the check, because a request in an update scrolls during show.
    host_.show(surface(0, 8, 4));
    EXPECT_EQ(view.goneTo, (std::vector<std::int64_t>{2}));

    // A request without a page, or for a page the document lacks, is consumed without effect.
    host_.show(surface(0, 9));
    // Request 9 was used up by the call without a page, so page 1 arrives too late. Request 10
    // goes the same way after asking for page 5, one past the last.
    host_.show(surface(0, 9, 1));
    host_.show(surface(0, 10, 5));
    host_.show(surface(0, 10, 1));
    host_.show(surface(0, 11, -3));
    EXPECT_EQ(view.goneTo, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(view.currentPage(), 2);
}

TEST_F(PDFScrollSurfaceTest, ARequestForThePageShownIsConsumedWithoutScrolling) {
    host_.show(surface(2, 1));
    loop_.runReady();
    FakePDFView& view = fake();
    // Page 2 is already on show; clearing both records makes any further scroll or report visible.
    view.goneTo.clear();
    reported_.clear();
    host_.show(surface(2, 2, 2));
    EXPECT_TRUE(view.goneTo.empty());
    EXPECT_TRUE(reported_.empty());
    // Consumed: the same identifier with another page does nothing either.
    host_.show(surface(2, 2, 3));
    EXPECT_TRUE(view.goneTo.empty());
}

TEST_F(PDFScrollSurfaceTest, PageReportsAreNotFilteredAndUseTheLatestCallback) {
    host_.show(surface(0, 1));
    loop_.runReady();
    reported_.clear();
    fake().scrollToPage(1);
    fake().reportPage();
    fake().scrollToPage(4);
    // Scrolling to 1 reports it, reportPage repeats it, and scrolling to 4 adds the last entry.
    // The repeated 1 must get through.
    EXPECT_EQ(reported_, (std::vector<std::int64_t>{1, 1, 4}));

    std::vector<std::int64_t> later;
    PDFScrollSurface updated = surface(0, 1);
    // The request ID stays the same, yet the callback is still replaced: callbacks are taken from
    // each update, whether or not it carries a new request.
    updated.pageChanged = [&](std::int64_t page) { later.push_back(page); };
    host_.show(updated);
    fake().scrollToPage(2);
    EXPECT_EQ(later, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(reported_.size(), 3u);
}

TEST_F(PDFScrollSurfaceTest, AClickCallsContentTapped) {
    // Before the view is made the coordinator's tap does nothing.
    const auto early = surface(0, 1).makeCoordinator();
    early->tapped();
    EXPECT_EQ(taps_, 0);

    host_.show(surface(0, 1));
    fake().click({120, 40});
    EXPECT_EQ(taps_, 1);
    int laterTaps = 0;
    PDFScrollSurface updated = surface(0, 1);
    updated.contentTapped = [&] { ++laterTaps; };
    host_.show(updated);
    fake().click();
    EXPECT_EQ(taps_, 1);
    EXPECT_EQ(laterTaps, 1);
}

TEST_F(PDFScrollSurfaceTest, NothingReportedAfterDismantlingReachesTheReader) {
    host_.show(surface(3, 1));
    // The view outlives its surface here (someone still holds it) while reports keep coming.
    const std::shared_ptr<PDFView> kept = host_.view();
    const std::shared_ptr<PDFScrollCoordinator> coordinator = host_.coordinator();
    // loop_ has not run since show, so the job for initial page 3 is still queued when the surface
    // goes away.
    host_.dismantle();
    EXPECT_FALSE(coordinator->observer);
    auto& view = static_cast<FakePDFView&>(*kept);
    view.scrollToPage(1);
    view.reportPage();
    view.click();
    EXPECT_TRUE(reported_.empty());
    EXPECT_EQ(taps_, 0);

    // With the view gone the initial-page job finds nothing to do.
    const std::weak_ptr<PDFView> weak = kept;
    const_cast<std::shared_ptr<PDFView>&>(kept).reset();
    EXPECT_TRUE(weak.expired());
    loop_.runReady();
    EXPECT_TRUE(reported_.empty());
}

TEST_F(PDFScrollSurfaceTest, ANewDocumentMakesANewViewAndCoordinator) {
    host_.show(surface(0, 1));
    loop_.runReady();
    // Holding the first coordinator keeps its address from being reused, so the later inequality
    // really means a different object.
    const std::shared_ptr<PDFScrollCoordinator> first = host_.coordinator();
    const std::weak_ptr<FakePDFView> firstView = made_.back();

    // The same document object keeps them, whatever else changed.
    host_.show(surface(4, 2, 1));
    EXPECT_EQ(host_.coordinator(), first);
    EXPECT_EQ(made_.size(), 1u);

    // An equal document in another object is a new surface: the old view is let go and reports
    // nothing more.
    document_ = std::make_shared<const PDFDocument>(*document_);
    // The copy has equal contents but another address, and that alone is enough to replace the
    // view and the coordinator.
    host_.show(surface(2, 3));
    EXPECT_NE(host_.coordinator(), first);
    EXPECT_EQ(made_.size(), 2u);
    EXPECT_TRUE(firstView.expired());
    // The new coordinator starts with the request ID of the surface that made it, so request 3
    // already counts as answered.
    EXPECT_EQ(host_.coordinator()->requestID, 3);
    reported_.clear();
    loop_.runReady();
    EXPECT_EQ(reported_, (std::vector<std::int64_t>{2}));
}

}  // namespace
}  // namespace quillary::reader::pdf_scroll_surface_test
