#pragma once

// The bookshelf look of the library grid: a wall behind the grid and a board behind the lower
// edge of every card's cover, so that the covers stand on its ledge. Both take their colours from
// the light or the dark palette. Neither takes input; the board lets clicks through to what lies
// beneath and is hidden from accessibility. Here the sizes, palettes and drawing; the views are
// app/widgets/bookshelf_board.h and bookshelf_wall.h.

#include <array>

#include <cairo.h>

namespace quillary::library_views {

struct ShelfColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    friend bool operator==(const ShelfColor&, const ShelfColor&) = default;
};

struct BookshelfPalette {
    ShelfColor wall, ledgeBack, ledge, frontTop, frontBottom, highlight, shade;

    static const BookshelfPalette& light();
    static const BookshelfPalette& dark();
    // The dark palette for the dark style, the light one otherwise.
    static const BookshelfPalette& forStyle(bool dark) { return dark ? BookshelfPalette::dark() : light(); }
};

// The board of one card, in points.
struct BoardMetrics {
    static constexpr double width = 6000;
    static constexpr double highlightHeight = 0.75;
    static constexpr double leadingShift = 24;

    double ledge = 0;  // the top band, behind the lowest points of the cover
    double front = 0;
    double shade = 0;
    double offsetX = 0;  // from the card's top-leading corner
    double offsetY = 0;

    double height() const { return ledge + front + shade; }
};

struct Bookshelf {
    double cardWidth = 0;  // points

    // ledge max(0.035 w, 3), front max(0.075 w, 7), shade 0.9 front; shifted 24 points to the
    // left and down by the cover height less the ledge.
    BoardMetrics board(double coverHeight) const;
};

// Draws the board's bands into a `width` wide area from its top: the ledge (ledgeBack to ledge),
// the front (frontTop to frontBottom) with the highlight line on its top edge, and the shade
// (shade to wall), each gradient vertical.
void drawBoard(cairo_t* cr, double width, const BoardMetrics& metrics, const BookshelfPalette& palette);

}  // namespace quillary::library_views
