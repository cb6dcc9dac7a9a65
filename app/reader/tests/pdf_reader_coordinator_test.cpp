// The paged PDF surface without a display: the fake PDF view inside the real page-transition
// host (its layer model read as its own tests read it), on the virtual clock of a manual loop,
// with papers from an injected render function that the tests answer in any order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

constexpr PDFViewSize landscape{800, 600};
constexpr PDFViewSize portrait{600, 800};

// Renders that wait until the test answers them, each with its own answer, in any order.
class PaperGate {
public:
    struct Pending {
        PDFPaperRequest request;
        std::shared_ptr<detail::Completion<SharedPageImage>> completion;
        bool answered = false;
    };

    PDFReaderCoordinator::RenderPaper function() {
        return [this](PDFPaperRequest request) {
            auto completion = std::make_shared<detail::Completion<SharedPageImage>>(CancellationToken{});
            pending.push_back({std::move(request), completion});
            return wait(completion);
        };
    }

    // The paper made for a request: tagged with its first page.
    static SharedPageImage paperOf(const PDFPaperRequest& request) {
        return page_turn::testing::taggedImage(8, 6, static_cast<std::uint8_t>(request.pages.front() + 1));
    }

    void answer(std::size_t index, SharedPageImage image) {
        Pending& render = pending.at(index);
        ASSERT_FALSE(render.answered);
        render.answered = true;
        render.completion->setValue(std::move(image));
    }
    // Answers every render asked for so far and those they lead to, each with its paper.
    void answerAll(ManualExecutor& loop) {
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
    std::vector<Pages> pagesAsked(std::size_t from = 0) const {
        std::vector<Pages> pages;
        for (std::size_t index = from; index < pending.size(); ++index) pages.push_back(pending[index].request.pages);
        return pages;
    }

    std::vector<Pending> pending;

private:
    static Task<SharedPageImage> wait(std::shared_ptr<detail::Completion<SharedPageImage>> completion) {
        co_return co_await TaskHandle<SharedPageImage>(completion);
    }
};

// The fake view and the real host, laid out at the view's size.
class TestPlatform final : public PDFReaderSurfacePlatform {
public:
    explicit TestPlatform(ManualExecutor& loop) : loop_(loop) {}

    std::shared_ptr<PDFView> makePDFView() override {
        view = std::make_shared<FakePDFView>();
        view->size = size;
        return view;
    }
    std::shared_ptr<PageTransitionHost> makeHost(const std::shared_ptr<PDFView>&) override {
        PageTransitionHost::Hooks hooks;
        hooks.mediaTime = [this] { return std::chrono::duration<double>(loop_.elapsed()).count(); };
        host = std::make_shared<PageTransitionHost>(loop_, hooks);
        if (size.width > 0) host->layout({size.width, size.height});
        return host;
    }
    std::optional<double> backingScale(const PDFView&) const override { return scale; }

