#include "app/page_turn/page_curl_filter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "base/async/thread_pool.h"
#include "platform/graphics/image_surface.h"

namespace quillary::page_turn {

namespace {

constexpr float curlPi = std::numbers::pi_v<float>;
constexpr std::uint64_t curlLaneMask = 0x00FF00FF00FF00FFull;

// A premultiplied ARGB32 pixel spread over four 16-bit lanes (blue, red, green, alpha), so that
// one multiplication weighs all four components.
[[gnu::always_inline]] inline std::uint64_t curlExpand(std::uint32_t p) {
    return (p & 0x00FF00FFu) | (static_cast<std::uint64_t>(p & 0xFF00FF00u) << 24);
}
[[gnu::always_inline]] inline std::uint32_t curlCompact(std::uint64_t v) {
    return static_cast<std::uint32_t>(v & 0x00FF00FFu) | static_cast<std::uint32_t>((v >> 24) & 0xFF00FF00u);
}
// a + (b − a) × w / 256 in every lane; w from 0 to 256.
[[gnu::always_inline]] inline std::uint64_t curlMix(std::uint64_t a, std::uint64_t b, std::uint32_t w) {
    return ((a * (256 - w) + b * w) >> 8) & curlLaneMask;
}
[[gnu::always_inline]] inline std::uint32_t curlWeighted(std::uint32_t p, std::uint32_t w) {
    return w >= 256 ? p : curlCompact(((curlExpand(p) * w) >> 8) & curlLaneMask);
}

// Premultiplied `source` over `destination`, the destination weighed by (255 − alpha) / 255
// rounded, so that opaque over opaque stays opaque whatever the source's coverage.
[[gnu::always_inline]] inline std::uint32_t curlOver(std::uint32_t source, std::uint32_t destination) {
    const std::uint32_t alpha = source >> 24;
    if (alpha == 255) return source;
    if (alpha == 0) return destination;
    const std::uint64_t weighed = curlExpand(destination) * (255 - alpha) + 0x0080008000800080ull;
    return source + curlCompact(((weighed + ((weighed >> 8) & curlLaneMask)) >> 8) & curlLaneMask);
}

// The colour darkened by light w / 256, its opacity kept.
[[gnu::always_inline]] inline std::uint32_t curlShaded(std::uint32_t p, std::uint32_t w) {
    return (curlWeighted(p, w) & 0x00FFFFFFu) | (p & 0xFF000000u);
}

// Black at opacity w / 256 over the pixel.
[[gnu::always_inline]] inline std::uint32_t curlShadowed(std::uint32_t p, std::uint32_t w) {
    if (w == 0) return p;
    const std::uint32_t alpha = p >> 24;
    const std::uint32_t darker = curlWeighted(p, 256 - w) & 0x00FFFFFFu;
    return darker | ((alpha + (((255 - alpha) * w) >> 8)) << 24);
}

inline std::uint32_t curlWeight(float fraction) {
    // Anything outside 0 … 1, not a number too, is held to that range.
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 256;
    return static_cast<std::uint32_t>(fraction * 256.0f + 0.5f);
}

// The sine of an angle from 0 to π (clamped to that), within 3e-5: the cosine's series round the
// middle. The warp asks for a few of these a pixel; the library's is several times slower.
[[gnu::always_inline]] inline float curlSine(float phi) {
    const float y = std::clamp(phi, 0.0f, curlPi) - curlPi / 2;
    const float y2 = y * y;
    return 1 + y2 * (-1.0f / 2 + y2 * (1.0f / 24 + y2 * (-1.0f / 720 + y2 * (1.0f / 40320))));
}

// The arc sine of 0 … 1, within 7e-5 radians (Abramowitz and Stegun 4.4.45).
[[gnu::always_inline]] inline float curlArcSine(float x) {
    return curlPi / 2 - std::sqrt(1 - x) * (1.5707288f + x * (-0.2121144f + x * (0.0742610f - 0.0187293f * x)));
}

// One picture as the warp reads it: whole pixels inside [x0, x1) × [y0, y1), the nearest of them
// standing in beyond that box.
struct CurlPicture {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    [[gnu::always_inline]] std::uint32_t at(int x, int y) const {
        std::uint32_t p;
        std::memcpy(&p, data + y * stride + x * 4, 4);
        return p;
    }

