#pragma once

// The compact line of a book's tags; the widget is app/widgets/tag_line.h.

#include <string>
#include <vector>

#include "core/catalog/book_tag.h"

namespace quillary::library_views {

// The tags of a book in the order given: one line, wrapping.
struct TagLineModel {
    static constexpr double spacing = 10;
    static constexpr double lineSpacing = 2;
    std::vector<catalog::BookTag> tags;

    // The names joined by ", ": the line is one accessibility element.
    std::string accessibilityLabel() const;
};

}  // namespace quillary::library_views
