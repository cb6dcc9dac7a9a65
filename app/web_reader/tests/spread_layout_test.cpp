// Spread geometry and composition without a display: where pages sit, their images' density and
// the one image of a spread.
#include "app/web_reader/spread_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/graphics/graphics_context.h"

namespace quillary::web_reader {
namespace spread_layout_test {
namespace {

// An image of width × height in `color`, with a pixel of `corner` at the top left.
SharedPageImage page(int width, int height, GraphicsColor color, GraphicsColor corner) {
    return PageImage::drawn(width, height, [&](GraphicsContext& context) {
        context.fillRect({0, 0, static_cast<double>(width), static_cast<double>(height)}, color);
        context.fillRect({0, 0, 1, 1}, corner);
    });
}

TEST(SpreadPageFrames, PlaceOneOrTwoPagesInTheLargestCentredBlock) {
    struct Case {
        const char* name;
        GraphicsSize size;
        int count;
        bool spread;
        bool singleOnTrailing;
        std::vector<GraphicsRect> frames;
    };
    const Case cases[] = {
        {"two pages filling the rectangle", {1200, 830}, 2, true, false, {{0, 0, 600, 830}, {600, 0, 600, 830}}},
        {"two pages in a wider rectangle", {1400, 830}, 2, true, false, {{100, 0, 600, 830}, {700, 0, 600, 830}}},
        {"two pages in a taller rectangle", {1200, 1000}, 2, true, false, {{0, 85, 600, 830}, {600, 85, 600, 830}}},
        {"two pages without spread make two columns",
         {1200, 830},
         2,
         false,
         false,
         {{0, 0, 600, 830}, {600, 0, 600, 830}}},
        {"a lone trailing page of a spread", {1200, 830}, 1, true, true, {{600, 0, 600, 830}}},
        {"a lone leading page of a spread", {1200, 830}, 1, true, false, {{0, 0, 600, 830}}},
        {"a lone page, no spread, is centred", {1200, 830}, 1, false, false, {{300, 0, 600, 830}}},
        {"trailing means nothing without spread", {1200, 830}, 1, false, true, {{300, 0, 600, 830}}},
        {"no pages", {1200, 830}, 0, true, false, {}},
        {"a negative count", {1200, 830}, -1, false, false, {}},
        {"an empty rectangle gives empty frames", {0, 830}, 1, false, false, {{0, 415, 0, 0}}},
    };
    for (const Case& test : cases) {
        const auto frames = spreadPageFrames(test.size, test.count, test.spread, test.singleOnTrailing);
        ASSERT_EQ(frames.size(), test.frames.size()) << test.name;
        for (std::size_t index = 0; index < frames.size(); ++index) {
            EXPECT_NEAR(frames[index].x, test.frames[index].x, 1e-9) << test.name << " " << index;
            EXPECT_NEAR(frames[index].y, test.frames[index].y, 1e-9) << test.name << " " << index;
            EXPECT_NEAR(frames[index].width, test.frames[index].width, 1e-9) << test.name << " " << index;
            EXPECT_NEAR(frames[index].height, test.frames[index].height, 1e-9) << test.name << " " << index;
        }
    }
    // A fixed layout's own aspect: two square pages in 1200 × 400 are 400 wide, from x 200.
    const auto squares = spreadPageFrames({1200, 400}, 2, true, false, 1.0);
    ASSERT_EQ(squares.size(), 2u);
    EXPECT_DOUBLE_EQ(squares[0].x, 200);
    EXPECT_DOUBLE_EQ(squares[1].x, 600);
    EXPECT_DOUBLE_EQ(squares[1].width, 400);
    EXPECT_TRUE(spreadPageFrames({1200, 830}, 1, false, false, 0).empty());
}

TEST(PageImageScales, AreImagePixelsPerFramePoint) {
    const auto wide = page(1200, 1660, {1, 1, 1, 1}, {1, 1, 1, 1});
    const auto narrow = page(600, 830, {1, 1, 1, 1}, {1, 1, 1, 1});
    const std::vector<double> scales =
        pageImageScales({wide, narrow, nullptr}, {{0, 0, 600, 830}, {600, 0, 600, 830}, {0, 0, 0.5, 1}});
    EXPECT_EQ(scales, (std::vector<double>{2, 1, 0}));
    EXPECT_EQ(pageImageScales({wide}, {}).size(), 0u);
}

TEST(ComposeSpreadImage, DrawsAtTheDensestPageAndFillsMarginsWithTheFirstCorner) {
    const GraphicsColor red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
    // Two pages of 1,200 pixels in 600-point frames: twice the point size.
    const auto left = page(1200, 1660, red, blue);
    const auto right = page(1200, 1660, green, green);
    const SharedPageImage spread = composeSpreadImage({left, right}, true, false, {1200, 830});
    ASSERT_TRUE(spread);
    EXPECT_EQ(spread->width(), 2400);
    EXPECT_EQ(spread->height(), 1660);
    EXPECT_EQ(spread->pixel(600, 800), (ImageSurface::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(spread->pixel(1800, 800), (ImageSurface::Pixel{0, 255, 0, 255}));

    // One page in a two-slot spread: the empty half takes its top-left colour.
    const SharedPageImage lone = composeSpreadImage({left}, true, false, {1200, 830});
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->width(), 2400);
    EXPECT_EQ(lone->pixel(600, 800), (ImageSurface::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(lone->pixel(1800, 800), (ImageSurface::Pixel{0, 0, 255, 255}));
    EXPECT_EQ(lone->pixel(2399, 1659), (ImageSurface::Pixel{0, 0, 255, 255}));
    // On the trailing side the leading half is the margin.
    const SharedPageImage trailing = composeSpreadImage({left}, true, true, {1200, 830});
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->pixel(600, 800), (ImageSurface::Pixel{0, 0, 255, 255}));
    EXPECT_EQ(trailing->pixel(1800, 800), (ImageSurface::Pixel{255, 0, 0, 255}));

    // A wider rectangle at scale 1 leaves margins at both sides; mixed densities take the denser.
    const auto small = page(600, 830, green, green);
    const SharedPageImage mixed = composeSpreadImage({small, left}, true, false, {1400, 830});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->width(), 2800);
    EXPECT_EQ(mixed->pixel(10, 10), (ImageSurface::Pixel{0, 255, 0, 255}));
    EXPECT_EQ(mixed->pixel(2790, 800), (ImageSurface::Pixel{0, 255, 0, 255}));
    EXPECT_EQ(mixed->pixel(1800, 800), (ImageSurface::Pixel{255, 0, 0, 255}));
}

TEST(ComposeSpreadImage, GivesNothingForNoImagesAnEmptySizeOrABitmapTooLarge) {
    const auto image = page(600, 830, {1, 1, 1, 1}, {1, 1, 1, 1});
    EXPECT_FALSE(composeSpreadImage({}, true, false, {1200, 830}));
    EXPECT_FALSE(composeSpreadImage({image}, true, false, {0, 830}));
    EXPECT_FALSE(composeSpreadImage({image}, true, false, {1200, 0}));
    EXPECT_FALSE(composeSpreadImage({image}, true, false, {-5, 830}));
    // 40,000 points wide at scale 1 is past cairo's largest edge: no image, no crash.
    EXPECT_FALSE(composeSpreadImage({image}, false, false, {40000, 830}));
    // A tiny size still gives one pixel, drawn at the page's density.
    const auto tiny = composeSpreadImage({image}, false, false, {0.2, 0.2});
    ASSERT_TRUE(tiny);
    EXPECT_GE(tiny->width(), 1);
    // A null first image leaves white margins.
    const auto blank = composeSpreadImage({nullptr}, true, false, {100, 100});
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->pixel(0, 0), (ImageSurface::Pixel{255, 255, 255, 255}));
}

TEST(ComposeSpreadImage, KeepsTheHostsWidthForPagesPlacedInWholePixels) {
    // 700 high gives 506.02-point frames; the views, placed in whole pixels, snapshot 506 wide.
    const auto left = page(506, 700, {1, 0, 0, 1}, {1, 0, 0, 1});
    const auto spread = composeSpreadImage({left, left}, true, false, {1012.05, 700});
    ASSERT_TRUE(spread);
    EXPECT_EQ(spread->width(), 1012);
    EXPECT_EQ(spread->height(), 700);
}

TEST(SpreadAspect, IsTheFirstFixedPageOrTheWebPage) {
    catalog::PublicationPage reflowable;
    catalog::PublicationPage fixed;
    fixed.fixedLayout = catalog::FixedPageLayout{400, 800, catalog::PagePlacement::left};
    catalog::PublicationPage empty;
    empty.fixedLayout = catalog::FixedPageLayout{400, 0, catalog::PagePlacement::left};
    EXPECT_DOUBLE_EQ(spreadAspect({}), webPageAspect);
    EXPECT_DOUBLE_EQ(spreadAspect({reflowable, fixed}), webPageAspect);
    EXPECT_DOUBLE_EQ(spreadAspect({fixed, reflowable}), 0.5);
    EXPECT_DOUBLE_EQ(spreadAspect({empty}), webPageAspect);
}

}  // namespace
}  // namespace spread_layout_test
}  // namespace quillary::web_reader
