/*
 * Checks shadows that are drawn as blurred alpha images for PDF output: their resolution, pixels,
 * notices, reuse and the blur itself. castShadow draws a node's shadow alone, while the drawSlide
 * calls also draw the node over it. One RasterShadowCache passed to several drawRasterShadow calls
 * lets equal shadows share a mask, and renderPDF shows the same sharing across the pages of a
 * finished file. Canvases start white, so an untouched pixel proves that nothing was painted
 * there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_rendering/shadow_blur.h"
#include "presentation/presentation_rendering/slide_export.h"
#include "presentation/presentation_rendering/slide_renderer.h"
#include "presentation/presentation_rendering/tests/canvas.h"
#include "presentation/presentation_rendering/tests/slide_fixtures.h"

namespace quillary::layout::raster_shadow_test {
namespace {

using namespace quillary::layout::testing;

const LayoutColor red{1, 0, 0, 1};

// The dpi is 72 times the scale the shadow is drawn at, rounded, so comparing this text also
// checks the chosen scale.
std::string informationNotice(int dpi) {
    return "PDFの影は前景の色とベクトル文字を保つため、合成アルファ画像（約" + std::to_string(dpi) +
           "dpi、上限4096×4096画素）から描画します。拡大表示時の輪郭は近似です。";
}

// The box covers 100 to 200 on both axes; the pixel positions in the tests below are worked out
// from that.
LayoutNode shadowedBox(LayoutShadow shadow, LayoutColor fill = red) {
    LayoutNode node = shapeNode("box", LayoutShape::rectangle, {100, 100}, LayoutTransform::translation(100, 100));
    node.fill = fill;
    node.shadow = shadow;
    return node;
}

// Draws the shadow without its node and without a shared RasterShadowCache. The slide's rectangle
// is the measuring area that sets the resolution.
std::vector<RenderNotice> castShadow(Canvas& canvas, const LayoutNode& node, LayoutSize slide) {
    SlideImageCache cache;
    return SlideRenderer::drawRasterShadow(node, {}, canvas.context, cache, {0, 0, slide.width, slide.height});
}

TEST(RasterShadowTest, TheScaleFollowsTheMeasuringArea) {
    struct Case {
        LayoutSize slide;
        LayoutShadow shadow;
        int dpi;
    };
    // The expected values fit a scale of 4096 / longer side, capped at 2: 960 points reach the cap
    // and give 144, 2400 give 72 × 4096 / 2400 = 122.88, shown as 123, and 4096 give exactly 72.
    for (const Case& c : {Case{{960, 540}, {5, 5, 4, LayoutColor::black()}, 144},
                          Case{{2400, 1350}, {0, 0, 0, LayoutColor::black()}, 123},
                          Case{{4096, 100}, {0, 0, 0, LayoutColor::black()}, 72}}) {
        SCOPED_TRACE(c.dpi);
        Canvas canvas(static_cast<int>(c.slide.width), static_cast<int>(c.slide.height));
        EXPECT_EQ(castShadow(canvas, shadowedBox(c.shadow), c.slide),
                  (std::vector<RenderNotice>{{"box", informationNotice(c.dpi)}}));
        // Only the shadow is drawn, under the node and beside it; nothing away from both.
        EXPECT_PIXEL(canvas, 50, 50, whitePixel);
        // The last slide is only 100 high, so the box lies below it and there is no row 150 to
        // probe.
        if (c.slide.height > 200) {
            EXPECT_PIXEL(canvas, 150, 150, blackPixel);
        }
    }
}

TEST(RasterShadowTest, TransparentNodesAndBadValuesCastNothing) {
    Canvas canvas(400, 300);
    // A node with a fully transparent fill leaves no shadow, yet the general notice is still
    // returned.
    EXPECT_EQ(castShadow(canvas, shadowedBox({5, 5, 4, LayoutColor::black()}, LayoutColor{1, 0, 0, 0}), {400, 300}),
              (std::vector<RenderNotice>{{"box", informationNotice(144)}}));
    EXPECT_EQ(canvas.count(whitePixel, 0, 0, 400, 300), 400 * 300);

    const std::string badValues = "PDFの影の距離・ぼかしが不正なため、前景だけを描画します。";
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    // Each shadow has one bad value among good ones: a negative blur, a NaN or infinite offset, an
    // infinite blur.
    for (LayoutShadow shadow : {LayoutShadow{5, 5, -1, LayoutColor::black()}, LayoutShadow{nan, 5, 1, LayoutColor::black()},
                                LayoutShadow{5, inf, 1, LayoutColor::black()}, LayoutShadow{5, 5, inf, LayoutColor::black()}}) {
        EXPECT_EQ(castShadow(canvas, shadowedBox(shadow), {400, 300}),
                  (std::vector<RenderNotice>{{"box", badValues}}));
    }
    // 1e308 is finite and not negative, so it passes the check on values and is refused only when
    // the area is measured, with a notice of its own.
    EXPECT_EQ(castShadow(canvas, shadowedBox({5, 5, 1e308, LayoutColor::black()}), {400, 300}),
              (std::vector<RenderNotice>{{"box", "PDFの影の測定範囲が不正なため、前景だけを描画します。"}}));
    // The shadow is valid here; the slide of zero width is what makes the area unusable.
    EXPECT_EQ(castShadow(canvas, shadowedBox({5, 5, 0, LayoutColor::black()}), {0, 300}),
              (std::vector<RenderNotice>{{"box", "PDFの影の測定範囲が不正なため、前景だけを描画します。"}}));
    // All the calls above shared this canvas, so one count covers every refusal.
    EXPECT_EQ(canvas.count(whitePixel, 0, 0, 400, 300), 400 * 300);
    LayoutNode plain = shadowedBox({});
    // Having no shadow is not a failure and gives no notice.
    plain.shadow.reset();
    EXPECT_TRUE(castShadow(canvas, plain, {400, 300}).empty());

    // On a slide the node is still drawn.
    LayoutSlide slide = slideOf("s", {400, 300}, {shadowedBox({5, 5, -1, LayoutColor::black()})});
    Canvas drawn(400, 300);
    EXPECT_EQ(SlideRenderer::drawSlide(slide, {}, drawn.context, false, TextLayoutPolicy::preserveLayout, std::nullopt,
                                       true),
              (std::vector<RenderNotice>{{"box", badValues}}));
    EXPECT_PIXEL(drawn, 150, 150, pixelOf(red));
}

TEST(RasterShadowTest, TheShadowIsTheShadowColourAtItsAlphaUntintedByTheNode) {
    LayoutSlide slide = slideOf("s", {400, 300}, {shadowedBox({20, 20, 0, LayoutColor{0, 0, 0, 0.5}})});
    Canvas canvas(400, 300);
    EXPECT_EQ(SlideRenderer::drawSlide(slide, {}, canvas.context, false, TextLayoutPolicy::preserveLayout, std::nullopt,
                                       true),
              (std::vector<RenderNotice>{{"box", informationNotice(144)}}));
    // The shadow is the box moved by 20, from 120 to 220. At 150 the node covers it and stays pure
    // red; at 210 black at half alpha over white gives 128; 230 is past its edge.
    EXPECT_PIXEL(canvas, 150, 150, pixelOf(red));
    EXPECT_PIXEL(canvas, 210, 210, (Pixel{128, 128, 128, 255}));
    EXPECT_PIXEL(canvas, 210, 130, (Pixel{128, 128, 128, 255}));
    EXPECT_PIXEL(canvas, 230, 150, whitePixel);
    EXPECT_PIXEL(canvas, 150, 230, whitePixel);

    // Blurred, the edge is half covered and the shadow fades out over about the blur.
    slide.nodes[0].shadow = LayoutShadow{20, 20, 8, LayoutColor{0, 0, 1, 1}};
    Canvas soft(400, 300);
    SlideRenderer::drawSlide(slide, {}, soft.context, false, TextLayoutPolicy::preserveLayout, std::nullopt, true);
    // Red falls from 255 on white paper to 0 under full blue, so it measures coverage: about 128
    // at the shadow's edge, x = 220. The probe at 240 is 20 points outside and the one at 210 is
    // 10 inside.
    EXPECT_NEAR(soft.at(220, 150).red, 128, 30);
    EXPECT_PIXEL(soft, 240, 150, whitePixel);
    EXPECT_PIXEL(soft, 210, 150, (Pixel{0, 0, 255, 255}));
}

// A shadow met again, of another colour and elsewhere, takes the mask blurred for the first; a
// shadow of another blur or shape gets its own.
TEST(RasterShadowTest, IdenticalShadowsAreBlurredOnce) {
    // Sharing happens only through this object, which is why the calls pass its address.
    RasterShadowCache cache;
    SlideImageCache images;
    Canvas canvas(600, 400);
    LayoutNode first = shadowedBox({10, 10, 4, LayoutColor{0, 0, 1, 1}});
    LayoutNode second = first;
    second.transform = LayoutTransform::translation(350, 150);
    // Colour and position must stay out of the comparison between shadows, or this one would be
    // blurred again.
    second.shadow->color = LayoutColor{0, 0.5, 0, 1};
    for (const LayoutNode& node : {first, second}) {
        EXPECT_EQ(SlideRenderer::drawRasterShadow(node, {}, canvas.context, images, {0, 0, 600, 400}, &cache),
                  (std::vector<RenderNotice>{{"box", informationNotice(144)}}));
    }
    EXPECT_EQ(cache.blurredCount(), 1u);
    EXPECT_EQ(cache.reusedCount(), 1u);
    // Each in its own colour, at its own place.
    EXPECT_PIXEL(canvas, 150, 150, (Pixel{0, 0, 255, 255}));
    // The second box starts at (350, 150), so its shadow covers 360 to 460 by 160 to 260, and
    // green 0.5 reads as 128.
    EXPECT_PIXEL(canvas, 400, 200, (Pixel{0, 128, 0, 255}));
    EXPECT_PIXEL(canvas, 300, 100, whitePixel);

    LayoutNode softer = first;
    softer.shadow->blur = 6;
    LayoutNode larger = first;
    larger.size = {120, 100};
    for (const LayoutNode& node : {softer, larger}) {
        SlideRenderer::drawRasterShadow(node, {}, canvas.context, images, {0, 0, 600, 400}, &cache);
    }
    // Blur 6 and width 120 each needed a mask of their own, taking the count from 1 to 3 while the
    // reuse count stays put.
    EXPECT_EQ(cache.blurredCount(), 3u);
    EXPECT_EQ(cache.reusedCount(), 1u);
}

// A PDF holds each shadow as one mask as large as the shadow, not as the page, and a shadow met
// on several pages once.
TEST(RasterShadowTest, PDFPagesShareTheMaskOfAShadowMetAgain) {
    LayoutNode box = shadowedBox({5, 5, 4, LayoutColor{0, 0, 0, 0.5}});
    LayoutNode moved = box;
    moved.transform = LayoutTransform::translation(500, 300);
    LayoutDocument document;
    for (int page = 0; page < 4; ++page) {
        document.slides.push_back(slideOf(std::to_string(256 + page), {960, 540}, {box, moved}));
    }
    PDFRenderResult result = renderPDF(document, true, {});
    const std::string text(result.data.begin(), result.data.end());
    std::vector<int> widths;
    // Searches the raw bytes for image dictionaries; starting again at + 1 keeps it from finding
    // the same one forever.
    for (std::size_t at = text.find("/Subtype /Image"); at != std::string::npos;
         at = text.find("/Subtype /Image", at + 1)) {
        const std::size_t width = text.find("/Width ", at);
        ASSERT_NE(width, std::string::npos);
        // Skips the 7 characters of "/Width "; stoi then stops at the first character that is not
        // a digit.
        widths.push_back(std::stoi(text.substr(width + 7, 8)));
    }
    // Eight shadows: their one mask (a soft mask may come with it), 2 × (100 + 1.5 × 4) + 1 wide.
    EXPECT_GE(widths.size(), 1u);
    EXPECT_LE(widths.size(), 2u);
    // The shared mask is about 213 pixels wide, while one for the whole 960-point page at the same
    // scale would be 1920, so 300 tells them apart.
    for (int width : widths) EXPECT_LT(width, 300);
    PopplerPDF pdf(result.data);
    EXPECT_EQ(pdf.pageCount(), 4);
}

TEST(RasterShadowTest, TheBlurKeepsTheAlphaAndReachesAboutItsRadius) {
    constexpr int size = 101;
    // A square of 21 × 21 opaque pixels in the middle of an empty plane, far enough from the
    // borders that the blur loses nothing over them.
    std::vector<std::uint8_t> plane(size * size, 0);
    for (int y = 40; y <= 60; ++y) {
        for (int x = 40; x <= 60; ++x) plane[y * size + x] = 255;
    }
    long before = std::accumulate(plane.begin(), plane.end(), 0L);
    blurAlphaPlane(plane.data(), size, size, size, 10);
    long after = std::accumulate(plane.begin(), plane.end(), 0L);
    // The sum starts at 441 × 255 = 112455 and may drift by 2 percent, which leaves room for
    // rounding to whole bytes.
    EXPECT_NEAR(after, before, before / 50);
    EXPECT_NEAR(plane[50 * size + 40], 128, 25);      // the edge, half covered
    EXPECT_GT(plane[50 * size + 33], 0);              // spread outwards
    EXPECT_EQ(plane[50 * size + 20], 0);              // but not far beyond the radius
    EXPECT_EQ(plane[50 * size + 50] > 200, true);     // the middle stays nearly opaque
    std::vector<std::uint8_t> untouched(plane);
    // A radius of zero or NaN must leave the buffer exactly as it was.
    blurAlphaPlane(plane.data(), size, size, size, 0);
    blurAlphaPlane(plane.data(), size, size, size, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(plane, untouched);
}

}  // namespace
}  // namespace quillary::layout::raster_shadow_test
