// Tables of a read deck patched in place: only what changed is written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;
using testing::PPTXBuilder;

// Builds small tables as XML, reads them as part of a deck, and checks how the writer carries
// model edits back into the same markup. Most tests go through a harness: copy the table as read,
// change the copy, patch, then inspect the live XML tree and the writer's warnings. Outcomes fall
// into three groups: a patch that touches only the changed markup, a declined patch that returns
// false, and a refusal thrown as an unsafeEdit error. The last test runs whole slide edits
// instead, where a declined shape leads to a rebuilt table.
std::string tableEditCell(std::string_view text, std::string_view properties = "") {
    return "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\"/><a:t>" + std::string(text) +
           "</a:t></a:r></a:p></a:txBody>" + std::string(properties) + "</a:tc>";
}

constexpr std::string_view kTableEditRed = "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>";
constexpr std::string_view kTableEditLine =
    "<a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></a:ln>";

// Renames the line element by position. Offset 1 skips "<", and the closing name starts five
// characters from the end, in front of ">". The second offset is taken from the string's size
// after the first replacement, so names longer than "ln", such as "lnTlToBr", still land
// correctly.
std::string tableEditLine(std::string_view name) {
    std::string out(kTableEditLine);
    out.replace(1, 4, "a:" + std::string(name));
    out.replace(out.size() - 5, 4, "a:" + std::string(name));
    return out;
}

// Two columns of 100 pt, three rows of cells "r<row>c<column>"; the cell at row 0, column 0 gets
// `firstCellProperties`.
std::string tableEditXML(std::string_view firstCellProperties = "", std::string_view tableProperties = "<a:tblPr/>",
                         int rows = 3) {
    // Widths are in EMU, 12700 to the point, so 1270000 reads back as 100. The row height 370840
    // is 29.2 points.
    std::string out = "<a:tbl>" + std::string(tableProperties) +
                      "<a:tblGrid><a:gridCol w=\"1270000\"/><a:gridCol w=\"1270000\"/></a:tblGrid>";
    for (int row = 0; row < rows; ++row) {
        out += "<a:tr h=\"370840\">";
        for (int column = 0; column < 2; ++column) {
            const std::string text = "r" + std::to_string(row) + "c" + std::to_string(column);
            out += tableEditCell(text, row == 0 && column == 0 ? firstCellProperties : "");
        }
        out += "</a:tr>";
    }
    return out + "</a:tbl>";
}

// A deck whose one slide holds one table (element 2), with a writer ready to patch it.
class TableEditHarness {
public:
    // The constructor body relies on this order: the writer is used only after prepare(), and the
    // table node is found inside the loaded slide part. The text snapshot comes last but before
    // any patch, so it shows the untouched table.
    explicit TableEditHarness(std::string tableXML) : edit_(deck(tableXML)) {
        edit_.prepare();
        root_ = edit_.writer->loadPart(edit_.slidePath());
        tbl_ = root_->descendantsNamed("tbl").front();
        relationships_ = edit_.writer->relationshipsNode(edit_.slidePath());
        before_ = tbl_->xmlString();
    }

    const Table& asRead() const { return *edit_.asRead().elements.at(0).table; }
    Table copy() const { return asRead(); }
    // The baseline is the table as read, not the result of an earlier patch, while the XML node
    // keeps what earlier patches wrote. A second call on one harness therefore sees all
    // differences from the original again. A false result means the writer declined; refusals
    // arrive as exceptions.
    bool patch(const Table& edited) {
        return edit_.writer->editTableInPlace(edited, asRead(), *tbl_, edit_.slidePath(), *relationships_, false);
    }
    MarkupNode& tbl() { return *tbl_; }
    const std::string& before() const { return before_; }
    MarkupNodePtr cellProperties(std::size_t row, std::size_t column) const {
        return tbl_->childrenNamed("tr").at(row)->childrenNamed("tc").at(column)->childNamed("tcPr");
    }
    const std::vector<SlideWarning>& warnings() const { return edit_.writer->warnings(); }

private:
    static PPTXBuilder deck(const std::string& tableXML) {
        PPTXBuilder builder;
        builder.addSlide(testing::tableFrame(2, tableXML));
        return builder;
    }

