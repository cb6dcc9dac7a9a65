#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/widgets/cover_backdrop.h"

namespace quillary::shell {
namespace {

// A card's cover at 171 × 222 points: a thick book with its image's shape, not on the pixel grid.
CoverLayout cardCover(bool rightToLeft, double x = 0.3, double y = 0.6) {
    CoverLayout layout = CoverLayout::make(171, 222, 144, 200, 0.4, rightToLeft);
    const auto shift = [&](CoverRect& rect) {
        rect.x += x;
        rect.y += y;
    };
    shift(layout.face);
    shift(*layout.edges);
    shift(*layout.spine);
    return layout;
}

// Draws the pieces at `scale` over `background` into a canvas of the given size in points.
struct Canvas {
    cairo_surface_t* surface;
    int scale;
    Canvas(int width, int height, int scale, double red = 0.3, double green = 0.5, double blue = 0.7)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale)), scale(scale) {
        cairo_surface_set_device_scale(surface, scale, scale);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, red, green, blue);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    ~Canvas() { cairo_surface_destroy(surface); }
    // A piece without a texture is filled with `gray`.
    void draw(const std::vector<CoverBackdropPiece>& pieces, double gray = 0) {
        cairo_t* cr = cairo_create(surface);
        for (const CoverBackdropPiece& piece : pieces) {
            if (!piece.texture) {
                cairo_set_source_rgb(cr, gray, gray, gray);
                cairo_rectangle(cr, piece.bounds.origin.x, piece.bounds.origin.y, piece.bounds.size.width,
                                piece.bounds.size.height);
                cairo_fill(cr);
                continue;
            }
            const int width = gdk_texture_get_width(piece.texture);
            const int height = gdk_texture_get_height(piece.texture);
            // Each piece is drawn pixel for pixel.
            EXPECT_FLOAT_EQ(piece.bounds.size.width * static_cast<float>(scale), static_cast<float>(width));
            EXPECT_FLOAT_EQ(piece.bounds.size.height * static_cast<float>(scale), static_cast<float>(height));
            const float pixelX = piece.bounds.origin.x * static_cast<float>(scale);
            const float pixelY = piece.bounds.origin.y * static_cast<float>(scale);
            EXPECT_FLOAT_EQ(pixelX, std::round(pixelX));
            EXPECT_FLOAT_EQ(pixelY, std::round(pixelY));
            cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            gdk_texture_download(piece.texture, cairo_image_surface_get_data(image),
                                 static_cast<gsize>(cairo_image_surface_get_stride(image)));
            cairo_surface_mark_dirty(image);
            cairo_surface_set_device_scale(image, scale, scale);
            cairo_set_source_surface(cr, image, piece.bounds.origin.x, piece.bounds.origin.y);
            cairo_paint(cr);
            cairo_surface_destroy(image);
        }
        cairo_destroy(cr);
    }
    // An opaque face, with its rounded corners.
    void drawFace(const CoverLayout& layout, double red = 0.45, double green = 0.1, double blue = 0.15) {
        cairo_t* cr = cairo_create(surface);
        const CoverRect& face = layout.face;
        const double r = layout.metrics.radius;
        cairo_new_sub_path(cr);
        cairo_arc(cr, face.maxX() - r, face.y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, face.maxX() - r, face.maxY() - r, r, 0, M_PI / 2);
        cairo_arc(cr, face.x + r, face.maxY() - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, face.x + r, face.y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, red, green, blue);
        cairo_fill(cr);
        cairo_destroy(cr);
    }
    std::vector<std::uint8_t> pixels() {
        cairo_surface_flush(surface);
        const auto* data = cairo_image_surface_get_data(surface);
        return {data, data + static_cast<std::ptrdiff_t>(cairo_image_surface_get_stride(surface)) *
                                 cairo_image_surface_get_height(surface)};
    }
};

// Runs `check` for both reading directions, at scales 1 and 2, light and dark.
template <typename Check>
void forEachCoverStyle(Check check) {
    for (const bool rightToLeft : {false, true})
        for (const int scale : {1, 2})
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                SCOPED_TRACE(testing::Message() << "rtl " << rightToLeft << " scale " << scale << " dark "
                                                << (scheme == ColorScheme::dark));
                check(rightToLeft, scale, scheme);
            }
}

