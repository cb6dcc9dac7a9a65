#pragma once

// What drawing found: a notice is one Japanese sentence about one element of a slide. Every
// drawing step returns its notices; a slide's notices are de-duplicated before they leave it.

#include <cstdint>
#include <string>
#include <vector>

namespace quillary::layout {

struct RenderNotice {
    std::string elementID;  // the sourceElementID of the layout node the finding is about
    std::string message;

    bool operator==(const RenderNotice&) const = default;
};

// A notice placed in a PDF export.
struct PDFRenderNotice {
    std::string slideID;
    // The slide's position among all slides of the document, hidden ones included, so not the
    // page number when hidden slides are left out.
    std::int64_t slideIndex = 0;
    RenderNotice notice;

    bool operator==(const PDFRenderNotice&) const = default;
};

// Keeps the first notice of each element and message, in the order they came; the same message
// about two elements stays twice.
std::vector<RenderNotice> deduplicatedNotices(std::vector<RenderNotice> notices);

}  // namespace quillary::layout
