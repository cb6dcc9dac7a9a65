// The paged PDF surface without a display: the fake PDF view inside the real page-transition
// host (its layer model read as its own tests read it), on the virtual clock of a manual loop,
// with papers from an injected render function that the tests answer in any order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/page_turn/page_transition_host.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "app/reader/pdf_reader_surface.h"
#include "app/reader/tests/fake_pdf_view.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/drawn_pdf.h"

namespace quillary::reader::pdf_reader_coordinator_test {
namespace {

using catalog::ReadingDirection;
using page_turn::PageTransitionHost;
using page_turn::PageTurnAnimation;
using testing::FakePDFView;
using Pages = std::vector<std::int64_t>;
using namespace std::chrono_literals;

// Wider than high, so a surface that allows spreads shows two pages; the portrait size shows one,
// which makes a neighbour a single page in most tests below.
constexpr PDFViewSize landscape{800, 600};
constexpr PDFViewSize portrait{600, 800};

// Renders that wait until the test answers them, each with its own answer, in any order.
class PaperGate {
public:
    // The completion is shared with the task that waits on it. An entry stays in the list after
    // its answer, marked by `answered`, so that indexes remain valid.
    struct Pending {
        PDFPaperRequest request;
        std::shared_ptr<detail::Completion<SharedPageImage>> completion;
        bool answered = false;
    };

    // The function keeps a pointer to the gate, so the gate must outlive whoever calls it. The
    // request is recorded before the task is handed back, and the task ends when the test answers.
    PDFReaderCoordinator::RenderPaper function() {
        return [this](PDFPaperRequest request) {
            auto completion = std::make_shared<detail::Completion<SharedPageImage>>(CancellationToken{});
            pending.push_back({std::move(request), completion});
            return wait(completion);
        };
    }

    // The paper made for a request: tagged with its first page.
    static SharedPageImage paperOf(const PDFPaperRequest& request) {
        // The tag is the page number plus one, so page 0 gives 1. A request without pages has no
        // front and must not come here.
        return page_turn::testing::taggedImage(8, 6, static_cast<std::uint8_t>(request.pages.front() + 1));
    }

    // An index past the end throws, and a second answer to the same render fails the test. The
    // entry is marked before the value goes out, so work set off by the value finds it answered.
    void answer(std::size_t index, SharedPageImage image) {
        Pending& render = pending.at(index);
        ASSERT_FALSE(render.answered);
        render.answered = true;
        render.completion->setValue(std::move(image));
    }
    // Answers every render asked for so far and those they lead to, each with its paper.
    void answerAll(ManualExecutor& loop) {
        // Passes repeat until one finds nothing waiting, because an answer can lead to another
        // request: the paper of page 0 is followed by a render of page 1. The inner loop counts by
        // index and rereads the size, as the list may grow meanwhile.
        for (bool more = true; more;) {
            loop.run();  // paper tasks start as jobs of their own
            more = false;
            for (std::size_t index = 0; index < pending.size(); ++index) {
                if (pending[index].answered) continue;
                answer(index, paperOf(pending[index].request));
                more = true;
            }
            loop.run();
        }
    }
    // With `from` set to the size noted before an action, the result holds just the requests that
    // the action caused.
    std::vector<Pages> pagesAsked(std::size_t from = 0) const {
        std::vector<Pages> pages;
        for (std::size_t index = from; index < pending.size(); ++index) pages.push_back(pending[index].request.pages);
        return pages;
    }

    std::vector<Pending> pending;

private:
    // The completion is taken by value, so the coroutine holds its own share for as long as it is
    // suspended.
    static Task<SharedPageImage> wait(std::shared_ptr<detail::Completion<SharedPageImage>> completion) {
        co_return co_await TaskHandle<SharedPageImage>(completion);
    }
};

// Live Text that records what it is handed; its one recognised item is `item`.
class FakeLiveText final : public PDFLiveText {
public:
    // The same image twice in a row is recorded once. A null image is recorded too, and the tests
    // read it as the analysis being cleared.
    void analyze(SharedPageImage image) override {
        if (!analyzed.empty() && analyzed.back() == image) return;
        analyzed.push_back(std::move(image));
    }
    // Answers from the last image handed over, so a null one means no item. The left and top edges
    // belong to the item and the right and bottom ones do not: x from 200 up to but not including
    // 250, y from 300 up to but not including 350.
    bool hasInteractiveItemAt(GraphicsPoint point) const override {
        return !analyzed.empty() && analyzed.back() && point.x >= item.x && point.x < item.maxX() &&
               point.y >= item.y && point.y < item.maxY();
    }
    void resetSelection() override { ++resets; }
    void detach() override { detached = true; }

    std::vector<SharedPageImage> analyzed;
    GraphicsRect item{200, 300, 50, 50};
    int resets = 0;
    bool detached = false;
};

// The fake view and the real host, laid out at the view's size.
class TestPlatform final : public PDFReaderSurfacePlatform {
public:
    // The loop is held by reference for the media time, so it must outlive the platform.
    explicit TestPlatform(ManualExecutor& loop) : loop_(loop) {}

    // The size is copied into the view as it is made, before the surface sees it. Changing `size`
    // later does not touch an existing view; a test must resize that view or build a new one.
    std::shared_ptr<PDFView> makePDFView() override {
        view = std::make_shared<FakePDFView>();
        view->size = size;
        return view;
    }
    std::shared_ptr<PageTransitionHost> makeHost(const std::shared_ptr<PDFView>&) override {
        PageTransitionHost::Hooks hooks;
        // Animations take their time from the manual loop, so a turn moves on just when a test
        // advances the clock.
        hooks.mediaTime = [this] { return std::chrono::duration<double>(loop_.elapsed()).count(); };
        host = std::make_shared<PageTransitionHost>(loop_, hooks);
        // A zero width leaves the host without a layout, the state before a window has given it a
        // size.
        if (size.width > 0) host->layout({size.width, size.height});
        return host;
    }
    // Read at the time of the call, so a test can change the scale under a surface that is already
    // shown. An empty value means that no scale is known.
    std::optional<double> backingScale(const PDFView&) const override { return scale; }
    // Null stands for a system without Live Text; the coordinator then goes without it.
    std::shared_ptr<PDFLiveText> makeLiveText(PageTransitionHost&) override {
        if (!liveTextSupported) return nullptr;
        liveText = std::make_shared<FakeLiveText>();
        return liveText;
    }

    // Read when the surface is built, so a test sets it before showing.
    bool liveTextSupported = false;
    std::shared_ptr<FakeLiveText> liveText;

