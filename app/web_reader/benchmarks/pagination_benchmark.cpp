// Measuring a chapter in WebKitGTK: a 600 × 830 off-screen view loads a chapter of 50 KB, 500 KB
// or 2 MB (Latin or Japanese paragraphs) with the page scripts of a paginated view, until its
// "pagination" message arrives. Beside it, in the same run, the peer: the same chapter loaded in
// the same kind of view without the pagination script, until the load has finished and one forced
// layout has answered. The message comes at the earliest 120 ms after the pagination script's
// setup (its debounce), so each measuring case is also given less those 120 ms.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/web_reader/page_scripts.h"
#include "app/web_reader/publication_scheme.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::web_reader {
namespace {

namespace fs = std::filesystem;

fs::path benchFolder() {
    return fs::temp_directory_path() / ("quillary-web-reader-bench-" + std::to_string(::getpid())) / "pagination";
}

// Paragraphs of made-up words (Latin) or of hiragana, kanji and full stops (Japanese), to `size`.
std::string chapterText(std::size_t size, bool japanese) {
    std::string chapter =
        "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\"/>"
        "<title>Chapter</title></head><body><h1>Chapter</h1>\n";
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245 + 12345;
        return state >> 16;
    };
    int paragraph = 0;
    while (chapter.size() < size - 32) {
        if (++paragraph % 40 == 0) chapter += "<h2>Section " + std::to_string(paragraph / 40) + "</h2>";
        chapter += "<p>";
        for (int word = 0; word < 80; ++word) {
            if (japanese) {
                const std::uint32_t pick = next() % 100;
                const char32_t character = pick < 60   ? U'\u3041' + next() % 83
                                           : pick < 97 ? U'\u4E00' + next() % 2000
                                                       : U'\u3002';
                std::string utf8;
                utf8.push_back(static_cast<char>(0xE0 | (character >> 12)));
                utf8.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
                utf8.push_back(static_cast<char>(0x80 | (character & 0x3F)));
                chapter += utf8;
            } else {
                const int letters = 2 + static_cast<int>(next() % 8);
                for (int letter = 0; letter < letters; ++letter)
                    chapter.push_back(static_cast<char>('a' + next() % 26));
                chapter.push_back(' ');
            }
        }
        chapter += "</p>\n";
    }
    chapter += "</body></html>\n";
    return chapter;
}

const char* chapterName(std::int64_t size, bool japanese) {
    static std::string name;
    name = (japanese ? "ja-" : "latin-") + std::to_string(size) + ".xhtml";
    return name.c_str();
}

bool startGTK() {
    static const bool display = gtk_init_check();
    return display;
}

void runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// state.range(0): bytes; range(1): 1 for Japanese; range(2): 1 with the pagination script.
void benchChapter(benchmark::State& state, bool lessDebounce) {
    if (!startGTK()) return state.SkipWithError("no display");
    const std::int64_t size = state.range(0);
    const bool japanese = state.range(1) != 0;
    const bool paginated = state.range(2) != 0;
    const fs::path folder = benchFolder();
    const std::string name = chapterName(size, japanese);
    if (!fs::exists(folder / name)) {
        fs::create_directories(folder);
        files::writeFileAtomically(folder / name, toBytes(chapterText(static_cast<std::size_t>(size), japanese)));
    }
    GLibMainExecutor main;
    PageScriptSetup setup;
    setup.paginated = paginated;
    OffscreenWebViewOptions options;
    options.scripts = pageUserScripts(PageScripts::shared(), setup);
    OffscreenWebView view(main, options);
    view.serveScheme(std::string(PublicationScheme::scheme), std::make_shared<PublicationScheme>(folder, false, main));
    int messages = 0;
    std::int64_t pages = 0;
    // Only the chapter's own report counts, not that of the blank page between loads.
    view.addMessageHandler("pagination", UserScript::World::client, [&](const Json& body) {
        if (!body.is_object() || body.value("path", std::string()) != name) return;
        ++messages;
        if (body.contains("starts") && body["starts"].is_array())
            pages = static_cast<std::int64_t>(body["starts"].size());
    });
    const std::string uri = std::string(PublicationScheme::bookURLPrefix) + name;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        messages = 0;
        view.load(uri);
        if (paginated) {
            runUntil([&] { return messages > 0 || view.loadFailed(); });
        } else {
            runUntil([&] { return view.loadFinished() || view.loadFailed(); });
            auto layout = spawn(main, view.evaluate("document.documentElement.getBoundingClientRect().height"));
            runUntil([&] { return layout.isDone(); });
        }
        if (view.loadFailed()) return state.SkipWithError("the chapter did not load");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (lessDebounce) seconds -= 0.120;
        state.SetIterationTime(seconds);
        // The next load starts from an empty view, not from this chapter's teardown.
        view.load("about:blank");
        runUntil([&] { return view.loadFinished() || view.loadFailed(); });
    }
    if (paginated) state.counters["pages"] = static_cast<double>(pages);
}

void BM_MeasureChapter(benchmark::State& state) { benchChapter(state, false); }
void BM_MeasureChapterLessDebounce(benchmark::State& state) { benchChapter(state, true); }
void BM_PeerPlainLoad(benchmark::State& state) { benchChapter(state, false); }

void chapterCases(benchmark::internal::Benchmark* bench, bool paginated) {
    for (std::int64_t japanese : {0, 1})
        for (std::int64_t size : {50 << 10, 500 << 10, 2 << 20}) bench->Args({size, japanese, paginated ? 1 : 0});
    bench->ArgNames({"bytes", "japanese", "paginated"})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
}

BENCHMARK(BM_MeasureChapter)->Apply([](auto* bench) { chapterCases(bench, true); });
BENCHMARK(BM_MeasureChapterLessDebounce)->Apply([](auto* bench) { chapterCases(bench, true); });
BENCHMARK(BM_PeerPlainLoad)->Apply([](auto* bench) { chapterCases(bench, false); });

}  // namespace
}  // namespace quillary::web_reader
