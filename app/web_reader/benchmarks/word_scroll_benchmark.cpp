// The Word scroll surface on a 500-page docx: the file converted to HTML (off the main thread) and
// prepared in a shown view (the page script has located every page), until the coordinator is
// ready. Readiness waits for the body's height to stay the same for 1 s, so each run is also given
// less that second. Beside it, in the same run, the peer: `soffice --headless --convert-to html` of
// the same file. Without soffice, only our figure is given.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/document_import/document_pages/document_pages.h"
#include "app/web_reader/word_scroll.h"
#include "base/async/glib_main_executor.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/zip/zip_writer.h"

namespace quillary::web_reader {
namespace {

namespace fs = std::filesystem;

// Lies inside the folder that main removes at the end, so the Word files need no clean-up of their
// own. The path is only computed here; callers create it.
fs::path wordBenchFolder() {
    return fs::temp_directory_path() / ("quillary-web-reader-bench-" + std::to_string(::getpid())) / "word";
}

// A docx of `pages` pages: each a heading-like first line and paragraphs of made-up words, ended
// by an explicit page break.
Bytes wordBenchDocument(int pages) {
    std::string body;
    // A fixed seed makes the same document each time. The lambda hands out the upper 16 bits,
    // since the low bits of such a generator repeat after short cycles.
    std::uint32_t state = 4711;
    auto next = [&state] {
        state = state * 1103515245 + 12345;
        return state >> 16;
    };
    for (int page = 0; page < pages; ++page) {
        body += "<w:p><w:r><w:t>Page " + std::to_string(page + 1) + " begins here</w:t></w:r></w:p>";
        for (int paragraph = 0; paragraph < 5; ++paragraph) {
            // Without xml:space, a reader may drop the space that ends the run.
            body += "<w:p><w:r><w:t xml:space=\"preserve\">";
            for (int word = 0; word < 60; ++word) {
                // A word has 2 to 9 letters. With 60 words in each of 5 paragraphs, 500 pages hold
                // 150,000 words besides their first lines.
                const int length = 2 + static_cast<int>(next() % 8);
                for (int letter = 0; letter < length; ++letter) body += static_cast<char>('a' + next() % 26);
                body += ' ';
            }
            body += "</w:t></w:r></w:p>";
        }
        // The last page gets no break, as that would open an empty page after it: 500 pages have
        // 499 breaks.
        if (page + 1 < pages) body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    }
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
        body + "</w:body></w:document>";
    const std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";
    // The smallest package that opens as a Word file: the content types, the root relationship and
    // the body. The body's path has to agree in three places, here, in the Override and in the
    // relationship's Target.
    const std::vector<ZIPPart> parts = {{"[Content_Types].xml", asBytes(types), std::nullopt},
                                        {"_rels/.rels", asBytes(rels), std::nullopt},
                                        {"word/document.xml", asBytes(document), std::nullopt}};
    return zip::writeArchive(parts, true);
}

// Shared by the registration, the benchmarks and the summary. The registration fills the file and
// its pages before the runs, each timed run adds its seconds, and the summary reads them at the
// end.
struct WordBenchRun {
    fs::path file;
    std::shared_ptr<const PDFDocument> pages;
    std::vector<double> ours;
    std::vector<double> soffice;
    bool sofficeInstalled = false;
};
WordBenchRun wordBenchRun;

// Drives the GLib main loop by hand until the condition holds, and returns false once five minutes
// have passed. The condition is asked before each iteration, so one that is already true costs
// none. The blocking iteration lets the thread sleep until there is work.
bool runWordBenchUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

void benchWordScroll(benchmark::State& state, bool lessStability) {
    // GTK is started once for both Word benchmarks, and the answer is kept. Without a display they
    // are skipped, while the conversion and soffice can still run.
    static const bool display = gtk_init_check();
    if (!display) return state.SkipWithError("no display");
    GLibMainExecutor main;
    for (auto _ : state) {
        WordScrollSurface surface;
        surface.source = wordBenchRun.file;
        surface.document = wordBenchRun.pages;
        // Declared before the host, whose callback refers to it, so it is still there when the
        // host goes, also on the early return.
        bool failed = false;
        surface.failed = [&] { failed = true; };
        // Making the host and the window belongs to the measured time, so the clock starts before
        // both.
        const auto start = std::chrono::steady_clock::now();
        auto host = std::make_unique<WordScrollHost>(surface, WordScrollEnvironment::standard(main));
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 1000);
        gtk_window_set_child(GTK_WINDOW(window), host->make());
        gtk_window_present(GTK_WINDOW(window));
        // The wait ends when the view is ready, when it fails or at the time limit. A false result
        // covers the limit and the second test covers the failure.
        if (!runWordBenchUntil([&] { return host->coordinator().ready || failed; }) || failed) {
            gtk_window_destroy(GTK_WINDOW(window));
            return state.SkipWithError("the Word view did not get ready");
        }
        // Taken before the page is asked for its timings, so that this question is not part of the
        // figure.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (lessStability) seconds -= 1.0;
        // Where the time went, on the page's own clock: its load, then the readiness (fonts, the
        // height steady for 1 s, prepare).
        auto timing = spawn(main, host->view()->webView().evaluate(
                                      "(() => { const n = performance.getEntriesByType('navigation')[0];"
                                      " return { load: n ? n.loadEventEnd : -1, now: performance.now() }; })()",
                                      UserScript::World::page));
        // The script's answer arrives through the same main loop, so the loop has to run on until
        // the task is done.
        runWordBenchUntil([&] { return timing.isDone(); });
        const Json times = timing.result();
        state.counters["pageLoadMs"] = times.value("load", -1.0);
        // Both times count milliseconds from the start of the page's navigation. With a load end
        // of 900 and a now of 2300, 1400 ms went into getting ready. The counters are assigned,
        // not added up, so they show the last iteration.
        state.counters["loadToReadyMs"] = times.value("now", -1.0) - times.value("load", -1.0);
        state.SetIterationTime(seconds);
        // Only whole times are kept. printWordScrollSummary takes the second off itself, and a
        // time already reduced would lose it twice.
        if (!lessStability) wordBenchRun.ours.push_back(seconds);
        host->dismantle();
        host.reset();
        gtk_window_destroy(GTK_WINDOW(window));
        // Runs whatever is still waiting, without blocking, so that leftovers of this run do not
        // fall into the time of the next.
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    // Taken from the laid-out document and not from the number asked for, so it shows how many
    // pages the view really had to locate.
    state.counters["pages"] = static_cast<double>(wordBenchRun.pages->pageCount());
}

// The conversion alone (read, HTML, atomic write), for the share it has in the whole.
void BM_WordHTMLConversion(benchmark::State& state) {
    const fs::path target = wordBenchFolder() / "conversion" / "word.html";
    // The folder is made outside the clock. Each iteration then writes the same target, whose size
    // is read once after the last.
    fs::create_directories(target.parent_path());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        writeWordHTML(wordBenchRun.file, target);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(target));
}

void BM_WordScrollReady(benchmark::State& state) { benchWordScroll(state, false); }
void BM_WordScrollReadyLessStability(benchmark::State& state) { benchWordScroll(state, true); }

std::string wordSofficeCommand() {
    const fs::path folder = wordBenchFolder();
    // A profile folder of its own keeps soffice away from the user's settings and from an instance
    // already running, which could otherwise take over the request.
    return "soffice -env:UserInstallation=file://" + (folder / "profile").string() +
           " --headless --convert-to html --outdir " + (folder / "soffice").string() + " " +
           wordBenchRun.file.string() + " >/dev/null 2>&1";
}

void BM_PeerSofficeHTML(benchmark::State& state) {
    const std::string command = wordSofficeCommand();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // std::system returns once the shell has ended, so the time includes starting the shell
        // and soffice as well as converting.
        const int status = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        wordBenchRun.soffice.push_back(seconds);
        if (status != 0) state.SkipWithError("soffice failed");
    }
}

