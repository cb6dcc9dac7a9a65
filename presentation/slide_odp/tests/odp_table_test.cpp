/*
 * Checks how table markup on an ODP page is read into a grid of cells with column widths, row
 * heights, spans, typed values and warnings, and which malformed or oversized tables are refused.
 * The string builders nest: cells go into a row, rows into a table frame, and the frame into a
 * package that also carries a few styles. That package is built, opened and read as page 0, after
 * which a helper picks out the table, the warning lines or the error raised. Tests that need
 * several tables or pages fill a package by hand instead. The tests share only constants, so they
 * do not depend on the order they run in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_odp/odp_document.h"
#include "presentation/slide_odp/odp_page_parser.h"
#include "presentation/slide_odp/tests/odp_test_package.h"

namespace quillary::slides::odp_table_test {
namespace {

using namespace odp_test;

// An inch is 72 points and 2.54 cm, so 1 cm is about 28.35 points and the 3 cm column of the
// shared styles comes out near 85.04.
constexpr double pointsPerCM = 72 / 2.54;

// The attributes land on the table element, not on the frame around it. Content is pasted in as
// raw markup, so callers must pass well-formed XML.
std::string tableFrame(const std::string& content, const std::string& attributes = "") {
    return "<draw:frame svg:x=\"0cm\" svg:y=\"0cm\" svg:width=\"10cm\" svg:height=\"5cm\"><table:table" +
           (attributes.empty() ? "" : " " + attributes) + ">" + content + "</table:table></draw:frame>";
}

// Text and attributes are not escaped. The text always sits in one paragraph, so a cell with no
// text at all has to be written out by hand.
std::string cell(const std::string& text, const std::string& attributes = "") {
    return "<table:table-cell" + (attributes.empty() ? "" : " " + attributes) + "><text:p>" + text +
           "</text:p></table:table-cell>";
}

// The default style gives the row a resolved height, which keeps height warnings out of tests
// about other things. Passing an empty string drops the style and brings that warning back.
std::string row(const std::string& cells, const std::string& attributes = "table:style-name=\"ro1\"") {
    return "<table:table-row" + (attributes.empty() ? "" : " " + attributes) + ">" + cells + "</table:table-row>";
}

// Unlike the row builder, an empty argument here still yields a column, only one without a style
// and therefore without a known width.
std::string column(const std::string& attributes = "table:style-name=\"co1\"") {
    return "<table:table-column " + attributes + "/>";
}

// One style each for a column 3 cm wide, a row 1 cm high and a filled cell. Rows and columns built
// with default arguments refer to the first two by name, so renaming a style here must be matched
// in those defaults.
const std::string tableStyles =
    styleElement("co1", "table-column", "style:column-width=\"3cm\"", "", "style:table-column-properties") +
    styleElement("ro1", "table-row", "style:row-height=\"1cm\"", "", "style:table-row-properties") +
    styleElement("ce1", "table-cell", "draw:fill=\"solid\" draw:fill-color=\"#dde8cb\"");

// Produces a single page holding a single table. Tests that need other styles append to or replace
// the style string on the returned package before reading it.
ODPPackage tablePackage(const std::string& content, const std::string& attributes = "") {
    ODPPackage package;
    package.contentStyles = tableStyles;
    package.presentation = plainPage(tableFrame(content, attributes));
    return package;
}

// The document is opened with default options, and the caller's options go only to the page read.
// Limits set by a test therefore act through readPage, not through opening.
ODPPageRead readWith(const ODPPackage& package, const ReadOptions& options = {}) {
    return openDocument(package.build(), {}).readPage(0, options);
}

// The returned reference points into the read passed in, so that read must outlive it; a temporary
// is fine only within one full expression. The expectations do not stop the test, but at(0) throws
// if the page has no element.
const Table& tableOf(const ODPPageRead& read) {
    const Element& element = read.result.slide.elements.at(0);
    EXPECT_EQ(element.kind, ElementKind::table);
    EXPECT_TRUE(element.table);
    return *element.table;
}

// Runs the complete read and returns the error it raises. The shared styles are present, so the
// error comes from the table content or the limits rather than from a missing style.
SlideError tableError(const std::string& content, const ReadOptions& options = {}) {
    return slideErrorOf([&] { readWith(tablePackage(content), options); });
}

// Flattens each warning to element, message and count, for example "table-row ... ×2", so one
// vector comparison checks the wording, the order and how repeats were merged.
std::vector<std::string> warningLines(const ODPPageRead& read) {
    std::vector<std::string> lines;
    for (const SlideWarning& warning : read.result.warnings)
        lines.push_back(warning.element + " " + warning.message + " ×" + std::to_string(warning.count));
    return lines;
}

TEST(ODPTableTest, RepeatedColumnsAndRowsOfCells) {
    // One column declaration repeated twice must match two rows of two cells. Widths, heights and
    // the cell style all resolve here, which is why the warning list has to be empty.
    const ODPPageRead read =
        readWith(tablePackage(column("table:style-name=\"co1\" table:number-columns-repeated=\"2\"") +
                                  row(cell("a", "table:style-name=\"ce1\"") + cell("b")) + row(cell("c") + cell("d")),
                              "table:name=\"T\" table:style-name=\"ta1\""));
    const Table& table = tableOf(read);
    ASSERT_EQ(table.columnWidths.size(), 2U);
    EXPECT_NEAR(table.columnWidths[0], 85.04, 0.01);
    EXPECT_EQ(table.columnWidths[0], table.columnWidths[1]);
    EXPECT_EQ(table.rowHeights, (std::vector<double>{pointsPerCM, pointsPerCM}));
    // Plain text separates cells with tabs and rows with newlines, a form later tests use to check
    // the layout of the grid in one string.
    EXPECT_EQ(table.plainText(), "a\tb\nc\td");
    EXPECT_EQ(table.styleID, "ta1");
    EXPECT_EQ(read.tableCells, 4);
    EXPECT_TRUE(read.result.warnings.empty());

    // The expected cell is built whole, so the comparison also catches a stray value, formula or
    // span that single-field checks would miss. The style's lower-case #dde8cb must compare equal
    // to DDE8CB.
    TableCell first;
    first.text.paragraphs = {Paragraph{{TextRun{"a", {}, std::nullopt, std::nullopt}}, {}, {}, {}}};
    first.fill = Fill::solid(Color::rgb("DDE8CB"));
    EXPECT_EQ(table.rows[0][0], first);
    EXPECT_EQ(table.rows[0][1].fill, std::nullopt);

    // Repeated cells and rows are real copies in the grid and count as cells of the page.
    const ODPPageRead repeated =
        readWith(tablePackage(column("table:style-name=\"co1\" table:number-columns-repeated=\"3\"") +
                              row(cell("x", "table:number-columns-repeated=\"2\"") + cell("y"),
                                  "table:style-name=\"ro1\" "
                                  "table:number-rows-repeated=\"+2\"")));
    // Two copies of x plus y make three columns, and the row is repeated twice, giving 3 × 2 = 6
    // cells. The count is written "+2", so a leading plus sign must be accepted.
    EXPECT_EQ(tableOf(repeated).plainText(), "x\tx\ty\nx\tx\ty");
    EXPECT_EQ(tableOf(repeated).rowHeights.size(), 2U);
    EXPECT_EQ(repeated.tableCells, 6);
}

TEST(ODPTableTest, ColumnDeclarations) {
    // No columns, or columns only inside table:table-columns: zero widths and one warning.
    for (const std::string& columns :
         {std::string(), "<table:table-columns>" + column() + column() + column() + "</table:table-columns>"}) {
        // The grid takes its column count from the cells when no direct declaration exists, hence
        // three zeros. The row keeps its default height style, so the width warning stands alone.
        const ODPPageRead read = readWith(tablePackage(columns + row(cell("a") + cell("b") + cell("c"))));
        EXPECT_EQ(tableOf(read).columnWidths, (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(warningLines(read), (std::vector<std::string>{"table 列幅を解決できない表を0幅として投影します ×1"}));
    }
    // Once columns are declared directly, their number must equal the cells per row: three against
    // two is an error, not something to pad or cut.
    EXPECT_EQ(tableError(column() + column() + column() + row(cell("a") + cell("b"))),
              SlideError::corruptedPackage("ODP table列宣言とセル数が不一致"));

    // Widths and heights come from the resolved style, parents included; without one, 0 and a warning.
    ODPPackage package = tablePackage(column("table:style-name=\"co2\"") + column("") + row(cell("a") + cell("b"), "") +
                                      row(cell("a") + cell("b"), ""));
    package.contentStyles += styleElement("co2", "table-column", "", "wide", "style:table-column-properties");
    package.styles =
        styleElement("wide", "table-column", "style:column-width=\"1in\"", "", "style:table-column-properties");
    // The first column's own style has no width and takes 1in, or 72 points, from its parent. The
    // second column and both rows have no style, so each gives 0; the two row warnings merge into
    // one with count 2, separate from the column's.
    const ODPPageRead read = readWith(package);
    EXPECT_EQ(tableOf(read).columnWidths, (std::vector<double>{72, 0}));
    EXPECT_EQ(tableOf(read).rowHeights, (std::vector<double>{0, 0}));
    EXPECT_EQ(warningLines(read),
              (std::vector<std::string>{"table-column 表のcolumn-widthは未解決で0として投影します ×1",
                                        "table-row 表のrow-heightは未解決で0として投影します ×2"}));

    package.contentStyles =
        styleElement("ro2", "table-row", "style:row-height=\"-1cm\"", "", "style:table-row-properties");
    package.presentation = plainPage(tableFrame(row(cell("a"), "table:style-name=\"ro2\"")));
    // A negative length still parses as a length and is refused for being negative, whereas the
    // unknown unit below fails earlier with the length parser's own message.
    EXPECT_EQ(slideErrorOf([&] { readWith(package); }), SlideError::corruptedPackage("負のODP表寸法"));
    package.contentStyles =
        styleElement("ro2", "table-row", "style:row-height=\"1em\"", "", "style:table-row-properties");
    EXPECT_EQ(slideErrorOf([&] { readWith(package); }), SlideError::corruptedPackage("不正または未対応のODF長さ: 1em"));
}

TEST(ODPTableTest, ShapesThatAreNoGrid) {
    // Rows of two and three cells do not form a rectangle. A table with a column but no rows gets
    // the same error.
    EXPECT_EQ(tableError(row(cell("a") + cell("b")) + row(cell("a") + cell("b") + cell("c"))),
              SlideError::corruptedPackage("空または非矩形ODP table"));
    EXPECT_EQ(tableError(column()), SlideError::corruptedPackage("空または非矩形ODP table"));
    // A row without any cells is reported as an expansion budget error, not as a ragged table,
    // although the rows also differ in width.
    EXPECT_EQ(tableError(row(cell("a")) + row("<text:p>no cells</text:p>")),
              SlideError::limitExceeded("ODP table反復展開予算"));
}

TEST(ODPTableTest, RepeatCountsAreWholeNumbersWithinTheLimit) {
    // Zero, signs, fractions, words and numbers too large for 64 bits all give the same error for
    // cells, columns and rows. 1000001 lies just past the limit; a repeat of 1000000 in a later
    // test gets as far as the text budget.
    for (const std::string count : {"0", "-1", "2.5", "abc", "", "1000001", "99999999999999999999999"}) {
        SCOPED_TRACE(count);
        const std::string repeat = "=\"" + count + "\"";
        EXPECT_EQ(tableError(row(cell("a", "table:number-columns-repeated" + repeat))),
                  SlideError::limitExceeded("ODP table反復"));
        EXPECT_EQ(tableError(column("table:number-columns-repeated" + repeat) + row(cell("a"))),
                  SlideError::limitExceeded("ODP table反復"));
        EXPECT_EQ(tableError(row(cell("a"), "table:number-rows-repeated" + repeat)),
                  SlideError::limitExceeded("ODP table反復"));
    }

    ReadOptions options;
    options.limits.maxTableCells = 0;
    // With a limit of zero even one cell is too many, and the message differs from the one for
    // running out while rows expand.
    EXPECT_EQ(tableError(row(cell("a")), options), SlideError::limitExceeded("ODP table予算"));
    options.limits.maxTableCells = 10;
    // Each repeat fits the limit of 10 alone, but 6 + 5 = 11 does not, so the check must run on
    // the sum. The cells of one row below are added up in the same way, under another message.
    EXPECT_EQ(tableError(column("table:number-columns-repeated=\"6\"") + column("table:number-columns-repeated=\"5\"") +
                             row(cell("a")),
                         options),
              SlideError::limitExceeded("ODP table列数"));
    EXPECT_EQ(tableError(row(cell("a", "table:number-columns-repeated=\"6\"") +
                             cell("b", "table:number-columns-repeated=\"5\"")),
                         options),
              SlideError::limitExceeded("ODP tableセル数"));
}

TEST(ODPTableTest, RowsCountAgainstThePagesCells) {
    ReadOptions options;
    options.limits.maxTableCells = 10;
    const std::string three = cell("a") + cell("b") + cell("c");
    // Three cells repeated four times make 12, over the limit of 10, while three times makes 9 and
    // passes.
    EXPECT_EQ(tableError(row(three, "table:number-rows-repeated=\"4\""), options),
              SlideError::limitExceeded("ODP table反復展開予算"));
    EXPECT_EQ(readWith(tablePackage(row(three, "table:number-rows-repeated=\"3\"")), options).tableCells, 9);
    // The first row uses 9 of 10 and the next asks for 2 more. The rows are ragged as well, yet
    // the budget error is the one that surfaces.
    EXPECT_EQ(tableError(row(three, "table:number-rows-repeated=\"3\"") + row(cell("a") + cell("b")), options),
              SlideError::limitExceeded("ODP table反復展開予算"));

    // The cells of every table on the page count together.
    ODPPackage package;
    package.presentation = plainPage(tableFrame(row(three + three)) + tableFrame(row(three + three)));
    // Either table holds 6 cells and would fit alone; together they need 12.
    EXPECT_EQ(slideErrorOf([&] { readWith(package, options); }), SlideError::limitExceeded("ODP table反復展開予算"));
}

TEST(ODPTableTest, TheWholeReadSharesTheCellBudget) {
    // Three cells in a row repeated twice make 6 cells per page, so two pages need 12.
    const std::string six = tableFrame(row(cell("a") + cell("b") + cell("c"), "table:number-rows-repeated=\"2\""));
    ODPPackage package;
    package.presentation = plainPage(six) + plainPage(six);
    ReadOptions options;
    options.limits.maxTableCells = 10;
    // readPresentation takes no options, so its limits are the ones given here at opening. The
    // same document then serves the single-page reads, which bring their own.
    const ODPDocument document = openDocument(package.build(), options);
    EXPECT_EQ(slideErrorOf([&] { document.readPresentation(); }), SlideError::limitExceeded("ODP table反復展開予算"));
    // What the first page used is gone for the second: it has 4 left.
    ReadOptions rest = options;
    rest.limits.maxTableCells = 4;
    EXPECT_EQ(slideErrorOf([&] { document.readPage(1, rest); }), SlideError::limitExceeded("ODP table反復展開予算"));
    // Read alone, the second page has all 10.
    EXPECT_EQ(document.readPage(1, options).tableCells, 6);
    EXPECT_EQ(tableOf(document.readPage(1, options)).rows.size(), 2U);
    // Two pages of 6 cells use exactly 12, so reaching the limit is allowed and only passing it
    // fails. The document is opened anew because the limit is fixed at opening.
    options.limits.maxTableCells = 12;
    EXPECT_EQ(openDocument(package.build(), options).readPresentation().presentation.slides.size(), 2U);
}

TEST(ODPTableTest, SpansAndCoveredCells) {
    // A cell spanning two by two covers one cell beside it and two below. The covered cells stay
    // in the grid, so both rows are two wide and the rectangle check holds.
    const ODPPageRead read =
        readWith(tablePackage(row(cell("wide", "table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\"") +
                                  "<table:covered-table-cell/>") +
                              row("<table:covered-table-cell table:number-columns-repeated=\"2\"><text:p>under</text:p>"
                                  "</table:covered-table-cell>")));
    const Table& table = tableOf(read);
    ASSERT_EQ(table.rows.size(), 2U);
    EXPECT_EQ(table.rows[0][0].columnSpan, 2);
    EXPECT_EQ(table.rows[0][0].rowSpan, 2);
    EXPECT_FALSE(table.rows[0][0].isMergeContinuation);
    EXPECT_TRUE(table.rows[0][1].isMergeContinuation);
    // A covered cell without content has an empty body and a span of 1; it does not copy the text
    // or span of the cell that covers it.
    EXPECT_EQ(table.rows[0][1].text, TextBody{});
    EXPECT_EQ(table.rows[0][1].columnSpan, 1);
    EXPECT_TRUE(table.rows[1][1].isMergeContinuation);
    // Text written inside a covered cell is kept although the spanning cell hides it, and it
    // survives the column repeat into the second copy.
    EXPECT_EQ(table.rows[1][1].text.plainText(), "under");

    // Bad spans have the same upper bound as repeats but count as a corrupted package, not as an
    // exceeded limit.
    for (const std::string span : {"0", "-1", "x", "1000001"}) {
        SCOPED_TRACE(span);
        EXPECT_EQ(tableError(row(cell("a", "table:number-rows-spanned=\"" + span + "\""))),
                  SlideError::corruptedPackage("ODP table span"));
        EXPECT_EQ(tableError(row(cell("a", "table:number-columns-spanned=\"" + span + "\""))),
                  SlideError::corruptedPackage("ODP table span"));
    }
}

TEST(ODPTableTest, TypedValuesStayApartFromTheShownText) {
    // One set of cell attributes with the value, formula and warnings expected from it. The shown
    // text is the same in every case, so a value leaking into the text would be noticed.
    struct Case {
        std::string attributes;
        std::optional<TableCellValue> value;
        std::optional<std::string> formula;
        std::vector<std::string> warnings;
    };
    // The attribute holding the value depends on the type: office:value for float, percentage and
    // currency, and a separate one for boolean, date and time. A float without a value warns but a
    // string does not. An unknown type keeps its name, loses its value and warns. A formula is
    // stored as written, and without a value type it leaves the value unset.
    const std::vector<Case> cases{
        {"office:value-type=\"float\" office:value=\"3.5\"", TableCellValue{"float", "3.5", std::nullopt}, {}, {}},
        {"office:value-type=\"float\"",
         TableCellValue{"float", std::nullopt, std::nullopt},
         {},
         {"table-cell 型付きセルのキャッシュがありません ×1"}},
        {"office:value-type=\"string\"", TableCellValue{"string", std::nullopt, std::nullopt}, {}, {}},
        {"office:value-type=\"void\" office:value=\"1\"",
         TableCellValue{"void", std::nullopt, std::nullopt},
         {},
         {"table-cell 未知のセル型を字句値として保持します ×1"}},
        {"office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"12\"",
         TableCellValue{"currency", "12", "EUR"},
         {},
         {}},
        {"office:value-type=\"boolean\" office:boolean-value=\"true\"",
         TableCellValue{"boolean", "true", std::nullopt},
         {},
         {}},
        {"office:value-type=\"date\" office:date-value=\"2025-01-02\"",
         TableCellValue{"date", "2025-01-02", std::nullopt},
         {},
         {}},
        {"office:value-type=\"time\" office:time-value=\"PT1H\"", TableCellValue{"time", "PT1H", std::nullopt}, {}, {}},
        {"office:value-type=\"percentage\" office:value=\"0.5\"",
         TableCellValue{"percentage", "0.5", std::nullopt},
         {},
         {}},
        {"table:formula=\"of:=1+2\" office:value-type=\"float\" office:value=\"3\"",
         TableCellValue{"float", "3", std::nullopt},
         "of:=1+2",
         {"table-cell 式とキャッシュを読みます。式は再計算しません ×1"}},
        {"table:formula=\"of:=[.A1]\"",
         std::nullopt,
         "of:=[.A1]",
         {"table-cell 式とキャッシュを読みます。式は再計算しません ×1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The column and row styles resolve, so the only warnings left are those caused by the
        // cell attributes under test.
        const ODPPageRead read = readWith(tablePackage(column() + row(cell("3.50", c.attributes))));
        const TableCell& shown = tableOf(read).rows.at(0).at(0);
        EXPECT_EQ(shown.value, c.value);
        EXPECT_EQ(shown.formula, c.formula);
        EXPECT_EQ(shown.text.plainText(), "3.50");
        EXPECT_EQ(warningLines(read), c.warnings);
    }

    // The cell warnings of one page share a key: the first message stays with the total count.
    const ODPPageRead read =
        readWith(tablePackage(column("table:style-name=\"co1\" table:number-columns-repeated=\"3\"") +
                              row(cell("", "office:value-type=\"float\"") + cell("", "office:value-type=\"void\"") +
                                  cell("", "table:formula=\"of:=1\""))));
    // The three cells would give three different messages if read alone: missing cache, unknown
    // type and formula.
    EXPECT_EQ(warningLines(read), (std::vector<std::string>{"table-cell 型付きセルのキャッシュがありません ×3"}));
}

TEST(ODPTableTest, RowsInDocumentOrderHeaderRowsIncluded) {
    // Rows are collected through header rows, groups and nested row containers without being
    // reordered by kind. The columns element between them adds no row.
    const ODPPageRead read = readWith(
        tablePackage("<table:table-header-rows>" + row(cell("head")) + "</table:table-header-rows>" + row(cell("one")) +
                     "<table:table-row-group><table:table-rows>" + row(cell("two")) + "</table:table-rows>" +
                     row(cell("three")) + "</table:table-row-group><table:table-columns/>" + row(cell("four"))));
    EXPECT_EQ(tableOf(read).plainText(), "head\none\ntwo\nthree\nfour");

    // The second row sits inside an element from a foreign namespace within the header rows and is
    // still found, while the paragraph is passed over, giving two rows.
    const MarkupNodePtr table = parseXML("<table:table " + namespaces +
                                         "><table:table-row/><text:p/><table:table-header-rows><x:r xmlns:x=\"u\">"
                                         "<table:table-row/></x:r></table:table-header-rows></table:table>");
    EXPECT_EQ(tableRows(table->childElements()).size(), 2U);
}

// A short cell repeated many times would hold its text once per copy: every copy counts
// against the page's text budget before it is made.
TEST(ODPTableTest, RepeatedTextCountsOncePerCopy) {
    // 100,000 characters times a million copies would be 10^11 bytes, so a check made only after
    // copying would exhaust memory before it could refuse.
    const std::string longText(100'000, 'x');
    EXPECT_EQ(tableError(row(cell(longText, "table:number-columns-repeated=\"1000000\""))),
              SlideError::limitExceeded("ODP表示文字の展開予算"));
    EXPECT_EQ(tableError(row(cell(longText), "table:number-rows-repeated=\"1000000\"")),
              SlideError::limitExceeded("ODP表示文字の展開予算"));
    // Formulas and values are copied too.
    EXPECT_EQ(tableError(row(cell("", "table:formula=\"" + longText + "\" table:number-columns-repeated=\"1000000\""))),
              SlideError::limitExceeded("ODP表示文字の展開予算"));

    // Within the budget the copies are made and counted.
    const ODPPageRead read = readWith(tablePackage(
        row(cell("abcdefghij", "table:number-columns-repeated=\"10\""), "table:number-rows-repeated=\"3\"")));
    // Ten bytes in ten columns and three rows make 300 bytes and 30 cells, so column and row
    // repeats multiply. The cell checked below is the last copy in the last row.
    EXPECT_EQ(read.textBytes, 300);
    EXPECT_EQ(read.tableCells, 30);
    EXPECT_EQ(tableOf(read).rows[2][9].text.plainText(), "abcdefghij");
    ReadOptions options;
    // One byte less than the 300 needed, which pins the budget to the exact total.
    options.limits.maxExpandedBytes = 299;
    EXPECT_EQ(slideErrorOf([&] {
                  readWith(tablePackage(row(cell("abcdefghij", "table:number-columns-repeated=\"10\""),
                                            "table:number-rows-repeated=\"3\"")),
                           options);
              }),
              SlideError::limitExceeded("ODP表示文字の展開予算"));
    // Empty cells cost nothing however often they repeat.
    EXPECT_EQ(readWith(tablePackage(row("<table:table-cell table:number-columns-repeated=\"100\"/>",
                                        "table:number-rows-repeated=\"100\"")))
                  .textBytes,
              0);
}

}  // namespace
}  // namespace quillary::slides::odp_table_test
