// The neighbour previews on fake page views and a manual executor with a virtual clock: empty
// lists, where a lone page lands, superseded renders, chapters that never load, reuse of loaded
// chapters and the views leaving the container at teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/web_reader/tests/support/fake_page_view.h"
#include "app/web_reader/web_curl_previews.h"
#include "base/async/cancellation.h"
#include "base/async/task_handle.h"

namespace quillary::web_reader {
namespace web_curl_previews_test {
namespace {

using namespace std::chrono_literals;
using catalog::PublicationPage;
using testing::FakePageView;

// Renders neighbour pages into images through fake views and looks at the image, the views made
// and how often each loaded. render() starts a task on main, and nothing moves until a test calls
// runReady() or advance(), so a result is read after one of these. The fixture's closures stand
// between the previews and the views: they record a new view in made and container, size it, and
// take it out of container on removal. A task ends in one of three ways: an image, null when there
// is nothing to show, or Cancelled when it was superseded, cancelled or torn down.
PublicationPage page(const char* path, std::int64_t offset) {
    PublicationPage value;
    value.path = path;
    value.offset = offset;
    return value;
}

class WebCurlPreviewsTest : public ::testing::Test {
protected:
    WebCurlPreviewsTest() {
        PreviewPageViews pageViews;
        pageViews.make = [this](WebReaderCoordinator& reader) {
            auto view = std::make_shared<FakePageView>(main, reader.weakReference());
            // Copied when the view is made, so a test has to fill neverLoads before the render
            // that makes the view. For an existing view it has to change the view's own set.
            view->neverLoads = neverLoads;
            container.insert(container.begin(), view.get());  // behind everything
            // Keeps the view alive for the checks; container holds plain pointers and owns
            // nothing.
            made.push_back(view);
            return view;
        };
        pageViews.place = [this](WebReaderView& view, GraphicsRect frame) {
            // Just the frame's size reaches the fake; where the frame lies is not recorded.
            static_cast<FakePageView&>(view).size = {frame.width, frame.height};
            ++placements;
        };
        pageViews.remove = [this](WebReaderView& view) {
            container.erase(std::remove(container.begin(), container.end(), &view), container.end());
        };
        previews.emplace("/books/B", catalog::ReadingTypography(), testing::fakeEnvironment(main, scripts),
                         std::move(pageViews));
    }

    TaskHandle<SharedPageImage> render(std::vector<PublicationPage> pages, bool spread, bool singleOnTrailing,
                                       CancellationToken token = {}) {
        // The area is 1200 by 830, so in a spread each page has a half 600 wide. Without a token
        // the caller cannot cancel from outside.
        return spawn(main, previews->render(std::move(pages), spread, singleOnTrailing, {1200, 830}), token);
    }

    ManualExecutor main;
    PageScripts scripts;
    std::set<std::string> neverLoads;
    std::vector<WebReaderView*> container;
    std::vector<std::shared_ptr<FakePageView>> made;
    int placements = 0;
    // Declared last and so destroyed first, while the container, the scripts and the executor that
    // it uses still exist.
    std::optional<WebCurlPreviews> previews;
};

TEST_F(WebCurlPreviewsTest, AnEmptyListAnswersNoneAndLeavesTheGeneration) {
    auto task = render({}, true, false);
    // No time has to pass: an empty list is answered without waiting for a view.
    main.runReady();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), nullptr);
    EXPECT_EQ(previews->generation(), 0);
    EXPECT_TRUE(previews->readers().empty());
}

TEST_F(WebCurlPreviewsTest, ALoneNeighbourPageLandsInTheHalfSingleOnTrailingSays) {
    for (const bool trailing : {false, true}) {
        SCOPED_TRACE(trailing);
        // Offsets 2 and 3 make the second round a new page of the chapter already loaded.
        auto task = render({page("ch1.xhtml", trailing ? 3 : 2)}, true, trailing);
        main.advance(1s);
        ASSERT_TRUE(task.isDone());
        const SharedPageImage image = task.result();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->width(), 1200);
        // The page's black block in the middle of its half; the other half in the corner colour.
        const ImageSurface::Pixel black{0, 0, 0, 255};
        const ImageSurface::Pixel red{255, 0, 0, 255};
        // 300 and 900 are the middles of the two halves of 1200, and 415 is the middle of 830.
        // With trailing false the page is black at 300 and the half around 900 is red.
        EXPECT_EQ(image->pixel(trailing ? 900 : 300, 415), black);
        EXPECT_EQ(image->pixel(trailing ? 300 : 900, 415), red);
    }
    // One reader did both, its chapter loaded once.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->loads.size(), 1u);
    // Each of the two renders counted one generation; the empty list in the test above counted
    // none.
    EXPECT_EQ(previews->generation(), 2);
}

