// Word documents with pictures, tables, lists and paragraph layout, built here, read and drawn
// into PDF pages, then checked through poppler: page sizes and counts, the text of each page,
// where text stands, and pixels where a picture or a cell's shading must be.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/tests/test_support.h"
#include "app/document_import/tests/word_documents.h"
#include "base/testing/address_space_budget.h"
#include "base/testing/source_paths.h"
#include "base/testing/text_order.h"

namespace quillary::document_import::word_document_pages_test {
namespace {

namespace fs = std::filesystem;
using namespace word_documents;
using testing::TemporaryFolder;
using testing::writeBytes;

// Letter paper with margins of an inch.
const std::string letterSection =
    "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
    "w:left=\"1440\"/></w:sectPr>";

using quillary::testing::appearInOrder;

// Each test describes a document as DocxParts and checks it in the read model, on the drawn pages
// or both. Tests that need the two forms of one document call read() and then
// DocumentPages::renderText themselves, so both checks rest on the same reading; the others call
// render().
class WordDocumentPagesTest : public ::testing::Test {
protected:
    // Goes through a real file because loadAttributedDocument takes a path. The counter gives each
    // document its own name, document-1.docx, document-2.docx and so on, so a test that reads in a
    // loop never writes over an earlier file.
    RichText read(const DocxParts& parts) {
        const fs::path file = folder_.path() / ("document-" + std::to_string(++written_) + ".docx");
        writeBytes(file, docxPackage(parts));
        return loadAttributedDocument(file);
    }
    // The locale is named outright, so the setup asked for is the same in every test. Where a
    // document has a section of its own, its page size and margins are what the tests expect on
    // the page: 612 points wide for Letter.
    Bytes render(const DocxParts& parts) {
        return DocumentPages::renderText(read(parts), TextPageSetup::forLocale("de_DE"));
    }

