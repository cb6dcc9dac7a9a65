// Live Text over a real page-transition host under the virtual display, with a fake analyser on
// the test loop's virtual clock; selections are made through the overlay's model, clicks through
// the click gesture's delegate and GTK's picking, as the pointer would reach them.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include "app/page_turn/paper_live_text.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "app/page_turn/tests/support/fake_text_analyzer.h"
#include "base/async/manual_executor.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn {
namespace {

using namespace std::chrono_literals;
using testing::fakeAnalysis;
using testing::FakeTextAnalyzer;

constexpr int width = 400;
constexpr int height = 300;
// Over the word "Live" of the first image, and in its margin.
constexpr GraphicsPoint overWord{70, 50};
constexpr GraphicsPoint margin{350, 250};

class PaperLiveTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        first_ = page_turn::testing::bookPage(width, height, {0.98, 0.95, 0.85, 1}, {0.8, 0.1, 0.1, 1});
        second_ = page_turn::testing::bookPage(width, height, {0.75, 0.85, 1.0, 1}, {0.1, 0.2, 0.8, 1});
        analyzer_ = std::make_shared<FakeTextAnalyzer>(main_);
        analyzer_->analyses[first_.get()] =
            fakeAnalysis(width, height, {{{"Live", {40, 40, 60, 20}}, {"Text", {110, 40, 60, 20}}}});
        analyzer_->analyses[second_.get()] = fakeAnalysis(width, height, {{{"second", {200, 200, 80, 20}}}});

        content_ = Gtk::make_managed<Gtk::DrawingArea>();
        content_->set_content_width(width);
        content_->set_content_height(height);
        view_ = Gtk::make_managed<PageTransitionView>(*content_, main_);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_resizable(false);
        window_->set_child(*view_);
        window_->present();
        ASSERT_TRUE(ui::testing::runUntil([&] { return view_->get_mapped() && view_->get_width() == width; }));
        view_->host().contentTappedAt = [this](GraphicsPoint fractions) { taps_.push_back(fractions); };
    }

    void TearDown() override {
        liveText_.reset();
        if (window_) window_->hide();
        window_.reset();
        main_.run();
        ui::testing::runFor(20ms);
    }

    PaperLiveText& makeLiveText() {
        liveText_ = std::make_unique<PaperLiveText>(*view_, analyzer_, main_);
        liveText_->selectionChanged = [this](bool selected) { selections_.push_back(selected); };
        ui::testing::runUntil([&] { return liveText_->container().get_width() == width; });
        return *liveText_;
    }

    LiveTextOverlayModel& overlay() { return liveText_->container().overlay().model(); }

    void selectFirstLine() {
        overlay().beginDrag(overWord);
        overlay().dragTo({150, 50});
        overlay().endDrag({80, 0});
        main_.runReady();
        ASSERT_EQ(overlay().selectedText(), "Live Text");
    }

    // What GTK picks at a point of the host.
    bool overlayPicked(GraphicsPoint point) {
        GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(view_->gobj()), point.x, point.y, GTK_PICK_DEFAULT);
        return picked == GTK_WIDGET(liveText_->container().overlay().gobj()) ||
               picked == GTK_WIDGET(liveText_->container().gobj());
    }

    ManualExecutor main_;
    SharedPageImage first_;
    SharedPageImage second_;
    std::shared_ptr<FakeTextAnalyzer> analyzer_;
    Gtk::DrawingArea* content_ = nullptr;
    PageTransitionView* view_ = nullptr;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<PaperLiveText> liveText_;
    std::vector<bool> selections_;
    std::vector<GraphicsPoint> taps_;
};

TEST_F(PaperLiveTextTest, AttachesItsContainerAboveTheHostAndAClickGesture) {
    PaperLiveText& liveText = makeLiveText();
    EXPECT_TRUE(view_->holdsOverlayView(liveText.container()));
    EXPECT_EQ(liveText.container().get_parent(), view_);
    EXPECT_EQ(gtk_widget_get_last_child(GTK_WIDGET(view_->gobj())), GTK_WIDGET(liveText.container().gobj()));
    EXPECT_EQ(liveText.container().get_height(), height);
    EXPECT_EQ(overlay().preferredInteractionTypes(), LiveTextInteraction::none);
    EXPECT_FALSE(overlay().analysis());
}

