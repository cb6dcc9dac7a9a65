#pragma once

// Fitting slide text before a slide is drawn, by the reader's TextLayoutPolicy. A table row's
// stored height is the least it takes, so under every policy table rows first grow to their
// cells' text (growTableRows). Then `preserveLayout` draws the text boxes as laid out;
// `fitTextToLayout` keeps every box and shrinks text that does not fit; `fitLayoutToText` keeps
// the text's size and grows every other text box, to the right and downwards in the box's own
// coordinates, without moving anything else. Every measurement builds the text with buildAttributedText at the width it is
// drawn at, so text that fits when measured is drawn unclipped (text_frame.h).
//
// The fit test: with the layout's suggested size (sw, sh) and the available area (the text box
// minus its insets), text fits when the available height is at least sh rounded up to a whole
// point plus 1, and sw is at most the available width. An empty text always fits.
//
// Nothing here throws but std::bad_alloc: every refusal leaves the node or table as laid out,
// with its notice. The layout document itself is never changed.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/font_catalog.h"
#include "platform/text/text_layout.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/presentation_model/layout_node.h"
#include "presentation/presentation_model/layout_text.h"
#include "presentation/presentation_rendering/render_notice.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::layout {

// The nodes to draw (same order and number as the slide's) and the notices of the changes.
struct PreparedNodes {
    std::vector<LayoutNode> nodes;
    std::vector<RenderNotice> notices;
};

// Applies the policy to the slide's nodes. Notices name a node's sourceElementID, or a table's id.
PreparedNodes prepareText(const LayoutSlide& slide, TextLayoutPolicy policy,
                          const FontCatalog& catalog = FontCatalog::shared());

// Grows the rows of each table on the slide until every cell's text fits (turned text by its
// longest line along the row, unbroken), and rebuilds the size
// and placement of all cells of a grown table from the new row tops. Growth a cell needs goes into
// the last row it spans; cells are measured by ascending row span, so spanning cells see the rows
// their single-row neighbours grew. A table with a repeated id, invalid rows, or a placement that
// is not finite or beyond 1e9 after growing is left as laid out; a cell whose need would take the
// table past 1,000,000 pt keeps its rows. Notices carry the table's id.
PreparedNodes growTableRows(const LayoutSlide& slide, const FontCatalog& catalog = FontCatalog::shared());

// The layout's suggested size of the text built for a box `boxWidth` wide; absent for empty text.
std::optional<TextLayoutSize> suggestedTextSize(const LayoutText& text, double boxWidth,
                                                const FontCatalog& catalog = FontCatalog::shared());

// The fit test for a text box of that size.
bool textFitsBox(const LayoutText& text, const LayoutSize& box, const FontCatalog& catalog = FontCatalog::shared());

struct ShrunkText {
    LayoutText text;
    std::vector<RenderNotice> notices;
};

// The text made small enough for the box: unchanged when it fits, when the box has no area inside
// its insets, or (with a notice) when even 1 % does not fit; otherwise scaled by the largest
// factor found by 12 bisections between 1 % and 100 %, with a notice giving its percentage
// (truncated).
ShrunkText shrinkText(const LayoutText& text, std::string_view elementID, const LayoutSize& box,
                      const FontCatalog& catalog = FontCatalog::shared());

// A copy with every font size and every spacing in points (before, after, and written line,
// before and after spacing) multiplied by `factor`; percentages, multiples, margins, indents,
// insets and the rest stay as they are.
LayoutText scaledText(const LayoutText& text, double factor);

// A copy of the node with the size, transform and text given. When the node draws paths and its
// size changed from one with area, every path point is scaled by the new over the old size.
LayoutNode resizedNode(const LayoutNode& node, const LayoutSize& size, const LayoutTransform& transform,
                       std::optional<LayoutText> text);

}  // namespace quillary::layout