    PDFViewSize size = landscape;
    std::optional<double> scale = 2;
    std::shared_ptr<FakePDFView> view;
    std::shared_ptr<PageTransitionHost> host;

private:
    ManualExecutor& loop_;
};

class CoordinatorTest : public ::testing::Test {
protected:
    CoordinatorTest() : platform(loop), bridge(platform, loop) {
        test_support::writeDrawnPDF(folder.path() / "book.pdf",
                                    std::vector<test_support::DrawnPDFPage>(10, test_support::DrawnPDFPage(300, 400)));
        surface.document = std::make_shared<const PDFDocument>(PDFDocument::open(folder.path() / "book.pdf"));
        surface.pageChanged = [this](std::int64_t page) { pages.push_back(page); };
        surface.zoomChanged = [this](bool zoomedIn) { zooms.push_back(zoomedIn); };
        bridge.renderPaper = gate.function();
    }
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
    void settle() {
        gate.answerAll(loop);
        loop.advance(1s);
        loop.run();
    }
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
    PDFReaderCoordinator& coordinator() { return *bridge.coordinator(); }
    FakePDFView& view() { return *platform.view; }
    PageTransitionHost& host() { return *platform.host; }
    Pages shownPages() { return coordinator().pagesShown(view(), coordinator().activePage); }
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
    struct Case {
        PDFViewSize size;
        bool spread;
        PDFDisplayMode mode;
    };
    for (const Case& c :
         {Case{landscape, true, PDFDisplayMode::twoUp}, Case{portrait, true, PDFDisplayMode::singlePage},
          Case{landscape, false, PDFDisplayMode::singlePage}, Case{{600, 600}, true, PDFDisplayMode::singlePage}}) {
        SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
        bridge.dismantle();
        platform.size = c.size;
        surface.usesSpread = c.spread;
        surface.document = std::make_shared<const PDFDocument>(*surface.document);
        bridge.show(surface);
        EXPECT_EQ(view().displayMode(), c.mode);
        EXPECT_EQ(host().usesSpread, c.mode == PDFDisplayMode::twoUp);
    }
}

TEST_F(CoordinatorTest, TheFirstLayoutWithASizeConfiguresWithoutAnUpdateAndTheSameSizeAgainDoesNothing) {
    platform.size = {0, 0};
    auto made = bridge.renderPaper;
    auto coordinator = surface.makeCoordinator(loop);
    coordinator->renderPaper = made;
    const PDFReaderSurface::Made parts = surface.makeView(*coordinator, platform);
    EXPECT_EQ(coordinator->viewport, (PDFViewSize{0, 0}));
    EXPECT_TRUE(gate.pending.empty());

    platform.view->resize(landscape);
    EXPECT_EQ(coordinator->viewport, landscape);
    EXPECT_EQ(platform.view->displayMode(), PDFDisplayMode::twoUp);
    loop.run();
    EXPECT_EQ(gate.pagesAsked(), std::vector<Pages>{{0}});
    const std::int64_t generation = coordinator->paperGeneration;

    platform.view->resize(landscape);
    loop.run();
    EXPECT_EQ(coordinator->paperGeneration, generation);
    EXPECT_EQ(gate.pending.size(), 1u);
    coordinator->dismantle();
}

TEST_F(CoordinatorTest, ALoneCoverIsHalfASpreadWithoutAGutter) {
    showSettled();
    ASSERT_EQ(view().displayMode(), PDFDisplayMode::twoUp);
    EXPECT_EQ(shownPages(), (Pages{0}));
    EXPECT_DOUBLE_EQ(host().paperAspectRatio, 2 * 300.0 / 400.0);
    EXPECT_FALSE(host().gutterFraction);

    request(1);
    EXPECT_EQ(shownPages(), (Pages{1, 2}));
    EXPECT_DOUBLE_EQ(host().paperAspectRatio, 600.0 / 400.0);
    EXPECT_EQ(host().gutterFraction, 0.5);
}

// --- Sliding spread mode --------------------------------------------------------------------------

TEST_F(CoordinatorTest, SlidingForwardFromThreeAndFourShowsFourAndFiveWithBookModeOff) {
    surface.sliding = true;
    surface.initialPage = 3;
    showSettled();
    ASSERT_EQ(shownPages(), (Pages{3, 4}));
    EXPECT_TRUE(view().displaysAsBook());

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
    coordinator().turnPage(true, view());
    EXPECT_EQ(shownPages(), (Pages{1, 2}));
    EXPECT_TRUE(view().displaysAsBook());
}

TEST_F(CoordinatorTest, SlidingRequestsForThePageShownOnlyLayOutAndTheSecondOfThePairMovesOnByOne) {
    surface.sliding = true;
    surface.initialPage = 3;
    showSettled();
    const std::size_t goneTo = view().goneTo.size();
    const std::int64_t generation = coordinator().paperGeneration;

    request(3);
    EXPECT_EQ(view().goneTo.size(), goneTo);
    EXPECT_EQ(coordinator().paperGeneration, generation);
    EXPECT_FALSE(host().isHolding());

    request(4);
    EXPECT_EQ(coordinator().activePage, 4);
    EXPECT_EQ(shownPages(), (Pages{4, 5}));
}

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
    view().scrollToPage(2);
    bridge.show(surface);  // the same identifier again
    EXPECT_EQ(view().currentPage(), 2);
    EXPECT_EQ(std::count(view().goneTo.begin(), view().goneTo.end(), 5), 1);
}

