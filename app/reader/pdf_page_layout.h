#pragma once

// Where a PDF view puts its pages: rows of one page, or of two in two-up (paired (0), (1, 2) …
// in book mode, else (0, 1), (2, 3) …), mirrored right to left; every row in one column (or one
// run from left to right in the horizontal direction) in the continuous mode, only the current
// row in the others. Each page keeps the margins around it, scaled with it; the pages of a row
// are centred across it, rows across the document, and the document is at least the view's size.
// All in view points at the scale, from the document's top-left corner.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/reader/pdf_view.h"
#include "platform/graphics/graphics_types.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::reader {

struct PDFLayoutOptions {
    PDFDisplayMode mode = PDFDisplayMode::singlePageContinuous;
    bool asBook = false;
    PDFDisplayDirection direction = PDFDisplayDirection::vertical;
    bool rightToLeft = false;
    PDFEdgeInsets margins{};
    double scale = 1;
};

struct PDFPlacedPage {
    std::int64_t index = 0;
    GraphicsRect frame{};  // the page itself, margins left out
};

struct PDFPageLayout {
    std::vector<PDFPlacedPage> pages;  // ascending by index
    double width = 0;
    double height = 0;

    const PDFPlacedPage* find(std::int64_t index) const;
    // The page under the point; with `nearest`, the page whose frame is closest when it lies on none.
    std::optional<std::int64_t> pageAt(GraphicsPoint point, bool nearest) const;
    // The pages whose frames meet the rectangle, ascending.
    std::vector<std::int64_t> pagesIn(const GraphicsRect& visible) const;
};

// The pages of the row that holds `index` (ascending), for a document of `pageCount` pages;
// empty outside it. Rows hold two pages only in two-up.
std::vector<std::int64_t> pdfRowPages(std::int64_t pageCount, std::int64_t index, PDFDisplayMode mode, bool asBook);

// `sizes` are the pages' shown sizes in points; `current` the page whose row the paged modes show.
PDFPageLayout layoutPDFPages(std::span<const PageSize> sizes, const PDFLayoutOptions& options, std::int64_t current,
                             PDFViewSize viewport);

// The scale at which the pages fill the viewport (see PDFView::scaleFactorForSizeToFit); the
// options' scale plays no part. 0 without pages or without a viewport.
double pdfSizeToFitScale(std::span<const PageSize> sizes, const PDFLayoutOptions& options, std::int64_t current,
                         PDFViewSize viewport);

}  // namespace quillary::reader