    SlideEdit edit_;
    MarkupNodePtr root_;
    MarkupNodePtr tbl_;
    MarkupNodePtr relationships_;
    std::string before_;
};

TEST(TableEdits, ChangedShapeDeclinesAndLeavesTheXML) {
    TableEditHarness edit(tableEditXML());
    // Heights grow together with rows, so the model stays consistent and the changed row count is
    // the reason for declining.
    Table more = edit.copy();
    more.rows.push_back(more.rows.back());
    more.rowHeights.push_back(more.rowHeights.back());
    EXPECT_FALSE(edit.patch(more));
    Table wider = edit.copy();
    wider.columnWidths.push_back(50);
    for (auto& row : wider.rows) row.push_back(row.back());
    EXPECT_FALSE(edit.patch(wider));
    // Here the row and column counts still match; only row 1 is short, with one cell against two
    // column widths.
    Table ragged = edit.copy();
    ragged.rows[1].pop_back();
    EXPECT_FALSE(edit.patch(ragged));
    // One comparison after all three attempts covers them together, since each ran on the same
    // node.
    EXPECT_EQ(edit.tbl().xmlString(), edit.before());
    EXPECT_TRUE(edit.warnings().empty());
}

TEST(TableEdits, ColumnWidthAndRowHeightWriteOnlyTheirAttributes) {
    TableEditHarness edit(tableEditXML());
    Table edited = edit.copy();
    ASSERT_EQ(edited.columnWidths, (std::vector<double>{100, 100}));
    edited.columnWidths[1] = 120;
    EXPECT_TRUE(edit.patch(edited));
    // The expected text is the original table parsed again with one attribute changed, 120 * 12700
    // = 1524000. Comparing whole serialisations also catches a stray change anywhere else in the
    // table.
    const MarkupNodePtr expected = MarkupNode::parse(asBytes(edit.before()), "expected");
    expected->childNamed("tblGrid")->childrenNamed("gridCol")[1]->setAttribute("w", "1524000");
    EXPECT_EQ(edit.tbl().xmlString(), expected->xmlString());
    EXPECT_TRUE(edit.warnings().empty());

    // A fractional EMU result must be written as a whole number. The neighbouring row is checked
    // too, because its height did not change and its attribute must keep its original value.
    edited.rowHeights[2] = 10.00002;  // 127000.254 EMU
    EXPECT_TRUE(edit.patch(edited));
    EXPECT_EQ(edit.tbl().childrenNamed("tr")[2]->attribute("h"), "127000");
    EXPECT_EQ(edit.tbl().childrenNamed("tr")[1]->attribute("h"), "370840");
}

TEST(TableEdits, CellTextsGiveOneMergedWarning) {
    TableEditHarness edit(tableEditXML());
    Table edited = edit.copy();
    // Counts in row order over six cells, so five get new text, "New 0" to "New 4", and r2c1 stays
    // as it was. "New 4" ends up in the first cell of the last row.
    int changed = 0;
    for (auto& row : edited.rows)
        for (auto& item : row)
            if (changed < 5) item.text = TextBody::fromText("New " + std::to_string(changed++), TextStyle{});
    EXPECT_TRUE(edit.patch(edited));
    ASSERT_EQ(edit.warnings().size(), 1U);
    const SlideWarning& warning = edit.warnings()[0];
    EXPECT_EQ(warning.code, SlideWarning::Code::rewrittenContent);
    EXPECT_EQ(warning.element, "txBody");
    EXPECT_EQ(warning.message, "表セルの文字領域を再構成しました");
    EXPECT_EQ(warning.feature, FeatureID("TXT-002"));
    EXPECT_EQ(warning.slideID, "256");
    EXPECT_EQ(warning.elementID, std::nullopt);
    // Five rewritten cells add to the count of a single warning instead of producing five, and it
    // names the slide but no element.
    EXPECT_EQ(warning.count, 5);
    const auto cells = edit.tbl().childrenNamed("tr")[2]->childrenNamed("tc");
    EXPECT_EQ(cells[0]->textContent(), "New 4");
    EXPECT_EQ(cells[1]->textContent(), "r2c1");
    // The cell had no tcPr, and a text change must not add one.
    EXPECT_EQ(childNames(*cells[0]), (std::vector<std::string>{"txBody"}));
}

