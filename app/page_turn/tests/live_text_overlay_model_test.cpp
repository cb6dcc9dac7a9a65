#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/page_turn/live_text_overlay_model.h"
#include "app/page_turn/tests/support/fake_text_analyzer.h"
#include "base/async/manual_executor.h"

namespace quillary::page_turn {
namespace {

using testing::fakeAnalysis;

// A 400 × 300 image with two lines of two words, on an overlay of 800 × 600 points (two points a
// pixel).
std::shared_ptr<const TextAnalysis> twoLines() {
    return std::make_shared<const TextAnalysis>(
        fakeAnalysis(400, 300,
                     {{{"Live", {40, 40, 60, 20}}, {"Text", {110, 40, 60, 20}}},
                      {{"over", {40, 100, 60, 20}}, {"pages", {110, 100, 70, 20}}}}));
}

class OverlayModelTest : public ::testing::Test {
protected:
    OverlayModelTest() {
        model_.setBounds({800, 600});
        model_.textSelectionDidChange = [this] { reports_.push_back(model_.hasActiveTextSelection()); };
        model_.swiped = [this](GraphicsPoint translation) { swipes_.push_back(translation); };
    }

    void show(std::shared_ptr<const TextAnalysis> analysis) {
        model_.setAnalysis(std::move(analysis));
        model_.setPreferredInteractionTypes(LiveTextInteraction::textSelection);
    }

