#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/image_surface.h"
#include "platform/graphics/text_line.h"

namespace quillary {
namespace {

const GraphicsColor paperWhite{1, 1, 1, 1};
const GraphicsColor inkBlack{0, 0, 0, 1};

struct InkBounds {
    int minX = std::numeric_limits<int>::max();
    int maxX = -1;
    int minY = std::numeric_limits<int>::max();
    int maxY = -1;
    bool any() const { return maxX >= 0; }
};

// Where the drawn line left ink on a paperWhite canvas.
InkBounds drawAndFindInk(std::string_view text, double size, GraphicsPoint origin, int width = 300, int height = 80) {
    ImageSurface surface(width, height);
    GraphicsContext context(surface);
    context.fillRect({0, 0, double(width), double(height)}, paperWhite);
    TextLine line(text, {size, "ja"});
    line.draw(context, origin, inkBlack);
    context.checkStatus();
    InkBounds ink;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (surface.pixel(x, y).red < 160) {
                ink.minX = std::min(ink.minX, x);
                ink.maxX = std::max(ink.maxX, x);
                ink.minY = std::min(ink.minY, y);
                ink.maxY = std::max(ink.maxY, y);
            }
        }
    }
    return ink;
}

TEST(TextLineTest, MeasuresTypographicWidthsThatScaleWithTheSize) {
    TextLine small("Quillary 123", {10, "ja"});
    TextLine large("Quillary 123", {20, "ja"});
    EXPECT_GT(small.width(), 20);
    EXPECT_NEAR(large.width(), 2 * small.width(), 0.02 * small.width());  // unhinted, so nearly exact
    EXPECT_GT(small.ascent(), 5);
    EXPECT_GT(small.descent(), 0);
    EXPECT_EQ(TextLine("", {10, "ja"}).width(), 0);
    // Appending text only widens the line.
    EXPECT_GT(TextLine("Quillary 1234", {10, "ja"}).width(), small.width());
}

TEST(TextLineTest, DrawsOnItsBaselineFromTheOrigin) {
    InkBounds ink = drawAndFindInk("HHHH", 20, {50, 40});
    ASSERT_TRUE(ink.any());
    EXPECT_NEAR(ink.minX, 50, 4);
    EXPECT_LE(ink.maxY, 40);  // capitals sit on the baseline
    EXPECT_GE(ink.maxY, 38);
    EXPECT_NEAR(ink.minY, 40 - 14.6, 2.5);  // the cap height of a 20-unit sans-serif face
    TextLine measured("HHHH", {20, "ja"});
    EXPECT_NEAR(ink.maxX + 1 - ink.minX, measured.width(), 6);
}

TEST(TextLineTest, OddTextStaysOneLineAndBadSizesDrawNothing) {
    // A line break shows as a glyph: everything stays on the one baseline.
    InkBounds broken = drawAndFindInk("H\nH\rH", 20, {10, 30});
    ASSERT_TRUE(broken.any());
    EXPECT_LE(broken.maxY, 35);
    // Invalid UTF-8 reads as replacement characters instead of failing.
    EXPECT_GT(TextLine(std::string("A\xff\xfe"
                                   "B"),
                       {10, "ja"})
                  .width(),
              TextLine("AB", {10, "ja"}).width());
    for (double size : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(TextLine("H", {size, "ja"}).width(), 0) << size;
        EXPECT_FALSE(drawAndFindInk("H", size, {10, 30}).any()) << size;
    }
    EXPECT_FALSE(drawAndFindInk("H", 20, {std::numeric_limits<double>::infinity(), 30}).any());
}

// FreeType refuses faces above 65,535 pixels per em, and cairo keeps such a face in error for the
// whole process: one absurd size once left every later line in that face undrawn.
TEST(TextLineTest, HugeSizesNeverPoisonTheFaceForLaterLines) {
    for (double size : {1e9, 100000.0, 70000.0}) {
        TextLine huge("H", {size, "ja"});
        EXPECT_TRUE(std::isfinite(huge.width())) << size;
        drawAndFindInk("H", size, {10, 30});
    }
    {
        ImageSurface surface(100, 100);
        GraphicsContext context(surface);
        ASSERT_TRUE(context.scale(5000, 5000));
        TextLine("H", {20, "ja"}).draw(context, {0, 0.01}, inkBlack);
        context.checkStatus();
    }
    EXPECT_TRUE(drawAndFindInk("HHHH", 20, {50, 40}).any());
}

}  // namespace
}  // namespace quillary
