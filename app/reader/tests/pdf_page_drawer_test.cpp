/*
 * Draws single pages of a small test book through PDFPageDrawer and checks the pixels, the reuse
 * of drawn images and the answers to bad input. The fixture writes the book to a temporary folder,
 * and each test builds its own drawer on it. The drawer is given the same loop that the test runs,
 * so a drawing makes progress only while the test drives that loop. A refused drawing comes back
 * as an empty image, a cancelled one as an exception.
 */
#include "app/reader/pdf_page_drawer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/reader/tests/reader_test_pdfs.h"
#include "base/async/cancellation.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"

namespace quillary::reader::pdf_page_drawer_test {
namespace {

namespace fs = std::filesystem;
using namespace quillary::reader::testing;
using test_support::TemporaryFolder;

class PDFPageDrawerTest : public ::testing::Test {
protected:
    PDFPageDrawerTest() : book_(folder_.path() / "book.pdf") { writeReaderBook(book_); }

    SharedPageImage draw(PDFPageDrawer& drawer, PDFPageDrawing drawing) {
        return runOnLoop(loop_, drawer.draw(drawing));
    }

    // The order matters: book_ is built from folder_.path(), so folder_ has to be initialised
    // first.
    TemporaryFolder folder_;
    fs::path book_;
    ManualExecutor loop_;
};

TEST_F(PDFPageDrawerTest, DrawsThePageAtItsPixelSizeAndKeepsIt) {
    PDFPageDrawer drawer(book_, {}, loop_);
    const SharedPageImage blue = draw(drawer, {0, 150, 200});
    ASSERT_TRUE(blue);
    EXPECT_EQ(blue->width(), 150);
    EXPECT_EQ(blue->height(), 200);
    EXPECT_TRUE(pixelNear(blue->pixel(75, 150), bluePixel));
    EXPECT_EQ(draw(drawer, {0, 150, 200}), blue);  // kept
    // The same page at another size is an image of its own, so the size is part of what a kept
    // image is found by.
    EXPECT_NE(draw(drawer, {0, 300, 400}), blue);
    // The turned page stands upright: its square at the top right.
    const SharedPageImage turned = draw(drawer, {3, 200, 400});
    ASSERT_TRUE(turned);
    EXPECT_TRUE(pixelNear(turned->pixel(170, 30), blackPixel));
    EXPECT_TRUE(pixelNear(turned->pixel(30, 30), purplePixel));
}

TEST_F(PDFPageDrawerTest, TheCopyShowsTheSamePagesAsTheDocument) {
    // Bytes and a hidden list: shown page 0 is the file's green page 1.
    auto bytes = std::make_shared<const Bytes>(files::readFile(book_));
    PDFPageDrawer drawer(bytes, {0}, loop_);
    const SharedPageImage green = draw(drawer, {0, 30, 40});
    ASSERT_TRUE(green);
    EXPECT_TRUE(pixelNear(green->pixel(15, 30), greenPixel));
}

TEST_F(PDFPageDrawerTest, BadDrawingsAnswerNone) {
    PDFPageDrawer drawer(book_, {}, loop_);
    // The book's pages are 0 to 4, so 5 and -1 miss it on either side. The last drawing asks for
    // 100 million pixels.
    for (const PDFPageDrawing drawing :
         {PDFPageDrawing{5, 10, 10}, PDFPageDrawing{-1, 10, 10}, PDFPageDrawing{0, 0, 10}, PDFPageDrawing{0, 10, -4},
          PDFPageDrawing{0, 20'000, 10}, PDFPageDrawing{0, 10'000, 10'000}}) {
        EXPECT_FALSE(draw(drawer, drawing)) << drawing.page << " " << drawing.width << "×" << drawing.height;
    }
    // A damaged file draws nothing, and nothing throws.
    const fs::path damaged = folder_.path() / "damaged.pdf";
    const Bytes whole = files::readFile(book_);
    // The first third of the file still begins like a PDF but lacks its end, where a reader looks
    // for the cross-reference table.
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3));
    files::writeFileAtomically(damaged, part);
    PDFPageDrawer broken(damaged, {}, loop_);
    EXPECT_FALSE(draw(broken, {0, 30, 40}));
    PDFPageDrawer missing(folder_.path() / "none.pdf", {}, loop_);
    EXPECT_FALSE(draw(missing, {0, 30, 40}));
}

TEST_F(PDFPageDrawerTest, ADrawingCancelledBeforeItsTurnIsDropped) {
    PDFPageDrawer drawer(book_, {}, loop_);
    CancellationSource source;
    // Nothing drives loop_ between the spawn and the cancel, so the token is already cancelled
    // when the drawing gets its turn.
    auto handle = spawn(loop_, drawer.draw({0, 30, 40}), source.token());
    source.cancel();
    loop_.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.result(), Cancelled);
}

}  // namespace
}  // namespace quillary::reader::pdf_page_drawer_test