    // Bilinear, at a point in pixel units (pixel centres at half-integers).
    [[gnu::always_inline]] std::uint32_t sample(float x, float y) const {
        const float fx = std::clamp(x - 0.5f, static_cast<float>(x0), static_cast<float>(x1 - 1));
        const float fy = std::clamp(y - 0.5f, static_cast<float>(y0), static_cast<float>(y1 - 1));
        const int ix = static_cast<int>(fx);
        const int iy = static_cast<int>(fy);
        const std::uint32_t wx = curlWeight(fx - static_cast<float>(ix));
        const std::uint32_t wy = curlWeight(fy - static_cast<float>(iy));
        const int ix1 = std::min(ix + 1, x1 - 1);
        const int iy1 = std::min(iy + 1, y1 - 1);
        const std::uint64_t top = curlMix(curlExpand(at(ix, iy)), curlExpand(at(ix1, iy)), wx);
        const std::uint64_t bottom = curlMix(curlExpand(at(ix, iy1)), curlExpand(at(ix1, iy1)), wx);
        return curlCompact(curlMix(top, bottom, wy));
    }
};

// One moment of the curl, in the canvas's pixels with y down. A page point's position along the
// direction d is s, across it t; the fold line lies at s = a, and the page beyond it (larger s)
// has rolled up round the cylinder of radius r standing on it there.
struct CurlMoment {
    float dx = 1;
    float dy = 0;
    float inverseDx = 0;  // 1 / dx, 0 when dx is nearly 0
    float inverseDy = 0;
    float a = 0;
    float r = 1;
    float piR = 0;
    float halfPiR = 0;
    float sMax = 0;
    // The page, in the canvas's pixels.
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    float shadowSize = 0;
    float shadowAmount = 0;
    bool shadows = false;
    // The back side image is seen mirrored across the page's vertical middle line (a curl from
    // the side), or across its horizontal one (a curl from the foot or head).
    bool mirrorsAcross = true;
    float mirrorX = 0;
    float mirrorY = 0;

    // The stretch [lo, hi] of s that the page has on the line across t (empty when lo > hi).
    [[gnu::always_inline]] void lineRange(float t, float& lo, float& hi) const {
        lo = -INFINITY;
        hi = INFINITY;
        // A point at (s, t) lies at x = s dx − t dy, y = s dy + t dx.
        auto limit = [&](float inverse, float offset, float from, float to) {
            if (inverse != 0) {
                float first = (from - offset) * inverse;
                float second = (to - offset) * inverse;
                if (first > second) std::swap(first, second);
                lo = std::max(lo, first);
                hi = std::min(hi, second);
            } else if (offset < from || offset > to) {
                lo = INFINITY;
                hi = -INFINITY;
            }
        };
        limit(inverseDx, -t * dy, left, right);
        limit(inverseDy, t * dx, top, bottom);
    }

    [[gnu::always_inline]] std::uint32_t backAt(float x, float y, const CurlPicture& back) const {
        return mirrorsAcross ? back.sample(mirrorX - x, y) : back.sample(x, mirrorY - y);
    }

