// DrawingML tables. The document-wide cell budget is charged from the row and cell counts alone,
// before any cell is built, so an oversized table costs no more than counting its cells.

#include <array>
#include <string>
#include <utility>

#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

// Builds a Table from a DrawingML table element. readTable charges the cells of all rows to the
// shared budget, collects the column widths, then builds each row cell by cell with fill, borders,
// text and insets. The edge table maps border element names to model edges and serves twice: to
// read the borders, and to tell known cell formatting from children that merely get a warning. The
// column check comes last because it compares the finished rows with the collected widths.
struct EdgeName {
    std::string_view element;
    TableCellBorderEdge edge;
};

// This order, not the order in the markup, is the order of the borders in a cell.
constexpr std::array<EdgeName, 6> kEdges{{
    {"lnL", TableCellBorderEdge::left},
    {"lnR", TableCellBorderEdge::right},
    {"lnT", TableCellBorderEdge::top},
    {"lnB", TableCellBorderEdge::bottom},
    {"lnTlToBr", TableCellBorderEdge::topLeftToBottomRight},
    {"lnBlToTr", TableCellBorderEdge::bottomLeftToTopRight},
}};

// True for the children of tcPr that readTable covers through the fill and the edges. A child
// outside the DrawingML namespace is not formatting even if its name matches, so it gets reported.
bool isCellFormatting(const MarkupNode& child) {
    if (!child.isDrawingML()) return false;
    const std::string_view name = child.name();
    if (name == "solidFill" || name == "noFill" || name == "gradFill" || name == "pattFill" || name == "blipFill")
        return true;
    for (const EdgeName& edge : kEdges)
        if (name == edge.element) return true;
    return false;
}

}  // namespace

Table PPTXReader::readTable(const MarkupNode& table, const RelationshipMap& relationships,
                            std::string_view part) const {
    // Counting and building walk this same list, so the cells charged are the cells built.
    const std::vector<MarkupNodePtr> rowNodes = table.childrenNamed("tr");
    for (const MarkupNodePtr& row : rowNodes)
        tableBudget_->charge(static_cast<std::int64_t>(row->childrenNamed("tc").size()), options_.limits.maxTableCells);

    Table result;
    if (const MarkupNodePtr grid = table.childNamed("tblGrid")) {
        // A column whose width cannot be read adds no entry. With three gridCol elements and one
        // unreadable width, two widths remain, and rows of three cells then fail the column check
        // below.
        for (const MarkupNodePtr& column : grid->childrenNamed("gridCol"))
            if (auto width = pptx::emuToPoints(column->attribute("w"))) result.columnWidths.push_back(*width);
    }

    for (const MarkupNodePtr& rowNode : rowNodes) {
        // A missing height becomes 0 instead of being skipped, which keeps rowHeights and rows in
        // step index by index. At 12700 EMU to the point, 381000 is 30 points.
        result.rowHeights.push_back(pptx::emuToPoints(rowNode->attribute("h")).value_or(0));
        std::vector<TableCell> row;
        for (const MarkupNodePtr& cellNode : rowNode->childrenNamed("tc")) {
            const MarkupNodePtr properties = cellNode->childNamed("tcPr");
            auto fill = readFill(properties.get(), part);
            // Kept in a variable because the edge loop compares nodes by pointer to recognise this
            // line again.
            const MarkupNodePtr leftLine = properties ? properties->childNamed("lnL") : MarkupNodePtr();
            auto border = readStroke(leftLine.get(), part);
            const auto rowSpan = pptx::parseInteger(cellNode->attribute("rowSpan")).value_or(1);
            const auto columnSpan = pptx::parseInteger(cellNode->attribute("gridSpan")).value_or(1);
            // A cell swallowed by a merge still takes its place in the row. In a three-column
            // table, a cell with gridSpan 2, its hMerge cell and one plain cell make three
            // entries, which satisfies the column check.
            const bool continuation = pptx::onOnlyWhenSet(cellNode->attribute("hMerge")).value_or(false) ||
                                      pptx::onOnlyWhenSet(cellNode->attribute("vMerge")).value_or(false);

            // The empty text is a placeholder until txBody is read. The fill is moved in, but
            // border is not, since the edge loop may need it again.
            TableCell cell = TableCell::fromText("", emptyTextStyle(), std::move(fill), border, std::nullopt, rowSpan,
                                                 columnSpan, continuation);
            if (const MarkupNodePtr text = cellNode->childNamed("txBody"))
                cell.text = readTextBody(*text, relationships, part);

            if (properties) {
                cell.insets = pptx::readInsets(*properties, "marL", "marT", "marR", "marB");
                std::vector<TableCellBorder> borders;
                for (const EdgeName& edge : kEdges) {
                    const MarkupNodePtr line = firstDrawingMLChild(properties.get(), edge.element);
                    if (!line) continue;
                    TableCellBorder cellBorder;
                    cellBorder.edge = edge.edge;
                    // The left line was read for the cell's border already; reading it again would
                    // count its warnings twice.
                    cellBorder.stroke = line == leftLine ? border : readStroke(line.get(), part);
                    // Tells a line that is switched off by noFill from a line that merely has no
                    // readable stroke.
                    cellBorder.isExplicitlyNone = static_cast<bool>(firstDrawingMLChild(line.get(), "noFill"));
                    cellBorder.rawXML = line->xmlString();
                    borders.push_back(std::move(cellBorder));
                }
                if (!borders.empty()) cell.borders = std::move(borders);
                for (const auto& entry : properties->content()) {
                    const MarkupNode* child = entry.nodePointer();
                    if (child && !isCellFormatting(*child))
                        warn(SlideWarning::Code::uninterpretedFormatting, part, child->name(),
                             "セルの個別辺・追加書式を原本で保持します");
                }
            }
            row.push_back(std::move(cell));
        }
        result.rows.push_back(std::move(row));
    }

    // A table without usable column widths is rejected even if it has no rows, while one with
    // widths and no rows passes.
    bool consistent = !result.columnWidths.empty();
    for (const auto& row : result.rows)
        if (row.size() != result.columnWidths.size()) consistent = false;
    if (!consistent) throw SlideError::corruptedPackage("表の列数が不整合です");

    if (const MarkupNodePtr properties = table.childNamed("tblPr")) {
        if (!properties->attributes().empty())
            warn(SlideWarning::Code::uninterpretedFormatting, part, "tblPr",
                 "表スタイルの適用フラグを原本で保持します");
        if (const MarkupNodePtr style = properties->childNamed("tableStyleId")) result.styleID = style->textContent();
    }
    return result;
}

}  // namespace quillary::slides
