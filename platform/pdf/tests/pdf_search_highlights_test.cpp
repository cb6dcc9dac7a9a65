/*
 * Checks that text ranges on a PDF page become highlight annotations, and that those can be taken
 * off again. Each test writes a PDF, opens it, and passes ranges in the page's text to
 * addSearchHighlights, which puts annotations on the page and returns a handle for each. The
 * handles give the bounds to compare with the character boxes, and removeSearchHighlights takes
 * them back. Annotations belong to the document's page, so a page object fetched before the change
 * and one fetched after it must count the same.
 */
#include "platform/pdf/pdf_search_highlights.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/drawn_pdf.h"

namespace quillary::pdf_search_highlights_test {
namespace {

namespace fs = std::filesystem;
using test_support::DrawnPDFPage;
using test_support::TemporaryFolder;

// A 300 × 400 page per entry, each line of the entry's text 20 points below the one before.
void writeLinedPDF(const fs::path& path, const std::vector<std::vector<std::string>>& pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 400);
    cairo_t* context = cairo_create(surface);
    for (const std::vector<std::string>& lines : pages) {
        cairo_set_source_rgb(context, 0, 0, 0);
        cairo_select_font_face(context, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(context, 14);
        // Starts again for each page, so the first line stands at 40 and the second at 60.
        double baseline = 40;
        for (const std::string& line : lines) {
            cairo_move_to(context, 24, baseline);
            cairo_show_text(context, line.c_str());
            baseline += 20;
        }
        // Called even when there were no lines, so an empty entry still becomes a page, one
        // without text.
        cairo_show_page(context);
    }
    cairo_destroy(context);
    // Finishing writes out the rest of the file, so it has to come before the status check for
    // write errors to show, and before anyone opens the path.
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

// The UTF-16 range of `from` … the end of `to` in the page's (ASCII) text.
PDFTextRange asciiRange(const std::string& text, const std::string& from, const std::string& to) {
    // In ASCII text a byte offset equals a UTF-16 offset, so find() can be used directly. The
    // search for `to` begins at `start`, so passing the same word twice gives the range of that
    // word alone, and the upper bound lies one past its last letter.
    const std::size_t start = text.find(from);
    const std::size_t end = text.find(to, start);
    EXPECT_NE(start, std::string::npos) << from;
    EXPECT_NE(end, std::string::npos) << to;
    return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end + to.size())};
}

// Unites the boxes from first to last, both included, and adds a margin of 1 point on all sides,
// the size a highlight is expected to have. Edges at 24 and 60 give x = 23 and a width of 38.
PDFRect unitedBoxes(const std::vector<PDFRect>& boxes, std::size_t first, std::size_t last) {
    double left = boxes[first].x, top = boxes[first].y;
    double right = left + boxes[first].width, bottom = top + boxes[first].height;
    for (std::size_t i = first; i <= last; ++i) {
        left = std::min(left, boxes[i].x);
        top = std::min(top, boxes[i].y);
        right = std::max(right, boxes[i].x + boxes[i].width);
        bottom = std::max(bottom, boxes[i].y + boxes[i].height);
    }
    return {left - 1, top - 1, right - left + 2, bottom - top + 2};
}

void expectNear(const PDFRect& actual, const PDFRect& expected) {
    // The values come from the same doubles by slightly different sums, so only rounding is
    // allowed for.
    EXPECT_NEAR(actual.x, expected.x, 1e-6);
    EXPECT_NEAR(actual.y, expected.y, 1e-6);
    EXPECT_NEAR(actual.width, expected.width, 1e-6);
    EXPECT_NEAR(actual.height, expected.height, 1e-6);
}

class PDFSearchHighlightsTest : public ::testing::Test {
protected:
    TemporaryFolder folder_{"quillary-pdf-highlights"};
};

TEST_F(PDFSearchHighlightsTest, AMatchOverTwoLinesGetsOneAnnotationPerLineOverItsBoxes) {
    const fs::path path = folder_.path() / "lines.pdf";
    writeLinedPDF(path, {{"The quick brown", "fox jumps over"}});
    PDFDocument document = PDFDocument::open(path);
    const PDFPage page = *document.page(0);
    const std::string text = page.text();
    const std::vector<PDFRect> boxes = page.characterBoxes();
    // The range crosses the line break, from the end of the first line into the start of the
    // second.
    const PDFTextRange range = asciiRange(text, "brown", "fox");

    const std::vector<PDFSearchHighlight> highlights = addSearchHighlights(page, std::vector{range});
    // One range gives two highlights. This has to stop the test on failure, since both are indexed
    // below.
    ASSERT_EQ(highlights.size(), 2u) << text;
    EXPECT_EQ(page.annotationCount(), 2);
    const std::size_t brown = text.find("brown");
    const std::size_t fox = text.find("fox");
    // The last index is included, so five letters end at + 4 and three at + 2.
    expectNear(highlights[0].bounds(), unitedBoxes(boxes, brown, brown + 4));
    expectNear(highlights[1].bounds(), unitedBoxes(boxes, fox, fox + 2));
    // Highlights come from top to bottom. The 1 point allowed is for the margins, which may let
    // neighbouring lines touch or slightly overlap.
    EXPECT_LT(highlights[0].bounds().y + highlights[0].bounds().height, highlights[1].bounds().y + 1);
    for (const PDFSearchHighlight& highlight : highlights) {
        EXPECT_EQ(highlight.pageIndex(), 0);
        // The annotation holds the same rectangle, y upwards from the foot of the page.
        const PDFRect stored = highlight.annotationRect();
        // On a page 400 high, the lower edge in PDF space is 400 less the top and the height:
        // bounds at y 28 with height 16 are stored at y 356.
        expectNear(stored, {highlight.bounds().x, 400 - highlight.bounds().y - highlight.bounds().height,
                            highlight.bounds().width, highlight.bounds().height});
    }
    // The annotations are on the page of the document, for every later look at it.
    EXPECT_EQ(document.page(0)->annotationCount(), 2);

    // Drawn, the words under the first one are tinted yellow (no blue left in the page's white).
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 400);
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    page.draw(context);
    cairo_destroy(context);
    cairo_surface_flush(surface);
    const PDFRect first = highlights[0].bounds();
    // One point in from the corner is inside the highlight but at its edge, so the pixel shows the
    // tint on white paper and not the black of a letter.
    const int x = static_cast<int>(first.x + 1);
    const int y = static_cast<int>(first.y + 1);
    // The row offset is added in bytes and x in whole 32-bit pixels, so the cast has to come
    // between the two.
    const auto* pixel = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                               y * cairo_image_surface_get_stride(surface)) +
                        x;
    // High red rules out black ink, and low blue rules out untouched white; a yellow tint passes
    // both.
    EXPECT_GT((*pixel >> 16) & 0xff, 0xe0u);  // red
    EXPECT_LT(*pixel & 0xff, 0xc0u);          // blue
    cairo_surface_destroy(surface);
}