TEST_F(PaperLiveTextTest, TheSameImageTwiceIsAnalysedOnceAndKeepsTheSelection) {
    PaperLiveText& liveText = makeLiveText();
    liveText.analyze(first_);
    EXPECT_TRUE(liveText.isAnalyzing());
    main_.advance(1s);
    ASSERT_TRUE(overlay().analysis());
    EXPECT_EQ(overlay().preferredInteractionTypes(), LiveTextInteraction::textSelection);
    selectFirstLine();
    EXPECT_EQ(selections_, std::vector<bool>{true});

    liveText.analyze(first_);
    main_.advance(2s);
    EXPECT_EQ(analyzer_->requested.size(), 1u);
    EXPECT_EQ(overlay().selectedText(), "Live Text");
    EXPECT_EQ(selections_, std::vector<bool>{true});
    // None twice is nothing too.
    liveText.analyze(nullptr);
    liveText.analyze(nullptr);
    EXPECT_EQ(selections_, (std::vector<bool>{true, false}));
}

TEST_F(PaperLiveTextTest, NoneAfterAnImageCancelsTheAnalysisAndClearsTheOverlay) {
    PaperLiveText& liveText = makeLiveText();
    liveText.analyze(first_);
    main_.advance(1s);
    selectFirstLine();

    // A second image under way, then none.
    liveText.analyze(second_);
    EXPECT_FALSE(overlay().analysis());
    EXPECT_EQ(selections_, (std::vector<bool>{true, false}));
    liveText.analyze(nullptr);
    EXPECT_FALSE(liveText.isAnalyzing());
    EXPECT_FALSE(liveText.analyzed());
    main_.advance(2s);
    EXPECT_EQ(analyzer_->finished, 2);
    EXPECT_EQ(analyzer_->finishedCancelled, 1);
    EXPECT_FALSE(overlay().analysis());
    EXPECT_EQ(overlay().preferredInteractionTypes(), LiveTextInteraction::none);
    EXPECT_FALSE(overlay().takesEvent(overWord));
    EXPECT_EQ(selections_, (std::vector<bool>{true, false}));

    // None while text is selected reports the end of the selection, once.
    liveText.analyze(first_);
    main_.advance(1s);
    selectFirstLine();
    liveText.analyze(nullptr);
    main_.runReady();
    EXPECT_EQ(selections_, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PaperLiveTextTest, AnOlderAnalysisFinishingAfterANewerImageNeverReachesTheOverlay) {
    PaperLiveText& liveText = makeLiveText();
    analyzer_->delays[first_.get()] = 3s;
    analyzer_->delays[second_.get()] = 1s;
    liveText.analyze(first_);
    main_.advance(500ms);
    liveText.analyze(second_);
    main_.advance(1s);
    ASSERT_TRUE(overlay().analysis());
    EXPECT_EQ(overlay().analysis()->words.at(0).text, "second");
    main_.advance(3s);
    EXPECT_EQ(analyzer_->finished, 2);
    EXPECT_EQ(overlay().analysis()->words.at(0).text, "second");

    // Nor when the newer one is still under way.
    analyzer_->delays[first_.get()] = 1s;
    analyzer_->delays[second_.get()] = 3s;
    liveText.analyze(first_);
    main_.advance(500ms);
    liveText.analyze(second_);
    main_.advance(1s);
    EXPECT_FALSE(overlay().analysis());
    main_.advance(3s);
    ASSERT_TRUE(overlay().analysis());
    EXPECT_EQ(overlay().analysis()->words.at(0).text, "second");
}

TEST_F(PaperLiveTextTest, AFailedAnalysisShowsNoneAndReportsNothing) {
    PaperLiveText& liveText = makeLiveText();
    analyzer_->fails = true;
    liveText.analyze(first_);
    main_.advance(2s);
    EXPECT_FALSE(liveText.isAnalyzing());
    EXPECT_FALSE(overlay().analysis());
    EXPECT_TRUE(selections_.empty());
    EXPECT_FALSE(liveText.clickShouldAttempt(overWord));
}

TEST_F(PaperLiveTextTest, OnlyClicksWhereTheOverlayTakesEventsReachItAndTheyReachTheHost) {
    PaperLiveText& liveText = makeLiveText();
    // Without an analysis the overlay takes no click: the content is picked.
    EXPECT_FALSE(overlayPicked(overWord));
    EXPECT_FALSE(liveText.clickShouldAttempt(overWord));

    liveText.analyze(first_);
    main_.advance(1s);
    EXPECT_TRUE(overlayPicked(overWord));
    EXPECT_TRUE(liveText.clickShouldAttempt(overWord));
    EXPECT_FALSE(overlayPicked(margin));
    EXPECT_FALSE(liveText.clickShouldAttempt(margin));
    EXPECT_EQ(gtk_widget_pick(GTK_WIDGET(view_->gobj()), margin.x, margin.y, GTK_PICK_DEFAULT),
              GTK_WIDGET(content_->gobj()));

    // A click over a word is the host's click on the content.
    liveText.clicked(overWord);
    ASSERT_EQ(taps_.size(), 1u);
    EXPECT_DOUBLE_EQ(taps_[0].x, overWord.x / width);
    EXPECT_DOUBLE_EQ(taps_[0].y, overWord.y / height);

    // While a selection exists the overlay takes clicks anywhere.
    selectFirstLine();
    EXPECT_TRUE(overlayPicked(margin));
    EXPECT_TRUE(liveText.clickShouldAttempt(margin));
}

TEST_F(PaperLiveTextTest, WithoutSupportAnalyzeDoesNothing) {
    analyzer_->supported = false;
    PaperLiveText& liveText = makeLiveText();
    EXPECT_FALSE(liveText.isSupported());
    liveText.analyze(first_);
    main_.advance(2s);
    EXPECT_TRUE(analyzer_->requested.empty());
    EXPECT_FALSE(liveText.analyzed());
    EXPECT_FALSE(overlay().analysis());
}

TEST_F(PaperLiveTextTest, AfterDetachTheHostHoldsNeitherTheContainerNorTheClickGesture) {
    const auto controllers = [&] {
        GListModel* list = gtk_widget_observe_controllers(GTK_WIDGET(view_->gobj()));
        std::vector<std::string> names;
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(list, i));
            if (const char* name = gtk_event_controller_get_name(controller)) names.emplace_back(name);
            g_object_unref(controller);
        }
        g_object_unref(list);
        return names;
    };
    PaperLiveText& liveText = makeLiveText();
    const std::vector<std::string> attached = controllers();
    EXPECT_EQ(std::count(attached.begin(), attached.end(), "liveTextClick"), 1);
    liveText.analyze(first_);
    liveText.detach();
    EXPECT_FALSE(view_->holdsOverlayView(liveText.container()));
    EXPECT_EQ(liveText.container().get_parent(), nullptr);
    const std::vector<std::string> left = controllers();
    EXPECT_EQ(std::count(left.begin(), left.end(), "liveTextClick"), 0);
    EXPECT_FALSE(liveText.isAnalyzing());
    EXPECT_FALSE(liveText.analyzed());
    EXPECT_FALSE(liveText.clickShouldAttempt(overWord));
    main_.advance(2s);
    EXPECT_FALSE(overlay().analysis());
    // Detaching twice does nothing more.
    liveText.detach();
}

TEST_F(PaperLiveTextTest, ClicksAreIgnoredOnceTheHostHasGone) {
    PaperLiveText& liveText = makeLiveText();
    liveText.analyze(first_);
    main_.advance(1s);
    window_->hide();
    window_.reset();  // the view goes with its window
    ui::testing::runFor(20ms);
    EXPECT_EQ(liveText.host(), nullptr);
    EXPECT_FALSE(liveText.clickShouldAttempt(overWord));
    liveText.clicked(overWord);
    EXPECT_TRUE(taps_.empty());
    liveText.detach();
}

}  // namespace
}  // namespace quillary::page_turn
