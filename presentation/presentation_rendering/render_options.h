#pragma once

// The options of the slide canvas and the exports, and the result of a PDF export.

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "presentation/presentation_rendering/render_notice.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::layout {

struct RenderOptions {
    TextLayoutPolicy textLayoutPolicy = TextLayoutPolicy::preserveLayout;

    bool operator==(const RenderOptions&) const = default;
};

struct PDFRenderResult {
    Bytes data;                            // the PDF document
    std::vector<PDFRenderNotice> notices;  // page by page, each page's de-duplicated
    std::int64_t pageCount = 0;            // one page per exported slide
};

}  // namespace quillary::layout