    TemporaryFolder folder_;
    int written_ = 0;
};

TEST_F(WordDocumentPagesTest, PicturesInlineAndAnchoredAreDrawnAtTheirExtent) {
    DocxParts parts;
    // The relationship ids follow the order of this list: rIdMedia1 is the red picture, rIdMedia2
    // the blue one. The pixel sizes, 40 × 20 and 30 × 15, differ from the extents asked for below,
    // so a picture drawn at its pixel size would be noticed.
    parts.media = {{"media/red.png", solidPNG(40, 20, 255, 0, 0)}, {"media/blue.png", solidPNG(30, 15, 0, 0, 255)}};
    parts.body = docxParagraph("Before the pictures.") + "<w:p>" + docxPictureRun("rIdMedia1", 144, 72) + "</w:p>" +
                 docxParagraph("Between them.") + "<w:p>" + docxPictureRun("rIdMedia2", 108, 54, true) +
                 "<w:r><w:t>After the anchor.</w:t></w:r></w:p>" + letterSection;
    const Bytes pdf = render(parts);
    const auto pages = pdfPages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    // Page sizes are written in twentieths of a point: 12240 / 20 = 612.
    EXPECT_EQ(pages[0].width, 612);
    EXPECT_TRUE(appearInOrder(pages[0].text, {"Before the pictures.", "Between them.", "After the anchor."}));

    const PagePixels pixels = pagePixels(pdf, 0);
    // The boxes found in the pixels are compared directly with lengths in points. The tolerances
    // of a point or two leave room for edges that fall between two pixels.
    const auto red = colorBox(pixels, 255, 0, 0);
    ASSERT_TRUE(red);
    EXPECT_NEAR(red->left, 72, 1.5);
    EXPECT_NEAR(red->right - red->left, 144, 2);
    EXPECT_NEAR(red->bottom - red->top, 72, 2);
    // The anchored picture stands where it is anchored: after the text above it, in its line.
    const auto blue = colorBox(pixels, 0, 0, 255);
    ASSERT_TRUE(blue);
    EXPECT_NEAR(blue->right - blue->left, 108, 2);
    EXPECT_NEAR(blue->bottom - blue->top, 54, 2);
    EXPECT_NEAR(blue->left, 72, 1.5);
    const auto between = textBox(pdf, 0, "Between");
    const auto after = textBox(pdf, 0, "After");
    ASSERT_TRUE(between && after);
    // The top margin ends at 72 and a line of text stands above the picture, so its top must lie
    // clearly below the margin.
    EXPECT_GT(red->top, 72 + 5);
    EXPECT_LT(red->bottom, between->top);
    EXPECT_GT(blue->top, between->bottom);
    EXPECT_GT(after->left, blue->right - 1);  // beside the picture, on its line
    // A picture in a line and the text beside it need not end at quite the same height, hence the
    // wider tolerance of 4 points.
    EXPECT_NEAR(after->bottom, blue->bottom, 4);
}

// No paragraph here holds any text, so a document must not count as empty just because its text
// is. The picture is 20 pixels wide and has to be drawn 100 points wide.
TEST_F(WordDocumentPagesTest, ADocumentOfPicturesAloneRendersThem) {
    DocxParts parts;
    parts.media = {{"media/red.png", solidPNG(20, 20, 255, 0, 0)}};
    parts.body = "<w:p>" + docxPictureRun("rIdMedia1", 100, 100) + "</w:p>" + letterSection;
    const Bytes pdf = render(parts);
    ASSERT_EQ(pdfPages(pdf).size(), 1u);
    const auto red = colorBox(pagePixels(pdf, 0), 255, 0, 0);
    ASSERT_TRUE(red);
    EXPECT_NEAR(red->right - red->left, 100, 2);
    EXPECT_NEAR(red->left, 72, 1.5);
}

TEST_F(WordDocumentPagesTest, PicturesThatDoNotDecodeAreGreyBoxesWithTheirText) {
    DocxParts parts;
    // The name promises a PNG but the bytes are plain text, so the part is found and only its
    // decoding can fail. The second picture below fails earlier, at the lookup of its
    // relationship.
    parts.media = {{"media/broken.png", toBytes("this is no picture at all")}};
    parts.body = "<w:p>" + docxPictureRun("rIdMedia1", 144, 72, false, "A lighthouse") + "</w:p>" +
                 // A picture whose relationship names no part.
                 "<w:p>" + docxPictureRun("rIdMissing", 50, 50, false, "Gone") + "</w:p>" + letterSection;
    const RichText text = read(parts);
    const auto paragraphs = text.paragraphs();
    ASSERT_EQ(paragraphs.size(), 2u);
    ASSERT_TRUE(paragraphs[0]->runs.at(0).picture);
    // The run keeps its picture with its size and alternative text, and only the data pointer is
    // null. Code that draws pictures must therefore test data before using it.
    EXPECT_FALSE(paragraphs[0]->runs[0].picture->data);
    EXPECT_EQ(paragraphs[0]->runs[0].picture->alternativeText, "A lighthouse");

    const Bytes pdf = DocumentPages::renderText(text, TextPageSetup::forLocale("de_DE"));
    const auto pages = pdfPages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(appearInOrder(pages[0].text, {"A lighthouse", "Gone"}));
    const auto grey = colorBox(pagePixels(pdf, 0), 217, 217, 217, 6);
    ASSERT_TRUE(grey);
    // Both boxes start at the left margin and the second is just 50 points wide, so the grey area
    // as a whole is still 144 wide. Its height would depend on both boxes and is not checked.
    EXPECT_NEAR(grey->left, 72, 2);
    EXPECT_NEAR(grey->right - grey->left, 144, 2);
}

// A 3 × 3 table: the first row's second cell spans two columns, the first column's cells of the
// second and third rows are one merged cell, shaded green; every cell has a black border.
std::string mergedTable() {
    // Extra properties go inside w:tcPr, after the width. A width of 2000 twentieths is 100
    // points, the same as a column of the grid.
    auto cell = [](const std::string& text, const std::string& properties = "") {
        return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/>" + properties + "</w:tcPr>" + docxParagraph(text) +
               "</w:tc>";
    };
    // 720 twentieths make a row 36 points high, enough for its single line of text. The heights
    // checked in the pixels below rest on this.
    const std::string row = "<w:trPr><w:trHeight w:val=\"720\"/></w:trPr>";
    // Border sizes count eighths of a point, so 8 is the width of 1 that the test expects. Only
    // the top border names a colour; the others must come out black without one.
    const std::string borders =
        "<w:tblBorders><w:top w:val=\"single\" w:sz=\"8\" w:color=\"000000\"/><w:left w:val=\"single\" w:sz=\"8\"/>"
        "<w:bottom w:val=\"single\" w:sz=\"8\"/><w:right w:val=\"single\" w:sz=\"8\"/>"
        "<w:insideH w:val=\"single\" w:sz=\"8\"/><w:insideV w:val=\"single\" w:sz=\"8\"/></w:tblBorders>";
    // The first row lists two cells for three columns because the second spans two. In the third
    // row the merged cell is still written, with a bare w:vMerge that continues the one above and
    // an empty paragraph of its own.
    return "<w:tbl><w:tblPr>" + borders +
           "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/>"
           "</w:tblGrid>" +
           "<w:tr>" + row + cell("A1") + cell("wide", "<w:gridSpan w:val=\"2\"/>") + "</w:tr>" + "<w:tr>" + row +
           cell("A2", "<w:vMerge w:val=\"restart\"/><w:shd w:val=\"clear\" w:fill=\"00FF00\"/>") + cell("B2") +
           cell("C2") + "</w:tr>" + "<w:tr>" + row + "<w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc>" + cell("B3") +
           cell("C3") + "</w:tr></w:tbl>";
}

TEST_F(WordDocumentPagesTest, TablesKeepTheirGridMergedCellsAndShading) {
    DocxParts parts;
    parts.body = mergedTable() + docxParagraph("After the table.") + letterSection;
    const RichText text = read(parts);
    ASSERT_FALSE(text.blocks.empty());
    const RichTable* table = text.blocks[0].table();
    ASSERT_TRUE(table);
    // 2000 twentieths of a point per grid column are 100 points.
    EXPECT_EQ(table->columnWidths, (std::vector<double>{100, 100, 100}));
    ASSERT_EQ(table->rows.size(), 3u);
    ASSERT_EQ(table->rows[0].cells.size(), 2u);
    // The column is the zero-based grid column where the cell starts, which is not the same as its
    // index in the row once cells span or merge.
    EXPECT_EQ(table->rows[0].cells[1].column, 1u);
    EXPECT_EQ(table->rows[0].cells[1].columnSpan, 2u);
    ASSERT_EQ(table->rows[1].cells.size(), 3u);
    EXPECT_EQ(table->rows[1].cells[0].rowSpan, 2u);
    EXPECT_EQ(table->rows[1].cells[0].shading, (RichColor{0, 255, 0}));
    ASSERT_EQ(table->rows[2].cells.size(), 2u);  // the merged cell lives in the row above
    // The continued cell is dropped from the row, so the cell at index 0 is B3 and stands in
    // column 1. Anyone placing cells must go by column, not by index.
    EXPECT_EQ(table->rows[2].cells[0].column, 1u);
    EXPECT_EQ(table->rows[0].cells[0].borders.top, (RichBorder{1, RichColor{}}));

    const Bytes pdf = DocumentPages::renderText(text, TextPageSetup::forLocale("de_DE"));
    const auto pages = pdfPages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(appearInOrder(pages[0].text, {"A1", "wide", "A2", "B2", "C2", "B3", "C3", "After the table."}));
    // A document that names no later Word keeps the first column's text at the margin: the table's
    // edge stands out by the cells' padding of 5.4 points. The spanning cell's text starts in the
    // second column.
    const double edge = 72 - 5.4;
    const auto first = textBox(pdf, 0, "A1");
    const auto wide = textBox(pdf, 0, "wide");
    ASSERT_TRUE(first && wide);
    EXPECT_NEAR(first->left, 72, 1.5);
    // The table's edge at 66.6, one column of 100 and the padding of 5.4 add up to 172.
    EXPECT_NEAR(wide->left, 172, 1.5);

    // The shading covers the merged cell over both rows, and nothing else.
    const PagePixels pixels = pagePixels(pdf, 0);
    const auto green = colorBox(pixels, 0, 255, 0);
    ASSERT_TRUE(green);
    EXPECT_NEAR(green->left, edge, 2);
    EXPECT_NEAR(green->right, edge + 100, 2);
    // The first row reaches from the margin at 72 to 108. The merged cell covers the next two rows
    // of 36 points each, so the green ends at 180.
    EXPECT_NEAR(green->top, 108, 2);
    EXPECT_NEAR(green->bottom, 180, 2);
    // Borders: the table's left edge and the line under the first row.
    const auto left = pixels.at(static_cast<int>(edge), 90);
    EXPECT_LT(left.red + left.green + left.blue, 200);
    const auto line = pixels.at(250, 108);
    EXPECT_LT(line.red + line.green + line.blue, 200);
    const auto inside = pixels.at(250, 160);  // C3, no shading
    EXPECT_GT(inside.red + inside.green + inside.blue, 700);
}

TEST_F(WordDocumentPagesTest, TwoLevelListsNumberEachLevelAndIndentIt) {
    DocxParts parts;
    // Each level has its own start, format and indents, and its label text names the counter to
    // fill in: %1 for the outer level, %2 for the inner. The paragraphs refer to w:num 3, which
    // leads to the abstract numbering 0.
    parts.numbering =
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
        "<w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"%2)\"/>"
        "<w:pPr><w:ind w:left=\"1440\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/></w:num>";
    auto item = [](const std::string& text, int level) {
        return docxParagraph(
            text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"3\"/></w:numPr>");
    };
    parts.body = item("first", 0) + item("inner one", 1) + item("inner two", 1) + item("second", 0) +
                 item("inner again", 1) + letterSection;
    const RichText text = read(parts);
    const auto paragraphs = text.paragraphs();
    ASSERT_EQ(paragraphs.size(), 5u);
    std::vector<std::pair<std::int64_t, std::int64_t>> items;  // level, number
    for (const RichParagraph* paragraph : paragraphs) {
        ASSERT_TRUE(paragraph->style.list);
        items.emplace_back(paragraph->style.list->level, paragraph->style.list->number);
        // The label is a run of its own at the front of the paragraph and is marked as such, so
        // code that wants only the written text has to step over it.
        EXPECT_TRUE(paragraph->runs.at(0).listMarker);
    }
    // The inner counter starts afresh once an outer item comes between: the items run 1, a, b, 2
    // and then a again, so the last pair is level 1, number 1 and not 3.
    EXPECT_EQ(items, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 1}, {1, 2}, {0, 2}, {1, 1}}));
    EXPECT_EQ(paragraphs[1]->style.list->format, RichListItem::Format::lowerLetter);

    const Bytes pdf = DocumentPages::renderText(text, TextPageSetup::forLocale("de_DE"));
    const auto pages = pdfPages(pdf);
    ASSERT_EQ(pages.size(), 1u);
    // Each label stands on its item's line, the items one under the other.
    double lastTop = 0;
    // The fifth item is left out of this loop because its label, "a)", is already on the page with
    // "inner one". Only its place below the others is checked afterwards.
    for (const auto& [label, item] : std::vector<std::pair<std::string, std::string>>{
             {"1.", "first"}, {"a)", "inner one"}, {"b)", "inner two"}, {"2.", "second"}}) {
        SCOPED_TRACE(item);
        const auto labelBox = textBox(pdf, 0, label);
        const auto itemBox = textBox(pdf, 0, item);
        ASSERT_TRUE(labelBox && itemBox);
        EXPECT_NEAR(labelBox->bottom, itemBox->bottom, 0.5);
        EXPECT_LT(labelBox->right, itemBox->left);
        EXPECT_GT(itemBox->top, lastTop);
        lastTop = itemBox->top;
    }
    const auto again = textBox(pdf, 0, "inner again");
    ASSERT_TRUE(again);
    EXPECT_GT(again->top, lastTop);
    // The label hangs from the indent, and its tab reaches the indent of the lines.
    struct Case {
        const char* text;
        double left;
    };
    // The label starts at the left indent less the hanging part: (720 - 360) / 20 = 18 points for
    // the outer level and (1440 - 360) / 20 = 54 for the inner. The text starts at the full
    // indent, 36 and 72 points. The margin adds 72 to each.
    for (const Case& c :
         {Case{"1.", 72 + 18}, Case{"first", 72 + 36}, Case{"a)", 72 + 54}, Case{"inner one", 72 + 72}}) {
        SCOPED_TRACE(c.text);
        const auto box = textBox(pdf, 0, c.text);
        ASSERT_TRUE(box);
        EXPECT_NEAR(box->left, c.left, 1.5);
    }
}