// Sorts its own copy, so the caller's samples keep their order. Of 4.1, 3.6 and 3.9 it gives 3.9;
// with an even count it takes the upper of the middle two, and with no values 0.
double wordBenchMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Registered from main's static start so that the document is made once, before the runs.
struct WordBenchRegistration {
    WordBenchRegistration() {
        const fs::path folder = wordBenchFolder();
        fs::create_directories(folder);
        wordBenchRun.file = folder / "book.docx";
        // The file has to be written first: the page layout below, each benchmark and the soffice
        // warm-up all read it.
        files::writeFileAtomically(wordBenchRun.file, wordBenchDocument(500));
        // Laid out here, ahead of the runs, so the paged document is handed to the surface ready
        // made and its cost stays out of the figures.
        wordBenchRun.pages = std::make_shared<const PDFDocument>(PDFDocument::open(
            document_import::DocumentPages::renderText(document_import::loadAttributedDocument(wordBenchRun.file),
                                                       document_import::TextPageSetup::forLocale("en_GB"))));
        // With manual time the library uses what SetIterationTime was given and not its own clock.
        // The fixed count stops it from choosing many more of these slow iterations.
        benchmark::RegisterBenchmark("Word HTML conversion/500 pages", BM_WordHTMLConversion)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark("Word scroll/500 pages", BM_WordScrollReady)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark("Word scroll less the 1 s stability wait/500 pages",
                                     BM_WordScrollReadyLessStability)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
        // The shell's own lookup ends with 0 when it finds the program. The peer is registered
        // only then, so a machine without it shows no failed benchmark.
        wordBenchRun.sofficeInstalled = std::system("command -v soffice >/dev/null 2>&1") == 0;
        if (wordBenchRun.sofficeInstalled) {
            // The first start has to set up the new profile. Doing that here keeps it out of the
            // timed runs.
            const int warmUp = std::system(wordSofficeCommand().c_str());
            (void)warmUp;
            benchmark::RegisterBenchmark("soffice --convert-to html/500 pages", BM_PeerSofficeHTML)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(3);
        }
    }
};

}  // namespace

// Called by the benchmark program's main before the runs, and after them for the summary.
void registerWordScrollBenchmarks() { static WordBenchRegistration registration; }

// Prints nothing when no whole run was timed, for example when a filter left it out or there is no
// display. With medians of 5 s and 10 s it prints 5000 ms (4000 ms less the wait), 10000 ms and
// the ratio 0.50 (0.40).
void printWordScrollSummary() {
    if (wordBenchRun.ours.empty()) return;
    const double ours = wordBenchMedian(wordBenchRun.ours);
    // Having no samples can mean two things, and sofficeInstalled tells them apart: the peer is
    // missing, or it is there but was not run.
    if (wordBenchRun.soffice.empty()) {
        std::printf("Word scroll, 500 pages: %.0f ms; %s, so no ratio\n", ours * 1000,
                    wordBenchRun.sofficeInstalled ? "soffice not run"
                                                  : "soffice is not installed (Debian libreoffice-writer-nogui)");
        return;
    }
    const double soffice = wordBenchMedian(wordBenchRun.soffice);
    std::printf(
        "Word scroll, 500 pages: %.0f ms (%.0f ms less the stability wait); soffice --convert-to html "
        "%.0f ms; ratio %.2f (%.2f)\n",
        ours * 1000, (ours - 1) * 1000, soffice * 1000, ours / soffice, (ours - 1) / soffice);
}

}  // namespace quillary::web_reader
