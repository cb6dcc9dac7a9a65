#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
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

// The kind of fill a notice says is painted in a colour standing in for it: "picture",
// "gradient", "pattern" or "other"; none for a notice about anything else.
std::optional<std::string> corpusUndrawnFill(const std::string& code, const std::string& message) {
    const bool fill = code == "layout.fill" || (code == "render" && message.find("の塗り") != std::string::npos);
    if (!fill) return std::nullopt;
    if (message.find("グラデーション") != std::string::npos) return "gradient";
    if (message.find("パターン") != std::string::npos) return "pattern";
    if (message.find("画像") != std::string::npos) return "picture";
    return "other";
}

// "Calibri -> Carlito (stand-in)" or "Calibri Light -> DejaVuSans (fallback)" for a font notice;
// none for another notice.
std::optional<std::string> corpusFontSubstitution(const std::string& message) {
    const std::string prefix = "フォント ";
    if (!message.starts_with(prefix)) return std::nullopt;
    const std::string standIn = " がないため、字幅の互換な ";
    const std::string fallback = " または必要な字形が使えないため、";
    const std::string used = " を使用しました。";
    for (const auto& [marker, label] : {std::pair{standIn, "stand-in"}, std::pair{fallback, "fallback"}}) {
        const std::size_t at = message.find(marker);
        const std::size_t end = at == std::string::npos ? at : message.find(used, at);
        if (end == std::string::npos) continue;
        return message.substr(prefix.size(), at - prefix.size()) + " -> " +
               message.substr(at + marker.size(), end - at - marker.size()) + " (" + label + ")";
    }
    return std::nullopt;
}

// What a reader loses on the public decks: elements the layout drops because their frame is
// unresolved, decks refused whole, text frames the drawing leaves out, and fills painted in a
// colour standing in for them. Every notice kind is counted (the elements it names and the decks
// it appears in), and the tables are printed, with the fills left undrawn by kind and the fonts
// substituted by family, so that a new loss shows in the log before anyone looks at a page; the
// three losses and the pictures and gradients left undrawn must stay at 0.
TEST(CorpusDecksTest, NothingAPublicDeckHoldsIsDroppedWhole) {
    auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    struct Kind {
        std::set<std::tuple<std::string, std::string, std::string>> elements;  // deck, slide, element
        std::set<std::string> decks;
    };
    std::map<std::string, Kind> kinds;
    std::map<std::string, Kind> undrawnFills;
    std::map<std::string, Kind> fontSubstitutions;
    std::vector<std::string> refusedWhole;
    int decks = 0;
    auto count = [](std::map<std::string, Kind>& table, const std::string& kind, const std::string& deck,
                    const std::string& slide, const std::string& element) {
        Kind& entry = table[kind];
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
                const std::string element = notice.elementID.value_or("");
                count(kinds, notice.code, deck, slide.id, element);
                if (auto fill = corpusUndrawnFill(notice.code, notice.message)) {
                    count(undrawnFills, *fill, deck, slide.id, element);
                }
            }
        }
        if (document.slides.empty()) continue;
        PDFRenderResult result = renderPDF(document, true, {TextLayoutPolicy::preserveLayout});
        for (const PDFRenderNotice& notice : result.notices) {
            const std::string& message = notice.notice.message;
            count(kinds, "render: " + message, deck, notice.slideID, notice.notice.elementID);
            if (auto fill = corpusUndrawnFill("render", message)) {
                count(undrawnFills, *fill, deck, notice.slideID, notice.notice.elementID);
            }
            // A span's notice may join a substitution with a missing style.
            if (auto substitution = corpusFontSubstitution(message)) {
                count(fontSubstitutions, *substitution, deck, notice.slideID, notice.notice.elementID);
            }
        }
    }

    auto print = [](const char* title, const std::map<std::string, Kind>& table) {
        std::printf("%-72s %8s %6s\n", title, "elements", "decks");
        for (const auto& [kind, entry] : table) {
            std::printf("%-72s %8zu %6zu\n", kind.c_str(), entry.elements.size(), entry.decks.size());
        }
    };
    print("notice kind", kinds);
    auto elementsOf = [](const std::map<std::string, Kind>& table, const std::string& kind) {
        auto found = table.find(kind);
        return found == table.end() ? std::size_t{0} : found->second.elements.size();
    };
    std::printf("%-72s %8s %6s\n", "fills left undrawn (painted in a stand-in colour), by kind", "elements", "decks");
    for (const char* fill : {"picture", "gradient", "pattern", "other"}) {
        auto found = undrawnFills.find(fill);
        std::printf("%-72s %8zu %6zu\n", fill, elementsOf(undrawnFills, fill),
                    found == undrawnFills.end() ? std::size_t{0} : found->second.decks.size());
    }
    print("fonts substituted (family -> face used)", fontSubstitutions);

    std::size_t textNotDrawn = 0;
    for (const auto& [kind, entry] : kinds) {
        if (kind.starts_with("render: ") && kind.find("描画できません") != std::string::npos &&
            kind.find("文字") != std::string::npos) {
            textNotDrawn += entry.elements.size();
        }
    }
    const std::size_t unresolvedFrames = elementsOf(kinds, "layout.missingFrame");
    std::printf(
        "%d decks: %zu elements dropped for an unresolved frame, %zu decks refused whole, %zu text frames "
        "not drawn, %zu picture and %zu gradient fills left undrawn\n",
        decks, unresolvedFrames, refusedWhole.size(), textNotDrawn, elementsOf(undrawnFills, "picture"),
        elementsOf(undrawnFills, "gradient"));
    for (const std::string& refusal : refusedWhole) std::printf("refused whole: %s\n", refusal.c_str());
    EXPECT_GT(decks, 0);
    EXPECT_EQ(unresolvedFrames, 0u);
    EXPECT_TRUE(refusedWhole.empty());
    EXPECT_EQ(textNotDrawn, 0u);
    EXPECT_EQ(elementsOf(undrawnFills, "picture"), 0u);
    EXPECT_EQ(elementsOf(undrawnFills, "gradient"), 0u);
}

}  // namespace
}  // namespace quillary::layout::corpus_decks_test