    PDFViewSize size = landscape;
    std::optional<double> scale = 2;
    std::shared_ptr<FakePDFView> view;
    std::shared_ptr<PageTransitionHost> host;

private:
    ManualExecutor& loop_;
};

// Holds a ten-page book and the whole chain from the surface description through the bridge to the
// coordinator. Tests change `surface` or `platform`, show, and then look at the fake view, the
// real host and the reports collected in `pages` and `zooms`. Member order matters: the bridge
// refers to the platform and the loop and its renders go through the gate, so it is declared after
// them and destroyed before them.
class CoordinatorTest : public ::testing::Test {
protected:
    CoordinatorTest() : platform(loop), bridge(platform, loop) {
        // Ten equal pages of 300 x 400, numbered 0 to 9, each with a ratio of 0.75.
        test_support::writeDrawnPDF(folder.path() / "book.pdf",
                                    std::vector<test_support::DrawnPDFPage>(10, test_support::DrawnPDFPage(300, 400)));
        surface.document = std::make_shared<const PDFDocument>(PDFDocument::open(folder.path() / "book.pdf"));
        surface.pageChanged = [this](std::int64_t page) { pages.push_back(page); };
        surface.zoomChanged = [this](bool zoomedIn) { zooms.push_back(zoomedIn); };
        // Set before anything is shown, so that the very first paper already goes through the
        // gate.
        bridge.renderPaper = gate.function();
    }
    // Dismantling comes first, so the late answers meet no coordinator. Every waiting render is
    // then given a null image and the loop run, which lets the suspended tasks end before the loop
    // and the gate are destroyed.
    ~CoordinatorTest() override {
        bridge.dismantle();
        // Renders still waiting end on a coordinator that has gone.
        for (std::size_t index = 0; index < gate.pending.size(); ++index) {
            if (!gate.pending[index].answered) gate.answer(index, nullptr);
        }
        loop.run();
    }

    // The surface shown with its papers rendered.
    void showSettled() {
        bridge.show(surface);
        settle();
    }
    // Papers are answered before the clock moves, since a turn can be held until its paper
    // arrives. One virtual second is enough for the effects used here to finish.
    void settle() {
        gate.answerAll(loop);
        loop.advance(1s);
        loop.run();
    }
    // Raises the identifier each time, because a request whose identifier was already carried out
    // is not repeated. The loop is not run, so a test can see what happened inside the call
    // itself.
    void request(std::int64_t page, bool immediate = false) {
        surface.requestedPage = page;
        surface.requestID += 1;
        surface.immediate = immediate;
        bridge.show(surface);
    }
    // Shown, and the paper tasks started (reports too).
    void showAndStart() {
        bridge.show(surface);
        loop.run();
    }
    // Valid between a show and the next dismantling, which lets go of the coordinator.
    PDFReaderCoordinator& coordinator() { return *bridge.coordinator(); }
    // The view and host made last; the platform's share keeps both alive even after dismantling.
    FakePDFView& view() { return *platform.view; }
    PageTransitionHost& host() { return *platform.host; }
    Pages shownPages() { return coordinator().pagesShown(view(), coordinator().activePage); }
    // Worked out afresh from the present view, page, marks and scale, so it also serves as the key
    // to look up the paper that ought to be showing. The result is dereferenced unchecked, so the
    // surface must be laid out.
    PDFPaperRequest currentRequest() { return *coordinator().paperRequest(view()); }

