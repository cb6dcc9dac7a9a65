#pragma once

// Where the keyboard focus stands among the body's cells and where the keys move it. A cell is
// named by its section and its entry (a book with two tags stands in two tag sections), not by
// its row or widget, so the focus follows the entry when rows are recycled, rebound or regrouped
// for another width. No GTK here.

#include <cstddef>
#include <optional>
#include <string>

#include "app/shell/listing/model/listing_rows.h"

namespace quillary::shell {

struct CellKey {
    std::string sectionID;  // empty in the plain grid
    UUID entryID;
    friend bool operator==(const CellKey&, const CellKey&) = default;
};

// What a key asks of the focus: the cell before or after in reading order (on to the row before
// or after at a row's end), the cell of the same column in the row above or below (section
// headers skipped; the row's last cell when that row is shorter), a page of rows up or down, the
// first or the last cell.
enum class CellMove { previous, next, up, down, pageUp, pageDown, first, last };

using CellPlace = ListingRows::Place;

// The cell's place: in its own section, else the entry's first cell anywhere; none when the entry
// is no longer listed.
std::optional<CellPlace> placeOfCell(const ListingRows& rows, const CellKey& key);
CellKey cellKeyAt(const ListingRows& rows, CellPlace place);
// How many cells come before the place, in reading order.
std::size_t cellOrdinal(const ListingRows& rows, CellPlace place);
// The cell with that many cells before it, or the last cell when there are fewer; none without
// cells.
std::optional<CellPlace> cellAtOrdinal(const ListingRows& rows, std::size_t ordinal);
// Where the move from `from` lands: `from` itself at an edge, none without cells. A page is
// `pageRows` rows of cells (at least one).
std::optional<CellPlace> moveCell(const ListingRows& rows, CellPlace from, CellMove move, std::size_t pageRows = 1);

}  // namespace quillary::shell
