/*
 * Measures how many generated book chapters a second the off-screen renderer can measure and
 * snapshot, beside one headless chromium process per chapter on the same files. Preparing writes
 * the book folder and registers the runs; each run adds its rate to one shared record, from which
 * the report prints. Our side is a coroutine that goes through the chapters in order while the
 * benchmark function turns the GLib main loop on its own thread, so the work moves forward only as
 * long as that loop is turned.
 */
#include "app/document_import/benchmarks/publication_preview_benchmark.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/layout/publication_preview.h"
#include "app/document_import/publication/markdown_conversion.h"
#include "app/document_import/tests/web_reading_stand_ins.h"
#include "app/document_import/webkit_pages/webkit_offscreen_page.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/testing/median.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;
using quillary::test_support::median;

constexpr int previewBenchmarkChapters = 200;

// Filled in two stages: preparing sets the folder and the chapter paths, relative to that folder,
// and the runs add rates and failures. The chromium count is kept apart because that run may cover
// fewer chapters.
struct PreviewBenchmarkRun {
    fs::path folder;  // the book folder
    std::vector<std::string> chapters;
    std::vector<double> ours;      // chapters per second
    std::vector<double> chromium;  // chapters per second
    std::size_t chromiumChapters = 0;
    int failures = 0;
};

PreviewBenchmarkRun previewRun;

// Fifteen paragraphs under four headings, with a Japanese sentence in each paragraph so that the
// text needs more than Latin glyphs. Each tag is closed, since an .xhtml file is parsed as XML,
// where an unclosed tag is an error.
std::string previewBenchmarkChapter(int number) {
    std::string body = "<h1 id=\"c" + std::to_string(number) + "\">Chapter " + std::to_string(number) + "</h1>";
    for (int section = 1; section <= 3; ++section) {
        body += "<h2>Part " + std::to_string(section) + "</h2>";
        for (int paragraph = 0; paragraph < 5; ++paragraph)
            body +=
                "<p>The harbour woke slowly. Ships came in with the tide, their sails grey against the low "
                "sky, and the men on the quay called the names of the boats as they passed the light. "
                "港に船が入った。 Nobody hurried; the day was long and the cargo would keep.</p>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>"
           "Chapter " +
           std::to_string(number) + "</title><link rel=\"stylesheet\" href=\"style.css\"/></head><body>" + body +
           "</body></html>";
}

// Awaits each step before the next, so two chapters are never in work together. A chapter can add
// two failures, one for its measurement and one for its picture, so 200 chapters give at most 400.
// Both parameters are references that the coroutine keeps using after it suspends; the caller has
// to keep them alive until the task is done.
Task<int> measureAndSnapshotAll(PublicationPreview& preview, const PreviewBenchmarkRun& run) {
    int failures = 0;
    for (const std::string& chapter : run.chapters) {
        try {
            ChapterMeasurement measurement =
                co_await preview.measure(run.folder, chapter, catalog::ReadingTypography(), std::nullopt, true);
            if (measurement.starts.empty()) ++failures;
        } catch (...) {
            ++failures;
        }
        // Stands outside the try: an exception here ends the whole pass, while one from measuring
        // costs a single failure.
        std::optional<Bytes> png =
            co_await preview.render(run.folder, chapter, catalog::ReadingTypography(), std::nullopt, std::nullopt, 360);
        if (!png) ++failures;
    }
    co_return failures;
}

// The objects are built in the order they depend on one another and destroyed in reverse, so the
// preview goes before the pages and the executor goes last.
void previewOurs(benchmark::State& state) {
    GLibMainExecutor main;
    testing::StandInWebReading services;
    WebKitOffscreenPages pages(main, services, scriptResourceFolder());
    PublicationPreview preview(main, pages);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto handle = spawn(main, measureAndSnapshotAll(preview, previewRun));
        // The iteration doesn't block and returns false when nothing was ready; the short sleep
        // then keeps the wait from spinning a core.
        while (!handle.isDone())
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        previewRun.failures += handle.result();
        previewRun.ours.push_back(previewRun.chapters.size() / seconds);
    }
    // Runs what is still queued on the main context while the objects above are alive, as they are
    // destroyed on return.
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

void previewChromium(benchmark::State& state) {
    const fs::path shots = previewRun.folder.parent_path() / "chromium-shots";
    fs::create_directories(shots);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int failures = 0;
        // Each shot starts a whole browser; QUILLARY_CHROMIUM_CHAPTERS shoots only the first n chapters.
        std::size_t count = previewRun.chapters.size();
        // Text that is no number parses as 0 and is raised to 1; 20 stays 20, and 500 is cut to
        // the 200 chapters there are.
        if (const char* limit = std::getenv("QUILLARY_CHROMIUM_CHAPTERS"))
            count = std::clamp<std::size_t>(std::strtoul(limit, nullptr, 10), 1, count);
        for (std::size_t i = 0; i < count; ++i) {
            // As root chromium runs only without its sandbox.
            const std::string command =
                "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                "--window-size=600,830 --screenshot='" +
                (shots / (std::to_string(i) + ".png")).string() + "' 'file://" +
                (previewRun.folder / previewRun.chapters[i]).string() + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) ++failures;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Divides by the chapters really shot, so a shortened run still gives a rate comparable
        // with ours: 20 shots in 10 seconds are 2 chapters/s.
        previewRun.chromium.push_back(count / seconds);
        previewRun.chromiumChapters = count;
        if (failures) state.SkipWithError("chromium failed");
    }
}

}  // namespace

