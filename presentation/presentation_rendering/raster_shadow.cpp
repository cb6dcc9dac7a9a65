// Shadows for PDF pages: the node's blurred alpha as one mask under its vector drawing.

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/shadow_blur.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

namespace {

// Bitmap pixels per slide unit; the notice reports 72 times the scale as dpi, so 2 means 144.
constexpr double rasterShadowLargestScale = 2;
constexpr double rasterShadowLargestSide = 4096;
// Counts both the unblurred cut and the blurred mask of each entry.
constexpr std::size_t rasterShadowCacheBytes = std::size_t(64) << 20;

// An owned cairo image surface, null when cairo could not make it.
struct RasterShadowSurface {
    cairo_surface_t* surface = nullptr;

    RasterShadowSurface(cairo_format_t format, int width, int height)
        : surface(cairo_image_surface_create(format, width, height)) {
        // Cairo returns an error surface rather than null, so the status decides, and the error
        // surface is released before the pointer is cleared.
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
    }
    ~RasterShadowSurface() {
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
    RasterShadowSurface(const RasterShadowSurface&) = delete;
    RasterShadowSurface& operator=(const RasterShadowSurface&) = delete;

    unsigned char* data() const { return cairo_image_surface_get_data(surface); }
    int stride() const { return cairo_image_surface_get_stride(surface); }
};

int rasterShadowPixels(double length) {
    // At least one pixel, and never above the limit even when rounding leaves the product slightly
    // over 4096 and ceil makes it 4097.
    return static_cast<int>(std::clamp(std::ceil(length), 1.0, rasterShadowLargestSide));
}

// The first and last column of a row that are not 0, looked for eight bytes at a time; false for
// a row of zeros.
bool rasterShadowRowExtent(const unsigned char* row, int width, int& first, int& last) {
    auto zeroWord = [&](int at) {
        // memcpy reads the word without requiring the row to be aligned for it.
        std::uint64_t word;
        std::memcpy(&word, row + at, 8);
        return word == 0;
    };
    int x = 0;
    while (x + 8 <= width && zeroWord(x)) x += 8;
    while (x < width && row[x] == 0) ++x;
    if (x >= width) return false;
    first = x;
    // The search from the right needs no empty check, since row[x] is known to be set. With width
    // 20 and only column 9 set, end goes from 19 to 11 by one word, then byte by byte to 9.
    int end = width - 1;
    while (end - 7 >= x && zeroWord(end - 7)) end -= 8;
    while (row[end] == 0) --end;  // stops at x at the latest
    last = end;
    return true;
}

// A mask kept by what it was blurred from.
struct RasterShadowMask {
    int width = 0;
    int height = 0;
    double radius = 0;
    std::vector<std::uint8_t> alpha;  // the cut before blurring, row after row without padding
    // One owned reference to the padded, blurred surface, given up in the destructor.
    cairo_surface_t* blurred = nullptr;

    RasterShadowMask() = default;
    RasterShadowMask(const RasterShadowMask&) = delete;
    RasterShadowMask& operator=(const RasterShadowMask&) = delete;
    // Takes the reference out of the source, so that the emptied source does not release it too
    // when it is destroyed.
    RasterShadowMask(RasterShadowMask&& other) noexcept
        : width(other.width),
          height(other.height),
          radius(other.radius),
          alpha(std::move(other.alpha)),
          blurred(std::exchange(other.blurred, nullptr)) {}
    ~RasterShadowMask() {
        if (blurred != nullptr) cairo_surface_destroy(blurred);
    }
};

// Only narrows the search: different cuts may share a hash, so the caller compares the full
// contents before using an entry.
std::uint64_t rasterShadowHash(const std::vector<std::uint8_t>& alpha, int width, int height, double radius) {
    // FNV-1a over the size, the radius and the pixels.
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (i * 8)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    mix(static_cast<std::uint64_t>(width));
    mix(static_cast<std::uint64_t>(height));
    // Hashes the exact bits of the radius, so radii that differ even slightly get separate keys.
    mix(std::bit_cast<std::uint64_t>(radius));
    std::size_t i = 0;
    for (; i + 8 <= alpha.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, alpha.data() + i, 8);
        mix(word);
    }
    // The leftover bytes are mixed in one by one: 13 bytes make one word and five single values.
    for (; i < alpha.size(); ++i) mix(alpha[i]);
    return hash;
}

}  // namespace

