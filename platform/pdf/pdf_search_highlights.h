#pragma once

// Search matches marked on a PDF page as highlight annotations: one per line of a match, over the
// union of the line's character boxes (poppler's text layout) enlarged by 1 point on every side,
// yellow at opacity 0.5, added to the page (and so to every later look at that page of the same
// document) until removeSearchHighlights takes them off again.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/pdf/pdf_document.h"

struct _PopplerAnnot;

namespace quillary {

// A half-open range of UTF-16 code-unit offsets into PDFPage::text().
struct PDFTextRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    friend bool operator==(const PDFTextRange&, const PDFTextRange&) = default;
};

// One annotation added by addSearchHighlights.
class PDFSearchHighlight {
public:
    // The page's index among the shown pages of its document.
    std::int64_t pageIndex() const { return page_.index(); }
    // The annotation's rectangle in the page's shown space (top-left, y downwards), the space of
    // characterBoxes() and of drawing: what a search mark over the page is drawn at.
    const PDFRect& bounds() const { return bounds_; }
    // The rectangle as the annotation holds it: PDF units of the page before its rotation, from
    // the crop box's bottom-left corner, y upwards (the space of PDFPage::cropBox()). On a page
    // without rotation, bounds() with y turned upwards.
    PDFRect annotationRect() const;

private:
    friend std::vector<PDFSearchHighlight> addSearchHighlights(const PDFPage& page,
                                                               std::span<const PDFTextRange> ranges);
    friend void removeSearchHighlights(std::span<const PDFSearchHighlight> highlights);

    PDFPage page_;
    std::shared_ptr<_PopplerAnnot> annotation_;
    std::shared_ptr<bool> removed_;  // shared by the copies: an annotation comes off its page once
    PDFRect bounds_;
};

// Adds the annotations of the ranges to the page, in order: each range split at the text's line
// ends, each line's boxes united. A range outside the text, or one without a box of any area, adds
// nothing; a page without text gets none. Answers the annotations added.
std::vector<PDFSearchHighlight> addSearchHighlights(const PDFPage& page, std::span<const PDFTextRange> ranges);

// Takes each annotation off its page; one already taken off is passed over.
void removeSearchHighlights(std::span<const PDFSearchHighlight> highlights);

}  // namespace quillary