TEST_F(WordDocumentPagesTest, LineSpacingSetsThePitchOfLines) {
    struct Case {
        const char* spacing;
        double pitch;  // 0: the font's own, checked against the single case
    };
    // Filled by the first case and read by the last, so the case with a pitch of 0 has to stay
    // ahead of the one with -1. A pitch of -1 means that the result must equal this value.
    double single = 0;
    // Exact and least spacings are in twentieths of a point: 480 gives 24 and 600 gives 30. An
    // exact 200 gives 10, which is less than the 12-point text needs, and must still be obeyed. A
    // least spacing of 120 is 6 points and must change nothing.
    for (const Case& c : {Case{"<w:spacing w:line=\"240\" w:lineRule=\"auto\"/>", 0},
                          Case{"<w:spacing w:line=\"480\" w:lineRule=\"exact\"/>", 24},
                          Case{"<w:spacing w:line=\"200\" w:lineRule=\"exact\"/>", 10},
                          Case{"<w:spacing w:line=\"600\" w:lineRule=\"atLeast\"/>", 30},
                          Case{"<w:spacing w:line=\"120\" w:lineRule=\"atLeast\"/>", -1}}) {
        SCOPED_TRACE(c.spacing);
        DocxParts parts;
        // The three words are lines of one paragraph, parted by line breaks, so no space between
        // paragraphs can enter the measured distance. A w:sz of 24 counts half points, which makes
        // the text 12 points high.
        parts.body = "<w:p><w:pPr>" + std::string(c.spacing) +
                     "</w:pPr><w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t>Alpha</w:t><w:br/><w:t>Bravo</w:t><w:br/>"
                     "<w:t>Charlie</w:t></w:r></w:p>" +
                     letterSection;
        const Bytes pdf = render(parts);
        const auto alpha = textBox(pdf, 0, "Alpha");
        const auto bravo = textBox(pdf, 0, "Bravo");
        const auto charlie = textBox(pdf, 0, "Charlie");
        ASSERT_TRUE(alpha && bravo && charlie);
        const double pitch = bravo->bottom - alpha->bottom;
        // The second gap must equal the first, so the setting holds for each line here and the
        // first line of a page gets no distance of its own.
        EXPECT_NEAR(charlie->bottom - bravo->bottom, pitch, 0.1);
        if (c.pitch > 0) {
            EXPECT_NEAR(pitch, c.pitch, 0.2);
        } else if (c.pitch == 0) {
            single = pitch;
            EXPECT_GT(single, 12);
        } else {
            EXPECT_NEAR(pitch, single, 0.2);  // at least 6 points: the font's own is more
        }
    }
}

