// The page-transition host's recognizers on a real widget under the virtual display, with the
// pointer driven by xdotool through the X test extension: a drag curls and turns the page, a
// short drag leaves it flat, a click reaches the owner. Each step waits for what the host shows,
// never for a time. QUILLARY_SCREENSHOTS names a folder to keep the curl's frame in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/drawingarea.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/window.h>

#include "app/page_turn/page_transition_view.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "base/async/manual_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/graphics/graphics_context.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::page_turn::page_transition_input_view_test {
namespace {

using catalog::ReadingDirection;
using namespace std::chrono_literals;

constexpr int width = 400;
constexpr int height = 300;
// However loaded the machine: what is waited for comes after every event before it.
constexpr std::chrono::milliseconds patience = std::chrono::minutes(2);

class InputViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "xdotool needs an X display";
        if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
            frames_ = kept;
            std::filesystem::create_directories(frames_);
        } else {
            frames_ = temporary_.path();
        }
        first_ = testing::bookPage(width, height, {0.98, 0.95, 0.85, 1}, {0.8, 0.1, 0.1, 1});
        second_ = testing::bookPage(width, height, {0.75, 0.85, 1.0, 1}, {0.1, 0.2, 0.8, 1});

        auto* surface = Gtk::make_managed<Gtk::DrawingArea>();
        surface->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cairo, int w, int h) {
            GraphicsContext context(cairo->cobj());
            context.fillRect({0, 0, double(w), double(h)}, {0.5, 0.5, 0.5, 1});
        });
        surface->set_content_width(width);
        surface->set_content_height(height);
        // The content's own gestures, as a text view's selection and clicks would be.
        auto contentDrag = Gtk::GestureDrag::create();
        contentDrag->signal_drag_end().connect([this](double, double) { ++contentDragsEnded_; });
        contentDrag->signal_cancel().connect([this](Gdk::EventSequence*) { ++contentDragsCancelled_; });
        surface->add_controller(contentDrag);
        auto contentClick = Gtk::GestureClick::create();
        contentClick->signal_released().connect([this](int, double, double) { ++contentClicks_; });
        surface->add_controller(contentClick);
        view_ = Gtk::make_managed<PageTransitionView>(*surface, main_);
        window_ = new Gtk::Window();
        window_->set_resizable(false);
        window_->set_child(*view_);
        window_->present();
        ASSERT_TRUE(ui::testing::runUntil([&] { return view_->get_mapped() && view_->get_width() == width; }));

        PageTransitionHost& host = view_->host();
        host.paperAspectRatio = 0.75;
        host.keepsPaperImage = true;
        host.presentPage(first_, PageTurnAnimation::instant, ReadingDirection::leftToRight, true, std::nullopt);
        host.contentTappedAt = [this](GraphicsPoint fractions) { taps_.push_back(fractions); };
        host.installContentTap([](GraphicsPoint) { return true; });
        host.installSwipeRecognizer();
        CurlPreparation curl;
        curl.image = first_;
        curl.next = second_;
        curl.committed = [this](bool forward) { commits_.push_back(forward); };
        host.preparedCurl = curl;

        pointer_ = std::make_unique<ui::testing::XdotoolPointer>(*view_);
    }

    void TearDown() override {
        pointer_.reset();  // the pointer parked again, seen leaving
        if (window_) {
            window_->hide();
            delete window_;
        }
        main_.run();
        ui::testing::runFor(20ms);
    }

    ManualExecutor main_;
    test_support::TemporaryFolder temporary_;
    std::filesystem::path frames_;
    SharedPageImage first_;
    SharedPageImage second_;
    PageTransitionView* view_ = nullptr;
    Gtk::Window* window_ = nullptr;
    std::unique_ptr<ui::testing::XdotoolPointer> pointer_;
    std::vector<bool> commits_;
    std::vector<GraphicsPoint> taps_;
    int contentDragsEnded_ = 0;
    int contentDragsCancelled_ = 0;
    int contentClicks_ = 0;
};