TEST_F(CoordinatorTest, AnAbsentOrMissingPageLeavesTheLastRequest) {
    platform.size = portrait;
    showSettled();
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
    for (const Case& c : {Case{PageTurnAnimation::slide, false, true}, Case{PageTurnAnimation::slide, true, false},
                          Case{PageTurnAnimation::instant, false, false}, Case{PageTurnAnimation::curl, true, false}}) {
        SCOPED_TRACE(std::string(page_turn::rawValue(c.animation)) + (c.immediate ? " immediate" : ""));
        surface.animation = c.animation;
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
    host().preparedCurl->committed(true);
    EXPECT_EQ(coordinator().activePage, 1);
    EXPECT_EQ(view().currentPage(), 1);
    // The paper of page 1 was on hand: shown at once, without a turn.
    EXPECT_FALSE(host().isAnimating());
    EXPECT_FALSE(host().isHolding());
    EXPECT_EQ(host().presentedImage, coordinator().paperFor(currentRequest()));
    loop.run();
    EXPECT_EQ(pages, (std::vector<std::int64_t>{1}));
}

TEST_F(CoordinatorTest, HiddenPagesOrTheInitialPageChangedUnderTheSameDocumentDoNothing) {
    platform.size = portrait;
    showSettled();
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
    view().zoomTo(3);
    loop.run();
    EXPECT_EQ(zooms, std::vector<bool>{true});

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
    surface.searchMarks = {{0, 10, 10, 50, 20}};
    showAndStart();  // marks: a new generation
    ASSERT_EQ(gate.pending.size(), 2u);
    const SharedPageImage older = PaperGate::paperOf(gate.pending[0].request);
    const SharedPageImage newer = PaperGate::paperOf(gate.pending[1].request);
    gate.answer(0, older);
    loop.run();
    EXPECT_FALSE(host().presentedImage);
    EXPECT_TRUE(coordinator().papers.empty());
    gate.answer(1, newer);
    loop.run();
    EXPECT_EQ(host().presentedImage, newer);
    EXPECT_EQ(coordinator().papers.size(), 1u);
    EXPECT_EQ(gate.pending[1].request.marks.size(), 1u);
}

TEST_F(CoordinatorTest, ASpreadOnHandShowsAtOnceAndOnlyTheMissingNeighbourIsRendered) {
    platform.size = portrait;
    surface.animation = PageTurnAnimation::slide;
    showSettled();
    EXPECT_EQ(gate.pagesAsked(), (std::vector<Pages>{{0}, {1}}));
    const std::size_t asked = gate.pending.size();
    request(1);
    // Shown inside the request, with the turn.
    EXPECT_TRUE(host().isAnimating());
    EXPECT_EQ(host().layers().nextLayer.contents, coordinator().paperFor(currentRequest()));
    loop.run();
    EXPECT_EQ(gate.pagesAsked(asked), std::vector<Pages>{{2}});
}

TEST_F(CoordinatorTest, PapersArePrunedToTheSpreadAndItsNeighbours) {
    platform.size = portrait;
    showSettled();
    for (std::int64_t page = 1; page <= 5; ++page) {
        request(page);
        settle();
    }
    std::vector<Pages> kept;
    for (const auto& [request, paper] : coordinator().papers) kept.push_back(request.pages);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<Pages>{{4}, {5}, {6}}));
}

TEST_F(CoordinatorTest, MarksAloneRenderOnceWithoutAnimationAndReachTheNeighbours) {
    platform.size = portrait;
    surface.animation = PageTurnAnimation::slide;
    showSettled();
    const std::size_t asked = gate.pending.size();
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
    bridge.show(surface);  // equal marks
    EXPECT_EQ(coordinator().paperGeneration, generation);
    EXPECT_EQ(gate.pending.size(), asked + 2);
}

TEST_F(CoordinatorTest, ARenderWithoutAnImageStoresNothingAndTheNextRefreshTriesAgain) {
    platform.size = portrait;
    showAndStart();
    gate.answer(0, nullptr);
    loop.run();
    EXPECT_FALSE(host().presentedImage);
    EXPECT_FALSE(coordinator().papers.contains(currentRequest()));
    gate.answerAll(loop);  // the neighbour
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
    bridge.show(surface);  // papers on hand: prepared from them
    ASSERT_TRUE(host().preparedCurl);

    surface.animation = PageTurnAnimation::crossfade;
    bridge.show(surface);
    EXPECT_FALSE(host().preparedCurl);

    surface.animation = PageTurnAnimation::curl;
    view().zoomTo(2);
    bridge.show(surface);
    EXPECT_FALSE(host().preparedCurl);
}

TEST_F(CoordinatorTest, PapersAreDrawnAtTheBackingScaleElseTwo) {
    platform.size = portrait;
    platform.scale = 3;
    showAndStart();
    EXPECT_DOUBLE_EQ(gate.pending.at(0).request.scale, 3);
    EXPECT_DOUBLE_EQ(gate.pending.at(0).request.width, 600);
    platform.scale = std::nullopt;
    EXPECT_DOUBLE_EQ(currentRequest().scale, 2);
    platform.scale = 0.5;
    EXPECT_DOUBLE_EQ(currentRequest().scale, 1);
}

TEST_F(CoordinatorTest, NothingReachesTheReaderAfterDismantling) {
    platform.size = portrait;
    showSettled();
    request(2);  // held on page 0 while page 2's paper is drawn
    const auto host = platform.host;
    const SharedPageImage shownBefore = host->presentedImage;
    std::weak_ptr<PDFReaderCoordinator> gone = bridge.coordinator();
    bridge.dismantle();
    EXPECT_TRUE(gone.expired());
    gate.answerAll(loop);
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(host->presentedImage, shownBefore);
}

}  // namespace
}  // namespace quillary::reader::pdf_reader_coordinator_test
