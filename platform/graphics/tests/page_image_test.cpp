/*
 * Tests page images with bitmaps whose pixels encode their own position, so a crop can be traced
 * back to its place in the source. coordinateImage makes such a bitmap and whereFrom reads a
 * crop's origin and size back as a rectangle to compare. Comparing two shared images compares
 * pointers, which is how the tests tell a fallback to the original image from a crop of the same
 * size.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "platform/graphics/graphics_context.h"
#include "platform/graphics/page_image.h"

namespace quillary::page_image_test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Every pixel tells where it is: red = x, green = y (both modulo 256), opaque.
SharedPageImage coordinateImage(int width, int height) {
    // With alpha at 255, premultiplied and plain colours are equal, so pixel() gives the
    // coordinates back unchanged.
    ImageSurface surface(width, height);
    std::uint8_t* data = surface.data();
    for (int y = 0; y < height; ++y) {
        // Steps by the surface's stride, which cairo chooses, rather than assuming width · 4.
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * surface.stride());
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | std::uint32_t(x % 256) << 16 | std::uint32_t(y % 256) << 8;
    }
    // The pixels were written behind cairo's back, so it must be told before the surface is used
    // again.
    cairo_surface_mark_dirty(surface.cairoSurface());
    return PageImage::adopt(std::move(surface));
}

// The crop's top-left pixel and size, as (x, y, width, height) of the source.
PixelRect whereFrom(const PageImage& crop) {
    // Exact only for crops that start within the first 256 columns and rows, because the colours
    // wrap round after 255.
    const ImageSurface::Pixel first = crop.pixel(0, 0);
    return {first.red, first.green, crop.width(), crop.height()};
}

TEST(PageImageTest, KeepsTheSurfacesPixels) {
    SharedPageImage image = coordinateImage(300, 20);
    EXPECT_EQ(image->width(), 300);
    EXPECT_EQ(image->height(), 20);
    // 299 wraps round to 43, while y stays at 19.
    EXPECT_EQ(image->pixel(299, 19), (ImageSurface::Pixel{299 % 256, 19, 0, 255}));
    EXPECT_THROW(image->pixel(300, 0), std::out_of_range);
    EXPECT_THROW(image->pixel(0, -1), std::out_of_range);
}

TEST(PageImageTest, ABitmapThatCannotBeMadeGivesNoImage) {
    // Shows that the size is checked before the callback gets a chance to draw.
    bool drew = false;
    for (auto [w, h] : {std::pair{40'000, 10}, std::pair{10, ImageSurface::maximumEdge + 1}, std::pair{0, 5}}) {
        EXPECT_EQ(PageImage::drawn(w, h, [&](GraphicsContext&) { drew = true; }), nullptr) << w << " × " << h;
    }
    EXPECT_FALSE(drew);
    EXPECT_FALSE(ImageSurface::tryCreate(40'000, 1));
    SharedPageImage white = PageImage::drawn(3, 2, [](GraphicsContext& context) {
        context.fillRect({0, 0, 3, 2}, {1, 1, 1, 1});
    });
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->pixel(2, 1), (ImageSurface::Pixel{255, 255, 255, 255}));
}

// In an image of 40 × 30, x 36 with width 5 would end at 41 and y 26 with height 5 at 31, each one
// past the edge.
TEST(PageImageTest, ACropSharesItsParentsPixelsAndOutlivesIt) {
    SharedPageImage image = coordinateImage(40, 30);
    SharedPageImage crop = image->cropped({5, 7, 10, 20});
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(whereFrom(*crop), (PixelRect{5, 7, 10, 20}));
    EXPECT_EQ(crop->data(), image->data() + 7 * image->stride() + 5 * 4);
    // Nested offsets add up: (5 + 1, 7 + 2) is (6, 9) in the first image.
    EXPECT_EQ(crop->cropped({1, 2, 3, 4})->pixel(0, 0), image->pixel(6, 9));

    // Rectangles that do not lie wholly inside are refused, not cut.
    for (PixelRect outside : {PixelRect{-1, 0, 5, 5}, PixelRect{36, 0, 5, 5}, PixelRect{0, 26, 5, 5},
                              PixelRect{0, 0, 0, 5}, PixelRect{0, 0, 5, -1}})
        EXPECT_EQ(image->cropped(outside), nullptr) << outside.x << "," << outside.y;

    // cairo may hold the view longer than the image: the pixels stay.
    cairo_surface_t* view = cairo_surface_reference(crop->cairoSurface());
    // After both resets, the share attached to the cairo view is what keeps the pixels alive.
    image.reset();
    crop.reset();
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(target);
    // The offset brings the view's pixel (2, 3) onto the single target pixel. In the source that
    // is (5 + 2, 7 + 3), so red is 7 and green 10.
    cairo_set_source_surface(cr, view, -2, -3);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing must reach memory before the word is read directly.
    cairo_surface_flush(target);
    const auto argb = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(target));
    EXPECT_EQ(argb, 0xFF000000u | 7u << 16 | 10u << 8);
    cairo_surface_destroy(target);
    cairo_surface_destroy(view);
}

TEST(CropImageTest, ARectangleInPointsMapsToWholePixels) {
    // 200 × 100 pixels shown in a space of 100 × 50 points: two pixels a point.
    SharedPageImage image = coordinateImage(200, 100);
    struct Case {
        GraphicsRect rect;
        PixelRect pixels;
    };
    // In the second case x runs from 20.4 to 60.4, widened to 20 and 61, hence 41 pixels. In the
    // fourth, x 180 to 240 is cut at 200 and y starts at 0 instead of -20. The huge one has to be
    // cut before it is converted to int.
    const Case cases[] = {
        {{10, 5, 20, 10}, {20, 10, 40, 20}},
        // Widened to the smallest whole-pixel rectangle that holds it.
        {{10.2, 5.5, 20, 10}, {20, 11, 41, 20}},
        {{0.1, 0.1, 0.2, 0.2}, {0, 0, 1, 1}},
        // Cut to the image.
        {{90, -10, 30, 30}, {180, 0, 20, 40}},
        {{-1e300, 0, 2e300, 10}, {0, 0, 200, 20}},
        // A negative extent counts from the other corner.
        {{30, 20, -10, -5}, {40, 30, 20, 10}},
    };
    for (const Case& c : cases) {
        SharedPageImage crop = cropImage(image, c.rect, {100, 50});
        EXPECT_EQ(whereFrom(*crop), c.pixels) << c.rect.x << "," << c.rect.y << " " << c.rect.width;
    }
}

TEST(CropImageTest, AnEmptySpaceOrAFailedCropGivesTheWholeImage) {
    SharedPageImage image = coordinateImage(50, 40);
    for (GraphicsSize space : {GraphicsSize{0, 40}, GraphicsSize{50, 0}, GraphicsSize{-5, 40}, GraphicsSize{nan, 40}})
        EXPECT_EQ(cropImage(image, {1, 1, 10, 10}, space), image) << space.width << " × " << space.height;
    // In turn: right of the image, above it, no width, and NaN as origin or extent.
    for (GraphicsRect failing : {GraphicsRect{60, 0, 10, 10}, GraphicsRect{0, -20, 10, 10}, GraphicsRect{5, 5, 0, 10},
                                 GraphicsRect{nan, 0, 10, 10}, GraphicsRect{0, 0, 10, nan}})
        EXPECT_EQ(cropImage(image, failing, {50, 40}), image) << failing.x << "," << failing.y;
    EXPECT_EQ(cropImage(nullptr, {0, 0, 1, 1}, {1, 1}), nullptr);
}

TEST(SplitImageInHalvesTest, AnOddWidthGivesTheRightHalfOnePixelMore) {
    SharedPageImage image = coordinateImage(101, 7);
    auto [left, right] = splitImageInHalves(image);
    EXPECT_EQ(whereFrom(*left), (PixelRect{0, 0, 50, 7}));
    EXPECT_EQ(whereFrom(*right), (PixelRect{50, 0, 51, 7}));

    // The source is a temporary that is gone after this statement; the halves hold the pixels
    // themselves.
    auto [evenLeft, evenRight] = splitImageInHalves(coordinateImage(64, 3));
    EXPECT_EQ(whereFrom(*evenLeft), (PixelRect{0, 0, 32, 3}));
    EXPECT_EQ(whereFrom(*evenRight), (PixelRect{32, 0, 32, 3}));

    // One pixel wide: no left half to cut, so the whole image stands for it.
    SharedPageImage narrow = coordinateImage(1, 9);
    auto [narrowLeft, narrowRight] = splitImageInHalves(narrow);
    // The very same object, whereas the right half is a new crop that happens to cover the whole
    // image.
    EXPECT_EQ(narrowLeft, narrow);
    EXPECT_EQ(whereFrom(*narrowRight), (PixelRect{0, 0, 1, 9}));
}

}  // namespace
}  // namespace quillary::page_image_test
