/*
 * Draws nodes and slides onto small bitmaps and checks both the pixels and the notices that come
 * back. Tests of a single node go through drawOne, which stands in for the slide by applying the
 * node's transform itself; bounds outlines, shadows and the handling of several nodes are tested
 * through drawSlide. Samples are taken away from edges, or counted over an area with a tolerance,
 * since antialiasing blends the borders. The last part forges image headers that claim huge sizes
 * and watches the memory spent on them.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>

#include "base/testing/address_space_budget.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"
#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"
#include "presentation/presentation_rendering/tests/slide_fixtures.h"

namespace quillary::layout::slide_drawing_test {
namespace {

using namespace quillary::layout::testing;

const LayoutColor red{1, 0, 0, 1};
const LayoutColor green{0, 1, 0, 1};
const LayoutColor blue{0, 0, 1, 1};
const LayoutColor yellow{1, 1, 0, 1};

// The transform is applied here because drawNode is handed a context already in the node's own
// coordinates. The saver limits that change to this call, so a test can draw on the same canvas
// again, and the new cache means no image decoded for one call serves the next.
std::vector<RenderNotice> drawOne(Canvas& canvas, const LayoutNode& node, const SlideAssets& assets = {}) {
    SlideImageCache cache;
    GraphicsStateSaver state(canvas.context);
    canvas.context.concatenate(affineTransform(node.transform));
    return SlideRenderer::drawNode(node, assets, canvas.context, cache, std::nullopt);
}

// A PNG of one column of bands ten pixels high in the given colours.
Bytes stripedPNG(const std::vector<LayoutColor>& rows) {
    // The image is one pixel wide and ten high for each colour, so four colours give 1 × 40. The
    // cast cuts fractions off: a component of 1 becomes 255, one of 0.5 becomes 127.
    Pixels pixels;
    pixels.size = {1, static_cast<std::int64_t>(rows.size() * 10)};
    pixels.bands = 3;
    for (const auto& c : rows) {
        for (int repeat = 0; repeat < 10; ++repeat) {
            for (double v : {c.red, c.green, c.blue}) pixels.data.push_back(static_cast<std::uint8_t>(v * 255));
        }
    }
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::png, 1).value();
}

// Dark grey pixels, as the placeholder's label is drawn.
int darkPixels(const Canvas& canvas, int x0, int y0, int x1, int y1) {
    // The upper bounds x1 and y1 are excluded. A pixel counts when red is below 160 and the
    // channels lie close together. Pure blue text fails on the gap of 255 between green and blue,
    // and a yellow fill fails on its red, so neither is taken for a label.
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            Pixel p = canvas.at(x, y);
            n += p.red < 160 && std::abs(p.red - p.green) < 30 && std::abs(p.green - p.blue) < 40 ? 1 : 0;
        }
    }
    return n;
}

// Pixels tinted towards orange, as thin outlines in DC6B28 blend with white.
int orangeTinted(const Canvas& canvas, int x0, int y0, int x1, int y1) {
    // DC6B28 is 220, 107, 40. Half blended with white it becomes about 237, 181, 147: red exceeds
    // blue by 90 and green is below 240, so it counts. White has no gap between red and blue and
    // does not. An outline needs to cover about a sixth of a pixel to be seen.
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            Pixel p = canvas.at(x, y);
            n += p.red - p.blue > 30 && p.green < 240 ? 1 : 0;
        }
    }
    return n;
}

// Expected for an asset that is absent, for bytes that are no image, and for a claimed size that
// ends as the placeholder.
const char* undecodableNotice = "画像形式を復号できません。PNG・JPEGなどで比較してください。";

TEST(SlideDrawingTest, ShapesFillByGradientOrColourAndLinesOnlyStroke) {
    Canvas canvas(120, 120);
    LayoutNode line = shapeNode("line", LayoutShape::line, {100, 100});
    line.fill = red;
    line.stroke = LayoutStroke(blue, 4, {}, false, false);
    EXPECT_TRUE(drawOne(canvas, line).empty());
    // The line runs from the top left corner to the bottom right, so the centre of the box lies on
    // it.
    EXPECT_PIXEL(canvas, 50, 50, pixelOf(blue));
    EXPECT_PIXEL(canvas, 80, 20, whitePixel);  // inside the box, off the line: no fill

    // Both stops are green, so the result depends on neither the angle nor the interpolation. The
    // red fill is set as well to show that the gradient wins over it.
    Canvas gradientCanvas(60, 60);
    LayoutNode box = shapeNode("box", LayoutShape::rectangle, {50, 50});
    box.fill = red;
    box.gradient = LayoutGradient{{{0, green}, {1, green}}, 0, false};
    drawOne(gradientCanvas, box);
    EXPECT_PIXEL(gradientCanvas, 25, 25, pixelOf(green));

    // A path marked for filling stays empty when the node has neither fill nor gradient.
    Canvas pathCanvas(60, 60);
    LayoutNode paths = contentNode(
        "paths",
        LayoutContent::paths({LayoutPath{{LayoutPathCommand::move({0, 0}), LayoutPathCommand::line({50, 0}),
                                          LayoutPathCommand::line({50, 50}), LayoutPathCommand::close()},
                                         true, false}}),
        {50, 50});
    // The triangle holds the points right of the diagonal, so (40, 10) is inside. The first
    // drawing must leave it white, which is why the second can use the same canvas.
    drawOne(pathCanvas, paths);
    EXPECT_PIXEL(pathCanvas, 40, 10, whitePixel);
    paths.fill = blue;
    drawOne(pathCanvas, paths);
    EXPECT_PIXEL(pathCanvas, 40, 10, pixelOf(blue));
}

TEST(SlideDrawingTest, ShapePathsFollowTheirTable) {
    GraphicsRect rect{10, 20, 100, 50};
    // The rectangle spans x 10…110 and y 20…70. The shaft starts a quarter of the height down, at
    // 20 + 12.5 = 32.5, the head begins at x = 85, and the tip sits halfway down the right side,
    // at y = 45.
    auto commands = SlideRenderer::shapeCommands(LayoutShape::rightArrow, rect);
    ASSERT_EQ(commands.size(), 8u);
    EXPECT_EQ(commands[0], LayoutPathCommand::move({10, 32.5}));
    EXPECT_EQ(commands[2], LayoutPathCommand::line({85, 20}));
    EXPECT_EQ(commands[3], LayoutPathCommand::line({110, 45}));
    EXPECT_EQ(commands[7], LayoutPathCommand::close());
    auto line = SlideRenderer::shapeCommands(LayoutShape::line, rect);
    EXPECT_EQ(line, (std::vector{LayoutPathCommand::move({10, 20}), LayoutPathCommand::line({110, 70})}));
    auto rounded = SlideRenderer::shapeCommands(LayoutShape::roundedRectangle, {0, 0, 60, 30});
    // The outline starts on the left edge, one corner radius below the top: about a sixth of the
    // side of 30, so 5.
    EXPECT_EQ(rounded.front(), LayoutPathCommand::move({0, 30 * 0.16667}));
    auto chevron = SlideRenderer::shapeCommands(LayoutShape::chevron, {0, 0, 100, 40});
    // The sixth command is the notch, 20 in from the left at half the height.
    EXPECT_EQ(chevron[5], LayoutPathCommand::line({20, 20}));
    EXPECT_FALSE(SlideRenderer::shapePath(LayoutShape::ellipse, rect).isEmpty());
}

TEST(SlideDrawingTest, AMissingAssetDrawsThePlaceholderItsNoticeAndTheStroke) {
    Canvas canvas(120, 80);
    LayoutNode node = contentNode("picture", LayoutContent::image("absent", "alt"), {100, 60},
                                  LayoutTransform::translation(10, 10));
    // The stroke has to appear although the picture is missing: it is centred on the box's left
    // edge at x = 10 and so covers x 9…11. The grey sample at (80, 55) lies below the label and
    // inside the stroke.
    node.stroke = LayoutStroke(blue, 2, {}, false, false);
    EXPECT_EQ(drawOne(canvas, node), (std::vector<RenderNotice>{{"picture", undecodableNotice}}));
    EXPECT_PIXEL(canvas, 80, 55, hexPixel("F3F5F8"));
    EXPECT_PIXEL(canvas, 10, 50, pixelOf(blue));
    EXPECT_GT(darkPixels(canvas, 16, 18, 100, 31), 10) << "the label";
    // Bytes that are no image take the same road.
    Canvas other(120, 80);
    EXPECT_EQ(drawOne(other, node, {{"absent", Bytes{1, 2, 3}}}),
              (std::vector<RenderNotice>{{"picture", undecodableNotice}}));
}

TEST(SlideDrawingTest, ACropShowsThePartOfTheImageItNames) {
    SlideAssets assets{{"strip", stripedPNG({red, green, blue, LayoutColor::black()})}};
    Canvas canvas(100, 100);
    LayoutNode node = contentNode("picture", LayoutContent::image("strip", ""), {100, 100});
    // The first and third values cut the height. A quarter off each end leaves half the image for
    // a box of 100 pt, hence the drawn height of 200. The samples at y 3 and 97 catch a small
    // shift, which would let the red or black band in.
    node.imageCrop = LayoutImageCrop{0.25, 0, 0.25, 0};
    EXPECT_TRUE(drawOne(canvas, node, assets).empty());
    // Drawn 200 pt high from y = −50, a row of the image every 50 pt: the middle half shows.
    EXPECT_PIXEL(canvas, 50, 3, pixelOf(green));
    EXPECT_PIXEL(canvas, 50, 25, pixelOf(green));
    EXPECT_PIXEL(canvas, 50, 75, pixelOf(blue));
    EXPECT_PIXEL(canvas, 50, 97, pixelOf(blue));

    Canvas invalid(100, 100);
    // Cuts of 0.6 and 0.6 add up to more than the whole image, so nothing would be left to show.
    // The crop is dropped and all four bands fit the box at 25 pt each: red at y = 10, black at y
    // = 90.
    node.imageCrop = LayoutImageCrop{0.6, 0, 0.6, 0};
    EXPECT_EQ(drawOne(invalid, node, assets),
              (std::vector<RenderNotice>{
                  {"picture", "画像のトリミング範囲が不正なため、元画像を枠へ配置します。"}}));
    EXPECT_PIXEL(invalid, 50, 10, pixelOf(red));
    EXPECT_PIXEL(invalid, 50, 90, blackPixel);
}

TEST(SlideDrawingTest, AnImageIsDecodedOncePerCache) {
    SlideAssets assets{{"strip", stripedPNG({red, green})}};
    SlideImageCache cache;
    auto first = SlideRenderer::cachedImage("strip", assets, cache);
    auto second = SlideRenderer::cachedImage("strip", assets, cache);
    ASSERT_TRUE(first);
    // The second call gives back the same result and adds no entry to the cache.
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.size(), 1u);
    // An id without an asset gives an empty result and leaves no entry behind.
    EXPECT_FALSE(SlideRenderer::cachedImage("absent", assets, cache));
    EXPECT_EQ(cache.size(), 1u);
}

TEST(SlideDrawingTest, UnsupportedContentIsAPlaceholderOrAPlainBoxWithItsText) {
    const std::string notice = "未対応の内容（SmartArt）を矩形で代替表示します。";
    LayoutNode node = contentNode("diagram", LayoutContent::unsupported("SmartArt"), {200, 100});
    node.fill = yellow;

    // Text of nothing but white space counts as no text: the grey placeholder with its label is
    // drawn, and the yellow fill is not used.
    node.text = plainText(" \n\t ");
    Canvas blank(200, 100);
    EXPECT_EQ(drawOne(blank, node), (std::vector<RenderNotice>{{"diagram", notice}}));
    EXPECT_PIXEL(blank, 150, 80, hexPixel("F3F5F8"));
    EXPECT_GT(darkPixels(blank, 6, 8, 100, 21), 10) << "the kind's label";

    // Visible text switches to the plain box, with the node's own fill and no label. The notice is
    // the same either way. The block glyph is solid, so its inside gives pixels of the pure text
    // colour to count.
    node.text = plainText("     █", 18, blue);
    Canvas visible(200, 100);
    EXPECT_EQ(drawOne(visible, node), (std::vector<RenderNotice>{{"diagram", notice}}));
    EXPECT_PIXEL(visible, 150, 80, pixelOf(yellow));
    EXPECT_EQ(darkPixels(visible, 6, 8, 40, 21), 0) << "no label";
    EXPECT_GT(visible.count(pixelOf(blue), 0, 0, 200, 40), 20) << "the text";
}

TEST(SlideDrawingTest, BoundsOutlinesTurnWithTheNode) {
    Canvas canvas(200, 200);
    // 100 × 20 turned a quarter clockwise and moved: its box covers x 90…110, y 50…150.
    LayoutNode node = shapeNode("turned", LayoutShape::rectangle, {100, 20},
                                LayoutTransform::translation(110, 50).concatenating(LayoutTransform::rotation(90)));
    LayoutSlide slide = slideOf("s", {200, 200}, {node});
    EXPECT_TRUE(SlideRenderer::drawSlide(slide, {}, canvas.context, true, TextLayoutPolicy::preserveLayout,
                                         std::nullopt)
                    .empty());
    // The strips are four pixels wide and centred on the edges at x 90 and 110 and y 50, because
    // the outline is thin and may fall to either side of an edge.
    EXPECT_GT(orangeTinted(canvas, 88, 50, 92, 150), 40);
    EXPECT_GT(orangeTinted(canvas, 108, 50, 112, 150), 40);
    EXPECT_GT(orangeTinted(canvas, 90, 48, 110, 52), 5);
    EXPECT_EQ(orangeTinted(canvas, 0, 0, 85, 45), 0) << "where the box would lie unturned";
    // The node has neither fill nor stroke, so any orange comes from the outlines. With the bounds
    // switched off the same slide must show none.
    Canvas plain(200, 200);
    SlideRenderer::drawSlide(slide, {}, plain.context, false, TextLayoutPolicy::preserveLayout, std::nullopt);
    EXPECT_EQ(orangeTinted(plain, 0, 0, 200, 200), 0);
}

TEST(SlideDrawingTest, ANodeThatCannotBePlacedLeavesTheOthersDrawn) {
    Canvas canvas(100, 50);
    LayoutNode first = shapeNode("first", LayoutShape::rectangle, {30, 30}, LayoutTransform::translation(10, 10));
    first.fill = red;
    LayoutNode singular = first;
    singular.id = singular.sourceElementID = "singular";
    // With all four linear entries zero the determinant is 0: the box collapses to a point and the
    // matrix has no inverse.
    singular.transform = LayoutTransform{0, 0, 0, 0, 5, 5};
    singular.fill = green;
    // Both unplaceable nodes are green, so one count of green pixels covers them, and both stand
    // before the last node, which proves that drawing goes on after them.
    LayoutNode infinite = singular;
    infinite.transform = LayoutTransform{1, 0, 0, 1, std::numeric_limits<double>::infinity(), 0};
    LayoutNode last = shapeNode("last", LayoutShape::ellipse, {30, 30}, LayoutTransform::translation(60, 10));
    last.fill = blue;
    LayoutSlide slide = slideOf("s", {100, 50}, {first, singular, infinite, last});
    slide.background = yellow;
    EXPECT_TRUE(SlideRenderer::drawSlide(slide, {}, canvas.context, false, TextLayoutPolicy::preserveLayout,
                                         std::nullopt)
                    .empty());
    // An error that a bad matrix left in the context would show here, even if the pixels looked
    // right.
    EXPECT_NO_THROW(canvas.context.checkStatus());
    EXPECT_PIXEL(canvas, 25, 25, pixelOf(red));
    EXPECT_PIXEL(canvas, 75, 25, pixelOf(blue));
    EXPECT_PIXEL(canvas, 50, 45, pixelOf(yellow));
    EXPECT_EQ(canvas.count(pixelOf(green), 0, 0, 100, 50), 0);
}

TEST(SlideDrawingTest, TextIsDrawnUnmirroredAndKeepsItsSizeInScaledGroups) {
    LayoutNode node = shapeNode("text", LayoutShape::rectangle, {200, 40});
    node.text = plainText("█", 20, blue);
    Canvas plain(200, 40);
    drawOne(plain, node);
    // The ink of the plain drawing is the measure for the scaled one below. The assertion makes
    // sure there is enough of it for the comparison to mean something.
    int plainInk = plain.count(pixelOf(blue), 0, 0, 200, 40);
    ASSERT_GT(plainInk, 50);

    // Flipped horizontally by its frame: the text is mirrored back, so it still starts on the left.
    node.textFrame = LayoutTextFrame{LayoutTransform::identity, 0, true, false};
    // This maps x to 200 − x. Without the mirroring back, the glyph would land in x 160…200, the
    // strip that has to stay free of blue.
    node.transform = LayoutTransform{-1, 0, 0, 1, 200, 0};
    Canvas flipped(200, 40);
    drawOne(flipped, node);
    EXPECT_GT(flipped.count(pixelOf(blue), 0, 0, 40, 40), 50);
    EXPECT_EQ(flipped.count(pixelOf(blue), 160, 0, 200, 40), 0);

    // In a group scaled by 2 the text scale of 2 keeps the text at its own size.
    node.textFrame.reset();
    // A 100 × 20 node scaled by 2 covers the same 200 × 40 as the plain one, so the amounts of ink
    // can be compared directly. Ink doubled in both directions would be about four times as much,
    // far outside the tolerance of a tenth.
    node.transform = LayoutTransform::scaling(2, 2);
    node.size = {100, 20};
    node.textScale = LayoutSize{2, 2};
    Canvas scaled(200, 40);
    EXPECT_TRUE(drawOne(scaled, node).empty());
    EXPECT_NEAR(scaled.count(pixelOf(blue), 0, 0, 200, 40), plainInk, plainInk / 10);

    // A scale of 0 cannot be divided out, so the text follows the shape's transform instead. Only
    // the first notice is compared; others may follow it.
    node.textScale = LayoutSize{0, 2};
    Canvas invalid(200, 40);
    auto notices = drawOne(invalid, node);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front(),
              (RenderNotice{"text", "文字のグループ倍率が不正なため、図形と同じ変換で代替します。"}));
}

TEST(SlideDrawingTest, ContextShadowsFallOffsetUnderTheNodeAndSpreadWithTheBlur) {
    LayoutNode node = shapeNode("shadowed", LayoutShape::rectangle, {40, 40}, LayoutTransform::translation(20, 20));
    node.fill = red;
    // The node covers 20…60 both ways, so its shadow covers 30…70. (30, 30) lies in both and shows
    // the node on top; (65, 65) lies in the shadow alone; (25, 65) is below the node but left of
    // the shadow.
    node.shadow = LayoutShadow{10, 10, 0, LayoutColor{0, 0, 0, 1}};
    LayoutSlide slide = slideOf("s", {100, 100}, {node});
    Canvas sharp(100, 100);
    EXPECT_TRUE(SlideRenderer::drawSlide(slide, {}, sharp.context, false, TextLayoutPolicy::preserveLayout,
                                         std::nullopt)
                    .empty());
    EXPECT_PIXEL(sharp, 30, 30, pixelOf(red));
    EXPECT_PIXEL(sharp, 65, 65, blackPixel);
    EXPECT_PIXEL(sharp, 75, 75, whitePixel);
    EXPECT_PIXEL(sharp, 25, 65, whitePixel);

    slide.nodes[0].shadow->blur = 6;
    Canvas soft(100, 100);
    SlideRenderer::drawSlide(slide, {}, soft.context, false, TextLayoutPolicy::preserveLayout, std::nullopt);
    // Half-covered at the shadow's edge, fading out beyond it.
    auto edge = soft.at(70, 50);
    // Black at half strength over white is about 127, and the wide range leaves room for different
    // blur kernels. At x = 73 some grey must remain, while at x = 95, 25 pixels past the edge, the
    // page is white again.
    EXPECT_GT(edge.red, 60);
    EXPECT_LT(edge.red, 200);
    EXPECT_LT(soft.at(73, 50).red, 250);
    EXPECT_PIXEL(soft, 95, 50, whitePixel);

    // Scaled differently each way, the blur follows the larger scale and says so.
    Canvas stretched(200, 100);
    stretched.context.scale(2, 1);
    EXPECT_EQ(SlideRenderer::drawSlide(slide, {}, stretched.context, false, TextLayoutPolicy::preserveLayout,
                                       std::nullopt),
              (std::vector<RenderNotice>{
                  {"shadowed", "縦横で異なる出力倍率の影のぼかしは、大きい倍率で近似します。"}}));
}

// A JPEG whose frame header claims `width` × `height`.
Bytes jpegClaiming(std::uint16_t width, std::uint16_t height) {
    // A real 16 × 16 grey JPEG is made first, and only the size in its header is changed, so the
    // file is well formed up to its pixel data.
    Pixels pixels{{16, 16}, 3, Bytes(16 * 16 * 3, 128)};
    Bytes jpeg = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.8).value();
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        // FF C0 opens a baseline frame header and FF C2 a progressive one. After the marker come
        // two length bytes and one for the precision, then height before width, each with the high
        // byte first: 60,000 is EA 60. The loop bound keeps offset 8 inside the file.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A PNG whose header claims `width` × `height`, its rows of zeros compressed as far as they go.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Pixels pixels{{64, 64}, 3, Bytes(64 * 64 * 3, 0)};
    Bytes png = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::png, 1).value();
    for (int i = 0; i < 4; ++i) {
        // A PNG has 8 signature bytes, 4 for the chunk length and 4 for the type, so the header's
        // data begins at byte 16 with the width, and the height follows at 20. Both are
        // big-endian: 60,000 is written 00 00 EA 60.
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // The chunk's CRC-32 over type and data, bit by bit.
    std::uint32_t crc = 0xFFFFFFFF;
    // Bytes 12…28 are the type and the 13 data bytes; the checksum itself follows at 29. It has to
    // match the new size, or a decoder may refuse the header for its checksum and the size would
    // never be put to the test.
    for (int i = 12; i < 29; ++i) {
        crc ^= png[static_cast<std::size_t>(i)];
        // 0 − 1 wraps to all ones and 0 − 0 stays 0, so the polynomial is mixed in only when the
        // bit shifted out was set.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// The figure is the process's high-water mark, in KiB on Linux. It does not fall when memory is
// released, so a short-lived large allocation still shows afterwards.
long residentPeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 0 when each claimed image ends shrunk to at most 4,096 pixels or as the placeholder with its
// notice, and the resident peak grew by less than 256 MiB meanwhile.
int drawClaimedImages(const SlideAssets& assets) {
    long before = residentPeakKiB();
    for (const auto& [id, bytes] : assets) {
        Canvas canvas(100, 100);
        auto notices = drawOne(canvas, contentNode(id, LayoutContent::image(id, ""), {100, 100}), assets);
        // drawOne keeps its cache to itself, so the image is fetched again here to learn which of
        // the two outcomes it had.
        SlideImageCache cache;
        auto image = SlideRenderer::cachedImage(id, assets, cache);
        bool shrunk = image && std::max(image->width(), image->height()) <= 4096 && notices.empty();
        bool placeholder = !image && notices == std::vector<RenderNotice>{{id, undecodableNotice}} &&
                           near(canvas.at(80, 80), hexPixel("F3F5F8"));
        // 1 stands for a wrong result and 2 for too much memory, which keeps the two apart when
        // the number comes back from a child process.
        if (!shrunk && !placeholder) return 1;
    }
    return residentPeakKiB() - before < 256 * 1024 ? 0 : 2;
}

TEST(SlideDrawingTest, ImagesClaimingHugeSizesAreNeverDecodedWhole) {
    SlideAssets assets{{"png", pngClaiming(60'000, 60'000)}, {"jpeg", jpegClaiming(60'000, 60'000)}};
    // Files this small claim 60,000 × 60,000 pixels, which at three bytes each would take 10.8 GB.
    // Reading the claimed size back first proves that the forged headers are accepted, so the
    // drawing below really faces that size.
    ASSERT_LT(assets["png"].size(), 4096u);
    ASSERT_LT(assets["jpeg"].size(), 4096u);
    ASSERT_EQ(images::inspect(assets["png"])->storedSize, (PixelSize{60'000, 60'000}));
    ASSERT_EQ(images::inspect(assets["jpeg"])->storedSize, (PixelSize{60'000, 60'000}));
    if (test_support::addressSpaceBudgetsWork()) {
        // In a child whose address space may grow by 256 MiB only: a whole decode cannot even start.
        EXPECT_EQ(test_support::runWithinAddressSpaceBudget(256u << 20, [&] { return drawClaimedImages(assets); }), 0);
    } else {
        // Without a working budget, the check of the resident peak is what limits the memory.
        EXPECT_EQ(drawClaimedImages(assets), 0);
    }
}

}  // namespace
}  // namespace quillary::layout::slide_drawing_test