// The largest difference of one channel between two canvases of one size.
int largestDifference(Canvas& first, Canvas& second) {
    const std::vector<std::uint8_t> a = first.pixels();
    const std::vector<std::uint8_t> b = second.pixels();
    EXPECT_EQ(a.size(), b.size());
    int largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// Behind an opaque face, the strips around it show exactly what the whole backdrop shows: nothing
// beside a rounded corner or under the face's edge is lost, and no pixel is drawn twice.
TEST(CoverBackdrop, TheStripsAroundAnOpaqueFaceShowWhatTheWholeBackdropShows) {
    forEachCoverStyle([](bool rightToLeft, int scale, ColorScheme scheme) {
        const CoverLayout layout = cardCover(rightToLeft);
        CoverBackdropStyle style{true, scheme, scale, false};
        Canvas whole(200, 250, scale);
        whole.draw(coverBackdrop(layout, style));
        whole.drawFace(layout);

        style.opaqueFace = true;
        const std::vector<CoverBackdropPiece> strips = coverBackdrop(layout, style);
        ASSERT_EQ(strips.size(), 4u);
        float area = 0;
        for (const CoverBackdropPiece& piece : strips) area += piece.bounds.size.width * piece.bounds.size.height;
        const std::vector<CoverBackdropPiece> all =
            coverBackdrop(layout, CoverBackdropStyle{true, scheme, scale, false});
        ASSERT_EQ(all.size(), 1u);
        // The strips leave the face's inside out.
        EXPECT_LT(area, 0.5f * all[0].bounds.size.width * all[0].bounds.size.height);
        Canvas pieces(200, 250, scale);
        pieces.draw(strips);
        pieces.drawFace(layout);
        EXPECT_EQ(whole.pixels(), pieces.pixels());
    });
}

// The overlay (the spine's shading and the hairline) lies along the face's edges, drawn as the
// whole cover's drawing draws it.
TEST(CoverBackdrop, TheOverlayIsTheCoversShadingAndHairline) {
    const CoverLayout layout = cardCover(false);
    const std::vector<CoverBackdropPiece> over =
        coverBackdrop(layout, CoverBackdropStyle{true, ColorScheme::light, 1, true}, CoverLayer::overFace);
    ASSERT_EQ(over.size(), 4u);
    Canvas drawn(200, 250, 1);
    drawn.drawFace(layout);
    drawn.draw(over);
    Canvas expected(200, 250, 1);
    expected.drawFace(layout);
    cairo_t* cr = cairo_create(expected.surface);
    drawCoverOverlay(cr, layout);
    cairo_destroy(cr);
    // The strips are cut on the pixel grid from a canvas that is, so the two differ only by
    // rounding.
    EXPECT_LE(largestDifference(drawn, expected), 2);
}

TEST(CoverBackdrop, CoversOfOneGeometryShareOneDrawing) {
    const CoverBackdropStyle style{true, ColorScheme::light, 1, true};
    coverBackdrop(cardCover(false), style);
    const std::size_t cached = coverBackdropsCached();
    const GdkTexture* first = coverBackdrop(cardCover(false), style).front().texture;
    // Another cover of the same size, a whole number of pixels away.
    EXPECT_EQ(coverBackdrop(cardCover(false, 180.3, 400.6), style).front().texture, first);
    EXPECT_EQ(coverBackdropsCached(), cached);
    // Another resolution is another drawing; a cover without a shadow or page edges has none.
    coverBackdrop(cardCover(false), CoverBackdropStyle{true, ColorScheme::light, 3, true});
    EXPECT_EQ(coverBackdropsCached(), std::min<std::size_t>(cached + 1, 32));
    EXPECT_TRUE(coverBackdrop(CoverLayout::make(100, 140, std::nullopt, std::nullopt, std::nullopt, false),
                              CoverBackdropStyle{false, ColorScheme::light, 1, true})
                    .empty());
}

}  // namespace
}  // namespace quillary::shell