TEST_F(InputViewTest, ALeftwardDragOf200PointsCurlsThePageAndTurnsIt) {
    PageTransitionHost& host = view_->host();
    pointer_->moveTo(350, 150);
    pointer_->press({{330, 150}, {250, 152}, {150, 155}});
    // 200 of 400 points: the page curled halfway under the pointer.
    ASSERT_TRUE(ui::testing::runUntil([&] { return host.dragRenderer && host.dragProgress == 0.5; }, patience));
    EXPECT_TRUE(host.isHolding());
    EXPECT_TRUE(host.dragForward);
    const SharedPageImage shown = host.layers().oldLayer.contents;
    EXPECT_TRUE(shown && shown != first_ && shown != second_);
    ui::testing::runFor(20ms);
    EXPECT_TRUE(ui::testing::renderToPNG(*window_, frames_ / "curl-drag-halfway.png"));

    pointer_->release();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !commits_.empty(); }, patience));
    EXPECT_EQ(commits_, std::vector<bool>{true});
    // The next page is held at once, flat, until the owner presents it.
    EXPECT_FALSE(host.dragRenderer);
    EXPECT_TRUE(host.isHolding());
    EXPECT_FALSE(host.isAnimating());
    EXPECT_EQ(host.layers().oldLayer.contents, second_);
    EXPECT_TRUE(taps_.empty());
    // The host claimed the drag: the content's own drag was cancelled.
    EXPECT_EQ(contentDragsCancelled_, 1);
}

TEST_F(InputViewTest, ADragThatStartsOnTextStaysTheContents) {
    PageTransitionHost& host = view_->host();
    // The upper third holds text.
    host.startsOnText = [](GraphicsPoint point) { return point.y < 100; };
    pointer_->moveTo(350, 50);
    ui::testing::xdotool("mousedown 1 " + pointer_->to(330, 50) + " " + pointer_->to(250, 52) + " " +
                         pointer_->to(150, 55) + " mouseup 1");
    ASSERT_TRUE(ui::testing::runUntil([&] { return contentDragsEnded_ == 1; }, patience));
    EXPECT_EQ(contentDragsCancelled_, 0);
    EXPECT_FALSE(host.dragRenderer);
    EXPECT_FALSE(host.isHolding());
    EXPECT_TRUE(commits_.empty());
    EXPECT_EQ(host.layers().oldLayer.contents, first_);
}

TEST_F(InputViewTest, AShortDragReturnsThePageFlat) {
    PageTransitionHost& host = view_->host();
    pointer_->moveTo(300, 150);
    pointer_->press({{295, 150}, {290, 150}});
    ASSERT_TRUE(ui::testing::runUntil([&] { return host.dragRenderer.has_value(); }, patience));
    pointer_->release();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !host.dragRenderer; }, patience));
    EXPECT_TRUE(commits_.empty());
    EXPECT_FALSE(host.isHolding());
    EXPECT_EQ(host.presentedImage, first_);
    EXPECT_EQ(host.layers().oldLayer.contents, first_);
    EXPECT_FALSE(host.layers().oldLayer.hidden);
    EXPECT_TRUE(host.preparedCurl);
    EXPECT_TRUE(taps_.empty());
}

TEST_F(InputViewTest, AClickReachesTheOwnerAsFractionsOfTheHost) {
    pointer_->moveTo(100, 225);
    pointer_->click();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !taps_.empty(); }, patience));
    ASSERT_EQ(taps_.size(), 1u);
    EXPECT_NEAR(taps_[0].x, 0.25, 1.0 / width);
    EXPECT_NEAR(taps_[0].y, 0.75, 1.0 / height);
    EXPECT_TRUE(commits_.empty());
    EXPECT_FALSE(view_->host().isHolding());
    // Never claimed: the content had its click too.
    EXPECT_EQ(contentClicks_, 1);
}

}  // namespace
}  // namespace quillary::page_turn::page_transition_input_view_test
