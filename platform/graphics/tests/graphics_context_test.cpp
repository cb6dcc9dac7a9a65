/*
 * Checks drawing by painting small shapes into in-memory surfaces and reading single pixels back.
 * Most drawing tests start from a white Canvas and probe points chosen well inside or just outside
 * the expected ink; the path tests compare path elements instead, without any surface. Bad input
 * is expected to draw nothing and to leave cairo's status good, which is why several tests end
 * with checkStatus. Exact comparisons are used where a pixel is fully covered, and tolerances
 * where blending or rounding comes in.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/graphics_error.h"
#include "platform/graphics/image_surface.h"
#include "platform/graphics/page_image.h"

namespace quillary {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = std::numbers::pi;

const GraphicsColor white{1, 1, 1, 1};
const GraphicsColor black{0, 0, 0, 1};
const GraphicsColor red{1, 0, 0, 1};

using Pixel = ImageSurface::Pixel;
constexpr Pixel whitePixel{255, 255, 255, 255};
constexpr Pixel blackPixel{0, 0, 0, 255};

// A white canvas to probe.
struct Canvas {
    // Declared before the context because members are built in order and destroyed in reverse: the
    // context needs a living surface at both ends.
    ImageSurface surface;
    GraphicsContext context;

    Canvas(int width = 100, int height = 100) : surface(width, height), context(surface) {
        // Opaque white makes an untouched pixel exactly whitePixel, so missing ink and stray ink
        // both show.
        context.fillRect({0, 0, double(width), double(height)}, white);
    }
    Pixel at(int x, int y) const { return surface.pixel(x, y); }
};

// Passes its numbers on unchecked, which lets tests build paths with NaN or infinite coordinates.
GraphicsPath rect(double x, double y, double w, double h) {
    GraphicsPath path;
    path.addRectangle({x, y, w, h});
    return path;
}

// Left open on purpose: a closed path would have no ends for caps to show on.
GraphicsPath line(GraphicsPoint from, GraphicsPoint to) {
    GraphicsPath path;
    path.moveTo(from);
    path.lineTo(to);
    return path;
}

TEST(ImageSurfaceTest, RefusesSizesCairoCannotHold) {
    // Each pair has a single bad edge, so a check that looked at only one of the two edges would
    // be caught.
    const std::pair<int, int> sizes[] = {{0, 1}, {1, 0}, {-3, 5}, {ImageSurface::maximumEdge + 1, 1}};
    for (auto [w, h] : sizes) {
        // Caught by hand rather than with EXPECT_THROW, since the error's kind has to be examined
        // as well.
        try {
            ImageSurface surface(w, h);
            ADD_FAILURE() << w << " × " << h;
        } catch (const GraphicsError& error) {
            EXPECT_EQ(error.kind(), GraphicsError::Kind::invalidSize);
        }
    }
    ImageSurface surface(3, 2);
    // The last valid pixel of a 3 × 2 surface; the two reads that follow lie one step past the
    // right edge and one above the top.
    EXPECT_EQ(surface.pixel(2, 1), (Pixel{0, 0, 0, 0}));
    EXPECT_THROW(surface.pixel(3, 0), std::out_of_range);
    EXPECT_THROW(surface.pixel(0, -1), std::out_of_range);
}

// Half-opaque (1, 0.5, 0) is stored as about (128, 64, 0) with alpha 128, and dividing by alpha
// brings back about (255, 128, 0). Green passes through two roundings, hence its tolerance.
TEST(ImageSurfaceTest, PixelsAreNoLongerPremultiplied) {
    ImageSurface clear(4, 4);
    GraphicsContext context(clear);
    context.fillRect({0, 0, 4, 4}, GraphicsColor{1, 0.5, 0, 0.5});
    Pixel pixel = clear.pixel(1, 1);
    EXPECT_EQ(pixel.red, 255);
    EXPECT_NEAR(pixel.green, 128, 1);
    EXPECT_EQ(pixel.blue, 0);
    EXPECT_NEAR(pixel.alpha, 128, 1);
}

TEST(GraphicsPathTest, RaisesQuadraticsToCubicsAndFollowsCairosCurrentPoint) {
    GraphicsPath path;
    path.lineTo({3, 0});  // no current point: begins with a move
    // Each cubic control lies two thirds of the way from an end to the quadratic's control: from
    // (3, 0) towards (6, 6) that is (5, 4), and from (9, 0) it is (7, 4).
    path.quadraticTo({6, 6}, {9, 0});
    path.close();
    path.lineTo({0, 3});  // after a close, from the subpath's start
    std::vector<GraphicsPath::Element> expected{
        GraphicsPath::Move{{3, 0}},
        GraphicsPath::Cubic{{5, 4}, {7, 4}, {9, 0}},
        GraphicsPath::Close{},
        GraphicsPath::Line{{0, 3}},
    };
    EXPECT_EQ(path.elements(), expected);
    EXPECT_EQ(path.currentPoint(), (GraphicsPoint{0, 3}));
    EXPECT_TRUE(path.isFinite());
    // One bad coordinate is enough to make the whole path non-finite, however many good elements
    // come before it.
    path.lineTo({nan, 1});
    EXPECT_FALSE(path.isFinite());
}

TEST(GraphicsPathTest, ArcsStayOnTheirCircle) {
    GraphicsPath path;
    path.addArc({0, 0}, 10, -pi / 2, pi);   // three quarters, clockwise on the page from twelve o'clock
    ASSERT_EQ(path.elements().size(), 4u);  // the move and one cubic per quarter
    EXPECT_EQ(std::get<GraphicsPath::Move>(path.elements()[0]).point.y, -10);
    // The middle of a cubic is its four points weighted 1, 3, 3, 1 and divided by 8. There an
    // arc's approximation can be compared with the true radius of 10.
    for (std::size_t i = 1; i < path.elements().size(); ++i) {
        const auto& cubic = std::get<GraphicsPath::Cubic>(path.elements()[i]);
        // A cubic stores no start point, so it is taken from the element before: the move for the
        // first, the previous cubic's end for the others.
        GraphicsPoint p0 = i == 1 ? GraphicsPoint{0, -10} : std::get<GraphicsPath::Cubic>(path.elements()[i - 1]).end;
        // The curve's middle lies on the circle within a thousandth of the radius.
        double mx = (p0.x + 3 * cubic.control1.x + 3 * cubic.control2.x + cubic.end.x) / 8;
        double my = (p0.y + 3 * cubic.control1.y + 3 * cubic.control2.y + cubic.end.y) / 8;
        EXPECT_NEAR(std::hypot(mx, my), 10, 0.01);
    }
    // The sweep ends at angle pi, which is the point (-10, 0).
    const auto& last = std::get<GraphicsPath::Cubic>(path.elements().back());
    EXPECT_NEAR(last.end.x, -10, 1e-12);
    EXPECT_NEAR(last.end.y, 0, 1e-12);

    // An end equal to the start, an end before it and a NaN end add no elements, not even the
    // opening move.
    for (double end : {-pi / 2, -pi, nan}) {
        GraphicsPath none;
        none.addArc({0, 0}, 10, -pi / 2, end);
        EXPECT_TRUE(none.isEmpty()) << end;
    }
}

TEST(GraphicsContextTest, FillsByTheNonZeroRule) {
    // Two squares wound the same way keep their overlap; an inner square wound the other way is a hole.
    Canvas canvas;
    // The squares cover 10 to 50 and 30 to 70, so (40, 40) is wound twice. The even-odd rule would
    // leave it white.
    GraphicsPath same = rect(10, 10, 40, 40);
    same.addRectangle({30, 30, 40, 40});
    canvas.context.fill(same, black);
    EXPECT_EQ(canvas.at(40, 40), blackPixel);

    // The inner outline goes down its left side first, against the direction of the outer
    // rectangle, so the windings cancel to 0 at (50, 75), while (20, 75) is inside the outer one
    // alone.
    GraphicsPath holed = rect(10, 60, 80, 30);
    holed.moveTo({40, 70});
    holed.lineTo({40, 80});
    holed.lineTo({60, 80});
    holed.lineTo({60, 70});
    holed.close();
    canvas.context.fill(holed, red);
    EXPECT_EQ(canvas.at(50, 75), whitePixel);
    EXPECT_EQ(canvas.at(20, 75), (Pixel{255, 0, 0, 255}));
}

TEST(GraphicsContextTest, StrokesWithCapsAndDashes) {
    struct Case {
        LineCap cap;
        std::vector<double> dashes;
        double phase;
        std::vector<std::pair<int, bool>> inked;  // x probed on the line's axis, and whether it is drawn
    };
    // The line runs from x 20 to 80 at width 10, so square and round caps reach 5 further, to 15
    // and 85: 82 is inked and 87 is not. A phase of 15 into a 20-long pattern leaves 5 of gap, so
    // the gap lasts to x 25, the dash to 35 and the next gap to 45. A NaN phase is expected to act
    // like 0.
    const Case cases[] = {
        {LineCap::butt, {}, 0, {{21, true}, {79, true}, {82, false}, {18, false}}},
        {LineCap::square, {}, 0, {{82, true}, {18, true}, {87, false}}},
        {LineCap::round, {}, 0, {{82, true}, {87, false}}},
        // Dashes of 10 from the line's start at x 20.
        {LineCap::butt, {10, 10}, 0, {{25, true}, {35, false}, {45, true}}},
        // A negative phase counts back from the pattern's end: -5 starts 15 into it.
        {LineCap::butt, {10, 10}, -5, {{22, false}, {28, true}, {38, false}}},
        {LineCap::butt, {10, 10}, 15, {{22, false}, {28, true}, {38, false}}},
        // An odd pattern repeats with dashes and gaps swapping places.
        {LineCap::butt, {10}, 0, {{25, true}, {35, false}, {45, true}}},
        // Patterns cairo would refuse stroke solid lines.
        {LineCap::butt, {0, 0}, 0, {{35, true}, {55, true}}},
        {LineCap::butt, {10, -1}, 0, {{35, true}, {55, true}}},
        {LineCap::butt, {10, nan}, 0, {{35, true}, {55, true}}},
        {LineCap::butt, {10, 10}, nan, {{25, true}, {35, false}}},
    };
    for (const Case& c : cases) {
        // A new canvas for each case, so ink from one pattern cannot satisfy the probes of the
        // next.
        Canvas canvas;
        StrokeStyle style;
        style.width = 10;
        style.cap = c.cap;
        style.dashes = c.dashes;
        style.dashPhase = c.phase;
        canvas.context.stroke(line({20, 50}, {80, 50}), style, black);
        for (auto [x, inked] : c.inked) {
            EXPECT_EQ(canvas.at(x, 50), inked ? blackPixel : whitePixel)
                << "cap " << int(c.cap) << " dashes " << c.dashes.size() << " phase " << c.phase << " x " << x;
        }
        // A dash pattern that cairo refuses would put its context into a lasting error, so the
        // solid-line fallback has to happen before cairo sees the pattern.
        EXPECT_NO_THROW(canvas.context.checkStatus());
    }
}

TEST(GraphicsContextTest, JoinsMiterWithinTheLimit) {
    // A right angle: the miter reaches the outer corner, a bevel cuts it off.
    for (LineJoin join : {LineJoin::miter, LineJoin::bevel, LineJoin::round}) {
        // Width 20 puts the stroke's outer edges at x 10 and y 10, so the miter's tip is at (10,
        // 10). The bevel runs from (10, 20) to (20, 10), and the round join is an arc of radius 10
        // about (20, 20), whose edge just grazes pixel (12, 12). That is why the limits are 10 and
        // 245 rather than exact colours.
        Canvas canvas;
        GraphicsPath corner;
        corner.moveTo({20, 80});
        corner.lineTo({20, 20});
        corner.lineTo({80, 20});
        StrokeStyle style;
        style.width = 20;
        style.join = join;
        canvas.context.stroke(corner, style, black);
        // Inside the miter's corner, outside the bevel's cut and the round join's arc.
        if (join == LineJoin::miter) {
            EXPECT_LT(canvas.at(12, 12).red, 10);
        } else {
            EXPECT_GT(canvas.at(12, 12).red, 245) << int(join);
        }
        // The corner point itself is covered whichever join is used.
        EXPECT_EQ(canvas.at(20, 20), blackPixel);
    }
}

TEST(GraphicsContextTest, BadValuesDrawNothingAndLeaveTheContextUsable) {
    Canvas canvas;
    GraphicsContext& context = canvas.context;
    GraphicsPath nanPath = rect(10, 10, nan, 20);
    GraphicsPath infPath = rect(10, 10, inf, 20);
    // Each call up to endGroup below carries one kind of bad value. None may leave ink, change the
    // transform or put cairo into error.
    context.fill(nanPath, black);
    context.fill(infPath, black);
    context.stroke(nanPath, StrokeStyle{}, black);
    context.fill(rect(10, 10, 20, 20), GraphicsColor{0, nan, 0, 1});
    StrokeStyle wide;
    wide.width = nan;
    context.stroke(rect(10, 10, 20, 20), wide, black);
    wide.width = -2;
    context.stroke(rect(10, 10, 20, 20), wide, black);
    wide.width = inf;
    context.stroke(rect(10, 10, 20, 20), wide, black);
    // A zero scale cannot be inverted. The next one looks harmless, but its determinant, 1e-200
    // squared, underflows to 0.
    EXPECT_FALSE(context.scale(0, 1));
    EXPECT_FALSE(context.scale(1e-200, 1e-200));
    EXPECT_FALSE(context.translate(nan, 0));
    // The rows (1, 2) and (2, 4) are proportional: 1 · 4 − 2 · 2 = 0, so this matrix has no
    // inverse either.
    EXPECT_FALSE(context.concatenate({1, 2, 2, 4, 0, 0}));
    EXPECT_FALSE(context.concatenate({inf, 0, 0, 1, 0, 0}));
    // One bad stop discards the whole gradient, although the first stop is a valid black.
    LinearGradient gradient({0, 0}, {100, 0});
    gradient.addStop(0, black);
    gradient.addStop(1, GraphicsColor{nan, 0, 0, 1});
    context.fill(rect(0, 0, 100, 100), gradient);
    LinearGradient farGradient({0, 0}, {inf, 0});
    farGradient.addStop(0, black);
    context.fill(rect(0, 0, 100, 100), farGradient);
    context.beginGroup();
    context.fillRect({0, 0, 100, 100}, black);
    // A NaN alpha throws the group's content away but still closes the group; otherwise the last
    // fill of this test would not reach the canvas.
    context.endGroup(nan);

    EXPECT_NO_THROW(context.checkStatus());
    EXPECT_EQ(context.transform(), AffineTransform{});
    // x 15 lies inside the small rectangles tried above, while the other three would catch the
    // fills over the whole canvas.
    for (int x : {5, 15, 50, 95}) EXPECT_EQ(canvas.at(x, 15), whitePixel) << x;
    // A plain fill at the end proves that the context still draws, not merely that it reports no
    // error.
    context.fillRect({0, 0, 10, 10}, black);
    EXPECT_EQ(canvas.at(5, 5), blackPixel);
}

TEST(GraphicsContextTest, ClipsAndTransforms) {
    Canvas canvas;
    {
        // The saver ends with its block, so the clip is gone before the next step begins.
        GraphicsStateSaver saver(canvas.context);
        canvas.context.clipRect({20, 20, 20, 20});
        canvas.context.fillRect({0, 0, 100, 100}, black);
    }
    EXPECT_EQ(canvas.at(30, 30), blackPixel);
    EXPECT_EQ(canvas.at(50, 50), whitePixel);
    {
        GraphicsStateSaver saver(canvas.context);
        // If the bad clip were ignored instead, the following fill would blacken the canvas, which
        // the check at (50, 50) would show.
        canvas.context.clip(rect(0, 0, nan, 10));  // clips everything
        canvas.context.fillRect({0, 0, 100, 100}, black);
    }
    EXPECT_EQ(canvas.at(50, 50), whitePixel);
    {
        GraphicsStateSaver saver(canvas.context);
        // The later call applies to the shape first: a point (x, y) lands on (60 + 2x, 10 + 3y),
        // so (5, 5) goes to (70, 25) and (69, 24) is the last pixel covered.
        EXPECT_TRUE(canvas.context.translate(60, 10));
        EXPECT_TRUE(canvas.context.scale(2, 3));
        EXPECT_EQ(canvas.context.transform(), (AffineTransform{2, 0, 0, 3, 60, 10}));
        canvas.context.fillRect({0, 0, 5, 5}, red);  // 60…70 by 10…25
    }
    EXPECT_EQ(canvas.at(69, 24), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(canvas.at(71, 24), whitePixel);
    EXPECT_EQ(canvas.context.transform(), AffineTransform{});
}

TEST(GraphicsContextTest, GroupsPaintOnceAtTheirAlpha) {
    Canvas canvas;
    canvas.context.beginGroup();
    canvas.context.fillRect({10, 10, 50, 50}, black);
    canvas.context.fillRect({40, 40, 50, 50}, black);
    // The squares overlap from 40 to 60. Painted one by one at half alpha, the overlap would go
    // from 255 to 128 and then to 64; as a group it is blended with the canvas once.
    canvas.context.endGroup(0.5);
    Pixel single = canvas.at(20, 20);
    EXPECT_NEAR(single.red, 128, 1);
    EXPECT_EQ(canvas.at(50, 50), single);  // the overlap is no darker
    EXPECT_EQ(canvas.at(80, 80), single);
    // Inside the group's bounds but in neither square, so the group's empty parts must stay
    // transparent.
    EXPECT_EQ(canvas.at(80, 20), whitePixel);
}

TEST(GraphicsContextTest, MultipliedFillsDarkenWhatLiesUnder) {
    Canvas canvas;
    // Colours the right half only, while the marker covers the upper half. The four quarters
    // therefore show marker on white, marker on colour, bare white and bare colour.
    canvas.context.fillRect({50, 0, 50, 100}, GraphicsColor{0.2, 0.4, 1, 1});
    const GraphicsColor marker{1, 0.8, 0, 0.55};
    canvas.context.fillRect({0, 0, 100, 50}, marker, BlendMode::multiply);
    // Over white: (1 − 0.55) · 1 + 0.55 · colour, channel by channel.
    const Pixel onWhite = canvas.at(20, 20);
    EXPECT_EQ(onWhite.red, 255);
    EXPECT_NEAR(onWhite.green, 227, 1);
    EXPECT_NEAR(onWhite.blue, 115, 1);
    // Over colour the backdrop is scaled, never lightened: red 0.2 stays, blue 1 drops to 0.45.
    const Pixel onBlue = canvas.at(70, 20);
    EXPECT_NEAR(onBlue.red, 51, 1);
    // The marker lets through 0.45 + 0.55 · 0.8 = 0.89 of the green under it, and 0.4 · 0.89 =
    // 0.356, or 91 of 255.
    EXPECT_NEAR(onBlue.green, 91, 1);
    EXPECT_NEAR(onBlue.blue, 115, 1);
    // The blend ends with the call: a plain fill afterwards paints over (red 0.45 · 0.2 + 0.55).
    canvas.context.fillRect({60, 60, 10, 10}, marker);
    EXPECT_NEAR(canvas.at(65, 65).red, 163, 1);
    // Naming the normal mode must act like leaving it out: an opaque marker replaces the white,
    // and 0.8 · 255 = 204.
    canvas.context.fillRect({20, 60, 10, 10}, GraphicsColor{1, 0.8, 0, 1}, BlendMode::normal);
    EXPECT_EQ(canvas.at(25, 65), (Pixel{255, 204, 0, 255}));
    EXPECT_EQ(canvas.at(20, 80), whitePixel);
}

TEST(GraphicsContextTest, LinearGradientsBlendStraightColoursAndPad) {
    Canvas canvas(200, 20);
    LinearGradient gradient({50, 0}, {150, 0});
    gradient.addStop(0, black);
    gradient.addStop(1, white);
    canvas.context.fill(rect(0, 0, 200, 20), gradient);
    EXPECT_EQ(canvas.at(10, 10), blackPixel);  // padded with the first colour
    EXPECT_EQ(canvas.at(190, 10), whitePixel);
    // The gradient spans x 50 to 150, so 100 is half way (128) and 75 a quarter (64). Pixels are
    // sampled at their centres, slightly further along, hence the tolerance.
    EXPECT_NEAR(canvas.at(100, 10).red, 128, 2);
    EXPECT_NEAR(canvas.at(75, 10).red, 64, 2);
}

TEST(GraphicsContextTest, StatusCheckAndStackMisuse) {
    Canvas canvas;
    // Nothing has been saved or grouped yet. Misuse is thrown as a logic error before cairo hears
    // of it, so its status must still be good later on.
    EXPECT_THROW(canvas.context.restoreState(), std::logic_error);
    EXPECT_THROW(canvas.context.endGroup(1), std::logic_error);
    canvas.context.beginGroup();
    canvas.context.saveState();
    EXPECT_THROW(canvas.context.endGroup(1), std::logic_error);  // a state is still saved inside it
    // The refused endGroup must have left the stack untouched, or these two calls in the proper
    // order would throw as well.
    canvas.context.restoreState();
    canvas.context.endGroup(1);
    EXPECT_NO_THROW(canvas.context.checkStatus());

    // A context put in error behind the layer's back is reported.
    cairo_restore(canvas.context.cairoContext());
    // The restore above has no matching save. cairo records that as a lasting error instead of
    // failing at the call, and checkStatus is what brings it to light.
    try {
        canvas.context.checkStatus();
        ADD_FAILURE() << "no error";
    } catch (const GraphicsError& error) {
        EXPECT_EQ(error.kind(), GraphicsError::Kind::drawingFailed);
        EXPECT_FALSE(error.detail().empty());
    }
}

TEST(GraphicsContextTest, BorrowedContextsAreHandedBackAsTheyCame) {
    ImageSurface surface(10, 10);
    // The test owns this cairo context and destroys it itself; the GraphicsContext only borrows it
    // and has to leave it usable.
    cairo_t* cr = cairo_create(surface.cairoSurface());
    {
        GraphicsContext context(cr);
        context.saveState();
        context.translate(5, 5);
        // Opened after the save, so unwinding has to close the group before restoring the state.
        context.beginGroup();
        context.fillRect({0, 0, 2, 2}, black);
        // Left open, as an exception would: the destructor unwinds both.
    }
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // A state left saved would still carry the translation, and x0 would be 5.
    EXPECT_EQ(m.x0, 0);
    // Shows that the unwinding was balanced: cairo would keep an error from a restore without a
    // save.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
}

TEST(GraphicsContextTest, ImagesStretchOverTheirRectangleAtTheirOpacity) {
    // Red and blue, side by side.
    SharedPageImage image = PageImage::drawn(2, 1, [](GraphicsContext& context) {
        context.fillRect({0, 0, 1, 1}, red);
        context.fillRect({1, 0, 1, 1}, GraphicsColor{0, 0, 1, 1});
    });
    ASSERT_NE(image, nullptr);
    // The two source pixels become blocks 20 wide and 10 high that meet at x 20.
    Canvas canvas(40, 10);
    canvas.context.drawImage(*image, {0, 0, 40, 10});
    // The edge pixels reach the rectangle's edges at full strength, not faded into the ground.
    EXPECT_EQ(canvas.at(0, 0), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(canvas.at(39, 9), (Pixel{0, 0, 255, 255}));
    // Next to the seam, where smoothing mixes red and blue about evenly; the wide tolerance leaves
    // room for the filter used.
    const Pixel middle = canvas.at(20, 5);
    EXPECT_NEAR(middle.red, 128, 16);
    EXPECT_NEAR(middle.blue, 128, 16);

    Canvas faded(20, 10);
    // Half-opaque red over white keeps red at 255 and lets half of the white's green through,
    // about 128.
    faded.context.drawImage(*image, {0, 0, 20, 10}, 0.5);
    EXPECT_NEAR(faded.at(0, 0).green, 128, 1);
    EXPECT_EQ(faded.at(0, 0).red, 255);

    // Bad rectangles and opacities draw nothing.
    Canvas untouched(10, 10);
    for (GraphicsRect bad : {GraphicsRect{0, 0, 0, 10}, GraphicsRect{0, 0, -5, 10}, GraphicsRect{nan, 0, 5, 5},
                             GraphicsRect{0, 0, inf, 5}})
        untouched.context.drawImage(*image, bad);
    untouched.context.drawImage(*image, {0, 0, 10, 10}, nan);
    // Zero opacity is a valid value that merely shows nothing, unlike the NaN before it.
    untouched.context.drawImage(*image, {0, 0, 10, 10}, 0);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(untouched.at(x, 5), whitePixel) << x;
    untouched.context.checkStatus();
}

TEST(GraphicsContextTest, ARectangleCastsItsBlurredShadow) {
    // The sheet covers 10 to 30 both ways; moved by (5, 3), its shadow covers x 15 to 35 and y 13
    // to 33 before blurring.
    const GraphicsRect sheet{10, 10, 20, 20};
    const GraphicsShadow shadow{{5, 3}, 4, GraphicsColor{0, 0, 0, 0.5}};
    // Left transparent rather than white, so alpha outside the sheet is the strength of the shadow
    // alone.
    ImageSurface cast(60, 60);
    GraphicsContext context(cast);
    context.fillRect(sheet, white, shadow);
    EXPECT_EQ(cast.pixel(20, 20), whitePixel);
    // Beside the sheet, where the offset shadow reaches out: about half the shadow's opacity.
    EXPECT_NEAR(cast.pixel(32, 20).alpha, 114, 3);
    EXPECT_EQ(cast.pixel(32, 20).red, 0);
    // Before the sheet against the offset, nothing; below and right of it the blur fades out.
    EXPECT_LE(cast.pixel(8, 20).alpha, 1);
    EXPECT_EQ(cast.pixel(50, 50).alpha, 0);
    // The shadow's lower edge is at y 33, so these probes lie about 1.5 and 4.5 beyond it.
    EXPECT_GT(cast.pixel(20, 34).alpha, cast.pixel(20, 37).alpha);

    // The band drawn around an opaque sheet is the whole shadow under it.
    ImageSurface whole(60, 60);
    GraphicsContext wholeContext(whole);
    // A fully transparent fill leaves the shadow uncut; the white sheet is then painted over it as
    // a separate step.
    wholeContext.fillRect(sheet, GraphicsColor{1, 1, 1, 0}, shadow);
    wholeContext.fillRect(sheet, white);
    // ASSERT stops at the first pixel that differs instead of listing up to 3600 of them.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) ASSERT_EQ(cast.pixel(x, y), whole.pixel(x, y)) << x << "," << y;

    // Without blur, the offset rectangle itself; with bad values, no shadow but still the fill.
    ImageSurface sharp(60, 60);
    GraphicsContext sharpContext(sharp);
    sharpContext.fillRect(sheet, white, GraphicsShadow{{5, 3}, 0, black});
    // The last pixel inside the sharp shadow; (35, 33) is the first one diagonally outside it.
    EXPECT_EQ(sharp.pixel(34, 32), blackPixel);
    EXPECT_EQ(sharp.pixel(35, 33).alpha, 0);
    ImageSurface plain(60, 60);
    GraphicsContext plainContext(plain);
    // Two separate kinds of bad shadow: a NaN offset here and a negative blur in the next call.
    plainContext.fillRect(sheet, white, GraphicsShadow{{nan, 3}, 4, black});
    plainContext.fillRect({40, 40, 5, 5}, white, GraphicsShadow{{1, 1}, -1, black});
    EXPECT_EQ(plain.pixel(20, 20), whitePixel);
    EXPECT_EQ(plain.pixel(32, 20).alpha, 0);
    // The second shadow would have covered 41 to 46, so this pixel, just outside the fill, would
    // reveal it.
    EXPECT_EQ(plain.pixel(45, 45).alpha, 0);
    plainContext.checkStatus();
}

}  // namespace
}  // namespace quillary
