/*
 * Turns the cells of a table into layout nodes, one for each cell that does not continue a merge.
 * The walk goes row by row, with x and y holding the current cell's offset in the table's own
 * coordinates, and nodes are appended in that order. Fill, border and text go through the
 * builder's other methods, which receive the table's element id.
 */
#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/presentation_layout/layout_builder.h"

namespace quillary::layout {

void Builder::layoutTableCells(const slides::Table& table, const slides::Element& element,
                               const LayoutTransform& transform, InheritedFlips flips) {
    // Table styles are not applied: only what the cells state themselves is drawn.
    if (table.styleID) {
        addNotice("layout.tableStyle", "表テーマの書式は未解決です。直接指定のセル書式を表示します。", element.id);
    }
    const std::size_t columnCount = table.columnWidths.size();
    const std::size_t rowCount = table.rowHeights.size();
    double y = 0;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const std::vector<slides::TableCell>& row = table.rows[r];
        double x = 0;
        for (std::size_t c = 0; c < row.size(); ++c) {
            checkCancellation();
            const slides::TableCell& cell = row[c];
            // Continuation cells draw nothing but still take their column's width.
            if (!cell.isMergeContinuation) {
                bool fits = cell.columnSpan >= 1 && cell.rowSpan >= 1 &&
                            static_cast<std::uint64_t>(cell.columnSpan) <= columnCount - c &&
                            static_cast<std::uint64_t>(cell.rowSpan) <= rowCount - r;
                if (!fits) throw LayoutError::invalidGeometry("表の結合範囲 " + element.id);
                double width = 0;
                // A merged cell is as large as the columns and rows it covers: with widths 10, 20
                // and 30, a cell in column 1 that spans 2 is 50 wide and starts at x = 10.
                for (std::size_t k = c; k < c + static_cast<std::size_t>(cell.columnSpan); ++k)
                    width += table.columnWidths[k];
                double height = 0;
                for (std::size_t k = r; k < r + static_cast<std::size_t>(cell.rowSpan); ++k)
                    height += table.rowHeights[k];

                // Row and column make the id distinct within the table: the third cell of the
                // first row of t1 is "t1/0/2". The element id alone would be shared by all its
                // cells.
                const std::string cellKey = element.id + "/" + std::to_string(r) + "/" + std::to_string(c);
                LayoutNode node;
                node.id = cellKey;
                node.sourceElementID = element.id;
                node.name = element.name;
                node.size = LayoutSize{width, height};
                // Has to be set before the paint is made, since layoutPaint is given the address
                // of this transform.
                node.transform = transform.concatenating(LayoutTransform::translation(x, y));
                node.content = LayoutContent::shape(LayoutShape::rectangle);
                LayoutPaint paint = layoutPaint(cell.fill, element.id, &node.transform, LayoutColor::white());
                node.fill = paint.color;
                node.gradient = std::move(paint.gradient);
                node.pictureFill = std::move(paint.picture);
                node.patternFill = std::move(paint.pattern);
                node.stroke = layoutStroke(cell.border, element.id);
                if (cell.borders && !cell.borders->empty()) {
                    // The node has room for one stroke, so borders stated side by side are
                    // reported and the cell's single border is drawn for them.
                    addNotice("layout.tableBorders", "表の辺ごとの罫線は未対応です。従来の代表罫線で近似します。",
                              element.id);
                }
                if (cell.insets) {
                    // The table is const, so the cell's insets are put into a copy of the text
                    // body, where they replace the body's own.
                    slides::TextBody body = cell.text;
                    body.insets = cell.insets;
                    node.text = layoutText(body, element.id, cellKey);
                } else {
                    node.text = layoutText(cell.text, element.id, cellKey);
                }
                // The x stored here is the offset inside the table, before the table's transform
                // is applied.
                node.tableCell = LayoutTableCell{element.id, static_cast<std::int64_t>(r), cell.rowSpan, x};
                node.textReflection = LayoutTextReflection{flips.horizontal, flips.vertical};
                appendNode(std::move(node));
            }
            // Advances by this column alone, even after a merged cell. The continuation cells
            // behind it add the remaining widths in their turn, so adding the whole span here
            // would count them twice.
            if (c < columnCount) x += table.columnWidths[c];
        }
        if (r < rowCount) y += table.rowHeights[r];
    }
}

}  // namespace quillary::layout
