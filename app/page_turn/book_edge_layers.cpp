/*
 * Turns a reader layout into three stored paths and paints them over the pages. update() does all
 * the geometry and picks the colours, so draw() can run any number of times without the layout,
 * and appendTo() only wraps draw() in a cairo node. The hidden flag, set from whether a layout
 * came in, gates both drawing calls.
 */
#include "app/page_turn/book_edge_layers.h"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/graphics/graphics_context.h"

namespace quillary::page_turn {

namespace {

// Infinity would pass the > 0 tests, so finiteness is checked separately.
bool bookEdgesDrawable(const GraphicsRect& paper) {
    return std::isfinite(paper.x) && std::isfinite(paper.y) && std::isfinite(paper.width) &&
           std::isfinite(paper.height) && paper.width > 0 && paper.height > 0;
}

}  // namespace

BookEdgeLayers::Colors BookEdgeLayers::Colors::forAppearance(bool dark) {
    if (dark) return {{0.74, 0.74, 0.74, 1}, {0, 0, 0, 0.28}, {0, 0, 0, 0.1}};
    return {{0.97, 0.96, 0.93, 1}, {0, 0, 0, 0.2}, {0, 0, 0, 0.1}};
}

void BookEdgeLayers::update(const std::optional<ReaderThickness::Layout>& layout, bool dark) {
    hidden_ = !layout;
    if (!layout) return;
    colors_ = Colors::forAppearance(dark);
    border_ = {};
    blocks_ = {};
    lines_ = {};
    // The paths are already cleared here, so such a layout shows as empty, not as the previous
    // edges.
    if (!bookEdgesDrawable(layout->paper)) return;

    // The paper in the host's coordinates, whose origin is the surface's.
    ReaderThickness::Layout local = *layout;
    local.paper.x -= layout->surface.x;
    local.paper.y -= layout->surface.y;
    if (!bookEdgesDrawable(local.paper)) return;  // a surface that is not finite
    const GraphicsRect& paper = local.paper;
    const double inset = borderWidth / 2;
    // The inset of 0.25 keeps the 0.5 stroke, centred on its path, inside the paper: a width of
    // 400 gives a rectangle 399.5 wide.
    if (paper.width > 2 * inset && paper.height > 2 * inset)
        border_.addRectangle({paper.x + inset, paper.y + inset, paper.width - 2 * inset, paper.height - 2 * inset});

    for (ReaderThickness::Side side : ReaderThickness::allSides) {
        if (!local.hasEdgeBlock(side)) continue;
        const GraphicsRect block = local.edgeBlock(side);
        blocks_.addRectangle(block);
        // Counted, not summed: the positions stay exact however wide the block is. A block wider
        // than any screen (bad input) gets no more lines than one that is.
        for (int i = 0; i < maximumLinesPerBlock; ++i) {
            const double x = block.x + firstLineOffset + i * lineSpacing;
            // A block 4 wide gets lines at 0.5, 2 and 3.5; the next, at 5, ends the loop.
            if (x >= block.maxX()) break;
            lines_.moveTo({x, block.y});
            lines_.lineTo({x, block.maxY()});
        }
    }
}

void BookEdgeLayers::draw(GraphicsContext& context) const {
    if (hidden_) return;
    StrokeStyle lines;
    lines.width = lineWidth;
    StrokeStyle border;
    border.width = borderWidth;
    context.fill(blocks_, colors_.blockFill);
    context.stroke(lines_, lines, colors_.pageLine);
    context.stroke(border_, border, colors_.border);
}

void BookEdgeLayers::appendTo(GtkSnapshot* snapshot, double width, double height) const {
    // Written as !(width > 0) so that NaN is turned away too.
    if (hidden_ || !(width > 0) || !(height > 0)) return;
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, static_cast<float>(width), static_cast<float>(height));
    cairo_t* cairo = gtk_snapshot_append_cairo(snapshot, &bounds);
    {
        // The inner scope ends the context before its cairo_t is released below.
        GraphicsContext context(cairo);
        draw(context);
    }
    cairo_destroy(cairo);
}

}  // namespace quillary::page_turn