TEST_F(WordDocumentPagesTest, TheLastSectionSetsThePageAndItsMargins) {
    // The section is the inside of a w:sectPr; the four numbers are the expected page size and the
    // place of the text, in points.
    struct Case {
        const char* section;
        double width, height, left, top;
    };
    // Twentieths again: 16838 / 20 = 841.9 and 11906 / 20 = 595.3, with margins of 1080 / 20 = 54
    // and 720 / 20 = 36. In the first case the sides are already written in landscape order, so
    // they must not be turned a second time.
    for (const Case& c :
         {Case{"<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/><w:pgMar w:top=\"720\" w:right=\"720\" "
               "w:bottom=\"720\" w:left=\"1080\"/>",
               841.9, 595.3, 54, 36},
          // Only the orientation says landscape: the sides are turned.
          Case{"<w:pgSz w:w=\"12240\" w:h=\"15840\" w:orient=\"landscape\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
               "w:bottom=\"1440\" w:left=\"1440\"/>",
               792, 612, 72, 72},
          Case{"<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"2880\" w:right=\"1440\" w:bottom=\"1440\" "
               "w:left=\"2880\"/>",
               595.3, 841.9, 144, 144}}) {
        SCOPED_TRACE(c.section);
        DocxParts parts;
        // An earlier section's page is not the document's.
        parts.body =
            "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"5000\" w:h=\"5000\"/></w:sectPr></w:pPr><w:r><w:t>Opening"
            "</w:t></w:r></w:p>" +
            docxParagraph("Section text") + "<w:sectPr>" + c.section + "</w:sectPr>";
        const Bytes pdf = render(parts);
        const auto pages = pdfPages(pdf);
        ASSERT_EQ(pages.size(), 2u);  // the first section ends with a new page
        // The earlier section asks for a square page of 250 points, so taking the wrong section
        // would miss these sizes by far. Only the second page is measured.
        EXPECT_NEAR(pages[1].width, c.width, 0.1);
        EXPECT_NEAR(pages[1].height, c.height, 0.1);
        const auto box = textBox(pdf, 1, "Section text");
        ASSERT_TRUE(box);
        EXPECT_NEAR(box->left, c.left, 1.5);
        // The text's box begins a little below the top of its line, so more room is given here
        // than for the left edge.
        EXPECT_NEAR(box->top, c.top, 4);
    }
}

TEST_F(WordDocumentPagesTest, PageAndColumnBreaksStartNewPages) {
    DocxParts parts;
    // Three kinds of break make four pages. The page break splits its paragraph in two, the column
    // break starts a new page because there is only one column, and the last paragraph asks for a
    // new page before itself. The column break ends its paragraph and must not leave a blank page
    // behind.
    parts.body =
        "<w:p><w:r><w:t>First page</w:t><w:br w:type=\"page\"/><w:t>Second page</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>Still second</w:t><w:br w:type=\"column\"/></w:r></w:p>" +
        docxParagraph("Third page") + docxParagraph("Fourth page", "<w:pageBreakBefore/>") + letterSection;
    const auto pages = pdfPages(render(parts));
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_TRUE(appearInOrder(pages[0].text, {"First page"}));
    // The text after the break belongs to the same run as the text before it, so the run itself
    // has to be divided.
    EXPECT_EQ(pages[0].text.find("Second"), std::string::npos);
    EXPECT_TRUE(appearInOrder(pages[1].text, {"Second page", "Still second"}));
    EXPECT_TRUE(appearInOrder(pages[2].text, {"Third page"}));
    EXPECT_TRUE(appearInOrder(pages[3].text, {"Fourth page"}));
}

