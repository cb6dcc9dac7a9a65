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

}  // namespace
}  // namespace quillary::layout::gradient_fill_test
