// The presentation of paginated web pages on a fake view, a real page transition host and a
// manual executor with a virtual clock: generations, immediate moves, fixed layouts, retries and
// the host's reset, views without a size, chapters loaded during a wait; settling.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/page_turn/page_transition_host.h"
#include "app/web_reader/web_reader_coordinator.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/json.h"
#include "platform/graphics/graphics_context.h"
#include "platform/web_view/web_view_error.h"

namespace quillary::web_reader {
namespace web_page_presentation_test {
namespace {

using namespace std::chrono_literals;
using page_turn::PageTransitionHost;
using page_turn::PageTurnAnimation;

// Follows a page from request to finish: the coordinator sends the view an offset, an immediate
// flag and a generation, takes a snapshot once the answer fits, and hands the image to a real
// transition host. The fake view tells the two scripts apart by these texts, answers after 30 ms
// and takes 5 ms for a snapshot. Time passes only through main, so a test can stop inside either
// wait and ask for something else. loadChapter() brings in a document, ask() requests a page, and
// settle() runs on until the outcome is known; the counters show how each request ended.
constexpr const char* presentScript = "PRESENT";
constexpr const char* settleScript = "SETTLE";

struct PresentCall {
    std::int64_t offset = 0;
    bool immediate = false;
    std::int64_t generation = 0;
    // Virtual time at which the request arrived, before the answer's delay; the retry test
    // measures its gaps with it.
    ManualExecutor::Duration at{};
};

struct FakePagedView : WebReaderView {
    explicit FakePagedView(ManualExecutor& main) : main(main) {}

    ManualExecutor& main;
    std::vector<PresentCall> presents;
    int settles = 0;
    int snapshots = 0;
    int opaque = 0;
    GraphicsSize size{600, 830};
    // The page's answer to a presentation request (throws for a failing call); by default the
    // page it was asked for.
    std::function<Json(const PresentCall&)> answer = [](const PresentCall& call) { return Json(call.offset); };
    // Leaves a gap between request and answer in which a test can ask for another page, load a
    // chapter or tear down.
    std::chrono::milliseconds answerDelay{30};
    bool snapshotFails = false;
    std::vector<UserScript> scripts;
    std::string currentURI;

    void load(const std::string& uri) override { currentURI = uri; }
    void stopLoading() override {}
    const std::vector<UserScript>& userScripts() const override { return scripts; }
    void setUserScripts(std::vector<UserScript> list) override { scripts = std::move(list); }
    void addContentRules(const ContentRuleList&) override {}
    void removeAllMessageHandlers() override {}
    void detachNavigation() override {}
    Task<Json> evaluate(std::string) override { co_return Json(); }
    Task<Json> callAsyncFunction(std::string body, Json arguments) override {
        // Settling is counted apart and does not appear in presents.
        if (body == settleScript) {
            ++settles;
            co_await sleepFor(answerDelay);
            co_return Json();
        }
        // at() throws for a missing key, so a request without one of the three arguments fails
        // instead of being recorded with a default.
        PresentCall call{arguments.at("offset").get<std::int64_t>(), arguments.at("immediate").get<bool>(),
                         arguments.at("generation").get<std::int64_t>(), main.elapsed()};
        // Recorded before the wait, so presents also lists requests whose answers were later
        // ignored.
        presents.push_back(call);
        co_await sleepFor(answerDelay);
        co_return answer(call);
    }
    std::string uri() const override { return currentURI; }
    void setFullyOpaque() override { ++opaque; }
    GraphicsSize bounds() const override { return size; }
    Task<SharedPageImage> snapshot() override {
        // Counted before the 5 ms pass, so a test can stop while the snapshot is under way and
        // still see it.
        ++snapshots;
        co_await sleepFor(5ms);
        if (snapshotFails) co_return nullptr;
        // As large as the view, so a width of 600 in the host means that the image came from a
        // snapshot.
        co_return PageImage::drawn(static_cast<int>(size.width), static_cast<int>(size.height),
                                   [](GraphicsContext& context) {
                                       context.fillRect({0, 0, 4, 4}, {1, 0, 0, 1});
                                   });
    }
    SharedPageImage drawnImage() override {
        // Ten points wide and made without a wait, which tells it apart from a snapshot.
        return PageImage::drawn(10, 10, [](GraphicsContext& context) {
            context.fillRect({0, 0, 10, 10}, {0, 0, 1, 1});
        });
    }
};

class WebPagePresentationTest : public ::testing::Test {
protected:
    WebPagePresentationTest() {
        scripts.presentationRequest = presentScript;
        scripts.settle = settleScript;
        // The environment holds plain pointers to main and scripts, both declared before it in the
        // fixture, so they outlive it.
        environment.mainExecutor = &main;
        environment.scripts = &scripts;
        // Answers without waiting, so loading a chapter needs runReady() but no virtual time.
        environment.compileOfflineRules = []() -> Task<ContentRuleList> {
            co_return ContentRuleList("QuillaryOffline-v1", nullptr);
        };
        coordinator = std::make_shared<WebReaderCoordinator>(environment);
        coordinator->setPaginated(true);
        coordinator->finished = [this] { ++finishes; };
        coordinator->failed = [this] { ++failures; };
        coordinator->presentationUnavailable = [this] { ++unavailable; };
        // The host has the same size as the view, 600 by 830.
        host.layout({600, 830});
        coordinator->presentationHost = &host;
    }

