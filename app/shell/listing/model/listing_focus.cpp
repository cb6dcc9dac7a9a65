/*
 * Finds the place of the focused cell among the grouped rows and the place a key press leads to.
 * The functions keep no state: each scans the rows it is given, so a place fits only the rows it
 * was taken from. To carry the focus across a regrouping, cellKeyAt or cellOrdinal turns a place
 * into a key or a count beforehand, and placeOfCell or cellAtOrdinal turns that back into a place
 * afterwards.
 */
#include "app/shell/listing/model/listing_focus.h"

#include <algorithm>

namespace quillary::shell {
namespace {

// The check for entries matters as much as the kind: the callers compute entries.size() - 1, which
// would wrap around for an empty row.
bool isCellRow(const ListingRows& rows, std::size_t row) {
    return rows[row].kind == ListingRow::Kind::cells && !rows[row].entries.empty();
}

// The next row of cells from `row` in the direction (+1 or -1), headers skipped.
std::optional<std::size_t> nextCellRow(const ListingRows& rows, std::size_t row, int direction) {
    // Tested before stepping, since the unsigned row would wrap below 0.
    while (direction > 0 ? row + 1 < rows.size() : row > 0) {
        row = direction > 0 ? row + 1 : row - 1;
        if (isCellRow(rows, row)) return row;
    }
    return std::nullopt;
}

std::optional<CellPlace> firstCell(const ListingRows& rows) {
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (isCellRow(rows, row)) return CellPlace{row, 0};
    }
    return std::nullopt;
}

std::optional<CellPlace> lastCell(const ListingRows& rows) {
    for (std::size_t row = rows.size(); row > 0; --row) {
        if (isCellRow(rows, row - 1)) return CellPlace{row - 1, rows[row - 1].entries.size() - 1};
    }
    return std::nullopt;
}

// The cell of `column` in `row`, or the row's last when it is shorter.
CellPlace inRow(const ListingRows& rows, std::size_t row, std::size_t column) {
    // The row must hold cells. Column 4 in a row of three gives column 2.
    return CellPlace{row, std::min(column, rows[row].entries.size() - 1)};
}

}  // namespace

std::optional<CellPlace> placeOfCell(const ListingRows& rows, const CellKey& key) {
    std::optional<CellPlace> anywhere;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const ListingRow& shown = rows[row];
        for (std::size_t column = 0; column < shown.entries.size(); ++column) {
            if (shown.entries[column].id != key.entryID) continue;
            if (shown.sectionID == key.sectionID) return CellPlace{row, column};
            // Only a fallback: the scan goes on, as the key's own section may come further down.
            if (!anywhere) anywhere = CellPlace{row, column};
        }
    }
    return anywhere;
}

// Indexes unchecked, so the place must be a cell of these very rows.
CellKey cellKeyAt(const ListingRows& rows, CellPlace place) {
    const ListingRow& row = rows[place.row];
    return CellKey{row.sectionID, row.entries[place.column].id};
}

std::size_t cellOrdinal(const ListingRows& rows, CellPlace place) {
    std::size_t before = 0;
    // With rows of 0 (a header), 4 and 2 entries, row 2, column 1 gives 0 + 4 + 1 = 5.
    for (std::size_t row = 0; row < place.row && row < rows.size(); ++row) before += rows[row].entries.size();
    return before + place.column;
}

std::optional<CellPlace> cellAtOrdinal(const ListingRows& rows, std::size_t ordinal) {
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::size_t count = rows[row].entries.size();
        if (ordinal < count) return CellPlace{row, ordinal};
        // Ordinal 5 over rows of 0, 4 and 2 entries becomes 5, then 1, and lands on row 2, column
        // 1.
        ordinal -= count;
    }
    return lastCell(rows);
}

std::optional<CellPlace> moveCell(const ListingRows& rows, CellPlace from, CellMove move, std::size_t pageRows) {
    if (from.row >= rows.size() || !isCellRow(rows, from.row)) {
        // Not on a cell (the rows changed under it): the nearest cell in reading order.
        return move == CellMove::last ? lastCell(rows) : firstCell(rows);
    }
    // The row may have become shorter since the place was taken.
    from.column = std::min(from.column, rows[from.row].entries.size() - 1);
    switch (move) {
        case CellMove::first: return firstCell(rows);
        case CellMove::last: return lastCell(rows);
        case CellMove::previous:
            if (from.column > 0) return CellPlace{from.row, from.column - 1};
            if (std::optional<std::size_t> row = nextCellRow(rows, from.row, -1))
                return CellPlace{*row, rows[*row].entries.size() - 1};
            return from;
        case CellMove::next:
            if (from.column + 1 < rows[from.row].entries.size()) return CellPlace{from.row, from.column + 1};
            if (std::optional<std::size_t> row = nextCellRow(rows, from.row, +1)) return CellPlace{*row, 0};
            return from;
        case CellMove::up:
        case CellMove::down:
        case CellMove::pageUp:
        case CellMove::pageDown: {
            const int direction = move == CellMove::up || move == CellMove::pageUp ? -1 : +1;
            const std::size_t steps =
                move == CellMove::up || move == CellMove::down ? 1 : std::max<std::size_t>(pageRows, 1);
            std::size_t row = from.row;
            for (std::size_t step = 0; step < steps; ++step) {
                const std::optional<std::size_t> next = nextCellRow(rows, row, direction);
                // A page that runs out of rows keeps the steps already made.
                if (!next) break;
                row = *next;
            }
            // Only the landing row limits the column: from column 3 across a row of two into a row
            // of four, it is still 3.
            return inRow(rows, row, from.column);
        }
    }
    return from;
}

}  // namespace quillary::shell
