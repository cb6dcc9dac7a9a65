/*
 * Makes table rows tall enough for their cells' text and lays the cells out again. It works on a
 * copy of the slide's nodes: cells are grouped by table ID, each cell's needed height is measured,
 * rows grow from the stored heights, and then every cell of the table gets a new size and
 * transform. Heights are gathered apart from the nodes and written back once the new table
 * transform has passed its check, so a table given up halfway keeps its stored layout. Problems
 * and changes are reported as notices tied to the table's ID.
 */
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "presentation/presentation_model/notice_number.h"
#include "presentation/presentation_rendering/text_fitting.h"

namespace quillary::layout {

namespace {

const char* const duplicateTableNotice = "表のIDが重複しているため、行高を解決できません。";
const char* const invalidRowsNotice = "表の行情報が不正なため、保存寸法で描画します。";
const char* const rowLimitNotice = "文字に必要な表の高さが上限を超えるため、該当セルの行高を拡張できません。";
const char* const tableTransformNotice = "表の拡張後の座標が不正なため、保存寸法で描画します。";
const char* const tableOffSlideNotice =
    "行高の拡張後の表がスライドの外にはみ出します。スライドの境界でクリップします。";

// Bounds the sum of a table's row heights, both as stored and after growth.
constexpr double largestTableHeight = 1'000'000;
constexpr double largestTableTransformValue = 1e9;

double rowHeightSum(const std::vector<double>& heights) { return std::accumulate(heights.begin(), heights.end(), 0.0); }

// Each cell must carry a tableCell, as it is dereferenced unchecked. Passing this test is also
// what makes the later casts to size_t and the row ranges built from row and rowSpan stay within
// rowHeights.
bool tableRowsAreValid(const LayoutTable& table, const std::vector<const LayoutNode*>& cells) {
    if (!std::isfinite(table.width) || !(table.width > 0) || table.rowHeights.empty()) return false;
    // A row's stored height is the least it takes: 0 is a usual value (the row is as tall as its
    // text), as the layout accepts it.
    for (double height : table.rowHeights) {
        // The negated comparison reads oddly but, like the others here, it is false-proof against
        // NaN.
        if (!std::isfinite(height) || !(height >= 0)) return false;
    }
    if (!(rowHeightSum(table.rowHeights) <= largestTableHeight)) return false;
    const auto rowCount = static_cast<std::int64_t>(table.rowHeights.size());
    for (const LayoutNode* cell : cells) {
        const LayoutTableCell& place = *cell->tableCell;
        if (place.row < 0 || place.row >= rowCount) return false;
        // Comparing with rowCount - row avoids adding two large integers that could overflow. With
        // 4 rows, a cell in row 2 may span at most 2.
        if (place.rowSpan < 1 || place.rowSpan > rowCount - place.row) return false;
        if (!std::isfinite(place.columnOffset)) return false;
    }
    return true;
}

// The height the cell's text needs in node units; absent when the cell is not measured (no text,
// an unusable scale, no room between its insets, an empty text).
std::optional<double> neededCellHeight(const LayoutNode& cell, const FontCatalog& catalog) {
    if (!cell.text) return std::nullopt;
    const LayoutText& text = *cell.text;
    const LayoutSize scale = cell.textScale.value_or(LayoutSize{1, 1});
    // The result is divided by the scale, so zero, tiny and negative scales are refused before any
    // measuring.
    if (!std::isfinite(scale.width) || !std::isfinite(scale.height) || scale.width < 1e-6 || scale.height < 1e-6)
        return std::nullopt;
    if (text.turn) {
        // Turned text runs along the row's height: the row takes its longest line, unbroken, and
        // the column's width takes its lines side by side.
        LayoutText unbroken = text;
        // With wrapping off, the suggested width is that of the longest line, which is what the
        // row has to hold; that is why the left and right insets are added to make a height.
        unbroken.wrap = false;
        auto suggested = suggestedTextSize(unbroken, cell.size.height * scale.height, catalog);
        if (!suggested) return std::nullopt;
        return (text.left + text.right + std::ceil(suggested->width) + 1) / scale.height;
    }
    const double boxWidth = cell.size.width * scale.width;
    const double availableWidth = boxWidth - text.left - text.right;
    if (!std::isfinite(availableWidth) || !(availableWidth > 0)) return std::nullopt;
    auto suggested = suggestedTextSize(text, boxWidth, catalog);
    if (!suggested) return std::nullopt;
    // Insets and text are in scaled units, so the sum is divided back into node units. Insets of 4
    // and 4 with a text height of 20.3 at scale 2 give (4 + 4 + 21 + 1) / 2 = 15.
    return (text.top + text.bottom + std::ceil(suggested->height) + 1) / scale.height;
}

bool isUsableTableTransform(const LayoutTransform& t) {
    for (double value : {t.a, t.b, t.c, t.d, t.tx, t.ty}) {
        if (!std::isfinite(value) || std::abs(value) > largestTableTransformValue) return false;
    }
    return true;
}

}  // namespace

// Returns one node for each node of the slide, in the same order, so an index into slide.nodes is
// also valid in the result.
PreparedNodes growTableRows(const LayoutSlide& slide, const FontCatalog& catalog) {
    PreparedNodes prepared{slide.nodes, {}};
    if (!slide.tables || slide.tables->empty()) return prepared;

    std::unordered_map<std::string, std::vector<std::size_t>> cellsByTable;
    for (std::size_t index = 0; index < slide.nodes.size(); ++index) {
        if (slide.nodes[index].tableCell) cellsByTable[slide.nodes[index].tableCell->tableID].push_back(index);
    }

    std::unordered_set<std::string> seen;
    for (const LayoutTable& table : *slide.tables) {
        auto notice = [&](std::string message) { prepared.notices.push_back({table.id, std::move(message)}); };
        // The first table with an ID takes all the cells that name it; later ones with the same ID
        // are reported and skipped.
        if (!seen.insert(table.id).second) {
            notice(duplicateTableNotice);
            continue;
        }
        std::vector<std::size_t> cellIndices;
        if (auto found = cellsByTable.find(table.id); found != cellsByTable.end()) cellIndices = found->second;
        std::vector<const LayoutNode*> cells;
        for (std::size_t index : cellIndices) cells.push_back(&slide.nodes[index]);
        if (!tableRowsAreValid(table, cells)) {
            notice(invalidRowsNotice);
            continue;
        }

        // Single-row cells first, so that cells spanning several rows see what they grew.
        std::vector<std::size_t> order(cells.size());
        std::iota(order.begin(), order.end(), 0);
        // Stable, so cells of equal span keep their node order and the result does not depend on
        // the sort.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return cells[x]->tableCell->rowSpan < cells[y]->tableCell->rowSpan;
        });
        std::vector<double> heights = table.rowHeights;
        for (std::size_t position : order) {
            const LayoutNode& cell = *cells[position];
            auto needed = neededCellHeight(cell, catalog);
            if (!needed) continue;
            if (!std::isfinite(*needed)) {
                notice(rowLimitNotice);
                // Only this cell is passed over; the remaining cells can still grow their rows.
                continue;
            }
            const auto first = static_cast<std::size_t>(cell.tableCell->row);
            const auto end = first + static_cast<std::size_t>(cell.tableCell->rowSpan);
            const double spanned = std::accumulate(heights.begin() + first, heights.begin() + end, 0.0);
            // For rows of 20 and 20 and a spanning cell that needs 55, extra is 15. Had a
            // single-row cell already raised the first row to 30, extra would be 5.
            const double extra = std::max(0.0, *needed - spanned);
            if (!(rowHeightSum(heights) + extra <= largestTableHeight)) {
                notice(rowLimitNotice);
                continue;
            }
            // The whole shortfall goes to the last row of the span, so the rows above it in the
            // span keep their height.
            heights[end - 1] += extra;
        }
        // Adding an extra of 0 leaves a height equal to itself, so exact comparison is enough to
        // tell that no row grew.
        if (heights == table.rowHeights) continue;