    ManualExecutor main_;
    LiveTextOverlayModel model_{main_};
    std::vector<bool> reports_;
    std::vector<GraphicsPoint> swipes_;
};

TEST_F(OverlayModelTest, TakesEventsOnlyOverWordsOfAnAnalysisOrAnywhereWhileSelecting) {
    const GraphicsPoint overWord{100, 100};  // "Live": pixels 40…100 × 40…60 are points 80…200 × 80…120
    const GraphicsPoint margin{700, 500};
    EXPECT_FALSE(model_.takesEvent(overWord));
    EXPECT_FALSE(model_.hasInteractiveItem(overWord));
    model_.setAnalysis(twoLines());
    // An analysis with interaction none offers no items.
    EXPECT_FALSE(model_.hasInteractiveItem(overWord));
    model_.setPreferredInteractionTypes(LiveTextInteraction::textSelection);
    EXPECT_TRUE(model_.hasInteractiveItem(overWord));
    EXPECT_TRUE(model_.takesEvent(overWord));
    EXPECT_FALSE(model_.hasInteractiveItem(margin));
    EXPECT_FALSE(model_.takesEvent(margin));
    // The gap between two words of a line is no word.
    EXPECT_FALSE(model_.hasInteractiveItem({210, 100}));

    model_.beginDrag(overWord);
    model_.dragTo({300, 100});
    EXPECT_TRUE(model_.hasActiveTextSelection());
    EXPECT_TRUE(model_.takesEvent(margin));
    EXPECT_FALSE(model_.hasInteractiveItem(margin));
}

TEST_F(OverlayModelTest, TheContentsRectPlacesTheImageInTheOverlay) {
    // The image in the right half of the overlay.
    model_.contentsRect = [] { return GraphicsRect{0.5, 0, 0.5, 1}; };
    show(twoLines());
    EXPECT_EQ(model_.wordRect(0), (GraphicsRect{440, 80, 60, 40}));
    EXPECT_TRUE(model_.hasInteractiveItem({450, 100}));
    EXPECT_FALSE(model_.hasInteractiveItem({100, 100}));
}

TEST_F(OverlayModelTest, DraggingSelectsWordsInReadingOrderAndReportsOnTheMainExecutor) {
    show(twoLines());
    model_.beginDrag({300, 100});   // on "Text"
    model_.dragTo({100, 220});      // on "over", the next line: backwards is fine too
    EXPECT_TRUE(reports_.empty());  // reported by a job, not within the drag
    main_.runReady();
    EXPECT_EQ(reports_, std::vector<bool>{true});
    ASSERT_TRUE(model_.selection());
    EXPECT_EQ(model_.selection()->first, 1u);
    EXPECT_EQ(model_.selection()->last, 2u);
    EXPECT_EQ(model_.selectedText(), "Text\nover");
    EXPECT_EQ(model_.selectionRects(), (std::vector<GraphicsRect>{{220, 80, 120, 40}, {80, 200, 120, 40}}));

    // Past the end of a line, below the text: the nearest word of the nearest line.
    model_.dragTo({790, 590});
    EXPECT_EQ(model_.selectedText(), "Text\nover pages");
    model_.endDrag({490, 490});
    main_.runReady();
    EXPECT_TRUE(swipes_.empty());
    EXPECT_TRUE(model_.hasActiveTextSelection());

    model_.resetSelection();
    main_.runReady();
    EXPECT_FALSE(model_.hasActiveTextSelection());
    EXPECT_EQ(reports_, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(model_.selectedText(), "");
}

TEST_F(OverlayModelTest, ADragThatSelectsNothingIsASwipe) {
    show(twoLines());
    // With a selection the overlay takes a drag in the margin: it ends the selection and selects nothing.
    model_.beginDrag({100, 100});
    model_.dragTo({300, 100});
    model_.endDrag({200, 0});
    main_.runReady();
    model_.beginDrag({700, 500});
    model_.dragTo({500, 500});
    model_.endDrag({-200, 0});
    main_.runReady();
    EXPECT_FALSE(model_.hasActiveTextSelection());
    ASSERT_EQ(swipes_.size(), 1u);
    EXPECT_EQ(swipes_[0], (GraphicsPoint{-200, 0}));
    EXPECT_EQ(reports_, (std::vector<bool>{true, false}));
}

TEST_F(OverlayModelTest, APressThatBarelyMovesIsAClickAndAShortDragNoSwipe) {
    show(twoLines());
    model_.setClickDistance(5);
    // A click on a word, with a pixel of jitter: no selection, no swipe (the click turns the page).
    model_.beginDrag({100, 100});
    model_.dragTo({103, 101});
    model_.endDrag({3, 1});
    main_.runReady();
    EXPECT_FALSE(model_.hasActiveTextSelection());
    EXPECT_TRUE(reports_.empty());
    EXPECT_TRUE(swipes_.empty());
    // Past the click distance the same press selects.
    model_.beginDrag({100, 100});
    model_.dragTo({107, 100});
    EXPECT_EQ(model_.selectedText(), "Live");
    model_.endDrag({7, 0});
    // In the margin, with a selection: shorter than a swipe is nothing, a swipe's distance is one.
    for (const double travel : {-69.0, -70.0}) {
        model_.beginDrag({700, 500});
        model_.dragTo({700 + travel, 500});
        model_.endDrag({travel, 0});
    }
    ASSERT_EQ(swipes_.size(), 1u);
    EXPECT_EQ(swipes_[0], (GraphicsPoint{-70, 0}));
    // Vertical travel counts too.
    model_.beginDrag({700, 500});
    model_.dragTo({700, 420});
    model_.endDrag({0, -80});
    ASSERT_EQ(swipes_.size(), 2u);
    EXPECT_EQ(swipes_[1], (GraphicsPoint{0, -80}));
}

TEST_F(OverlayModelTest, ANewAnalysisOrNoneDropsTheSelectionWithoutReporting) {
    show(twoLines());
    model_.beginDrag({100, 100});
    model_.dragTo({300, 100});
    model_.endDrag({200, 0});
    main_.runReady();
    reports_.clear();
    show(twoLines());
    EXPECT_FALSE(model_.hasActiveTextSelection());
    model_.setAnalysis(nullptr);
    main_.runReady();
    EXPECT_TRUE(reports_.empty());
    EXPECT_FALSE(model_.takesEvent({100, 100}));
    EXPECT_TRUE(model_.selectionRects().empty());
}

TEST_F(OverlayModelTest, AReportAfterTheModelWentDoesNothing) {
    auto model = std::make_unique<LiveTextOverlayModel>(main_);
    int reports = 0;
    model->textSelectionDidChange = [&] { ++reports; };
    model->setBounds({800, 600});
    model->setAnalysis(twoLines());
    model->setPreferredInteractionTypes(LiveTextInteraction::textSelection);
    model->beginDrag({100, 100});
    model->dragTo({300, 100});
    model.reset();
    main_.runReady();
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace quillary::page_turn
