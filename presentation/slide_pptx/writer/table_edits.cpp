// Tables of existing slides patched in place: only what differs from the table as read is
// written, so cell properties the model does not interpret stay as they were.

#include <algorithm>
#include <array>

#include "presentation/slide_pptx/writer/edit_support.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/writer_units.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

// The DrawingML schema order of a cell's properties.
constexpr std::array<std::string_view, 15> kCellPropertiesOrder = {
    "lnL",       "lnR",      "lnT",      "lnB",      "lnTlToBr", "lnBlToTr", "cell3D", "noFill",
    "solidFill", "gradFill", "blipFill", "pattFill", "grpFill",  "headers",  "extLst",
};

// The model's single cell border is written to these four outer edges; the diagonals lnTlToBr and
// lnBlToTr are not in the list, so a border change leaves them as they were.
constexpr std::array<std::string_view, 4> kCellEdges = {"lnL", "lnR", "lnT", "lnB"};

}  // namespace

// Ranks an entry by where its element name stands in `names`. With the cell property order, lnL
// ranks 0 and noFill 7, so lnL goes first even if noFill stood before it.
bool precedesInSchemaOrder(const SchemaOrderEntry& a, const SchemaOrderEntry& b,
                           std::span<const std::string_view> names) {
    // An entry without a node and a name missing from the list both get names.size(), which puts
    // them behind everything known instead of dropping them.
    const auto rank = [&](const SchemaOrderEntry& entry) {
        const MarkupNode* node = entry.entry ? entry.entry->nodePointer() : nullptr;
        if (!node) return names.size();
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), node->name()) - names.begin());
    };
    const std::size_t rankA = rank(a);
    const std::size_t rankB = rank(b);
    if (rankA != rankB) return rankA < rankB;
    // std::sort is not stable, so the original position settles equal ranks and keeps repeated or
    // unknown entries in their order.
    return a.position < b.position;
}

// Sorts light index and pointer pairs, then refills the node. The pointers refer to the copy in
// `entries`, not to the node's content, because the content is cleared before it is written again;
// `entries` must not grow once `order` is filled.
void sortInSchemaOrder(MarkupNode& node, std::span<const std::string_view> names) {
    auto& content = node.content();
    std::vector<MarkupNode::Content> entries(content.begin(), content.end());
    std::vector<SchemaOrderEntry> order;
    order.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) order.push_back({index, &entries[index]});
    std::sort(order.begin(), order.end(),
              [&](const SchemaOrderEntry& a, const SchemaOrderEntry& b) { return precedesInSchemaOrder(a, b, names); });
    content.clear();
    for (const SchemaOrderEntry& entry : order) content.push_back(*entry.entry);
}

