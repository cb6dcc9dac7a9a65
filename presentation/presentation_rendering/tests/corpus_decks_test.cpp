#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/corpus.h"
#include "platform/text/tests/test_fonts.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_rendering/render_error.h"
#include "presentation/presentation_rendering/slide_export.h"
#include "presentation/presentation_rendering/tests/slide_fixtures.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::layout::corpus_decks_test {
namespace {

LayoutDocument laidOutDeck(const std::filesystem::path& file) {
    ManualExecutor main;
    auto handle = spawn(main, LayoutEngine::layoutFile(file, LayoutOptions(64 << 20, 100'000, 128 << 20, Date(0),
                                                                           "ja_JP", "Asia/Tokyo")));
    main.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

// Public decks nobody here wrote: each is laid out and exported with its hidden slides, and the
// PDF opens with one page per slide; the only exceptions are the typed refusals of the reader, the
// layout engine and the export of a deck without slides.
TEST(CorpusDecksTest, EveryPublicDeckBecomesAPDFWithAPagePerSlide) {
    auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    int exported = 0;
    std::map<std::string, std::string> refused;
    for (const auto& file : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(file.string());
        LayoutDocument document;
        try {
            document = laidOutDeck(file);
        } catch (const slides::SlideError& error) {
            refused[file.filename().string()] = std::string("reader: ") + error.what();
            continue;
        } catch (const LayoutError& error) {
            refused[file.filename().string()] = std::string("layout: ") + error.what();
            continue;
        }
        try {
            PDFRenderResult result = renderPDF(document, true, {TextLayoutPolicy::preserveLayout});
            EXPECT_EQ(result.pageCount, static_cast<std::int64_t>(document.slides.size()));
            testing::PopplerPDF pdf(result.data);
            EXPECT_EQ(pdf.pageCount(), static_cast<int>(document.slides.size()));
            ++exported;
        } catch (const RenderError& error) {
            EXPECT_EQ(error.kind(), RenderError::Kind::emptyDocument) << error.what();
            EXPECT_TRUE(document.slides.empty());
            refused[file.filename().string()] = std::string("export: ") + error.what();
        }
    }
    for (const auto& [name, why] : refused) std::cout << "[ refused  ] " << name << ": " << why << "\n";
    std::cout << "[ exported ] " << exported << " decks\n";
    EXPECT_GT(exported, 0);
}

}  // namespace
}  // namespace quillary::layout::corpus_decks_test
