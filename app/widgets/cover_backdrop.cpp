#include "app/widgets/cover_backdrop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillary::shell {
namespace {

// Everything that decides the backdrop's pixels, relative to its canvas on the pixel grid.
struct BackdropKey {
    int width = 0;  // the canvas, in device pixels
    int height = 0;
    CoverRect face;  // in points, from the canvas's origin
    std::optional<CoverRect> edges;
    std::optional<CoverRect> spine;
    bool thick = false;
    double strokeOpacity = 0;
    double band = 0;
    double radius = 0;
    double depth = 0;
    double rise = 0;
    bool rightToLeft = false;
    bool shadow = false;
    ColorScheme scheme = ColorScheme::light;
    int scale = 1;
    friend bool operator==(const BackdropKey&, const BackdropKey&) = default;
};

struct Backdrop {
    BackdropKey key;
    std::vector<CoverBackdropPiece> whole;   // the canvas, from its origin
    std::vector<CoverBackdropPiece> strips;  // around the face, from the canvas's origin
    std::vector<CoverBackdropPiece> over;    // the overlay's strips along the face's edges
    std::vector<CoverBackdropPiece> placeholder;  // the placeholder's whole cover, from the canvas's origin
};

// The rows [0, top) and [bottom, height) whole, and the columns [0, left) and [right, width)
// between them, of a canvas around a face: everything but the face's inside, where no strip is
// more than `reach` device pixels into the face. Returns the inside, in points (empty when the
// strips cover the face).
graphene_rect_t cutStrips(cairo_surface_t* canvas, const CoverRect& face, double reach, int scale,
                          std::vector<CoverBackdropPiece>& pieces);

void releasePieces(Backdrop& backdrop) {
    for (std::vector<CoverBackdropPiece>* pieces :
         {&backdrop.whole, &backdrop.strips, &backdrop.over, &backdrop.placeholder}) {
        for (CoverBackdropPiece& piece : *pieces)
            if (piece.texture) g_object_unref(piece.texture);
        pieces->clear();
    }
}

// The rows and columns [x0, x1) × [y0, y1) of the canvas as a texture placed in points.
CoverBackdropPiece cutPiece(cairo_surface_t* canvas, int x0, int y0, int x1, int y1, int scale) {
    const int width = x1 - x0;
    const int height = y1 - y0;
    const int stride = cairo_image_surface_get_stride(canvas);
    const std::uint8_t* data = cairo_image_surface_get_data(canvas);
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    GByteArray* bytes = g_byte_array_sized_new(static_cast<guint>(rowBytes * static_cast<std::size_t>(height)));
    for (int y = y0; y < y1; ++y)
        g_byte_array_append(bytes, data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x0) * 4,
                            static_cast<guint>(rowBytes));
    GBytes* pixels = g_byte_array_free_to_bytes(bytes);
    // cairo's ARGB32 is GDK's default memory format: premultiplied, in native byte order.
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, pixels, rowBytes);
    g_bytes_unref(pixels);
    const auto points = [scale](int pixels) { return static_cast<float>(pixels) / static_cast<float>(scale); };
    return CoverBackdropPiece{texture, graphene_rect_t{{points(x0), points(y0)}, {points(width), points(height)}}};
}

// A context drawing in points on a new transparent canvas of the key's size and resolution.
cairo_t* newCanvas(const BackdropKey& key) {
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, key.width, key.height);
    cairo_surface_set_device_scale(canvas, key.scale, key.scale);
    cairo_t* cr = cairo_create(canvas);
    cairo_surface_destroy(canvas);  // the context holds it
    return cr;
}

// The canvas drawn on, its pixels written out; the caller owns it.
cairo_surface_t* finishCanvas(cairo_t* cr) {
    cairo_surface_t* canvas = cairo_surface_reference(cairo_get_target(cr));
    cairo_destroy(cr);
    cairo_surface_flush(canvas);
    return canvas;
}

// How deep into the face the overlay's strips reach, in device pixels: past the rounded corners and
// the spine's shading.
double overlayReach(const BackdropKey& key) {
    return std::max(key.radius, key.spine ? key.band : 0.0) * key.scale + 1;
}

// The shadow and the page edges.
cairo_surface_t* drawBackdropCanvas(const BackdropKey& key) {
    cairo_t* cr = newCanvas(key);
    if (key.shadow) drawCoverShadow(cr, key.face, key.radius, CoverShadow{});
    if (key.edges && key.edges->width > 0 && key.edges->height > 0) {
        cairo_save(cr);
        cairo_translate(cr, key.edges->x, key.edges->y);
        if (key.rightToLeft) {
            cairo_translate(cr, key.edges->width, 0);
            cairo_scale(cr, -1, 1);
        }
        drawPageEdges(cr, key.edges->width, key.edges->height, key.depth, key.rise, key.scheme);
        cairo_restore(cr);
    }
    return finishCanvas(cr);
}

