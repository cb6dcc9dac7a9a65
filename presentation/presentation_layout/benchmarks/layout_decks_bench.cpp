// Lays out generated decks through LayoutEngine::layoutFile and prints wall time and peak memory
// beside `soffice --headless --convert-to pdf` on the same files in the same run (goal, a first
// estimate: each layout under 1/5 of that conversion's time, leaving room for the renderer). The
// decks: 1 slide; 40 slides of 150 shapes; 500 slides of 200 shapes with 64 pictures of 1 MiB
// (near 100,000 nodes, 64 MiB of images). Both sides run as fresh processes started through a
// small copy of this program, which reports their peak resident memory. Without soffice the
// peer is skipped with a message.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/slide_core/benchmarks/slide_part_bench_support.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::layout;

constexpr const char* kDeckVariable = "QUILLARY_LAYOUT_BENCH_DECK";
constexpr const char* kDeckLaunchVariable = "QUILLARY_LAYOUT_BENCH_LAUNCH";

LayoutOptions deckBenchOptions() {
    return LayoutOptions(256 << 20, 1'000'000, 512 << 20, Date(0), "ja_JP", "Asia/Tokyo");
}

// The child: lays one deck out and prints the seconds of the layout and the node count.
struct DeckChildMode {
    DeckChildMode() {
        if (std::getenv(kDeckLaunchVariable)) slide_part_bench::launchMeasured(kDeckLaunchVariable);
        const char* path = std::getenv(kDeckVariable);
        if (!path) return;
        int code = 0;
        try {
            const auto start = std::chrono::steady_clock::now();
            ManualExecutor main;
            auto handle = spawn(main, LayoutEngine::layoutFile(path, deckBenchOptions()));
            main.runUntil([&] { return handle.isDone(); });
            LayoutDocument document = handle.result();
            std::size_t nodes = 0;
            for (const LayoutSlide& slide : document.slides) nodes += slide.nodes.size();
            std::printf("%.6f %zu\n", slide_part_bench::seconds(start), nodes);
        } catch (const std::exception& error) {
            std::printf("error %s\n", error.what());
            code = 1;
        }
        std::fflush(stdout);
        std::_Exit(code);
    }
};
const DeckChildMode deckChildMode;

// A PNG of `size` bytes: the one-pixel image with bytes after its end, which decoders ignore.
Bytes paddedPNG(std::size_t size, std::uint8_t seed) {
    Bytes bytes = slides::testing::tinyPNG();
    bytes.reserve(size);
    std::uint32_t state = 0x9E3779B9u ^ seed;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    return bytes;
}

struct GeneratedDeck {
    std::string label;
    fs::path file;
};

