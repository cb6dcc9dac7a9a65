/*
 * Checks two things about PDF papers: the width to height ratio that pageAspect picks for a whole
 * document, and how paper requests compare and hash. The ratio tests write small PDF files into a
 * temporary folder, open them and compare the result with a ratio worked out by hand, using page
 * sizes chosen so that sampling the wrong pages would show. The request tests start from one
 * filled-in request and alter copies of it, since two requests may count as the same paper just
 * when all their fields agree.
 */
#include "app/reader/pdf_paper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/pdf/tests/outline_pdf.h"

namespace quillary::reader::pdf_paper_test {
namespace {

namespace fs = std::filesystem;
using test_support::DrawnPDFPage;
using test_support::TemporaryFolder;

class PageAspectTest : public ::testing::Test {
protected:
    // Numbers the file by made_, so a second call within one test writes a new file instead of
    // replacing one that an earlier document was opened from.
    PDFDocument drawn(const std::vector<DrawnPDFPage>& pages) {
        const fs::path path = folder_.path() / ("pages" + std::to_string(++made_) + ".pdf");
        test_support::writeDrawnPDF(path, pages);
        return PDFDocument::open(path);
    }
    TemporaryFolder folder_;
    int made_ = 0;
};

TEST_F(PageAspectTest, TheMedianOfThePortraitPagesAndTheDefaultWithoutPages) {
    EXPECT_DOUBLE_EQ(pageAspect(drawn(std::vector<DrawnPDFPage>(100, DrawnPDFPage(600, 800)))), 0.75);
    // A valid catalog over a page tree without kids, so the document opens and reports zero pages;
    // the result is then the default ratio of 0.72.
    const std::string empty =
        test_support::assembledPDF({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    const PDFDocument none = PDFDocument::open(folder_.write("empty.pdf", empty));
    ASSERT_EQ(none.pageCount(), 0);
    EXPECT_DOUBLE_EQ(pageAspect(none), 0.72);
}

TEST_F(PageAspectTest, AtMostTwentyFourPagesSpreadEvenlyAreSampled) {
    // Page i of the sampled ones is (100 + 10 i) wide and 1000 high; the others are five times as
    // wide as high, so sampling any of them moves the median.
    auto sampled = [](int i) { return DrawnPDFPage(100.0 + 10 * i, 1000); };
    const DrawnPDFPage wide(5000, 1000);

    // Of 30 pages, 0 to 23: the median of 24 ratios is the upper middle one, page 12's.
    std::vector<DrawnPDFPage> thirty;
    // Ratios run from 0.10 for page 0 in steps of 0.01, so page 12 gives 220 / 1000 = 0.22.
    for (int i = 0; i < 30; ++i) thirty.push_back(i < 24 ? sampled(i) : wide);
    EXPECT_DOUBLE_EQ(pageAspect(drawn(thirty)), 0.22);

    // Of 48 pages, every second one.
    std::vector<DrawnPDFPage> fortyEight;
    // 48 pages over 24 samples is a step of two. The even pages carry the same 24 ratios as
    // before, so the median is 0.22 again.
    for (int i = 0; i < 48; ++i) fortyEight.push_back(i % 2 == 0 ? sampled(i / 2) : wide);
    EXPECT_DOUBLE_EQ(pageAspect(drawn(fortyEight)), 0.22);

    // Of 3 pages, all three, and the middle one of an odd count.
    EXPECT_DOUBLE_EQ(pageAspect(drawn({sampled(30), wide, sampled(0)})), 0.4);
}

TEST_F(PageAspectTest, PagesCountTurnedAndPagesWithoutAreaArePassedOver) {
    // Turned by 90 or 270 degrees, 800 x 400 counts as 400 x 800, a ratio of 0.5. The ratios are
    // 0.5, 0.5 and 2, with 0.5 in the middle; ignoring the turn would give 2.
    EXPECT_DOUBLE_EQ(pageAspect(drawn({DrawnPDFPage(800, 400).turned(90), DrawnPDFPage(800, 400).turned(270),
                                       DrawnPDFPage(800, 400)})),
                     0.5);
    // One page without height, one without width and one of 300 x 600, which alone has a usable
    // ratio.
    const std::string flat = test_support::assembledPDF({"<< /Type /Catalog /Pages 2 0 R >>",
                                                         "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 0] >>",
                                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 300] >>",
                                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 600] >>"});
    EXPECT_DOUBLE_EQ(pageAspect(PDFDocument::open(folder_.write("flat.pdf", flat))), 0.5);
    // When the sole page is passed over there is nothing to take a median of, so the default
    // applies as it does for an empty document.
    const std::string onlyFlat =
        test_support::assembledPDF({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 0] >>"});
    EXPECT_DOUBLE_EQ(pageAspect(PDFDocument::open(folder_.write("only_flat.pdf", onlyFlat))), 0.72);
}

TEST(PDFPaperRequestTest, EqualityAndHashingCoverEveryField) {
    const PDFPaperRequest base{.pages = {2, 3},
                               .width = 1280,
                               .height = 800,
                               .scale = 2,
                               .rightToLeft = false,
                               .spread = true,
                               .marks = {{.page = 3, .x = 10, .y = 20, .width = 30, .height = 8}}};
    const PDFPaperRequestHash hash;
    // Each entry changes one thing. The pages {3, 2} hold the same numbers as the base in another
    // order, and the last entry repeats an equal mark, so order and count matter too.
    const std::vector<std::function<void(PDFPaperRequest&)>> changes = {
        [](PDFPaperRequest& r) { r.pages = {2}; },         [](PDFPaperRequest& r) { r.pages = {3, 2}; },
        [](PDFPaperRequest& r) { r.width = 1281; },        [](PDFPaperRequest& r) { r.height = 799.5; },
        [](PDFPaperRequest& r) { r.scale = 1; },           [](PDFPaperRequest& r) { r.rightToLeft = true; },
        [](PDFPaperRequest& r) { r.spread = false; },      [](PDFPaperRequest& r) { r.marks.clear(); },
        [](PDFPaperRequest& r) { r.marks[0].page = 2; },   [](PDFPaperRequest& r) { r.marks[0].x = 11; },
        [](PDFPaperRequest& r) { r.marks[0].y = 21; },     [](PDFPaperRequest& r) { r.marks[0].width = 31; },
        [](PDFPaperRequest& r) { r.marks[0].height = 9; }, [](PDFPaperRequest& r) { r.marks.push_back(r.marks[0]); },
    };
    std::vector<std::size_t> hashes{hash(base)};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy for each change keeps the differences from adding up.
        PDFPaperRequest changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << i;
        hashes.push_back(hash(changed));
    }
    // Not a promise of hashing, but these differ: every field goes into the hash.
    std::sort(hashes.begin(), hashes.end());
    // Sorting puts equal hashes side by side, so this compares all 15 with one another, not just
    // with the base.
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());

    PDFPaperRequest copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(hash(copy), hash(base));
    // The two zeros compare equal but differ in their sign bit. Equal requests must hash alike, or
    // a lookup by hash could miss a paper that is there.
    copy.marks[0].x = -0.0;
    PDFPaperRequest zero = base;
    zero.marks[0].x = 0.0;
    EXPECT_EQ(copy, zero);
    EXPECT_EQ(hash(copy), hash(zero));
}

}  // namespace
}  // namespace quillary::reader::pdf_paper_test
