// The page-transition host's widget over a real surface under the virtual display: each effect
// turns between two page images, with frames drawn at 0, 0.15 and 0.3 s of a clock the test
// moves. The pixel checks compare paper colours with a wide margin, so they hold under GSK's GL
// renderer (llvmpipe here) and its cairo renderer alike. QUILLARY_SCREENSHOTS names a folder to
// keep the frames in (transition-<effect>-<appearance>-<time>.png).

#include <adwaita.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <iostream>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include "app/page_turn/page_transition_view.h"
#include "app/page_turn/tests/page_turn_test_images.h"
#include "base/async/manual_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/graphics/graphics_context.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::page_turn::page_transition_view_test {
namespace {

using catalog::ReadingDirection;
using namespace std::chrono_literals;

constexpr int width = 400;
constexpr int height = 300;
const GraphicsColor contentGrey{0.5, 0.5, 0.5, 1};
const GraphicsColor firstPaper{0.98, 0.95, 0.85, 1};  // cream
const GraphicsColor secondPaper{0.75, 0.85, 1.0, 1};  // pale blue

// One page on a 400 × 300 surface: the paper fit of 0.75 (225 wide at x 87.5), edges of 6
// points either side and a gutter line down the middle.
const ReaderThickness::Layout bookLayout{{0, 0, width, height}, {87.5, 0, 225, height}, 6, 6, 200};

struct Pixel {
    int red, green, blue;
};

class PageTransitionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
            frames_ = kept;
            std::filesystem::create_directories(frames_);
        } else {
            frames_ = temporary_.path();
        }
        first_ = testing::bookPage(width, height, firstPaper, {0.8, 0.1, 0.1, 1});
        second_ = testing::bookPage(width, height, secondPaper, {0.1, 0.2, 0.8, 1});

        auto* surface = Gtk::make_managed<Gtk::DrawingArea>();
        surface->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cairo, int w, int h) {
            GraphicsContext context(cairo->cobj());
            context.fillRect({0, 0, double(w), double(h)}, contentGrey);
        });
        surface->set_content_width(width);
        surface->set_content_height(height);
        content_ = surface;
        view_ = Gtk::make_managed<PageTransitionView>(*surface, main_, [this] { return clock_; });
        window_ = new Gtk::Window();
        window_->set_resizable(false);
        window_->set_child(*view_);
        window_->present();
        ASSERT_TRUE(ui::testing::runUntil([&] { return view_->get_mapped() && view_->get_width() == width; }));
        PageTransitionHost& host = view_->host();
        host.paperAspectRatio = 0.75;
        host.keepsPaperImage = true;
    }

    void TearDown() override {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
        if (window_) {
            window_->hide();
            delete window_;
        }
        main_.run();
        ui::testing::runFor(20ms);
    }

    // The first page shown, idle, at clock time 0.
    void showFirstPage() {
        clock_ = 0;
        view_->host().presentPage(first_, PageTurnAnimation::instant, ReadingDirection::leftToRight, true, bookLayout);
    }

    // The window drawn at clock time `time` into `name`.png, read back.
    cairo_surface_t* frameAt(double time, const std::string& name) {
        const SharedPageImage shown = view_->host().layers().oldLayer.contents;
        const bool curling = view_->host().hasPlayback() && time > clock_;
        clock_ = time;
        view_->queue_draw();
        // A curl renders its frame on the next frame-clock tick.
        if (curling) {
            EXPECT_TRUE(ui::testing::runUntil([&] { return view_->host().layers().oldLayer.contents != shown; }));
        }
        ui::testing::runFor(20ms);
        const std::filesystem::path file = frames_ / ("transition-" + name + ".png");
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, file)) << name;
        cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
        EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << name;
        return image;
    }

    static Pixel pixel(cairo_surface_t* image, int x, int y) {
        cairo_surface_flush(image);
        const int scaleX = cairo_image_surface_get_width(image) / width;
        const int scaleY = cairo_image_surface_get_height(image) / height;
        const unsigned char* data = cairo_image_surface_get_data(image);
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + y * scaleY * cairo_image_surface_get_stride(image));
        const std::uint32_t value = row[x * scaleX];
        return {int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF)};
    }

    static void expectColour(cairo_surface_t* image, int x, int y, const GraphicsColor& colour, const char* what) {
        const Pixel p = pixel(image, x, y);
        EXPECT_NEAR(p.red, colour.red * 255, 12) << what << " at " << x << ", " << y;
        EXPECT_NEAR(p.green, colour.green * 255, 12) << what << " at " << x << ", " << y;
        EXPECT_NEAR(p.blue, colour.blue * 255, 12) << what << " at " << x << ", " << y;
    }

    std::string rendererName() const {
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_->gobj()));
        return renderer ? G_OBJECT_TYPE_NAME(renderer) : "none";
    }

    // Plays `effect` forward from the first page to the second, with frames at 0, 0.15 and
    // 0.3 s, then lets the finishing task (or the last curl tick) end it. The frames, freed by
    // the caller.
    std::array<cairo_surface_t*, 3> turn(PageTurnAnimation effect, const std::string& appearance) {
        showFirstPage();
        view_->host().presentPage(second_, effect, ReadingDirection::leftToRight, true, bookLayout);
        const std::string name = std::string(rawValue(effect)) + "-" + appearance;
        std::array<cairo_surface_t*, 3> frames{frameAt(0, name + "-0.00"), frameAt(0.15, name + "-0.15"),
                                               frameAt(0.3, name + "-0.30")};
        return frames;
    }

    void finishTurn() {
        clock_ = 0.5;
        main_.advance(320ms);
        EXPECT_TRUE(ui::testing::runUntil([&] { return !view_->host().isAnimating(); }));
        EXPECT_FALSE(view_->host().isHolding());
    }

    ManualExecutor main_;
    double clock_ = 0;
    test_support::TemporaryFolder temporary_;
    std::filesystem::path frames_;
    SharedPageImage first_;
    SharedPageImage second_;
    Gtk::Widget* content_ = nullptr;
    PageTransitionView* view_ = nullptr;
    Gtk::Window* window_ = nullptr;
};