TEST_F(WebCurlPreviewsTest, TwoPagesComposeSideBySideAndPagesPastTheSecondAreIgnored) {
    auto task = render({page("ch1.xhtml", 0), page("ch2.xhtml", 0), page("ch3.xhtml", 0)}, true, false);
    main.advance(1s);
    ASSERT_TRUE(task.isDone());
    ASSERT_NE(task.result(), nullptr);
    EXPECT_EQ(previews->readers().size(), 2u);
    EXPECT_EQ(container.size(), 2u);
}

TEST_F(WebCurlPreviewsTest, ASecondRenderMakesAWaitingFirstOneFailWithCancellation) {
    neverLoads = {"quillary://book/slow.xhtml"};
    auto first = render({page("slow.xhtml", 0)}, false, false);
    main.advance(100ms);
    ASSERT_FALSE(first.isDone());
    auto second = render({page("ch1.xhtml", 0)}, false, false);
    main.advance(1s);
    ASSERT_TRUE(first.isDone());
    // A superseded render throws rather than answering null, so its caller can tell it from a page
    // that could not be drawn.
    EXPECT_THROW(first.result(), Cancelled);
    ASSERT_TRUE(second.isDone());
    EXPECT_NE(second.result(), nullptr);
}

TEST_F(WebCurlPreviewsTest, ACancelledCallerEndsWithCancellation) {
    neverLoads = {"quillary://book/slow.xhtml"};
    CancellationSource source;
    auto task = render({page("slow.xhtml", 0)}, false, false, source.token());
    main.advance(100ms);
    source.cancel();
    // Cancelling does not finish the task by itself; the waiting render has to run again to notice
    // it.
    main.advance(100ms);
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), Cancelled);
}

TEST_F(WebCurlPreviewsTest, AChapterThatNeverLoadsGivesNoneAfterAboutFourSeconds) {
    neverLoads = {"quillary://book/slow.xhtml"};
    auto task = render({page("slow.xhtml", 0)}, false, false);
    // The limit lies between 3.9 and 4.2 seconds of virtual time. Running out of time answers null
    // and does not throw.
    main.advance(3900ms);
    EXPECT_FALSE(task.isDone());
    main.advance(300ms);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), nullptr);
}

TEST_F(WebCurlPreviewsTest, ANewPageInALoadedChapterIsPresentedWithoutALoad) {
    auto first = render({page("ch1.xhtml", 1)}, false, false);
    main.advance(1s);
    ASSERT_NE(first.result(), nullptr);
    auto second = render({page("ch1.xhtml", 2)}, false, false);
    main.advance(1s);
    ASSERT_NE(second.result(), nullptr);
    // Still the one load of the first render: moving from page 1 to page 2 went through the loaded
    // document.
    EXPECT_EQ(made[0]->loads.size(), 1u);
    EXPECT_TRUE(previews->readers()[0]->immediateNavigation);
    EXPECT_EQ(previews->readers()[0]->presentedPageOffset(), 2);
}

TEST_F(WebCurlPreviewsTest, AFailedSnapshotGivesNone) {
    auto first = render({page("ch1.xhtml", 0)}, false, false);
    main.advance(1s);
    // made[0] exists only after a first render, so the failure is switched on between the two.
    made[0]->snapshotFails = true;
    auto second = render({page("ch1.xhtml", 1)}, false, false);
    main.advance(1s);
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(second.result(), nullptr);
}

TEST_F(WebCurlPreviewsTest, TearingDownTakesTheViewsOutAndStopsARenderUnderWay) {
    auto first = render({page("ch1.xhtml", 0), page("ch2.xhtml", 0)}, true, false);
    main.advance(1s);
    ASSERT_EQ(container.size(), 2u);
    neverLoads = {};
    // The first reader's view already exists and has its own copy of the set, so the slow chapter
    // is added there. The reader then waits in its load when tearDown() comes 50 ms later.
    made[0]->neverLoads = {"quillary://book/slow.xhtml"};
    auto waiting = render({page("slow.xhtml", 0)}, false, false);
    main.advance(50ms);
    previews->tearDown();
    main.advance(1s);
    EXPECT_TRUE(container.empty());
    ASSERT_TRUE(waiting.isDone());
    EXPECT_THROW(waiting.result(), Cancelled);
    // The readers stay in the list after the teardown and can still be asked about their state.
    EXPECT_TRUE(previews->readers()[0]->isTornDown());
    previews.reset();
    // Work left on the executor that still used the destroyed previews would run here.
    main.advance(1s);
}

}  // namespace
}  // namespace web_curl_previews_test
}  // namespace quillary::web_reader
