/*
 * Sizes a shelf board and paints it with cairo in a light or dark palette. The board's three
 * heights come from the card width, and drawBoard stacks them downwards from the context's origin.
 * It doesn't apply the metrics' offsets, so placing the board is left to the caller.
 */
#include "app/widgets/model/bookshelf.h"

#include <algorithm>
#include <cmath>

namespace quillary::library_views {

// Built on the first call and kept, so the reference stays valid.
const BookshelfPalette& BookshelfPalette::light() {
    static const BookshelfPalette palette{
        {0.945, 0.91, 0.855}, {0.72, 0.6, 0.45},  {0.85, 0.74, 0.58},    {0.78, 0.65, 0.48},
        {0.66, 0.52, 0.36},   {0.86, 0.76, 0.62}, {0.794, 0.764, 0.718},
    };
    return palette;
}

const BookshelfPalette& BookshelfPalette::dark() {
    static const BookshelfPalette palette{
        {0.13, 0.105, 0.085}, {0.22, 0.165, 0.12}, {0.33, 0.25, 0.18},    {0.29, 0.215, 0.15},
        {0.2, 0.145, 0.1},    {0.36, 0.28, 0.21},  {0.072, 0.058, 0.047},
    };
    return palette;
}

BoardMetrics Bookshelf::board(double coverHeight) const {
    BoardMetrics metrics;
    // The minimums keep narrow boards visible: a card width of 80 gives 2.8 and 6, raised to 3 and
    // 7, with a shade of 6.3.
    metrics.ledge = std::max(0.035 * cardWidth, 3.0);
    metrics.front = std::max(0.075 * cardWidth, 7.0);
    metrics.shade = 0.9 * metrics.front;
    metrics.offsetX = -BoardMetrics::leadingShift;
    // Lifts the board by its ledge, so the cover's foot meets the ledge's front edge.
    metrics.offsetY = coverHeight - metrics.ledge;
    return metrics;
}

namespace {

void drawShelfBand(cairo_t* cr, double width, double top, double height, const ShelfColor& from, const ShelfColor& to) {
    if (height <= 0) return;
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, top, 0, top + height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, from.red, from.green, from.blue);
    cairo_pattern_add_color_stop_rgb(gradient, 1, to.red, to.green, to.blue);
    cairo_rectangle(cr, 0, top, width, height);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
}

}  // namespace

void drawBoard(cairo_t* cr, double width, const BoardMetrics& metrics, const BookshelfPalette& palette) {
    cairo_save(cr);
    double top = 0;
    drawShelfBand(cr, width, top, metrics.ledge, palette.ledgeBack, palette.ledge);
    top += metrics.ledge;
    drawShelfBand(cr, width, top, metrics.front, palette.frontTop, palette.frontBottom);
    // Painted over the front band's top, and never taller than that band.
    cairo_rectangle(cr, 0, top, width, std::min(BoardMetrics::highlightHeight, metrics.front));
    cairo_set_source_rgb(cr, palette.highlight.red, palette.highlight.green, palette.highlight.blue);
    cairo_fill(cr);
    top += metrics.front;
    // Ends in the wall colour, so the shade fades out without an edge.
    drawShelfBand(cr, width, top, metrics.shade, palette.shade, palette.wall);
    cairo_restore(cr);
}

}  // namespace quillary::library_views
