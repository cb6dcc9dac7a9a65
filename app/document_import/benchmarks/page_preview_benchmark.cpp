/*
 * Times the making of a preview for each page of a generated PDF beside pdftoppm on the same file.
 * preparePagePreviews lays out a small library folder holding that one book, draws the PDF into it
 * and registers both benchmarks with a pointer to the file-level run. They append their seconds
 * and store how many previews came out, and reportPagePreviews compares the medians. The report
 * therefore comes last, and it copes with a run in which pdftoppm took no part.
 */
#include "app/document_import/benchmarks/page_preview_benchmark.h"

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/median.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;
using quillary::test_support::median;

// Both the number of pages drawn and the page count given to the book come from this constant. The
// benchmark names spell it out as text and have to follow a change.
constexpr int previewBenchmarkPages = 1'000;

// Samples are in seconds and pile up over the iterations, while the preview counts hold the last
// result.
struct PagePreviewRun {
    fs::path root;  // the library folder holding the book
    fs::path file;  // the stored PDF
    fs::path output;
    catalog::Book book;
    std::int64_t ourPreviews = 0;
    std::int64_t theirPreviews = 0;
    std::vector<double> ours;
    std::vector<double> pdftoppm;
} pagePreviewRun;

// Letter pages of a heading, forty lines of text and a filled box, drawn with cairo's PDF surface.
void writePreviewBenchmarkPDF(const fs::path& file) {
    // The page size is in points of 1/72 inch: 612 by 792 is 8.5 by 11 inches.
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 612, 792);
    cairo_t* context = cairo_create(surface);
    static constexpr const char* line = "The harbour master wrote down every ship that came in with the tide.";
    for (int page = 0; page < previewBenchmarkPages; ++page) {
        cairo_set_source_rgb(context, 0.1, 0.1, 0.1);
        cairo_select_font_face(context, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(context, 24);
        cairo_move_to(context, 72, 96);
        const std::string heading = "Chapter " + std::to_string(page + 1);
        cairo_show_text(context, heading.c_str());
        cairo_select_font_face(context, "serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(context, 11);
        for (int row = 0; row < 40; ++row) {
            // The baselines run from 140 to 140 + 39 * 14 = 686, which leaves room above the box
            // that starts at 710; y grows downwards.
            cairo_move_to(context, 72, 140 + row * 14);
            cairo_show_text(context, line);
        }
        // The red part goes through 0.2, 0.35, 0.5, 0.65 and 0.8, so that neighbouring pages
        // differ in more than their heading.
        cairo_set_source_rgb(context, 0.2 + (page % 5) * 0.15, 0.4, 0.7);
        cairo_rectangle(context, 72, 710, 468, 30);
        cairo_fill(context);
        cairo_show_page(context);
    }
    cairo_destroy(context);
    // Finishing the surface writes the rest of the PDF, so the file is complete before either side
    // opens it.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

double previewSeconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Asks for the pages one after another, the next when the last is done. The book is taken by value
// and so lives in the coroutine itself; the worker is a reference and must outlive the task.
Task<std::int64_t> previewEveryPage(LibraryFileWorker& worker, catalog::Book book) {
    std::int64_t made = 0;
    for (std::int64_t page = 0; page < book.pageCount; ++page) {
        // A page without a preview is not counted, so a result below the page count shows that
        // some are missing.
        if (co_await worker.pagePreview(book, page)) ++made;
    }
    co_return made;
}

void previewOurs(benchmark::State& state, PagePreviewRun* run) {
    for (auto _ : state) {
        ManualExecutor main;
        UserDefaults defaults(run->output / "settings.json");
        // A new worker each time: the document is opened once per run, as pdftoppm opens it.
        LibraryFileWorker worker(run->root, std::make_shared<RecordingDocumentServices>(), defaults, main);
        // The clock starts after the worker is built, so its construction is not measured.
        const auto start = std::chrono::steady_clock::now();
        auto handle = spawn(main, previewEveryPage(worker, run->book));
        // Runs the executor on this thread until the coroutine has gone through all the pages.
        main.runUntil([&] { return handle.isDone(); });
        run->ours.push_back(previewSeconds(start));
        run->ourPreviews = handle.result();
    }
}

std::string pdftoppmCommand(const PagePreviewRun& run) {
    // The -scale-to option fits the longer side of a page to 240 pixels. The last argument is a
    // prefix, to which pdftoppm adds the page number and the extension.
    return "pdftoppm -scale-to 240 -png '" + run.file.string() + "' '" + (run.output / "page").string() + "'";
}

void previewPdftoppm(benchmark::State& state, PagePreviewRun* run) {
    const std::string command = pdftoppmCommand(*run);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        run->pdftoppm.push_back(previewSeconds(start));
        if (status != 0) state.SkipWithError("pdftoppm failed");
    }
    // The files are counted once, after the loop and outside the timing. Repeated runs write the
    // same names, so the count is that of one run and not the sum of them.
    std::int64_t written = 0;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(run->output, ignored))
        written += entry.path().extension() == ".png" ? 1 : 0;
    run->theirPreviews = written;
}

}  // namespace

void preparePagePreviews(const fs::path& folder) {
    PagePreviewRun& run = pagePreviewRun;
    run.root = folder / "preview-library";
    run.output = folder / "preview-output";
    run.book.id = UUID::random();
    run.book.format = catalog::BookFormat::pdf;
    run.book.pageCount = previewBenchmarkPages;
    // The path is asked for after the id and the format are set, since storedFile is given the
    // book to find it.
    run.file = library_folder::LibraryFolder(run.root).storedFile(run.book);
    // Cairo creates the file but not the folders above it.
    fs::create_directories(run.file.parent_path());
    fs::create_directories(run.output);
    writePreviewBenchmarkPDF(run.file);
    benchmark::RegisterBenchmark("pagePreview/1,000 pages", previewOurs, &run)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    // The shell's command -v exits with 0 when the program is found. Otherwise the list of
    // pdftoppm samples stays empty, which the report checks.
    if (std::system("command -v pdftoppm >/dev/null 2>&1") == 0) {
        benchmark::RegisterBenchmark("pdftoppm -scale-to 240 -png/1,000 pages", previewPdftoppm, &run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    } else {
        std::printf("pdftoppm is not installed (Debian poppler-utils): only our figure is given\n");
    }
}

void reportPagePreviews() {
    const PagePreviewRun& run = pagePreviewRun;
    // No samples of ours means the benchmark did not run, for example because a filter left it
    // out.
    if (run.ours.empty()) return;
    const double ours = median(run.ours);
    if (run.pdftoppm.empty()) {
        std::printf("Page previews of %d pages, median of %zu: ours %.0f ms (%lld previews); pdftoppm not run\n",
                    previewBenchmarkPages, run.ours.size(), ours * 1000, static_cast<long long>(run.ourPreviews));
        return;
    }
    const double theirs = median(run.pdftoppm);
    // The ratio is our median over that of pdftoppm: 2 s against 8 s prints 0.25, and a value
    // below 1 means ours was faster.
    std::printf(
        "Page previews of %d pages, median of %zu: pagePreview %.0f ms (%lld previews), pdftoppm -scale-to 240 -png "
        "%.0f ms (%lld files), ratio %.2f\n",
        previewBenchmarkPages, run.ours.size(), ours * 1000, static_cast<long long>(run.ourPreviews), theirs * 1000,
        static_cast<long long>(run.theirPreviews), theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace quillary::document_import::benchmarks
