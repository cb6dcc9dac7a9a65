/*
 * Renders whole papers, one or more pages set on a ground colour, and samples single pixels to
 * find where each page landed. The fixture writes a book whose pages differ in colour, size and
 * rotation, and each test builds a renderer on it. Most tests give the renderer their own loop and
 * run it until the answer is there; one leaves the loop out to let the pool draw. Equal images
 * mean the very same kept object, not equal pixels, and this is how the tests tell a kept paper
 * from one drawn again.
 */
#include "app/reader/pdf_paper_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/reader/tests/reader_test_pdfs.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"

namespace quillary::reader::pdf_paper_renderer_test {
namespace {

namespace fs = std::filesystem;
using namespace quillary::reader::testing;
using test_support::TemporaryFolder;
using Pixel = ImageSurface::Pixel;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Sizes are in points, and the image has width × scale by height × scale pixels. The defaults ask
// for pages outside a spread, left to right, without marks.
PDFPaperRequest paper(std::vector<std::int64_t> pages, double width, double height, bool spread = false,
                      bool rightToLeft = false, double scale = 1) {
    return {.pages = std::move(pages),
            .width = width,
            .height = height,
            .scale = scale,
            .rightToLeft = rightToLeft,
            .spread = spread,
            .marks = {}};
}

// The pixel at a point of the paper (in points).
Pixel at(const SharedPageImage& image, double x, double y, double scale = 1) {
    // The scale must be the one the paper was asked for with: at scale 2, point (145, 125) is
    // pixel (290, 250).
    return image->pixel(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// Asks for a paper and notes the thread the answer came back on.
Task<SharedPageImage> askNotingTheThread(PDFPaperRenderer& renderer, PDFPaperRequest request,
                                         std::vector<std::thread::id>& answeredOn) {
    // The request is a parameter by value, so it lives in the coroutine while it waits. The
    // renderer and answeredOn are references and must outlast the task. What follows the await
    // runs wherever the answer resumes it, so the id noted is that thread's.
    SharedPageImage image = co_await renderer.render(std::move(request));
    answeredOn.push_back(std::this_thread::get_id());
    co_return image;
}

class PDFPaperRendererTest : public ::testing::Test {
protected:
    PDFPaperRendererTest() : book_(folder_.path() / "book.pdf") { writeReaderBook(book_); }

    // The request is passed on without being moved from, so a test can ask with the same one
    // again.
    SharedPageImage render(PDFPaperRenderer& renderer, const PDFPaperRequest& request) {
        return runOnLoop(loop_, renderer.render(request));
    }

    TemporaryFolder folder_;
    fs::path book_;
    ManualExecutor loop_;
};

TEST_F(PDFPaperRendererTest, ALonePageTakesItsHalfOfASpread) {
    struct Case {
        std::int64_t page;
        bool rightToLeft;
        bool onTheRight;
        Pixel colour;
    };
    // The side depends on whether the page is the cover and on the direction: page 0 goes right
    // and the lone last page left, and right to left swaps both.
    const std::vector<Case> cases = {
        {0, false, true, bluePixel},    // the cover of a left-to-right book stands on the right
        {0, true, false, bluePixel},    // and of a right-to-left book on the left
        {4, false, false, whitePixel},  // a lone last page the other way round
        {4, true, true, whitePixel},
    };
    PDFPaperRenderer renderer(book_, {}, loop_);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << c.page << (c.rightToLeft ? " right to left" : ""));
        const SharedPageImage image = render(renderer, paper({c.page}, 600, 400, true, c.rightToLeft));
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width(), 600);
        ASSERT_EQ(image->height(), 400);
        // The page is 300 × 400 at a fit of 1: it fills its half exactly.
        EXPECT_TRUE(pixelNear(at(image, 150, 200), c.onTheRight ? groundPixel : c.colour));
        EXPECT_TRUE(pixelNear(at(image, 450, 200), c.onTheRight ? c.colour : groundPixel));
        // These two samples lie 5 points to either side of a page edge, so a page shifted or
        // scaled by more than that would show.
        EXPECT_TRUE(pixelNear(at(image, c.onTheRight ? 305 : 5, 5), c.colour));
        EXPECT_TRUE(pixelNear(at(image, c.onTheRight ? 295 : 305, 5), groundPixel));
    }

