// The preview strip filling in over a generated 1,000-page book of text: the 128 pages the strip
// samples on a track of 600 points, each a PagePreview at 160 pixels whose real load asks the
// library worker's pagePreview (on the shared pool, as in the application) and decodes the answer
// on the decoding queue. Caches cold: every fill starts with an empty preview cache and a new
// worker, so the book's PDF is opened again. Beside it in the same run, the peer:
// `pdftoppm -scale-to 160 -png` drawing the same 128 pages of the same file, one process per page.
// As a floor, poppler drawing those pages at that size in this process, the document open, without
// the process, the parse or the PNG. The last row gives both times and their ratio against the goal: the fill at most as slow as
// the peer.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <poppler.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/reader/benchmarks/bench_pdfs.h"
#include "app/reader/common/page_preview.h"
#include "app/reader/page_preview_strip.h"
#include "base/async/manual_executor.h"
#include "platform/settings/user_defaults.h"

extern char** environ;

namespace quillary::reader::strip_fill_benchmark {
namespace {

namespace fs = std::filesystem;
using document_import::LibraryFileWorker;
using document_import::PagePreviewCache;

constexpr std::int64_t stripBookPages = 1000;
constexpr double stripTrackWidth = 600;  // wide enough for the most samples, 128
constexpr double goalRatio = 1;          // the fill at most as slow as the peer

fs::path stripFolderPath() { return fs::temp_directory_path() / ("quillary-strip-bench-" + std::to_string(getpid())); }

// The book, stored in a library folder as the worker keeps it.
struct StripLibrary {
    fs::path root;
    catalog::Book book;
    std::unique_ptr<UserDefaults> defaults;
    fs::path file;
};

// 1,000 letter pages, each its number in large type over 50 lines of words in 9-point type.
void writeStripBook(const fs::path& path) {
    static const char* const words[] = {"the", "tide",  "turned",  "and",     "every",  "harbour", "light", "of",
                                        "a",   "quiet", "morning", "carried", "voices", "over",    "water", "stone"};
    std::mt19937 random(13);
    bench::writeGeneratedPDF(path, 612, 792, stripBookPages, [&](cairo_t* context, std::int64_t page) {
        cairo_set_source_rgb(context, 1, 1, 1);
        cairo_paint(context);
        cairo_set_source_rgb(context, 0.1, 0.1, 0.1);
        cairo_select_font_face(context, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(context, 36);
        cairo_move_to(context, 48, 90);
        cairo_show_text(context, std::to_string(page + 1).c_str());
        cairo_select_font_face(context, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(context, 9);
        for (int line = 0; line < 50; ++line) {
            std::string text;
            while (text.size() < 110) {
                if (!text.empty()) text += ' ';
                text += words[random() % (sizeof words / sizeof *words)];
            }
            cairo_move_to(context, 48, 130 + line * 12.4);
            cairo_show_text(context, text.c_str());
        }
    });
}

const StripLibrary& stripLibrary() {
    static const StripLibrary library = [] {
        StripLibrary made;
        made.root = stripFolderPath() / "Library";
        fs::create_directories(made.root);
        made.defaults = std::make_unique<UserDefaults>(stripFolderPath() / "settings.json");
        made.book.id = UUID::random();
        made.book.format = catalog::BookFormat::pdf;
        made.book.pageCount = stripBookPages;
        const LibraryFileWorker worker(made.root, std::make_shared<document_import::RecordingDocumentServices>(),
                                       *made.defaults);
        made.file = worker.storedFile(made.book);
        fs::create_directories(made.file.parent_path());
        writeStripBook(made.file);
        return made;
    }();
    return library;
}

// The pages the strip samples, in the track's order.
const std::vector<std::int64_t>& stripPages() {
    static const std::vector<std::int64_t> pages =
        pagePreviewStripLayout(stripBookPages, 0, catalog::ReadingDirection::leftToRight, stripTrackWidth).pages;
    return pages;
}

// Mean seconds per fill of the two sides, for the last row.
std::optional<double> fillSeconds;
std::optional<double> peerSeconds;

std::string stripLabel() {
    return std::to_string(stripPages().size()) + " of " + std::to_string(stripBookPages) + " pages at " +
           std::to_string(static_cast<int>(PagePreviewStripLayout::thumbnailPixels)) + " px";
}

void BM_StripFillCold(benchmark::State& state) {
    const StripLibrary& library = stripLibrary();
    if (stripPages().size() != 128) {
        state.SkipWithError("the strip does not sample 128 pages");
        return;
    }
    ManualExecutor main;
    double total = 0;
    std::int64_t fills = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_shared<PagePreviewCache>();
        PagePreviewCache::installShared(cache);
        cache->openBook(library.book.id);
        auto worker = std::make_unique<LibraryFileWorker>(
            library.root, std::make_shared<document_import::RecordingDocumentServices>(), *library.defaults);
        std::vector<std::unique_ptr<PagePreview>> thumbnails;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        for (const std::int64_t page : stripPages()) {
            thumbnails.push_back(std::make_unique<PagePreview>(workerPagePreviews(*worker), main));
            thumbnails.back()->update(
                {library.book, page, library.book.typography, PagePreviewStripLayout::thumbnailPixels, std::nullopt});
            thumbnails.back()->setOnScreen(true);
        }
        main.runUntil([&] {
            for (const auto& thumbnail : thumbnails) {
                if (thumbnail->isLoading()) return false;
            }
            return true;
        });
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++fills;

        state.PauseTiming();
        std::size_t filled = 0;
        for (const auto& thumbnail : thumbnails) filled += thumbnail->image() ? 1 : 0;
        if (filled != thumbnails.size()) {
            state.SkipWithError("a thumbnail stayed blank");
            break;
        }
        thumbnails.clear();
        worker.reset();
        state.ResumeTiming();
    }
    PagePreviewCache::installShared(std::make_shared<PagePreviewCache>());
    if (fills > 0) fillSeconds = total / static_cast<double>(fills);
    state.SetLabel(stripLabel());
}

void BM_StripPeerPdftoppm(benchmark::State& state) {
    const StripLibrary& library = stripLibrary();
    const std::string output = (stripFolderPath() / "peer").string();
    double total = 0;
    std::int64_t fills = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::int64_t page : stripPages()) {
            const std::string number = std::to_string(page + 1);
            std::vector<std::string> arguments{"pdftoppm", "-scale-to", "160", "-png", "-singlefile",
                                               "-f",       number,      "-l",  number, library.file.string(),
                                               output};
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (posix_spawnp(&pid, "pdftoppm", nullptr, nullptr, argv.data(), environ) != 0) {
                state.SkipWithError("pdftoppm is not installed (poppler-utils)");
                return;
            }
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                state.SkipWithError("pdftoppm failed");
                return;
            }
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++fills;
    }
    if (fills > 0) peerSeconds = total / static_cast<double>(fills);
    state.SetLabel(stripLabel());
}

void BM_StripFloorPopplerInProcess(benchmark::State& state) {
    const StripLibrary& library = stripLibrary();
    gchar* uri = g_filename_to_uri(library.file.c_str(), nullptr, nullptr);
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, nullptr);
    g_free(uri);
    if (!document) {
        state.SkipWithError("poppler did not open the book");
        return;
    }
    // Letter pages: 160 pixels high, as pdftoppm -scale-to 160 draws them.
    const double scale = PagePreviewStripLayout::thumbnailPixels / 792.0;
    const int width = static_cast<int>(std::lround(612 * scale));
    const int height = static_cast<int>(PagePreviewStripLayout::thumbnailPixels);
    for (auto _ : state) {
        for (const std::int64_t index : stripPages()) {
            PopplerPage* page = poppler_document_get_page(document, static_cast<int>(index));
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            cairo_t* context = cairo_create(surface);
            cairo_set_source_rgb(context, 1, 1, 1);
            cairo_paint(context);
            cairo_scale(context, scale, scale);
            poppler_page_render(page, context);
            cairo_destroy(context);
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_surface_destroy(surface);
            g_object_unref(page);
        }
    }
    g_object_unref(document);
    state.SetLabel(stripLabel());
}