// Pairs model and markup purely by row and column index, which is why the shape is compared first.
// False means that the shape differs and nothing was touched; true means that the markup now
// matches the edited table, also when there was nothing to change. unsafeEdit can arise at a later
// cell, when earlier ones are already patched.
bool PPTXWriter::editTableInPlace(const Table& edited, const Table& asRead, MarkupNode& table, std::string_view part,
                                  MarkupNode& relationships, bool strict) {
    if (edited.rows.size() != asRead.rows.size() || edited.columnWidths.size() != asRead.columnWidths.size())
        return false;
    for (std::size_t row = 0; row < edited.rows.size(); ++row)
        if (edited.rows[row].size() != asRead.rows[row].size()) return false;

    // The markup must have the shape of the model too, or an index would reach the wrong node. A
    // table without tblGrid counts as having no columns and so fails here unless the model has
    // none either.
    const std::vector<MarkupNodePtr> rowNodes = table.childrenNamed("tr");
    const MarkupNodePtr grid = table.childNamed("tblGrid");
    const std::vector<MarkupNodePtr> columnNodes = grid ? grid->childrenNamed("gridCol") : std::vector<MarkupNodePtr>();
    if (rowNodes.size() != edited.rows.size() || columnNodes.size() != edited.columnWidths.size())
        throw SlideError::unsafeEdit("表の原本行列との対応が不明です");

    for (std::size_t column = 0; column < edited.columnWidths.size(); ++column)
        if (edited.columnWidths[column] != asRead.columnWidths[column])
            columnNodes[column]->setAttribute("w", emuText(edited.columnWidths[column]));

    // Rebuilt cell text can hold links; each is resolved against the relationships node handed in,
    // so the markup and that node belong to the same part.
    const LinkResolver links = [&](std::string_view target, bool slideLink) {
        return linkRelationship(target, slideLink, relationships, strict);
    };

    // rowHeights may be shorter than the rows; a row beyond its end keeps the height in the
    // markup.
    for (std::size_t row = 0; row < edited.rows.size(); ++row) {
        // Validation gives every edited row its height; a table as read without one counts as changed.
        if (row < edited.rowHeights.size() &&
            (row >= asRead.rowHeights.size() || edited.rowHeights[row] != asRead.rowHeights[row]))
            rowNodes[row]->setAttribute("h", emuText(edited.rowHeights[row]));

        const std::vector<MarkupNodePtr> cellNodes = rowNodes[row]->childrenNamed("tc");
        if (cellNodes.size() != edited.rows[row].size()) throw SlideError::unsafeEdit("表セルと原本の対応が不明です");

        for (std::size_t column = 0; column < cellNodes.size(); ++column) {
            const TableCell& cell = edited.rows[row][column];
            const TableCell& cellAsRead = asRead.rows[row][column];
            MarkupNode& cellNode = *cellNodes[column];
            // There is no patch for these three fields, so a difference stops the edit instead of
            // being lost silently in the saved file.
            if (cell.borders != cellAsRead.borders || cell.value != cellAsRead.value ||
                cell.formula != cellAsRead.formula)
                throw SlideError::unsafeEdit("個別罫線・型付きセル値・式の投影を変更できません");

            if (cell.text != cellAsRead.text) {
                // A cell's text body comes first in the cell.
                cellNode.setChild("txBody", MarkupNode::parseFragment(textBodyXML(cell.text, false, links), strict),
                                  true);
                // The text body is replaced as a whole from the model, not patched run by run,
                // hence the recorded rewrite.
                recordRewrite(part, "txBody", "表セルの文字領域を再構成しました", FeatureID("TXT-002"));
            }

            // Leaving here keeps an untouched cell from gaining an empty tcPr or having its
            // properties reordered.
            if (cell.fill == cellAsRead.fill && cell.border == cellAsRead.border && cell.insets == cellAsRead.insets)
                continue;
            MarkupNodePtr properties = cellNode.childNamed("tcPr");
            if (!properties) {
                properties = MarkupNode::parseFragment("<a:tcPr/>", strict);
                edit_support::insertBeforeExtensionList(cellNode, properties);
            }
            if (cell.fill != cellAsRead.fill) {
                // Both sides are checked: an extended fill can neither be written here nor be
                // replaced by a plain one.
                if (edit_support::isExtendedFill(cell.fill) || edit_support::isExtendedFill(cellAsRead.fill))
                    throw SlideError::unsafeEdit("追加のセル塗りを変更できません");
                // A cell may have one fill only, so every kind goes before the new one is added.
                // Without a new fill the cell is left with none of its own.
                properties->removeChildren({"noFill", "solidFill", "gradFill", "blipFill", "pattFill", "grpFill"});
                if (cell.fill) properties->appendChild(MarkupNode::parseFragment(fillXML(cell.fill), strict));
            }
            if (cell.border != cellAsRead.border) {
                for (const std::string_view edge : kCellEdges) {
                    properties->setChild(
                        edge, cell.border ? MarkupNode::parseFragment(lineXML(cell.border, edge), strict) : nullptr,
                        false);
                }
            }
            if (cell.insets != cellAsRead.insets) {
                const std::optional<Insets>& insets = cell.insets;
                // A margin without a value is passed as nullopt, so that cleared insets leave no
                // number behind.
                properties->setAttribute("marL", insets ? std::optional(emuText(insets->left)) : std::nullopt);
                properties->setAttribute("marR", insets ? std::optional(emuText(insets->right)) : std::nullopt);
                properties->setAttribute("marT", insets ? std::optional(emuText(insets->top)) : std::nullopt);
                properties->setAttribute("marB", insets ? std::optional(emuText(insets->bottom)) : std::nullopt);
            }
            // appendChild put the fill last, possibly behind extLst. Sorting mends that: lnL,
            // extLst, solidFill have ranks 0, 14 and 8 and become lnL, solidFill, extLst.
            sortInSchemaOrder(*properties, kCellPropertiesOrder);
            recordRewrite(part, "tcPr", "表セルの指定書式を変更しました", FeatureID("TBL-001"));
        }
    }

    // Compared before tblPr is looked up, so a table whose style did not change never gains an
    // empty one.
    if (edited.styleID == asRead.styleID) return true;
    MarkupNodePtr tableProperties = table.childNamed("tblPr");
    if (!tableProperties) {
        tableProperties = MarkupNode::parseFragment("<a:tblPr/>", strict);
        table.setChild("tblPr", tableProperties, true);
    }
    if (edited.styleID) {
        MarkupNodePtr style =
            MarkupNode::parseFragment("<a:tableStyleId>" + xmlEscaped(*edited.styleID) + "</a:tableStyleId>", strict);
        // An existing id is replaced where it stands; a new one has to go before extLst, which the
        // schema wants last.
        if (tableProperties->childNamed("tableStyleId"))
            tableProperties->setChild("tableStyleId", std::move(style), false);
        else
            edit_support::insertBeforeExtensionList(*tableProperties, std::move(style));
    } else {
        tableProperties->setChild("tableStyleId", nullptr, false);
    }
    return true;
}

}  // namespace quillary::slides
