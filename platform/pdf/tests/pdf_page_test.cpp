/*
 * Checks how an opened PDF hides pages, maps its outline, reports boxes, draws, and answers
 * questions about its text, and how it copes with damaged bytes. The tests write small PDFs into
 * the fixture's folder, open them as PDFDocument and read pages through optional PDFPage values.
 * Hiding pages changes the open document and leaves its source as it was, so a copy made from the
 * source needs the same pages hidden again. Positions are in points with y running down from the
 * shown top-left corner, except for the crop box, which stays in the file's own space.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/pdf/tests/outline_pdf.h"

namespace quillary::pdf_page_test {
namespace {

namespace fs = std::filesystem;
using test_support::DrawnPDFColor;
using test_support::DrawnPDFPage;
using test_support::TemporaryFolder;

// As 8-bit channels this is 51, 102 and 229.5, which is the 0x3366E6 the drawing tests expect; the
// half step in blue is one reason they compare with a tolerance.
const DrawnPDFColor pageBlue{0.2, 0.4, 0.9};

// Pages "Page 1" … "Page n" of 300 × 400 points.
std::vector<DrawnPDFPage> numberedPages(int count) {
    std::vector<DrawnPDFPage> pages;
    // Names count from 1 while page indexes count from 0, so "Page 1" is index 0. The expected
    // lists below depend on that offset.
    for (int number = 1; number <= count; ++number)
        pages.push_back(DrawnPDFPage().saying("Page " + std::to_string(number)));
    return pages;
}

std::vector<std::string> shownTexts(const PDFDocument& document) {
    std::vector<std::string> texts;
    // The optional page is dereferenced unchecked, which holds only because the index stays below
    // pageCount(). Reading the texts in order turns "which pages are shown" into a list that can
    // be compared in one step.
    for (std::int64_t index = 0; index < document.pageCount(); ++index) texts.push_back(document.page(index)->text());
    return texts;
}

// A page drawn on a white ARGB surface of its own size in points.
struct DrawnPage {
    // Owned by this object: created in the constructor and released in the destructor. Copying is
    // deleted because two owners would release the same reference twice.
    cairo_surface_t* surface;
    explicit DrawnPage(const PDFPage& page, bool forPrinting = false) {
        const PageSize size = page.size();
        // One pixel stands for one point, and a fraction of a point is cut off by the cast. Test
        // positions can therefore be read both as pixels and as page coordinates.
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width),
                                             static_cast<int>(size.height));
        cairo_t* context = cairo_create(surface);
        // A new ARGB surface is fully transparent. Painting it white first makes the pixels
        // opaque, so at() can drop the alpha byte without having to undo premultiplied colours.
        cairo_set_source_rgb(context, 1, 1, 1);
        cairo_paint(context);
        if (forPrinting) {
            page.drawForPrinting(context);
        } else {
            page.draw(context);
        }
        // A cairo context keeps its first error, so this one check after drawing also covers the
        // calls before it.
        EXPECT_EQ(cairo_status(context), CAIRO_STATUS_SUCCESS);
        cairo_destroy(context);
        // Cairo requires a flush before the pixel memory is read directly, as at() does.
        cairo_surface_flush(surface);
    }
    ~DrawnPage() { cairo_surface_destroy(surface); }
    DrawnPage(const DrawnPage&) = delete;
    DrawnPage& operator=(const DrawnPage&) = delete;

    // 0xRRGGBB of an opaque pixel.
    std::uint32_t at(int x, int y) const {
        // The stride is in bytes and may include padding, so the row is found by byte arithmetic
        // first and only then indexed as 32-bit pixels. The mask removes alpha from the top byte.
        const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    }
};

// Compares blue, green and red separately, each allowed to be off by 3, so 0x3366E5 passes for
// 0x3366E6. The channels are cast to int before subtracting, as an unsigned difference would wrap
// around instead of going negative.
bool isNear(std::uint32_t pixel, std::uint32_t expected) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((expected >> shift) & 0xFF)) > 3)
            return false;
    }
    return true;
}

// Gives the place of a box after its page is turned clockwise. A point (x, y) moves to (height −
// y, x), so the box's bottom edge becomes its left edge and its sides swap. On a page 200 high,
// {24, 30, 10, 12} becomes {158, 24, 12, 10}, since 200 − 30 − 12 = 158.
PDFRect turnedAQuarter(const PDFRect& box, double unturnedHeight) {
    return {unturnedHeight - box.y - box.height, box.x, box.height, box.width};
}

class PDFPageTest : public ::testing::Test {
protected:
    // Returns the path and not an open document, so that a test can open the same file several
    // times. A second call with the same name in one test would write to the same path.
    fs::path drawn(const std::string& name, const std::vector<DrawnPDFPage>& pages) {
        const fs::path path = folder_.path() / name;
        test_support::writeDrawnPDF(path, pages);
        return path;
    }
    TemporaryFolder folder_;
};

TEST_F(PDFPageTest, HiddenPagesAreLeftOutHighestFirstKeepingOnePage) {
    struct Case {
        std::vector<std::int64_t> hidden;
        std::vector<std::string> shown;
    };
    // The first two cases fix the order of removal: going down from the highest number leaves
    // "Page 1" as the page that must stay, whereas going up would leave "Page 3".
    const std::vector<Case> cases = {
        {{0, 1, 2}, {"Page 1"}},                    // the last page standing stays
        {{2, 1, 0}, {"Page 1"}},                    // in any order
        {{3}, {"Page 1", "Page 2", "Page 3"}},      // a number equal to the page count is passed over
        {{-1, 7}, {"Page 1", "Page 2", "Page 3"}},  // as is any number out of range
        {{1, 1}, {"Page 1", "Page 3"}},             // a number given twice counts once
        {{0, 2}, {"Page 2"}},                       // numbers count the pages as they were
        {{}, {"Page 1", "Page 2", "Page 3"}},
    };
    const fs::path path = drawn("three.pdf", numberedPages(3));
    for (const Case& c : cases) {
        // Opened anew for each case, because removal changes the document and would otherwise
        // carry over into the next one.
        PDFDocument document = PDFDocument::open(path);
        document.removeHiddenPages(c.hidden);
        EXPECT_EQ(shownTexts(document), c.shown) << ::testing::PrintToString(c.hidden);
        // The index just past the last shown page must give no page, even where the file had one
        // there before pages were hidden.
        EXPECT_FALSE(document.page(document.pageCount()));
        // The pages left are renumbered without gaps. After {1, 1}, "Page 3" is found at index 1
        // and reports 1 as its own index, not the 2 it had in the file.
        for (std::int64_t index = 0; index < document.pageCount(); ++index)
            EXPECT_EQ(document.page(index)->index(), index);
    }
}

TEST_F(PDFPageTest, ACopyFromTheSourceWithTheSameHiddenPagesShowsTheSamePages) {
    const fs::path path = drawn("five.pdf", numberedPages(5));
    // Indexes 3 and 0 are "Page 4" and "Page 1", which leaves pages 2, 3 and 5. They are given out
    // of order on purpose to a document where both removals matter.
    const std::vector<std::int64_t> hidden = {3, 0};

    PDFDocument fromFile = PDFDocument::open(path);
    fromFile.removeHiddenPages(hidden);
    // Stops the test if the source holds the other alternative, since std::get would then throw.
    ASSERT_TRUE(std::holds_alternative<fs::path>(fromFile.source()));
    EXPECT_EQ(std::get<fs::path>(fromFile.source()), fs::absolute(path));
    // The source leads back to the whole file, so the copy starts with all five pages and shows
    // the same ones only after the same removal.
    PDFDocument fileCopy = PDFDocument::open(fromFile.source());
    fileCopy.removeHiddenPages(hidden);
    EXPECT_EQ(shownTexts(fileCopy), (std::vector<std::string>{"Page 2", "Page 3", "Page 5"}));
    EXPECT_EQ(shownTexts(fileCopy), shownTexts(fromFile));

    // From bytes, the source is the very bytes it was opened from, not the document as shown.
    const auto bytes = std::make_shared<const Bytes>(files::readFile(path));
    PDFDocument fromBytes = PDFDocument::open(PDFSource(bytes));
    fromBytes.removeHiddenPages(hidden);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Bytes>>(fromBytes.source()));
    // Compares the shared pointers, so this passes only for the same buffer, not for an equal copy
    // of it.
    EXPECT_EQ(std::get<std::shared_ptr<const Bytes>>(fromBytes.source()), bytes);
    PDFDocument bytesCopy = PDFDocument::open(fromBytes.source());
    // All five pages are back, which shows that hiding pages in fromBytes did not touch the shared
    // bytes.
    EXPECT_EQ(bytesCopy.pageCount(), 5);
    bytesCopy.removeHiddenPages(hidden);
    EXPECT_EQ(shownTexts(bytesCopy), shownTexts(fromFile));

    // A source holding a null pointer is reported as a PDFError.
    EXPECT_THROW(PDFDocument::open(PDFSource(std::shared_ptr<const Bytes>())), PDFError);
}

TEST_F(PDFPageTest, OutlinePagesCountTheShownPages) {
    using test_support::OutlinePDFItem;
    const std::vector<OutlinePDFItem> items = {{"One", 0}, {"Two", 1}, {"Three", 2}};
    const fs::path path = folder_.write("outline.pdf", test_support::outlinePDF(3, items));
    PDFDocument document = PDFDocument::open(path);
    document.removeHiddenPages(std::vector<std::int64_t>{1});
    // With index 1 hidden, the target of "One" stays 0 and that of "Three" moves from 2 to 1.
    // "Two" keeps its place in the outline but has no page to lead to.
    const std::vector<PDFOutlineItem> expected = {{"One", 1, 0}, {"Two", 1, std::nullopt}, {"Three", 1, 1}};
    EXPECT_EQ(document.outline(), expected);
}

TEST_F(PDFPageTest, TheCropBoxIsTheFilesAndTheSizeIsItTurned) {
    // The PDF boxes are given as two corners, so [10 20 310 420] is 300 wide and 400 high. The
    // second page has no CropBox and falls back to its MediaBox, and its negative rotation checks
    // that −180 is accepted as a half turn.
    const std::string pdf = test_support::assembledPDF(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /CropBox [10 20 310 420] /Rotate 90 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Rotate -180 >>"});
    const PDFDocument document = PDFDocument::open(folder_.write("boxes.pdf", pdf));
    // The origin stays at (10, 20) as in the file, with y not flipped and the rotation not
    // applied. Only size() swaps the sides for the quarter turn, giving 400 × 300.
    EXPECT_EQ(document.page(0)->cropBox(), (PDFRect{10, 20, 300, 400}));
    EXPECT_EQ(document.page(0)->size(), (PageSize{400, 300}));
    EXPECT_EQ(document.page(1)->cropBox(), (PDFRect{0, 0, 600, 800}));
    EXPECT_EQ(document.page(1)->size(), (PageSize{600, 800}));
}

TEST_F(PDFPageTest, PagesAreDrawnUprightInTheirOwnSpaceWithTheirAnnotations) {
    // The corner square makes the direction visible: a plain fill would look the same when
    // mirrored or upside down.
    const fs::path path = drawn("drawn.pdf", {DrawnPDFPage(400, 200).filled(pageBlue).withCornerSquare(),
                                              DrawnPDFPage(400, 200).filled(pageBlue).withCornerSquare().turned(90),
                                              DrawnPDFPage(200, 300).highlighted(20, 100, 120, 30)});
    const PDFDocument document = PDFDocument::open(path);
    const std::uint32_t blue = 0x3366E6;

    const DrawnPage plain(*document.page(0));
    EXPECT_TRUE(isNear(plain.at(30, 30), 0x000000));
    // These two points would be black if the page were mirrored sideways or drawn upside down.
    EXPECT_TRUE(isNear(plain.at(370, 30), blue));
    EXPECT_TRUE(isNear(plain.at(30, 170), blue));

    // Turned clockwise: the drawn top-left corner is the shown top-right.
    ASSERT_EQ(document.page(1)->size(), (PageSize{200, 400}));
    const DrawnPage turned(*document.page(1));
    // On the 200-point-high original, (30, 30) turns to (200 − 30, 30) = (170, 30). The other two
    // points come from (30, 170) and (370, 30), the same places checked on the plain page.
    EXPECT_TRUE(isNear(turned.at(170, 30), 0x000000));
    EXPECT_TRUE(isNear(turned.at(30, 30), blue));
    EXPECT_TRUE(isNear(turned.at(170, 370), blue));

    // The highlight multiplies yellow into the white page.
    const DrawnPage annotated(*document.page(2));
    // The highlight covers x 20 to 140 and y 100 to 130. The first point is inside, the next is
    // below it and the last is to its right. Drawn upside down on this 300-point-high page it
    // would lie at y 170 to 200 and miss the first point.
    EXPECT_TRUE(isNear(annotated.at(80, 115), 0xFFFF00));
    EXPECT_TRUE(isNear(annotated.at(80, 150), 0xFFFFFF));
    EXPECT_TRUE(isNear(annotated.at(160, 115), 0xFFFFFF));
}

TEST_F(PDFPageTest, PagesDrawnForPrintingShowTheirContentUpright) {
    const fs::path path = drawn("printed.pdf", {DrawnPDFPage(400, 200).filled(pageBlue).withCornerSquare().turned(90)});
    const PDFDocument document = PDFDocument::open(path);
    // The flag sends the page through drawForPrinting. The points are those of the turned page in
    // the test before, so both ways of drawing must agree on rotation.
    const DrawnPage printed(*document.page(0), true);
    EXPECT_TRUE(isNear(printed.at(170, 30), 0x000000));
    EXPECT_TRUE(isNear(printed.at(30, 30), 0x3366E6));
    EXPECT_TRUE(isNear(printed.at(170, 370), 0x3366E6));
}

TEST_F(PDFPageTest, TextHasABoxForEachCharacterInPageSpace) {
    const fs::path path =
        drawn("text.pdf", {DrawnPDFPage(300, 200).saying("Größe am Meer"),
                           DrawnPDFPage(300, 200).saying("Größe am Meer").turned(90), DrawnPDFPage(300, 200)});
    const PDFDocument document = PDFDocument::open(path);
    const PDFPage page = *document.page(0);
    const std::string text = page.text();
    EXPECT_EQ(text, "Größe am Meer");
    const std::vector<PDFRect> boxes = page.characterBoxes();
    // In UTF-8 the text takes 15 bytes, because ö and ß take two each. A count of 15 here would
    // mean that bytes were being counted.
    ASSERT_EQ(boxes.size(), 13u);  // code points, not bytes
    EXPECT_EQ(page.characterCount(), 13);
    EXPECT_NEAR(boxes[0].x, 24, 1);
    EXPECT_LT(boxes[0].y, 40);  // the line stands on the baseline at 40
    EXPECT_GT(boxes[0].y + boxes[0].height, 36);
    // Equal positions are allowed; only a step backwards would show boxes out of reading order.
    for (std::size_t i = 1; i < boxes.size(); ++i) EXPECT_GE(boxes[i].x, boxes[i - 1].x) << i;

    auto centre = [](const PDFRect& box) { return PDFPoint{box.x + box.width / 2, box.y + box.height / 2}; };
    // Box and index must be inverses of each other: the centre of box i has to lead back to i.
    // Index 9 is the "M", past both two-byte letters and both spaces, so an offset counted in
    // bytes would show here.
    EXPECT_EQ(page.characterIndex(centre(boxes[0])), 0);
    EXPECT_EQ(page.characterIndex(centre(boxes[9])), 9);
    // A point away from the text gives nothing, not the nearest character. The NaN below must also
    // give nothing, although comparisons with it are false.
    EXPECT_EQ(page.characterIndex({5, 5}), std::nullopt);
    EXPECT_EQ(page.characterIndex({std::numeric_limits<double>::quiet_NaN(), 30}), std::nullopt);

    // On the turned page every glyph's box is the unturned one turned with it. (poppler puts the
    // box of a space between the words around it as if every line ran across.)
    const PDFPage turned = *document.page(1);
    EXPECT_EQ(turned.text(), text);
    const std::vector<PDFRect> turnedBoxes = turned.characterBoxes();
    ASSERT_EQ(turnedBoxes.size(), boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i == 5 || i == 8) continue;  // the spaces
        // 200 is the height of the page before turning, which the mapping needs; the turned page
        // is 300 high.
        const PDFRect expected = turnedAQuarter(boxes[i], 200);
        EXPECT_NEAR(turnedBoxes[i].x, expected.x, 0.5) << i;
        EXPECT_NEAR(turnedBoxes[i].y, expected.y, 0.5) << i;
        EXPECT_NEAR(turnedBoxes[i].width, expected.width, 0.5) << i;
        EXPECT_NEAR(turnedBoxes[i].height, expected.height, 0.5) << i;
    }
    EXPECT_EQ(turned.characterIndex(centre(turnedBoxes[4])), 4);

    const PDFPage blank = *document.page(2);
    EXPECT_EQ(blank.text(), "");
    EXPECT_EQ(blank.characterCount(), 0);
    // A page without text has no character to return, even for a point in the middle of it.
    EXPECT_EQ(blank.characterIndex({100, 100}), std::nullopt);
}

TEST_F(PDFPageTest, SelectionsCoverTheCharactersBetweenTheirCorners) {
    const fs::path path = drawn("selection.pdf", {DrawnPDFPage(300, 200).saying("Tides and currents")});
    const PDFPage page = *PDFDocument::open(path).page(0);
    const std::vector<PDFRect> boxes = page.characterBoxes();
    // The fixed indexes below rely on this count: 2 is the "d" of "Tides" and 8 is the "d" of
    // "and".
    ASSERT_EQ(boxes.size(), 18u);

    // From the middle of "Tides" to the middle of "and": the region starts and ends there.
    const PDFPoint from{boxes[2].x + 1, boxes[2].y + boxes[2].height / 2};
    const PDFPoint to{boxes[8].x + boxes[8].width - 1, boxes[8].y + boxes[8].height / 2};
    // The rectangle is given as origin and extent, but acts as a start and an end point. Both
    // centres lie on one line, so its height can be zero and the selection must still not be
    // empty.
    const std::vector<PDFRect> region = page.selectionRegion({from.x, from.y, to.x - from.x, to.y - from.y});
    ASSERT_FALSE(region.empty());
    // The region may come as several rectangles, so the outer edges are gathered over them and
    // compared as one span. Each rectangle must also overlap the line's height.
    double left = region[0].x, right = region[0].x + region[0].width;
    for (const PDFRect& rect : region) {
        left = std::min(left, rect.x);
        right = std::max(right, rect.x + rect.width);
        EXPECT_LT(rect.y, boxes[2].y + boxes[2].height);
        EXPECT_GT(rect.y + rect.height, boxes[2].y);
    }
    // The corners were set 1 point inside the two letters, yet the region reaches their outer
    // edges: selection takes in whole characters.
    EXPECT_NEAR(left, boxes[2].x, 0.5);
    EXPECT_NEAR(right, boxes[8].x + boxes[8].width, 0.5);

    EXPECT_TRUE(page.selectionRegion({250, 150, 10, 10}).empty());  // below the text
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(page.selectionRegion({nan, 0, 100, 100}).empty());

    // The same span's text, and none where nothing is selected.
    const std::string selected = page.selectedText({from.x, from.y, to.x - from.x, to.y - from.y});
    // Only the start and the presence of "and" are checked, which leaves open how the text treats
    // spacing or its end.
    EXPECT_EQ(selected.substr(0, 3), "des");
    EXPECT_NE(selected.find("and"), std::string::npos);
    EXPECT_EQ(page.selectedText({250, 150, 10, 10}), "");
    EXPECT_EQ(page.selectedText({nan, 0, 100, 100}), "");
}

TEST_F(PDFPageTest, DamagedCopiesFailToOpenOrReadWithoutHarm) {
    std::vector<DrawnPDFPage> pages = numberedPages(3);
    // A fill and a rotation make the pages differ, so that damage can fall on more than text.
    pages[1].fill = pageBlue;
    pages[2].rotation = 90;
    const Bytes original = files::readFile(drawn("whole.pdf", pages));
    std::vector<Bytes> damaged;
    // The lengths run from an empty file to one missing only its last byte. The last cuts fall at
    // the end of the file, where a PDF keeps the offset of its cross-reference table. The
    // subtraction needs an original longer than 40 bytes, or the unsigned length would wrap.
    for (std::size_t length : {std::size_t{0}, std::size_t{9}, original.size() / 4, original.size() / 2,
                               original.size() * 3 / 4, original.size() - 40, original.size() - 1}) {
        damaged.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // One bit flipped every few hundred bytes, each in a copy of its own.
    for (std::size_t at = 7; at < original.size(); at += original.size() / 61 + 1) {
        Bytes flipped = original;
        flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        damaged.push_back(std::move(flipped));
    }
    int opened = 0;
    for (const Bytes& bytes : damaged) {
        std::optional<PDFDocument> document;
        try {
            document = PDFDocument::open(bytes);
        } catch (const PDFError& error) {
            // Other kinds of error are accepted, but nothing is written here, so a write failure
            // would be a wrong report. An exception of another type is not caught and fails the
            // test.
            EXPECT_NE(error.kind(), PDFError::Kind::writeFailed);
            continue;
        }
        ++opened;
        // Hiding a page runs on the damaged document too, before its remaining pages are read.
        document->removeHiddenPages(std::vector<std::int64_t>{0});
        for (std::int64_t index = 0; index < document->pageCount(); ++index) {
            const std::optional<PDFPage> page = document->page(index);
            // A damaged file may count a page that cannot be loaded, so an empty result below
            // pageCount() is accepted here. For pages that load, the results are discarded: the
            // calls only have to return.
            if (!page) continue;
            (void)page->text();
            (void)page->characterIndex({30, 30});
            (void)page->selectionRegion({0, 0, 300, 400});
            (void)page->selectedText({0, 0, 300, 400});
            // A tenth of a 300 × 400 page keeps drawing cheap across dozens of copies while still
            // running through the page's content.
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 40);
            cairo_t* context = cairo_create(surface);
            cairo_scale(context, 0.1, 0.1);
            page->draw(context);
            cairo_destroy(context);
            cairo_surface_destroy(surface);
        }
    }
    // Without this, the test would pass even if every copy were refused and no page were ever
    // read.
    EXPECT_GT(opened, 0);  // flips inside page contents still open
}

}  // namespace
}  // namespace quillary::pdf_page_test
