// Stroke geometry on large outlines, and the presentation archive of 100,000 nodes with 64 MiB of
// assets: `decode` plus `encodedJSON` against `jq -c -S .` (parse and sorted compact print) on
// the same JSON in the same run. The peer is skipped with a message when jq is not installed.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "presentation/presentation_model/line_stroke_geometry.h"
#include "presentation/presentation_model/presentation_archive.h"
#include "base/testing/median.h"

namespace {

using quillary::test_support::median;

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::layout;
using Command = LayoutPathCommand;

const LayoutColor ink{0.1, 0.2, 0.3, 1};

// ---- Stroke geometry -----------------------------------------------------------------------------

void polyline(benchmark::State& state) {
    // The fixed seed gives the same outline on each run, so timings compare like with like.
    std::vector<Command> commands{Command::move({0, 0})};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> step(-5, 5);
    // x advances by 2 at each step, so no segment has zero length whatever the random y. With the
    // opening move this makes 10,001 commands.
    for (int i = 1; i <= 10'000; ++i) commands.push_back(Command::line({i * 2.0, step(random)}));
    LayoutStroke stroke(ink, 1.5, {6, 3}, true, true, LayoutLineEnd{LayoutLineEndKind::stealth, 3, 3},
                        LayoutLineEnd{LayoutLineEndKind::arrow, 2, 5}, LayoutLineCap::round);
    for (auto _ : state) {
        // The check below accepts one subpath whose shaft keeps at least 9,993 of the 10,001
        // commands, so a stroke that drops the middle of the line fails the benchmark.
        auto subpaths = LineStrokeGeometry::subpaths(commands, stroke, true, LayoutTransform::scaling(2, 2));
        benchmark::DoNotOptimize(subpaths.data());
        // The line ends may consume the first and last few segments.
        if (subpaths.size() != 1 || subpaths[0].shaft.size() + 8 < commands.size()) state.SkipWithError("wrong shaft");
    }
    // Items are segments, so the reported rate is segments per second.
    state.SetItemsProcessed(state.iterations() * 10'000);
}

// A closed outline of twelve 30-degree arcs, dotted with square caps, at an output scale that
// makes its flattening take nearly all of the 50,000 points.
void dottedOutlineAtCap(benchmark::State& state) {
    const int arcs = 12;
    const double radius = 100;
    // Handle length, as a fraction of the radius, for a cubic that approximates an arc: 4/3
    // tan(angle / 4). For 30 degrees, a quarter is 7.5 degrees or pi/24, which gives k of about
    // 0.1755.
    const double k = 4.0 / 3.0 * std::tan(std::numbers::pi / (2 * arcs));
    std::vector<Command> commands{Command::move({radius, 0})};
    for (int i = 0; i < arcs; ++i) {
        double a0 = 2 * std::numbers::pi * i / arcs;
        double a1 = 2 * std::numbers::pi * (i + 1) / arcs;
        LayoutPoint p0{radius * std::cos(a0), radius * std::sin(a0)};
        // The last arc ends on the exact starting point. The sine of 2 pi in floating point is not
        // quite zero, and the difference would leave a tiny gap for the close command to bridge.
        LayoutPoint p3 =
            i + 1 == arcs ? LayoutPoint{radius, 0} : LayoutPoint{radius * std::cos(a1), radius * std::sin(a1)};
        // Each handle follows the circle's tangent, forward from p0 and backward from p3. The
        // first arc starts at (100, 0), so its first handle is about (100, 17.55).
        commands.push_back(Command::cubic({p0.x - k * p0.y, p0.y + k * p0.x}, {p3.x + k * p3.y, p3.y - k * p3.x}, p3));
    }
    commands.push_back(Command::close());
    LayoutStroke stroke(ink, 2, {2, 4}, false, false, std::nullopt, std::nullopt, LayoutLineCap::square);
    const auto scale = LayoutTransform::scaling(1.0e5, 1.0e5);  // 4,096 points per arc
    std::size_t points = 0;
    for (auto _ : state) {
        auto subpaths = LineStrokeGeometry::subpaths(commands, stroke, true, scale);
        benchmark::DoNotOptimize(subpaths.data());
        // The status shows that the curve was approximated by points. Any other result means a
        // different path through the code was timed, so the figure would not be comparable.
        if (subpaths[0].closedDashStatus != LineStrokeGeometry::ClosedDashStatus::approximatedCurve)
            state.SkipWithError("the outline was not flattened within the budget");
        points = subpaths[0].shaft.size() - 3;
    }
    // Shown beside the timing, because time per outline only compares between runs that flatten to
    // a similar number of points.
    state.counters["points"] = static_cast<double>(points);
}

// 1,000 open curves with arrowheads at both ends: each trim measures and splits its end curves.
void arrowTrimsOnCurves(benchmark::State& state) {
    std::vector<Command> commands;
    // Each curve begins with its own move, so the result should hold 1,000 subpaths. The first and
    // last commands are both cubics, which forces the trim at either end to work on a curve and
    // not on a straight segment.
    for (int i = 0; i < 1000; ++i) {
        double y = i * 10.0;
        commands.push_back(Command::move({0, y}));
        commands.push_back(Command::cubic({20, y + 30}, {40, y - 30}, {60, y}));
        commands.push_back(Command::quadratic({80, y + 20}, {100, y}));
        commands.push_back(Command::cubic({120, y - 30}, {140, y + 30}, {160, y}));
    }
    LayoutStroke stroke(ink, 2, {}, true, true, LayoutLineEnd{LayoutLineEndKind::triangle, 3, 3},
                        LayoutLineEnd{LayoutLineEndKind::arrow, 3, 5}, LayoutLineCap::flat);
    for (auto _ : state) {
        auto subpaths = LineStrokeGeometry::subpaths(commands, stroke, true);
        benchmark::DoNotOptimize(subpaths.data());
        // The curve trim is checked on the first subpath only; the other curves have the same
        // shape, shifted down by 10 each.
        if (subpaths.size() != 1000 || !subpaths[0].approximatedCurveTrim) state.SkipWithError("no trim");
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// ---- Archive ------------------------------------------------------------------------------------

LayoutRun run(std::string text) {
    return {std::move(text), "Yu Gothic", "游ゴシック", std::nullopt, "ja-JP", 18, false, false, false, ink};
}

// Builds a node from its indices alone, without randomness. The remainder of index by 4 picks what
// is added to the common rectangle: text, an image, a path with a shadow, or a text scale. Index
// 805 gives width 120.5, position (15, 155) and, with remainder 1, the image "image37".
LayoutNode makeNode(int slide, int index) {
    std::string id = "sp" + std::to_string(index);
    LayoutNode node(
        id, id, "図形 " + std::to_string(index), {120.5 + index % 7, 40.25},
        LayoutTransform::translation(10 + index % 800, 20 + (index * 7) % 500),
        LayoutContent::shape(LayoutShape::rectangle), LayoutColor{0.2, 0.4, 0.6, 1},
        LayoutStroke(ink, 1.5, {4.5, 1.5}, false, true, LayoutLineEnd{LayoutLineEndKind::none, 3, 3},
                     LayoutLineEnd{LayoutLineEndKind::triangle, 3, 3}, LayoutLineCap::round, LayoutLineJoin::miter));
    switch (index % 4) {
        case 0:
            node.text = LayoutText(
                {LayoutParagraph({run("スライド" + std::to_string(slide) + "の本文 "), run("Quarterly revenue")}, "l",
                                 0, 0, 0, 6, 1.0)},
                3.6, 7.2, 3.6, 7.2, "t", true);
            break;
        // The remainder keeps the ID within image0 to image63, the assets that makeArchive adds.
        // Change both counts together.
        case 1: node.content = LayoutContent::image("image" + std::to_string(index % 64), "写真"); break;
        case 2:
            node.content =
                LayoutContent::paths({LayoutPath{{Command::move({0, 0}), Command::line({60, 0}),
                                                  Command::cubic({80, 10}, {80, 30}, {60, 40}), Command::close()},
                                                 true,
                                                 true}});
            node.shadow = LayoutShadow{2.1213203435596424, 2.1213203435596424, 4, LayoutColor{0, 0, 0, 0.35}};
            break;
        default: node.textScale = LayoutSize{0.75, 0.75}; break;
    }
    return node;
}

// Builds the same archive on each run: 100 slides of 1,000 nodes, 64 assets of 1 MiB, and 100
// source slides of 100 elements. The slide count is repeated in the check of decodeArchive, and
// the totals in the line that main prints.
PresentationArchive makeArchive() {
    std::mt19937 random(11);
    LayoutDocument layout;
    layout.title = "ベンチマーク";
    for (int s = 0; s < 100; ++s) {
        std::vector<LayoutNode> nodes;
        nodes.reserve(1000);
        for (int i = 0; i < 1000; ++i) nodes.push_back(makeNode(s, i));
        layout.slides.emplace_back(std::to_string(256 + s), "スライド " + std::to_string(s + 1), LayoutSize{960, 540},
                                   LayoutColor::white(), false, std::move(nodes), "ノート", "本文",
                                   std::vector<LayoutNotice>{});
    }
    for (int i = 0; i < 64; ++i) {
        Bytes image(1u << 20);
        // Each draw yields 32 bits, of which the cast keeps the lowest eight.
        for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
        layout.assets.emplace("image" + std::to_string(i), std::move(image));
    }
    std::vector<ArchivedSourceSlide> sourceSlides;
    for (int s = 0; s < 100; ++s) {
        std::vector<ArchivedSourceElement> elements;
        for (int i = 0; i < 100; ++i) elements.push_back({"sp" + std::to_string(i), "図形", "shape", i % 4 == 0, {}});
        // The IDs run from 256 to 355, the same as those of the layout slides above.
        sourceSlides.push_back(
            {std::to_string(256 + s), "", "ppt/slideLayouts/slideLayout1.xml", std::move(elements), std::nullopt});
    }
    return PresentationArchive(
        std::move(layout),
        ArchivedPresentationSource{"deck.pptx",
                                   "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                                   Bytes(1u << 20, 0x50)},
        std::move(sourceSlides));
}

// Shared by the encoding in main and by both timed directions. A larger makeArchive may need
// larger values here.
const PresentationArchiveLimits limits(std::int64_t{1} << 30, 128 << 20, 64 << 20, 100'000, 1000);

// Filled once in main and passed to the benchmarks by pointer, so it must outlive the run. `file`
// holds the same bytes as `encoded`, which gives jq and this code the same input.
struct ArchiveFixture {
    PresentationArchive archive;
    Bytes encoded;
    fs::path folder;
    fs::path file;
};

// The benchmarks append one entry per iteration, and main takes the medians after the run.
std::vector<double> decodeSeconds;
std::vector<double> encodeSeconds;
std::vector<double> jqSeconds;

// The steady clock never goes backwards, so a change of the system time cannot distort a
// measurement.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void decodeArchive(benchmark::State& state, const ArchiveFixture* fixture) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        PresentationArchive archive = PresentationArchive::decode(fixture->encoded, limits);
        // Taken before the check and the release of the archive, so neither counts towards the
        // median.
        decodeSeconds.push_back(secondsSince(start));
        benchmark::DoNotOptimize(archive.layout.slides.data());
        if (archive.layout.slides.size() != 100) state.SkipWithError("wrong archive");
        state.PauseTiming();
        archive = PresentationArchive();  // freeing is not part of decoding
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->encoded.size()));
}

void encodeArchive(benchmark::State& state, const ArchiveFixture* fixture) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Bytes bytes = fixture->archive.encodedJSON(limits);
        // The buffer is freed at the end of the iteration, after this point: the library's own
        // time includes that, the median does not.
        encodeSeconds.push_back(secondsSince(start));
        // A cheap check on the length alone; it does not compare the contents.
        if (bytes.size() != fixture->encoded.size()) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->encoded.size()));
}

// The measured time covers starting a shell and jq and reading the file, besides parsing and
// printing.
void jqSortedPrint(benchmark::State& state, const ArchiveFixture* fixture) {
    // The quotes keep a temporary path with spaces in one argument. Discarding the output keeps
    // disk writes out of the time.
    const std::string command = "jq -c -S . '" + fixture->file.string() + "' >/dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int status = std::system(command.c_str());
        jqSeconds.push_back(secondsSince(start));
        if (status != 0) state.SkipWithError("jq failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->encoded.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Comes before the archive is built, so a mistyped option fails at once.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    ArchiveFixture fixture{makeArchive(), {}, {}, {}};
    fixture.encoded = fixture.archive.encodedJSON(limits);
    std::string pattern = (fs::temp_directory_path() / "quillary-archive-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable string;
    // afterwards it holds the path of the new folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    fixture.folder = pattern;
    fixture.file = fixture.folder / "archive.json";
    files::writeFileAtomically(fixture.file, fixture.encoded);
    std::printf("archive: %.1f MiB of JSON, 100,000 nodes, 64 MiB of assets\n", fixture.encoded.size() / 1048576.0);

    // The shell's `command -v` succeeds only when it can find jq.
    const bool haveJq = std::system("command -v jq >/dev/null 2>&1") == 0;

    benchmark::RegisterBenchmark("LineStrokeGeometry/polyline10000", polyline)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LineStrokeGeometry/dottedOutlineAt50000Points", dottedOutlineAtCap)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LineStrokeGeometry/arrowTrimsOn1000Curves", arrowTrimsOnCurves)
        ->Unit(benchmark::kMicrosecond);
    // The fixed count gives five samples for the median. Real time matters most for jq, whose work
    // happens in a child process that this process's CPU time would miss; the archive benchmarks
    // use it too, so the figures compare.
    benchmark::RegisterBenchmark("PresentationArchive/decode", decodeArchive, &fixture)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("PresentationArchive/encodedJSON", encodeArchive, &fixture)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    if (haveJq) {
        // An untimed run first, so that the program and its input are likely to be in the file
        // cache before the first sample. Its status is ignored because jqSortedPrint checks each
        // of its own runs.
        int warmUp = std::system(("jq -c -S . '" + fixture.file.string() + "' >/dev/null 2>&1").c_str());
        (void)warmUp;
        benchmark::RegisterBenchmark("jq -c -S .", jqSortedPrint, &fixture)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // jq parses and prints in one go, so its counterpart is decoding plus encoding. With 400 ms
    // and 200 ms against 1,200 ms, the ratio is 0.50; below 1 means faster than jq.
    double ours = median(decodeSeconds) + median(encodeSeconds);
    std::printf("median of 5: decode %.0f ms + encodedJSON %.0f ms = %.0f ms\n", median(decodeSeconds) * 1000,
                median(encodeSeconds) * 1000, ours * 1000);
    if (haveJq)
        std::printf("jq -c -S . %.0f ms; ratio ours / jq = %.2f\n", median(jqSeconds) * 1000, ours / median(jqSeconds));
    else
        std::printf("jq is not installed: the peer is skipped (install the Debian package jq to compare)\n");
    std::error_code error;
    // This overload reports failure through `error` instead of throwing, so a folder that cannot
    // be removed does not change the exit status.
    fs::remove_all(fixture.folder, error);
    return 0;
}