void preparePublicationPreview(const fs::path& folder) {
    // Without a display neither benchmark is registered, so the list of rates stays empty and the
    // report prints nothing.
    if (!gtk_init_check()) {
        std::printf("no display: the off-screen renderer runs are skipped (run under xvfb-run)\n");
        return;
    }
    // A fixed id puts the book in the same place below the folder each time, and the chapter files
    // are written over.
    previewRun.folder =
        library_folder::LibraryFolder(folder).bookFolder(*UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    fs::create_directories(previewRun.folder / "OEBPS");
    files::writeFileAtomically(previewRun.folder / "OEBPS" / "style.css",
                               toBytes("body { font-family: serif; line-height: 1.4 } h1 { text-align: center }"));
    for (int number = 1; number <= previewBenchmarkChapters; ++number) {
        // The longest name, such as OEBPS/chapter-200.xhtml, takes 23 characters and the closing
        // null, which fits in 32. The chapters lie beside style.css because they link to it by
        // bare name.
        char name[32];
        std::snprintf(name, sizeof name, "OEBPS/chapter-%03d.xhtml", number);
        files::writeFileAtomically(previewRun.folder / name, toBytes(previewBenchmarkChapter(number)));
        previewRun.chapters.push_back(name);
    }
    benchmark::RegisterBenchmark("PublicationPreview/200 chapters measured and snapshotted", previewOurs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    if (std::system("command -v chromium >/dev/null 2>&1") == 0)
        benchmark::RegisterBenchmark("chromium --headless --screenshot/200 chapters", previewChromium)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    else
        std::printf("chromium is not installed (Debian package chromium): the peer is skipped\n");
}

void reportPublicationPreview() {
    // Chromium's rate is printed as a comparison with ours, so without a run of ours there is no
    // line at all.
    if (previewRun.ours.empty()) return;
    const double ours = median(previewRun.ours);
    std::printf(
        "Off-screen renderer, %zu chapters measured and snapshotted one after another: %.2f chapters/s "
        "(%d failures)",
        previewRun.chapters.size(), ours, previewRun.failures);
    if (!previewRun.chromium.empty()) {
        const double chromium = median(previewRun.chromium);
        std::printf("; chromium --headless --screenshot %.2f chapters/s (%zu chapters); ratio %.2f", chromium,
                    previewRun.chromiumChapters, chromium > 0 ? ours / chromium : 0.0);
    }
    std::printf("\n");
}

}  // namespace quillary::document_import::benchmarks