struct RasterShadowCache::State {
    // A multimap, so that different cuts with the same hash can be kept side by side.
    std::unordered_multimap<std::uint64_t, RasterShadowMask> masks;
    std::size_t bytes = 0;
    std::size_t blurred = 0;
    std::size_t reused = 0;
    // Not reset when the masks are cleared: a name used again for other pixels could make a PDF
    // show the earlier mask.
    std::uint64_t named = 0;  // masks given a name of their own, ever
};

RasterShadowCache::RasterShadowCache() : state_(std::make_unique<State>()) {}
// Defined here because the unique_ptr can delete State only where the type is complete.
RasterShadowCache::~RasterShadowCache() = default;
std::size_t RasterShadowCache::blurredCount() const { return state_->blurred; }
std::size_t RasterShadowCache::reusedCount() const { return state_->reused; }

// Draws the node's alpha into a bitmap, cuts out the used part, blurs it or finds it in the cache,
// and paints the shadow colour through it. Draws only the shadow, not the node itself. An unusable
// value or a cairo failure gives a notice instead of an error; a successful shadow also returns
// one, telling that it is a bitmap.
std::vector<RenderNotice> SlideRenderer::drawRasterShadow(const LayoutNode& node, const SlideAssets& assets,
                                                          GraphicsContext& context, SlideImageCache& imageCache,
                                                          const GraphicsRect& slideRect,
                                                          RasterShadowCache* shadowCache) {
    if (!node.shadow) return {};
    const LayoutShadow& shadow = *node.shadow;
    auto only = [&](const char* message) { return std::vector<RenderNotice>{{node.sourceElementID, message}}; };

    if (!std::isfinite(shadow.offsetX) || !std::isfinite(shadow.offsetY) || !std::isfinite(shadow.blur) ||
        shadow.blur < 0) {
        return only("PDFの影の距離・ぼかしが不正なため、前景だけを描画します。");
    }
    // What can cast shadow onto the slide: the slide moved against the offset, widened by the blur.
    double margin = 3 * shadow.blur;
    // A point casts its shadow at itself plus the offset, hence the minus. For a 960×540 slide at
    // 0,0 with offsets of 4 and a blur of 10, the margin is 30 and the area is 1020×600 from
    // -34,-34.
    GraphicsRect m{slideRect.x - shadow.offsetX - margin, slideRect.y - shadow.offsetY - margin,
                   slideRect.width + 2 * margin, slideRect.height + 2 * margin};
    if (!std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(m.width) || !std::isfinite(m.height) ||
        !(m.width > 0) || !(m.height > 0)) {
        return only("PDFの影の測定範囲が不正なため、前景だけを描画します。");
    }
    // The longer side sets the scale once the limit is reached: 1020×600 keeps 2 and gives
    // 2040×1200 pixels, while a width of 3000 brings it down to about 1.37.
    double s =
        std::min({rasterShadowLargestScale, rasterShadowLargestSide / m.width, rasterShadowLargestSide / m.height});
    const char* noAlphaBitmap = "PDFの影のアルファ画像を作成できないため、前景だけを描画します。";
    if (!std::isfinite(s) || !(s > 0)) return only(noAlphaBitmap);
    int pw = rasterShadowPixels(m.width * s);
    int ph = rasterShadowPixels(m.height * s);

    RasterShadowSurface alpha(CAIRO_FORMAT_A8, pw, ph);
    if (alpha.surface == nullptr) return only(noAlphaBitmap);
    {
        cairo_t* alphaContext = cairo_create(alpha.surface);
        // Together with the scale this maps a slide point p to (p - m) * s, so the corner of the
        // measured area lands on pixel 0,0.
        cairo_translate(alphaContext, -m.x * s, -m.y * s);
        cairo_scale(alphaContext, s, s);
        GraphicsContext nodeContext(alphaContext);
        cairo_destroy(alphaContext);
        LayoutTransform page = layoutTransform(context.transform());
        page.tx = 0;
        page.ty = 0;
        if (nodeContext.concatenate(affineTransform(node.transform))) {
            // Only the alpha counts here; the node's notices come from its own drawing.
            drawNode(node, assets, nodeContext, imageCache, page.concatenating(node.transform));
        }
    }
    // Finishes the drawing before the pixels are read directly below.
    cairo_surface_flush(alpha.surface);
    if (cairo_surface_status(alpha.surface) != CAIRO_STATUS_SUCCESS || alpha.data() == nullptr) {
        return only("PDFの影のアルファ値を取得できないため、前景だけを描画します。");
    }
    // Starts as an inverted box that the first used row replaces; maxX still at -1 afterwards
    // means that no pixel was set.
    int minX = pw, minY = ph, maxX = -1, maxY = -1;
    for (int y = 0; y < ph; ++y) {
        int first = 0, last = 0;
        if (!rasterShadowRowExtent(alpha.data() + std::ptrdiff_t(y) * alpha.stride(), pw, first, last)) continue;
        minX = std::min(minX, first);
        maxX = std::max(maxX, last);
        minY = std::min(minY, y);
        maxY = y;
    }
    RenderNotice information{node.sourceElementID,
                             "PDFの影は前景の色とベクトル文字を保つため、合成アルファ画像（約" +
                                 std::to_string(std::llround(72 * s)) +
                                 "dpi、上限4096×4096画素）から描画します。拡大表示時の輪郭は近似です。"};
    // Nothing was drawn in the measured area, so there is no shadow to paint, but the notice is
    // still returned.
    if (maxX < 0) return {information};

    // The used part, with room around it for the blur to spread into.
    const int cutWidth = maxX - minX + 1;
    const int cutHeight = maxY - minY + 1;
    // Room on each side in pixels: a blur of 10 at scale 2 gives 30 + 1 = 31. Without blur the
    // mask is just the cut.
    const int pad = shadow.blur > 0 ? static_cast<int>(std::ceil(1.5 * shadow.blur * s)) + 1 : 0;
    const int maskWidth = cutWidth + 2 * pad;
    const int maskHeight = cutHeight + 2 * pad;
    const double radius = shadow.blur * s;
    const char* noCut = "PDFの影のアルファ画像を切り出せないため、前景だけを描画します。";
    // Held without row padding, so that two cuts can be compared as plain vectors and stray
    // padding bytes cannot make equal ones differ.
    std::vector<std::uint8_t> cut;
    try {
        cut.resize(std::size_t(cutWidth) * std::size_t(cutHeight));
    } catch (const std::bad_alloc&) {
        return only(noCut);
    }
    for (int y = 0; y < cutHeight; ++y) {
        std::copy_n(alpha.data() + std::ptrdiff_t(minY + y) * alpha.stride() + minX, cutWidth,
                    cut.data() + std::ptrdiff_t(y) * cutWidth);
    }

    // A mask blurred before from the same alpha serves again: the same pixels, the same blur.
    cairo_surface_t* mask = nullptr;
    std::uint64_t key = 0;
    if (shadowCache) {
        key = rasterShadowHash(cut, cutWidth, cutHeight, radius);
        auto [begin, end] = shadowCache->state_->masks.equal_range(key);
        for (auto it = begin; it != end; ++it) {
            const RasterShadowMask& kept = it->second;
            // The full comparison guards against hash collisions, which would otherwise paint
            // another node's shadow.
            if (kept.width == cutWidth && kept.height == cutHeight && kept.radius == radius && kept.alpha == cut) {
                // Borrowed from the cache. That is enough because the cache is changed below only
                // when no mask was found.
                mask = kept.blurred;
                ++shadowCache->state_->reused;
                break;
            }
        }
    }
    // Keeps a new mask alive until it has been painted, whether or not the cache takes it.
    std::unique_ptr<RasterShadowSurface> blurred;
    if (!mask) {
        blurred = std::make_unique<RasterShadowSurface>(CAIRO_FORMAT_A8, maskWidth, maskHeight);
        RasterShadowSurface& made = *blurred;
        if (made.surface == nullptr || made.data() == nullptr) return only(noCut);
        cairo_surface_flush(made.surface);
        // Places the cut in the middle of the new surface, whose border of pad pixels is still
        // zero.
        for (int y = 0; y < cutHeight; ++y) {
            std::copy_n(cut.data() + std::ptrdiff_t(y) * cutWidth, cutWidth,
                        made.data() + std::ptrdiff_t(pad + y) * made.stride() + pad);
        }
        blurAlphaPlane(made.data(), maskWidth, maskHeight, made.stride(), radius);
        cairo_surface_mark_dirty(made.surface);
        mask = made.surface;
        if (shadowCache) {
            RasterShadowCache::State& state = *shadowCache->state_;
            ++state.blurred;
            // Has to be computed before the cut is moved into the entry.
            const std::size_t bytes = cut.size() + std::size_t(made.stride()) * std::size_t(maskHeight);
            // When the new mask would not fit, the whole cache is emptied instead of choosing
            // entries to drop. The new mask is not in it yet and so survives.
            if (state.bytes + bytes > rasterShadowCacheBytes) {
                state.masks.clear();
                state.bytes = 0;
            }
            if (bytes <= rasterShadowCacheBytes) {
                // PDF output embeds a surface once for all its pages only when it names itself.
                auto* name = new std::string("quillary-shadow-" + std::to_string(++state.named));
                if (cairo_surface_set_mime_data(
                        made.surface, CAIRO_MIME_TYPE_UNIQUE_ID, reinterpret_cast<const unsigned char*>(name->data()),
                        name->size(), [](void* text) { delete static_cast<std::string*>(text); },
                        name) != CAIRO_STATUS_SUCCESS) {
                    // Without a name the mask is still kept and painted; the string was not taken
                    // over, so it is deleted here.
                    delete name;
                }
                RasterShadowMask kept;
                kept.width = cutWidth;
                kept.height = cutHeight;
                kept.radius = radius;
                kept.alpha = std::move(cut);
                // A second reference, as both the cache entry and the local owner will each
                // release one.
                kept.blurred = cairo_surface_reference(made.surface);
                state.masks.emplace(key, std::move(kept));
                state.bytes += bytes;
            }
        }
    }

    // The shadow's colour through the mask, its corner at the cut's place on the slide moved by
    // the offset, less the room for the blur.
    const double maskX = m.x + minX / s + shadow.offsetX - pad / s;
    const double maskY = m.y + minY / s + shadow.offsetY - pad / s;
    GraphicsStateSaver state(context);
    // Clips before the translation and scaling, while the context still uses the coordinates
    // slideRect is given in.
    context.clipRect(slideRect);
    // Scaling by 1 / s brings the mask's pixels back to slide units.
    if (context.translate(maskX, maskY) && context.scale(1 / s, 1 / s)) {
        cairo_t* cr = context.cairoContext();
        cairo_set_source_rgba(cr, shadow.color.red, shadow.color.green, shadow.color.blue, shadow.color.alpha);
        cairo_mask_surface(cr, mask, 0, 0);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        // Cairo's drawing calls return nothing; a failure stays in the context's status, so one
        // check at the end covers them.
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            return only("PDFの影画像を取得できないため、前景だけを描画します。");
    }
    return {information};
}

}  // namespace quillary::layout
