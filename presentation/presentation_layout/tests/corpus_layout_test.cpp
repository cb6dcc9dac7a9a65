/*
 * Lays out and archives the public .pptx and .pptm decks of a corpus and checks what must hold for
 * any deck, as there is no expected output to compare with. One test takes each deck through
 * layout and a JSON round trip, then walks its slides, nodes, paragraphs and notices; the other
 * archives it and validates the result against explicit limits. Both skip when the corpus is
 * absent and move on to the next deck after a SlideError. Counters kept across the decks are
 * checked last, so a run that got no deck through fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "base/testing/corpus.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/presentation_model/layout_json.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::layout {
namespace {

bool finiteTransform(const LayoutTransform& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.tx) && std::isfinite(m.ty);
}

// Public decks nobody here wrote: each is laid out or refused with one of the engine's errors,
// and every document keeps the promises the renderer relies on.
TEST(CorpusLayoutTest, PublicDecksLayOutWithinTheirPromises) {
    auto folder = test_support::corpusFolder("pptx");
    // GTEST_SKIP returns from the test body, so folder holds a value wherever it is dereferenced
    // below.
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    int laidOut = 0;
    int textNodes = 0;
    int slidesWithText = 0;
    int savedDrawingNodes = 0;  // SmartArt as Office saves it, with an empty group transform
    for (const auto& file : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(file.string());
        LayoutDocument document;
        try {
            // The result is needed after the try block. Both handlers continue, so the checks
            // below don't run on the empty document of a failed deck.
            document = testing::runTask(LayoutEngine::layoutFile(file, testing::generousOptions()));
        } catch (const slides::SlideError& error) {
            // Packages the reader refuses: listed, so that a new refusal shows in the log.
            std::printf("refused %s: %s\n", file.filename().c_str(), error.what());
            continue;
        } catch (const LayoutError& error) {
            // A LayoutError fails the test, where a SlideError is just logged. ADD_FAILURE isn't
            // fatal, so the other decks still get their turn.
            ADD_FAILURE() << error.what();
            continue;
        }
        ++laidOut;
        EXPECT_EQ(fromJSONText<LayoutDocument>(toJSONText(document)), document);
        for (const LayoutSlide& slide : document.slides) slidesWithText += !slide.extractedText.empty();
        std::int64_t assetBytes = 0;
        for (const auto& [id, bytes] : document.assets) assetBytes += static_cast<std::int64_t>(bytes.size());
        EXPECT_LE(assetBytes, testing::generousOptions().maxAssetBytes);
        for (const LayoutSlide& slide : document.slides) {
            // The set starts afresh for each slide: two slides may use the same node ID, one slide
            // may not.
            std::set<std::string> ids;
            for (const LayoutNode& node : slide.nodes) {
                EXPECT_TRUE(ids.insert(node.id).second) << "node " << node.id << " twice on slide " << slide.id;
                EXPECT_TRUE(finiteTransform(node.transform)) << node.id;
                EXPECT_TRUE(node.textReflection.has_value());
                if (const auto* image = node.content.asImage()) {
                    EXPECT_EQ(document.assets.count(image->assetID), 1u);
                }
                savedDrawingNodes += node.id.find("/diagram/") != std::string::npos;
                if (node.text) {
                    ++textNodes;
                    for (double inset : {node.text->top, node.text->left, node.text->bottom, node.text->right}) {
                        // Infinity passes inset >= 0, so finiteness is asked for separately.
                        EXPECT_TRUE(std::isfinite(inset) && inset >= 0) << node.id;
                    }
                    for (const LayoutParagraph& paragraph : node.text->paragraphs) {
                        // These two may be negative, as a hanging indent is, so they need only be
                        // finite.
                        EXPECT_TRUE(std::isfinite(paragraph.leftMargin) && std::isfinite(paragraph.indent));
                        EXPECT_TRUE(paragraph.spaceBefore >= 0 && paragraph.spaceAfter >= 0 &&
                                    paragraph.lineSpacing >= 0);
                        for (const LayoutRun& run : paragraph.runs) {
                            EXPECT_TRUE(run.fontSize > 0 && run.fontSize <= 4096) << node.id;
                        }
                        if (paragraph.endRun) {
                            EXPECT_TRUE(paragraph.endRun->text.empty());
                        }
                    }
                }
                if (node.tableCell) {
                    // The slash matters: a cell of table "t1" can't have the ID "t12/0", though
                    // that starts with "t1".
                    EXPECT_TRUE(node.id.starts_with(node.tableCell->tableID + "/")) << node.id;
                }
                if (const LayoutChart* chart = node.content.asChart()) {
                    // The inequality is strict because a range of zero length leaves nothing to
                    // scale the values by.
                    EXPECT_LT(chart->minimum, chart->maximum) << node.id;
                    EXPECT_FALSE(chart->series.empty());
                    EXPECT_GE(chart->categoryCount, 1);
                }
            }
            // The element is part of the key, so one message may appear for two elements. Two
            // empty element IDs compare equal, so a notice without an element may appear once.
            std::set<std::tuple<std::string, std::string, std::optional<std::string>>> seen;
            for (const LayoutNotice& notice : slide.notices) {
                EXPECT_EQ(notice.slideID, slide.id);
                // The engine's own, and what the reader found in the slide's layout and master.
                EXPECT_TRUE(notice.code.starts_with("layout.") || notice.code.starts_with("reader.")) << notice.code;
                EXPECT_TRUE(seen.insert({notice.code, notice.message, notice.elementID}).second) << notice.message;
            }
        }
    }
    EXPECT_GT(laidOut, 0);
    std::printf("%d of the public decks laid out\n", laidOut);
    EXPECT_GT(textNodes, 0);
    EXPECT_GT(slidesWithText, 0);
    EXPECT_GT(savedDrawingNodes, 0);
}

// Every public deck the engine lays out is archived, and the archive validates: shapes that show
// through from layouts and masters never share a node ID with the slide's own.
TEST(CorpusLayoutTest, PublicDecksExportArchivesThatValidate) {
    auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    // The shifts are done in int: 1 << 30 is 1,073,741,824 and still fits in 32 bits, whereas 2 <<
    // 30 would not.
    const PresentationArchiveLimits limits(1 << 30, 512 << 20, 512 << 20, 1'000'000, 10'000);
    int archived = 0;
    for (const auto& file : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(file.string());
        PresentationArchive archive;
        try {
            // An exception of an unrelated type leaves the test body: GoogleTest reports a failure
            // and the remaining decks aren't tried.
            archive = testing::runTask(LayoutEngine::archiveFile(file, testing::generousOptions()));
        } catch (const slides::SlideError&) {
            continue;  // listed by the layout test
        }
        ++archived;
        EXPECT_NO_THROW(archive.validate(limits));
        EXPECT_EQ(archive.sourceSlides.size(), archive.layout.slides.size());
    }
    EXPECT_GT(archived, 0);
}

}  // namespace
}  // namespace quillary::layout
