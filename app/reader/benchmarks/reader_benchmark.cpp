// Papers of the paged PDF surface. Three generated books (dense text, a detailed vector drawing,
// full-page JPEG scans), each paper a single page or a two-page spread at 1280 × 800 points at
// scales 1 and 2 and at 2560 × 1440 points at scale 2, drawn by PDFPaperRenderer with every paper
// a miss (ten papers in turn through a cache of seven), and the same papers asked again (a hit).
// Beside them in the same run, the peer: `pdftocairo -png -singlefile -scale-to-x … -scale-to-y …`
// drawing the same pages at the same pixel sizes, one process per page; and, as a floor, poppler
// drawing those pages in this process without the process, the parse or the PNG.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <poppler.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/reader/benchmarks/bench_pdfs.h"
#include "app/reader/pdf_paper_renderer.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::reader {
namespace {

namespace fs = std::filesystem;

constexpr int benchPageCount = 12;  // more than the papers a run cycles through, so each misses
constexpr int benchCycle = 10;      // papers in turn, more than the cache keeps

enum class BenchBook { text, drawing, scans };
constexpr std::array<const char*, 3> benchBookNames{"text", "drawing", "scans"};

struct BenchPaper {
    double width;
    double height;
    double scale;
};
constexpr std::array<BenchPaper, 3> benchPapers{{{1280, 800, 1}, {1280, 800, 2}, {2560, 1440, 2}}};

fs::path benchFolder() {
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("quillary-reader-bench-" + std::to_string(getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

// Words of a few letters, always the same ones.
std::string benchLine(std::mt19937& random, std::size_t length) {
    static const char* const words[] = {"the", "tide",  "turned",  "and",     "every",  "harbour", "light", "of",
                                        "a",   "quiet", "morning", "carried", "voices", "over",    "water", "stone"};
    std::string line;
    while (line.size() < length) {
        if (!line.empty()) line += ' ';
        line += words[random() % (sizeof words / sizeof *words)];
    }
    return line;
}

void drawTextPage(cairo_t* context, std::mt19937& random) {
    cairo_set_source_rgb(context, 0.1, 0.1, 0.1);
    cairo_select_font_face(context, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(context, 8.5);
    for (int line = 0; line < 72; ++line) {
        cairo_move_to(context, 48, 50 + line * 9.8);
        cairo_show_text(context, benchLine(random, 118).c_str());
    }
}

// A map-like drawing: thousands of short curves, strokes of several widths and small translucent
// fills, as a detailed plan or chart has them.
void drawDrawingPage(cairo_t* context, std::mt19937& random) {
    std::uniform_real_distribution<double> x(20, 592), y(20, 772), near(-40, 40), unit(0, 1);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    for (int shape = 0; shape < 2000; ++shape) {
        double fromX = x(random), fromY = y(random);
        cairo_move_to(context, fromX, fromY);
        for (int segment = 0; segment < 3; ++segment) {
            const double toX = fromX + near(random), toY = fromY + near(random);
            cairo_curve_to(context, fromX + near(random), fromY + near(random), toX + near(random), toY + near(random),
                           toX, toY);
            fromX = toX;
            fromY = toY;
        }
        cairo_set_source_rgba(context, unit(random), unit(random), unit(random), 0.4 + unit(random) * 0.6);
        if (shape % 4 == 0) {
            cairo_close_path(context);
            cairo_fill(context);
        } else {
            cairo_set_line_width(context, 0.25 + unit(random) * 1.5);
            cairo_stroke(context);
        }
    }
}

// A scanned page: paper grain with rows of darker marks, 1700 × 2200 pixels (200 dpi), as JPEG.
Bytes scanJPEG(std::mt19937& random) {
    Pixels pixels;
    pixels.size = {1700, 2200};
    pixels.bands = 3;
    pixels.data.resize(1700 * 2200 * 3);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int row = 0; row < 2200; ++row) {
        const bool inLine = row > 160 && row < 2040 && (row % 54) < 22;
        for (int column = 0; column < 1700; ++column) {
            const bool mark = inLine && column > 140 && column < 1560 && ((column / 9 + row / 54) % 7) != 0;
            const int base = mark ? 60 : 238;
            std::uint8_t* at = &pixels.data[(static_cast<std::size_t>(row) * 1700 + column) * 3];
            at[0] = static_cast<std::uint8_t>(std::clamp(base + grain(random), 0, 255));
            at[1] = static_cast<std::uint8_t>(std::clamp(base - 3 + grain(random), 0, 255));
            at[2] = static_cast<std::uint8_t>(std::clamp(base - 10 + grain(random), 0, 255));
        }
    }
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.85).value();
}

void drawScanPage(cairo_t* context, std::mt19937& random, std::vector<std::unique_ptr<Bytes>>& kept) {
    kept.push_back(std::make_unique<Bytes>(scanJPEG(random)));
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1700, 2200);
    // cairo embeds the JPEG data as it is (DCT), as scanners write them.
    cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, kept.back()->data(), kept.back()->size(), nullptr,
                                nullptr);
    cairo_save(context);
    cairo_scale(context, 612.0 / 1700, 792.0 / 2200);
    cairo_set_source_surface(context, image, 0, 0);
    cairo_paint(context);
    cairo_restore(context);
    cairo_surface_destroy(image);
}

const fs::path& benchBook(BenchBook book) {
    static std::array<std::optional<fs::path>, 3> made;
    std::optional<fs::path>& path = made[static_cast<std::size_t>(book)];
    if (!path) {
        path = benchFolder() / (std::string(benchBookNames[static_cast<std::size_t>(book)]) + ".pdf");
        std::mt19937 random(7 + static_cast<unsigned>(book));
        std::vector<std::unique_ptr<Bytes>> kept;
        bench::writeGeneratedPDF(*path, 612, 792, benchPageCount, [&](cairo_t* context, std::int64_t) {
            cairo_set_source_rgb(context, 1, 1, 1);
            cairo_paint(context);
            if (book == BenchBook::text) drawTextPage(context, random);
            if (book == BenchBook::drawing) drawDrawingPage(context, random);
            if (book == BenchBook::scans) drawScanPage(context, random, kept);
        });
    }
    return *path;
}

// The papers a run cycles through: page i alone, or pages 2i and 2i + 1 (ten pairs of twelve pages
// taken in turn wrap around, so consecutive spreads still differ).
PDFPaperRequest benchRequest(const BenchPaper& paper, bool spread, int step) {
    PDFPaperRequest request{.pages = {},
                            .width = paper.width,
                            .height = paper.height,
                            .scale = paper.scale,
                            .rightToLeft = false,
                            .spread = spread,
                            .marks = {}};
    if (spread) {
        const int first = (2 * step + 1) % (benchPageCount - 1);
        request.pages = {first, first + 1};
    } else {
        request.pages = {step % benchPageCount};
    }
    return request;
}

// The pixel size each page of the paper is drawn at (all pages of a book are 612 × 792).
struct BenchPagePixels {
    int width;
    int height;
};
BenchPagePixels benchPagePixels(const BenchPaper& paper, bool spread) {
    const double total = spread ? 2 * 612.0 : 612.0;
    const double fit = std::min(paper.width / total, paper.height / 792.0);
    return {static_cast<int>(std::lround(612 * fit * paper.scale)),
            static_cast<int>(std::lround(792 * fit * paper.scale))};
}

std::string benchLabel(BenchBook book, const BenchPaper& paper, bool spread) {
    const BenchPagePixels page = benchPagePixels(paper, spread);
    return std::string(benchBookNames[static_cast<std::size_t>(book)]) + (spread ? " spread " : " page ") +
           std::to_string(static_cast<int>(paper.width)) + "x" + std::to_string(static_cast<int>(paper.height)) + "@" +
           std::to_string(static_cast<int>(paper.scale)) + " = " +
           std::to_string(static_cast<int>(std::ceil(paper.width * paper.scale))) + "x" +
           std::to_string(static_cast<int>(std::ceil(paper.height * paper.scale))) + ", pages " +
           std::to_string(page.width) + "x" + std::to_string(page.height);
}

SharedPageImage benchRender(ManualExecutor& loop, PDFPaperRenderer& renderer, const PDFPaperRequest& request) {
    auto handle = spawn(loop, renderer.render(request));
    loop.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

// state.range: book, paper, spread.
void BM_Paper(benchmark::State& state) {
    const auto book = static_cast<BenchBook>(state.range(0));
    const BenchPaper& paper = benchPapers[static_cast<std::size_t>(state.range(1))];
    const bool spread = state.range(2) != 0;
    ManualExecutor loop;
    PDFPaperRenderer renderer(benchBook(book), {}, loop);
    // The document opens at the first paper; the surface keeps its renderer open.
    if (!benchRender(loop, renderer, benchRequest(paper, spread, benchCycle))) {
        state.SkipWithError("no paper");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        SharedPageImage image = benchRender(loop, renderer, benchRequest(paper, spread, step++ % benchCycle));
        benchmark::DoNotOptimize(image.get());
    }
    state.SetLabel(benchLabel(book, paper, spread));
}

void BM_PaperCached(benchmark::State& state) {
    const auto book = static_cast<BenchBook>(state.range(0));
    const BenchPaper& paper = benchPapers[static_cast<std::size_t>(state.range(1))];
    const bool spread = state.range(2) != 0;
    ManualExecutor loop;
    PDFPaperRenderer renderer(benchBook(book), {}, loop);
    const PDFPaperRequest request = benchRequest(paper, spread, 0);
    if (!benchRender(loop, renderer, request)) {
        state.SkipWithError("no paper");
        return;
    }
    for (auto _ : state) {
        SharedPageImage image = benchRender(loop, renderer, request);
        benchmark::DoNotOptimize(image.get());
    }
    state.SetLabel(benchLabel(book, paper, spread));
}

// ---- The peer ---------------------------------------------------------------------------------

void BM_PeerPdftocairo(benchmark::State& state) {
    const auto book = static_cast<BenchBook>(state.range(0));
    const BenchPaper& paper = benchPapers[static_cast<std::size_t>(state.range(1))];
    const bool spread = state.range(2) != 0;
    const BenchPagePixels pixels = benchPagePixels(paper, spread);
    const fs::path output = benchFolder() / "peer";
    int step = 0;
    for (auto _ : state) {
        for (std::int64_t page : benchRequest(paper, spread, step++ % benchCycle).pages) {
            if (auto failure = bench::drawWithPdftocairo(benchBook(book), page, pixels.width, pixels.height, output)) {
                state.SkipWithError(failure->c_str());
                return;
            }
        }
    }
    state.SetLabel(benchLabel(book, paper, spread));
}

// poppler drawing the same pages at the same sizes in this process, the document open.
void BM_PeerPopplerInProcess(benchmark::State& state) {
    const auto book = static_cast<BenchBook>(state.range(0));
    const BenchPaper& paper = benchPapers[static_cast<std::size_t>(state.range(1))];
    const bool spread = state.range(2) != 0;
    const BenchPagePixels pixels = benchPagePixels(paper, spread);
    gchar* uri = g_filename_to_uri(benchBook(book).c_str(), nullptr, nullptr);
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, nullptr);
    g_free(uri);
    if (!document) {
        state.SkipWithError("poppler did not open the book");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        for (std::int64_t index : benchRequest(paper, spread, step++ % benchCycle).pages) {
            PopplerPage* page = poppler_document_get_page(document, static_cast<int>(index));
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width, pixels.height);
            cairo_t* context = cairo_create(surface);
            cairo_set_source_rgb(context, 1, 1, 1);
            cairo_paint(context);
            cairo_scale(context, pixels.width / 612.0, pixels.height / 792.0);
            poppler_page_render(page, context);
            cairo_destroy(context);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_surface_destroy(surface);
            g_object_unref(page);
        }
    }
    g_object_unref(document);
    state.SetLabel(benchLabel(book, paper, spread));
}

void benchCases(benchmark::internal::Benchmark* benchmark) {
    for (int book = 0; book < 3; ++book)
        for (int paper = 0; paper < static_cast<int>(benchPapers.size()); ++paper)
            for (int spread = 0; spread < 2; ++spread) benchmark->Args({book, paper, spread});
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

BENCHMARK(BM_Paper)->Apply(benchCases);
BENCHMARK(BM_PaperCached)->Apply(benchCases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerPdftocairo)->Apply(benchCases);
BENCHMARK(BM_PeerPopplerInProcess)->Apply(benchCases);

}  // namespace
}  // namespace quillary::reader

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(quillary::reader::benchFolder(), ignored);
    return 0;
}
