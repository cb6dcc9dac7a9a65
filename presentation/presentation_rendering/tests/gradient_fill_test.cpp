#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"

namespace quillary::layout::gradient_fill_test {
namespace {

using testing::Canvas;
using testing::Pixel;
using testing::whitePixel;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const LayoutColor black{0, 0, 0, 1};
const LayoutColor white{1, 1, 1, 1};
const LayoutColor red{1, 0, 0, 1};
const LayoutColor blue{0, 0, 1, 1};

std::vector<LayoutPathCommand> rectangle(double x, double y, double w, double h) {
    return {LayoutPathCommand::move({x, y}), LayoutPathCommand::line({x + w, y}),
            LayoutPathCommand::line({x + w, y + h}), LayoutPathCommand::line({x, y + h}), LayoutPathCommand::close()};
}

TEST(GradientAxisTest, RunsThroughTheCentreAcrossTheBox) {
    const double root5 = std::sqrt(5.0);
    struct Case {
        double angle;
        bool scaled;
        GraphicsRect box;
        LayoutPoint start;
        LayoutPoint end;
    };
    const Case cases[] = {
        {0, false, {0, 0, 200, 100}, {0, 50}, {200, 50}},
        {90, false, {0, 0, 200, 100}, {100, 0}, {100, 100}},  // first stop at the top
        {180, false, {0, 0, 200, 100}, {200, 50}, {0, 50}},
        {-90, false, {0, 0, 200, 100}, {100, 100}, {100, 0}},
        {45, false, {0, 0, 200, 100}, {25, -25}, {175, 125}},
        // Scaled: (cos 45°, sin 45°) divided by (200, 100) points along (1, 2)/√5, at right angles to
        // the diagonal from the bottom-left to the top-right corner.
        {45,
         true,
         {0, 0, 200, 100},
         {100 - 200 / root5 / root5, 50 - 400 / root5 / root5},
         {100 + 200 / root5 / root5, 50 + 400 / root5 / root5}},
        {0, true, {10, 20, 200, 100}, {10, 70}, {210, 70}},
        {405, false, {0, 0, 200, 100}, {25, -25}, {175, 125}},
    };
    for (const Case& c : cases) {
        auto axis = SlideRenderer::gradientAxis({{}, c.angle, c.scaled}, c.box);
        ASSERT_TRUE(axis) << c.angle;
        EXPECT_NEAR(axis->start.x, c.start.x, 1e-9) << c.angle << " scaled " << c.scaled;
        EXPECT_NEAR(axis->start.y, c.start.y, 1e-9) << c.angle << " scaled " << c.scaled;
        EXPECT_NEAR(axis->end.x, c.end.x, 1e-9) << c.angle << " scaled " << c.scaled;
        EXPECT_NEAR(axis->end.y, c.end.y, 1e-9) << c.angle << " scaled " << c.scaled;
    }
    auto scaled = *SlideRenderer::gradientAxis({{}, 45, true}, {0, 0, 200, 100});
    double dx = scaled.end.x - scaled.start.x;
    double dy = scaled.end.y - scaled.start.y;
    EXPECT_NEAR(dx * 200 + dy * -100, 0, 1e-9);  // perpendicular to (200, −100)

    const std::pair<double, GraphicsRect> none[] = {
        {nan, {0, 0, 200, 100}}, {inf, {0, 0, 200, 100}}, {0, {0, 0, 0, 100}}, {0, {0, 0, 200, -1}},
        {0, {0, 0, nan, 100}},   {0, {0, 0, 200, inf}},   {0, {nan, 0, 1, 1}},
    };
    for (const auto& [angle, box] : none) EXPECT_FALSE(SlideRenderer::gradientAxis({{}, angle, false}, box));
}

TEST(GradientFillTest, PaintsAlongTheAxisWithinThePath) {
    struct Probe {
        int x;
        int y;
        Pixel expected;
    };
    struct Case {
        double angle;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {0, {{0, 50, {0, 0, 0, 255}}, {100, 10, {128, 128, 128, 255}}, {199, 90, {255, 255, 255, 255}}}},
        {90, {{100, 0, {0, 0, 0, 255}}, {10, 50, {128, 128, 128, 255}}, {190, 99, {255, 255, 255, 255}}}},
    };
    for (const Case& c : cases) {
        Canvas canvas(200, 100);
        LayoutGradient gradient{{{0, black}, {1, white}}, c.angle, false};
        auto path = rectangle(0, 0, 200, 100);
        SlideRenderer::fillGradient(gradient, path, canvas.context, {0, 0, 200, 100});
        for (const Probe& p : c.probes) EXPECT_PIXEL(canvas, p.x, p.y, p.expected) << "angle " << c.angle;
    }

    // Only the path is painted; the reference box only places the axis.
    Canvas canvas(200, 100);
    auto inner = rectangle(50, 25, 100, 50);
    SlideRenderer::fillGradient({{{0, black}, {1, black}}, 0, false}, inner, canvas.context, {0, 0, 200, 100});
    EXPECT_PIXEL(canvas, 100, 50, testing::blackPixel);
    EXPECT_PIXEL(canvas, 20, 50, whitePixel);
    EXPECT_PIXEL(canvas, 100, 10, whitePixel);
}

TEST(GradientFillTest, SortsStopsAndPadsBeyondTheEnds) {
    Canvas canvas(200, 100);
    auto path = rectangle(0, 0, 200, 100);
    SlideRenderer::fillGradient({{{0.8, red}, {0.2, blue}}, 0, false}, path, canvas.context, {0, 0, 200, 100});
    EXPECT_PIXEL(canvas, 10, 50, (Pixel{0, 0, 255, 255}));   // before 0.2: the first stop's blue
    EXPECT_PIXEL(canvas, 190, 50, (Pixel{255, 0, 0, 255}));  // after 0.8: red
    EXPECT_PIXEL(canvas, 100, 50, (Pixel{128, 0, 128, 255}));
}

TEST(GradientFillTest, TranslucentStopsKeepTheirHue) {
    // Opaque red fading to transparent blue stays red while it fades, as the ramp blends in
    // premultiplied alpha; blending the two end stops straight would turn it purple.
    Canvas canvas(200, 20);
    auto path = rectangle(0, 0, 200, 20);
    SlideRenderer::fillGradient({{{0, red}, {1, LayoutColor{0, 0, 1, 0}}}, 0, false}, path, canvas.context,
                                {0, 0, 200, 20});
    EXPECT_PIXEL(canvas, 100, 10, (Pixel{255, 128, 128, 255}));
    EXPECT_PIXEL(canvas, 50, 10, (Pixel{255, 64, 64, 255}));
}

TEST(GradientFillTest, OneStopFillsAndBadGradientsDrawNothing) {
    {
        Canvas canvas(50, 50);
        auto path = rectangle(0, 0, 50, 50);
        SlideRenderer::fillGradient({{{0.3, red}}, 123, true}, path, canvas.context, {0, 0, 50, 50});
        EXPECT_EQ(canvas.count({255, 0, 0, 255}, 0, 0, 50, 50, 0), 2500);
    }
    const LayoutGradient nothing[] = {
        {{}, 0, false},
        {{{0, red}, {1, LayoutColor{nan, 0, 0, 1}}}, 0, false},
        {{{nan, red}, {1, blue}}, 0, false},
        {{{0, red}, {1.5, blue}}, 0, false},
        {{{0, red}, {1, blue}}, nan, false},
        {{{0, red}, {1, blue}}, inf, true},
    };
    for (const auto& gradient : nothing) {
        Canvas canvas(50, 50);
        auto path = rectangle(0, 0, 50, 50);
        SlideRenderer::fillGradient(gradient, path, canvas.context, {0, 0, 50, 50});
        EXPECT_EQ(canvas.count(whitePixel, 0, 0, 50, 50, 0), 2500) << gradient.stops.size() << " " << gradient.angle;
        EXPECT_NO_THROW(canvas.context.checkStatus());
    }
    for (GraphicsRect reference : {GraphicsRect{0, 0, 0, 50}, GraphicsRect{0, 0, 50, nan}}) {
        Canvas canvas(50, 50);
        auto path = rectangle(0, 0, 50, 50);
        SlideRenderer::fillGradient({{{0, red}}, 0, false}, path, canvas.context, reference);
        EXPECT_EQ(canvas.count(whitePixel, 0, 0, 50, 50, 0), 2500);
    }
    {
        Canvas canvas(50, 50);
        auto path = rectangle(0, 0, 50, inf);
        SlideRenderer::fillGradient({{{0, red}, {1, blue}}, 0, false}, path, canvas.context, {0, 0, 50, 50});
        EXPECT_EQ(canvas.count(whitePixel, 0, 0, 50, 50, 0), 2500);
        EXPECT_NO_THROW(canvas.context.checkStatus());
    }
}

// Gradients spreading from a focus: the first stop at the focus, the last on the outline the path
// names, pads of the end colours inside and beyond.
TEST(GradientFillTest, CirclesSpreadFromTheFocusToTheFarthestCorner) {
    Canvas canvas(200, 100);
    LayoutGradient radial{
        {{0, white}, {1, black}}, 0, false, LayoutGradientPath::circle, LayoutRelativeRect{0.5, 0.5, 0.5, 0.5}};
    SlideRenderer::fillGradient(radial, rectangle(0, 0, 200, 100), canvas.context, {0, 0, 200, 100});
    // Radius √(100² + 50²) ≈ 111.8 to the corners; circles, whatever the box's proportions.
    const double radius = std::hypot(100.0, 50.0);
    auto expected = [&](double distance) {
        const auto v = static_cast<std::uint8_t>(std::lround(255 * (1 - distance / radius)));
        return Pixel{v, v, v, 255};
    };
    EXPECT_PIXEL(canvas, 100, 50, expected(0.5));
    EXPECT_PIXEL(canvas, 150, 50, expected(50));
    EXPECT_PIXEL(canvas, 100, 5, expected(45));
    EXPECT_TRUE(testing::near(canvas.at(0, 0), (Pixel{0, 0, 0, 255}), 6));

    // A focus in the top-left corner reaches the bottom-right corner.
    Canvas corner(100, 100);
    radial.focus = LayoutRelativeRect{0, 0, 1, 1};
    SlideRenderer::fillGradient(radial, rectangle(0, 0, 100, 100), corner.context, {0, 0, 100, 100});
    EXPECT_TRUE(testing::near(corner.at(0, 0), whitePixel, 4));
    EXPECT_TRUE(testing::near(corner.at(99, 99), testing::blackPixel, 4));
    EXPECT_PIXEL(corner, 70, 70, expected(std::hypot(70.5, 70.5) * radius / std::hypot(100.0, 100.0)));

    // From the bottom-right corner as office software writes it: the focus on that corner of the
    // box, a tile twice the box around it, so the last stop reaches the far corner.
    Canvas tiled(100, 100);
    LayoutGradient spread{
        {{0, white}, {1, black}},        0, false, LayoutGradientPath::circle, LayoutRelativeRect{1, 1, 0, 0},
        LayoutRelativeRect{0, 0, -1, -1}};
    SlideRenderer::fillGradient(spread, rectangle(0, 0, 100, 100), tiled.context, {0, 0, 100, 100});
    EXPECT_TRUE(testing::near(tiled.at(99, 99), whitePixel, 4));
    EXPECT_TRUE(testing::near(tiled.at(0, 0), testing::blackPixel, 6));
    // Half way out along the bottom edge: 70.7 of 141.4 points from the focus.
    EXPECT_TRUE(testing::near(tiled.at(29, 99), (Pixel{128, 128, 128, 255}), 4)) << testing::describe(tiled.at(29, 99));
}

TEST(GradientFillTest, RectanglesGrowFromTheFocusToTheBox) {
    Canvas canvas(200, 100);
    LayoutGradient rectangular{
        {{0, white}, {1, black}}, 0, false, LayoutGradientPath::rect, LayoutRelativeRect{0.5, 0.5, 0.5, 0.5}};
    SlideRenderer::fillGradient(rectangular, rectangle(0, 0, 200, 100), canvas.context, {0, 0, 200, 100});
    // Along each side's piece the colour follows the way from the focus to that side (pixel
    // centres; the mesh is drawn to within a few levels).
    auto grey = [](double t) {
        const auto v = static_cast<std::uint8_t>(std::lround(255 * (1 - t)));
        return Pixel{v, v, v, 255};
    };
    auto near = [&](int x, int y, double t) {
        EXPECT_TRUE(testing::near(canvas.at(x, y), grey(t), 4))
            << "at (" << x << ", " << y << "): " << testing::describe(canvas.at(x, y));
    };
    near(100, 25, 24.5 / 50);   // the top piece
    near(150, 50, 50.5 / 100);  // the right-hand piece
    near(49, 50, 50.5 / 100);   // the left-hand piece
    near(170, 30, 70.5 / 100);  // right of the diagonals: the right-hand piece, not the top one
    near(100, 0, 49.5 / 50);
    near(100, 50, 0.5 / 100);
    // Contours are rectangles: one colour all along a ring.
    for (int x = 50; x <= 150; x += 25) near(x, 25, 24.5 / 50);

    // A focus rectangle is filled with the first colour.
    Canvas wide(200, 100);
    rectangular.focus = LayoutRelativeRect{0.25, 0.25, 0.25, 0.25};
    SlideRenderer::fillGradient(rectangular, rectangle(0, 0, 200, 100), wide.context, {0, 0, 200, 100});
    EXPECT_EQ(wide.count(whitePixel, 52, 27, 148, 73, 1), 96 * 46);
    EXPECT_PIXEL(wide, 25, 50, (Pixel{128, 128, 128, 255}));
}

TEST(GradientFillTest, ShapePathsFollowTheBoxsProportions) {
    Canvas canvas(200, 100);
    LayoutGradient shape{
        {{0, white}, {1, black}}, 0, false, LayoutGradientPath::shape, LayoutRelativeRect{0.5, 0.5, 0.5, 0.5}};
    SlideRenderer::fillGradient(shape, rectangle(0, 0, 200, 100), canvas.context, {0, 0, 200, 100});
    // Ellipses of the box's proportions: the last stop at the middle of every edge.
    EXPECT_PIXEL(canvas, 150, 50, (Pixel{128, 128, 128, 255}));
    EXPECT_PIXEL(canvas, 100, 25, (Pixel{128, 128, 128, 255}));
    EXPECT_TRUE(testing::near(canvas.at(199, 50), testing::blackPixel, 6));
    EXPECT_TRUE(testing::near(canvas.at(100, 99), testing::blackPixel, 6));
    EXPECT_TRUE(testing::near(canvas.at(100, 50), whitePixel, 6));
}

}  // namespace
}  // namespace quillary::layout::gradient_fill_test