TEST_F(WordDocumentPagesTest, AHeadingKeptWithTheNextParagraphMovesWithIt) {
    // The number of paragraphs that leaves the heading on the last line of the first page.
    auto bodyOf = [](int paragraphs, bool keep) {
        std::string body;
        for (int index = 0; index < paragraphs; ++index) body += docxParagraph("Filler " + std::to_string(index));
        body += docxParagraph("The heading", keep ? "<w:keepNext/>" : "");
        return body + docxParagraph("The text under it") + letterSection;
    };
    // How many lines fit on a page depends on the font, so the count is searched for and not
    // written down. 0 means not found yet and ends the loop when it changes; the search starts at
    // 20, so it cannot be mistaken for a result.
    int filler = 0;
    for (int count = 20; count < 80 && filler == 0; ++count) {
        DocxParts parts;
        parts.body = bodyOf(count, false);
        const auto pages = pdfPages(render(parts));
        // The heading must be on the first page and its text on the second: the one split that
        // keepNext has to prevent.
        if (pages.size() == 2 && pages[0].text.find("The heading") != std::string::npos &&
            pages[1].text.find("The text under it") != std::string::npos)
            filler = count;
    }
    // Without such a count the check below would prove nothing, so the test fails here.
    ASSERT_NE(filler, 0);
    DocxParts parts;
    // The same fillers with only keepNext added, so a heading that moves can have moved for no
    // other reason.
    parts.body = bodyOf(filler, true);
    const auto pages = pdfPages(render(parts));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].text.find("The heading"), std::string::npos);
    EXPECT_TRUE(appearInOrder(pages[1].text, {"The heading", "The text under it"}));
}

TEST_F(WordDocumentPagesTest, WidowControlLeavesNoLineOfAParagraphAlone) {
    // Fillers, then a paragraph of six lines "Line 1" … "Line 6".
    auto pagesOf = [&](int fillers, bool control) {
        std::string body;
        for (int index = 0; index < fillers; ++index) body += docxParagraph("Filler " + std::to_string(index));
        std::string lines;
        // The brackets around the second part make it a std::string before the first part is
        // joined to it; two string literals cannot be added. Line breaks keep all six lines in one
        // paragraph, which is what widow control looks after.
        for (int line = 1; line <= 6; ++line)
            lines += (line > 1 ? "<w:br/>" : "") + ("<w:t>Line " + std::to_string(line) + "</w:t>");
        body += "<w:p>" + std::string(control ? "<w:pPr><w:widowControl/></w:pPr>" : "") + "<w:r>" + lines +
                "</w:r></w:p>" + letterSection;
        DocxParts parts;
        parts.body = body;
        return pdfPages(render(parts));
    };
    // The lines of the paragraph on the first page.
    auto onFirstPage = [](const std::vector<PDFPage>& pages) {
        int count = 0;
        for (int line = 1; line <= 6; ++line)
            if (pages.at(0).text.find("Line " + std::to_string(line)) != std::string::npos) ++count;
        return count;
    };
    // The loop passes over every count that shows neither case, so it could end without checking
    // anything. These flags make sure that both a lone first line and a lone last line came up.
    bool orphanSeen = false, widowSeen = false;
    // Each further filler pushes the paragraph down, so over the range the page break moves
    // through its six lines.
    for (int fillers = 30; fillers < 80; ++fillers) {
        const auto plain = pagesOf(fillers, false);
        // On a single page there is no split to look at.
        if (plain.size() != 2) continue;
        const int first = onFirstPage(plain);
        // With 1 line on the first page the paragraph's first line is alone, with 5 its last line
        // is alone on the second page. Other splits leave at least two lines together on each
        // side, and the controlled document is not drawn for them.
        if (first != 1 && first != 5) continue;
        SCOPED_TRACE(fillers);
        const int controlled = onFirstPage(pagesOf(fillers, true));
        if (first == 1) {
            orphanSeen = true;
            EXPECT_EQ(controlled, 0);  // the first line goes with the second
        } else {
            widowSeen = true;
            EXPECT_EQ(controlled, 4);  // the fifth line goes with the last
        }
    }
    EXPECT_TRUE(orphanSeen && widowSeen);
}

