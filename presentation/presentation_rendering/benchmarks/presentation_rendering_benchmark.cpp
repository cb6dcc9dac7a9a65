// Slide text: 30 boxes of five mixed Japanese and English paragraphs built with buildAttributedText
// and laid out for drawing, against the same text of each box as one plain PangoLayout at the same
// width in the same run. Both name DejaVu Sans and Noto Sans CJK JP.
// Then the exports (export_benchmark.h). "--text-only" or "--exports-only" runs one half.
// The program sees the machine's installed fonts, as the application and soffice do: decks name
// office families, and the faces that stand in for them decide how their text is set.

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <time.h>
#include <cstdio>
#include <string>
#include <vector>

#include "base/testing/median.h"
#include "platform/text/text_layout.h"
#include "presentation/presentation_rendering/benchmarks/export_benchmark.h"
#include "presentation/presentation_rendering/text_building.h"

namespace {

using namespace quillary;
using namespace quillary::layout;
using quillary::test_support::median;

// The width includes the insets of 7.2 on each side, so the text itself has 405.6; plainPango
// subtracts them by hand.
constexpr double boxWidth = 420;
constexpr int boxCount = 30;

// Mostly Japanese and English entries alternate, so an entry and the one three places on differ in
// main language; makeBoxes relies on this to mix both in one paragraph. Its index arithmetic uses
// 6, the number of entries.
const char* const sentences[] = {
    "四半期の売上は前年同期比で12%増加しました。",
    "The new release ships with faster export and better font fallback.",
    "会議の議題：予算、採用計画、そして来期のロードマップについて。",
    "Customer feedback highlights reliability, price and support quality.",
    "日本語と English が混ざった段落でも、行送りは正しく計算されます。",
    "Next steps: finalise the draft, review with legal, and publish by Friday.",
};

LayoutRun runOf(const std::string& text, double size, bool bold = false) {
    LayoutRun run;
    run.text = text;
    run.fontFamily = "DejaVu Sans";
    run.eastAsianFontFamily = "Noto Sans CJK JP";
    run.language = "ja-JP";
    run.fontSize = size;
    run.bold = bold;
    return run;
}

std::vector<LayoutText> makeBoxes() {
    std::vector<LayoutText> boxes;
    for (int box = 0; box < boxCount; ++box) {
        LayoutText text;
        text.left = text.right = 7.2;
        text.wrap = true;
        for (int p = 0; p < 5; ++p) {
            LayoutParagraph paragraph;
            paragraph.alignment = p == 0 ? "ctr" : "l";
            // The first paragraph is a heading of 28; the others take 16, 18 or 20. Box 1,
            // paragraph 3 gives 16 + (4 % 3) * 2 = 18.
            double size = p == 0 ? 28 : 16 + (box + p) % 3 * 2;
            paragraph.runs.push_back(runOf(sentences[(box + p) % 6], size, p == 0));
            paragraph.runs.push_back(runOf(" ", size));
            paragraph.runs.push_back(runOf(sentences[(box + p + 3) % 6], size));
            // Varies the line spacing within a box: paragraphs 1 and 3 get 120 %, the last a fixed
            // 24 points, and 0 and 2 keep the default.
            if (p % 2 == 1) paragraph.lineSpacingValue = LayoutSpacing::percentage(1.2);
            if (p == 4) paragraph.lineSpacingValue = LayoutSpacing::points(24);
            paragraph.spaceBeforeValue = LayoutSpacing::percentage(0.2);
            text.paragraphs.push_back(std::move(paragraph));
        }
        boxes.push_back(std::move(text));
    }
    return boxes;
}

// Joins the runs without their formatting and puts a line break between paragraphs, so Pango sees
// the same five paragraphs.
std::string plainTextOf(const LayoutText& text) {
    std::string plain;
    for (std::size_t p = 0; p < text.paragraphs.size(); ++p) {
        if (p > 0) plain += '\n';
        for (const auto& run : text.paragraphs[p].runs) plain += run.text;
    }
    return plain;
}

// One entry per iteration, added by the two benchmark functions and read by main after both have
// run, for medians that the library's own report does not supply here.
std::vector<double> buildSeconds;
std::vector<double> plainSeconds;

// Processor time of this thread: the machines that run this are often shared, and waiting for a
// processor is no part of either side's cost.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Times building and layout of all boxes as one sample. The boxes are made beforehand and only
// borrowed, so the vector in main must outlive the run.
void buildAndLayOut(benchmark::State& state, const std::vector<LayoutText>* boxes) {
    for (auto _ : state) {
        double start = threadSeconds();
        std::size_t lines = 0;
        for (const LayoutText& box : *boxes) {
            BuiltAttributedText built = buildAttributedText(box, "box", boxWidth);
            if (built.layout) lines += built.layout->lines().size();
        }
        buildSeconds.push_back(threadSeconds() - start);
        // Five paragraphs in each of 30 boxes need at least 150 lines; fewer means that text was
        // lost, and the time would not be comparable.
        if (lines < std::size_t(boxCount) * 5) state.SkipWithError("too few lines");
    }
}

void plainPango(benchmark::State& state, const std::vector<LayoutText>* boxes) {
    PangoFontMap* fontMap = pango_cairo_font_map_get_default();
    std::vector<std::string> texts;
    // Joined before the loop, so that putting the strings together does not count against Pango.
    for (const LayoutText& box : *boxes) texts.push_back(plainTextOf(box));
    for (auto _ : state) {
        double start = threadSeconds();
        int lines = 0;
        for (const std::string& text : texts) {
            PangoContext* context = pango_font_map_create_context(fontMap);
            pango_context_set_language(context, pango_language_from_string("ja-JP"));
            PangoLayout* layout = pango_layout_new(context);
            PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans, Noto Sans CJK JP");
            // Absolute size takes Pango units, 1,024 to a unit of the layout. The single size 18
            // is the middle of the 16, 18 and 20 used for body text.
            pango_font_description_set_absolute_size(description, 18 * PANGO_SCALE);
            pango_layout_set_font_description(layout, description);
            pango_font_description_free(description);
            pango_layout_set_width(layout, int((boxWidth - 14.4) * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_text(layout, text.data(), int(text.size()));
            // Pango lays text out only when a result is asked for; without this call the loop
            // would time little more than setting properties.
            lines += pango_layout_get_line_count(layout);
            g_object_unref(layout);
            g_object_unref(context);
        }
        plainSeconds.push_back(threadSeconds() - start);
        if (lines < boxCount * 5) state.SkipWithError("too few lines");
    }
}

}  // namespace

// Picks out the program's own two switches, measures text first and exports after it. Given both
// switches, only the exports run, since the text half is left before it begins.
int main(int argc, char** argv) {
    bool text = true;
    bool exports = true;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--text-only") {
            exports = false;
        } else if (std::string(argv[i]) == "--exports-only") {
            text = false;
        } else {
            // Moves the remaining arguments together, because the benchmark library would reject
            // the two switches as unknown: of "--text-only --benchmark_filter=x" only the filter
            // is passed on.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (!text) return quillary::layout::benchmarks::runExportBenchmark();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::vector<LayoutText> boxes = makeBoxes();

    benchmark::RegisterBenchmark("SlideText/buildAttributedText+layout", buildAndLayOut, &boxes)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15);
    benchmark::RegisterBenchmark("SlideText/plainPangoLayout", plainPango, &boxes)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15);
    // Runs both functions here and now, which fills the sample vectors; the medians below must
    // come after it.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    double ours = median(buildSeconds);
    double peer = median(plainSeconds);
    std::printf(
        "median processor time of 15, 30 boxes: built and laid out %.1f ms; plain PangoLayout %.1f ms; "
        "ratio %.2f\n",
        ours * 1000, peer * 1000, peer > 0 ? ours / peer : 0.0);
    return exports ? quillary::layout::benchmarks::runExportBenchmark() : 0;
}
