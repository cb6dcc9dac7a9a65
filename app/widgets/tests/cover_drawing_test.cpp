/*
 * Checks the cover's geometry as plain numbers, then its drawing as pixels. The number tests
 * follow the path a cover takes: page count to thickness, thickness and box width to metrics,
 * metrics and image size to the layout of face, page edges and spine. The image tests feed such
 * layouts, or fixed sizes for the page edges, to the cairo drawing and compare the result with
 * stored PNGs, or with a second drawing. Surfaces are held by owning pointers and flushed by the
 * drawing helpers before their bytes are read.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/widgets/model/cover_drawing.h"

namespace quillary::shell {
namespace {

// The value is (pages − 1) / 299 held between 0 and 1: 150 pages give 149 / 299, and 300 or more
// give 1. An absent, zero or negative count falls to 0, the same as a single page.
TEST(CoverNumbers, ThicknessFromThePageCount) {
    const std::vector<std::pair<std::optional<std::int64_t>, double>> cases{
        {std::nullopt, 0.0}, {0, 0.0},   {1, 0.0},     {2, 1.0 / 299},
        {150, 149.0 / 299},  {300, 1.0}, {5'000, 1.0}, {-4, 0.0}};
    for (const auto& [pages, thickness] : cases)
        EXPECT_DOUBLE_EQ(coverThickness(pages), thickness) << (pages ? std::to_string(*pages) : "absent");
}

TEST(CoverNumbers, AWidthOf160AtFullThickness) {
    // Depth is 0.108 × 160 = 17.28 at full thickness and the rise is 0.35 of it, 6.048. Both
    // radius and spine band start from 0.035 × 160 = 5.6, but the radius stops at 5.
    const CoverMetrics metrics = CoverMetrics::forBox(160, 1);
    EXPECT_NEAR(metrics.depth, 17.28, 1e-9);
    EXPECT_NEAR(metrics.rise, 6.048, 1e-9);
    EXPECT_DOUBLE_EQ(metrics.radius, 5);
    EXPECT_NEAR(metrics.band, 5.6, 1e-9);
    const auto lines = pageLineOffsets(metrics.depth);
    // Lines stand 1.5 apart: 11 × 1.5 = 16.5 still fits in 17.28, while the next at 18 does not.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_DOUBLE_EQ(lines.front(), 1.5);
    EXPECT_DOUBLE_EQ(lines.back(), 16.5);
    // A depth of exactly 3 draws one line; below 3 none.
    EXPECT_EQ(pageLineOffsets(3), std::vector<double>{1.5});
    EXPECT_TRUE(pageLineOffsets(2.99).empty());
    // Thickness 0 (no known page count): depth 0.008 W, no lines.
    const CoverMetrics thin = CoverMetrics::forBox(160, coverThickness(std::nullopt));
    EXPECT_NEAR(thin.depth, 1.28, 1e-9);
    EXPECT_TRUE(pageLineOffsets(thin.depth).empty());
    // Narrow boxes keep the spine band at 3 and the corner below 5.
    const CoverMetrics narrow = CoverMetrics::forBox(40, 0.5);
    // 0.035 × 40 = 1.4 is kept as the radius, while the band is raised to its minimum.
    EXPECT_DOUBLE_EQ(narrow.band, 3);
    EXPECT_NEAR(narrow.radius, 1.4, 1e-9);
}

TEST(CoverNumbers, TheShelfPadsUnderTheCover) {
    // The padding is the board's front plus 0.6 of its shade: 12 + 0.6 × 10.8 = 18.48.
    EXPECT_NEAR(shelfCoverPadding(160.0), 18.48, 1e-9);
    EXPECT_DOUBLE_EQ(shelfCoverPadding(std::nullopt), 0);
    // A narrow card keeps the 7-point minimum: 7 + 0.6 × 6.3.
    EXPECT_NEAR(shelfCoverPadding(40.0), 10.78, 1e-9);
}

TEST(CoverNumbers, TheBoxAndTheFaceInBothStyles) {
    // The largest box of aspect 0.72 is centred in the space: 72 wide allows 100 high, leaving 50
    // above and below; 100 high allows 72 wide, leaving 64 on each side.
    EXPECT_EQ(fitCoverBox(72, 200), (CoverRect{0, 50, 72, 100}));
    EXPECT_EQ(fitCoverBox(200, 100), (CoverRect{64, 0, 72, 100}));

    // Flat: the image fitted into the box, centred; no page block.
    const CoverLayout flat = CoverLayout::make(144, 200, 200.0, 200.0, std::nullopt, false);
    // An absent thickness selects the flat style. The square image takes the full width of 144,
    // and the 56 points left of the height are split into 28 above and below.
    EXPECT_FALSE(flat.thick);
    EXPECT_EQ(flat.face, (CoverRect{0, 28, 144, 144}));
    EXPECT_FALSE(flat.edges);

    // Thickness: the face takes what the padding leaves and stands bottom-centre.
    const CoverLayout thick = CoverLayout::make(160, 160 / coverAspect, 720.0, 1'000.0, 1.0, false);
    const double depth = 17.28;
    const double rise = 6.048;
    ASSERT_TRUE(thick.edges);
    EXPECT_NEAR(thick.face.maxY(), 160 / coverAspect, 1e-9);
    EXPECT_NEAR(thick.face.width, 160 - depth, 1e-9) << "the width binds for a 0.72 image beside the block";
    EXPECT_NEAR(thick.face.height, (160 - depth) / coverAspect, 1e-9);
    EXPECT_NEAR(thick.face.x + thick.face.width / 2 + depth / 2, 80, 1e-9) << "the padded block is centred";
    // The page edges' rectangle contains the face and reaches past it by the depth on the right
    // and by the rise at the top.
    EXPECT_NEAR(thick.edges->x, thick.face.x, 1e-9);
    EXPECT_NEAR(thick.edges->y, thick.face.y - rise, 1e-9);
    EXPECT_NEAR(thick.edges->width, thick.face.width + depth, 1e-9);
    EXPECT_NEAR(thick.edges->height, thick.face.height + rise, 1e-9);
    EXPECT_NEAR(thick.spine->x, thick.face.x, 1e-9);
    EXPECT_NEAR(thick.spine->width, 5.6, 1e-9);
    EXPECT_DOUBLE_EQ(thick.strokeOpacity, 0.06);

    // Right to left: the page block on the leading side, the spine on the right.
    const CoverLayout mirrored = CoverLayout::make(160, 160 / coverAspect, 720.0, 1'000.0, 1.0, true);
    // The face moves right by the depth, which frees that room on its left for the page block.
    EXPECT_NEAR(mirrored.face.x, thick.face.x + depth, 1e-9);
    EXPECT_NEAR(mirrored.edges->x, mirrored.face.x - depth, 1e-9);
    EXPECT_NEAR(mirrored.spine->maxX(), mirrored.face.maxX(), 1e-9);

    // The placeholder is held to 0.72 and drawn with the stronger hairline.
    const CoverLayout placeholder = CoverLayout::make(160, 160 / coverAspect, std::nullopt, std::nullopt, 0.0, false);
    EXPECT_NEAR(placeholder.face.width / placeholder.face.height, coverAspect, 1e-9);
    EXPECT_DOUBLE_EQ(placeholder.strokeOpacity, 0.12);
}

// ---- Reference images ------------------------------------------------------------------------

using SurfacePointer = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A fixed picture of 120 × 170 pixels: a blue ground, a red band and a yellow block.
SurfacePointer referenceCoverImage() {
    SurfacePointer image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 120, 170), cairo_surface_destroy);
    cairo_t* cr = cairo_create(image.get());
    cairo_set_source_rgb(cr, 0.15, 0.3, 0.65);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.85, 0.2, 0.15);
    cairo_rectangle(cr, 0, 40, 120, 24);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.95, 0.85, 0.2);
    cairo_rectangle(cr, 30, 100, 60, 40);
    cairo_fill(cr);
    cairo_destroy(cr);
    return image;
}

// The box of 160 × 222.22 is moved in by 10, leaving about 10 pixels around it in the 180 × 242
// target for anything drawn beyond its bounds. The target starts transparent, so alpha is part of
// what gets compared. A thickness of nullopt draws the flat style.
SurfacePointer drawnCover(std::optional<double> thickness, bool rightToLeft, ColorScheme scheme) {
    SurfacePointer target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 180, 242), cairo_surface_destroy);
    cairo_t* cr = cairo_create(target.get());
    cairo_translate(cr, 10, 10);
    auto image = referenceCoverImage();
    const CoverLayout layout = CoverLayout::make(160, 160 / coverAspect, 120.0, 170.0, thickness, rightToLeft);
    drawCover(cr, layout, image.get(), scheme);
    cairo_destroy(cr);
    cairo_surface_flush(target.get());
    return target;
}

SurfacePointer drawnEdges(ColorScheme scheme) {
    SurfacePointer target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 140), cairo_surface_destroy);
    cairo_t* cr = cairo_create(target.get());
    // Depth and rise are the values of a 160-wide box at full thickness.
    drawPageEdges(cr, 100, 140, 17.28, 6.048, scheme);
    cairo_destroy(cr);
    cairo_surface_flush(target.get());
    return target;
}

// Compares with the stored PNG: no channel of any pixel off by more than 24, and at most 0.5 % of
// the pixels off by more than 4 (antialiasing may differ a little between cairo builds).
// QUILLARY_UPDATE_GOLDENS=1 writes the stored images instead.
void expectLikeGolden(cairo_surface_t* drawn, const std::string& name) {
    // The function returns void because the ASSERT macros need it; a failed one leaves this
    // comparison but not the calling test.
    const std::filesystem::path file = std::filesystem::path(QUILLARY_CONTROLS_GOLDEN_DIR) / (name + ".png");
    // Being set is enough, whatever the value, and nothing is compared in that run.
    if (std::getenv("QUILLARY_UPDATE_GOLDENS")) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_EQ(cairo_surface_write_to_png(drawn, file.c_str()), CAIRO_STATUS_SUCCESS);
        return;
    }
    SurfacePointer golden(cairo_image_surface_create_from_png(file.c_str()), cairo_surface_destroy);
    // cairo reports an unreadable or absent PNG through the surface's status, not through a null
    // pointer.
    ASSERT_EQ(cairo_surface_status(golden.get()), CAIRO_STATUS_SUCCESS) << file;
    // PNGs read back as ARGB32; compare in that form.
    SurfacePointer converted(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(drawn),
                                                        cairo_image_surface_get_height(drawn)),
                             cairo_surface_destroy);
    cairo_t* cr = cairo_create(converted.get());
    cairo_set_source_surface(cr, drawn, 0, 0);
    // SOURCE replaces the target's pixels, alpha included, instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(converted.get());
    const int width = cairo_image_surface_get_width(converted.get());
    const int height = cairo_image_surface_get_height(converted.get());
    // The loop below uses one width and height for both images, so a size mismatch must stop here
    // before it reads past the smaller one.
    ASSERT_EQ(cairo_image_surface_get_width(golden.get()), width) << name;
    ASSERT_EQ(cairo_image_surface_get_height(golden.get()), height) << name;
    int largest = 0;
    long off = 0;
    for (int y = 0; y < height; ++y) {
        // Each image is stepped by its own stride, which may be larger than four bytes times the
        // width.
        const auto* a =
            cairo_image_surface_get_data(converted.get()) + y * cairo_image_surface_get_stride(converted.get());
        const auto* b = cairo_image_surface_get_data(golden.get()) + y * cairo_image_surface_get_stride(golden.get());
        for (int x = 0; x < width; ++x) {
            int pixel = 0;
            // A pixel counts by its worst channel, so it adds at most one to the number of
            // differing pixels.
            for (int c = 0; c < 4; ++c) pixel = std::max(pixel, std::abs(int(a[4 * x + c]) - int(b[4 * x + c])));
            largest = std::max(largest, pixel);
            if (pixel > 4) ++off;
        }
    }
    EXPECT_LE(largest, 24) << name;
    // Integer division by 200 gives the half per cent: 217 pixels for a 180 × 242 cover, 70 for
    // the 100 × 140 page edges.
    EXPECT_LE(off, width * height / 200) << name;
}

TEST(CoverReferenceImages, PageEdgesLightAndDark) {
    // The temporary surface lives until the end of the full expression, so the raw pointer stays
    // valid throughout the call.
    expectLikeGolden(drawnEdges(ColorScheme::light).get(), "page_edges_light");
    expectLikeGolden(drawnEdges(ColorScheme::dark).get(), "page_edges_dark");
}

TEST(CoverReferenceImages, AThickCoverLightDarkAndRightToLeft) {
    expectLikeGolden(drawnCover(1.0, false, ColorScheme::light).get(), "thick_cover_light");
    expectLikeGolden(drawnCover(1.0, false, ColorScheme::dark).get(), "thick_cover_dark");
    expectLikeGolden(drawnCover(1.0, true, ColorScheme::light).get(), "thick_cover_right_to_left");
    expectLikeGolden(drawnCover(std::nullopt, false, ColorScheme::light).get(), "flat_cover");
}

TEST(CoverReferenceImages, TheComparisonCatchesAWrongDrawing) {
    // Light and dark differ well beyond the tolerance: the comparison is not blind.
    auto light = drawnEdges(ColorScheme::light);
    auto dark = drawnEdges(ColorScheme::dark);
    int differing = 0;
    const auto* a = cairo_image_surface_get_data(light.get());
    const auto* b = cairo_image_surface_get_data(dark.get());
    // This counts channel bytes, not pixels. Both surfaces share size and format, so the light
    // one's stride serves for both.
    for (int i = 0; i < cairo_image_surface_get_stride(light.get()) * 140; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 24) ++differing;
    EXPECT_GT(differing, 1000);
}

TEST(CoverReferenceImages, TheRightToLeftCoverIsTheMirrorOfTheLeftToRightOne) {
    // The page block and the spine swap sides: with a symmetric picture the two drawings mirror.
    SurfacePointer symmetric(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 140), cairo_surface_destroy);
    cairo_t* paint = cairo_create(symmetric.get());
    cairo_set_source_rgb(paint, 0.3, 0.5, 0.2);
    cairo_paint(paint);
    cairo_destroy(paint);
    // The single-colour picture has no left or right of its own, so differences between the two
    // drawings come from the layout and its shading. No margin is added here: the target is
    // exactly as wide as the box, which keeps the mirror axis in the middle.
    const auto draw = [&](bool rightToLeft) {
        SurfacePointer target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 223), cairo_surface_destroy);
        cairo_t* cr = cairo_create(target.get());
        drawCover(cr, CoverLayout::make(160, 222, 100.0, 140.0, 1.0, rightToLeft), symmetric.get(), ColorScheme::light);
        cairo_destroy(cr);
        cairo_surface_flush(target.get());
        return target;
    };
    auto ltr = draw(false);
    auto rtl = draw(true);
    const int stride = cairo_image_surface_get_stride(ltr.get());
    int largest = 0;
    for (int y = 0; y < 223; ++y)
        for (int x = 0; x < 160; ++x)
            for (int c = 0; c < 4; ++c) {
                const int left = cairo_image_surface_get_data(ltr.get())[y * stride + 4 * x + c];
                // Column x pairs with 159 − x, so 0 meets 159. Channels keep their order within
                // the pixel; mirroring bytes would swap colours too.
                const int right = cairo_image_surface_get_data(rtl.get())[y * stride + 4 * (159 - x) + c];
                largest = std::max(largest, std::abs(left - right));
            }
    EXPECT_LE(largest, 40) << "mirrored up to antialiasing at the pixel grid";
}

}  // namespace
}  // namespace quillary::shell
