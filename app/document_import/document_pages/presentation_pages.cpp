/*
 * Draws a presentation as an outlined PDF or as a single cover picture. Both paths lay the file
 * out with the same options, then part: the pages go through renderPDF and on to
 * PresentationContents, which reads the source file a second time for its headings, while the
 * cover renders one slide to PNG at a scale fitted to its longer edge. The source must therefore
 * stay in place and unchanged until the outline is written.
 */
#include "app/document_import/document_pages/presentation_pages.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/presentation_contents.h"
#include "base/async/cancellation.h"
#include "base/async/thread_pool.h"
#include "base/date.h"
#include "core/catalog/calendar_services.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_rendering/slide_export.h"

namespace quillary::document_import {

namespace {

using layout::LayoutDocument;
using layout::LayoutSlide;
using layout::TextLayoutPolicy;

// The locale date fields are written for, as the C library picks LC_TIME ("ja_JP" from
// "ja_JP.UTF-8"); ICU's default locale when none is set.
std::string presentationFieldLocale() {
    // The first variable that is set and not empty decides. "C" or "POSIX" ends the search instead
    // of passing to the next, so LC_ALL=C with LANG=ja_JP gives ICU's default. The cut at "." or
    // "@" comes first, so "C.UTF-8" counts as "C" and "de_DE@euro" gives "de_DE".
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") break;
        return name;
    }
    return uloc_getDefault();
}

// Hidden slides stay out of the pages unless there is nothing else to show.
bool presentationShowsHiddenSlides(const LayoutDocument& document) {
    // Also true for a document without slides.
    return std::all_of(document.slides.begin(), document.slides.end(),
                       [](const LayoutSlide& slide) { return slide.isHidden; });
}

}  // namespace

// The clock, locale and time zone are read on each call, so date fields show the time of that
// layout.
layout::LayoutOptions DocumentPages::presentationLayoutOptions() {
    return layout::LayoutOptions(presentationAssetBytes, presentationNodes, presentationFileBytes,
                                 Clock::system().now(), presentationFieldLocale(),
                                 catalog::Calendar::current().timeZoneID());
}

double presentationCoverScale(layout::LayoutSize size) {
    const double longer = std::max(size.width, size.height);
    // No scale fits such a size; the renderer refuses it as its own invalidSize.
    if (!std::isfinite(longer) || !(std::min(size.width, size.height) > 0))
        return std::numeric_limits<double>::quiet_NaN();
    // Small slides are enlarged too, as the scale may exceed 1. The loop below lowers it by the
    // smallest representable step until the rounded-up edge fits.
    double scale = DocumentPages::coverEdgePixels / longer;
    // The picture is ⌈edge · scale⌉ pixels: a quotient rounded up would add a column of pixels.
    while (std::ceil(longer * scale) > DocumentPages::coverEdgePixels) scale = std::nextafter(scale, 0.0);
    return scale;
}

// `source` is taken by value so that it lives in the coroutine's frame; it is still needed after
// the co_await.
Task<Bytes> renderPresentationPages(std::filesystem::path source, TextLayoutPolicy policy) {
    checkCancellation();
    const LayoutDocument document =
        co_await layout::LayoutEngine::layoutFile(source, DocumentPages::presentationLayoutOptions());
    // The hidden-slide choice made here must match the one in PresentationContents::headings,
    // which pairs headings with pages by count.
    layout::PDFRenderResult rendered =
        layout::renderPDF(document, presentationShowsHiddenSlides(document), layout::RenderOptions{policy});
    checkCancellation();
    co_return PresentationContents::outlinedPDF(std::move(rendered.data), source);
}

Task<Bytes> drawPresentationCover(std::filesystem::path source, TextLayoutPolicy policy) {
    checkCancellation();
    const LayoutDocument document =
        co_await layout::LayoutEngine::layoutFile(source, DocumentPages::presentationLayoutOptions());
    // Must come before the choice of slide, whose fallback to front() needs at least one.
    if (document.slides.empty()) throw DocumentPages::Failure::notRendered();
    auto visible = std::find_if(document.slides.begin(), document.slides.end(),
                                [](const LayoutSlide& slide) { return !slide.isHidden; });
    // The first slide not hidden, or the first of all when every one is hidden. The reference
    // points into `document`, which has to outlive the rendering.
    const LayoutSlide& slide = visible != document.slides.end() ? *visible : document.slides.front();
    co_return layout::renderPNG(slide, document.assets, layout::RenderOptions{policy},
                                presentationCoverScale(slide.size))
        .data;
}

Task<Bytes> DocumentPages::coverPNG(std::filesystem::path source, TextLayoutPolicy policy) {
    // Runs the drawing through the shared pool; renderPresentationPages names no pool of its own.
    co_return co_await on(ThreadPool::shared(), drawPresentationCover(std::move(source), policy));
}

}  // namespace quillary::document_import