    // Outside a spread the page stands in the middle.
    const SharedPageImage single = render(renderer, paper({0}, 600, 400));
    EXPECT_TRUE(pixelNear(at(single, 140, 200), groundPixel));
    EXPECT_TRUE(pixelNear(at(single, 300, 200), bluePixel));
    EXPECT_TRUE(pixelNear(at(single, 460, 200), groundPixel));
}

TEST_F(PDFPaperRendererTest, PagesOfDifferentHeightsAreEachCentredAtTheTallestOnesFit) {
    PDFPaperRenderer renderer(book_, {}, loop_);
    // 300 × 400 beside 300 × 500 in 600 × 250 points: the tall page sets the fit at 1/2, so the
    // pages take 150 points each from x = 150, the short one 200 points high from y = 25.
    const double scale = 2;
    const SharedPageImage image = render(renderer, paper({1, 2}, 600, 250, true, false, scale));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 1200);
    EXPECT_EQ(image->height(), 500);
    // The samples come in pairs around each edge: 145 and 155 around the left edge at 150, 22 and
    // 28 around the short page's top at 25, 222 and 228 around its bottom at 225, and 445 and 455
    // around the right edge at 450.
    EXPECT_TRUE(pixelNear(at(image, 145, 125, scale), groundPixel));
    EXPECT_TRUE(pixelNear(at(image, 155, 125, scale), greenPixel));
    EXPECT_TRUE(pixelNear(at(image, 225, 22, scale), groundPixel));
    EXPECT_TRUE(pixelNear(at(image, 225, 28, scale), greenPixel));
    EXPECT_TRUE(pixelNear(at(image, 225, 222, scale), greenPixel));
    EXPECT_TRUE(pixelNear(at(image, 225, 228, scale), groundPixel));
    EXPECT_TRUE(pixelNear(at(image, 375, 1, scale), orangePixel));
    EXPECT_TRUE(pixelNear(at(image, 375, 249, scale), orangePixel));
    EXPECT_TRUE(pixelNear(at(image, 445, 125, scale), orangePixel));
    EXPECT_TRUE(pixelNear(at(image, 455, 125, scale), groundPixel));

    // Right to left, the later page comes first.
    const SharedPageImage mirrored = render(renderer, paper({1, 2}, 600, 250, true, true, scale));
    ASSERT_TRUE(mirrored);
    // Only the tall page reaches up to y = 5, so orange here shows that it has moved to the left.
    EXPECT_TRUE(pixelNear(at(mirrored, 225, 5, scale), orangePixel));
    EXPECT_TRUE(pixelNear(at(mirrored, 375, 22, scale), groundPixel));
    EXPECT_TRUE(pixelNear(at(mirrored, 375, 125, scale), greenPixel));
}

TEST_F(PDFPaperRendererTest, ATurnedPageStandsUprightWithItsSidesSwapped) {
    PDFPaperRenderer renderer(book_, {}, loop_);
    // Drawn 400 × 200 and turned: 200 × 400 in the middle of a 400 × 400 paper.
    const SharedPageImage image = render(renderer, paper({3}, 400, 400));
    ASSERT_TRUE(image);
    // The page must be measured after turning. Fitted by its unturned 400 × 200, it would fill the
    // width from 0 to 400 and leave ground at y = 390.
    EXPECT_TRUE(pixelNear(at(image, 95, 200), groundPixel));
    EXPECT_TRUE(pixelNear(at(image, 105, 390), purplePixel));
    EXPECT_TRUE(pixelNear(at(image, 295, 390), purplePixel));
    EXPECT_TRUE(pixelNear(at(image, 305, 200), groundPixel));
    // The square drawn at the top-left corner is at the top right once the page is turned.
    EXPECT_TRUE(pixelNear(at(image, 270, 30), blackPixel));
    EXPECT_TRUE(pixelNear(at(image, 130, 30), purplePixel));
}