// The cover's parts in the key's geometry, from the canvas's origin.
CoverLayout keyLayout(const BackdropKey& key) {
    CoverLayout layout;
    layout.thick = key.thick;
    layout.rightToLeft = key.rightToLeft;
    layout.metrics.radius = key.radius;
    layout.metrics.band = key.band;
    layout.metrics.depth = key.depth;
    layout.metrics.rise = key.rise;
    layout.face = key.face;
    layout.edges = key.edges;
    layout.spine = key.spine;
    layout.strokeOpacity = key.strokeOpacity;
    return layout;
}

// The strips of both layers; the whole backdrop and the placeholder are drawn only for a cover
// that asks for them.
void drawBackdrop(Backdrop& backdrop) {
    const BackdropKey& key = backdrop.key;
    cairo_surface_t* canvas = drawBackdropCanvas(key);
    // The strips reach a pixel past the face's rounded corners, so that what shows beside a
    // corner, and under the face's antialiased edge, is drawn.
    cutStrips(canvas, key.face, key.radius * key.scale + 1, key.scale, backdrop.strips);
    cairo_surface_destroy(canvas);

    // The overlay: the spine's shading and the hairline, both along the face's edges.
    cairo_t* cr = newCanvas(key);
    drawCoverOverlay(cr, keyLayout(key));
    cairo_surface_t* overlay = finishCanvas(cr);
    cutStrips(overlay, key.face, overlayReach(key), key.scale, backdrop.over);
    cairo_surface_destroy(overlay);
}

void drawWholeBackdrop(Backdrop& backdrop) {
    const BackdropKey& key = backdrop.key;
    cairo_surface_t* canvas = drawBackdropCanvas(key);
    backdrop.whole.push_back(cutPiece(canvas, 0, 0, key.width, key.height, key.scale));
    cairo_surface_destroy(canvas);
}

// The shadow, then the cover as its cairo drawing draws a placeholder: the page edges, the face's
// background in its rounded corners, the shading and the hairline.
void drawPlaceholder(Backdrop& backdrop) {
    const BackdropKey& key = backdrop.key;
    cairo_t* cr = newCanvas(key);
    if (key.shadow) drawCoverShadow(cr, key.face, key.radius, CoverShadow{});
    drawCover(cr, keyLayout(key), nullptr, key.scheme);
    cairo_surface_t* canvas = finishCanvas(cr);
    // Only the strips along the face's edges are textures, as deep as the corners or the shading;
    // inside them the face is plain grey.
    const graphene_rect_t inside = cutStrips(canvas, key.face, overlayReach(key), key.scale, backdrop.placeholder);
    if (inside.size.width > 0 && inside.size.height > 0) backdrop.placeholder.push_back(CoverBackdropPiece{nullptr, inside});
    cairo_surface_destroy(canvas);
}

graphene_rect_t cutStrips(cairo_surface_t* canvas, const CoverRect& face, double reach, int scale,
                          std::vector<CoverBackdropPiece>& pieces) {
    const int width = cairo_image_surface_get_width(canvas);
    const int height = cairo_image_surface_get_height(canvas);
    const auto clampTo = [](double value, int low, int high) {
        return std::clamp(static_cast<int>(value), low, std::max(low, high));
    };
    const int top = clampTo(std::ceil(face.y * scale + reach), 0, height);
    const int bottom = clampTo(std::floor(face.maxY() * scale - reach), top, height);
    const int left = clampTo(std::ceil(face.x * scale + reach), 0, width);
    const int right = clampTo(std::floor(face.maxX() * scale - reach), left, width);
    if (top > 0) pieces.push_back(cutPiece(canvas, 0, 0, width, top, scale));
    if (bottom < height) pieces.push_back(cutPiece(canvas, 0, bottom, width, height, scale));
    if (bottom > top) {
        if (left > 0) pieces.push_back(cutPiece(canvas, 0, top, left, bottom, scale));
        if (right < width) pieces.push_back(cutPiece(canvas, right, top, width, bottom, scale));
    }
    const auto points = [scale](int pixels) { return static_cast<float>(pixels) / static_cast<float>(scale); };
    return graphene_rect_t{{points(left), points(top)}, {points(right - left), points(bottom - top)}};
}

// The most recently used last. A grid shows covers of a few sizes; covers fitted to images of
// other shapes add a size each.
std::vector<Backdrop>& backdrops() {
    static std::vector<Backdrop> cache;
    return cache;
}
constexpr std::size_t backdropsKept = 32;

}  // namespace