    // The filter's output at the centre (px, py) of the canvas pixel (ix, iy).
    std::uint32_t pixel(float px, float py, int ix, int iy, const CurlPicture& input, const CurlPicture& target,
                        const CurlPicture& back) const {
        const float sp = px * dx + py * dy;
        const float t = py * dx - px * dy;
        float lo, hi;
        lineRange(t, lo, hi);
        const float uHi = hi - a;
        const float uLo = std::max(0.0f, lo - a);

        if (sp < a) {
            // The page lies flat here; what rolled past the top of the cylinder may lie on it,
            // face down, with its shadow falling on the page beyond its edge.
            std::uint32_t result = input.at(ix, iy);
            if (uHi > piR) {
                const float edge = a - (uHi - piR);
                if (shadows && sp < edge) {
                    const float beyond = (edge - sp) / shadowSize;
                    if (beyond < 1) {
                        const float grown = std::min(1.0f, (uHi - piR) / shadowSize);
                        result = curlShadowed(result, curlWeight(shadowAmount * grown * (1 - beyond) * (1 - beyond)));
                    }
                }
                const float s = 2 * a + piR - sp;
                float inside = hi - s;
                if (lo > a + piR) inside = std::min(inside, s - lo);
                const std::uint32_t coverage = curlWeight(inside + 0.5f);
                if (coverage > 0) {
                    const float shift = s - sp;
                    result = curlOver(curlWeighted(backAt(px + shift * dx, py + shift * dy, back), coverage), result);
                }
            }
            return result;
        }

        std::uint32_t result = target.at(ix, iy);
        if (uHi <= 0) return result;
        const float phiHi = uHi / r;
        const float phiLo = uLo / r;
        constexpr float halfPi = curlPi / 2;
        // How far the rolled part reaches on this line, and how high it stands there.
        const float reach = (phiLo <= halfPi && phiHi >= halfPi) ? 1.0f : std::max(curlSine(phiLo), curlSine(phiHi));
        const float silhouette = a + r * reach;
        if (shadows) {
            const float lift = phiHi >= halfPi ? 1.0f : 1 - curlSine(phiHi + halfPi);
            const float beyond = std::max(0.0f, (sp - silhouette) / shadowSize);
            if (beyond < 1)
                result = curlShadowed(result, curlWeight(shadowAmount * lift * (1 - beyond) * (1 - beyond)));
        }
        const float x = (sp - a) / r;
        if (sp > silhouette + 0.5f || x >= 1 + 0.5f / r) return result;

        const float sine = std::min(x, 1.0f);
        const float phi1 = curlArcSine(sine);
        const float cosine = std::sqrt(std::max(0.0f, 1 - sine * sine));
        const float edge = a + r - sp;

        // The lower half of the cylinder: the page's front, seen on the inside of the roll.
        {
            float inside = edge;
            if (phiHi < halfPi) inside = std::min(inside, a + r * curlSine(phiHi) - sp);
            if (phiLo >= halfPi) {
                inside = -1;
            } else if (uLo > 0) {
                inside = std::min(inside, sp - (a + r * curlSine(phiLo)));
            }
            const std::uint32_t coverage = curlWeight(inside + 0.5f);
            if (coverage > 0) {
                const float shift = a + r * phi1 - sp;
                const std::uint32_t front = input.sample(px + shift * dx, py + shift * dy);
                result = curlOver(curlWeighted(curlShaded(front, curlWeight(0.7f + 0.3f * cosine)), coverage), result);
            }
        }
        // The upper half: the back, facing up.
        if (phiHi > halfPi && phiLo < curlPi) {
            float inside = edge;
            if (phiHi < curlPi) inside = std::min(inside, sp - (a + r * curlSine(phiHi)));
            if (phiLo > halfPi) inside = std::min(inside, a + r * curlSine(phiLo) - sp);
            const std::uint32_t coverage = curlWeight(inside + 0.5f);
            if (coverage > 0) {
                const float shift = a + r * (curlPi - phi1) - sp;
                const std::uint32_t side = backAt(px + shift * dx, py + shift * dy, back);
                result = curlOver(curlWeighted(curlShaded(side, curlWeight(0.75f + 0.25f * cosine)), coverage), result);
            }
        }
        return result;
    }
};

CurlPicture curlPictureOf(const PageImage& image, int x0, int y0, int x1, int y1) {
    return CurlPicture{image.data(), image.stride(), x0, y0, x1, y1};
}

// The part of [from, to) that a pixel [i, i + 1) covers, as a weight out of 256.
std::uint32_t curlEdgeCoverage(int i, double from, double to) {
    const double covered = std::min<double>(i + 1, to) - std::max<double>(i, from);
    return curlWeight(static_cast<float>(covered));
}

}  // namespace

PageCurlFilter::PageCurlFilter(SharedPageImage input, SharedPageImage target, SharedPageImage backside,
                               const PageCurlSettings& settings)
    : input_(std::move(input)), target_(std::move(target)), backside_(std::move(backside)), settings_(settings) {
    if (!input_ || !target_ || !backside_) throw std::invalid_argument("a page curl needs all three images");
    for (const PageImage* image : {target_.get(), backside_.get()}) {
        if (image->width() != input_->width() || image->height() != input_->height()) {
            throw std::invalid_argument("the images of a page curl differ in size");
        }
    }
}

void PageCurlFilter::drawOver(ImageSurface& canvas, float time) const {
    const int width = canvas.width();
    const int height = canvas.height();
    if (width != input_->width() || height != input_->height()) {
        throw std::invalid_argument("a page curl draws on a canvas of its images' size");
    }
    const CurlRect& e = settings_.extent;
    if (!(e.width > 0 && e.height > 0) || !std::isfinite(e.x + e.y + e.width + e.height)) return;
    // A curl without a direction draws nothing.
    if (!std::isfinite(settings_.angle)) return;

    // The page in the canvas's pixels, y down, and the whole pixels it touches.
    const double left = std::max(0.0, static_cast<double>(e.x));
    const double right = std::min(static_cast<double>(width), static_cast<double>(e.x) + e.width);
    const double top = std::max(0.0, static_cast<double>(height) - (static_cast<double>(e.y) + e.height));
    const double bottom = std::min(static_cast<double>(height), static_cast<double>(height) - e.y);
    if (!(right > left && bottom > top)) return;
    const int cx0 = static_cast<int>(std::floor(left));
    const int cx1 = static_cast<int>(std::ceil(right));
    const int cy0 = static_cast<int>(std::floor(top));
    const int cy1 = static_cast<int>(std::ceil(bottom));

    CurlMoment m;
    m.dx = std::cos(settings_.angle);
    m.dy = -std::sin(settings_.angle);
    m.inverseDx = std::fabs(m.dx) > 1e-6f ? 1 / m.dx : 0;
    m.inverseDy = std::fabs(m.dy) > 1e-6f ? 1 / m.dy : 0;
    m.left = static_cast<float>(left);
    m.right = static_cast<float>(right);
    m.top = static_cast<float>(top);
    m.bottom = static_cast<float>(bottom);
    m.r = std::isfinite(settings_.radius) ? std::max(settings_.radius, 0.5f) : 0.5f;
    m.piR = curlPi * m.r;
    m.halfPiR = m.piR / 2;
    m.shadowAmount = std::clamp(settings_.shadowAmount, 0.0f, 1.0f);
    m.shadows = settings_.shadowSize > 0 && std::isfinite(settings_.shadowSize) && m.shadowAmount > 0;
    m.shadowSize = m.shadows ? settings_.shadowSize : 0;
    m.mirrorsAcross = std::fabs(m.dx) >= std::fabs(m.dy);
    m.mirrorX = m.left + m.right;
    m.mirrorY = m.top + m.bottom;
    float sMin = INFINITY;
    m.sMax = -INFINITY;
    for (float cx : {m.left, m.right})
        for (float cy : {m.top, m.bottom}) {
            sMin = std::min(sMin, cx * m.dx + cy * m.dy);
            m.sMax = std::max(m.sMax, cx * m.dx + cy * m.dy);
        }
    const float held = std::isnan(time) ? 0.0f : std::clamp(time, 0.0f, 1.0f);
    // From the far corner (nothing rolled) until the cylinder has left the page.
    m.a = m.sMax - held * (m.sMax - sMin + m.r);

    const CurlPicture input = curlPictureOf(*input_, cx0, cy0, cx1, cy1);
    const CurlPicture target = curlPictureOf(*target_, cx0, cy0, cx1, cy1);
    const CurlPicture back = curlPictureOf(*backside_, cx0, cy0, cx1, cy1);

    std::vector<std::uint32_t> columnCoverage(static_cast<std::size_t>(cx1 - cx0));
    for (int x = cx0; x < cx1; ++x)
        columnCoverage[static_cast<std::size_t>(x - cx0)] = curlEdgeCoverage(x, left, right);

    // Far enough before the fold nothing lies on the page or shadows it; far enough beyond the
    // cylinder only the target shows.
    const float flatBefore = m.a - std::max(0.0f, m.sMax - m.a - m.piR) - m.shadowSize - 2;
    const float targetAfter = m.a + m.r + m.shadowSize + 2;

    std::uint8_t* pixels = canvas.data();
    const std::ptrdiff_t stride = canvas.stride();
    // Columns [from, to) of one row.
    auto drawRow = [&](int y, int from, int to) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + y * stride);
        const std::uint32_t rowCoverage = curlEdgeCoverage(y, top, bottom);
        const float py = static_cast<float>(y) + 0.5f;
        // The columns that need the warp; the rest is plain page or plain target.
        int warpFrom = cx0;
        int warpTo = cx0;
        if (std::fabs(m.dx) > 1e-6f) {
            const double first = (static_cast<double>(flatBefore) - py * m.dy) / m.dx - 0.5;
            const double second = (static_cast<double>(targetAfter) - py * m.dy) / m.dx - 0.5;
            warpFrom = static_cast<int>(std::clamp(std::floor(std::min(first, second)), double(cx0), double(cx1)));
            warpTo = static_cast<int>(std::clamp(std::ceil(std::max(first, second)) + 1, double(cx0), double(cx1)));
        }
        // Pixels wholly inside the page need no weighing by coverage.
        const bool rowWhole = rowCoverage == 256;
        auto put = [&](int x, std::uint32_t out) {
            const std::uint32_t columnWeight = columnCoverage[std::size_t(x - cx0)];
            if (rowWhole && columnWeight == 256) {
                row[x] = curlOver(out, row[x]);
            } else {
                row[x] = curlOver(curlWeighted(out, (columnWeight * rowCoverage + 128) >> 8), row[x]);
            }
        };
        // A stretch of the page or of the target as they are, pixel for pixel.
        auto copy = [&](int from, int to, const CurlPicture& picture) {
            if (from >= to) return;
            put(from, picture.at(from, y));
            const std::uint32_t* source = reinterpret_cast<const std::uint32_t*>(picture.data + y * picture.stride);
            const int last = to - 1;
            if (rowWhole) {
                for (int x = from + 1; x < last; ++x) row[x] = curlOver(source[x], row[x]);
            } else {
                for (int x = from + 1; x < last; ++x) put(x, source[x]);
            }
            if (last > from) put(last, picture.at(last, y));
        };
        auto plain = [&](int from, int to) {
            if (from >= to) return;
            // Each side of the warp is one of the two (they are the same test at its ends).
            const float sp = (static_cast<float>(from + to) / 2) * m.dx + py * m.dy;
            copy(from, to, sp < m.a ? input : target);
        };
        auto warp = [&](int from, int to) {
            for (int x = from; x < to; ++x)
                put(x, m.pixel(static_cast<float>(x) + 0.5f, py, x, y, input, target, back));
        };
        if (std::fabs(m.dx) > 1e-6f) {
            plain(from, std::min(warpFrom, to));
            warp(std::max(warpFrom, from), std::min(warpTo, to));
            plain(std::max({warpFrom, warpTo, from}), to);
        } else {
            // Along the direction of the curl, every pixel of a row is alike.
            const float sp = py * m.dy;
            if (sp < flatBefore) {
                copy(from, to, input);
            } else if (sp > targetAfter) {
                copy(from, to, target);
            } else {
                warp(from, to);
            }
        }
    };
    // In tiles, so that the pixels a tile reads from the pictures (along the fold's reflection,
    // across their rows) stay in the cache for the tile's next rows.
    constexpr std::size_t rowsAChunk = 16;
    constexpr int tileWidth = 128;
    parallelChunks(static_cast<std::size_t>(cy1 - cy0), rowsAChunk, [&](ChunkRange chunk) {
        for (int x = cx0; x < cx1; x += tileWidth) {
            for (std::size_t i = chunk.begin; i < chunk.end; ++i)
                drawRow(cy0 + static_cast<int>(i), x, std::min(x + tileWidth, cx1));
        }
    });
    cairo_surface_mark_dirty(canvas.cairoSurface());
}

}  // namespace quillary::page_turn