TEST_F(WordDocumentPagesTest, LongTablesGoOnWithTheirHeaderRowAndTallRowsSplit) {
    // Only this row carries w:tblHeader, and it is the first, so it is the one to be repeated.
    std::string rows = "<w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc>" + docxParagraph("Heading cell") + "</w:tc><w:tc>" +
                       docxParagraph("Second heading") + "</w:tc></w:tr>";
    // The page has 648 points between its margins, so 90 rows could only fit if each were little
    // more than 7 points high. The table is sure to cross a page.
    for (int index = 0; index < 90; ++index) {
        rows += "<w:tr><w:tc>" + docxParagraph("Row " + std::to_string(index)) + "</w:tc><w:tc>" +
                docxParagraph("Value") + "</w:tc></w:tr>";
    }
    // A row taller than a page: its cell's lines go on over the next page.
    std::string tall;
    for (int index = 0; index < 80; ++index) tall += docxParagraph("Tall " + std::to_string(index));
    rows += "<w:tr><w:tc>" + tall + "</w:tc><w:tc>" + docxParagraph("Short") + "</w:tc></w:tr>";
    DocxParts parts;
    parts.body = "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>" + rows +
                 "</w:tbl>" + docxParagraph("Closing") + letterSection;
    const auto pages = pdfPages(render(parts));
    // The rows need more than one page and so does the tall row, so a table that was cut off at a
    // page's end would come out too short.
    ASSERT_GE(pages.size(), 3u);
    std::string all;
    // The last page is included: the tall row must still be going on there, with the header above
    // it and the closing paragraph below. Searching with rfind from position 0 finds the header
    // only at the very start of the page.
    for (std::size_t index = 0; index < pages.size(); ++index) {
        SCOPED_TRACE(index);
        // Every page the table goes on to starts with its header row.
        EXPECT_EQ(pages[index].text.rfind("Heading cell", 0), 0u) << pages[index].text.substr(0, 80);
        all += pages[index].text;
    }
    std::vector<std::string> expected;
    // The line end is part of each expected text, or "Row 1" would also be found in "Row 10".
    for (int index = 0; index < 90; ++index) expected.push_back("Row " + std::to_string(index) + "\n");
    for (int index = 0; index < 80; ++index) expected.push_back("Tall " + std::to_string(index) + "\n");
    expected.push_back("Closing");
    EXPECT_TRUE(appearInOrder(all, expected));
    // Nothing is drawn twice but the header.
    std::size_t talls = 0;
    // The line end keeps "Tall 70" to "Tall 79" out of the count. The next search begins one
    // character on, so that the same hit is not found again.
    for (std::size_t at = all.find("Tall 7\n"); at != std::string::npos; at = all.find("Tall 7\n", at + 1)) ++talls;
    EXPECT_EQ(talls, 1u);
}

TEST(WordDocumentReaderTest, TablesTooDeepOrTooWideAreReadAsTheirParagraphs) {
    TemporaryFolder folder;
    // Every call writes over the same file, which is fine because each document has been read
    // before the next is written.
    auto read = [&](const std::string& body) {
        DocxParts parts;
        parts.body = body;
        writeBytes(folder.path() / "tables.docx", docxPackage(parts));
        return readDOCX(folder.path() / "tables.docx");
    };
    // Twenty tables one inside the other: sixteen stay tables.
    std::string deep = docxParagraph("outside");
    // The tables are left open here and closed together below, so each new one lands in the cell
    // of the one before, after that cell's paragraph.
    for (int level = 0; level < 20; ++level)
        deep += "<w:tbl><w:tr><w:tc>" + docxParagraph("level " + std::to_string(level));
    for (int level = 0; level < 20; ++level) deep += "</w:tc></w:tr></w:tbl>";
    const RichText nested = read(deep);
    std::size_t depth = 0;
    const std::vector<RichBlock>* blocks = &nested.blocks;
    // Goes down one level at a time: takes the first table among the blocks, then looks among the
    // blocks of its first cell. The loop ends at the level whose cell holds only paragraphs.
    while (true) {
        auto table = std::find_if(blocks->begin(), blocks->end(), [](const RichBlock& block) { return block.table(); });
        if (table == blocks->end()) break;
        ++depth;
        blocks = &table->table()->rows.at(0).cells.at(0).blocks;
    }
    EXPECT_EQ(depth, maximumTableDepth);
    // The levels below the limit lose their tables but not their text. All twenty paragraphs and
    // the one outside must come back, in document order, through the nested tables too.
    std::vector<std::string> expected{"outside"};
    for (int level = 0; level < 20; ++level) expected.push_back("level " + std::to_string(level));
    std::vector<std::string> texts;
    for (const RichParagraph* paragraph : nested.paragraphs()) texts.push_back(paragraph->text());
    EXPECT_EQ(texts, expected);

    // A row of 1,200 cells, and a cell that claims to span a thousand million columns.
    for (const std::string& cells :
         {[] {
              std::string row;
              for (int index = 0; index < 1200; ++index)
                  row += "<w:tc>" + docxParagraph("c" + std::to_string(index)) + "</w:tc>";
              return row;
          }(),
          "<w:tc><w:tcPr><w:gridSpan w:val=\"1000000000\"/></w:tcPr>" + docxParagraph("c0") + "</w:tc>"}) {
        const RichText wide = read("<w:tbl><w:tr>" + cells + "</w:tr></w:tbl>" + docxParagraph("after"));
        // The whole table gives way to its paragraphs, not only the row or cell that is too wide,
        // and what follows it is read as usual.
        for (const RichBlock& block : wide.blocks) EXPECT_FALSE(block.table());
        const auto paragraphs = wide.paragraphs();
        ASSERT_GE(paragraphs.size(), 2u);
        EXPECT_EQ(paragraphs.front()->text(), "c0");
        EXPECT_EQ(paragraphs.back()->text(), "after");
    }
}

