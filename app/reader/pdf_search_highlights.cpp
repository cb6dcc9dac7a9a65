/*
 * Finds a query's matches in a page's text, adds annotations for them and reduces annotations to
 * plain rectangles for a view to draw.
 */
#include "app/reader/pdf_search_highlights.h"

#include "core/catalog/reading/text_search.h"

namespace quillary::reader {

std::vector<PDFSearchHighlight> addSearchHighlights(std::string_view query, const PDFPage& page) {
    const std::string text = page.text();
    if (text.empty()) return {};
    std::vector<PDFTextRange> ranges;
    // Both bounds pass over unchanged, so the search and the annotations must count positions in
    // the text alike.
    for (const catalog::TextRange& match : catalog::TextSearch::matches(query, text))
        ranges.push_back({match.lowerBound, match.upperBound});
    return quillary::addSearchHighlights(page, ranges);
}

std::vector<PDFSearchMark> searchMarks(std::span<const PDFSearchHighlight> highlights) {
    std::vector<PDFSearchMark> marks;
    marks.reserve(highlights.size());
    for (const PDFSearchHighlight& highlight : highlights) {
        const PDFRect& bounds = highlight.bounds();
        marks.push_back({highlight.pageIndex(), bounds.x, bounds.y, bounds.width, bounds.height});
    }
    return marks;
}

}  // namespace quillary::reader
