// Shadows for PDF pages: the node's blurred alpha as an image under its vector drawing.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "presentation/presentation_rendering/layout_graphics.h"
#include "presentation/presentation_rendering/shadow_blur.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

namespace {

constexpr double rasterShadowLargestScale = 2;
constexpr double rasterShadowLargestSide = 4096;

// An owned cairo image surface, null when cairo could not make it.
struct RasterShadowSurface {
    cairo_surface_t* surface = nullptr;

    RasterShadowSurface(cairo_format_t format, int width, int height)
        : surface(cairo_image_surface_create(format, width, height)) {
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
    return static_cast<int>(std::clamp(std::ceil(length), 1.0, rasterShadowLargestSide));
}

}  // namespace

std::vector<RenderNotice> SlideRenderer::drawRasterShadow(const LayoutNode& node, const SlideAssets& assets,
                                                          GraphicsContext& context, SlideImageCache& imageCache,
                                                          const GraphicsRect& slideRect) {
    if (!node.shadow) return {};
    const LayoutShadow& shadow = *node.shadow;
    auto only = [&](const char* message) { return std::vector<RenderNotice>{{node.sourceElementID, message}}; };

    if (!std::isfinite(shadow.offsetX) || !std::isfinite(shadow.offsetY) || !std::isfinite(shadow.blur) ||
        shadow.blur < 0) {
        return only("PDFの影の距離・ぼかしが不正なため、前景だけを描画します。");
    }
    // What can cast shadow onto the slide: the slide moved against the offset, widened by the blur.
    double margin = 3 * shadow.blur;
    GraphicsRect m{slideRect.x - shadow.offsetX - margin, slideRect.y - shadow.offsetY - margin,
                   slideRect.width + 2 * margin, slideRect.height + 2 * margin};
    if (!std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(m.width) || !std::isfinite(m.height) ||
        !(m.width > 0) || !(m.height > 0)) {
        return only("PDFの影の測定範囲が不正なため、前景だけを描画します。");
    }
    double s = std::min({rasterShadowLargestScale, rasterShadowLargestSide / m.width, rasterShadowLargestSide / m.height});
    const char* noAlphaBitmap = "PDFの影のアルファ画像を作成できないため、前景だけを描画します。";
    if (!std::isfinite(s) || !(s > 0)) return only(noAlphaBitmap);
    int pw = rasterShadowPixels(m.width * s);
    int ph = rasterShadowPixels(m.height * s);

    RasterShadowSurface alpha(CAIRO_FORMAT_A8, pw, ph);
    if (alpha.surface == nullptr) return only(noAlphaBitmap);
    {
        cairo_t* alphaContext = cairo_create(alpha.surface);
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
    cairo_surface_flush(alpha.surface);
    if (cairo_surface_status(alpha.surface) != CAIRO_STATUS_SUCCESS || alpha.data() == nullptr) {
        return only("PDFの影のアルファ値を取得できないため、前景だけを描画します。");
    }
    int minX = pw, minY = ph, maxX = -1, maxY = -1;
    for (int y = 0; y < ph; ++y) {
        const unsigned char* row = alpha.data() + std::ptrdiff_t(y) * alpha.stride();
        for (int x = 0; x < pw; ++x) {
            if (row[x] == 0) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    RenderNotice information{node.sourceElementID,
                             "PDFの影は前景の色とベクトル文字を保つため、合成アルファ画像（約" +
                                 std::to_string(std::llround(72 * s)) +
                                 "dpi、上限4096×4096画素）から描画します。拡大表示時の輪郭は近似です。"};
    if (maxX < 0) return {information};

    // The used part, with room around it for the blur to spread into.
    int cutWidth = maxX - minX + 1;
    int cutHeight = maxY - minY + 1;
    int pad = shadow.blur > 0 ? static_cast<int>(std::ceil(1.5 * shadow.blur * s)) + 1 : 0;
    RasterShadowSurface cut(CAIRO_FORMAT_A8, cutWidth + 2 * pad, cutHeight + 2 * pad);
    if (cut.surface == nullptr || cut.data() == nullptr) {
        return only("PDFの影のアルファ画像を切り出せないため、前景だけを描画します。");
    }
    cairo_surface_flush(cut.surface);
    for (int y = 0; y < cutHeight; ++y) {
        std::copy_n(alpha.data() + std::ptrdiff_t(minY + y) * alpha.stride() + minX, cutWidth,
                    cut.data() + std::ptrdiff_t(pad + y) * cut.stride() + pad);
    }
    blurAlphaPlane(cut.data(), cutWidth + 2 * pad, cutHeight + 2 * pad, cut.stride(), shadow.blur * s);
    cairo_surface_mark_dirty(cut.surface);
    double cutX = m.x + minX / s;  // the cut's top-left corner in slide points
    double cutY = m.y + minY / s;

    int sw = rasterShadowPixels(slideRect.width * s);
    int sh = rasterShadowPixels(slideRect.height * s);
    RasterShadowSurface bitmap(CAIRO_FORMAT_ARGB32, sw, sh);
    if (bitmap.surface == nullptr) return only("PDFの影画像を作成できないため、前景だけを描画します。");
    {
        cairo_t* shadowContext = cairo_create(bitmap.surface);
        cairo_set_source_rgba(shadowContext, shadow.color.red, shadow.color.green, shadow.color.blue,
                              shadow.color.alpha);
        cairo_mask_surface(shadowContext, cut.surface, (cutX + shadow.offsetX - slideRect.x) * s - pad,
                           (cutY + shadow.offsetY - slideRect.y) * s - pad);
        cairo_status_t status = cairo_status(shadowContext);
        cairo_destroy(shadowContext);
        cairo_surface_flush(bitmap.surface);
        if (status != CAIRO_STATUS_SUCCESS || cairo_surface_status(bitmap.surface) != CAIRO_STATUS_SUCCESS) {
            return only("PDFの影画像を取得できないため、前景だけを描画します。");
        }
    }
    GraphicsStateSaver state(context);
    if (context.translate(slideRect.x, slideRect.y) && context.scale(1 / s, 1 / s)) {
        cairo_t* cr = context.cairoContext();
        cairo_set_source_surface(cr, bitmap.surface, 0, 0);
        cairo_new_path(cr);
        cairo_rectangle(cr, 0, 0, sw, sh);
        cairo_fill(cr);
    }
    return {information};
}

}  // namespace quillary::layout
