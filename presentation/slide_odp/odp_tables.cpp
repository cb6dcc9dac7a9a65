/*
 * Expands an ODF table element into a rectangular grid in which repeated columns, cells and rows
 * are written out as real entries. parseTable reads the column widths first, then walks the rows
 * found by tableRows, builds each cell once and copies it as often as its repeat count asks.
 * Widths and heights come from resolved styles through tableLength, cell text from parseTextBody.
 * parseTable adds to tableCells_ and textBytes_ without resetting them, so tables read one after
 * another draw on the same allowance. Each limit is checked before the copies it governs are made.
 */
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"

namespace quillary::slides {

namespace {

bool isTableElement(const MarkupNode& node, std::string_view localName) {
    return node.namespaceURI() == ODFNS::table && node.name() == localName;
}

// The office attribute holding the lexical value of a value type; empty for an unknown type.
std::string_view lexicalAttribute(std::string_view type) {
    // These three types share one attribute, so a percentage cell with office:value "0.25" keeps
    // "0.25" and its type alone tells how to read it.
    if (type == "float" || type == "percentage" || type == "currency") return "value";
    if (type == "boolean") return "boolean-value";
    if (type == "date") return "date-value";
    if (type == "time") return "time-value";
    if (type == "string") return "string-value";
    return {};
}

// Counts bytes, not characters, because that is the unit spendText charges.
std::int64_t textBytes(const TextBody& body) {
    std::int64_t bytes = 0;
    for (const Paragraph& paragraph : body.paragraphs)
        for (const TextRun& run : paragraph.runs) bytes += static_cast<std::int64_t>(run.text.size());
    return bytes;
}

// The bytes of text a copy of a cell holds: its runs, formula and value.
std::int64_t copyBytes(const TableCell& cell) {
    std::int64_t bytes = textBytes(cell.text);
    if (cell.formula) bytes += static_cast<std::int64_t>(cell.formula->size());
    if (cell.value) {
        bytes += static_cast<std::int64_t>(cell.value->type.size());
        if (cell.value->lexicalValue) bytes += static_cast<std::int64_t>(cell.value->lexicalValue->size());
        if (cell.value->currency) bytes += static_cast<std::int64_t>(cell.value->currency->size());
    }
    return bytes;
}

}  // namespace

// Flattens direct rows and rows inside header, body and group wrappers into one list. The wrappers
// are searched by descendant, so a group nested in another group still yields its rows.
std::vector<MarkupNodePtr> tableRows(const std::vector<MarkupNodePtr>& children) {
    std::vector<MarkupNodePtr> rows;
    for (const MarkupNodePtr& child : children) {
        if (isTableElement(*child, "table-row")) {
            rows.push_back(child);
        } else if (isTableElement(*child, "table-header-rows") || isTableElement(*child, "table-rows") ||
                   isTableElement(*child, "table-row-group")) {
            for (MarkupNodePtr& row : child->descendantsNamed("table-row", ODFNS::table))
                rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Reads a repeat count, 1 when the attribute is absent. Zero, negative, malformed and over-limit
// counts all throw, so callers may cast the result to size_t and subtract 1 from it without going
// below zero.
std::int64_t ODPPageParser::tableCount(const MarkupNode& element, std::string_view name) {
    const std::int64_t limit = options_.limits.maxTableCells;
    if (limit < 1) throw SlideError::limitExceeded("ODP table予算");
    auto written = odfAttribute(element, ODFNS::table, name);
    if (!written) return 1;
    auto count = odfInteger(*written);
    if (!count || *count < 1 || *count > limit) throw SlideError::limitExceeded("ODP table反復");
    return *count;
}

// Resolves with inheritance, so a width or height set on a parent or default style counts too. A
// property found nowhere gives 0 and a warning, whereas a malformed or negative length throws.
double ODPPageParser::tableLength(const MarkupNode& element, std::string_view family, std::string_view property) {
    const ODPResolvedStyle style =
        styles_.resolve(odfAttribute(element, ODFNS::table, "style-name"), family, "content.xml", std::nullopt);
    auto value = style.properties.find(ODFNS::key(ODFNS::style, property));
    if (value != style.properties.end()) {
        const double length = odfLength(value->second);
        if (length < 0) throw SlideError::corruptedPackage("負のODP表寸法");
        return length;
    }
    warn(SlideWarning::Code::uninterpretedFormatting, element.name(),
         "表の" + std::string(property) + "は未解決で0として投影します");
    return 0;
}

// Repeats are expanded into real cells and rows, so every copy is checked before it is made:
// repeat counts against maxTableCells, rows against the page's cells, and the text each copy
// carries against the page's text budget (a copy of a cell owns its own strings, so a long cell
// repeated a million times would otherwise hold its text a million times over).
Table ODPPageParser::parseTable(const MarkupNode& table) {
    const std::int64_t limit = options_.limits.maxTableCells;

    std::vector<double> widths;
    for (const MarkupNodePtr& column : odfChildElements(table, ODFNS::table, "table-column")) {
        const std::int64_t repeat = tableCount(*column, "number-columns-repeated");
        const double width = tableLength(*column, "table-column", "column-width");
        // Written as a subtraction so the sum cannot overflow. With a limit of 100 and 98 widths
        // held, a repeat of 2 passes and 3 throws.
        if (limit - static_cast<std::int64_t>(widths.size()) < repeat) throw SlideError::limitExceeded("ODP table列数");
        widths.insert(widths.end(), static_cast<std::size_t>(repeat), width);
    }

    std::vector<std::vector<TableCell>> rows;
    std::vector<double> heights;
    for (const MarkupNodePtr& row : tableRows(table.childElements())) {
        checkCancellation();  // a table may hold many rows
        std::vector<TableCell> cells;
        std::int64_t rowBytes = 0;
        for (const MarkupNodePtr& element : row->childElements()) {
            // Covered cells keep their place in the grid as merge continuations. Dropping them
            // would make a row with a horizontal merge shorter than its neighbours and fail the
            // rectangle check below.
            const bool covered = isTableElement(*element, "covered-table-cell");
            if (!covered && !isTableElement(*element, "table-cell")) continue;

            const std::int64_t repeat = tableCount(*element, "number-columns-repeated");
            if (limit - static_cast<std::int64_t>(cells.size()) < repeat)
                throw SlideError::limitExceeded("ODP tableセル数");

            TableCell cell;
            cell.text = parseTextBody(*element);
            cell.isMergeContinuation = covered;
            // Both spans are read the same way and written through pointers into the cell. An
            // absent attribute leaves the field at its default; a bad span counts as a corrupted
            // package, while a bad repeat counts as an exceeded limit.
            for (auto [attribute, span] : {std::pair{"number-rows-spanned", &cell.rowSpan},
                                           std::pair{"number-columns-spanned", &cell.columnSpan}}) {
                auto written = odfAttribute(*element, ODFNS::table, attribute);
                if (!written) continue;
                auto count = odfInteger(*written);
                if (!count || *count < 1 || *count > limit) throw SlideError::corruptedPackage("ODP table span");
                *span = *count;
            }
            if (auto formula = odfAttribute(*element, ODFNS::table, "formula")) cell.formula = std::string(*formula);

            if (auto type = odfAttribute(*element, ODFNS::office, "value-type")) {
                const std::string_view attribute = lexicalAttribute(*type);
                TableCellValue value;
                value.type = std::string(*type);
                if (!attribute.empty())
                    if (auto lexical = odfAttribute(*element, ODFNS::office, attribute))
                        value.lexicalValue = std::string(*lexical);
                if (auto currency = odfAttribute(*element, ODFNS::office, "currency"))
                    value.currency = std::string(*currency);
                // ODF lets a string cell leave its value to its paragraphs, so a missing
                // string-value is no cause for a warning. An unknown type has no attribute to look
                // in and gets its own warning below.
                if (!attribute.empty() && *type != "string" && !value.lexicalValue)
                    warn(SlideWarning::Code::unsupportedContent, element->name(), "型付きセルのキャッシュがありません");
                if (attribute.empty())
                    warn(SlideWarning::Code::unsupportedContent, element->name(),
                         "未知のセル型を字句値として保持します");
                cell.value = std::move(value);
            }
            if (cell.formula)
                warn(SlideWarning::Code::unsupportedContent, element->name(),
                     "式とキャッシュを読みます。式は再計算しません");

            // The fill comes from the cell's own automatic style without inheritance, unlike the
            // lengths in tableLength. A malformed colour makes odpFill throw and ends the table.
            cell.fill = odpFill(automaticStyleProperties(odfAttribute(*element, ODFNS::table, "style-name"),
                                                         "table-cell", "content.xml", styles_.automatic));

            // The cell itself was counted as it was read; each further copy counts all it holds.
            const std::int64_t bytes = copyBytes(cell);
            // Skipping zero bytes also keeps the division below defined. Dividing what is left
            // avoids overflow in the product: with 100 bytes left and 30 per copy, 3 further
            // copies pass and 4 throw.
            if (repeat > 1 && bytes > 0) {
                if ((textBudget() - textBytes_) / bytes < repeat - 1)
                    throw SlideError::limitExceeded("ODP表示文字の展開予算");
                spendText(bytes * (repeat - 1));
            }
            // Holds the text of the whole expanded row, the unit charged when the row itself
            // repeats. A cell with 5 bytes of text repeated 3 times gives 15; repeating that row 4
            // times charges another 45.
            rowBytes += bytes * repeat;
            // The copies must be made before the move below, which leaves the cell's contents
            // unspecified.
            cells.insert(cells.end(), static_cast<std::size_t>(repeat - 1), cell);
            cells.push_back(std::move(cell));
        }

        const std::int64_t rowRepeat = tableCount(*row, "number-rows-repeated");
        const auto cellCount = static_cast<std::int64_t>(cells.size());
        // A row without cells is refused here, which also guards the division. With 10 cells left
        // and 4 in the row, 2 repeats fit (8 cells) and 3 do not (12).
        if (cellCount == 0 || (limit - tableCells_) / cellCount < rowRepeat)
            throw SlideError::limitExceeded("ODP table反復展開予算");
        tableCells_ += cellCount * rowRepeat;
        const double height = tableLength(*row, "table-row", "row-height");

        if (rowRepeat > 1 && rowBytes > 0) {
            if ((textBudget() - textBytes_) / rowBytes < rowRepeat - 1)
                throw SlideError::limitExceeded("ODP表示文字の展開予算");
            spendText(rowBytes * (rowRepeat - 1));
        }
        // Heights and rows grow by the same count, so index i in one belongs to index i in the
        // other.
        heights.insert(heights.end(), static_cast<std::size_t>(rowRepeat), height);
        rows.insert(rows.end(), static_cast<std::size_t>(rowRepeat - 1), cells);
        rows.push_back(std::move(cells));
    }

    // Must come before rows.front(), which is undefined on an empty vector.
    if (rows.empty()) throw SlideError::corruptedPackage("空または非矩形ODP table");
    const std::size_t columns = rows.front().size();
    for (const auto& row : rows)
        if (row.size() != columns) throw SlideError::corruptedPackage("空または非矩形ODP table");

    // A table that yields no column declarations takes its column count from the first row and
    // gets zero widths. This has to precede the comparison below, which would otherwise reject it.
    if (widths.empty()) {
        widths.assign(columns, 0);
        warn(SlideWarning::Code::uninterpretedFormatting, table.name(), "列幅を解決できない表を0幅として投影します");
    }
    // Declared columns, with repeats expanded, must match the cells per row: one column repeated 3
    // times needs rows of 3 cells, covered ones included.
    if (widths.size() != columns) throw SlideError::corruptedPackage("ODP table列宣言とセル数が不一致");

    Table result;
    result.columnWidths = std::move(widths);
    result.rowHeights = std::move(heights);
    result.rows = std::move(rows);
    if (auto style = odfAttribute(table, ODFNS::table, "style-name")) result.styleID = std::string(*style);
    return result;
}

}  // namespace quillary::slides