TEST_F(PDFPaperRendererTest, MarksAreDrawnOnTheirOwnPageOnlyAndKeyTheirPaper) {
    PDFPaperRenderer renderer(book_, {}, loop_);
    PDFPaperRequest marked = paper({0, 1}, 600, 400, true);
    // A mark is placed from the top-left corner of its own page. Page 1 starts at x = 300, so the
    // first mark covers 350 to 450 across and 50 to 150 down. The second would show at (100, 300)
    // or (400, 300) if its page number were ignored.
    marked.marks = {{.page = 1, .x = 50, .y = 50, .width = 100, .height = 100},
                    {.page = 3, .x = 50, .y = 250, .width = 100, .height = 100}};
    const SharedPageImage image = render(renderer, marked);
    ASSERT_TRUE(image);
    // Yellow multiplied into green: red kept, green × 0.89, blue × 0.45.
    EXPECT_TRUE(pixelNear(at(image, 400, 100), Pixel{51, 159, 35, 255}));
    EXPECT_TRUE(pixelNear(at(image, 100, 100), bluePixel));  // the same place on the other page
    EXPECT_TRUE(pixelNear(at(image, 400, 300), greenPixel));
    EXPECT_TRUE(pixelNear(at(image, 100, 300), bluePixel));  // a mark of a page not on the paper

    const PDFPaperRequest plain = paper({0, 1}, 600, 400, true);
    const SharedPageImage unmarked = render(renderer, plain);
    ASSERT_TRUE(unmarked);
    EXPECT_NE(unmarked, image);
    EXPECT_TRUE(pixelNear(at(unmarked, 400, 100), greenPixel));
    // Both papers are kept side by side, so the marks have to be part of what a paper is found by.
    EXPECT_EQ(render(renderer, marked), image);
    EXPECT_EQ(render(renderer, plain), unmarked);
}

TEST_F(PDFPaperRendererTest, SevenPapersAreKeptAndAPaperAskedAgainStaysAsOldAsItWas) {
    PDFPaperRenderer renderer(book_, {}, loop_);
    std::vector<PDFPaperRequest> requests;
    std::vector<SharedPageImage> papers;
    // Requests 0 and 5, 1 and 6, and 2 and 7 show the same page, and only the differing widths
    // keep their papers apart.
    for (int i = 0; i < 8; ++i) requests.push_back(paper({i % 5}, 100 + i, 100));
    for (int i = 0; i < 7; ++i) papers.push_back(render(renderer, requests[static_cast<std::size_t>(i)]));
    EXPECT_EQ(render(renderer, requests[0]), papers[0]);  // seven are kept
    papers.push_back(render(renderer, requests[7]));
    // The eighth paper put out the first, asked for again or not.
    const SharedPageImage redrawn = render(renderer, requests[0]);
    ASSERT_TRUE(redrawn);
    // The list papers still holds the image that was put out, so the new drawing is bound to be a
    // different object.
    EXPECT_NE(redrawn, papers[0]);
    // Drawing it again put out the second.
    EXPECT_NE(render(renderer, requests[1]), papers[1]);
    for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(render(renderer, requests[i]), papers[i]) << i;
}

TEST_F(PDFPaperRendererTest, AnnotationsAreDrawnOnTheWhitePage) {
    PDFPaperRenderer renderer(book_, {}, loop_);
    const SharedPageImage image = render(renderer, paper({4}, 300, 400));
    ASSERT_TRUE(image);
    EXPECT_TRUE(pixelNear(at(image, 140, 120), Pixel{255, 255, 0, 255}));
    EXPECT_TRUE(pixelNear(at(image, 140, 160), whitePixel));
    EXPECT_TRUE(pixelNear(at(image, 20, 120), whitePixel));
}

