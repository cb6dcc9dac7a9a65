// The PDF view's page drawing without a display: a generated 1,000-page book of text in the
// continuous mode at a view of 1280 × 800 points, jumped to page 900; the pages the layout puts in
// view there are drawn by PDFPageDrawer (the view's worker, its document already open and pages
// drawn at that size before, each drawing a miss) at the view's fit to width, at 100 % and at
// 50 %, at display scales 1 and 2. Beside them in the
// same run: `pdftocairo -png -singlefile -scale-to-x … -scale-to-y …` drawing the same pages at the
// same pixel sizes, one process per page, and poppler drawing them in this process (a floor).

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <poppler.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/reader/benchmarks/bench_pdfs.h"
#include "app/reader/pdf_page_drawer.h"
#include "app/reader/pdf_page_layout.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"

namespace quillary::reader::page_drawing_benchmark {
namespace {

namespace fs = std::filesystem;

constexpr int jumpBookPages = 1000;
constexpr std::int64_t jumpTarget = 900;
constexpr PDFViewSize jumpView{1280, 800};

fs::path jumpFolderPath() { return fs::temp_directory_path() / ("quillary-view-bench-" + std::to_string(getpid())); }

const fs::path& jumpFolder() {
    static const fs::path folder = [] {
        fs::path made = jumpFolderPath();
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

// 1,000 letter pages, each 60 lines of words in 9-point type.
const fs::path& jumpBook() {
    static const fs::path path = [] {
        const fs::path made = jumpFolder() / "thousand.pdf";
        static const char* const words[] = {"the",    "tide", "turned", "and",   "every",   "harbour",
                                            "light",  "of",   "a",      "quiet", "morning", "carried",
                                            "voices", "over", "water",  "stone"};
        std::mt19937 random(11);
        bench::writeGeneratedPDF(made, 612, 792, jumpBookPages, [&](cairo_t* context, std::int64_t page) {
            cairo_select_font_face(context, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(context, 9);
            cairo_set_source_rgb(context, 0.1, 0.1, 0.1);
            for (int line = 0; line < 60; ++line) {
                std::string text;
                while (text.size() < 100) text += std::string(words[random() % 16]) + " ";
                cairo_move_to(context, 54, 60 + line * 11.5);
                cairo_show_text(context, text.c_str());
            }
            cairo_move_to(context, 290, 760);
            cairo_show_text(context, std::to_string(page + 1).c_str());
        });
        return made;
    }();
    return path;
}

struct JumpCase {
    double zoom;  // 0: fit to width
    int deviceScale;
};
const JumpCase jumpCases[] = {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {0.5, 1}, {0.5, 2}};

// The drawings the view asks for after the jump: the layout's pages in view, at its pixel sizes.
std::vector<PDFPageDrawing> jumpDrawings(const JumpCase& jump) {
    const PDFDocument document = PDFDocument::open(jumpBook());
    std::vector<PageSize> sizes;
    for (std::int64_t index = 0; index < document.pageCount(); ++index) sizes.push_back(document.page(index)->size());
    PDFLayoutOptions options{.margins = defaultPageBreakMargins};
    options.scale = jump.zoom > 0 ? jump.zoom : pdfSizeToFitScale(sizes, options, jumpTarget, jumpView);
    const PDFPageLayout layout = layoutPDFPages(sizes, options, jumpTarget, jumpView);
    const PDFPlacedPage* target = layout.find(jumpTarget);
    const GraphicsRect visible{0, target->frame.y - options.margins.top * options.scale, jumpView.width,
                               jumpView.height};
    std::vector<PDFPageDrawing> drawings;
    for (const std::int64_t index : layout.pagesIn(visible)) {
        const GraphicsRect& frame = layout.find(index)->frame;
        drawings.push_back({index, static_cast<int>(std::max(1.0, std::ceil(frame.width * jump.deviceScale))),
                            static_cast<int>(std::max(1.0, std::ceil(frame.height * jump.deviceScale)))});
    }
    return drawings;
}

// Minor page faults of this process so far: a new bitmap's memory is faulted in page by page.
long jumpPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::string jumpLabel(const JumpCase& jump, const std::vector<PDFPageDrawing>& drawings) {
    std::string label = (jump.zoom > 0 ? std::to_string(static_cast<int>(jump.zoom * 100)) + "%" : "fit width") + " @" +
                        std::to_string(jump.deviceScale) + ": pages";
    for (const PDFPageDrawing& drawing : drawings) {
        label += " " + std::to_string(drawing.page + 1) + " (" + std::to_string(drawing.width) + "x" +
                 std::to_string(drawing.height) + ")";
    }
    return label;
}

void BM_ViewPagesAfterJump(benchmark::State& state) {
    const JumpCase& jump = jumpCases[state.range(0)];
    const std::vector<PDFPageDrawing> drawings = jumpDrawings(jump);
    ManualExecutor loop;
    auto drawOn = [&](PDFPageDrawer& drawer, const PDFPageDrawing& drawing) {
        auto handle = spawn(loop, drawer.draw(drawing));
        loop.runUntil([&] { return handle.isDone(); });
        return handle.result();
    };
    long faults = 0;
    for (auto _ : state) {
        // A fresh worker each time, so every drawing misses. As by the time a person jumps, its
        // document is open and it has drawn pages of the book at this size before (poppler's
        // fonts and cairo's glyphs for them are made once per document copy).
        state.PauseTiming();
        auto drawer = std::make_unique<PDFPageDrawer>(jumpBook(), std::vector<std::int64_t>{}, loop);
        for (const PDFPageDrawing& drawing : drawings) {
            if (!drawOn(*drawer, {drawing.page - 800, drawing.width, drawing.height})) {
                state.SkipWithError("the worker drew nothing");
                return;
            }
        }
        const long faultsBefore = jumpPageFaults();
        state.ResumeTiming();
        for (const PDFPageDrawing& drawing : drawings) {
            SharedPageImage image = drawOn(*drawer, drawing);
            benchmark::DoNotOptimize(image.get());
        }
        state.PauseTiming();
        faults += jumpPageFaults() - faultsBefore;
        drawer.reset();
        state.ResumeTiming();
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    state.SetLabel(jumpLabel(jump, drawings));
}

void BM_ViewPeerPdftocairo(benchmark::State& state) {
    const JumpCase& jump = jumpCases[state.range(0)];
    const std::vector<PDFPageDrawing> drawings = jumpDrawings(jump);
    const fs::path output = jumpFolder() / "peer";
    for (auto _ : state) {
        for (const PDFPageDrawing& drawing : drawings) {
            if (auto failure =
                    bench::drawWithPdftocairo(jumpBook(), drawing.page, drawing.width, drawing.height, output)) {
                state.SkipWithError(failure->c_str());
                return;
            }
        }
    }
    state.SetLabel(jumpLabel(jump, drawings));
}

void BM_ViewPeerPopplerInProcess(benchmark::State& state) {
    const JumpCase& jump = jumpCases[state.range(0)];
    const std::vector<PDFPageDrawing> drawings = jumpDrawings(jump);
    gchar* uri = g_filename_to_uri(jumpBook().c_str(), nullptr, nullptr);
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, nullptr);
    g_free(uri);
    if (!document) {
        state.SkipWithError("poppler did not open the book");
        return;
    }
    const long faultsBefore = jumpPageFaults();
    for (auto _ : state) {
        for (const PDFPageDrawing& drawing : drawings) {
            PopplerPage* page = poppler_document_get_page(document, static_cast<int>(drawing.page));
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, drawing.width, drawing.height);
            cairo_t* context = cairo_create(surface);
            cairo_set_source_rgb(context, 1, 1, 1);
            cairo_paint(context);
            cairo_scale(context, drawing.width / 612.0, drawing.height / 792.0);
            poppler_page_render(page, context);
            cairo_destroy(context);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_surface_destroy(surface);
            g_object_unref(page);
        }
    }
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(jumpPageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
    g_object_unref(document);
    state.SetLabel(jumpLabel(jump, drawings));
}

void jumpCaseArguments(benchmark::internal::Benchmark* benchmark) {
    for (int index = 0; index < static_cast<int>(std::size(jumpCases)); ++index) benchmark->Arg(index);
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

BENCHMARK(BM_ViewPagesAfterJump)->Apply(jumpCaseArguments);
BENCHMARK(BM_ViewPeerPdftocairo)->Apply(jumpCaseArguments);
BENCHMARK(BM_ViewPeerPopplerInProcess)->Apply(jumpCaseArguments);

// The generated book goes with the run (the folder's name made again: the static may be gone).
struct JumpFolderCleaner {
    ~JumpFolderCleaner() {
        std::error_code ignored;
        fs::remove_all(jumpFolderPath(), ignored);
    }
} jumpFolderCleaner;

}  // namespace
}  // namespace quillary::reader::page_drawing_benchmark
