#pragma once

// The two exports of laid-out slides: a PDF document with one page per slide (the pages of a
// PowerPoint book) and a PNG image of one slide (its cover). Both apply the text layout policy
// and draw with SlideRenderer::drawSlide; the PDF keeps everything but shadows as vectors.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/bytes.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_rendering/render_notice.h"
#include "presentation/presentation_rendering/render_options.h"
#include "presentation/presentation_rendering/slide_renderer.h"

namespace quillary::layout {

// Largest slide edge a PDF page takes, in points.
inline constexpr double largestPDFPageEdge = 100'000;
// Largest edge of a PNG export, in pixels.
inline constexpr double largestPNGEdge = 8'192;

// One page per slide that is not hidden, or per slide with `includeHidden`; each page's media box
// is its slide's size. Title is the document's title, Creator "Tarnlight". Shadows are images of
// at most 2 pixels a point (SlideRenderer::drawRasterShadow). Throws RenderError::emptyDocument
// when no slide is selected and invalidSize when a selected slide's size is not finite, not
// positive or above largestPDFPageEdge, both before any page is drawn; outputUnavailable when
// cairo cannot make or finish the document (a page it could not draw included). Checks the task's
// cancellation at its start, before each page and at the end (throws Cancelled, no data).
PDFRenderResult renderPDF(const LayoutDocument& document, bool includeHidden, const RenderOptions& options);

struct PNGRenderResult {
    Bytes data;                          // the PNG file: 8-bit RGBA, sRGB
    std::vector<RenderNotice> notices;   // de-duplicated
};

// The slide at `scale` pixels a point, ⌈width · scale⌉ × ⌈height · scale⌉ pixels, shadows cast on
// the bitmap itself. Throws RenderError::invalidSize for a scale that is not positive and finite,
// a slide size that is not positive, or an edge above largestPNGEdge; bitmapUnavailable when the
// bitmap cannot be made or drawing left it in error; outputUnavailable when encoding fails.
PNGRenderResult renderPNG(const LayoutSlide& slide, const SlideAssets& assets, const RenderOptions& options,
                          double scale);

namespace detail {
// renderPDF calling `pageStarted` with the page's number (from 0) once its page has begun, so that
// tests can act in the middle of a document.
PDFRenderResult renderPDF(const LayoutDocument& document, bool includeHidden, const RenderOptions& options,
                          const std::function<void(std::int64_t page)>& pageStarted);
}  // namespace detail

}  // namespace quillary::layout
