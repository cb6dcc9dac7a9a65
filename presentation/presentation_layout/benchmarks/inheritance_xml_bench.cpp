// Parses a 64 MiB slide part of 1,000,000 elements with InheritanceXML::parse and compares time and
// peak memory with `xmllint --noout` (libxml2 building its own tree) on the same file in the same
// run (goal: faster than xmllint). Peak memory is measured on fresh child processes: this program
// started again in a measuring mode, and xmllint, each launched by a small copy of this program.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "presentation/slide_core/benchmarks/slide_part_bench_support.h"
#include "presentation/presentation_layout/inheritance_xml.h"

namespace {

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::layout;

constexpr std::size_t kTargetBytes = 64u << 20;
constexpr std::int64_t kTargetElements = 1'000'000;
// Either variable in the environment turns a started copy of this program into a child. ChildMode
// looks for both before main runs, so a normal run must have neither set.
constexpr const char* kChildVariable = "QUILLARY_INHERITANCE_XML_BENCH_PART";
constexpr const char* kLaunchVariable = "QUILLARY_INHERITANCE_XML_BENCH_LAUNCH";

using namespace quillary::slide_part_bench;

using Fixture = SlidePartFile;

// The file is made on the first call, not at program start. Children never reach this: ChildMode
// ends them first, so they don't generate a part of their own.
Fixture& fixture() {
    static SlidePartFile shared(kTargetBytes, kTargetElements);
    return shared;
}

// Without `variable` the child is given no part to parse, which is how xmllint is started.
ChildRun runChild(const std::vector<std::string>& arguments, const char* variable = nullptr,
                  const std::string& value = {}) {
    return slide_part_bench::runChild(kLaunchVariable, arguments, variable, value);
}
// Runs from the constructor of a namespace-scope object, so a child does its work and exits before
// the benchmark library's main sees any arguments. The launch variable is tested first, so a
// process with both set goes to launchMeasured.
struct ChildMode {
    ChildMode() {
        if (std::getenv(kLaunchVariable)) launchMeasured(kLaunchVariable);
        const char* path = std::getenv(kChildVariable);
        if (!path) return;
        int code = 0;
        try {
            const auto readStart = std::chrono::steady_clock::now();
            // Read before the build clock starts, so file access is reported apart from the parse.
            const Bytes bytes = files::readFile(path);
            const double readSeconds = seconds(readStart);
            const auto buildStart = std::chrono::steady_clock::now();
            std::shared_ptr<const InheritanceXML> root = InheritanceXML::parse(bytes, "ppt/slides/slide1.xml");
            const double buildSeconds = seconds(buildStart);
            // Taken between the two clocks, so counting shapes is charged neither to the parse nor
            // to the release.
            const std::size_t shapes = root->shapeTreeElements().size();
            const auto freeStart = std::chrono::steady_clock::now();
            root = nullptr;
            const double freeSeconds = seconds(freeStart);
            // BM_InheritanceXMLAgainstXmllint reads this line back with sscanf, so the four fields
            // and their order must change on both sides together.
            std::printf("%.6f %.6f %.6f %zu\n", readSeconds, buildSeconds, freeSeconds, shapes);
        } catch (const std::exception& error) {
            // A line that starts with a word fails the parent's sscanf at its first field, and the
            // parent shows the text in its error.
            std::printf("error %s\n", error.what());
            code = 1;
        }
        // _Exit runs no static destructors and need not flush stdio, so without this flush the
        // result line could be lost.
        std::fflush(stdout);
        std::_Exit(code);
    }
};
const ChildMode childMode;


// ---- Benchmarks -----------------------------------------------------------------------------------

void BM_InheritanceXMLParse(benchmark::State& state) {
    const Bytes bytes = files::readFile(fixture().part);
    for (auto _ : state) {
        std::shared_ptr<const InheritanceXML> root = InheritanceXML::parse(bytes, "ppt/slides/slide1.xml");
        benchmark::DoNotOptimize(root.get());
        // Releasing the tree is kept out of the measured time, which then covers parsing alone.
        state.PauseTiming();
        root = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_InheritanceXMLParse)->Name("InheritanceXML/parse64MiB1MElements")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Fresh processes, ours then xmllint, three rounds; the medians of wall time and peak memory and
// their ratios.
void BM_InheritanceXMLAgainstXmllint(benchmark::State& state) {
    const std::string part = fixture().part.string();
    std::vector<double> oursSeconds, oursBuild, oursPeak, theirSeconds, theirPeak;
    for (auto _ : state) {
        // The two sides take turns, so a slow spell of the machine is likely to touch both.
        for (int round = 0; round < 3; ++round) {
            ChildRun ours = runChild({selfPath()}, kChildVariable, part);
            ChildRun theirs = runChild({"/usr/bin/xmllint", "--noout", part});
            double readSeconds = 0, buildSeconds = 0, freeSeconds = 0;
            std::size_t shapes = 0;
            // The read and free times are parsed only to reach the fields around them and to check
            // that the line is complete.
            if (!ours.succeeded || std::sscanf(ours.output.c_str(), "%lf %lf %lf %zu", &readSeconds, &buildSeconds,
                                               &freeSeconds, &shapes) != 4) {
                state.SkipWithError(("parse process failed: " + ours.output).c_str());
                return;
            }
            if (!theirs.succeeded) {
                state.SkipWithError("xmllint --noout failed or is not installed");
                return;
            }
            oursSeconds.push_back(ours.seconds);
            oursBuild.push_back(buildSeconds);
            oursPeak.push_back(ours.peakMiB);
            theirSeconds.push_back(theirs.seconds);
            theirPeak.push_back(theirs.peakMiB);
        }
    }
    // Takes a copy, so the caller's values keep their order. It needs at least one value: {3, 1,
    // 2} sorts to {1, 2, 3} and index 3 / 2 = 1 gives 2.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // Each column is sorted on its own, so the medians of time and memory may come from different
    // rounds.
    const double ours = median(oursSeconds), theirs = median(theirSeconds);
    const double ourPeak = median(oursPeak), theirPeakMiB = median(theirPeak);
    state.counters["ours_process_ms"] = ours * 1000;
    state.counters["ours_parse_ms"] = median(oursBuild) * 1000;
    state.counters["ours_peak_MiB"] = ourPeak;
    state.counters["xmllint_process_ms"] = theirs * 1000;
    state.counters["xmllint_peak_MiB"] = theirPeakMiB;
    std::printf(
        "\nA %.1f MiB part of %lld elements, medians of 3 fresh processes each:\n"
        "  InheritanceXML::parse  parse %.0f ms, whole process %.0f ms, peak RSS %.0f MiB (the part's bytes %.0f MiB)\n"
        "  xmllint --noout        whole process %.0f ms, peak RSS %.0f MiB\n"
        "  time ours / xmllint %.2f (goal: below 1), peak ours / xmllint %.2f\n",
        fixture().bytes / 1048576.0, static_cast<long long>(kTargetElements), median(oursBuild) * 1000, ours * 1000,
        ourPeak, fixture().bytes / 1048576.0, theirs * 1000, theirPeakMiB, ours / theirs, ourPeak / theirPeakMiB);
    std::fflush(stdout);
}
// One iteration already holds three rounds of both programs, so the framework's own time is their
// sum; the counters carry the comparison.
BENCHMARK(BM_InheritanceXMLAgainstXmllint)->Name("InheritanceXML/againstXmllint")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
