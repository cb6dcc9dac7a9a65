#pragma once

// The papers of the paged PDF surface: what one paper shows (a page or a two-page spread at the
// view's size and scale, with its search marks), and the typical proportions of a document's pages.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillary {
class PDFDocument;
}

namespace quillary::reader {

// A search match drawn over a page: its rectangle in the page's space (platform/pdf: points from
// the top-left corner of the page as shown, y downwards).
struct PDFSearchMark {
    std::int64_t page = 0;  // the page's index among the document's shown pages
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const PDFSearchMark&, const PDFSearchMark&) = default;
};

// One paper; the renderer's cache key, compared and hashed over all seven fields.
struct PDFPaperRequest {
    std::vector<std::int64_t> pages;  // one or two page indices, ascending
    double width = 0;                 // the paper in points: the view's size
    double height = 0;
    double scale = 1;          // pixels per point
    bool rightToLeft = false;  // two pages are laid out right to left
    bool spread = false;       // the paper is a spread: a single page takes one half of it
    std::vector<PDFSearchMark> marks;

    friend bool operator==(const PDFPaperRequest&, const PDFPaperRequest&) = default;
};

struct PDFPaperRequestHash {
    std::size_t operator()(const PDFPaperRequest& request) const noexcept;
};

// The median width-to-height ratio of the document's pages as shown (turned by their rotation),
// taken over at most 24 pages spread evenly from the first: every (pageCount / 24)th page when
// there are 24 or more, else each page. Of an even number of ratios, the upper middle one. Pages
// without area are passed over; 0.72 when no page is left.
double pageAspect(const PDFDocument& document);

// The aspect of a document whose pages are not known.
inline constexpr double defaultPageAspect = 0.72;

}  // namespace quillary::reader