// Both sides of this run and their ratio (fill / peer) against the goal.
void BM_StripFillRatio(benchmark::State& state) {
    for (auto _ : state) {}
    if (!fillSeconds || !peerSeconds) {
        state.SkipWithError("needs BM_StripFillCold and BM_StripPeerPdftoppm in the same run");
        return;
    }
    const double ratio = *fillSeconds / *peerSeconds;
    state.counters["fill_ms"] = *fillSeconds * 1000;
    state.counters["pdftoppm_ms"] = *peerSeconds * 1000;
    state.counters["ratio"] = ratio;
    char label[160];
    std::snprintf(label, sizeof label, "fill %.0f ms, pdftoppm %.0f ms: %.2fx, goal at most %.0fx (%s)",
                  *fillSeconds * 1000, *peerSeconds * 1000, ratio, goalRatio, ratio <= goalRatio ? "met" : "missed");
    state.SetLabel(label);
}

BENCHMARK(BM_StripFillCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_StripPeerPdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_StripFloorPopplerInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_StripFillRatio)->Iterations(1);

// The generated book goes with the run (the folder's name made again: the static may be gone).
struct StripFolderCleaner {
    ~StripFolderCleaner() {
        std::error_code ignored;
        fs::remove_all(stripFolderPath(), ignored);
    }
} stripFolderCleaner;

}  // namespace
}  // namespace quillary::reader::strip_fill_benchmark
