// Where the keys move the focus among the body's cells, and how the focus keeps to its entry when
// the rows change; on the flat rows alone.

#include <gtest/gtest.h>

#include "app/shell/listing/model/listing_focus.h"
#include "app/shell/listing/model/tests/listing_fixture.h"

namespace quillary::shell::testing {
namespace {

BookEntry focusEntryOf(int n) {
    BookEntry entry;
    entry.id = listingBookID(n);
    entry.books = shell::SharedBooks(std::vector<catalog::Book>{listingBook(n, "Book " + std::to_string(n))});
    return entry;
}

// Sections named A, B, C… holding the books given, by number.
ListingBodyContent focusSectionsOf(const std::vector<std::vector<int>>& books) {
    ListingBodyContent content;
    content.sectioned = true;
    for (std::size_t s = 0; s < books.size(); ++s) {
        const std::string id(1, static_cast<char>('A' + s));
        ReadingSection section{id, id, std::nullopt, {}};
        for (int n : books[s]) section.entries.push_back(focusEntryOf(n));
        content.sections.push_back(std::move(section));
    }
    return content;
}

// The book number of the entry at a place.
int focusBookAt(const ListingRows& rows, CellPlace place) {
    const UUID id = rows[place.row].entries[place.column].id;
    for (int n = 1; n < 100; ++n) {
        if (listingBookID(n) == id) return n;
    }
    return 0;
}

CellPlace focusPlaceOfBook(const ListingRows& rows, int n) {
    const std::optional<CellPlace> place = rows.find(listingBookID(n));
    EXPECT_TRUE(place) << n;
    return place.value_or(CellPlace{});
}

TEST(ListingFocusMoves, ArrowsAcrossRowEndsAndOverHeadersHomeEndAndPages) {
    // At three columns: #A [1 2 3] #B [4 5 6] [7 8] #C [9].
    ListingRows rows;
    rows.apply(focusSectionsOf({{1, 2, 3}, {4, 5, 6, 7, 8}, {9}}), 3);
    struct Case {
        int from;
        CellMove move;
        std::size_t pageRows;
        int to;
    };
    for (const Case& c : std::initializer_list<Case>{
             {3, CellMove::next, 1, 4},      // on from a row's end, over B's header
             {4, CellMove::previous, 1, 3},  // back over it
             {2, CellMove::next, 1, 3},
             {1, CellMove::previous, 1, 1},  // the first cell stays
             {9, CellMove::next, 1, 9},      // the last too
             {2, CellMove::down, 1, 5},      // the same column, over a header
             {6, CellMove::down, 1, 8},      // a shorter row: its last cell
             {8, CellMove::down, 1, 9},
             {5, CellMove::up, 1, 2},
             {7, CellMove::up, 1, 4},
             {1, CellMove::up, 1, 1},    // nothing above
             {9, CellMove::down, 1, 9},  // nothing below
             {6, CellMove::first, 1, 1},
             {2, CellMove::last, 1, 9},
             {3, CellMove::pageDown, 2, 8},  // two rows of cells, headers not counted
             {9, CellMove::pageUp, 2, 4},
             {1, CellMove::pageDown, 10, 9},
             {8, CellMove::pageUp, 10, 2},
         }) {
        SCOPED_TRACE(::testing::Message() << c.from << " move " << static_cast<int>(c.move));
        const std::optional<CellPlace> to = moveCell(rows, focusPlaceOfBook(rows, c.from), c.move, c.pageRows);
        ASSERT_TRUE(to);
        EXPECT_EQ(focusBookAt(rows, *to), c.to);
    }
    // The list style: one cell a row, Up and Down go book by book.
    rows.setColumns(1);
    EXPECT_EQ(focusBookAt(rows, *moveCell(rows, focusPlaceOfBook(rows, 3), CellMove::down)), 4);
    EXPECT_EQ(focusBookAt(rows, *moveCell(rows, focusPlaceOfBook(rows, 9), CellMove::up)), 8);
    // Off every cell (the rows changed under it), a move starts from the first or the last cell.
    EXPECT_EQ(focusBookAt(rows, *moveCell(rows, CellPlace{rows.size(), 0}, CellMove::next)), 1);
    EXPECT_EQ(focusBookAt(rows, *moveCell(rows, CellPlace{0, 0}, CellMove::last)), 9);
    // No cells, nowhere to go.
    ListingRows empty;
    empty.apply(focusSectionsOf({{}, {}}), 3);
    EXPECT_FALSE(moveCell(empty, CellPlace{0, 0}, CellMove::next));
    EXPECT_FALSE(moveCell(empty, CellPlace{5, 0}, CellMove::first));
}

TEST(ListingFocusKeys, TheFocusKeepsToItsEntryAndSectionThroughRegroupingAndChanges) {
    // Book 2 has two tags: it stands in A and in B.
    ListingRows rows;
    rows.apply(focusSectionsOf({{1, 2}, {2, 3, 4, 5}}), 3);
    const CellKey inB{"B", listingBookID(2)};
    const std::optional<CellPlace> place = placeOfCell(rows, inB);
    ASSERT_TRUE(place);
    EXPECT_EQ(*place, (CellPlace{3, 0}));  // #A [1 2] #B [2 3 4] [5]
    EXPECT_EQ(cellKeyAt(rows, *place), inB);
    // Its own section's cell, not the first one of the entry.
    EXPECT_EQ(moveCell(rows, *place, CellMove::next).value(), (CellPlace{3, 1}));
    // A section that no longer holds it: the entry's cell anywhere.
    EXPECT_EQ(placeOfCell(rows, CellKey{"C", listingBookID(2)}).value(), (CellPlace{1, 1}));
    EXPECT_FALSE(placeOfCell(rows, CellKey{"A", listingBookID(7)}));

    // Another width: other rows, the same entry in the same section.
    for (std::size_t columns : {1u, 2u, 4u}) {
        rows.setColumns(columns);
        const std::optional<CellPlace> regrouped = placeOfCell(rows, inB);
        ASSERT_TRUE(regrouped) << columns;
        EXPECT_EQ(cellKeyAt(rows, *regrouped), inB) << columns;
        EXPECT_EQ(cellOrdinal(rows, *regrouped), 2u) << columns;
    }

    // The focused book leaves the listing: the cell now where it stood takes the focus.
    const std::size_t ordinal = cellOrdinal(rows, *placeOfCell(rows, CellKey{"B", listingBookID(4)}));
    EXPECT_EQ(ordinal, 4u);
    rows.apply(focusSectionsOf({{1, 2}, {2, 3, 5}}), 4);
    EXPECT_FALSE(placeOfCell(rows, CellKey{"B", listingBookID(4)}));
    EXPECT_EQ(focusBookAt(rows, *cellAtOrdinal(rows, ordinal)), 5);
    // Past the end: the last cell; no cells: none.
    EXPECT_EQ(focusBookAt(rows, *cellAtOrdinal(rows, 40)), 5);
    rows.apply(focusSectionsOf({}), 4);
    EXPECT_FALSE(cellAtOrdinal(rows, 0));

    // The plain grid: cells without a section.
    ListingBodyContent plain;
    for (int n = 1; n <= 5; ++n) plain.entries.push_back(focusEntryOf(n));
    rows.apply(plain, 2);
    EXPECT_EQ(cellKeyAt(rows, CellPlace{1, 1}), (CellKey{"", listingBookID(4)}));
    EXPECT_EQ(focusBookAt(rows, *moveCell(rows, CellPlace{1, 1}, CellMove::down)), 5);
}

}  // namespace
}  // namespace quillary::shell::testing