    // Loads `path` and finishes its document, which asks for the page offset, animated.
    void loadChapter(const std::string& path) {
        coordinator->loadPage(view, path);
        main.runReady();
        // The fake's load() merely stores the address, so the end of the document is reported by
        // hand. Tests that call loadPage() alone stay in the state of a chapter still loading.
        coordinator->documentFinished(view, *bookURL(path));
    }
    // Asks for `offset` of the chapter on show, as the surface does when the offset changes.
    void ask(std::int64_t offset) {
        // schedulePresentation() takes no offset, so the new one has to be set first.
        coordinator->setPageOffset(offset);
        coordinator->schedulePresentation(view, true, 0);
    }
    // Much longer than even three failing tries, which take 30 + 60 + 30 + 60 + 30 = 210 ms.
    void settle() { main.advance(1s); }

    ManualExecutor main;
    PageScripts scripts;
    WebReaderEnvironment environment;
    PageTransitionHost host{main, {}};
    std::shared_ptr<FakePagedView> view = std::make_shared<FakePagedView>(main);
    std::shared_ptr<WebReaderCoordinator> coordinator;
    int finishes = 0;
    int failures = 0;
    int unavailable = 0;
};

TEST_F(WebPagePresentationTest, AChapterLoadPresentsItsPageThroughTheHostAndFinishes) {
    loadChapter("OEBPS/ch1.xhtml");
    // The host holds from the moment the presentation is asked for, before the page has answered,
    // and lets go when the new page is in place.
    EXPECT_TRUE(host.isHolding());
    EXPECT_FALSE(coordinator->readyToDisplay);
    EXPECT_EQ(finishes, 0);
    settle();
    ASSERT_EQ(view->presents.size(), 1u);
    EXPECT_EQ(view->presents[0].offset, 0);
    EXPECT_FALSE(view->presents[0].immediate);
    // The page is given the coordinator's current generation; a later request raises it, and that
    // is how an old answer is recognised.
    EXPECT_EQ(view->presents[0].generation, coordinator->presentationGeneration);
    EXPECT_EQ(view->snapshots, 1);
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(coordinator->readyToDisplay);
    EXPECT_EQ(coordinator->presentedPageOffset(), 0);
    EXPECT_EQ(coordinator->presentedPath, "OEBPS/ch1.xhtml");
    ASSERT_TRUE(host.presentedImage);
    EXPECT_EQ(host.presentedImage->width(), 600);
    EXPECT_FALSE(host.isHolding());
    EXPECT_EQ(failures, 0);
}

TEST_F(WebPagePresentationTest, PagesAskedInQuickSuccessionPresentOnlyTheLast) {
    loadChapter("OEBPS/ch1.xhtml");
    settle();
    ASSERT_EQ(finishes, 1);
    // Page 3's request is in the page when page 4 is asked for: its answer comes too late.
    ask(3);
    // Lets the request reach the view without time passing, so its answer is still 30 ms away when
    // page 4 is asked for.
    main.runReady();
    ASSERT_EQ(view->presents.size(), 2u);
    ask(4);
    settle();
    ASSERT_EQ(view->presents.size(), 3u);
    EXPECT_EQ(view->presents[1].offset, 3);
    EXPECT_EQ(view->presents[2].offset, 4);
    // One finish for the chapter and one for page 4. Page 3's answer led to neither a finish nor a
    // snapshot.
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(coordinator->presentedPageOffset(), 4);
    EXPECT_EQ(view->snapshots, 2);

    // Asked one after the other in one turn of the loop, page 5's request never reaches the page.
    ask(5);
    ask(6);
    settle();
    ASSERT_EQ(view->presents.size(), 4u);
    EXPECT_EQ(view->presents[3].offset, 6);
    EXPECT_EQ(finishes, 3);
    EXPECT_EQ(coordinator->presentedPageOffset(), 6);
}

TEST_F(WebPagePresentationTest, ImmediateNavigationSkipsTheWaitsWithinTheChapterOnly) {
    // An effect has to be set here, or the checks that the host is not animating would say nothing
    // about immediateNavigation.
    coordinator->animation = PageTurnAnimation::slide;
    coordinator->immediateNavigation = true;
    loadChapter("OEBPS/ch1.xhtml");
    settle();
    ASSERT_EQ(view->presents.size(), 1u);
    EXPECT_FALSE(view->presents[0].immediate);  // nothing of this chapter was on show

    ask(1);
    EXPECT_TRUE(host.isHolding());
    settle();
    ASSERT_EQ(view->presents.size(), 2u);
    EXPECT_TRUE(view->presents[1].immediate);
    EXPECT_EQ(coordinator->presentedPageOffset(), 1);
    EXPECT_FALSE(host.isAnimating());  // instant
    EXPECT_FALSE(host.isHolding());

    // Another chapter waits for its fonts and images and turns with the coordinator's effect.
    coordinator->setPageOffset(0);
    coordinator->loadPage(view, "OEBPS/ch2.xhtml");
    main.runReady();
    coordinator->documentFinished(view, *bookURL("OEBPS/ch2.xhtml"));
    // 30 ms for the answer and 5 ms for the snapshot, which stops the clock just as the turn
    // begins.
    main.advance(35ms);
    ASSERT_EQ(view->presents.size(), 3u);
    EXPECT_FALSE(view->presents[2].immediate);
    EXPECT_TRUE(host.isAnimating());
    EXPECT_EQ(coordinator->presentedPath, "OEBPS/ch2.xhtml");

    // Without immediateNavigation an animated move within the chapter waits and animates.
    settle();
    coordinator->immediateNavigation = false;
    ask(1);
    main.advance(35ms);
    ASSERT_EQ(view->presents.size(), 4u);
    EXPECT_FALSE(view->presents[3].immediate);
    EXPECT_TRUE(host.isAnimating());
    // A request that is not animated (a typography change) is instant and so immediate.
    settle();
    coordinator->schedulePresentation(view, false, 0);
    settle();
    ASSERT_EQ(view->presents.size(), 5u);
    EXPECT_TRUE(view->presents[4].immediate);
    // One finish for each of the five requests: two chapters, two moves within a chapter and the
    // one that was not animated.
    EXPECT_EQ(finishes, 5);
}

TEST_F(WebPagePresentationTest, AFixedLayoutChapterPresentsPageZeroOnly) {
    // The page answers 0 whatever it was asked for, as a chapter with a single fixed page does.
    view->answer = [](const PresentCall&) { return Json(0); };
    loadChapter("OEBPS/plate.xhtml");
    settle();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(coordinator->presentedPageOffset(), 0);
    for (const std::int64_t offset : {1, 2}) {
        ask(offset);
        settle();
        // The answer 0 does not match the page asked for, so nothing new finishes. Page 0 remains
        // the presented one, but the coordinator is not ready, since the page it wants is not on
        // show.
        EXPECT_EQ(finishes, 1) << offset;
        EXPECT_EQ(coordinator->presentedPageOffset(), 0) << offset;
        EXPECT_FALSE(coordinator->readyToDisplay) << offset;
    }
    EXPECT_EQ(view->snapshots, 1);
}

TEST_F(WebPagePresentationTest, AnswersThatNameNoSuchPageAreNotPresented) {
    loadChapter("OEBPS/ch1.xhtml");
    settle();
    ASSERT_EQ(finishes, 1);
    // null (a newer request in the page), another page, text, a fraction, an object.
    const Json answers[] = {Json(), Json(7), Json("2"), Json(2.5), Json::object(), Json::array({2})};
    for (const Json& answer : answers) {
        // The answer is captured by value, so the function does not depend on the loop variable
        // after its round.
        view->answer = [answer](const PresentCall&) { return answer; };
        ask(2);
        settle();
        EXPECT_EQ(finishes, 1) << answer.dump();
        EXPECT_EQ(coordinator->presentedPageOffset(), 0) << answer.dump();
    }
    // 2.0 is how the page's JSON may write 2.
    view->answer = [](const PresentCall&) { return Json(2.0); };
    ask(2);
    settle();
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(coordinator->presentedPageOffset(), 2);
    // An answer that does not fit is not a failed call, so it does not lead to the host's reset.
    EXPECT_EQ(unavailable, 0);
}

TEST_F(WebPagePresentationTest, AMissingPageObjectIsTriedThreeTimesThenTheHostIsReset) {
    view->answer = [](const PresentCall&) -> Json { throw WebViewError::evaluation("Missing pagination"); };
    coordinator->animation = PageTurnAnimation::slide;
    loadChapter("OEBPS/ch1.xhtml");
    settle();
    ASSERT_EQ(view->presents.size(), 3u);
    // Each answer takes 30 ms, then 60 ms pass before the next try.
    EXPECT_EQ(view->presents[1].at - view->presents[0].at, 90ms);
    EXPECT_EQ(view->presents[2].at - view->presents[1].at, 90ms);
    // Each try takes a generation of its own: if the first has g, the third has g + 2. A late
    // answer to an earlier try can then be told from the current one.
    EXPECT_EQ(view->presents[2].generation, view->presents[0].generation + 2);
    EXPECT_EQ(unavailable, 1);
    EXPECT_EQ(finishes, 0);
    // Giving up is reported through presentationUnavailable alone; failed is not called for it.
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(host.isHolding());
    EXPECT_FALSE(host.isAnimating());
    // The reset leaves the host without an image, a hold or an animation, so no earlier page stays
    // over the view.
    EXPECT_FALSE(host.presentedImage);
    EXPECT_FALSE(host.animationTask);
    EXPECT_FALSE(coordinator->readyToDisplay);
    main.advance(10s);
    // After the third try nothing is left waiting: ten more seconds bring neither a request nor a
    // second report.
    EXPECT_EQ(view->presents.size(), 3u);
    EXPECT_EQ(unavailable, 1);
}

TEST_F(WebPagePresentationTest, ARetryThatSucceedsIsPresentedWithoutAnimation) {
    int calls = 0;
    view->answer = [&calls](const PresentCall& call) -> Json {
        // Call 1 is the chapter's own page, call 2 the first try for page 1, which fails, and call
        // 3 the retry.
        if (++calls == 2) throw WebViewError::timedOut();
        return Json(call.offset);
    };
    coordinator->animation = PageTurnAnimation::slide;
    loadChapter("OEBPS/ch1.xhtml");
    settle();
    ask(1);
    // The failed answer, the wait, then the second answer with its snapshot. The clock stops right
    // after the page is presented, so an animation would still be running and would be seen below.
    main.advance(30ms + 60ms + 35ms);
    ASSERT_EQ(view->presents.size(), 3u);
    EXPECT_TRUE(view->presents[2].immediate);  // instant, within the chapter on show
    EXPECT_EQ(coordinator->presentedPageOffset(), 1);
    EXPECT_FALSE(host.isAnimating());
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(unavailable, 0);
}

TEST_F(WebPagePresentationTest, ANewRequestDuringTheRetryWaitEndsTheRetry) {
    int calls = 0;
    view->answer = [&calls](const PresentCall& call) -> Json {
        if (++calls == 2) throw WebViewError::evaluation("Missing pagination");
        return Json(call.offset);
    };
    loadChapter("OEBPS/ch1.xhtml");
    settle();
    ask(1);
    main.advance(40ms);  // failed, waiting 60 ms
    ask(2);
    settle();
    // The chapter's page, the failed page 1 and page 2. Had the retry gone on after its 60 ms,
    // there would be a fourth request.
    ASSERT_EQ(view->presents.size(), 3u);
    EXPECT_EQ(view->presents[2].offset, 2);
    EXPECT_EQ(coordinator->presentedPageOffset(), 2);
    EXPECT_EQ(finishes, 2);
}

TEST_F(WebPagePresentationTest, AViewWithoutASizeIsPresentedWithoutAnImage) {
    // One side of zero is enough to leave out the snapshot, whichever it is.
    for (const GraphicsSize size : {GraphicsSize{0, 830}, GraphicsSize{600, 0}}) {
        view->size = size;
        // View and coordinator are kept for both rounds, so the checks compare with the counts
        // from before the round.
        const int before = finishes;
        const int snapshots = view->snapshots;
        coordinator->schedulePresentation(view, true, 0);
        EXPECT_TRUE(host.isHolding());
        settle();
        EXPECT_EQ(finishes, before + 1);
        EXPECT_EQ(view->snapshots, snapshots);
        EXPECT_FALSE(host.presentedImage);
        EXPECT_FALSE(host.isHolding());
        EXPECT_TRUE(coordinator->readyToDisplay);
    }
    // A snapshot that fails presents the page without an image, too.
    view->size = {600, 830};
    view->snapshotFails = true;
    ask(1);
    settle();
    // The page counts as presented although no picture of it could be made; a missing image costs
    // the effect, not the page.
    EXPECT_EQ(coordinator->presentedPageOffset(), 1);
    EXPECT_FALSE(host.presentedImage);
}

TEST_F(WebPagePresentationTest, AnotherChapterLoadedDuringTheWaitEndsThePresentationSilently) {
    loadChapter("OEBPS/ch1.xhtml");
    main.advance(10ms);  // the page is answering
    coordinator->loadPage(view, "OEBPS/ch2.xhtml");
    settle();
    // The second chapter's document has not been reported finished, so no request was made for it,
    // and the first one's answer was ignored.
    ASSERT_EQ(view->presents.size(), 1u);
    EXPECT_EQ(finishes, 0);
    EXPECT_FALSE(coordinator->presentedPageOffset());
    EXPECT_FALSE(coordinator->presentedPath);
    EXPECT_FALSE(coordinator->readyToDisplay);
    // The hold goes on, because the new chapter has yet to be presented.
    EXPECT_TRUE(host.isHolding());

    // During the snapshot, too.
    coordinator->documentFinished(view, *bookURL("OEBPS/ch2.xhtml"));
    // 30 ms for the answer and 2 of the snapshot's 5 ms, so the next load falls in the middle of
    // the snapshot. Its image, ready 3 ms later, is dropped.
    main.advance(32ms);
    ASSERT_EQ(view->snapshots, 1);
    coordinator->loadPage(view, "OEBPS/ch3.xhtml");
    settle();
    EXPECT_EQ(finishes, 0);
    EXPECT_FALSE(coordinator->presentedPath);
}

TEST_F(WebPagePresentationTest, WithoutAHostThePageIsMadeOpaqueAndFinished) {
    coordinator->presentationHost = nullptr;
    loadChapter("OEBPS/ch1.xhtml");
    // Loading may already have made the view opaque, so the check compares with the count at this
    // point.
    const int opaqueBefore = view->opaque;
    settle();
    EXPECT_EQ(finishes, 1);
    // Without a host nobody would use the image, so none is taken.
    EXPECT_EQ(view->snapshots, 0);
    EXPECT_GT(view->opaque, opaqueBefore);
    EXPECT_EQ(coordinator->presentedPageOffset(), 0);
}

TEST_F(WebPagePresentationTest, AHostWithoutAnImageHoldsTheViewAsDrawn) {
    // Nothing has been presented yet, so the host has no image of its own to hold. The loop does
    // not run in this test: the view's drawn image is in place when the call returns.
    coordinator->schedulePresentation(view, true, 0);
    ASSERT_TRUE(host.isHolding());
    ASSERT_TRUE(host.presentedImage);
    EXPECT_EQ(host.presentedImage->width(), 10);
}

TEST_F(WebPagePresentationTest, TeardownOrTheCoordinatorGoingEndsThePresentation) {
    loadChapter("OEBPS/ch1.xhtml");
    // 10 of the answer's 30 ms have passed, so the presentation is waiting when the teardown
    // comes.
    main.advance(10ms);
    coordinator->tearDown(*view);
    settle();
    EXPECT_EQ(finishes, 0);
    EXPECT_FALSE(coordinator->presentedPageOffset());

    auto other = std::make_shared<WebReaderCoordinator>(environment);
    other->setPaginated(true);
    int otherFinishes = 0;
    other->finished = [&otherFinishes] { ++otherFinishes; };
    other->loadPage(view, "OEBPS/ch1.xhtml");
    main.runReady();
    other->documentFinished(view, *bookURL("OEBPS/ch1.xhtml"));
    main.advance(10ms);
    // Drops the test's one reference while the page is still answering. The answer arrives 20 ms
    // later, and the waiting presentation has to end then without calling finished.
    other.reset();
    settle();
    EXPECT_EQ(otherFinishes, 0);
}

TEST_F(WebPagePresentationTest, SettlingCallsTheSettleScriptAndHonoursCancellation) {
    auto settled = spawn(main, coordinator->settleCurrentPage(view));
    settle();
    ASSERT_TRUE(settled.isDone());
    EXPECT_NO_THROW(settled.result());
    // settleCurrentPage() ran its script once and ended without an error after the script's 30 ms.
    EXPECT_EQ(view->settles, 1);

    auto cancelled = spawn(main, coordinator->settleCurrentPage(view));
    // Runs the task up to its wait inside the settle script, so the cancellation meets it under
    // way and not before its start.
    main.runReady();
    cancelled.cancel();
    settle();
    ASSERT_TRUE(cancelled.isDone());
    // The cancellation comes out as Cancelled and is not taken for a finished settle.
    EXPECT_THROW(cancelled.result(), Cancelled);
}

}  // namespace
}  // namespace web_page_presentation_test
}  // namespace quillary::web_reader
