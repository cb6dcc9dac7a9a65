/*
 * Adds search highlights to the pages of a drawn PDF and checks how many there are, where they lie
 * and how they are painted. addSearchHighlights puts annotations on the page it is given and
 * returns handles to them, searchMarks turns those handles into plain page rectangles, and
 * removeSearchHighlights takes the annotations off again. Positions are compared in the space of
 * the page as shown, including a page with a quarter turn.
 */
#include "app/reader/pdf_search_highlights.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/drawn_pdf.h"

namespace quillary::reader::pdf_search_highlights_test {
namespace {

using test_support::DrawnPDFPage;

class ReaderSearchHighlightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Page 0 has two matches in different case, page 1 has no text, and page 2 is drawn 400 by
        // 200 and turned, so it shows as 200 by 400.
        test_support::writeDrawnPDF(path_, {DrawnPDFPage().saying("Page one, PAGE two"), DrawnPDFPage(300, 400),
                                            DrawnPDFPage(400, 200).saying("Turned page").turned(90)});
        document_ = PDFDocument::open(path_);
    }

    test_support::TemporaryFolder folder_{"quillary-reader-highlights"};
    // Built from folder_, which therefore has to be declared first.
    std::filesystem::path path_ = folder_.path() / "book.pdf";
    std::optional<PDFDocument> document_;
};

TEST_F(ReaderSearchHighlightsTest, EveryMatchOfTheFoldedQueryIsMarkedOnItsPage) {
    const PDFPage page = *document_->page(0);
    // The query is trimmed and case is ignored, so it finds both "Page" and "PAGE".
    const std::vector<PDFSearchHighlight> highlights = addSearchHighlights("  page ", page);
    ASSERT_EQ(highlights.size(), 2u);
    const std::vector<PDFSearchMark> marks = searchMarks(highlights);
    ASSERT_EQ(marks.size(), 2u);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const PDFRect& bounds = highlights[i].bounds();
        EXPECT_EQ(marks[i], (PDFSearchMark{0, bounds.x, bounds.y, bounds.width, bounds.height}));
    }
    // Left to right along the line, over the words (14-point type on a baseline at 40).
    EXPECT_LT(marks[0].x, marks[1].x);
    EXPECT_LT(marks[0].y, 40);
    EXPECT_GT(marks[0].y + marks[0].height, 30);

    // A query of spaces is empty once trimmed and must mark nothing.
    EXPECT_TRUE(addSearchHighlights("   ", page).empty());
    EXPECT_TRUE(addSearchHighlights("absent", page).empty());
    EXPECT_TRUE(addSearchHighlights("page", *document_->page(1)).empty());
    // The two highlights from the first search are still there, and the searches without a match
    // added none.
    EXPECT_EQ(page.annotationCount(), 2);
}

TEST_F(ReaderSearchHighlightsTest, AMarkOnATurnedPageLiesInTheShownSpaceOverItsWords) {
    const PDFPage page = *document_->page(2);
    ASSERT_EQ(page.size(), (PageSize{200, 400}));
    const std::vector<PDFSearchHighlight> highlights = addSearchHighlights("turned", page);
    ASSERT_EQ(highlights.size(), 1u);
    const std::vector<PDFRect> boxes = page.characterBoxes();
    const PDFRect& mark = highlights[0].bounds();
    // The text runs downwards on the shown page: the mark is tall and narrow, over the letters.
    EXPECT_GT(mark.height, mark.width);
    // The page's text starts with the match, so the first six boxes are the letters of "Turned",
    // and the mark must enclose each one.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_LE(mark.x, boxes[i].x);
        EXPECT_LE(mark.y, boxes[i].y);
        EXPECT_GE(mark.x + mark.width, boxes[i].x + boxes[i].width);
        EXPECT_GE(mark.y + mark.height, boxes[i].y + boxes[i].height);
    }
    // poppler keeps it on the page before its quarter turn, y upwards.
    const PDFRect stored = highlights[0].annotationRect();
    // The turn swaps the axes: a mark at (20, 30) measuring 10 by 60 would be stored at (30, 20)
    // measuring 60 by 10.
    EXPECT_NEAR(stored.x, mark.y, 1e-6);
    EXPECT_NEAR(stored.y, mark.x, 1e-6);
    EXPECT_NEAR(stored.width, mark.height, 1e-6);
    EXPECT_NEAR(stored.height, mark.width, 1e-6);
    // And draws it where the mark is: the white inside it turns yellow.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 400);
    cairo_t* context = cairo_create(surface);
    // A new image surface starts out black, so white is painted under the page to give the pixel
    // checks a known background.
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    page.draw(context);
    cairo_destroy(context);
    // Cairo may hold back drawing, so it is flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    // The stride is in bytes, so the row is found on the byte pointer before the cast; x then
    // counts whole 32-bit pixels.
    auto pixel = [&](double x, double y) {
        return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                      static_cast<int>(y) *
                                                          cairo_image_surface_get_stride(surface))[static_cast<int>(x)];
    };
    // The low byte of an RGB24 pixel is blue. Sampling 1.5 inside the corner avoids the mark's
    // blended edge.
    EXPECT_LT(pixel(mark.x + 1.5, mark.y + 1.5) & 0xff, 0xc0u);                     // yellow: little blue
    EXPECT_EQ(pixel(mark.x + mark.width + 3, mark.y + 1.5) & 0xffffff, 0xffffffu);  // white beside it
    cairo_surface_destroy(surface);
    removeSearchHighlights(highlights);
    EXPECT_EQ(page.annotationCount(), 0);
}

}  // namespace
}  // namespace quillary::reader::pdf_search_highlights_test
