#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>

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

// What a reader loses on the public decks: elements the layout drops because their frame is
// unresolved, decks refused whole, and text frames the drawing leaves out. Every notice kind is
// counted (the elements it names and the decks it appears in), and the table is printed, so that
// a new loss shows in the log before anyone looks at a page; the three losses must stay at 0.
TEST(CorpusDecksTest, NothingAPublicDeckHoldsIsDroppedWhole) {
    auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    struct Kind {
        std::set<std::tuple<std::string, std::string, std::string>> elements;  // deck, slide, element
        std::set<std::string> decks;
    };
    std::map<std::string, Kind> kinds;
    std::vector<std::string> refusedWhole;
    int decks = 0;
    auto count = [&](const std::string& kind, const std::string& deck, const std::string& slide,
                     const std::string& element) {
        Kind& entry = kinds[kind];
        entry.elements.emplace(deck, slide, element);
        entry.decks.insert(deck);
    };
    for (const auto& file : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        SCOPED_TRACE(file.string());
        const std::string deck = file.filename().string();
        ++decks;
        LayoutDocument document;
        try {
            document = laidOutDeck(file);
        } catch (const slides::SlideError& error) {
            refusedWhole.push_back(deck + " (reader: " + error.what() + ")");
            continue;
        } catch (const LayoutError& error) {
            refusedWhole.push_back(deck + " (layout: " + error.what() + ")");
            continue;
        }
        for (const LayoutSlide& slide : document.slides) {
            for (const LayoutNotice& notice : slide.notices) {
                count(notice.code, deck, slide.id, notice.elementID.value_or(""));
            }
        }
        if (document.slides.empty()) continue;
        PDFRenderResult result = renderPDF(document, true, {TextLayoutPolicy::preserveLayout});
        for (const PDFRenderNotice& notice : result.notices) {
            count("render: " + notice.notice.message, deck, notice.slideID, notice.notice.elementID);
        }
    }

    std::printf("%-72s %8s %6s\n", "notice kind", "elements", "decks");
    for (const auto& [kind, entry] : kinds) {
        std::printf("%-72s %8zu %6zu\n", kind.c_str(), entry.elements.size(), entry.decks.size());
    }
    auto elementsOf = [&](const std::string& kind) {
        auto found = kinds.find(kind);
        return found == kinds.end() ? std::size_t{0} : found->second.elements.size();
    };
    std::size_t textNotDrawn = 0;
    for (const auto& [kind, entry] : kinds) {
        if (kind.starts_with("render: ") && kind.find("描画できません") != std::string::npos &&
            kind.find("文字") != std::string::npos) {
            textNotDrawn += entry.elements.size();
        }
    }
    const std::size_t unresolvedFrames = elementsOf("layout.missingFrame");
    std::printf(
        "%d decks: %zu elements dropped for an unresolved frame, %zu decks refused whole, %zu text frames "
        "not drawn\n",
        decks, unresolvedFrames, refusedWhole.size(), textNotDrawn);
    for (const std::string& refusal : refusedWhole) std::printf("refused whole: %s\n", refusal.c_str());
    EXPECT_GT(decks, 0);
    EXPECT_EQ(unresolvedFrames, 0u);
    EXPECT_TRUE(refusedWhole.empty());
    EXPECT_EQ(textNotDrawn, 0u);
}

}  // namespace
}  // namespace quillary::layout::corpus_decks_test