fs::path benchFolder() {
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("quillary-layout-bench-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

struct FolderCleanup {
    ~FolderCleanup() {
        std::error_code ignored;
        if (!std::getenv(kDeckVariable)) fs::remove_all(benchFolder(), ignored);
    }
};

GeneratedDeck generateDeck(const std::string& label, int slideCount, int shapesPerSlide, int pictures,
                           std::size_t pictureBytes) {
    slides::testing::PPTXBuilder deck;
    for (int slide = 1; slide <= slideCount; ++slide) {
        std::string shapes;
        shapes.reserve(static_cast<std::size_t>(shapesPerSlide) * 600);
        for (int shape = 0; shape < shapesPerSlide; ++shape)
            shapes += slides::testing::textShape(shape + 2, "Shape " + std::to_string(shape));
        // A slide's first relationship is its layout, so its picture is the second.
        if (slide <= pictures) shapes += slides::testing::pictureShape(shapesPerSlide + 2, "rId2");
        deck.addSlide(shapes);
        if (slide <= pictures &&
            deck.addImage(slide, paddedPNG(pictureBytes, static_cast<std::uint8_t>(slide))) != "rId2")
            throw std::logic_error("the picture relationship is not rId2");
    }
    fs::path file = benchFolder() / (label + ".pptx");
    const Bytes bytes = deck.build();
    files::writeFileAtomically(file, bytes);
    return {label, file};
}

// Each deck is made when its benchmark first runs, so a filtered run makes only its own.
const GeneratedDeck& deckNumber(std::size_t number) {
    // The folder's path is made first, so that it is destroyed after the cleanup that uses it.
    benchFolder();
    static const FolderCleanup cleanup;
    static std::map<std::size_t, GeneratedDeck> made;
    if (auto found = made.find(number); found != made.end()) return found->second;
    GeneratedDeck deck = number == 0   ? generateDeck("one-slide", 1, 10, 0, 0)
                         : number == 1 ? generateDeck("40x150", 40, 150, 0, 0)
                                       : generateDeck("500x200-64MiB", 500, 200, 64, 1 << 20);
    return made.emplace(number, std::move(deck)).first->second;
}

slide_part_bench::ChildRun runDeckChild(const std::vector<std::string>& arguments, const char* variable = nullptr,
                                        const std::string& value = {}) {
    return slide_part_bench::runChild(kDeckLaunchVariable, arguments, variable, value);
}

void BM_LayoutDecksAgainstSoffice(benchmark::State& state) {
    const GeneratedDeck& deck = deckNumber(static_cast<std::size_t>(state.range(0)));
    const bool hasPeer = fs::exists("/usr/bin/soffice");
    for (auto _ : state) {
        slide_part_bench::ChildRun ours = runDeckChild({slide_part_bench::selfPath()}, kDeckVariable, deck.file.string());
        double layoutSeconds = 0;
        std::size_t nodes = 0;
        if (!ours.succeeded || std::sscanf(ours.output.c_str(), "%lf %zu", &layoutSeconds, &nodes) != 2) {
            state.SkipWithError(("layout process failed: " + ours.output).c_str());
            return;
        }
        state.counters["ours_process_ms"] = ours.seconds * 1000;
        state.counters["ours_layout_ms"] = layoutSeconds * 1000;
        state.counters["ours_peak_MiB"] = ours.peakMiB;
        state.counters["nodes"] = static_cast<double>(nodes);
        std::printf("\n%s (%.1f MiB, %zu nodes):\n  layoutFile  process %.0f ms (layout %.0f ms), peak RSS %.0f MiB\n",
                    deck.label.c_str(), static_cast<double>(fs::file_size(deck.file)) / 1048576.0, nodes,
                    ours.seconds * 1000, layoutSeconds * 1000, ours.peakMiB);
        if (!hasPeer) {
            std::printf("  soffice     skipped: /usr/bin/soffice is not installed (libreoffice-impress)\n");
            std::fflush(stdout);
            continue;
        }
        const fs::path out = benchFolder() / ("pdf-" + deck.label);
        fs::create_directories(out);
        slide_part_bench::ChildRun theirs =
            runDeckChild({"/usr/bin/soffice", "-env:UserInstallation=file://" + (benchFolder() / "profile").string(),
                          "--headless", "--convert-to", "pdf", "--outdir", out.string(), deck.file.string()});
        if (!theirs.succeeded) {
            state.SkipWithError("soffice --convert-to pdf failed");
            return;
        }
        state.counters["soffice_process_ms"] = theirs.seconds * 1000;
        state.counters["soffice_peak_MiB"] = theirs.peakMiB;
        std::printf("  soffice     process %.0f ms, peak RSS %.0f MiB\n"
                    "  time ours / soffice %.3f (goal: below 0.2), peak ours / soffice %.2f\n",
                    theirs.seconds * 1000, theirs.peakMiB, ours.seconds / theirs.seconds, ours.peakMiB / theirs.peakMiB);
        std::fflush(stdout);
    }
}
BENCHMARK(BM_LayoutDecksAgainstSoffice)
    ->Name("LayoutEngine/decksAgainstSoffice")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
