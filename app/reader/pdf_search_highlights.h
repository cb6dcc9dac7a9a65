#pragma once

// A search query marked on a PDF page of the shown document: the annotations of its matches
// (TextSearch::matches of the page's text) and the marks the paged surface draws over them.

#include <span>
#include <string_view>
#include <vector>

#include "app/reader/pdf_paper.h"
#include "platform/pdf/pdf_search_highlights.h"

namespace quillary::reader {

// The highlight annotations of every match of `query` (trimmed and folded as in-book search
// folds it) on `page`, added to it; none for a blank query or a page without text.
std::vector<PDFSearchHighlight> addSearchHighlights(std::string_view query, const PDFPage& page);

// One mark per annotation, at its bounds in the page's space.
std::vector<PDFSearchMark> searchMarks(std::span<const PDFSearchHighlight> highlights);

}  // namespace quillary::reader