        // Holds one entry more than there are rows: heights 20 and 35 give 0, 20 and 55. A cell
        // ending in the last row can therefore read tops[end].
        std::vector<double> tops{0};
        for (double height : heights) tops.push_back(tops.back() + height);
        const double newHeight = tops.back();
        const LayoutTransform transform = table.transform(newHeight);
        if (!isUsableTableTransform(transform)) {
            notice(tableTransformNotice);
            continue;
        }
        // Cells without text move too, because a row above them may have grown or their own row
        // may be taller now. The width stays as stored.
        for (std::size_t index : cellIndices) {
            LayoutNode& cell = prepared.nodes[index];
            const auto first = static_cast<std::size_t>(cell.tableCell->row);
            const auto end = first + static_cast<std::size_t>(cell.tableCell->rowSpan);
            cell.size = {cell.size.width, tops[end] - tops[first]};
            cell.transform =
                transform.concatenating(LayoutTransform::translation(cell.tableCell->columnOffset, tops[first]));
        }
        notice("表の文字とセル余白に合わせて行高を拡張しました（" + noticeNumber(rowHeightSum(table.rowHeights)) +
               " → " + noticeNumber(newHeight) + " pt）。使用フォントによって原本の表示と差が出る場合があります。");
        bool offSlide = false;
        // The table may be rotated, so its corners are tested after the transform. The slide is a
        // rectangle, hence four corners inside it mean the whole table is inside.
        for (auto [x, y] : {std::pair{0.0, 0.0}, {table.width, 0.0}, {0.0, newHeight}, {table.width, newHeight}}) {
            auto p = transform.apply(x, y);
            offSlide = offSlide || p.x < 0 || p.y < 0 || p.x > slide.size.width || p.y > slide.size.height;
        }
        if (offSlide) notice(tableOffSlideNotice);
    }
    return prepared;
}

}  // namespace quillary::layout
