#pragma once

// The numbers of the listing's scrolling body in the thumbnail grid and the list: column widths,
// gaps, cover heights, the shelf padding, the sizes of stack piles and list rows, the sections'
// scroll ids and which body shows. Pure values; the GTK body (body/) lays itself out from them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/listing/model/book_entry.h"
#include "core/catalog/book_ordering.h"

namespace quillary::shell {

struct ListingBodyMetrics {
    static constexpr double margin = 24;            // around the body, every side
    static constexpr double columnSpacing = 24;     // between grid columns
    static constexpr double columnSlack = 25;       // a cell is at most c + 25 wide
    static constexpr double sectionSpacing = 24;    // between sections
    static constexpr double headerSpacing = 12;     // between a section's header and its grid
    static constexpr double headerSymbolSpacing = 6;
    static constexpr double gridRowGap = 28;
    static constexpr double spaciousRowGap = 28;
    static constexpr double compactRowGap = 6;
    static constexpr double jumpBarWidth = 32;
    static constexpr double jumpBarTrailingMargin = 4;
    static constexpr double jumpButtonWidth = 28;
    static constexpr double jumpButtonHeight = 26;
    static constexpr double jumpButtonSpacing = 2;
    static constexpr double jumpDuration = 0.2;     // seconds, ease in and out
    static constexpr double minimumThumbnail = 85;
    static constexpr double maximumThumbnail = 300;
    static constexpr double coverAspect = 0.72;     // width / height of a grid cover
    static constexpr double stackCoverMaxPixel = 720;
    static constexpr double bookRowMaxPixel = 200;
    static constexpr double cardSpacing = 9;        // between a stack card's parts
    static constexpr double stackRowSpacing = 16;   // between a stack row's parts
    static constexpr double bookRowSpacing = 12;    // between a book row's parts
    static constexpr double rowTextSpacing = 4;
};

// c: the thumbnail width after the pinch, clamped to 85…300 points.
double thumbnailColumnWidth(double thumbnailWidth, double magnification);
// The vertical gap between grid rows: 28 in the thumbnail grid; 28 or 6 in the list.
double rowGap(bool showsCovers, bool spaciousRows);
// c / 0.72: the cover frame of every grid card.
double gridCoverHeight(double thumbnailWidth, double magnification);
// The width the shelf boards are made for: c while the grid shows with the bookshelf on.
std::optional<double> shelfWidth(bool showsCovers, bool flowsCovers, bool showsBookshelf, double thumbnailWidth,
                                 double magnification);
// Under a stack card's pile on a shelf: 1.54 × max(0.075 × width, 7); 0 without a shelf.
double shelfBottomPadding(std::optional<double> shelfWidth);

// The grid's columns for an inner width W (the body's width less its margins):
// n = max(1, ⌊(W + 24) / (c + 24)⌋); the list has one.
std::size_t columnCount(double innerWidth, double columnWidth);
// The width of one cell when n share W: at most c + 25, at least c when it fits.
double cellWidth(double innerWidth, double columnWidth, std::size_t columns);

struct RowSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const RowSize&, const RowSize&) = default;
};

// The back cover of a stack shows this far up and to the left of the front one: 10 in the grid,
// 5 (spacious) or 4 in the list.
double stackPileOffset(bool grid, bool spaciousRows);
// The pile's frame in a stack row: 52 × 67 (spacious) or 42 × 54.
RowSize stackRowPileSize(bool spaciousRows);
// The cover's frame in a book row: 44 × 61 (spacious) or 36 × 50.
RowSize bookRowCoverSize(bool spaciousRows);
// Title lines in list rows: 3 (spacious) or 2.
int rowTitleLines(bool spaciousRows);

// One layer of a stack's pile: which of the entry's books it shows and its insets in its frame.
struct PileLayer {
    std::size_t book = 0;
    double leading = 0;
    double top = 0;
    double trailing = 0;
    double bottom = 0;
    friend bool operator==(const PileLayer&, const PileLayer&) = default;
};
// Back to front: the second book inset at trailing and bottom, the first at leading and top.
std::vector<PileLayer> stackPileLayers(std::size_t bookCount, double offset);

// "reading-" + the section's id, for reading and tag sections alike.
std::string sectionScrollID(const std::string& sectionID);

enum class ListingBodyKind { plainGrid, readingSections, tagSections };

struct ListingBodyChoice {
    ListingBodyKind kind = ListingBodyKind::plainGrid;
    bool jumpBar = false;
    friend bool operator==(const ListingBodyChoice&, const ListingBodyChoice&) = default;
};

// Tag sections win over reading sections; the jump bar only beside reading sections.
ListingBodyChoice chooseListingBody(catalog::BookSortOrder sortOrder, bool showsTagSections);

// The jump bar's buttons: a label and "Jump to " + the section's id.
struct JumpButton {
    std::string sectionID;
    std::string label;
    std::string accessibilityLabel;
    friend bool operator==(const JumpButton&, const JumpButton&) = default;
};
std::vector<JumpButton> jumpButtons(const std::vector<ReadingSection>& sections);

}  // namespace quillary::shell
