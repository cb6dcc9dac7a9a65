#include <algorithm>

#include "presentation/slide_odp/odp_page_parser.h"

namespace quillary::slides {

// A paragraph is one run of all its text until spans, links and spacing elements are read.
Paragraph ODPPageParser::parseParagraph(const MarkupNode& paragraph) {
    std::string text = paragraph.textContent();
    const std::int64_t budget = std::min(options_.limits.maxExpandedBytes, options_.limits.maxPartBytes);
    const auto length = static_cast<std::int64_t>(text.size());
    if (budget - textBytes_ < length) throw SlideError::limitExceeded("ODP表示文字の展開予算");
    textBytes_ += length;
    return Paragraph::fromText(std::move(text), TextStyle{}, ParagraphStyle{});
}

}  // namespace quillary::slides
