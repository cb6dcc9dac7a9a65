/*
 * Runs the analyser against the real Tesseract engine and its language data, on pages drawn with
 * known text and known line boxes. The tests share one analyser, and the asynchronous calls are
 * driven by a ManualExecutor that is turned until the task is done. Box checks compare with where
 * the text was drawn, with some slack, rather than with exact pixels. The error tests cover images
 * outside the size limits, cancellation and languages that do not load.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "platform/ocr/ocr_error.h"
#include "platform/ocr/tesseract_analyzer.h"
#include "platform/ocr/tests/text_page_images.h"

namespace quillary {
namespace {

using ocr_testing::DrawnPage;
using ocr_testing::drawPage;

// One engine for the whole program, as starting one costs a quarter of a second; gone before
// Tesseract's own caches are torn down at exit.
std::unique_ptr<TesseractAnalyzer> sharedAnalyzer;

// Created on first use; after the suite's teardown another call would start a fresh one.
TesseractAnalyzer& analyzer() {
    if (!sharedAnalyzer) sharedAnalyzer = std::make_unique<TesseractAnalyzer>();
    return *sharedAnalyzer;
}

class TesseractAnalyzerTest : public testing::Test {
protected:
    // Runs after the suite's last test, still inside main and so ahead of static destruction.
    static void TearDownTestSuite() { sharedAnalyzer.reset(); }
};

// Lets the inner box stick out by up to the slack in pixels on each side; 0 asks for strict
// containment, shared edges allowed.
bool contains(const PixelRect& outer, const PixelRect& inner, int slack) {
    return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
           inner.x + inner.width <= outer.x + outer.width + slack &&
           inner.y + inner.height <= outer.y + outer.height + slack;
}

// The analysis of `image` through the asynchronous call, run on a test loop.
TextAnalysis analyzeOnLoop(SharedPageImage image, const CancellationToken& parent = {}) {
    ManualExecutor main;
    TaskHandle<TextAnalysis> handle = spawn(main, analyzer().analyze(std::move(image)), parent);
    // The recognition runs on the analyser's worker, so the loop is turned until the result has
    // come back to it.
    main.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

// Drawn once and shared by several tests, which only read it.
const DrawnPage& twoLinePage() {
    static const DrawnPage page =
        drawPage(1000, 360,
                 {{"Quillary reads scanned pages", "en", 48, {60, 110}}, {"日本語の文章を読む", "ja", 48, {60, 260}}});
    return page;
}

TEST_F(TesseractAnalyzerTest, StartsWithEnglishAndJapanese) {
    // Answered from the worker, then at once.
    ManualExecutor main;
    TaskHandle<bool> supported = spawn(main, analyzer().checkSupport());
    main.runUntil([&] { return supported.isDone(); });
    EXPECT_TRUE(supported.result());
    // The support answer is stored by now, so this call starts no engine.
    EXPECT_TRUE(analyzer().isSupported());
}

TEST_F(TesseractAnalyzerTest, FindsAnEnglishAndAJapaneseLineWithBoxesAroundTheDrawnText) {
    const DrawnPage& page = twoLinePage();
    const TextAnalysis analysis = analyzeOnLoop(page.image);
    EXPECT_EQ(analysis.imageWidth, 1000);
    EXPECT_EQ(analysis.imageHeight, 360);
    // Fatal, because the checks below index both lines.
    ASSERT_EQ(analysis.lines.size(), 2u);
    EXPECT_EQ(analysis.lineText(0), "Quillary reads scanned pages");
    // Tesseract often loses the line's last kana.
    EXPECT_THAT(analysis.lineText(1), testing::StartsWith("日本語の文章を読"));
    for (std::size_t line = 0; line < 2; ++line) {
        const RecognizedLine& found = analysis.lines[line];
        EXPECT_TRUE(contains(page.lineBoxes[line], found.box, 4)) << "line " << line;
        // The words cover most of the drawn advance, not a sliver of it.
        EXPECT_GT(found.box.width, page.lineBoxes[line].width * 8 / 10) << "line " << line;
        // The line's words are the run of wordCount entries from firstWord, and each must name
        // that line in return.
        for (std::size_t i = found.firstWord; i < found.firstWord + found.wordCount; ++i) {
            EXPECT_EQ(analysis.words[i].line, line);
            // No slack here: the line's box is built as the union of its words' boxes.
            EXPECT_TRUE(contains(found.box, analysis.words[i].box, 0)) << analysis.words[i].text;
        }
    }
    // Reading order: left to right within a line.
    for (std::size_t i = 1; i < analysis.words.size(); ++i) {
        if (analysis.words[i].line == analysis.words[i - 1].line) {
            EXPECT_GT(analysis.words[i].box.x, analysis.words[i - 1].box.x) << analysis.words[i].text;
        }
    }
}

TEST_F(TesseractAnalyzerTest, ABlankPageOrATransparentOneHasNoWords) {
    const SharedPageImage blank = drawPage(400, 300, {}).image;
    EXPECT_TRUE(analyzeOnLoop(blank).words.empty());
    // Transparent pixels read as white paper, not as black ink.
    const SharedPageImage transparent = PageImage::drawn(400, 300, [](GraphicsContext&) {});
    const TextAnalysis analysis = analyzeOnLoop(transparent);
    EXPECT_TRUE(analysis.words.empty());
    EXPECT_TRUE(analysis.lines.empty());
}

TEST_F(TesseractAnalyzerTest, ImagesTheEngineCannotTakeAreUnreadable) {
    // Gives the kind of the OCRError thrown, or nothing when the analysis succeeds; other
    // exceptions pass through and fail the test.
    const auto kindOf = [](SharedPageImage image) -> std::optional<OCRError::Kind> {
        try {
            analyzeOnLoop(std::move(image));
        } catch (const OCRError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(kindOf(nullptr), OCRError::Kind::unreadableImage);
    // Two pixels is one below the minimum edge of 3. This image is too narrow and the next too
    // low, so width and height are each tested alone.
    EXPECT_EQ(kindOf(PageImage::drawn(2, 200, [](GraphicsContext&) {})), OCRError::Kind::unreadableImage);
    EXPECT_EQ(kindOf(PageImage::drawn(200, 1, [](GraphicsContext&) {})), OCRError::Kind::unreadableImage);
}

TEST_F(TesseractAnalyzerTest, ACancelledAnalysisEndsWithCancelled) {
    CancellationSource cancel;
    // Cancelled before the analysis starts, so the outcome does not hang on timing.
    cancel.cancel();
    EXPECT_THROW(analyzeOnLoop(twoLinePage().image, cancel.token()), Cancelled);
    // The direct call takes the token as an argument, while the asynchronous one finds it in the
    // scope that spawn set up from the parent.
    EXPECT_THROW(analyzer().analyzeNow(*twoLinePage().image, cancel.token()), Cancelled);
    // The engine given back after a cancel reads the next image whole.
    EXPECT_EQ(analyzeOnLoop(twoLinePage().image).lines.size(), 2u);
}

TEST_F(TesseractAnalyzerTest, MissingLanguageDataMeansUnsupported) {
    // Needs its own analyser, as the languages are fixed at construction and the support answer is
    // remembered. English alone must not count as success.
    TesseractAnalyzer missing("eng+quillarynone");
    EXPECT_FALSE(missing.isSupported());
    try {
        // The stored answer makes this throw when it asks for an engine, with the whole language
        // list as the detail.
        missing.analyzeNow(*twoLinePage().image);
        ADD_FAILURE() << "analysed without an engine";
    } catch (const OCRError& error) {
        EXPECT_EQ(error.kind(), OCRError::Kind::engineUnavailable);
        EXPECT_EQ(error.detail(), "eng+quillarynone");
    }
}

}  // namespace
}  // namespace quillary
