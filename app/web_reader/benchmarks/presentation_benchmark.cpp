// Web page presentation in WebKitGTK, from the request to the presented page, in a shown
// 600 × 830 window: a page change within the chapter on show (immediate, and animated with its
// font and image waits) and a change of chapter. Figures only. Beside them, in the same run:
// composeSpreadImage of two 1200 × 1660 pages into a 1200 × 830 spread (2400 × 1660 pixels) and
// the peer, `vips arrayjoin` of the same two images side by side, as a process (libvips-tools)
// and, without the process and its files, libvips' arrayjoin in this one.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/page_turn/page_transition_view.h"
#include "app/web_reader/spread_layout.h"
#include "app/web_reader/web_reader_surface.h"
#include "base/async/glib_main_executor.h"
#include "base/files.h"
#include "platform/graphics/graphics_context.h"
#include "platform/ui/ui_runtime.h"

extern char** environ;

namespace quillary::web_reader {
namespace {

namespace fs = std::filesystem;

fs::path presentationBenchFolder() {
    return fs::temp_directory_path() / ("quillary-web-reader-bench-" + std::to_string(::getpid())) / "presentation";
}

// A chapter of made-up words, about `paragraphs` × 600 bytes.
std::string presentationChapter(int paragraphs, std::uint32_t seed) {
    std::string chapter =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>Bench</title></head><body>\n";
    for (int paragraph = 0; paragraph < paragraphs; ++paragraph) {
        chapter += "<p>";
        for (int word = 0; word < 100; ++word) {
            seed = seed * 1103515245 + 12345;
            const int letters = 2 + static_cast<int>((seed >> 16) % 8);
            for (int letter = 0; letter < letters; ++letter) {
                seed = seed * 1103515245 + 12345;
                chapter.push_back(static_cast<char>('a' + (seed >> 16) % 26));
            }
            chapter.push_back(' ');
        }
        chapter += "</p>\n";
    }
    return chapter + "</body></html>\n";
}

void runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// A paginated surface of chapter a.xhtml in a shown window, presented once.
struct PresentationBench {
    PresentationBench() {
        folder = presentationBenchFolder();
        fs::create_directories(folder);
        files::writeFileAtomically(folder / "a.xhtml", toBytes(presentationChapter(200, 7)));
        files::writeFileAtomically(folder / "b.xhtml", toBytes(presentationChapter(200, 11)));
        surface.folder = folder;
        surface.path = "a.xhtml";
        surface.pageOffset = 1;
        surface.animation = page_turn::PageTurnAnimation::slide;
        surface.failed = [this] { ++failures; };
        coordinator = WebReaderSurface::makeCoordinator(WebReaderEnvironment::standard(main));
        view = surface.makeView(*coordinator, main);
        coordinator->finished = [this] { ++finishes; };
        window.set_default_size(600, 830);
        window.set_child(view->widget());
        window.present();
        surface.updateView(*view, *coordinator);
        runUntil([this] { return finishes > 0 || failures > 0; });
    }
    ~PresentationBench() {
        WebReaderSurface::dismantleView(*view, *coordinator);
        window.unset_child();
        view.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {}
    }
    // The time from the surface's update to the presented page.
    double present() {
        const int before = finishes;
        const auto start = std::chrono::steady_clock::now();
        surface.updateView(*view, *coordinator);
        runUntil([&] { return finishes > before || failures > 0; });
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    GLibMainExecutor main;
    fs::path folder;
    WebReaderSurface surface;
    std::shared_ptr<WebReaderCoordinator> coordinator;
    std::unique_ptr<WebReaderSurfaceView> view;
    Gtk::Window window;
    int finishes = 0;
    int failures = 0;
};

bool startDisplay() {
    static const bool display = gtk_init_check();
    if (display) ui::initialize();
    return display;
}

// state.range(0): 1 for an immediate move.
void BM_PresentWithinChapter(benchmark::State& state) {
    if (!startDisplay()) return state.SkipWithError("no display");
    PresentationBench bench;
    if (bench.failures || !bench.finishes) return state.SkipWithError("the chapter did not present");
    bench.surface.immediateNavigation = state.range(0) != 0;
    std::int64_t offset = 1;
    for (auto _ : state) {
        offset = offset == 1 ? 2 : 1;
        bench.surface.pageOffset = offset;
        state.SetIterationTime(bench.present());
    }
    if (bench.failures) state.SkipWithError("a presentation failed");
    state.SetLabel(state.range(0) ? "immediate" : "animated");
}

void BM_PresentAcrossChapters(benchmark::State& state) {
    if (!startDisplay()) return state.SkipWithError("no display");
    PresentationBench bench;
    if (bench.failures || !bench.finishes) return state.SkipWithError("the chapter did not present");
    for (auto _ : state) {
        bench.surface.path = bench.surface.path == "a.xhtml" ? "b.xhtml" : "a.xhtml";
        bench.surface.pageOffset = 1;
        state.SetIterationTime(bench.present());
    }
    if (bench.failures) state.SkipWithError("a presentation failed");
}

// A page of text-like stripes, 1200 × 1660.
SharedPageImage spreadBenchPage(double shade) {
    return PageImage::drawn(1200, 1660, [shade](GraphicsContext& context) {
        context.fillRect({0, 0, 1200, 1660}, {shade, shade, shade * 0.95, 1});
        for (int line = 0; line < 60; ++line)
            context.fillRect({80, 80.0 + line * 25, 1040.0 - (line % 7) * 40, 12}, {0.1, 0.1, 0.1, 1});
    });
}

void BM_ComposeSpreadImage(benchmark::State& state) {
    const std::vector<SharedPageImage> pages = {spreadBenchPage(0.98), spreadBenchPage(0.96)};
    for (auto _ : state) {
        SharedPageImage spread = composeSpreadImage(pages, true, false, {1200, 830});
        if (!spread) return state.SkipWithError("no image");
        benchmark::DoNotOptimize(spread->data());
    }
    state.SetLabel("2400x1660");
}

bool vipsStarted() {
    static const bool started = VIPS_INIT("bench_app_web_reader") == 0;
    return started;
}

VipsImage* vipsPage(const SharedPageImage& page) {
    return vips_image_new_from_memory(page->data(), static_cast<std::size_t>(page->stride()) * page->height(),
                                      page->stride() / 4, page->height(), 4, VIPS_FORMAT_UCHAR);
}

void BM_PeerVipsArrayjoin(benchmark::State& state) {
    if (!vipsStarted()) return state.SkipWithError("libvips did not start");
    const fs::path folder = presentationBenchFolder();
    fs::create_directories(folder);
    const SharedPageImage left = spreadBenchPage(0.98), right = spreadBenchPage(0.96);
    const std::string leftFile = (folder / "left.v").string(), rightFile = (folder / "right.v").string();
    VipsImage* leftImage = vipsPage(left);
    VipsImage* rightImage = vipsPage(right);
    const bool written = vips_image_write_to_file(leftImage, leftFile.c_str(), nullptr) == 0 &&
                         vips_image_write_to_file(rightImage, rightFile.c_str(), nullptr) == 0;
    g_object_unref(leftImage);
    g_object_unref(rightImage);
    if (!written) return state.SkipWithError("the vips files could not be written");
    std::vector<std::string> arguments{
        "vips", "arrayjoin", leftFile + " " + rightFile, (folder / "spread.v").string(), "--across", "2"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "vips", nullptr, nullptr, argv.data(), environ) != 0)
            return state.SkipWithError("vips is not installed (libvips-tools)");
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("vips arrayjoin failed");
    }
    state.SetLabel("2400x1660");
}

void BM_PeerLibvipsArrayjoinInMemory(benchmark::State& state) {
    if (!vipsStarted()) return state.SkipWithError("libvips did not start");
    const SharedPageImage left = spreadBenchPage(0.98), right = spreadBenchPage(0.96);
    VipsImage* images[] = {vipsPage(left), vipsPage(right)};
    for (auto _ : state) {
        VipsImage* joined = nullptr;
        if (vips_arrayjoin(images, &joined, 2, "across", 2, nullptr) != 0) {
            state.SkipWithError("vips_arrayjoin failed");
            break;
        }
        std::size_t size = 0;
        void* pixels = vips_image_write_to_memory(joined, &size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(joined);
    }
    g_object_unref(images[0]);
    g_object_unref(images[1]);
    state.SetLabel("2400x1660");
}

BENCHMARK(BM_PresentWithinChapter)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("immediate")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK(BM_PresentAcrossChapters)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ComposeSpreadImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerVipsArrayjoin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerLibvipsArrayjoinInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillary::web_reader