TEST_F(PageTransitionViewTest, TheOverlaysTakeNoInputAndTheContentFillsTheHost) {
    std::cout << "GSK renderer: " << rendererName() << std::endl;
    RecordProperty("gskRenderer", rendererName());
    EXPECT_EQ(content_->get_parent(), view_);
    EXPECT_EQ(content_->get_width(), width);
    EXPECT_EQ(content_->get_height(), height);
    for (const char* name : {"pageTransitionOverlay", "pageTransitionBindingOverlay"}) {
        Gtk::Widget* overlay = ui::testing::findByName(*view_, name);
        ASSERT_TRUE(overlay) << name;
        EXPECT_FALSE(overlay->get_can_target()) << name;
        EXPECT_EQ(overlay->get_width(), width) << name;
    }
    // A click in the middle of the shown page lands on the content.
    showFirstPage();
    ui::testing::runFor(20ms);
    EXPECT_EQ(view_->pick(200, 150), content_);
}

TEST_F(PageTransitionViewTest, EachEffectTurnsBetweenTwoPageImages) {
    for (const char* appearance : {"light", "dark"}) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), std::string(appearance) == "dark"
                                                                                ? ADW_COLOR_SCHEME_FORCE_DARK
                                                                                : ADW_COLOR_SCHEME_FORCE_LIGHT);
        ui::testing::runFor(20ms);
        for (PageTurnAnimation effect :
             {PageTurnAnimation::instant, PageTurnAnimation::slide, PageTurnAnimation::slideOnePage,
              PageTurnAnimation::stackedSlide, PageTurnAnimation::crossfade, PageTurnAnimation::curl}) {
            SCOPED_TRACE(std::string(rawValue(effect)) + " " + appearance);
            const auto frames = turn(effect, appearance);
            cairo_surface_t* start = frames[0];
            cairo_surface_t* middle = frames[1];
            cairo_surface_t* end = frames[2];
            // Below the text lines, inside the paper.
            constexpr int y = 285;
            switch (effect) {
                case PageTurnAnimation::instant:
                    EXPECT_FALSE(view_->host().isAnimating());
                    expectColour(start, 150, y, secondPaper, "the new page at once");
                    break;
                case PageTurnAnimation::slide:
                    expectColour(start, 150, y, firstPaper, "the old page");
                    // Halfway the old page's right half fills the left, the new page's left half the right.
                    expectColour(middle, 30, y, firstPaper, "the old page moving off");
                    expectColour(middle, 300, y, secondPaper, "the new page moving in");
                    expectColour(end, 150, y, secondPaper, "the new page");
                    break;
                case PageTurnAnimation::slideOnePage:
                    // Only inside the paper; the surface shows outside it.
                    expectColour(middle, 40, y, contentGrey, "the surface outside the paper");
                    expectColour(middle, 150, y, firstPaper, "the old page, half a page on");
                    expectColour(middle, 290, y, secondPaper, "the new page coming in");
                    // A spread moved by one page: the old right page now on the left.
                    expectColour(end, 150, y, firstPaper, "the old page, a page on");
                    expectColour(end, 250, y, secondPaper, "the new page in place");
                    break;
                case PageTurnAnimation::stackedSlide:
                    // The old page, placed by the paper fit, slides off over the new one.
                    expectColour(middle, 20, y, firstPaper, "the old page moving off");
                    expectColour(middle, 250, y, secondPaper, "the new page beneath");
                    expectColour(end, 150, y, secondPaper, "the new page");
                    break;
                case PageTurnAnimation::crossfade: {
                    const GraphicsColor mixed{(firstPaper.red + secondPaper.red) / 2,
                                              (firstPaper.green + secondPaper.green) / 2,
                                              (firstPaper.blue + secondPaper.blue) / 2, 1};
                    expectColour(start, 150, y, firstPaper, "the old page");
                    expectColour(middle, 150, y, mixed, "half of each");
                    expectColour(end, 150, y, secondPaper, "the new page");
                    break;
                }
                case PageTurnAnimation::curl:
                    EXPECT_TRUE(view_->host().isAnimating());
                    // The bottom-left corner stays flat while the right side curls.
                    expectColour(middle, 100, y, firstPaper, "the old page's flat part");
                    break;
            }
            for (cairo_surface_t* frame : frames) cairo_surface_destroy(frame);
            if (effect == PageTurnAnimation::curl) {
                // The tick callback plays the last frame and ends the curl.
                clock_ = 0.6;
                EXPECT_TRUE(ui::testing::runUntil([&] { return !view_->host().isAnimating(); }));
            }
            finishTurn();
            cairo_surface_t* after = frameAt(0.6, std::string(rawValue(effect)) + "-" + appearance + "-after");
            expectColour(after, 150, y, secondPaper, "the kept page image");
            // The left edge block in the style manager's appearance: light paper edges, or grey.
            const Pixel edge = pixel(after, 84, 150);
            if (std::string(appearance) == "dark")
                EXPECT_NEAR(edge.red, 0.74 * 255, 25) << "dark edge block";
            else
                EXPECT_GT(edge.red, 225) << "light edge block";
            cairo_surface_destroy(after);
        }
    }
}

TEST_F(PageTransitionViewTest, TicksStopWhenNothingMoves) {
    showFirstPage();
    view_->host().presentPage(second_, PageTurnAnimation::curl, ReadingDirection::leftToRight, true, bookLayout);
    EXPECT_TRUE(view_->isTicking());
    clock_ = 0.25;
    EXPECT_TRUE(ui::testing::runUntil([&] { return view_->host().layers().oldLayer.contents != first_; }));
    clock_ = 0.5;
    EXPECT_TRUE(ui::testing::runUntil([&] { return !view_->host().isAnimating() && !view_->isTicking(); }));
}

}  // namespace
}  // namespace quillary::page_turn::page_transition_view_test