namespace quillary::shell {
namespace {

// Past the cache's size the oldest geometry goes, with every texture it made.
TEST(CoverBackdrop, AnEvictedGeometryFreesItsTextures) {
    const CoverBackdropStyle style{true, ColorScheme::light, 1, false};
    const CoverLayout first = CoverLayout::make(90, 125, 144, 200, 0.4, false);
    std::vector<GdkTexture*> made;
    for (const CoverLayer layer : {CoverLayer::underFace, CoverLayer::overFace})
        for (const CoverBackdropPiece& piece : coverBackdrop(first, style, layer)) made.push_back(piece.texture);
    for (const CoverBackdropPiece& piece : coverBackdrop(first, CoverBackdropStyle{true, ColorScheme::light, 1, true}))
        made.push_back(piece.texture);
    for (const CoverBackdropPiece& piece : coverBackdrop(first, style, CoverLayer::placeholder))
        if (piece.texture) made.push_back(piece.texture);
    // The whole backdrop, four strips under the face, four over it and four of the placeholder.
    ASSERT_EQ(made.size(), 13u);
    std::vector<gpointer> alive(made.begin(), made.end());
    for (gpointer& texture : alive) g_object_add_weak_pointer(G_OBJECT(texture), &texture);
    for (int n = 1; n <= 40; ++n) coverBackdrop(CoverLayout::make(90 + n, 125, 144, 200, 0.4, false), style);
    EXPECT_EQ(coverBackdropsCached(), 32u);
    for (gpointer texture : alive) EXPECT_EQ(texture, nullptr);
    for (gpointer& texture : alive)
        if (texture) g_object_remove_weak_pointer(G_OBJECT(texture), &texture);
}

}  // namespace
}  // namespace quillary::shell

namespace quillary::shell {
namespace {

// A placeholder's cover, strips along the face's edges around a grey inside, shows what its
// backdrop, its grey face and the overlay show drawn one over the other; every placeholder of one
// geometry shares it, and a flat cover has none.
TEST(CoverBackdrop, APlaceholdersCoverIsItsBackdropFaceAndOverlayInOneDrawing) {
    forEachCoverStyle([](bool rightToLeft, int scale, ColorScheme scheme) {
        const CoverLayout layout = cardCover(rightToLeft);
        const CoverBackdropStyle style{true, scheme, scale, true};
        const std::vector<CoverBackdropPiece> whole = coverBackdrop(layout, style, CoverLayer::placeholder);
        ASSERT_EQ(whole.size(), 5u);
        // The grey inside is most of the face; the textures are strips around it.
        ASSERT_EQ(whole.back().texture, nullptr);
        const graphene_rect_t inside = whole.back().bounds;
        EXPECT_GT(inside.size.width * inside.size.height, 0.6 * layout.face.width * layout.face.height);
        Canvas drawn(200, 250, scale);
        const double gray = coverPlaceholderGray(scheme);
        drawn.draw(whole, gray);

        Canvas layered(200, 250, scale);
        layered.draw(coverBackdrop(layout, CoverBackdropStyle{true, scheme, scale, false}));
        layered.drawFace(layout, gray, gray, gray);
        layered.draw(coverBackdrop(layout, style, CoverLayer::overFace));
        // The layers are each rounded to 8 bits before they are drawn over one another.
        EXPECT_LE(largestDifference(drawn, layered), 3);

        // Left to a background of the face's grey, the inside is not drawn and shows the same.
        CoverBackdropStyle onBackground = style;
        onBackground.insideOnBackground = true;
        const std::vector<CoverBackdropPiece> strips = coverBackdrop(layout, onBackground, CoverLayer::placeholder);
        ASSERT_EQ(strips.size(), 4u);
        Canvas grey(200, 250, scale, gray, gray, gray);
        grey.draw(strips);
        Canvas greyWhole(200, 250, scale, gray, gray, gray);
        greyWhole.draw(whole, gray);
        EXPECT_EQ(grey.pixels(), greyWhole.pixels());

        // Another placeholder of the same size, a whole number of pixels away.
        EXPECT_EQ(coverBackdrop(cardCover(rightToLeft, 180.3, 400.6), style, CoverLayer::placeholder).front().texture,
                  whole.front().texture);
    });
    const CoverLayout flat = CoverLayout::make(171, 222, std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(
        coverBackdrop(flat, CoverBackdropStyle{true, ColorScheme::light, 1, true}, CoverLayer::placeholder).empty());
}

}  // namespace
}  // namespace quillary::shell
