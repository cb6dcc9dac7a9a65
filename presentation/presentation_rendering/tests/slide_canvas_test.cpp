/*
 * Checks the size a SlideCanvas takes in a given room and the labels it offers, then the pixels it
 * draws at such a size. One 960 × 540 slide with a red box serves both halves, so the 400 × 225
 * found first is also the size drawn.
 */
#include <gtest/gtest.h>

#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_rendering/slide_canvas.h"
#include "presentation/presentation_rendering/tests/canvas.h"
#include "presentation/presentation_rendering/tests/slide_fixtures.h"

namespace quillary::layout::slide_canvas_test {
namespace {

using namespace quillary::layout::testing;

TEST(SlideCanvasTest, TheSlideFitsAtItsProportionsAndIsNamed) {
    LayoutNode box = shapeNode("box", LayoutShape::rectangle, {96, 54}, LayoutTransform::translation(432, 243));
    box.fill = LayoutColor{1, 0, 0, 1};
    LayoutSlide slide = slideOf("s", {960, 540}, {box});
    slide.extractedText = "本文";
    SlideCanvas canvas(slide, {}, true, {});
    // The tighter side sets the scale: 400 / 960 in the first room, 100 / 540 in the second. A
    // room without width gives an empty size.
    EXPECT_EQ(canvas.fittedSize({400, 400}), (LayoutSize{400, 225}));
    EXPECT_EQ(canvas.fittedSize({1920, 100}), (LayoutSize{100 * 960.0 / 540, 100}));
    EXPECT_EQ(canvas.fittedSize({0, 400}), (LayoutSize{}));
    EXPECT_EQ(canvas.accessibleLabel(), "スライド");
    EXPECT_EQ(canvas.accessibleValue(), "本文");
    slide.name = "表紙";
    EXPECT_EQ(SlideCanvas(slide, {}, false, {}).accessibleLabel(), "表紙");

    // Drawn at 400 × 225 the slide is scaled by 400 / 960: the box lies at 180…220 × 101…124.
    Canvas view(400, 225);
    EXPECT_TRUE(canvas.draw(view.context, {400, 225}).empty());
    EXPECT_PIXEL(view, 200, 112, (Pixel{255, 0, 0, 255}));
    // The white samples lie four pixels clear of the box, beyond its softened edge and outline.
    EXPECT_PIXEL(view, 176, 112, whitePixel);
    EXPECT_PIXEL(view, 224, 112, whitePixel);
    EXPECT_PIXEL(view, 200, 97, whitePixel);
    // The bounds outline, 0.8 pt scaled down, still marks the box's edge.
    EXPECT_LT(view.at(180, 110).green, 200);
}

}  // namespace
}  // namespace quillary::layout::slide_canvas_test