    test_support::TemporaryFolder folder;
    ManualExecutor loop;
    PaperGate gate;
    TestPlatform platform;
    PDFReaderSurfaceHost bridge;
    PDFReaderSurface surface;
    std::vector<std::int64_t> pages;
    std::vector<bool> zooms;
};

// --- Layout ------------------------------------------------------------------------------------------

TEST_F(CoordinatorTest, TheDisplayModeFollowsTheShapeOfTheView) {
    // Two pages need both a view wider than high and a surface that allows spreads. The square
    // case of 600 x 600 fixes the boundary: equal sides show a single page.
    struct Case {
        PDFViewSize size;
        bool spread;
        PDFDisplayMode mode;
    };
    for (const Case& c :
         {Case{landscape, true, PDFDisplayMode::twoUp}, Case{portrait, true, PDFDisplayMode::singlePage},
          Case{landscape, false, PDFDisplayMode::singlePage}, Case{{600, 600}, true, PDFDisplayMode::singlePage}}) {
        SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
        // The platform uses its size when it makes a view, so the old surface has to go before the
        // next case can have another shape.
        bridge.dismantle();
        platform.size = c.size;
        surface.usesSpread = c.spread;
        surface.document = std::make_shared<const PDFDocument>(*surface.document);
        bridge.show(surface);
        EXPECT_EQ(view().displayMode(), c.mode);
        EXPECT_EQ(host().usesSpread, c.mode == PDFDisplayMode::twoUp);
    }
}

// Works with a coordinator and view of its own instead of the bridge, so that no call to show can
// hide whether the resize alone configures the pages.
TEST_F(CoordinatorTest, TheFirstLayoutWithASizeConfiguresWithoutAnUpdateAndTheSameSizeAgainDoesNothing) {
    platform.size = {0, 0};
    // The hand-made coordinator needs the fixture's render function, or its papers would not reach
    // the gate.
    auto made = bridge.renderPaper;
    auto coordinator = surface.makeCoordinator(loop);
    coordinator->renderPaper = made;
    const PDFReaderSurface::Made parts = surface.makeView(*coordinator, platform);
    EXPECT_EQ(coordinator->viewport, (PDFViewSize{0, 0}));
    EXPECT_TRUE(gate.pending.empty());

    // The step from no size to a real one sets the display mode and asks for the cover. The
    // neighbours are not asked for yet, as the cover has no answer.
    platform.view->resize(landscape);
    EXPECT_EQ(coordinator->viewport, landscape);
    EXPECT_EQ(platform.view->displayMode(), PDFDisplayMode::twoUp);
    loop.run();
    EXPECT_EQ(gate.pagesAsked(), std::vector<Pages>{{0}});
    const std::int64_t generation = coordinator->paperGeneration;

    // A repeated size must not start a new generation, which would throw away the render still
    // under way.
    platform.view->resize(landscape);
    loop.run();
    EXPECT_EQ(coordinator->paperGeneration, generation);
    EXPECT_EQ(gate.pending.size(), 1u);
    // The bridge does not know this coordinator, so the fixture's destructor will not dismantle
    // it.
    coordinator->dismantle();
}

TEST_F(CoordinatorTest, ALoneCoverIsHalfASpreadWithoutAGutter) {
    showSettled();
    ASSERT_EQ(view().displayMode(), PDFDisplayMode::twoUp);
    EXPECT_EQ(shownPages(), (Pages{0}));
    // The cover is 0.75 wide for its height but is given room for two, 1.5, the same as the pair
    // 600 / 400 below. The paper thus keeps its shape when the reader leaves the cover.
    EXPECT_DOUBLE_EQ(host().paperAspectRatio, 2 * 300.0 / 400.0);
    EXPECT_FALSE(host().gutterFraction);

    request(1);
    EXPECT_EQ(shownPages(), (Pages{1, 2}));
    EXPECT_DOUBLE_EQ(host().paperAspectRatio, 600.0 / 400.0);
    EXPECT_EQ(host().gutterFraction, 0.5);
}

// --- Sliding spread mode --------------------------------------------------------------------------

TEST_F(CoordinatorTest, SlidingForwardFromThreeAndFourShowsFourAndFiveWithBookModeOff) {
    // Sliding moves the spread by one page instead of by a pair, so a spread may begin at an even
    // page.
    surface.sliding = true;
    surface.initialPage = 3;
    showSettled();
    ASSERT_EQ(shownPages(), (Pages{3, 4}));
    EXPECT_TRUE(view().displaysAsBook());

    // Book mode leaves page 0 alone and pairs 1 with 2 and 3 with 4. The pair 4 and 5 does not fit
    // that pattern, so the view has to leave book mode to show it.
    coordinator().turnPage(true, view());
    EXPECT_EQ(coordinator().activePage, 4);
    EXPECT_EQ(shownPages(), (Pages{4, 5}));
    EXPECT_FALSE(view().displaysAsBook());
    EXPECT_EQ(view().currentPage(), 4);
}

TEST_F(CoordinatorTest, SlidingWithTheSingleCoverShowsPageZeroAloneThenOneAndTwo) {
    surface.sliding = true;
    showSettled();
    EXPECT_EQ(shownPages(), (Pages{0}));
    // From the lone cover one step reaches page 1, and the pair 1 and 2 fits book mode, which
    // therefore stays on.
    coordinator().turnPage(true, view());
    EXPECT_EQ(shownPages(), (Pages{1, 2}));
    EXPECT_TRUE(view().displaysAsBook());
}

TEST_F(CoordinatorTest, SlidingRequestsForThePageShownOnlyLayOutAndTheSecondOfThePairMovesOnByOne) {
    surface.sliding = true;
    surface.initialPage = 3;
    showSettled();
    // Noted before the requests, to show that asking for the active page neither navigates nor
    // renders anew.
    const std::size_t goneTo = view().goneTo.size();
    const std::int64_t generation = coordinator().paperGeneration;

    request(3);
    EXPECT_EQ(view().goneTo.size(), goneTo);
    EXPECT_EQ(coordinator().paperGeneration, generation);
    EXPECT_FALSE(host().isHolding());

    // Page 4 is already visible as the right half, but sliding makes the requested page the first
    // of the pair, so 3 and 4 become 4 and 5.
    request(4);
    EXPECT_EQ(coordinator().activePage, 4);
    EXPECT_EQ(shownPages(), (Pages{4, 5}));
}

// The counterpart without sliding: pairs are fixed, so page 4 is already in place. An animated
// effect is chosen so that a mistaken turn would show as holding or animating.
TEST_F(CoordinatorTest, RequestingTheOtherPageOfTheSpreadShownIsNoTurn) {
    surface.animation = PageTurnAnimation::slide;
    surface.initialPage = 3;
    showSettled();
    ASSERT_EQ(shownPages(), (Pages{3, 4}));
    const std::int64_t generation = coordinator().paperGeneration;
    request(4);
    EXPECT_FALSE(host().isHolding());
    EXPECT_FALSE(host().isAnimating());
    EXPECT_EQ(coordinator().paperGeneration, generation);
    EXPECT_EQ(shownPages(), (Pages{3, 4}));
}

// --- Requests ----------------------------------------------------------------------------------------

TEST_F(CoordinatorTest, ARequestIsCarriedOutOnce) {
    platform.size = portrait;
    showSettled();
    request(5);
    EXPECT_EQ(view().currentPage(), 5);
    EXPECT_EQ(coordinator().lastRequestID, 1);
    settle();
    // Moves the view away from page 5 first. If the repeated identifier were carried out again,
    // the view would jump back and the count of moves to page 5 would be two.
    view().scrollToPage(2);
    bridge.show(surface);  // the same identifier again
    EXPECT_EQ(view().currentPage(), 2);
    EXPECT_EQ(std::count(view().goneTo.begin(), view().goneTo.end(), 5), 1);
}

TEST_F(CoordinatorTest, AnAbsentOrMissingPageLeavesTheLastRequest) {
    platform.size = portrait;
    showSettled();
    // No page, the first number past the end of a ten-page book, and a negative one. Each comes
    // with a new identifier, yet the last request stays 0.
    for (const std::optional<std::int64_t> page :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(10), std::optional<std::int64_t>(-1)}) {
        surface.requestedPage = page;
        surface.requestID += 1;
        bridge.show(surface);
        EXPECT_EQ(coordinator().lastRequestID, 0);
        EXPECT_EQ(view().currentPage(), 0);
    }
    // A good request after them is taken.
    request(3);
    // The identifiers 1 to 3 were skipped, so the coordinator goes from 0 straight to 4.
    EXPECT_EQ(coordinator().lastRequestID, surface.requestID);
    EXPECT_EQ(view().currentPage(), 3);
}

TEST_F(CoordinatorTest, ImmediateOrInstantMovesWithoutAnEffect) {
    struct Case {
        PageTurnAnimation animation;
        bool immediate;
        bool animates;
    };
    platform.size = portrait;
    // Only an effect other than instant, asked for without `immediate`, animates. The cases share
    // one surface and go on from page to page, so they end at page 4.
    for (const Case& c : {Case{PageTurnAnimation::slide, false, true}, Case{PageTurnAnimation::slide, true, false},
                          Case{PageTurnAnimation::instant, false, false}, Case{PageTurnAnimation::curl, true, false}}) {
        SCOPED_TRACE(std::string(page_turn::rawValue(c.animation)) + (c.immediate ? " immediate" : ""));
        surface.animation = c.animation;
        // Settling also renders the neighbour, and the request that follows depends on that paper.
        showSettled();
        // The next page's paper is on hand: presented inside the request.
        request(coordinator().activePage + 1, c.immediate);
        EXPECT_EQ(host().isAnimating(), c.animates);
        EXPECT_EQ(host().presentedImage, coordinator().paperFor(currentRequest()));
        settle();
        EXPECT_FALSE(host().isHolding());
    }
}

TEST_F(CoordinatorTest, ACommittedCurlMovesThroughAnImmediateShowPage) {
    platform.size = portrait;
    surface.animation = PageTurnAnimation::curl;
    showSettled();
    ASSERT_TRUE(host().preparedCurl);
    // Calls the callback that the host invokes for a finished curl, so the test needs no drag. The
    // curl has already shown the movement, so a second effect on top of it would be wrong.
    host().preparedCurl->committed(true);
    EXPECT_EQ(coordinator().activePage, 1);
    EXPECT_EQ(view().currentPage(), 1);
    // The paper of page 1 was on hand: shown at once, without a turn.
    EXPECT_FALSE(host().isAnimating());
    EXPECT_FALSE(host().isHolding());
    EXPECT_EQ(host().presentedImage, coordinator().paperFor(currentRequest()));
    loop.run();
    // A single report for the move; showing the initial page reports nothing.
    EXPECT_EQ(pages, (std::vector<std::int64_t>{1}));
}

TEST_F(CoordinatorTest, HiddenPagesOrTheInitialPageChangedUnderTheSameDocumentDoNothing) {
    platform.size = portrait;
    showSettled();
    // Keeping shares of the old objects makes the comparisons below reliable, as a new object
    // cannot take the address of one that is still alive.
    const auto coordinatorBefore = bridge.coordinator();
    const auto rendererBefore = coordinator().renderer;
    const std::size_t asked = gate.pending.size();
    surface.hiddenPages = {1, 2};
    surface.initialPage = 4;
    bridge.show(surface);
    settle();
    EXPECT_EQ(bridge.coordinator(), coordinatorBefore);
    EXPECT_EQ(coordinator().renderer, rendererBefore);
    EXPECT_TRUE(coordinator().hiddenPages.empty());
    EXPECT_EQ(view().currentPage(), 0);
    EXPECT_EQ(gate.pending.size(), asked);
}

// --- Zoom --------------------------------------------------------------------------------------------

TEST_F(CoordinatorTest, ZoomingInTakesThePaperAwayAndZoomingBackShowsItAtOnce) {
    platform.size = portrait;
    surface.animation = PageTurnAnimation::curl;
    showSettled();
    // The paper is kept to prove that zooming back presents the same image and not a newly
    // rendered one.
    const SharedPageImage paper = host().presentedImage;
    ASSERT_TRUE(paper);
    ASSERT_TRUE(host().preparedCurl);

    view().zoomTo(1.005);  // within the tolerance: not zoomed
    view().zoomTo(1.5);
    EXPECT_TRUE(zooms.empty()) << "reported inside the change";
    EXPECT_FALSE(host().presentedImage);
    EXPECT_FALSE(host().preparedCurl);
    EXPECT_FALSE(host().gutterEnabled);
    EXPECT_FALSE(host().mayUseInteractiveCurl());
    // Still zoomed in, so going from 1.5 to 3 adds no second report.
    view().zoomTo(3);
    loop.run();
    EXPECT_EQ(zooms, std::vector<bool>{true});

    // Paper and curl return inside the call, while the report waits for the loop, as it did on the
    // way in.
    view().zoomTo(1);
    EXPECT_EQ(host().presentedImage, paper);  // at once
    EXPECT_TRUE(host().preparedCurl);
    EXPECT_EQ(zooms, std::vector<bool>{true});
    loop.run();
    EXPECT_EQ(zooms, (std::vector<bool>{true, false}));
}

TEST_F(CoordinatorTest, PageReportsComeAfterTheCallThatCausedThem) {
    platform.size = portrait;
    showSettled();
    request(3);
    // Reports go through the loop so that the reader's callback does not run in the middle of its
    // own call to show.
    EXPECT_TRUE(pages.empty());
    loop.run();
    EXPECT_EQ(pages, std::vector<std::int64_t>{3});
    view().scrollToPage(6);  // the view's own move
    EXPECT_EQ(pages, std::vector<std::int64_t>{3});
    loop.run();
    EXPECT_EQ(pages, (std::vector<std::int64_t>{3, 6}));
}

// --- Papers ------------------------------------------------------------------------------------------

TEST_F(CoordinatorTest, AnOlderRefreshsPaperIsNeitherStoredNorShown) {
    platform.size = portrait;
    showAndStart();
    ASSERT_EQ(gate.pending.size(), 1u);
    // Marks are part of the request, so changing them makes the render under way outdated. Its
    // fields are page, x, y, width and height.
    surface.searchMarks = {{0, 10, 10, 50, 20}};
    showAndStart();  // marks: a new generation
    ASSERT_EQ(gate.pending.size(), 2u);
    const SharedPageImage older = PaperGate::paperOf(gate.pending[0].request);
    const SharedPageImage newer = PaperGate::paperOf(gate.pending[1].request);
    // Answered out of order on purpose. Both papers are for page 0 and carry the same tag, so the
    // empty host and the empty store are what show that the older one was dropped.
    gate.answer(0, older);
    loop.run();
    EXPECT_FALSE(host().presentedImage);
    EXPECT_TRUE(coordinator().papers.empty());
    gate.answer(1, newer);
    loop.run();
    EXPECT_EQ(host().presentedImage, newer);
    // Just the current paper; the neighbour's render has been asked for at most and has no answer.
    EXPECT_EQ(coordinator().papers.size(), 1u);
    EXPECT_EQ(gate.pending[1].request.marks.size(), 1u);
}

TEST_F(CoordinatorTest, ASpreadOnHandShowsAtOnceAndOnlyTheMissingNeighbourIsRendered) {
    platform.size = portrait;
    surface.animation = PageTurnAnimation::slide;
    showSettled();
    // The current page first and then its neighbour; page 0 has none before it.
    EXPECT_EQ(gate.pagesAsked(), (std::vector<Pages>{{0}, {1}}));
    const std::size_t asked = gate.pending.size();
    request(1);
    // Shown inside the request, with the turn.
    EXPECT_TRUE(host().isAnimating());
    // During a turn the new paper is on the next layer, while the old layer still holds the page
    // being left.
    EXPECT_EQ(host().layers().nextLayer.contents, coordinator().paperFor(currentRequest()));
    // Papers 0 and 1 are already stored, so page 2 is the one neighbour of page 1 left to render.
    loop.run();
    EXPECT_EQ(gate.pagesAsked(asked), std::vector<Pages>{{2}});
}

TEST_F(CoordinatorTest, PapersArePrunedToTheSpreadAndItsNeighbours) {
    platform.size = portrait;
    showSettled();
    // Walks through the book and settles at every step, so seven papers, 0 to 6, are made in all.
    // At page 5 only 4, 5 and 6 may remain, which keeps the memory used from growing with the
    // pages read.
    for (std::int64_t page = 1; page <= 5; ++page) {
        request(page);
        settle();
    }
    std::vector<Pages> kept;
    for (const auto& [request, paper] : coordinator().papers) kept.push_back(request.pages);
    // Sorted so that the check does not depend on the order in which the store is walked.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<Pages>{{4}, {5}, {6}}));
}

TEST_F(CoordinatorTest, MarksAloneRenderOnceWithoutAnimationAndReachTheNeighbours) {
    platform.size = portrait;
    surface.animation = PageTurnAnimation::slide;
    showSettled();
    const std::size_t asked = gate.pending.size();
    // Marks on the current page, on its neighbour and on page 7, which is not near. Two renders
    // follow, and each request carries only the marks of its own pages, so a mark far away does
    // not make these papers outdated.
    surface.searchMarks = {{0, 10, 10, 50, 20}, {1, 20, 20, 40, 10}, {7, 1, 1, 1, 1}};
    bridge.show(surface);
    gate.answerAll(loop);
    EXPECT_FALSE(host().isAnimating());
    ASSERT_EQ(gate.pending.size(), asked + 2);
    EXPECT_EQ(gate.pending[asked].request.marks, std::vector<PDFSearchMark>{surface.searchMarks[0]});
    EXPECT_EQ(gate.pending[asked + 1].request.pages, Pages{1});
    EXPECT_EQ(gate.pending[asked + 1].request.marks, std::vector<PDFSearchMark>{surface.searchMarks[1]});
    EXPECT_EQ(host().presentedImage, coordinator().paperFor(currentRequest()));

    const std::int64_t generation = coordinator().paperGeneration;
    // Marks are compared by value, so showing equal ones starts no new generation.
    bridge.show(surface);  // equal marks
    EXPECT_EQ(coordinator().paperGeneration, generation);
    EXPECT_EQ(gate.pending.size(), asked + 2);
}

TEST_F(CoordinatorTest, ARenderWithoutAnImageStoresNothingAndTheNextRefreshTriesAgain) {
    platform.size = portrait;
    showAndStart();
    // A null image means that the render failed. It must not be stored, or the page would count as
    // done and stay empty.
    gate.answer(0, nullptr);
    loop.run();
    EXPECT_FALSE(host().presentedImage);
    EXPECT_FALSE(coordinator().papers.contains(currentRequest()));
    // The neighbour was asked for although the current page failed. Answering it leaves nothing
    // waiting, so the next entry comes from the resize.
    gate.answerAll(loop);  // the neighbour
    // Another height changes the request and starts a refresh, which asks for page 0 again.
    view().resize({600, 700});
    loop.run();
    EXPECT_EQ(gate.pending.back().request.pages, Pages{0});
    gate.answerAll(loop);
    EXPECT_TRUE(host().presentedImage);
}

TEST_F(CoordinatorTest, AtTheFirstSpreadTheCurlHasNoPreviousPaper) {
    platform.size = portrait;
    surface.animation = PageTurnAnimation::curl;
    showSettled();
    ASSERT_TRUE(host().preparedCurl);
    // Nothing lies before page 0, so the curl has a paper for one direction only.
    EXPECT_FALSE(host().preparedCurl->previous);
    EXPECT_TRUE(host().preparedCurl->next);
    EXPECT_EQ(host().preparedCurl->image, host().presentedImage);
    EXPECT_FALSE(host().preparedCurl->spread);
}

TEST_F(CoordinatorTest, NoCurlWithAnotherEffectOrWhileZoomedAndSwitchingAwayDiscardsIt) {
    platform.size = portrait;
    surface.animation = PageTurnAnimation::slide;
    showSettled();
    EXPECT_FALSE(host().preparedCurl);

    surface.animation = PageTurnAnimation::curl;
    // No render is answered here: the papers made for the slide effect serve the curl as well.
    bridge.show(surface);  // papers on hand: prepared from them
    ASSERT_TRUE(host().preparedCurl);

    surface.animation = PageTurnAnimation::crossfade;
    bridge.show(surface);
    EXPECT_FALSE(host().preparedCurl);

    surface.animation = PageTurnAnimation::curl;
    // The effect is curl again, but a zoomed view shows no paper, so there is nothing to bend and
    // none is prepared.
    view().zoomTo(2);
    bridge.show(surface);
    EXPECT_FALSE(host().preparedCurl);
}

TEST_F(CoordinatorTest, PapersAreDrawnAtTheBackingScaleElseTwo) {
    platform.size = portrait;
    platform.scale = 3;
    showAndStart();
    EXPECT_DOUBLE_EQ(gate.pending.at(0).request.scale, 3);
    // The size stays in points; the scale is a separate field and is not multiplied into it.
    EXPECT_DOUBLE_EQ(gate.pending.at(0).request.width, 600);
    platform.scale = std::nullopt;
    EXPECT_DOUBLE_EQ(currentRequest().scale, 2);
    // Values below one are raised to one, so a paper is not drawn coarser than one pixel per
    // point.
    platform.scale = 0.5;
    EXPECT_DOUBLE_EQ(currentRequest().scale, 1);
}

TEST_F(CoordinatorTest, NothingReachesTheReaderAfterDismantling) {
    platform.size = portrait;
    showSettled();
    request(2);  // held on page 0 while page 2's paper is drawn
    // Keeps the host beyond the dismantling, so the test can see whether a late paper still
    // reaches it.
    const auto host = platform.host;
    const SharedPageImage shownBefore = host->presentedImage;
    std::weak_ptr<PDFReaderCoordinator> gone = bridge.coordinator();
    bridge.dismantle();
    // Expired although a render is still waiting, so that task does not keep the coordinator
    // alive.
    EXPECT_TRUE(gone.expired());
    gate.answerAll(loop);
    // The report of page 2 was already queued by the request, and it too is dropped.
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(host->presentedImage, shownBefore);
}

// --- Wheel and trackpad ------------------------------------------------------------------------------

using Phase = PDFWheelPhase;

// A wheel with ticks: deltas count ticks, not points, and there are no phases, so every event is a
// gesture of its own.
PDFWheelEvent mouse(double dx, double dy, double time) { return {dx, dy, false, std::nullopt, std::nullopt, time}; }
// Fingers on the trackpad: deltas are in points and the phase tells where a gesture begins and
// ends.
PDFWheelEvent pad(double dx, double dy, double time, Phase phase = Phase::changed) {
    return {dx, dy, true, phase, std::nullopt, time};
}
// Momentum after the fingers have lifted: the gesture phase is empty and the momentum phase is set
// instead.
PDFWheelEvent coasting(double dx, double dy, double time) { return {dx, dy, true, std::nullopt, Phase::changed, time}; }

// Traces sent through the fake view's wheel into the coordinator over the real host, from page 5
// of a portrait book: the page at the end, and where a zoomed view was scrolled to.
TEST_F(CoordinatorTest, WheelTracesTurnOncePerGestureAndScrollAZoomedPage) {
    struct Case {
        const char* name;
        std::vector<PDFWheelEvent> events;
        std::int64_t page;
        ReadingDirection direction = ReadingDirection::leftToRight;
        bool zoomed = false;
        PDFViewPoint scrolled{};  // zoomed: the visible part's corner before, then after
        PDFViewPoint scrolledTo{};
        bool selecting = false;
    };
    // 20 + 20 + 19 makes 59 points, and the fourth event brings the 60 that turn the page. The 400
    // points and the momentum after it belong to the same gesture and must add no turn.
    const std::vector<PDFWheelEvent> longSwipe{
        pad(0, -20, 10, Phase::began), pad(0, -20, 10.01),  pad(0, -19, 10.02),       pad(0, -1, 10.03),
        pad(0, -200, 10.04),           pad(0, -200, 10.05), coasting(0, -300, 10.06), coasting(0, -300, 10.07)};
    std::vector<PDFWheelEvent> afterPause = longSwipe;
    afterPause.push_back(pad(0, -60, 10.4));  // a pause of over 0.25 s: a new gesture
    std::vector<PDFWheelEvent> afterBegan = longSwipe;
    // Just 0.01 s after the last event, so the began phase alone has to start the new gesture.
    afterBegan.push_back(pad(0, -60, 10.08, Phase::began));
    std::vector<PDFWheelEvent> shortPause = longSwipe;
    shortPause.push_back(pad(0, -60, 10.3));  // 0.23 s after the last momentum event
    // Every case starts at page 5, so 6 is one turn forward and 4 one back. In the case of the
    // fixed direction, 30 points down are followed by 100 up: the sum of 70 passes the threshold,
    // but the turn goes forward, the way the gesture began.
    const std::vector<Case> cases{
        {"a mouse tick down is 12 points and turns forward", {mouse(0, -1, 1)}, 6},
        {"a mouse tick up turns back", {mouse(0, 1, 1)}, 4},
        {"half a tick is under the threshold", {mouse(0, -0.5, 1)}, 5},
        {"each mouse tick is a gesture", {mouse(0, -1, 1), mouse(0, -1, 1.01), mouse(0, -1, 1.02)}, 8},
        {"a swipe turns at 60 points and only once, momentum included", longSwipe, 6},
        {"59 points of swipe turn nothing", {pad(0, -30, 10, Phase::began), pad(0, -29, 10.01)}, 5},
        {"a pause starts the next gesture", afterPause, 7},
        {"a began phase starts the next gesture", afterBegan, 7},
        {"momentum keeps the gesture going across a short pause", shortPause, 6},
        {"momentum alone never turns", {coasting(0, -100, 10), coasting(0, -100, 10.01)}, 5},
        {"a swipe up turns back", {pad(0, 70, 10, Phase::began)}, 4},
        {"dx < 0 turns forward left to right", {pad(-70, 5, 10, Phase::began)}, 6},
        {"dx > 0 turns back left to right", {pad(70, 5, 10, Phase::began)}, 4},
        {"dx < 0 turns back right to left", {pad(-70, 5, 10, Phase::began)}, 4, ReadingDirection::rightToLeft},
        {"dx > 0 turns forward right to left", {pad(70, 5, 10, Phase::began)}, 6, ReadingDirection::rightToLeft},
        {"the direction is fixed at the start", {pad(0, -30, 10, Phase::began), pad(0, 100, 10.01)}, 6},
        {"zoomed: a tick scrolls the page",
         {mouse(0, -1, 1)},
         5,
         ReadingDirection::leftToRight,
         true,
         {100, 100},
         {100, 112}},
        {"zoomed: a tick within 2 points of the bottom turns",
         {mouse(0, -1, 1)},
         6,
         ReadingDirection::leftToRight,
         true,
         {100, 598},
         {100, 598}},
        {"zoomed: 3 points from the bottom scrolls to it",
         {mouse(0, -1, 1)},
         5,
         ReadingDirection::leftToRight,
         true,
         {100, 597},
         {100, 600}},
        {"zoomed: a tick up at the top turns back",
         {mouse(0, 1, 1)},
         4,
         ReadingDirection::leftToRight,
         true,
         {100, 1},
         {100, 1}},
        {"zoomed: a swipe that reaches the edge does not turn",
         {pad(0, -50, 10, Phase::began), pad(0, -80, 10.01), pad(0, -80, 10.02)},
         5,
         ReadingDirection::leftToRight,
         true,
         {0, 500},
         {0, 600}},
        {"zoomed: a swipe left at the right edge turns forward",
         {pad(-70, 0, 10, Phase::began)},
         6,
         ReadingDirection::leftToRight,
         true,
         {799, 0},
         {799, 0}},
        {"zoomed: a swipe left away from the right edge scrolls",
         {pad(-30, 0, 10, Phase::began)},
         5,
         ReadingDirection::leftToRight,
         true,
         {500, 0},
         {530, 0}},
        {"a selection blocks turning",
         {mouse(0, -1, 1), pad(0, -80, 10, Phase::began)},
         5,
         ReadingDirection::leftToRight,
         false,
         {},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.dismantle();
        platform.size = portrait;
        surface.initialPage = 5;
        surface.direction = c.direction;
        // The initial page counts only for a document newly shown, so each case gets a new
        // document object.
        surface.document = std::make_shared<const PDFDocument>(*surface.document);
        showSettled();
        ASSERT_EQ(view().currentPage(), 5);
        if (c.zoomed) {
            view().zoomTo(2);
            settle();
            // A visible part of 800 x 600 in a page of 1600 x 1200 can scroll to x = 800 and y =
            // 600. A tick of 12 points from y = 597 stops at 600. The long swipe goes from 500 to
            // 550, then to 600, and its last 80 points turn nothing because the gesture began as a
            // scroll.
            view().geometry = {c.scrolled.x, c.scrolled.y, 800, 600, 1600, 1200};
        }
        if (c.selecting) host().setSelectingText(true, true);
        for (const PDFWheelEvent& event : c.events) {
            // The view reports the event as taken in every case, also when nothing turns or
            // scrolls.
            ASSERT_TRUE(view().wheel(event));
            // Finishes the turn before the next event. The loop moves on by a second, but pauses
            // between gestures are measured by the times in the events, so the short pause of 0.23
            // s stays short.
            settle();
        }
        EXPECT_EQ(view().currentPage(), c.page);
        if (c.zoomed) {
            EXPECT_DOUBLE_EQ(view().geometry.x, c.scrolledTo.x);
            EXPECT_DOUBLE_EQ(view().geometry.y, c.scrolledTo.y);
        } else {
            EXPECT_EQ(view().scrolls, 0);
        }
    }
}

TEST_F(CoordinatorTest, WheelScrollingShowsTheGutterOnlyWhenNotZoomed) {
    platform.size = portrait;
    showSettled();
    // A tenth of a tick is 1.2 points, too little to turn, so the gutter is seen to react to the
    // scrolling itself.
    view().wheel(mouse(0, 0.1, 1));
    EXPECT_TRUE(host().gutterEnabled);
    view().zoomTo(2);
    settle();
    view().wheel(mouse(0, 0.1, 2));
    EXPECT_FALSE(host().gutterEnabled);
}

TEST_F(CoordinatorTest, ATrackpadGestureDrivesAPreparedCurlAndTheLiftEndsItAsConsumed) {
    platform.size = portrait;
    surface.initialPage = 5;
    surface.animation = PageTurnAnimation::curl;
    showSettled();
    ASSERT_TRUE(host().preparedCurl);
    view().wheel(pad(-100, 0, 10, Phase::began));
    // The two events add up to 400 points to the left, more than half of the 600 wide view, so the
    // curl goes through when released.
    view().wheel(pad(-300, 0, 10.01));
    EXPECT_TRUE(host().dragRenderer.has_value());
    EXPECT_EQ(view().currentPage(), 5);  // the curl follows; no turn of the wheel's own
    EXPECT_DOUBLE_EQ(coordinator().wheelTranslation.width, -400);
    // The lift hands the result to the curl, clears the sum and marks the gesture as used up.
    // Without that mark the momentum below could turn a second page.
    view().wheel(pad(0, 0, 10.02, Phase::ended));
    EXPECT_TRUE(coordinator().wheelConsumed);
    EXPECT_DOUBLE_EQ(coordinator().wheelTranslation.width, 0);
    // Past half the width: the curl turns the page as it finishes.
    settle();
    EXPECT_EQ(view().currentPage(), 6);
    // The momentum after the lift turns nothing.
    view().wheel(coasting(-300, 0, 10.03));
    settle();
    EXPECT_EQ(view().currentPage(), 6);
}

TEST_F(CoordinatorTest, AMouseWheelNeverDrivesTheCurlNorDoesATrackpadWhenTheCurlMayNotBeUsed) {
    platform.size = portrait;
    surface.initialPage = 5;
    surface.animation = PageTurnAnimation::curl;
    showSettled();
    ASSERT_TRUE(host().preparedCurl);
    view().wheel(mouse(0, -1, 1));
    EXPECT_FALSE(host().dragRenderer.has_value());
    settle();
    EXPECT_EQ(view().currentPage(), 6);

    ASSERT_TRUE(host().preparedCurl);
    // Replaces the host's check, so a curl is prepared but may not be dragged. The 70 points then
    // turn the page in the ordinary way, past the threshold of 60.
    host().mayUseInteractiveCurl = [] { return false; };
    view().wheel(pad(-70, 0, 10, Phase::began));
    EXPECT_FALSE(host().dragRenderer.has_value());
    settle();
    EXPECT_EQ(view().currentPage(), 7);
}

TEST_F(CoordinatorTest, AWheelEventWithANonFiniteValueIsSwallowedAndChangesNothing) {
    platform.size = portrait;
    surface.initialPage = 5;
    showSettled();
    // Leaves a gesture of 30 points open, whose sum, time and state the bad events must not touch.
    view().wheel(pad(0, -30, 10, Phase::began));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // In several of these the other values are usable: 40 more points would make 70 and turn the
    // page, and a began phase would start a new gesture. One non-finite value discards the whole
    // event.
    for (const PDFWheelEvent& event : {pad(nan, -40, 10.01), pad(0, -infinity, 10.01), mouse(0, nan, 10.01),
                                       pad(0, -40, nan, Phase::began), pad(0, -40, infinity)}) {
        EXPECT_TRUE(view().wheel(event));
        EXPECT_DOUBLE_EQ(coordinator().wheelTranslation.height, -30);
        EXPECT_DOUBLE_EQ(coordinator().lastWheelTime, 10);
        EXPECT_FALSE(coordinator().wheelConsumed);
    }
    settle();
    EXPECT_EQ(view().currentPage(), 5);
    // 30 + 30 reaches 60 and turns the page, which shows that the earlier sum survived.
    view().wheel(pad(0, -30, 10.02));  // the gesture goes on where it was
    settle();
    EXPECT_EQ(view().currentPage(), 6);
}

TEST_F(CoordinatorTest, WheelEventsAfterTheCoordinatorHasGoneDoNothing) {
    platform.size = portrait;
    showSettled();
    // The view outlives the coordinator here, so its wheel callback is still called and has to
    // notice that the coordinator has gone.
    const auto kept = platform.view;
    bridge.dismantle();
    kept->wheel(mouse(0, -1, 1));
    loop.run();
    EXPECT_EQ(kept->currentPage(), 0);
}

// --- Text selection and Live Text ---------------------------------------------------------------------

// A book of text, white-space and blank pages, with Live Text supported.
class SelectionTest : public CoordinatorTest {
protected:
    // Runs after the base constructor and replaces its book before anything is shown. Pages 0 and
    // 3 have text, page 1 has white space and pages 2, 4 and 5 are blank. The platform is set here
    // as well, since its fields are read when the surface is built.
    SelectionTest() {
        std::vector<test_support::DrawnPDFPage> drawn(6, test_support::DrawnPDFPage(300, 400));
        drawn[0].text = "Hello world";
        drawn[1].text = "   \n  \n ";
        drawn[3].text = "Third page";
        test_support::writeDrawnPDF(folder.path() / "text.pdf", drawn);
        surface.document = std::make_shared<const PDFDocument>(PDFDocument::open(folder.path() / "text.pdf"));
        platform.size = portrait;
        platform.liveTextSupported = true;
    }
    FakeLiveText& liveText() { return *platform.liveText; }
    // The old layer carries the paper at rest; while it is hidden the PDF view beneath can be
    // seen.
    bool paperShown() { return !host().layers().oldLayer.hidden; }
};

TEST_F(SelectionTest, ADragStartsOnTextOnACharacterOrALiveTextItemButNotOnTheMargin) {
    surface.initialPage = 0;
    showSettled();
    ASSERT_TRUE(host().startsOnText);
    EXPECT_TRUE(host().startsOnText({30, 35}));     // in "Hello", baseline at 40
    EXPECT_FALSE(host().startsOnText({30, 300}));   // the blank margin below
    EXPECT_FALSE(host().startsOnText({-10, 35}));   // beside the page: no nearest page
    EXPECT_FALSE(host().startsOnText({210, 310}));  // where the item would be: no analysis on a text page

    // The same two points now give the opposite answers, because the item of Live Text counts on a
    // page without text of its own.
    request(2);  // a blank page: Live Text is given its paper
    settle();
    ASSERT_EQ(view().currentPage(), 2);
    ASSERT_FALSE(liveText().analyzed.empty());
    EXPECT_TRUE(liveText().analyzed.back());
    EXPECT_TRUE(host().startsOnText({210, 310}));
    EXPECT_FALSE(host().startsOnText({30, 35}));
}

TEST_F(SelectionTest, SelectingPDFTextHidesThePaperAndClearingShowsItAgain) {
    surface.initialPage = 0;
    showSettled();
    ASSERT_TRUE(paperShown());
    // The selection is drawn by the PDF view, so the paper covering it has to go while the
    // selection lasts.
    view().select({0, {24, 30, 40, 12}, "Hello", {}});
    EXPECT_TRUE(coordinator().pdfSelected);
    EXPECT_TRUE(host().isSelectingText);
    EXPECT_FALSE(paperShown());

    // Clearing goes from the host to both the view and Live Text. The view's selection then ends,
    // and that brings the paper back.
    host().clearSelection();
    EXPECT_FALSE(view().currentSelection());
    EXPECT_EQ(liveText().resets, 1);
    EXPECT_FALSE(coordinator().pdfSelected);
    EXPECT_FALSE(host().isSelectingText);
    EXPECT_TRUE(paperShown());

    view().select({0, {24, 30, 1, 1}, "", {}});  // an empty selection selects nothing
    EXPECT_FALSE(host().isSelectingText);
}

TEST_F(SelectionTest, ALiveTextSelectionAloneKeepsThePaperAndBlocksTurning) {
    surface.initialPage = 2;
    showSettled();
    // Live Text works on the image of the paper, so the paper has to stay visible, unlike with a
    // selection in the PDF view.
    liveText().selectionChanged(true);
    EXPECT_TRUE(host().isSelectingText);
    EXPECT_TRUE(paperShown());
    // A tick would turn to page 3 if nothing were selected.
    view().wheel(mouse(0, -1, 1));
    settle();
    EXPECT_EQ(view().currentPage(), 2);
    liveText().selectionChanged(false);
    EXPECT_FALSE(host().isSelectingText);
}

TEST_F(SelectionTest, PagesOfWhiteSpaceOrNothingGetLiveTextAndEachPageIsReadOnce) {
    std::vector<int> reads(6, 0);
    surface.initialPage = 0;
    showSettled();
    const auto read = coordinator().readPageText;
    // Showing the book has already read text. Emptying the store makes the counts start from
    // nothing.
    coordinator().textPages.clear();
    // Wraps the original reader, so the answers stay real while each read is counted.
    coordinator().readPageText = [&, read](const PDFDocument& document, std::int64_t index) {
        ++reads.at(index);
        return read(document, index);
    };
    // Pages 1, 0 and 3 come up twice, and the second visit must be served from the store.
    for (const std::int64_t page : {0, 1, 2, 3, 1, 0, 3}) {
        SCOPED_TRACE(page);
        request(page);
        settle();
        ASSERT_EQ(view().currentPage(), page);
        const bool text = page == 0 || page == 3;
        // This question goes through the same store, so asking it here adds no read of its own.
        EXPECT_EQ(coordinator().hasText(page, view()), text);
        ASSERT_FALSE(liveText().analyzed.empty());
        if (text) {
            EXPECT_FALSE(liveText().analyzed.back());
        } else {
            EXPECT_EQ(liveText().analyzed.back(), host().presentedImage);
        }
    }
    // Page 4 was rendered as the neighbour of page 3 but not read: text is looked up for the page
    // shown, not for papers made ahead.
    EXPECT_EQ(reads, (std::vector<int>{1, 1, 1, 1, 0, 0}));
}

TEST_F(SelectionTest, AZoomedPageOrAPageWhoseTextCannotBeReadIsHandledAsDocumented) {
    surface.initialPage = 2;
    showSettled();
    ASSERT_TRUE(liveText().analyzed.back());
    view().zoomTo(2);
    settle();
    EXPECT_FALSE(liveText().analyzed.back());  // zoomed: cleared

    // An empty result means that the text could not be read, which counts as no text. Page 4 has
    // not been shown, so the answer comes from this reader and not from the store.
    coordinator().readPageText = [](const PDFDocument&, std::int64_t) { return std::optional<std::string>(); };
    EXPECT_FALSE(coordinator().hasText(4, view()));
}

TEST_F(SelectionTest, ALiveTextSwipeTurnsByItsDirection) {
    struct Case {
        ReadingDirection direction;
        GraphicsPoint translation;
        std::int64_t page;
    };
    // All start at page 2, so 3 is forward and 1 is back. The larger part of the movement decides:
    // 5 across and 80 up is a vertical swipe and goes forward. For vertical reading, a swipe to
    // the left goes back, as it does right to left.
    for (const Case& c :
         {Case{ReadingDirection::leftToRight, {-80, 10}, 3}, Case{ReadingDirection::leftToRight, {80, 10}, 1},
          Case{ReadingDirection::rightToLeft, {-80, 10}, 1}, Case{ReadingDirection::rightToLeft, {80, 10}, 3},
          Case{ReadingDirection::leftToRight, {5, -80}, 3}, Case{ReadingDirection::vertical, {-80, 70}, 1}}) {
        SCOPED_TRACE(std::to_string(c.translation.x) + ", " + std::to_string(c.translation.y));
        bridge.dismantle();
        surface.initialPage = 2;
        surface.direction = c.direction;
        surface.document = std::make_shared<const PDFDocument>(*surface.document);
        showSettled();
        // Calls the callback directly, as Live Text would after a swipe over its image.
        liveText().swiped(c.translation);
        settle();
        EXPECT_EQ(view().currentPage(), c.page);
    }
}

TEST_F(SelectionTest, NoLiveTextWithoutSupportAndCallbacksOfAGoneCoordinatorDoNothing) {
    platform.liveTextSupported = false;
    showSettled();
    EXPECT_FALSE(coordinator().liveText);
    bridge.dismantle();

    platform.liveTextSupported = true;
    surface.document = std::make_shared<const PDFDocument>(*surface.document);
    showSettled();
    // Shares of the host and of Live Text keep their callbacks callable after the coordinator has
    // gone.
    const auto host = platform.host;
    const auto live = platform.liveText;
    std::weak_ptr<PDFReaderCoordinator> gone = bridge.coordinator();
    bridge.dismantle();
    ASSERT_TRUE(gone.expired());
    EXPECT_TRUE(live->detached);
    // This point lies on text while the book is shown, so the answer no comes from the missing
    // coordinator.
    EXPECT_FALSE(host->startsOnText({30, 35}));
    host->clearSelection();
    live->selectionChanged(true);
    live->swiped({-80, 0});
    EXPECT_FALSE(host->isSelectingText);
}

}  // namespace
}  // namespace quillary::reader::pdf_reader_coordinator_test