const std::vector<CoverBackdropPiece>& coverBackdrop(const CoverLayout& layout, const CoverBackdropStyle& style,
                                                     CoverLayer layer) {
    static std::vector<CoverBackdropPiece> placed;
    placed.clear();
    if (layer == CoverLayer::overFace && !layout.thick && !layout.spine) return placed;
    if (layer == CoverLayer::placeholder && !layout.thick) return placed;
    const CoverRect& face = layout.face;
    const bool hasEdges = layout.edges && layout.edges->width > 0 && layout.edges->height > 0;
    const bool hasShadow = style.shadow && face.width > 0 && face.height > 0;
    if (!hasEdges && !hasShadow) return placed;

    // The canvas: what the shadow and the edges cover, out to whole device pixels.
    double minX = HUGE_VAL;
    double minY = HUGE_VAL;
    double maxX = -HUGE_VAL;
    double maxY = -HUGE_VAL;
    const auto include = [&](const CoverRect& rect) {
        minX = std::min(minX, rect.x);
        minY = std::min(minY, rect.y);
        maxX = std::max(maxX, rect.maxX());
        maxY = std::max(maxY, rect.maxY());
    };
    if (face.width > 0 && face.height > 0) include(face);
    if (hasShadow) include(coverShadowBounds(face, CoverShadow{}));
    if (hasEdges) include(*layout.edges);
    const int scale = std::max(style.scale, 1);
    const double x0 = std::floor(minX * scale);
    const double y0 = std::floor(minY * scale);
    const double originX = x0 / scale;
    const double originY = y0 / scale;
    // To a 1/1024 of a point, so that covers whose places differ only by rounding share a drawing.
    const auto snap = [](double value) { return std::round(value * 1024) / 1024; };
    const auto fromOrigin = [&](CoverRect rect) {
        return CoverRect{snap(rect.x - originX), snap(rect.y - originY), snap(rect.width), snap(rect.height)};
    };

    BackdropKey key;
    key.width = static_cast<int>(std::ceil(maxX * scale) - x0);
    key.height = static_cast<int>(std::ceil(maxY * scale) - y0);
    if (key.width <= 0 || key.height <= 0) return placed;
    key.face = fromOrigin(face);
    if (hasEdges) key.edges = fromOrigin(*layout.edges);
    if (layout.spine) key.spine = fromOrigin(*layout.spine);
    key.thick = layout.thick;
    key.strokeOpacity = layout.strokeOpacity;
    key.band = snap(layout.metrics.band);
    key.radius = layout.thick ? snap(layout.metrics.radius) : 0;
    key.depth = snap(layout.metrics.depth);
    key.rise = snap(layout.metrics.rise);
    key.rightToLeft = layout.rightToLeft;
    key.shadow = hasShadow;
    key.scheme = style.scheme;
    key.scale = scale;

    std::vector<Backdrop>& cache = backdrops();
    auto found = std::find_if(cache.begin(), cache.end(), [&](const Backdrop& entry) { return entry.key == key; });
    if (found == cache.end()) {
        if (cache.size() >= backdropsKept) {
            releasePieces(cache.front());
            cache.erase(cache.begin());
        }
        Backdrop made{key, {}, {}, {}, {}};
        drawBackdrop(made);
        cache.push_back(std::move(made));
    } else if (found != cache.end() - 1) {
        std::rotate(found, found + 1, cache.end());
    }
    Backdrop& backdrop = cache.back();
    if (layer == CoverLayer::underFace && !style.opaqueFace && backdrop.whole.empty()) drawWholeBackdrop(backdrop);
    if (layer == CoverLayer::placeholder && backdrop.placeholder.empty()) drawPlaceholder(backdrop);
    const std::vector<CoverBackdropPiece>& pieces = layer == CoverLayer::overFace      ? backdrop.over
                                                    : layer == CoverLayer::placeholder ? backdrop.placeholder
                                                    : style.opaqueFace                 ? backdrop.strips
                                                                                       : backdrop.whole;
    for (const CoverBackdropPiece& piece : pieces) {
        if (!piece.texture && style.insideOnBackground) continue;
        CoverBackdropPiece moved = piece;
        moved.bounds.origin.x += static_cast<float>(originX);
        moved.bounds.origin.y += static_cast<float>(originY);
        placed.push_back(moved);
    }
    return placed;
}

bool appendCoverBackdrop(GtkSnapshot* snapshot, const CoverLayout& layout, const CoverBackdropStyle& style,
                         CoverLayer layer) {
    const std::vector<CoverBackdropPiece>& pieces = coverBackdrop(layout, style, layer);
    for (const CoverBackdropPiece& piece : pieces) {
        if (piece.texture) {
            gtk_snapshot_append_texture(snapshot, piece.texture, &piece.bounds);
        } else {
            const auto gray = static_cast<float>(coverPlaceholderGray(style.scheme));
            const GdkRGBA background{gray, gray, gray, 1};
            gtk_snapshot_append_color(snapshot, &background, &piece.bounds);
        }
    }
    return !pieces.empty();
}

std::size_t coverBackdropsCached() { return backdrops().size(); }

}  // namespace quillary::shell