TEST(TableEdits, CellFillKeepsUninterpretedPropertiesInSchemaOrder) {
    // Each case lists the direct children expected after a red fill is set. The schema places the
    // fill after the border lines and cell3D and before extLst, so appending it at the end would
    // give an invalid order. An earlier fill is replaced, and a cell without tcPr gets one.
    struct Case {
        const char* name;
        std::string properties;
        std::vector<std::string> order;
    };
    const std::string extension = "<a:extLst><a:ext uri=\"{X}\"/></a:extLst>";
    const std::vector<Case> cases = {
        {"3-D and extension",
         "<a:tcPr><a:cell3D><a:bevel/></a:cell3D>" + extension + "</a:tcPr>",
         {"cell3D", "solidFill", "extLst"}},
        {"line and extension",
         "<a:tcPr>" + tableEditLine("lnL") + extension + "</a:tcPr>",
         {"lnL", "solidFill", "extLst"}},
        {"former fill", "<a:tcPr><a:noFill/>" + extension + "</a:tcPr>", {"solidFill", "extLst"}},
        {"no properties", "", {"solidFill"}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TableEditHarness edit(tableEditXML(item.properties));
        Table edited = edit.copy();
        edited.rows[0][0].fill = Fill::solid(Color::rgb("FF0000"));
        EXPECT_TRUE(edit.patch(edited));
        const MarkupNodePtr properties = edit.cellProperties(0, 0);
        ASSERT_TRUE(properties);
        EXPECT_EQ(childNames(*properties), item.order);
        // The order check sees direct children only, so the nested bevel is looked up separately
        // to show that cell3D kept its content.
        if (item.properties.find("bevel") != std::string::npos) {
            EXPECT_TRUE(properties->childNamed("cell3D")->childNamed("bevel"));
        }
        ASSERT_EQ(edit.warnings().size(), 1U);
        EXPECT_EQ(edit.warnings()[0].element, "tcPr");
        EXPECT_EQ(edit.warnings()[0].feature, FeatureID("TBL-001"));
    }
}

TEST(TableEdits, BorderInsetsAndExtendedFills) {
    // Four equal edges, a diagonal and a fill share one tcPr, so each block below can show which
    // of them an edit leaves alone.
    const std::string lines = "<a:tcPr marL=\"1\" marR=\"2\" marT=\"3\" marB=\"4\">" + tableEditLine("lnL") +
                              tableEditLine("lnR") + tableEditLine("lnT") + tableEditLine("lnB") +
                              tableEditLine("lnTlToBr") + std::string(kTableEditRed) + "</a:tcPr>";
    {
        TableEditHarness edit(tableEditXML(lines));
        Table edited = edit.copy();
        ASSERT_TRUE(edited.rows[0][0].border.has_value());
        edited.rows[0][0].border.reset();
        EXPECT_TRUE(edit.patch(edited));
        // Clearing the border removes the four edges, but the diagonal is not part of that value
        // and stays, as does the fill.
        EXPECT_EQ(childNames(*edit.cellProperties(0, 0)), (std::vector<std::string>{"lnTlToBr", "solidFill"}));
    }
    {
        TableEditHarness edit(tableEditXML(lines));
        Table edited = edit.copy();
        // The first and third values are the vertical margins and the others the horizontal ones:
        // 3.6 * 12700 = 45720 and 7.2 * 12700 = 91440.
        edited.rows[0][0].insets = Insets{3.6, 7.2, 3.6, 7.2};
        EXPECT_TRUE(edit.patch(edited));
        const MarkupNodePtr properties = edit.cellProperties(0, 0);
        EXPECT_EQ(properties->attribute("marL"), "91440");
        EXPECT_EQ(properties->attribute("marR"), "91440");
        EXPECT_EQ(properties->attribute("marT"), "45720");
        EXPECT_EQ(properties->attribute("marB"), "45720");
        edited.rows[0][0].insets.reset();
        EXPECT_TRUE(edit.patch(edited));
        // Uses the node fetched before the second patch, so this also requires that the existing
        // tcPr is edited rather than swapped for a new one. Clearing the insets must remove the
        // attributes, not bring back the original 1 to 4.
        for (const char* margin : {"marL", "marR", "marT", "marB"}) EXPECT_FALSE(properties->attribute(margin));
    }
    {
        // A new border replaces the four edges and leaves the diagonal.
        TableEditHarness edit(tableEditXML(lines));
        Table edited = edit.copy();
        // 3 points become 38100 EMU, while the diagonal keeps its 12700.
        edited.rows[0][0].border->width = 3;
        EXPECT_TRUE(edit.patch(edited));
        EXPECT_EQ(attributeValues(*edit.cellProperties(0, 0), "lnR", "w"), std::vector<std::string>{"38100"});
        EXPECT_EQ(attributeValues(*edit.cellProperties(0, 0), "lnTlToBr", "w"), std::vector<std::string>{"12700"});
    }
    const std::string gradient =
        "<a:tcPr><a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"FF0000\"/></a:gs><a:gs pos=\"100000\">"
        "<a:srgbClr val=\"0000FF\"/></a:gs></a:gsLst></a:gradFill></a:tcPr>";
    // A solid fill, an explicit no-fill and an absent value are each refused, so a gradient can be
    // neither replaced nor dropped through this field. Each pass uses a fresh harness.
    for (const std::optional<Fill>& fill :
         {std::optional(Fill::solid(Color::rgb("00FF00"))), std::optional(Fill::none()), std::optional<Fill>()}) {
        TableEditHarness edit(tableEditXML(gradient));
        Table edited = edit.copy();
        edited.rows[0][0].fill = fill;
        expectError([&] { edit.patch(edited); }, SlideError::unsafeEdit("追加のセル塗りを変更できません"));
    }
}

TEST(TableEdits, StyleID) {
    {
        TableEditHarness edit(tableEditXML("", ""));
        Table edited = edit.copy();
        edited.styleID = "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}";
        EXPECT_TRUE(edit.patch(edited));
        // The table starts without tblPr, and the schema wants it ahead of tblGrid, so the new
        // element has to be the first child.
        EXPECT_EQ(childNames(edit.tbl()).front(), "tblPr");
        EXPECT_EQ(edit.tbl().childNamed("tblPr")->childNamed("tableStyleId")->textContent(), *edited.styleID);
        EXPECT_TRUE(edit.warnings().empty());
    }
    {
        TableEditHarness edit(
            tableEditXML("", "<a:tblPr firstRow=\"1\"><a:tableStyleId>{A}</a:tableStyleId></a:tblPr>"));
        Table edited = edit.copy();
        ASSERT_EQ(edited.styleID, "{A}");
        edited.styleID.reset();
        EXPECT_TRUE(edit.patch(edited));
        const MarkupNodePtr properties = edit.tbl().childNamed("tblPr");
        ASSERT_TRUE(properties);
        // Removing the style ID takes out only its child element; tblPr itself stays because it
        // still carries firstRow.
        EXPECT_EQ(properties->attribute("firstRow"), "1");
        EXPECT_TRUE(properties->childElements().empty());
    }
}

TEST(TableEdits, RefusalsWhenTheXMLOrTheReadOnlyProjectionsDoNotMatch) {
    {
        TableEditHarness edit(tableEditXML());
        edit.tbl().setChild("tr", nullptr, false);  // one row the XML no longer has
        // The model passed in is unedited, so the refusal comes purely from the XML no longer
        // matching the table as read.
        expectError([&] { edit.patch(edit.copy()); }, SlideError::unsafeEdit("表の原本行列との対応が不明です"));
    }
    {
        TableEditHarness edit(tableEditXML());
        edit.tbl().childNamed("tblGrid")->setChild("gridCol", nullptr, false);
        expectError([&] { edit.patch(edit.copy()); }, SlideError::unsafeEdit("表の原本行列との対応が不明です"));
    }
    {
        TableEditHarness edit(tableEditXML());
        // Row and grid column counts still agree here, so the mismatch shows only when cells are
        // paired within row 1, which has its own message.
        edit.tbl().childrenNamed("tr")[1]->setChild("tc", nullptr, false);
        expectError([&] { edit.patch(edit.copy()); }, SlideError::unsafeEdit("表セルと原本の対応が不明です"));
    }
    const std::string lines = "<a:tcPr>" + tableEditLine("lnL") + tableEditLine("lnTlToBr") + "</a:tcPr>";
    // One change per pass, each on a fresh table: a border entry removed, a formula set, a typed
    // value set. The writer must refuse each of them rather than save without it.
    for (int change = 0; change < 3; ++change) {
        SCOPED_TRACE(change);
        TableEditHarness edit(tableEditXML(lines));
        Table edited = edit.copy();
        TableCell& first = edited.rows[0][0];
        ASSERT_TRUE(first.borders.has_value());
        if (change == 0) first.borders->pop_back();
        if (change == 1) first.formula = "=1+1";
        if (change == 2) first.value = TableCellValue{"float", "2", std::nullopt};
        expectError([&] { edit.patch(edited); },
                    SlideError::unsafeEdit("個別罫線・型付きセル値・式の投影を変更できません"));
    }
}

// Through the slide: a table edit of the same shape is patched, a new row rebuilds the table.
TEST(TableEdits, ThroughTheSlideEdit) {
    // The extLst in the first cell is a marker the model edits never touch: it survives a patch
    // and vanishes in a rebuild, which tells the two paths apart.
    PPTXBuilder builder;
    builder.addSlide(
        testing::tableFrame(2, tableEditXML("<a:tcPr><a:extLst><a:ext uri=\"{X}\"/></a:extLst></a:tcPr>")));
    {
        SlideEdit edit(builder);
        edit.element(0).table->rows[1][1].text = TextBody::fromText("Changed", TextStyle{});
        edit.run();
        EXPECT_TRUE(edit.tree()->descendantsNamed("extLst").size() == 1);
        const Presentation reread = edit.reread();
        EXPECT_EQ(reread.slides[0].elements[0].table->rows[1][1].text.plainText(), "Changed");
        // Compares all the rows with the edited model, so damage to cells other than the changed
        // one also fails.
        EXPECT_EQ(reread.slides[0].elements[0].table->rows, edit.edited.slides[0].elements[0].table->rows);
    }
    {
        SlideEdit edit(builder);
        Table& edited = *edit.element(0).table;
        // Adding a row and its height changes the shape, which leads to a rebuild with a warning
        // that cell formatting is not carried over. The warning's element ID "2" is the one given
        // to the table frame above.
        edited.rows.push_back(edited.rows.back());
        edited.rowHeights.push_back(20);
        edit.run();
        ASSERT_EQ(edit.writer->warnings().size(), 1U);
        const SlideWarning& warning = edit.writer->warnings()[0];
        EXPECT_EQ(warning.element, "tbl");
        EXPECT_EQ(warning.message, "表を再構成しました。未対応のセル書式は引き継ぎません");
        EXPECT_EQ(warning.feature, FeatureID("TBL-001"));
        EXPECT_EQ(warning.elementID, "2");
        EXPECT_TRUE(edit.tree()->descendantsNamed("extLst").empty());
        EXPECT_EQ(edit.reread().slides[0].elements[0].table->rows.size(), 4U);
    }
    {
        SlideEdit edit(builder);
        // A span is refused outright and does not fall back to the rebuild used for the added row.
        edit.element(0).table->rows[0][0].columnSpan = 2;
        expectError([&] { edit.run(); }, SlideError::unsafeEdit("結合表の編集保存は未対応です"));
    }
}

}  // namespace
}  // namespace quillary::slides
