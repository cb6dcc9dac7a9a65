/*
 * Checks the arithmetic that places PDF pages in a view, with no document or drawing involved.
 * pdfRowPages says which pages share a row, layoutPDFPages turns page sizes, options and a view
 * size into frames, and pdfSizeToFitScale gives the scale at which the pages fit. The expected
 * numbers follow from small page sizes, mostly 300 × 400, so each can be worked out by hand.
 */
#include "app/reader/pdf_page_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quillary::reader::pdf_page_layout_test {
namespace {

using Pages = std::vector<std::int64_t>;

std::vector<PageSize> sizes(int count, PageSize size = {300, 400}) { return std::vector<PageSize>(count, size); }

TEST(PDFPageLayoutTest, TwoUpPairsFollowBookMode) {
    struct Case {
        std::int64_t count;
        std::int64_t index;
        bool asBook;
        Pages row;
    };
    // As a book, page 0 stands alone and the pairs are 1–2 and 3–4; otherwise they are 0–1 and
    // 2–3. A page whose partner is past the end keeps a row to itself, as page 3 of 4 does in a
    // book. An index outside the document gives an empty row.
    const std::vector<Case> cases = {
        {5, 0, true, {0}},     {5, 1, true, {1, 2}},  {5, 2, true, {1, 2}},  {5, 4, true, {3, 4}}, {4, 3, true, {3}},
        {5, 0, false, {0, 1}}, {5, 1, false, {0, 1}}, {5, 3, false, {2, 3}}, {5, 4, false, {4}},   {1, 0, true, {0}},
        {1, 0, false, {0}},    {5, 5, false, {}},     {5, -1, true, {}},     {0, 0, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pdfRowPages(c.count, c.index, PDFDisplayMode::twoUp, c.asBook), c.row)
            << c.count << " pages, " << c.index << (c.asBook ? " as a book" : "");
    }
    // Outside two-up a row is the page itself, whether or not asBook is set.
    EXPECT_EQ(pdfRowPages(5, 1, PDFDisplayMode::singlePage, true), Pages{1});
    EXPECT_EQ(pdfRowPages(5, 2, PDFDisplayMode::singlePageContinuous, false), Pages{2});
}

TEST(PDFPageLayoutTest, TheContinuousColumnStacksEveryPageWithItsMargins) {
    const std::vector<PageSize> pages = {{300, 400}, {200, 100}, {300, 400}};
    // Margins are scaled with the page: 300 × 400 becomes 308 × 408 and then 616 × 816. A frame
    // leaves the margins out, which is why the first one starts 4 × 2 = 8 points down.
    const PDFLayoutOptions options{.margins = {4, 4, 4, 4}, .scale = 2};
    const PDFPageLayout layout = layoutPDFPages(pages, options, 0, {1000, 500});
    ASSERT_EQ(layout.pages.size(), 3u);
    EXPECT_EQ(layout.width, 1000);  // the view is wider than the widest page
    EXPECT_EQ(layout.height, (408 + 108 + 408) * 2);
    EXPECT_DOUBLE_EQ(layout.pages[0].frame.y, 8);
    EXPECT_DOUBLE_EQ(layout.pages[0].frame.x, (1000 - 616) / 2.0 + 8);
    EXPECT_DOUBLE_EQ(layout.pages[1].frame.y, 816 + 8);
    EXPECT_DOUBLE_EQ(layout.pages[1].frame.width, 400);
    EXPECT_DOUBLE_EQ(layout.pages[2].frame.y, 816 + 216 + 8);

    EXPECT_EQ(layout.pageAt({500, 20}, false), 0);
    EXPECT_EQ(layout.pageAt({500, 820}, false), std::nullopt);  // in the break between pages
    // The break runs from 808, where page 0 ends, to 824, where page 1 begins. With the flag set
    // the nearer page answers, and 820 is 4 points from page 1 but 12 from page 0.
    EXPECT_EQ(layout.pageAt({500, 820}, true), 1);
    EXPECT_EQ(layout.pageAt({5, 5}, false), std::nullopt);
    EXPECT_EQ(layout.pageAt({std::numeric_limits<double>::quiet_NaN(), 5}, true), std::nullopt);
    // The rectangle covers 700 to 900 downwards. It meets page 0, which ends at 808, and page 1,
    // which starts at 824, but not page 2 at 1040.
    EXPECT_EQ(layout.pagesIn({0, 700, 1000, 200}), (Pages{0, 1}));
    EXPECT_EQ(layout.pagesIn({0, 2000, 1000, 200}), Pages{});

    // Fit to width: the widest page with its margins fills the view's width.
    EXPECT_DOUBLE_EQ(pdfSizeToFitScale(pages, options, 0, {616, 500}), 2);
    // A scale of 0 means that there is no fit, so a caller has to check for it before using the
    // answer.
    EXPECT_EQ(pdfSizeToFitScale(pages, options, 0, {0, 500}), 0);
    EXPECT_EQ(pdfSizeToFitScale({}, options, 0, {600, 500}), 0);
}

TEST(PDFPageLayoutTest, TwoUpShowsTheCurrentPairMirroredRightToLeft) {
    PDFLayoutOptions options{.mode = PDFDisplayMode::twoUp, .asBook = true};
    const std::vector<PageSize> pages = sizes(5);
    // The current page 2 brings in its whole row, pages 1 and 2. The pair is 600 wide, which
    // leaves (800 - 600) / 2 = 100 on each side.
    PDFPageLayout layout = layoutPDFPages(pages, options, 2, {800, 600});
    ASSERT_EQ(layout.pages.size(), 2u);
    EXPECT_EQ(layout.pages[0].index, 1);
    EXPECT_DOUBLE_EQ(layout.pages[0].frame.x, 100);  // the pair is centred in the view
    EXPECT_DOUBLE_EQ(layout.pages[1].frame.x, 400);
    EXPECT_DOUBLE_EQ(layout.pages[0].frame.y, 100);

    options.rightToLeft = true;
    layout = layoutPDFPages(pages, options, 2, {800, 600});
    // Only the places change over: the pages keep their indexes, so find() still reaches them by
    // number.
    EXPECT_DOUBLE_EQ(layout.find(1)->frame.x, 400);
    EXPECT_DOUBLE_EQ(layout.find(2)->frame.x, 100);

    options.asBook = false;
    options.rightToLeft = false;
    layout = layoutPDFPages(pages, options, 0, {800, 600});
    EXPECT_EQ(layout.find(0)->frame.x, 100);
    EXPECT_NE(layout.find(1), nullptr);
    // The whole pair fits: the lesser of the width and height fits.
    EXPECT_DOUBLE_EQ(pdfSizeToFitScale(pages, options, 0, {800, 600}), 800.0 / 600);
    EXPECT_DOUBLE_EQ(pdfSizeToFitScale(pages, options, 0, {1200, 2000}), 2);
}

TEST(PDFPageLayoutTest, TheHorizontalRunGoesFromTheLeadingEdge) {
    PDFLayoutOptions options{.direction = PDFDisplayDirection::horizontal};
    const std::vector<PageSize> pages = sizes(3);
    PDFPageLayout layout = layoutPDFPages(pages, options, 0, {500, 800});
    EXPECT_EQ(layout.width, 900);
    EXPECT_DOUBLE_EQ(layout.find(0)->frame.x, 0);
    EXPECT_DOUBLE_EQ(layout.find(2)->frame.x, 600);
    EXPECT_DOUBLE_EQ(layout.find(0)->frame.y, 200);
    options.rightToLeft = true;
    layout = layoutPDFPages(pages, options, 0, {500, 800});
    EXPECT_DOUBLE_EQ(layout.find(0)->frame.x, 600);
    EXPECT_DOUBLE_EQ(layout.find(2)->frame.x, 0);
    // A horizontal run is fitted by height, 800 / 400 = 2, whatever the view's width.
    EXPECT_DOUBLE_EQ(pdfSizeToFitScale(pages, options, 0, {500, 800}), 2);
}

TEST(PDFPageLayoutTest, BadSizesAndScalesLayOutWithoutHarm) {
    const std::vector<PageSize> pages = {{0, 0}, {-5, 10}, {300, 400}};
    for (const double scale :
         {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        const PDFPageLayout layout = layoutPDFPages(pages, {.scale = scale}, 0, {100, 100});
        // Pages without a usable size keep their entry at zero width, so positions in the list
        // still match page indexes.
        ASSERT_EQ(layout.pages.size(), 3u);
        EXPECT_EQ(layout.pages[2].frame.width, 300);  // as at scale 1
        EXPECT_EQ(layout.pages[1].frame.width, 0);
    }
    EXPECT_TRUE(layoutPDFPages({}, {}, 0, {100, 100}).pages.empty());
    // A current page outside the document shows the nearest row.
    EXPECT_EQ(layoutPDFPages(pages, {.mode = PDFDisplayMode::singlePage}, 99, {100, 100}).pages[0].index, 2);
}

}  // namespace
}  // namespace quillary::reader::pdf_page_layout_test
