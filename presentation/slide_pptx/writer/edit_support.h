#pragma once

// Small pieces the edits in place share (slides, elements, tables).

#include <optional>
#include <variant>

#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides::edit_support {

// A gradient, pattern or picture fill: kept as read, never rewritten.
inline bool isExtendedFill(const std::optional<Fill>& fill) {
    return fill && !std::holds_alternative<Fill::None>(fill->content) && !std::holds_alternative<Color>(fill->content);
}

// Adds `child` before the parent's extension list (an extLst in a main namespace), which the
// schemas keep last; at the end when there is none.
inline void insertBeforeExtensionList(MarkupNode& parent, MarkupNodePtr child) {
    auto& content = parent.content();
    for (std::size_t index = 0; index < content.size(); ++index) {
        const MarkupNode* entry = content[index].nodePointer();
        if (entry && entry->name() == "extLst" && (entry->isPresentationML() || entry->isDrawingML())) {
            content.insert(index, MarkupNode::Content::node(std::move(child)));
            return;
        }
    }
    parent.appendChild(std::move(child));
}

}  // namespace quillary::slides::edit_support