TEST_F(PDFSearchHighlightsTest, RangesOutsideTheTextAndPagesWithoutTextGetNone) {
    const fs::path path = folder_.path() / "pages.pdf";
    writeLinedPDF(path, {{"Only words"}, {}});
    PDFDocument document = PDFDocument::open(path);
    const PDFPage words = *document.page(0);
    const std::int64_t units = static_cast<std::int64_t>(words.text().size());
    // In order: starting before the text, empty, reversed, running one past the end, and starting
    // at the end. A range that is partly inside is refused whole, not cut to fit.
    const std::vector<PDFTextRange> outside{{-1, 3}, {4, 4}, {5, 2}, {units - 2, units + 1}, {units, units + 3}};
    for (const PDFTextRange& range : outside) {
        EXPECT_TRUE(addSearchHighlights(words, std::vector{range}).empty())
            << range.lowerBound << " " << range.upperBound;
    }
    // The marks beside them still count.
    EXPECT_EQ(addSearchHighlights(words, std::vector{outside[0], PDFTextRange{0, 4}, outside[3]}).size(), 1u);

    const PDFPage blank = *document.page(1);
    EXPECT_EQ(blank.text(), "");
    // The range would be valid in any text of one character or more; here there is none, and no
    // annotation may be left behind.
    EXPECT_TRUE(addSearchHighlights(blank, std::vector{PDFTextRange{0, 1}}).empty());
    EXPECT_EQ(blank.annotationCount(), 0);
}

TEST_F(PDFSearchHighlightsTest, RemovingTheHighlightsLeavesThePagesOwnAnnotations) {
    const fs::path path = folder_.path() / "annotated.pdf";
    // The page brings an annotation of its own, so removal has to go by the handles it is given;
    // clearing the whole page would leave 0 where 1 is expected.
    test_support::writeDrawnPDF(path, {DrawnPDFPage().saying("Page with a note").highlighted(20, 60, 100, 30)});
    PDFDocument document = PDFDocument::open(path);
    const PDFPage page = *document.page(0);
    ASSERT_EQ(page.annotationCount(), 1);
    const std::string text = page.text();
    const std::vector<PDFSearchHighlight> highlights =
        addSearchHighlights(page, std::vector{asciiRange(text, "Page", "Page"), asciiRange(text, "note", "note")});
    ASSERT_EQ(highlights.size(), 2u);
    // The page's own annotation plus one for each of the two words.
    EXPECT_EQ(page.annotationCount(), 3);

    removeSearchHighlights(highlights);
    EXPECT_EQ(page.annotationCount(), 1);
    // The page is fetched again to show that the removal reached the document and not only this
    // page object.
    EXPECT_EQ(document.page(0)->annotationCount(), 1);
    // Taken off once: a second removal changes nothing.
    removeSearchHighlights(highlights);
    EXPECT_EQ(page.annotationCount(), 1);
}

}  // namespace
}  // namespace quillary::pdf_search_highlights_test
