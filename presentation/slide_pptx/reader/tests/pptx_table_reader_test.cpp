/*
 * Feeds small DrawingML tables through a PPTXReader and checks the resulting Table, the error
 * raised or the findings recorded for content that is kept but not interpreted. The helpers build
 * the XML text, parse it with fragment and read it as if it stood in the slide part kSlidePart. A
 * reader carries state between calls: its findings and its cell count both build up. Tests that
 * depend on either therefore use a reader of their own, and the order of reads within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_table_reader_test {
namespace {

// Expected when the cells of a table would push the running count past maxTableCells.
const SlideError kBudget = SlideError::limitExceeded("PPTX tableセル数");
// Expected when the column grid is absent, has a column without a width or disagrees with the
// number of cells in a row.
const SlideError kColumns = SlideError::corruptedPackage("表の列数が不整合です");

// A table of `rows` × `columns` cells with a grid of 1-inch columns.
std::string table(int rows, int columns, const std::string& cell = "<a:tc/>") {
    std::string xml = "<a:tbl><a:tblGrid>";
    for (int column = 0; column < columns; ++column) xml += "<a:gridCol w=\"914400\"/>";
    xml += "</a:tblGrid>";
    for (int row = 0; row < rows; ++row) {
        xml += "<a:tr h=\"370840\">";
        // The same cell text is repeated in every position, so a broken cell passed in makes the
        // whole table broken.
        for (int column = 0; column < columns; ++column) xml += cell;
        xml += "</a:tr>";
    }
    return xml + "</a:tbl>";
}

// The relationship map is empty, so no r:id inside the XML can be resolved. The parsed fragment is
// a temporary that lives until the call returns; the Table comes back by value and may outlive it.
Table readTable(const PPTXReader& reader, const std::string& xml) {
    return reader.readTable(*fragment(xml), RelationshipMap(), kSlidePart);
}

PPTXReader readerWithLimit(std::int64_t cells) {
    ReadOptions options;
    options.limits.maxTableCells = cells;
    return oneSlideReader(options);
}

// Each block creates its own reader because the count of used cells belongs to one read and is
// never reset between tables.
TEST(PPTXTableReader, TheCellBudgetSpansTheWholeRead) {
    {
        // 999,999 cells of a 1,000,000 budget are read; a further row of two fails.
        const auto reader = readerWithLimit(1'000'000);
        // Charging 999,998 cells by hand avoids building a huge table. One more cell gives
        // 999,999, and the row of two would give 1,000,001, which is over the limit.
        reader.tableBudget().charge(999'998, 1'000'000);
        EXPECT_EQ(readTable(reader, table(1, 1)).rows.size(), 1u);
        EXPECT_EQ(reader.tableBudget().used(), 999'999);
        EXPECT_EQ(failure([&] { readTable(reader, table(1, 2)); }), kBudget);
        // A refused charge adds nothing, so the count stays where the last accepted row left it.
        EXPECT_EQ(reader.tableBudget().used(), 999'999);
    }
    {
        const auto reader = readerWithLimit(6);
        // Two rows of three make exactly 6 cells, and reaching the limit is still allowed.
        EXPECT_EQ(readTable(reader, table(2, 3)).rows.size(), 2u);
        // The copy shares the count with its source instead of starting at zero, so its single
        // cell would be the seventh.
        const PPTXReader copy = reader;  // another reading step of the same read
        EXPECT_EQ(failure([&] { readTable(copy, table(1, 1)); }), kBudget);
        // A separately built reader has a fresh count, so the table just refused is accepted here.
        EXPECT_EQ(readTable(readerWithLimit(6), table(1, 1)).rows.size(), 1u);
    }
    {
        // The budget is charged before anything is read: a broken cell of a table over budget is
        // never looked at.
        const auto reader = readerWithLimit(3);
        // Rows are charged one at a time: the first takes 2 of 3, the second would make 4 and is
        // refused. The first row was within budget, yet its broken gradient is not the error
        // reported, so charging must run over the rows before cell contents are read.
        EXPECT_EQ(failure([&] {
                      readTable(
                          reader,
                          table(2, 2, "<a:tc><a:tcPr><a:gradFill><a:lin ang=\"x\"/></a:gradFill></a:tcPr></a:tc>"));
                  }),
                  kBudget);
        EXPECT_EQ(reader.tableBudget().used(), 2);  // the first row fitted
    }
}

// A table needs a usable grid, and its rows must have as many cells as the grid has columns. A
// mismatch fails the read instead of being padded or cut.
TEST(PPTXTableReader, ColumnsMustMatchEveryRow) {
    const auto reader = oneSlideReader();
    EXPECT_EQ(failure([&] { readTable(reader, "<a:tbl/>"); }), kColumns);
    EXPECT_EQ(failure([&] { readTable(reader, "<a:tbl><a:tr><a:tc/></a:tr></a:tbl>"); }), kColumns);
    // The cell count matches the three columns here; the middle gridCol has no width, and that
    // alone makes the grid invalid.
    EXPECT_EQ(failure([&] {
                  readTable(reader,
                            "<a:tbl><a:tblGrid><a:gridCol w=\"914400\"/><a:gridCol/><a:gridCol w=\"914400\"/>"
                            "</a:tblGrid><a:tr><a:tc/><a:tc/><a:tc/></a:tr></a:tbl>");
              }),
              kColumns);
    // Three cell elements stand against two grid columns. The span and the merged cell do not
    // excuse the extra one.
    EXPECT_EQ(failure([&] {
                  readTable(reader,
                            "<a:tbl><a:tblGrid><a:gridCol w=\"914400\"/><a:gridCol w=\"914400\"/></a:tblGrid>"
                            "<a:tr><a:tc gridSpan=\"2\"/><a:tc hMerge=\"1\"/><a:tc/></a:tr></a:tbl>");
              }),
              kColumns);
    // Columns without rows are a table.
    const Table empty = readTable(reader, "<a:tbl><a:tblGrid><a:gridCol w=\"12700\"/></a:tblGrid></a:tbl>");
    // Widths are converted from EMU to points at 12,700 to the point, so 12700 becomes 1.
    EXPECT_EQ(empty.columnWidths, std::vector<double>{1});
    EXPECT_TRUE(empty.rows.empty());
}

// Unreadable or absent values fall back to defaults without a finding, as the last check confirms:
// the rowSpan of \"x\" becomes 1 and the row without a height gets 0.
TEST(PPTXTableReader, SpansMergesAndDefaults) {
    const auto reader = oneSlideReader();
    const Table result = readTable(
        reader,
        "<a:tbl><a:tblGrid><a:gridCol w=\"914400\"/><a:gridCol w=\"1828800\"/></a:tblGrid>"
        "<a:tr h=\"370840\"><a:tc gridSpan=\"2\" rowSpan=\"x\"><a:txBody><a:bodyPr/><a:p><a:r><a:t>A</a:t></a:r></a:p>"
        "</a:txBody></a:tc><a:tc hMerge=\"1\"/></a:tr>"
        "<a:tr><a:tc vMerge=\"true\"/><a:tc vMerge=\"yes\" hMerge=\"0\"/></a:tr></a:tbl>");
    // 914400 / 12700 = 72 and 1828800 / 12700 = 144; the row height below is 370840 / 12700 =
    // 29.2.
    EXPECT_EQ(result.columnWidths, (std::vector<double>{72, 144}));
    EXPECT_EQ(result.rowHeights, (std::vector<double>{29.2, 0}));
    const TableCell& spanning = result.rows[0][0];
    EXPECT_EQ(spanning.columnSpan, 2);
    EXPECT_EQ(spanning.rowSpan, 1);
    EXPECT_FALSE(spanning.isMergeContinuation);
    EXPECT_EQ(spanning.text.plainText(), "A");
    // Cells covered by a merge stay in the row as continuations, so row and column indexes still
    // line up with the grid.
    EXPECT_TRUE(result.rows[0][1].isMergeContinuation);
    EXPECT_TRUE(result.rows[1][0].isMergeContinuation);
    // \"1\" and \"true\" switch a merge flag on, but \"yes\" does not, so this cell is an ordinary
    // one.
    EXPECT_FALSE(result.rows[1][1].isMergeContinuation);
    // A cell without a text body keeps the one empty paragraph of an empty text.
    const TableCell& bare = result.rows[1][1];
    EXPECT_EQ(bare.text,
              TableCell::fromText("", emptyTextStyle(), std::nullopt, std::nullopt, std::nullopt, 1, 1, false).text);
    ASSERT_EQ(bare.text.paragraphs.size(), 1u);
    EXPECT_EQ(bare.text.paragraphs[0].runs.size(), 1u);
    EXPECT_EQ(bare.fill, std::nullopt);
    EXPECT_EQ(bare.border, std::nullopt);
    EXPECT_EQ(bare.borders, std::nullopt);
    EXPECT_EQ(bare.insets, std::nullopt);
    EXPECT_EQ(result.styleID, std::nullopt);
    EXPECT_TRUE(findings(reader).empty());
}

// One cell combines values that are read with markup that is merely kept, to show that both kinds
// can stand side by side in tcPr.
TEST(PPTXTableReader, CellProperties) {
    const auto reader = oneSlideReader();
    const std::string cell =
        "<a:tc><a:tcPr marL=\"0\" anchor=\"ctr\"><a:lnL w=\"25400\" cap=\"rnd\"><a:solidFill><a:srgbClr "
        "val=\"FF0000\"/>"
        "</a:solidFill></a:lnL><a:lnR><a:noFill/></a:lnR><p:lnT/><a:solidFill><a:schemeClr "
        "val=\"accent1\"/></a:solidFill>"
        "<a:cell3D/><a:extLst/></a:tcPr></a:tc>";
    const Table result = readTable(reader,
                                   "<a:tbl><a:tblPr firstRow=\"1\" bandRow=\"1\"><a:tableStyleId>"
                                   "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId></a:tblPr>"
                                   "<a:tblGrid><a:gridCol w=\"914400\"/></a:tblGrid><a:tr>" +
                                       cell + "</a:tr></a:tbl>");
    const TableCell& read = result.rows.at(0).at(0);
    // The order is top, left, bottom, right. Stating marL alone is enough to produce insets, and
    // the other sides take the defaults of 3.6 points vertically and 7.2 horizontally.
    EXPECT_EQ(read.insets, (Insets{3.6, 0, 3.6, 7.2}));
    EXPECT_EQ(read.fill, Fill::solid(Color::theme("accent1")));
    // The width of 25400 EMU is 2 points.
    const Stroke red{Color::rgb("FF0000"), 2};
    EXPECT_EQ(read.border, red);
    ASSERT_TRUE(read.borders);
    ASSERT_EQ(read.borders->size(), 2u);  // the PresentationML lnT is no border
    EXPECT_EQ((*read.borders)[0].edge, TableCellBorderEdge::left);
    EXPECT_EQ((*read.borders)[0].stroke, red);
    EXPECT_FALSE((*read.borders)[0].isExplicitlyNone);
    EXPECT_EQ((*read.borders)[1].edge, TableCellBorderEdge::right);
    // A line with noFill has no stroke but is still listed, flagged as explicitly none, which
    // keeps it distinct from an edge that is not mentioned.
    EXPECT_EQ((*read.borders)[1].stroke, std::nullopt);
    EXPECT_TRUE((*read.borders)[1].isExplicitlyNone);
    // The expected text also goes through the parser and serializer, so the comparison does not
    // depend on how the serializer writes namespaces or empty elements.
    EXPECT_EQ((*read.borders)[1].rawXML, fragment("<a:lnR><a:noFill/></a:lnR>")->xmlString());
    EXPECT_EQ(result.styleID, "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}");
    const std::string kept = "セルの個別辺・追加書式を原本で保持します";
    // The left line is read once, so its warning counts once.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{
                                    formatting("lnL", "線の追加属性を原本で保持します"),
                                    formatting("lnT", kept),
                                    formatting("cell3D", kept),
                                    formatting("extLst", kept),
                                    formatting("tblPr", "表スタイルの適用フラグを原本で保持します"),
                                }));
}

// An edge that is explicitly none appears in borders but gives the cell no overall border. With no
// margin attribute stated, insets stay empty rather than taking the defaults.
TEST(PPTXTableReader, OnlyARightBorder) {
    const auto reader = oneSlideReader();
    const Table result = readTable(reader,
                                   "<a:tbl><a:tblGrid><a:gridCol w=\"914400\"/></a:tblGrid><a:tr><a:tc><a:tcPr>"
                                   "<a:lnR><a:noFill/></a:lnR></a:tcPr></a:tc></a:tr></a:tbl>");
    const TableCell& cell = result.rows[0][0];
    EXPECT_EQ(cell.border, std::nullopt);
    ASSERT_EQ(cell.borders->size(), 1u);
    EXPECT_EQ(cell.borders->front().edge, TableCellBorderEdge::right);
    EXPECT_TRUE(cell.borders->front().isExplicitlyNone);
    EXPECT_EQ(cell.insets, std::nullopt);
    EXPECT_TRUE(findings(reader).empty());
}

// Separates damage the reader tolerates inside a cell from damage that fails the whole table.
TEST(PPTXTableReader, ErrorsOfCellReadersPropagate) {
    PPTXBuilder builder;
    builder.addSlide();
    const auto reader = readerFor(builder);
    // A link to nowhere in a cell costs the link only: the cell keeps its text.
    const Table linked =
        readTable(reader, table(1, 1,
                                "<a:tc><a:txBody><a:p><a:r><a:rPr><a:hlinkClick r:id=\"rId9\"/></a:rPr>"
                                "<a:t>kept</a:t></a:r></a:p></a:txBody></a:tc>"));
    ASSERT_EQ(linked.rows[0][0].text.paragraphs.size(), 1u);
    EXPECT_EQ(linked.rows[0][0].text.paragraphs[0].runs.at(0).text, "kept");
    EXPECT_EQ(linked.rows[0][0].text.paragraphs[0].runs.at(0).link, std::nullopt);
    // An invalid gradient stop is not tolerated: the fill error leaves readTable unchanged and
    // names the slide part that was passed in.
    EXPECT_EQ(failure([&] {
                  readTable(reader, table(1, 1,
                                          "<a:tc><a:tcPr><a:gradFill><a:gsLst><a:gs pos=\"2\"/></a:gsLst></a:gradFill>"
                                          "</a:tcPr></a:tc>"));
              }),
              SlideError::corruptedPackage("不正なgradient stop: ppt/slides/slide1.xml"));
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_table_reader_test