TEST(WordDocumentReaderTest, APictureShownManyTimesIsReadOnce) {
    TemporaryFolder folder;
    DocxParts parts;
    parts.media = {{"media/red.png", solidPNG(8, 8, 255, 0, 0)}};
    std::string runs;
    for (int index = 0; index < 2000; ++index) runs += docxPictureRun("rIdMedia1", 10, 10);
    // VML image data points at the same part.
    runs +=
        "<w:r><w:pict><v:shape style=\"width:1in;height:36pt\"><v:imagedata r:id=\"rIdMedia1\" o:title=\"vml\"/>"
        "</v:shape></w:pict></w:r>";
    parts.body = "<w:p>" + runs + "</w:p>";
    writeBytes(folder.path() / "many.docx", docxPackage(parts));
    const RichText text = readDOCX(folder.path() / "many.docx");
    const auto paragraphs = text.paragraphs();
    ASSERT_EQ(paragraphs.size(), 1u);
    ASSERT_EQ(paragraphs[0]->runs.size(), 2001u);
    const auto& first = paragraphs[0]->runs.front().picture;
    ASSERT_TRUE(first && first->data);
    for (const RichRun& run : paragraphs[0]->runs) {
        ASSERT_TRUE(run.picture);
        // Comparing the pointers, not the bytes, shows that all 2,001 runs share one copy of the
        // picture. Equal copies would pass a comparison of contents while using memory for each
        // run.
        EXPECT_EQ(run.picture->data.get(), first->data.get());
    }
    const RichPicture& vml = *paragraphs[0]->runs.back().picture;
    // The size comes from the shape's style, which may mix units: 1in is 72 points and 36pt stays
    // 36. The title stands in for the alternative text, and the extension is that of the part.
    EXPECT_EQ(vml.width, 72);
    EXPECT_EQ(vml.height, 36);
    EXPECT_EQ(vml.alternativeText, "vml");
    EXPECT_EQ(vml.fileExtension, "png");
}

TEST(WordDocumentReaderTest, TextBoxesCommentsAndNotesStayOut) {
    TemporaryFolder folder;
    DocxParts parts;
    parts.body =
        "<w:p><w:r><w:t>Body text</w:t></w:r><w:r><w:drawing><wp:anchor><wp:extent cx=\"100\" cy=\"100\"/>"
        "<a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" +
        docxParagraph("Boxed away") +
        "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>"
        "<w:r><w:commentReference w:id=\"1\"/></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r>"
        "<w:r><w:t> goes on.</w:t></w:r></w:p>";
    writeBytes(folder.path() / "boxes.docx", docxPackage(parts));
    const RichText text = readDOCX(folder.path() / "boxes.docx");
    // The two pieces of body text join with nothing between them but the space that opens the
    // second. The boxed paragraph and the two references leave no text, no mark and no further
    // line.
    EXPECT_EQ(text.plainText(), "Body text goes on.\n");
}

