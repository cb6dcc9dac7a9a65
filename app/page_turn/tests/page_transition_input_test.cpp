// The input side of the page-transition host: drag curls, swipes, clicks and text selection, fed
// as synthetic gestures (translations, points and states) on the virtual clock of a manual
// executor: no display.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/page_turn/page_transition_host.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "base/async/manual_executor.h"

namespace quillary::page_turn::page_transition_input_test {
namespace {

using catalog::ReadingDirection;
using namespace std::chrono_literals;
using Layout = ReaderThickness::Layout;
using PanState = PageTransitionHost::PanState;

// Every travel in the tests is read against this size: a horizontal drag is divided by 300 and a
// vertical one by 200, so -150 across is exactly half way and 110 down is 0.55.
constexpr GraphicsSize hostSize{300, 200};

SharedPageImage page(std::uint8_t tag) { return testing::taggedImage(300, 200, tag); }

// Used for trace text only. The switch has no default, so the return after it is what a value
// outside the enumerators would reach.
std::string directionName(ReadingDirection direction) {
    switch (direction) {
        case ReadingDirection::leftToRight: return "left to right";
        case ReadingDirection::rightToLeft: return "right to left";
        case ReadingDirection::vertical: return "vertical";
    }
    return "?";
}

// The two layouts differ only in the swapped 4 and 8, which is enough for a comparison to tell
// which neighbour's layout the host took over.
const Layout nextLayout{{0, 0, 300, 200}, {78, 0, 144, 200}, 4, 8, std::nullopt};
const Layout previousLayout{{0, 0, 300, 200}, {78, 0, 144, 200}, 8, 4, std::nullopt};

class InputTest : public ::testing::Test {
protected:
    // Each test starts from the current page shown flat at the full host size. The size and the
    // kept paper image are set before the page is presented, and the callbacks only record into
    // the fixture.
    InputTest() : host(main, hooks()) {
        host.layout(hostSize);
        host.keepsPaperImage = true;
        host.presentPage(current, PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
        host.pageSwiped = [this](bool forward) { swipes.push_back(forward); };
        host.contentTappedAt = [this](GraphicsPoint fractions) { taps.push_back(fractions); };
        host.clearSelection = [this] { ++selectionsCleared; };
    }

    PageTransitionHost::Hooks hooks() {
        PageTransitionHost::Hooks result;
        // Time comes from the manual executor as seconds in a double, so it moves only when a test
        // calls advance and limits such as 499 ms against 500 ms can be tested exactly.
        result.mediaTime = [this] { return std::chrono::duration<double>(main.elapsed()).count(); };
        result.addSwipeRecognizer = [this] { ++swipeRecognizers; };
        result.addContentTap = [this] { ++contentTaps; };
        return result;
    }

    // A curl prepared on the current page with the neighbours asked for.
    void prepare(ReadingDirection direction, bool withPrevious = true, bool withNext = true) {
        CurlPreparation curl;
        curl.image = current;
        // A null neighbour stands for the start or the end of the book: there is no page to curl
        // towards on that side.
        curl.previous = withPrevious ? previous : nullptr;
        curl.next = withNext ? next : nullptr;
        curl.direction = direction;
        curl.previousLayout = previousLayout;
        curl.nextLayout = nextLayout;
        curl.committed = [this](bool forward) { commits.push_back(forward); };
        // This replaces whatever preparation the host had. A committed turn uses the preparation
        // up, so tests that loop call prepare again for each case.
        host.preparedCurl = curl;
    }

    // A pan through the given translations, ending with `last`.
    void pan(std::initializer_list<GraphicsPoint> moves, PanState last = PanState::ended) {
        // Translations count from the start of the pan, not from the previous move: -20 followed
        // by -100 is a travel of 100, not 120. Passing changed as the last state leaves the pan
        // open, so a test can interrupt it.
        bool first = true;
        GraphicsPoint at{};
        for (const GraphicsPoint& move : moves) {
            host.swipedPaper(move, first ? PanState::began : PanState::changed);
            first = false;
            at = move;
        }
        // The closing state repeats the last translation, so the release adds no travel of its
        // own. A single move is therefore sent twice, first as began and then as the last state.
        host.swipedPaper(at, last);
    }

    // Shared end state of every abandoned drag. The layer contents are checked as well as the
    // presented image, because during a curl the old layer shows a drawn picture that is neither
    // page.
    void expectFlatCurrentPage() const {
        EXPECT_FALSE(host.isHolding());
        EXPECT_FALSE(host.dragRenderer);
        EXPECT_FALSE(host.layers().oldLayer.hidden);
        EXPECT_EQ(host.layers().oldLayer.contents, current);
        EXPECT_EQ(host.presentedImage, current);
        EXPECT_TRUE(host.layers().nextLayer.hidden);
    }

    ManualExecutor main;
    const SharedPageImage current = page(1);
    const SharedPageImage previous = page(2);
    const SharedPageImage next = page(3);
    int swipeRecognizers = 0;
    int contentTaps = 0;
    int selectionsCleared = 0;
    std::vector<bool> swipes;
    std::vector<bool> commits;
    std::vector<GraphicsPoint> taps;
    // Declared last on purpose: the host is built after the executor, images, counters and lists
    // that its hooks and callbacks reach through this, and it is destroyed before them.
    PageTransitionHost host;
};

TEST_F(InputTest, EachRecognizerIsAddedOnceAndTheTapPredicateIsKept) {
    host.installSwipeRecognizer();
    host.installSwipeRecognizer();
    // The two predicates are opposites, so one point tells them apart: 50 passes only the second
    // and 150 only the first. Installing again must replace the predicate without adding a second
    // recognizer.
    host.installContentTap([](GraphicsPoint point) { return point.x > 100; });
    host.installContentTap([](GraphicsPoint point) { return point.x < 100; });
    EXPECT_EQ(swipeRecognizers, 1);
    EXPECT_EQ(contentTaps, 1);
    EXPECT_TRUE(host.hasSwipeRecognizer());
    EXPECT_TRUE(host.hasContentTap());
    // The last predicate decides.
    EXPECT_TRUE(host.contentTapShouldBegin({50, 50}));
    EXPECT_FALSE(host.contentTapShouldBegin({150, 50}));
    EXPECT_TRUE(PageTransitionHost::recognizesSimultaneously());
}

TEST_F(InputTest, ADragOfAtMostTwoPointsCurlsNothingIsNoSwipeAndEndsOnTheFlatPage) {
    prepare(ReadingDirection::leftToRight);
    host.swipedPaper({-1, 0}, PanState::began);
    host.swipedPaper({-2, 0}, PanState::changed);
    EXPECT_FALSE(host.dragRenderer);
    EXPECT_FALSE(host.isHolding());
    // Progress is recorded even below the curl threshold: 2 of 300 points is about 0.0067, yet no
    // renderer exists and nothing is held.
    EXPECT_DOUBLE_EQ(host.dragProgress, 2.0 / 300);
    host.swipedPaper({-2, 0}, PanState::ended);
    expectFlatCurrentPage();
    EXPECT_TRUE(swipes.empty());
    EXPECT_TRUE(commits.empty());
    // The preparation stays for the next drag.
    EXPECT_TRUE(host.preparedCurl);
}

TEST_F(InputTest, ADragTowardsASideWithoutANeighbourNeitherCurlsNorSwipes) {
    struct Case {
        const char* name;
        bool withPrevious, withNext;
        GraphicsPoint travel;
    };
    for (const Case& c : {Case{"no next at the end", true, false, {-150, 0}},
                          Case{"no previous at the start", false, true, {150, 0}}}) {
        SCOPED_TRACE(c.name);
        swipes.clear();
        prepare(ReadingDirection::leftToRight, c.withPrevious, c.withNext);
        // The travel of 150 is half the width and more than the 70 points of a swipe. With a curl
        // prepared it must still not fall back to a swipe when the neighbour is missing.
        pan({{c.travel.x / 3, 0}, c.travel});
        EXPECT_FALSE(host.dragRenderer);
        EXPECT_FALSE(host.isHolding());
        EXPECT_TRUE(swipes.empty());
        EXPECT_TRUE(commits.empty());
        EXPECT_EQ(host.layers().oldLayer.contents, current);
    }
}

TEST_F(InputTest, ADragCurlsThePageUnderThePointerOnTheOldLayer) {
    prepare(ReadingDirection::leftToRight);
    // Three points is just past the two that the previous tests treat as no drag, so the curl
    // starts with the first event and its direction is fixed there.
    host.swipedPaper({-3, 0}, PanState::began);
    ASSERT_TRUE(host.dragRenderer);
    EXPECT_TRUE(host.dragForward);
    EXPECT_TRUE(host.isHolding());
    EXPECT_EQ(host.dragRenderer->toImage(), next);
    host.swipedPaper({-120, 10}, PanState::changed);
    // 120 of 300 points is 0.4; the 10 points of vertical travel do not count in a left to right
    // book.
    EXPECT_DOUBLE_EQ(host.dragProgress, 0.4);
    const TransitionLayer& oldLayer = host.layers().oldLayer;
    EXPECT_FALSE(oldLayer.hidden);
    EXPECT_TRUE(host.layers().nextLayer.hidden);
    ASSERT_TRUE(oldLayer.contents);
    // The layer now holds a picture drawn for this progress: neither the current page nor the
    // target, but as wide as the page it replaces.
    EXPECT_NE(oldLayer.contents, current);
    EXPECT_NE(oldLayer.contents, next);
    EXPECT_EQ(oldLayer.contents->width(), current->width());
}

TEST_F(InputTest, ReleasingAtHalfWayTurnsThePageAndCancellingNever) {
    struct Case {
        const char* name;
        double travel;
        PanState last;
        bool turns;
    };
    // 150 / 300 is exactly 0.5 and turns, while 149 / 300 is about 0.497 and falls back. The third
    // case is far past half way, so only its cancelled state can keep the page from turning.
    for (const Case& c :
         {Case{"exactly 0.5", -150, PanState::ended, true}, Case{"just under 0.5", -149, PanState::ended, false},
          Case{"cancelled at 0.9", -270, PanState::cancelled, false}}) {
        SCOPED_TRACE(c.name);
        commits.clear();
        // The first case leaves the next page held, so the current page is presented again before
        // each case.
        host.presentPage(current, PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
        prepare(ReadingDirection::leftToRight);
        pan({{-10, 0}, {c.travel, 0}}, c.last);
        EXPECT_FALSE(host.dragRenderer);
        if (c.turns) {
            EXPECT_EQ(commits, std::vector<bool>{true});
            // The target is held with its layout at once, not animated.
            EXPECT_TRUE(host.isHolding());
            EXPECT_FALSE(host.isAnimating());
            EXPECT_EQ(host.presentedImage, next);
            EXPECT_EQ(host.layers().oldLayer.contents, next);
            EXPECT_EQ(host.presentedBookLayout(), nextLayout);
            // A committed turn consumes the preparation, whereas a drag that falls back keeps it
            // for another try.
            EXPECT_FALSE(host.preparedCurl);
        } else {
            EXPECT_TRUE(commits.empty());
            expectFlatCurrentPage();
            EXPECT_TRUE(host.preparedCurl);
        }
        EXPECT_TRUE(swipes.empty());
    }
}

TEST_F(InputTest, TurningBackHoldsThePreviousPageWithItsLayout) {
    prepare(ReadingDirection::leftToRight);
    // A drag to the right goes backward here, and 200 / 300 is about 0.67, past half way. The
    // commit therefore reports false, meaning backward, and not that the turn failed.
    pan({{10, 0}, {200, 0}});
    EXPECT_EQ(commits, std::vector<bool>{false});
    EXPECT_EQ(host.presentedImage, previous);
    EXPECT_EQ(host.presentedBookLayout(), previousLayout);
}

TEST_F(InputTest, MovingBackPastTheStartKeepsTheProgressAtZero) {
    prepare(ReadingDirection::leftToRight);
    host.swipedPaper({-60, 0}, PanState::began);
    EXPECT_DOUBLE_EQ(host.dragProgress, 0.2);
    host.swipedPaper({80, 0}, PanState::changed);
    // The drag began forward, so 80 points to the right would be a negative progress; it is
    // clamped to 0 and the layer shows the plain page again.
    EXPECT_DOUBLE_EQ(host.dragProgress, 0);
    EXPECT_TRUE(host.dragForward);  // the direction chosen at the start holds
    EXPECT_EQ(host.layers().oldLayer.contents, current);
    // 200 points to the right would be past half way for a backward turn. No commit follows,
    // because the direction is not chosen again during the pan.
    host.swipedPaper({200, 0}, PanState::ended);
    EXPECT_TRUE(commits.empty());
    expectFlatCurrentPage();
}

TEST_F(InputTest, TheForwardTableOverReadingDirectionAndDragDirection) {
    struct Case {
        ReadingDirection direction;
        GraphicsPoint travel;
        bool forward;
    };
    const std::vector<Case> cases{
        {ReadingDirection::leftToRight, {-160, 0}, true},  {ReadingDirection::leftToRight, {160, 0}, false},
        {ReadingDirection::rightToLeft, {-160, 0}, false}, {ReadingDirection::rightToLeft, {160, 0}, true},
        {ReadingDirection::vertical, {0, -110}, true},     {ReadingDirection::vertical, {0, 110}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(directionName(c.direction) + " by " + std::to_string(c.travel.x) + ", " +
                     std::to_string(c.travel.y));
        // As a drag curl (the vertical extent is the height: 110 of 200 is past half way).
        commits.clear();
        host.presentPage(current, PageTurnAnimation::instant, c.direction, true, std::nullopt);
        prepare(c.direction);
        // The first step is a tenth of the travel, 16 or 11 points, which is enough to start the
        // curl and fix its direction before the full travel arrives.
        pan({{c.travel.x / 10, c.travel.y / 10}, c.travel});
        EXPECT_EQ(commits, std::vector<bool>{c.forward}) << "curl";
        // As a swipe, by the host's swipe direction.
        swipes.clear();
        // A prepared curl would take the pan for itself, so none may be left when the same travel
        // is to be read as a swipe.
        host.discardPreparedCurl();
        host.swipeDirection = c.direction;
        pan({c.travel});
        EXPECT_EQ(swipes, std::vector<bool>{c.forward}) << "swipe";
    }
    // Up is forward and left is forward whatever the direction, unless it reads right to left.
    for (const ReadingDirection direction : {ReadingDirection::leftToRight, ReadingDirection::rightToLeft}) {
        swipes.clear();
        host.swipeDirection = direction;
        pan({{0, -80}});
        pan({{0, 80}});
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the comma in the list would otherwise split the macro argument.
        EXPECT_EQ(swipes, (std::vector<bool>{true, false}));
    }
}

TEST_F(InputTest, ASwipeNeedsSeventyPointsInItsLongerDirection) {
    struct Case {
        const char* name;
        GraphicsPoint travel;
        std::vector<bool> swipes;
    };
    // The diagonals settle the tie: at 70 by 70 the horizontal direction wins. Right and up gives
    // false, where up alone would give true; left and down gives true, where down alone would give
    // false.
    const std::vector<Case> cases{
        {"70 left", {-70, 10}, {true}},       {"69 left", {-69, 10}, {}},
        {"70 up", {20, -70}, {true}},         {"69 down", {20, 69}, {}},
        {"70 down", {-20, 70}, {false}},      {"diagonal, read across", {70, -70}, {false}},
        {"diagonal left", {-70, 70}, {true}},
    };
    const auto check = [&](const char* how) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(how) + ": " + c.name);
            swipes.clear();
            // The first step is half the travel, at most 35 points along either axis, so the swipe
            // depends on where the pan ends.
            pan({{c.travel.x / 2, c.travel.y / 2}, c.travel});
            EXPECT_EQ(swipes, c.swipes);
            EXPECT_TRUE(commits.empty());
        }
    };
    check("no prepared curl");
    prepare(ReadingDirection::leftToRight);
    // A curl is prepared but may not be used, so pans must count as swipes again and the whole
    // table has to hold unchanged.
    host.mayUseInteractiveCurl = [] { return false; };
    check("interactive curl refused");
    // A cancelled pan is no swipe.
    swipes.clear();
    pan({{-200, 0}}, PanState::cancelled);
    EXPECT_TRUE(swipes.empty());
}

TEST_F(InputTest, TrackpadScrollingCurlsThroughTheSameDragButNotWhenRefused) {
    prepare(ReadingDirection::leftToRight);
    host.mayUseInteractiveCurl = [] { return false; };
    // The result tells whether the travel was taken as a curl. Here it is refused, and although
    // 200 of 300 points would be enough to turn, nothing is committed.
    EXPECT_FALSE(host.trackCurlDrag({-200, 0}, true, false));
    EXPECT_TRUE(commits.empty());
    host.mayUseInteractiveCurl = [] { return true; };
    EXPECT_TRUE(host.trackCurlDrag({-50, 0}, false, false));
    EXPECT_TRUE(host.trackCurlDrag({-200, 0}, true, false));
    EXPECT_EQ(commits, std::vector<bool>{true});
    host.preparedCurl.reset();
    EXPECT_FALSE(host.trackCurlDrag({-200, 0}, true, false));
}

TEST_F(InputTest, AHostWithoutASizeReportsNoDragAndNoTap) {
    // A separate host is needed because the fixture's own already has a size. It shares the
    // executor and the lists, so anything it reports would show up in the checks at the end.
    PageTransitionHost empty(main, hooks());
    empty.pageSwiped = [this](bool forward) { swipes.push_back(forward); };
    empty.contentTappedAt = [this](GraphicsPoint fractions) { taps.push_back(fractions); };
    int tapped = 0;
    empty.contentTapped = [&tapped] { ++tapped; };
    CurlPreparation curl;
    curl.image = current;
    curl.next = next;
    curl.committed = [this](bool forward) { commits.push_back(forward); };
    empty.preparedCurl = curl;
    // The second size has a width, so 250 / 300 could be worked out and would turn the page; the
    // missing height alone must be enough to stop it.
    for (const GraphicsSize size : {GraphicsSize{0, 0}, GraphicsSize{300, 0}}) {
        empty.layout(size);
        // Set again after the layout, since a change of size can drop the preparation and the case
        // would then pass without testing a prepared curl.
        empty.preparedCurl = curl;
        empty.swipedPaper({-10, 0}, PanState::began);
        empty.swipedPaper({-250, 0}, PanState::ended);
        EXPECT_FALSE(empty.trackCurlDrag({-250, 0}, true, false));
        // Both tap callbacks are set, so neither may fire: fractions of a host without a size
        // would mean dividing by zero.
        empty.handleContentTap({0, 0});
        EXPECT_FALSE(empty.dragRenderer);
        EXPECT_FALSE(empty.isHolding());
    }
    EXPECT_TRUE(swipes.empty());
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(taps.empty());
    EXPECT_EQ(tapped, 0);
}

TEST_F(InputTest, AClickIsReportedAsFractionsOfTheHostOrPlainly) {
    host.handleContentTap({75, 150});
    ASSERT_EQ(taps.size(), 1u);
    // 75 / 300 is 0.25 and 150 / 200 is 0.75. Both are exact in binary, so comparing for equality
    // is sound.
    EXPECT_EQ(taps[0], (GraphicsPoint{0.25, 0.75}));
    int tapped = 0;
    host.contentTapped = [&tapped] { ++tapped; };
    // With the callback for fractions removed, the click goes to the plain one, which gets no
    // position.
    host.contentTappedAt = nullptr;
    host.tappedContent({10, 10});
    EXPECT_EQ(tapped, 1);
}

TEST_F(InputTest, ClicksGiveWayToSelectionsAndHolding) {
    // While text is selected: the selection is cleared, the click not reported.
    host.setSelectingText(true, true);
    host.handleContentTap({10, 10});
    EXPECT_EQ(selectionsCleared, 1);
    EXPECT_TRUE(taps.empty());

    // Within half a second after the selection ended: ignored; at 0.5 s it counts again.
    main.advance(1s);
    // The selection ends at 1 s on the virtual clock, so clicks are ignored until 1.5 s: the one
    // at 1.499 s is dropped and the one at 1.5 s is reported.
    host.setSelectingText(false, true);
    main.advance(499ms);
    host.handleContentTap({10, 10});
    EXPECT_TRUE(taps.empty());
    main.advance(1ms);
    host.handleContentTap({10, 10});
    EXPECT_EQ(taps.size(), 1u);

    // While holding.
    host.holdImage(next, std::nullopt, false);
    host.handleContentTap({10, 10});
    EXPECT_EQ(taps.size(), 1u);
    // The count is still 1 from the first click: clicks dropped in the grace period or while
    // holding do not clear the selection either.
    EXPECT_EQ(selectionsCleared, 1);
}

TEST_F(InputTest, AClickRightAfterStartIsNotTakenForOneAfterASelection) {
    // No selection has ended yet: the first half second of the clock is no grace period.
    host.handleContentTap({30, 20});
    EXPECT_EQ(taps.size(), 1u);
}

TEST_F(InputTest, ASelectionStartingDuringADragAbandonsIt) {
    prepare(ReadingDirection::leftToRight);
    pan({{-20, 0}, {-100, 0}}, PanState::changed);
    ASSERT_TRUE(host.dragRenderer);
    // The second argument is false, so the selection is not in the content and the old layer stays
    // visible, as the flat page check requires.
    host.setSelectingText(true, false);
    EXPECT_TRUE(host.isSelectingText);
    expectFlatCurrentPage();
    // The rest of the pan does nothing while selecting.
    host.swipedPaper({-250, 0}, PanState::ended);
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(swipes.empty());
}

TEST_F(InputTest, APanMayNotBeginOnTextNorWhileSelecting) {
    // With no text test installed and nothing selected, a pan may begin anywhere.
    EXPECT_TRUE(host.panShouldBegin({100, 100}, {-20, 0}));
    std::vector<GraphicsPoint> asked;
    host.startsOnText = [&asked](GraphicsPoint point) {
        asked.push_back(point);
        return point.x > 100;
    };
    // The start point is the location less the translation.
    EXPECT_FALSE(host.panShouldBegin({100, 50}, {-20, 5}));
    EXPECT_TRUE(host.panShouldBegin({100, 50}, {20, 5}));
    EXPECT_EQ(asked, (std::vector<GraphicsPoint>{{120, 45}, {80, 45}}));
    host.setSelectingText(true, true);
    // The same pan was allowed a moment ago; only the selection refuses it now.
    EXPECT_FALSE(host.panShouldBegin({100, 50}, {20, 5}));
}

TEST_F(InputTest, AHeldPageStepsAsideForASelectionInTheContentOnly) {
    ASSERT_FALSE(host.layers().oldLayer.hidden);
    int asked = 0;
    host.mayUseInteractiveCurl = [&asked] {
        ++asked;
        return true;
    };
    // A selection in the content: the page image steps aside and comes back afterwards.
    host.setSelectingText(true, true);
    EXPECT_TRUE(host.layers().oldLayer.hidden);
    // The end of the selection brings the image back and asks once whether a curl may be used; the
    // start did not ask, so the count is 1.
    host.setSelectingText(false, true);
    EXPECT_FALSE(host.layers().oldLayer.hidden);
    EXPECT_EQ(host.layers().oldLayer.contents, current);
    EXPECT_EQ(asked, 1);  // so the owner can prepare the next curl
    // An overlay selection keeps it.
    host.setSelectingText(true, false);
    EXPECT_FALSE(host.layers().oldLayer.hidden);
    // It then moves into the content (the same selecting state): the image steps aside.
    host.setSelectingText(true, true);
    EXPECT_TRUE(host.layers().oldLayer.hidden);
    host.setSelectingText(false, false);
    EXPECT_FALSE(host.layers().oldLayer.hidden);
}

TEST_F(InputTest, WithoutAKeptPaperImageTheSurfaceShowsAfterASelection) {
    // The page was presented while the image was still kept. Once this is off, even a selection
    // outside the content hides the layer, and the end of the selection does not bring it back.
    host.keepsPaperImage = false;
    host.setSelectingText(true, false);
    EXPECT_TRUE(host.layers().oldLayer.hidden);
    host.setSelectingText(false, false);
    EXPECT_TRUE(host.layers().oldLayer.hidden);
}

TEST_F(InputTest, ADragEndsOnTheFlatPageWhenTheCurlIsRefusedOrDiscardedMidway) {
    bool allowed = true;
    host.mayUseInteractiveCurl = [&allowed] { return allowed; };
    // Refused midway (the page was zoomed): the rest of the pan is no curl.
    prepare(ReadingDirection::leftToRight);
    pan({{-20, 0}, {-100, 0}}, PanState::changed);
    ASSERT_TRUE(host.isHolding());
    // The callback holds the flag by reference, so the host sees the refusal at its next question,
    // in the middle of the running drag.
    allowed = false;
    // The refusal does more than return false: it also ends the curl at 100 points, drops the hold
    // and puts the flat page back.
    EXPECT_FALSE(host.trackCurlDrag({-120, 0}, false, false));
    expectFlatCurrentPage();
    allowed = true;

    // The owner discards the preparation midway.
    prepare(ReadingDirection::leftToRight);
    pan({{-20, 0}, {-100, 0}}, PanState::changed);
    ASSERT_TRUE(host.isHolding());
    // Discarding must also end the drag that is using the preparation, otherwise the half-curled
    // picture and the hold would remain with nothing left to finish them.
    host.discardPreparedCurl();
    expectFlatCurrentPage();
    EXPECT_TRUE(commits.empty());
}

TEST_F(InputTest, AResizeDuringADragEndsItOnTheFlatPage) {
    prepare(ReadingDirection::leftToRight);
    pan({{-20, 0}, {-100, 0}}, PanState::changed);
    ASSERT_TRUE(host.isHolding());
    host.layout({400, 300});
    EXPECT_FALSE(host.isHolding());
    EXPECT_FALSE(host.dragRenderer);
    // Unlike a drag that falls back on release, a resize drops the preparation too: its images and
    // layouts were made for the 300 by 200 host.
    EXPECT_FALSE(host.preparedCurl);
    EXPECT_TRUE(commits.empty());
}

}  // namespace
}  // namespace quillary::page_turn::page_transition_input_test
