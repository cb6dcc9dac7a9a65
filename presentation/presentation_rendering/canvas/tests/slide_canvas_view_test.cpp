/*
 * Checks the slide widget first by its geometry in plain numbers, then by showing it in a real
 * window and rendering that to a PNG. viewedSlide builds the sample slide by hand. The test needs
 * a display and skips itself when neither X11 nor Wayland is announced. The picture goes to a
 * folder named by the environment, or else to a temporary one.
 */
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>

#include "base/testing/temporary_folder.h"
#include "platform/text/tests/test_fonts.h"
#include "platform/ui/testing/ui_test_support.h"
#include "presentation/presentation_rendering/canvas/slide_canvas_view.h"

namespace quillary::layout::slide_canvas_view_test {
namespace {

// A 960 × 540 slide: a red box in the middle, a blue title with a shadow, a dark background.
LayoutSlide viewedSlide() {
    LayoutNode box;
    box.id = box.sourceElementID = "box";
    box.size = {200, 120};
    box.transform = LayoutTransform::translation(380, 300);
    box.content = LayoutContent::shape(LayoutShape::roundedRectangle);
    box.fill = LayoutColor{0.85, 0.1, 0.1, 1};
    box.shadow = LayoutShadow{8, 8, 10, LayoutColor{0, 0, 0, 0.6}};
    // The title starts as a copy of the box, so whatever it must not inherit has to be replaced or
    // reset below.
    LayoutNode title = box;
    title.id = title.sourceElementID = "title";
    title.size = {800, 100};
    title.transform = LayoutTransform::translation(80, 60);
    title.content = LayoutContent::shape(LayoutShape::rectangle);
    title.fill.reset();
    title.shadow.reset();
    LayoutRun run;
    run.text = "スライドの見出し Slide title";
    run.fontFamily = "DejaVu Sans";
    run.fontSize = 48;
    run.color = LayoutColor{0.1, 0.3, 0.9, 1};
    LayoutParagraph paragraph;
    paragraph.runs = {run};
    paragraph.alignment = "ctr";
    title.text = LayoutText({paragraph}, 0, 0, 0, 0, "ctr", true);
    LayoutSlide slide;
    slide.id = "s";
    slide.size = {960, 540};
    slide.background = LayoutColor{0.95, 0.95, 0.9, 1};
    slide.nodes = {box, title};
    slide.extractedText = "スライドの見出し Slide title";
    return slide;
}

TEST(SlideCanvasViewTest, ShowsTheSlideCentredAtItsProportions) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }
    ui::testing::useDisplay();
    test_support::TemporaryFolder scratch{"quillary-slide-canvas"};
    const char* screens = std::getenv("QUILLARY_SCREENS_DIR");
    const std::filesystem::path folder = screens ? std::filesystem::path(screens) : scratch.path();
    std::filesystem::create_directories(folder);

    auto* view = Gtk::make_managed<SlideCanvasView>(SlideCanvas(viewedSlide(), {}, true, {}));
    // The width limits here: 400 × 540 / 960 = 225 high, and half of the remaining 175 is 87.5.
    EXPECT_EQ(view->slideFrame(400, 400), (GraphicsRect{0, 87.5, 400, 225}));
    // The height limits here: 225 × 960 / 540 = 400 wide, and half of the remaining 400 is 200.
    EXPECT_EQ(view->slideFrame(800, 225), (GraphicsRect{200, 0, 400, 225}));
    Gtk::Window window;
    window.set_default_size(400, 400);
    window.set_child(*view);
    window.present();
    // Mapping and sizing happen in the main loop after present(), so the test waits for both.
    ASSERT_TRUE(ui::testing::runUntil([&] { return view->get_mapped() && view->get_width() > 0; }));
    ui::testing::runFor(std::chrono::milliseconds(300));
    const auto png = folder / "slide-canvas.png";
    ASSERT_TRUE(ui::testing::renderToPNG(window, png));
    // Tells a written picture from a nearly empty file; it does not judge what is drawn.
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
    window.hide();
}

}  // namespace
}  // namespace quillary::layout::slide_canvas_view_test