// More paragraphs, runs and cells than a document may bring fail before they fill the memory:
// the reader stops at maximumDocumentItems, well within what they could grow to.
TEST(WordDocumentReaderTest, DocumentsOfTooManyPartsFailWithinTheirBudget) {
    // Without a working budget the memory part of this test would show nothing, so it is skipped.
    if (!test_support::addressSpaceBudgetsWork()) GTEST_SKIP() << "no address-space budgets here";
    TemporaryFolder folder;
    std::string body;
    body.reserve(3'100'000);
    // The loop runs up to and including the limit, which makes one paragraph more than is allowed.
    // An empty paragraph is the shortest item to write, so the input stays small while the items
    // read from it would not.
    for (std::size_t index = 0; index <= maximumDocumentItems; ++index) body += "<w:p/>";
    DocxParts parts;
    parts.body = body;
    writeBytes(folder.path() / "many.docx", docxPackage(parts));
    std::string records;
    // The length is given because the record is full of zero bytes, at which a plain literal would
    // end. It is a P record: the tag, a length of 3 in four bytes with the lowest first, then
    // three bytes of content.
    for (std::size_t index = 0; index <= maximumDocumentItems; ++index) records += std::string("P\3\0\0\0\0\0\0", 8);
    records += std::string("E\0\0\0\0", 5);
    // The budget is 384 MiB. The work reports through its return value: 0 only if both readers
    // refused with archiveTooLarge. A reader that finished, or refused for another reason, leaves
    // the count below 2, and running out of memory is no ImportFailure, so these handlers do not
    // take it for a refusal.
    const int code = test_support::runWithinAddressSpaceBudget(384u << 20, [&] {
        int failures = 0;
        try {
            readDOCX(folder.path() / "many.docx");
        } catch (const ImportFailure& failure) {
            if (failure.kind() == ImportFailure::Kind::archiveTooLarge) ++failures;
        }
        try {
            word_binary::decode(asBytes(records));
        } catch (const ImportFailure& failure) {
            if (failure.kind() == ImportFailure::Kind::archiveTooLarge) ++failures;
        }
        return failures == 2 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    // Elements nested beyond any document's depth are refused too.
    std::string deep;
    for (int level = 0; level < 100'001; ++level) deep += "<w:sdt>";
    parts.body = deep;
    writeBytes(folder.path() / "deep.docx", docxPackage(parts));
    try {
        readDOCX(folder.path() / "deep.docx");
        // Reached only if the reader returns, which would otherwise pass unnoticed because the
        // check sits in the handler.
        ADD_FAILURE() << "read";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind(), ImportFailure::Kind::invalidArchive);
    }
}

TEST(WordBinaryTest, LibreOfficeTablesAreTableBlocks) {
    const fs::path file =
        test_support::sourceDirectory() / "app" / "document_import" / "tests" / "fixtures" / "report-libreoffice.doc";
    const RichText text = loadAttributedDocument(file);
    const RichTable* table = nullptr;
    for (const RichBlock& block : text.blocks)
        if (block.table()) table = block.table();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 3u);
    std::vector<std::string> cells;
    for (const RichTable::Row& row : table->rows) {
        ASSERT_EQ(row.cells.size(), 2u);
        for (const RichTable::Cell& cell : row.cells) {
            // A cell is a list of blocks, so its text is gathered from its paragraphs; a block
            // that is a table has no paragraph and is passed over.
            std::string joined;
            for (const RichBlock& block : cell.blocks)
                if (block.paragraph()) joined += block.paragraph()->text();
            cells.push_back(joined);
        }
    }
    EXPECT_EQ(cells, (std::vector<std::string>{"Station", "Depth", "North", "12 m", "South", "7 m"}));
    EXPECT_EQ(table->columnWidths.size(), 2u);
    // The file's width is in twentieths of a point: 781 / 20 = 39.05.
    EXPECT_NEAR(table->columnWidths[0], 781 / 20.0, 0.01);
}

TEST(WordBinaryTest, RowCellAndPictureRecordsBuildTablesAndPictures) {
    // Every record is a tag, the length of its payload in four bytes with the lowest first, and
    // the payload. A payload of 60 bytes gives the length bytes 60, 0, 0, 0.
    auto record = [](char tag, const std::string& payload) {
        std::string out(1, tag);
        const auto size = static_cast<std::uint32_t>(payload.size());
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(size >> shift));
        return out + payload;
    };
    // Writes a number with its lowest byte first: 1440, or 0x05A0, in two bytes becomes A0 05.
    auto little = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int index = 0; index < bytes; ++index) out.push_back(static_cast<char>(value >> (8 * index)));
        return out;
    };
    // A row of two cells an inch wide; `merge` is the first cell's merge flags.
    auto row = [&](std::uint8_t merge, bool shaded) {
        // The height of 720 and the padding of 108 are twentieths of a point, read back below as
        // 36 and 5.4. The last number is the count of cells, which settles how long the rest has
        // to be.
        std::string payload =
            std::string(1, '\1') + little(720, 4) + std::string(1, '\0') + little(108, 2) + little(2, 2);
        // Two cells need three edges. The column widths are the differences between them: 1440 /
        // 20 = 72 points each.
        payload += little(0, 2) + little(1440, 2) + little(2880, 2);
        // Each cell takes 22 bytes: two for its flags, four for the shading and four for each of
        // its four borders. With the 10 bytes at the start and 6 for the edges, the payload comes
        // to 60.
        for (int cell = 0; cell < 2; ++cell) {
            payload.push_back(static_cast<char>(cell == 0 ? merge : 0));
            payload.push_back('\0');
            // The last three bytes are the red, green and blue of the shading, here pure green.
            // The length is given because the bytes include zeros.
            payload += cell == 0 && shaded ? std::string("\1\x00\xFF\x00", 4) : std::string(4, '\0');
            // The first byte of a border is its width in eighths of a point, so 8 is read back as
            // 1.
            for (int side = 0; side < 4; ++side) payload += std::string("\x08\0\0\0", 4);
        }
        return record('W', payload);
    };
    const std::string inCell = record('P', std::string("\0\0\0\1", 4));
    const Bytes png = solidPNG(4, 4, 0, 0, 255);
    // A row's cells come before the row itself: paragraphs and texts, a C at the end of each cell,
    // then the W record that says how they are laid out. The first cell starts a merge with 8 | 4
    // and goes on with 4 in the second row, where it is empty. Picture sizes are in hundredths of
    // a point, so 7200 is 72.
    const std::string stream = inCell + record('T', "merged") + record('C', "") + inCell + record('T', "b1") +
                               record('C', "") + row(8 | 4, true) + inCell + record('C', "") + inCell +
                               record('T', "b2") + record('C', "") + row(4, false) +
                               record('P', std::string("\0\0\0", 3)) + record('T', "after ") +
                               record('I', little(7200, 4) + little(3600, 4) + std::string(asText(png))) +
                               record('I', little(100, 4) + little(100, 4)) + record('E', "");
    const RichText text = word_binary::decode(asBytes(stream));
    // The two row records, with only cells between them, form one table; the paragraph after them
    // is the second block.
    ASSERT_EQ(text.blocks.size(), 2u);
    const RichTable* table = text.blocks[0].table();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columnWidths, (std::vector<double>{72, 72}));
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_TRUE(table->rows[0].header);
    EXPECT_EQ(table->rows[0].height, 36);
    ASSERT_EQ(table->rows[0].cells.size(), 2u);
    EXPECT_EQ(table->rows[0].cells[0].rowSpan, 2u);
    EXPECT_EQ(table->rows[0].cells[0].shading, (RichColor{0, 255, 0}));
    EXPECT_EQ(table->rows[0].cells[0].borders.left.width, 1);
    EXPECT_EQ(table->rows[0].cells[0].marginLeft, 5.4);
    // The continued cell is folded into the one above, as in the DOCX reader, so the only cell
    // left is "b2" in column 1.
    ASSERT_EQ(table->rows[1].cells.size(), 1u);
    EXPECT_EQ(table->rows[1].cells[0].column, 1u);
    const RichParagraph* after = text.blocks[1].paragraph();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->runs.size(), 3u);
    EXPECT_EQ(after->runs[0].text, "after ");
    ASSERT_TRUE(after->runs[1].picture);
    EXPECT_EQ(after->runs[1].picture->width, 72);
    EXPECT_EQ(after->runs[1].picture->height, 36);
    ASSERT_TRUE(after->runs[1].picture->data);
    // The picture's bytes are kept exactly as they stood in the record.
    EXPECT_EQ(*after->runs[1].picture->data, png);
    // A picture without a file is its box alone.
    ASSERT_TRUE(after->runs[2].picture);
    EXPECT_FALSE(after->runs[2].picture->data);
    // A row record whose length disagrees with its cell count is refused.
    std::string bad = row(0, false);
    // The length goes from 60 to 59 and one byte is taken off the end, so the record still ends
    // where it says and the E after it is found. What no longer fits is the payload against the 60
    // bytes that two cells need, and that alone must cause the refusal.
    bad[1] = static_cast<char>(bad[1] - 1);
    bad.pop_back();
    EXPECT_THROW(word_binary::decode(asBytes(inCell + bad + record('E', ""))), ImportFailure);
}

}  // namespace
}  // namespace quillary::document_import::word_document_pages_test