TEST_F(PDFPaperRendererTest, RequestsOutsideTheLimitsOrWithoutPagesAnswerNone) {
    PDFPaperRenderer renderer(book_, {}, loop_);
    // The limits count pixels after scaling: 8,193 points at scale 2 make 16,386. The paper of
    // 8,001 × 8,000 has sides within the limit but 64,008,000 pixels. The product of 1e300 and
    // 1e300 overflows to infinity, and turning that into an integer is undefined, so the check has
    // to come before any conversion.
    const std::vector<PDFPaperRequest> refused = {
        paper({0}, nan, 400),
        paper({0}, 300, nan),
        paper({0}, 300, 400, false, false, nan),
        paper({0}, inf, 400),
        paper({0}, 300, 400, false, false, inf),
        paper({0}, 0, 400),
        paper({0}, 300, -1),
        paper({0}, 300, 400, false, false, 0),
        paper({0}, 300, 400, false, false, -2),
        paper({0}, 16'385, 10),  // a side over 16,384 pixels
        paper({0}, 8'193, 10, false, false, 2),
        paper({0}, 8'001, 8'000),  // over 64 million pixels
        paper({0}, 1e300, 1e300, false, false, 1e300),
        paper({}, 300, 400),      // no page
        paper({5, 9}, 300, 400),  // no page of the document
    };
    for (const PDFPaperRequest& request : refused) {
        EXPECT_FALSE(render(renderer, request)) << request.width << " × " << request.height << " @" << request.scale;
    }
    // The largest side, and a request with a page the document lacks beside one it has.
    const SharedPageImage wide = render(renderer, paper({0}, 16'384, 2));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width(), 16'384);
    const SharedPageImage partly = render(renderer, paper({0, 9}, 300, 400, true));
    ASSERT_TRUE(partly);
    // The missing page 9 is dropped before the layout, so page 0 counts as a lone cover. The right
    // half runs from 150 to 300, with 225 in its middle.
    EXPECT_TRUE(pixelNear(at(partly, 225, 200), bluePixel));  // the cover alone, on the right half
    // Fractional sizes round up.
    const SharedPageImage rounded = render(renderer, paper({0}, 100.2, 50.5, false, false, 1.5));
    ASSERT_TRUE(rounded);
    // 100.2 × 1.5 = 150.3 gives 151, and 50.5 × 1.5 = 75.75 gives 76.
    EXPECT_EQ(rounded->width(), 151);
    EXPECT_EQ(rounded->height(), 76);
}

TEST_F(PDFPaperRendererTest, ADocumentThatDoesNotOpenIsTriedAgainAtTheNextPaper) {
    const fs::path later = folder_.path() / "later.pdf";
    // The renderer is built before the file exists, so building it must not fail, and the failed
    // opening must not be remembered.
    PDFPaperRenderer renderer(later, {}, loop_);
    EXPECT_FALSE(render(renderer, paper({0}, 300, 400)));
    writeReaderBook(later);
    const SharedPageImage image = render(renderer, paper({0}, 300, 400));
    ASSERT_TRUE(image);
    EXPECT_TRUE(pixelNear(at(image, 150, 200), bluePixel));

    const fs::path locked = folder_.path() / "locked.pdf";
    const std::string command =
        "qpdf --encrypt user owner 256 -- '" + book_.string() + "' '" + locked.string() + "' >/dev/null 2>&1";
    // The test needs qpdf on the machine and stops here if the command fails.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Opening the file directly shows that it is refused for being locked, so the empty answers
    // below do not come from a broken copy.
    try {
        PDFDocument::open(locked);
        ADD_FAILURE() << "a document with a user password opened";
    } catch (const PDFError& error) {
        EXPECT_EQ(error.kind(), PDFError::Kind::locked);
    }
    PDFPaperRenderer lockedRenderer(locked, {}, loop_);
    EXPECT_FALSE(render(lockedRenderer, paper({0}, 300, 400)));
    EXPECT_FALSE(render(lockedRenderer, paper({0}, 300, 400)));
}

TEST_F(PDFPaperRendererTest, ADocumentOfBytesHandsItsOwnBytesAndHiddenPagesToTheRenderer) {
    const std::vector<std::int64_t> hidden = {0, 2};
    PDFDocument document = PDFDocument::open(files::readFile(book_));
    document.removeHiddenPages(hidden);
    ASSERT_EQ(document.pageCount(), 3);
    // The source still holds the whole file, although the document has dropped two pages. The
    // hidden list therefore has to go along with it, in the file's own numbering, leaving file
    // pages 1, 3 and 4 as 0, 1 and 2.
    PDFPaperRenderer renderer(document.source(), hidden, loop_);
    struct Shown {
        std::int64_t index;
        Pixel colour;
    };
    for (const Shown& shown : {Shown{0, greenPixel}, Shown{1, purplePixel}, Shown{2, whitePixel}}) {
        const PageSize size = document.page(shown.index)->size();
        // The paper has the page's own size, so the page fills it, and (100, 380) lies on all
        // three, the turned one being 200 × 400.
        const SharedPageImage image = render(renderer, paper({shown.index}, size.width, size.height));
        ASSERT_TRUE(image) << shown.index;
        EXPECT_TRUE(pixelNear(at(image, 100, 380), shown.colour)) << shown.index;
    }
    EXPECT_FALSE(render(renderer, paper({3}, 300, 400)));

    // Every page hidden leaves the first.
    PDFPaperRenderer first(document.source(), {0, 1, 2, 3, 4}, loop_);
    EXPECT_TRUE(pixelNear(at(render(first, paper({0}, 300, 400)), 150, 200), bluePixel));
    EXPECT_FALSE(render(first, paper({1}, 300, 400)));
}

TEST_F(PDFPaperRendererTest, PapersAskedTogetherAreDrawnOnThePoolAndAnsweredOnTheCallersLoop) {
    // Without a loop of its own the renderer draws on the pool, while the tasks are still spawned
    // on loop_.
    PDFPaperRenderer renderer(book_, {});
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> answeredOn;
    std::vector<TaskHandle<SharedPageImage>> handles;
    for (std::int64_t page : {0, 1, 2, 0, 1, 2}) {
        handles.push_back(spawn(loop_, askNotingTheThread(renderer, paper({page}, 300, 500), answeredOn)));
    }
    // This drives loop_ on the test's own thread, so that is where every task should resume.
    loop_.runUntil([&] {
        return std::all_of(handles.begin(), handles.end(), [](const auto& handle) { return handle.isDone(); });
    });
    const Pixel colours[] = {bluePixel, greenPixel, orangePixel};
    for (std::size_t i = 0; i < handles.size(); ++i) {
        const SharedPageImage image = handles[i].result();
        ASSERT_TRUE(image) << i;
        EXPECT_TRUE(pixelNear(at(image, 150, 250), colours[i % 3])) << i;
    }
    // The second round found the first round's papers.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(handles[i].result(), handles[i + 3].result()) << i;
    // There must be one entry for each request, and each must be the caller's thread.
    EXPECT_EQ(answeredOn, std::vector<std::thread::id>(handles.size(), caller));
}

TEST_F(PDFPaperRendererTest, DamagedCopiesAnswerNoneOrAPaperWithoutThrowing) {
    const Bytes original = files::readFile(book_);
    std::vector<Bytes> damaged;
    // The cuts range from an empty file to one byte short. Taking 30 bytes off the end removes the
    // closing lines, where a PDF tells where its cross-reference table is.
    for (std::size_t length : {std::size_t{0}, std::size_t{100}, original.size() / 3, original.size() / 2,
                               original.size() - 30, original.size() - 1}) {
        damaged.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // The step is larger than a 47th of the file, so there are at most 47 copies, each with one
    // bit flipped. The bit moves with the offset: at 11 it is 0x80 >> 3, or 0x10.
    for (std::size_t at = 11; at < original.size(); at += original.size() / 47 + 1) {
        Bytes flipped = original;
        flipped[at] ^= static_cast<std::uint8_t>(0x80u >> (at % 8));
        damaged.push_back(std::move(flipped));
    }
    for (Bytes& bytes : damaged) {
        // Each copy is moved into its renderer's source, so the loop takes the bytes by plain
        // reference. Hiding page 1 takes the damaged file through the hidden-page path as well.
        PDFPaperRenderer renderer(PDFSource(std::make_shared<const Bytes>(std::move(bytes))), {1}, loop_);
        for (const PDFPaperRequest& request :
             {paper({0}, 120, 160), paper({0, 1}, 240, 160, true, true), paper({3}, 120, 160, true)}) {
            const SharedPageImage image = render(renderer, request);
            // Either outcome passes, as damage may leave a page readable. An image that does come
            // back must still have the height asked for, and an exception would fail the test.
            if (image) {
                EXPECT_EQ(image->height(), 160);
            }
        }
    }
}

}  // namespace
}  // namespace quillary::reader::pdf_paper_renderer_test
