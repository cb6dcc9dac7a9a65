#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/reader/pdf_paper_renderer.h"
#include "app/reader/tests/reader_test_pdfs.h"
#include "base/files.h"
#include "base/testing/corpus.h"

namespace quillary::reader::corpus_papers_test {
namespace {

namespace fs = std::filesystem;
using namespace quillary::reader::testing;

SharedPageImage renderedOnLoop(ManualExecutor& loop, PDFPaperRenderer& renderer, PDFPaperRequest request) {
    return runOnLoop(loop, renderer.render(std::move(request)));
}

PDFPaperRequest cornerPaper(std::vector<std::int64_t> pages, bool spread) {
    return {.pages = std::move(pages),
            .width = 640,
            .height = 400,
            .scale = 1,
            .rightToLeft = false,
            .spread = spread,
            .marks = {}};
}

// Any pixel that is neither the ground nor white: the page drew something.
bool showsInk(const SharedPageImage& image) {
    for (int y = 0; y < image->height(); y += 2) {
        for (int x = 0; x < image->width(); x += 2) {
            const ImageSurface::Pixel pixel = image->pixel(x, y);
            if (!pixelNear(pixel, groundPixel, 2) && !pixelNear(pixel, whitePixel, 2)) return true;
        }
    }
    return false;
}

TEST(CorpusPapersTest, SamplePDFsGiveTheirPapersFromFilesAndBytesOrNone) {
    const std::optional<fs::path> folder = test_support::corpusFolder("pdf/pdfjs");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout (QUILLARY_CORPUS_DIR)";
    // The page counts the corpus README records; the one file missing here does not open. Every
    // first page but empty_protected.pdf's (blank) shows something.
    const std::map<std::string, std::int64_t> pageCounts = {
        {"standard_fonts.pdf", 14},
        {"pdkids.pdf", 55},
        {"vertical.pdf", 3},
        {"issue16063.pdf", 1},
        {"issue5475.pdf", 1},
        {"images_1bit_grayscale.pdf", 1},
        {"nested_outline.pdf", 9},
        {"form_two_pages.pdf", 2},
        {"empty_protected.pdf", 1},
        {"bug900822.pdf", 1},
        {"hello_world_rotated.pdf", 5},
        {"helloworld-bad.pdf", 1},
        {"xref_command_missing.pdf", 1},
    };
    ManualExecutor loop;
    int seen = 0;
    for (const fs::path& path : test_support::corpusFiles(*folder, {".pdf"})) {
        SCOPED_TRACE(path.filename().string());
        ++seen;
        const auto expected = pageCounts.find(path.filename().string());
        PDFPaperRenderer fromFile(path, {}, loop);
        if (expected == pageCounts.end()) {
            EXPECT_EQ(path.filename(), "issue9105_other.pdf");
            EXPECT_THROW(PDFDocument::open(path), PDFError);
            EXPECT_FALSE(renderedOnLoop(loop, fromFile, cornerPaper({0}, false)));
            continue;
        }
        PDFDocument document = PDFDocument::open(path);
        EXPECT_EQ(document.pageCount(), expected->second);
        const double aspect = pageAspect(document);
        EXPECT_GT(aspect, 0.2);
        EXPECT_LT(aspect, 5);

        const SharedPageImage first = renderedOnLoop(loop, fromFile, cornerPaper({0}, true));
        ASSERT_TRUE(first);
        EXPECT_EQ(showsInk(first), path.filename() != "empty_protected.pdf");
        if (document.pageCount() > 2) {
            EXPECT_TRUE(renderedOnLoop(loop, fromFile, cornerPaper({1, 2}, true)));
        }

        // The same from the bytes, with the first page hidden where there is more than one.
        const std::vector<std::int64_t> hidden = {0};
        PDFDocument fromBytes = PDFDocument::open(files::readFile(path));
        fromBytes.removeHiddenPages(hidden);
        EXPECT_EQ(fromBytes.pageCount(), std::max<std::int64_t>(1, expected->second - 1));
        PDFPaperRenderer bytesRenderer(fromBytes.source(), hidden, loop);
        EXPECT_TRUE(renderedOnLoop(loop, bytesRenderer, cornerPaper({0}, false)));
        for (std::int64_t index = 0; index < std::min<std::int64_t>(fromBytes.pageCount(), 3); ++index) {
            const PDFPage page = *fromBytes.page(index);
            const std::string text = page.text();
            EXPECT_EQ(page.characterCount(), g_utf8_strlen(text.c_str(), -1)) << index;
        }
    }
    EXPECT_EQ(seen, 14);
}

}  // namespace
}  // namespace quillary::reader::corpus_papers_test
