// Picture and pattern fills drawn and probed by pixels, and the colours standing in for those that
// cannot be drawn.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "platform/zip/zip_crc.h"
#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"
#include "presentation/presentation_rendering/tests/slide_fixtures.h"

namespace quillary::layout::picture_fill_test {
namespace {

using testing::Canvas;
using testing::Pixel;
using testing::whitePixel;

const Pixel red{255, 0, 0, 255};
const Pixel blue{0, 0, 255, 255};
const Pixel green{0, 255, 0, 255};
const Pixel yellow{255, 255, 0, 255};

std::vector<LayoutPathCommand> box(double x, double y, double w, double h) {
    return SlideRenderer::shapeCommands(LayoutShape::rectangle, {x, y, w, h});
}

// A PNG of `columns` × `rows` cells of `cell` pixels each, the cells' colours row by row, stating
// `pixelsPerMetre` (none: no resolution, which reads as 96 an inch).
Bytes cellsPNG(int columns, int rows, int cell, const std::vector<Pixel>& colours,
               std::optional<std::uint32_t> pixelsPerMetre = std::nullopt) {
    Pixels pixels;
    pixels.size = {columns * cell, rows * cell};
    pixels.bands = 3;
    for (int y = 0; y < rows * cell; ++y) {
        for (int x = 0; x < columns * cell; ++x) {
            const Pixel& c = colours[std::size_t(y / cell * columns + x / cell)];
            pixels.data.insert(pixels.data.end(), {c.red, c.green, c.blue});
        }
    }
    Bytes png = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::png, 1).value();
    // The encoder states a resolution of its own: rewritten, or taken out.
    const std::string_view text(reinterpret_cast<const char*>(png.data()), png.size());
    const std::size_t kind = text.find("pHYs");
    EXPECT_NE(kind, std::string_view::npos);
    if (kind == std::string_view::npos) return png;
    if (!pixelsPerMetre) {
        png.erase(png.begin() + std::ptrdiff_t(kind - 4), png.begin() + std::ptrdiff_t(kind + 17));
        return png;
    }
    for (std::size_t axis = 0; axis < 2; ++axis) {
        for (int i = 0; i < 4; ++i)
            png[kind + 4 + axis * 4 + std::size_t(i)] = std::uint8_t(*pixelsPerMetre >> (24 - 8 * i));
    }
    png[kind + 12] = 1;
    const std::uint32_t crc = zip::crc32(ByteView(png.data() + kind, 13));
    for (int i = 0; i < 4; ++i) png[kind + 13 + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
    return png;
}

// Red | blue on top, green | yellow below, 8 × 8 pixels a cell: 12 × 12 points at its own size.
SlideAssets quarters() { return {{"q", cellsPNG(2, 2, 8, {red, blue, green, yellow})}}; }

TEST(PictureFillTest, StretchedOverTheBoxOrItsFillRectangle) {
    SlideAssets assets = quarters();
    SlideImageCache cache;
    {
        Canvas canvas(100, 60);
        ASSERT_TRUE(
            SlideRenderer::fillPicture({"q"}, box(0, 0, 100, 60), canvas.context, {0, 0, 100, 60}, assets, cache));
        EXPECT_PIXEL(canvas, 10, 10, red);
        EXPECT_PIXEL(canvas, 90, 10, blue);
        EXPECT_PIXEL(canvas, 10, 50, green);
        EXPECT_PIXEL(canvas, 90, 50, yellow);
    }
    {
        // Inset a fifth of the box on the left and right: the sides stay empty.
        Canvas canvas(100, 60);
        LayoutPictureFill inset{"q", std::nullopt, LayoutRelativeRect{0.2, 0, 0.2, 0}, std::nullopt, 1};
        ASSERT_TRUE(
            SlideRenderer::fillPicture(inset, box(0, 0, 100, 60), canvas.context, {0, 0, 100, 60}, assets, cache));
        EXPECT_PIXEL(canvas, 10, 10, whitePixel);
        EXPECT_PIXEL(canvas, 25, 10, red);
        EXPECT_PIXEL(canvas, 75, 50, yellow);
        EXPECT_PIXEL(canvas, 90, 50, whitePixel);
    }
    {
        // Only the path is painted, at the fill's opacity.
        Canvas canvas(100, 60);
        LayoutPictureFill faint{"q", std::nullopt, std::nullopt, std::nullopt, 0.5};
        ASSERT_TRUE(
            SlideRenderer::fillPicture(faint, box(0, 0, 50, 60), canvas.context, {0, 0, 100, 60}, assets, cache));
        EXPECT_PIXEL(canvas, 10, 10, (Pixel{255, 128, 128, 255}));
        EXPECT_PIXEL(canvas, 75, 10, whitePixel);
    }
}

TEST(PictureFillTest, TheCropIsCutBeforeStretching) {
    SlideAssets assets = quarters();
    SlideImageCache cache;
    // The right half alone fills the box: blue over yellow.
    Canvas canvas(100, 60);
    LayoutPictureFill right{"q", LayoutImageCrop{0, 0.5, 0, 0}, std::nullopt, std::nullopt, 1};
    ASSERT_TRUE(SlideRenderer::fillPicture(right, box(0, 0, 100, 60), canvas.context, {0, 0, 100, 60}, assets, cache));
    EXPECT_PIXEL(canvas, 10, 10, blue);
    EXPECT_PIXEL(canvas, 95, 10, blue);
    EXPECT_PIXEL(canvas, 10, 50, yellow);
    // A crop that adds a margin leaves it empty.
    Canvas margin(100, 60);
    LayoutPictureFill widened{"q", LayoutImageCrop{0, -1, 0, 0}, std::nullopt, std::nullopt, 1};
    ASSERT_TRUE(
        SlideRenderer::fillPicture(widened, box(0, 0, 100, 60), margin.context, {0, 0, 100, 60}, assets, cache));
    EXPECT_PIXEL(margin, 25, 10, whitePixel);
    EXPECT_PIXEL(margin, 60, 10, red);
    EXPECT_PIXEL(margin, 90, 10, blue);
}

TEST(PictureFillTest, TilesRepeatAtTheirOwnSizeFromTheirAnchor) {
    SlideAssets assets = quarters();
    SlideImageCache cache;
    auto tiled = [&](LayoutPictureTile tile, std::optional<LayoutImageCrop> crop = std::nullopt) {
        auto canvas = std::make_unique<Canvas>(96, 96);
        EXPECT_TRUE(SlideRenderer::fillPicture({"q", crop, std::nullopt, tile, 1}, box(0, 0, 96, 96), canvas->context,
                                               {0, 0, 96, 96}, assets, cache));
        return canvas;
    };
    {
        // Twice its own size: 24-point tiles, cells of 12 points from the top-left corner.
        auto canvas = tiled({0, 0, 2, 2, LayoutTileFlip::none, LayoutTileAlignment::topLeft});
        EXPECT_PIXEL(*canvas, 6, 6, red);
        EXPECT_PIXEL(*canvas, 18, 6, blue);
        EXPECT_PIXEL(*canvas, 30, 6, red);  // the next tile
        EXPECT_PIXEL(*canvas, 30, 30, red);
        EXPECT_PIXEL(*canvas, 42, 42, yellow);
    }
    {
        // Mirrored across: every other tile runs blue | red.
        auto canvas = tiled({0, 0, 2, 2, LayoutTileFlip::x, LayoutTileAlignment::topLeft});
        EXPECT_PIXEL(*canvas, 6, 6, red);
        EXPECT_PIXEL(*canvas, 30, 6, blue);
        EXPECT_PIXEL(*canvas, 42, 6, red);
        EXPECT_PIXEL(*canvas, 6, 30, red);  // not down
        auto both = tiled({0, 0, 2, 2, LayoutTileFlip::xy, LayoutTileAlignment::topLeft});
        EXPECT_PIXEL(*both, 30, 30, yellow);  // the tile below and across, turned over both ways
        EXPECT_PIXEL(*both, 6, 30, green);
    }
    {
        // Anchored at the centre and moved 6 points right: a tile's centre lies at (54, 48).
        auto canvas = tiled({6, 0, 2, 2, LayoutTileFlip::none, LayoutTileAlignment::center});
        EXPECT_PIXEL(*canvas, 48, 42, red);
        EXPECT_PIXEL(*canvas, 60, 42, blue);
        EXPECT_PIXEL(*canvas, 60, 54, yellow);
    }
    {
        // The crop is the tile: the bottom row alone, green | yellow, 24 × 12 points.
        auto canvas =
            tiled({0, 0, 2, 2, LayoutTileFlip::none, LayoutTileAlignment::topLeft}, LayoutImageCrop{0.5, 0, 0, 0});
        EXPECT_PIXEL(*canvas, 6, 6, green);
        EXPECT_PIXEL(*canvas, 18, 18, yellow);
        EXPECT_PIXEL(*canvas, 6, 30, green);
    }
    {
        // A picture stating 192 pixels an inch is half as large: 12-point tiles at twice that.
        SlideAssets fine{{"q", cellsPNG(2, 2, 8, {red, blue, green, yellow}, 7559)}};
        SlideImageCache fineCache;
        Canvas canvas(96, 96);
        EXPECT_TRUE(SlideRenderer::fillPicture(
            {"q", std::nullopt, std::nullopt,
             LayoutPictureTile{0, 0, 2, 2, LayoutTileFlip::none, LayoutTileAlignment::topLeft}, 1},
            box(0, 0, 96, 96), canvas.context, {0, 0, 96, 96}, fine, fineCache));
        EXPECT_PIXEL(canvas, 3, 3, red);
        EXPECT_PIXEL(canvas, 9, 3, blue);
        EXPECT_PIXEL(canvas, 15, 3, red);
        EXPECT_PIXEL(canvas, 9, 9, yellow);
    }
    // Tiles too small to see are not drawn.
    Canvas canvas(20, 20);
    EXPECT_FALSE(
        SlideRenderer::fillPicture({"q", std::nullopt, std::nullopt, LayoutPictureTile{0, 0, 1e-4, 1, {}, {}}, 1},
                                   box(0, 0, 20, 20), canvas.context, {0, 0, 20, 20}, assets, cache));
    EXPECT_EQ(canvas.count(whitePixel, 0, 0, 20, 20), 400);
}

TEST(PictureFillTest, PicturesThatDoNotDecodeStandIn) {
    SlideAssets assets{{"broken", Bytes{1, 2, 3}}, {"q", cellsPNG(2, 2, 8, {red, blue, green, yellow})}};
    SlideImageCache cache;
    Canvas canvas(20, 20);
    EXPECT_FALSE(
        SlideRenderer::fillPicture({"broken"}, box(0, 0, 20, 20), canvas.context, {0, 0, 20, 20}, assets, cache));
    EXPECT_FALSE(
        SlideRenderer::fillPicture({"absent"}, box(0, 0, 20, 20), canvas.context, {0, 0, 20, 20}, assets, cache));
    EXPECT_FALSE(SlideRenderer::averageColor("broken", assets, cache));
    // The four quarters average to (0.5, 0.5, 0.25).
    auto mean = SlideRenderer::averageColor("q", assets, cache);
    ASSERT_TRUE(mean);
    EXPECT_NEAR(mean->red, 0.5, 1e-9);
    EXPECT_NEAR(mean->green, 0.5, 1e-9);
    EXPECT_NEAR(mean->blue, 0.25, 1e-9);
    EXPECT_EQ(mean->alpha, 1);

    // On a node: the layout's stand-in colour, else grey, with a notice either way.
    LayoutNode node = testing::shapeNode("n", LayoutShape::rectangle, {20, 20});
    node.pictureFill = LayoutPictureFill{"broken"};
    SlideImageCache nodeCache;
    Canvas grey(20, 20);
    auto notices = SlideRenderer::drawNode(node, assets, grey.context, nodeCache, std::nullopt);
    EXPECT_PIXEL(grey, 10, 10, (Pixel{128, 128, 128, 255}));
    EXPECT_EQ(notices, (std::vector<RenderNotice>{{"n", "画像の塗りの画像を復号できないため、灰色で代替します。"}}));
    node.fill = LayoutColor{0, 0, 1, 1};
    Canvas standIn(20, 20);
    notices = SlideRenderer::drawNode(node, assets, standIn.context, nodeCache, std::nullopt);
    EXPECT_PIXEL(standIn, 10, 10, blue);
    EXPECT_EQ(notices, (std::vector<RenderNotice>{{"n", "画像の塗りを描画できないため、平均色で代替します。"}}));
}

TEST(PictureFillTest, SlideBackgroundsTakePicturesAndPatterns) {
    SlideAssets assets = quarters();
    LayoutSlide slide = testing::slideOf("s", {40, 40}, {});
    slide.backgroundPicture = LayoutPictureFill{"q"};
    slide.backgroundPattern = LayoutPatternFill{"pct50", LayoutColor::black(), LayoutColor::white()};
    Canvas canvas(40, 40);
    auto notices =
        SlideRenderer::drawSlide(slide, assets, canvas.context, false, TextLayoutPolicy::preserveLayout, std::nullopt);
    EXPECT_TRUE(notices.empty());
    EXPECT_PIXEL(canvas, 5, 5, red);  // the picture before the pattern
    EXPECT_PIXEL(canvas, 35, 35, yellow);

    slide.backgroundPicture.reset();
    Canvas hatched(40, 40);
    hatched.context.scale(4, 4);
    slide.size = {10, 10};
    SlideRenderer::drawSlide(slide, assets, hatched.context, false, TextLayoutPolicy::preserveLayout, std::nullopt);
    EXPECT_PIXEL(hatched, 1, 1, testing::blackPixel);  // cell (0, 0) of the checkerboard, 3 pixels a cell
    EXPECT_PIXEL(hatched, 4, 1, whitePixel);
}

// Three presets drawn at four pixels a point, three pixels a cell: each cell shows its colour.
TEST(PatternFillTest, PresetCellsRepeatInTheirColours) {
    const Pixel ink{0, 0, 128, 255};
    const Pixel paper{255, 255, 192, 255};
    const LayoutColor inkColour{0, 0, 128 / 255.0, 1};
    const LayoutColor paperColour{1, 1, 192 / 255.0, 1};
    auto cellAt = [](Canvas& canvas, int column, int row) { return canvas.at(column * 3 + 1, row * 3 + 1); };
    struct Case {
        const char* preset;
        bool (*set)(int column, int row);
    };
    const Case cases[] = {
        {"dkHorz", [](int, int row) { return row % 4 < 2; }},
        {"ltVert", [](int column, int) { return column % 4 == 0; }},
        {"smCheck", [](int column, int row) { return (column / 2 + row / 2) % 2 == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Canvas canvas(96, 96);
        canvas.context.scale(4, 4);
        ASSERT_TRUE(SlideRenderer::fillPattern({c.preset, inkColour, paperColour}, box(0, 0, 24, 24), canvas.context,
                                               {0, 0, 24, 24}));
        for (int row = 0; row < 32; ++row) {
            for (int column = 0; column < 32; ++column) {
                const Pixel expected = c.set(column, row) ? ink : paper;
                ASSERT_TRUE(testing::near(cellAt(canvas, column, row), expected))
                    << "cell " << column << ", " << row << ": " << testing::describe(cellAt(canvas, column, row));
            }
        }
    }
    // The cells start at the box's corner, and only the path is painted.
    Canvas moved(96, 96);
    moved.context.scale(4, 4);
    ASSERT_TRUE(SlideRenderer::fillPattern({"dkHorz", inkColour, paperColour}, box(3, 3, 6, 6), moved.context,
                                           {1.5, 3, 12, 12}));
    EXPECT_TRUE(testing::near(moved.at(13, 13), ink));    // cell row 0 from y = 3 pt
    EXPECT_TRUE(testing::near(moved.at(13, 16), ink));    // row 1
    EXPECT_TRUE(testing::near(moved.at(13, 20), paper));  // row 2
    EXPECT_TRUE(testing::near(moved.at(4, 4), whitePixel));
    EXPECT_FALSE(SlideRenderer::fillPattern({"noSuchPreset", inkColour, paperColour}, box(0, 0, 8, 8), moved.context,
                                            {0, 0, 8, 8}));
}

}  // namespace
}  // namespace quillary::layout::picture_fill_test
