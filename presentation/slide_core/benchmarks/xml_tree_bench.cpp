// Builds the element tree of a 64 MiB slide part holding 2 million elements and compares its time
// with a plain expat pass over the same bytes (namespaces on, handlers that do nothing: the floor
// any tree built on expat stands on; goal: the tree at most twice that), and time and peak memory
// with `xmllint --noout` (libxml2 building its own tree), all in the same run. Peak memory is
// measured on fresh child processes: this program started again in a measuring mode, and xmllint.

#include <benchmark/benchmark.h>
#include <expat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "presentation/slide_core/xml/markup_node.h"

namespace {

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::slides;

// Together with the element count this gives 181,817 shapes of 11 elements, 10 loose elements and
// the 3 enclosing ones: 1,999,987 + 10 + 3 = 2,000,000. Each shape gets about 369 bytes.
constexpr std::size_t kTargetBytes = 64u << 20;
constexpr std::int64_t kTargetElements = 2'000'000;
// Holds the path of the part to measure. Its presence switches a fresh copy of this program into
// the measuring mode of ChildMode.
constexpr const char* kChildVariable = "QUILLARY_XML_TREE_BENCH_PART";
constexpr const char* kLaunchVariable = "QUILLARY_XML_TREE_BENCH_LAUNCH";

using namespace quillary::slide_part_bench;

using Fixture = SlidePartFile;

// Made on first use, so child processes, which leave in ChildMode before main, never build a part
// of their own. The folder is removed when the static is destroyed at exit.
Fixture& fixture() {
    static SlidePartFile shared(kTargetBytes, kTargetElements);
    return shared;
}

// Binds this program's launch variable, which must be the one ChildMode tests; otherwise the fresh
// copy would not act as a launcher.
ChildRun runChild(const std::vector<std::string>& arguments, const char* variable = nullptr,
                  const std::string& value = {}) {
    return slide_part_bench::runChild(kLaunchVariable, arguments, variable, value);
}
// Runs the child modes from a constructor, before main. A measured run of our parser passes here
// twice: first as the launcher, which starts the program named in its arguments, then as that
// program, with only the path variable left, which parses and prints its times. For xmllint only
// the launcher passes here.
struct ChildMode {
    ChildMode() {
        // Must precede the path test, because the launcher inherits both variables. launchMeasured
        // does not return, and it removes its variable before starting the program, so that
        // program does not launch again.
        if (std::getenv(kLaunchVariable)) launchMeasured(kLaunchVariable);
        const char* path = std::getenv(kChildVariable);
        if (!path) return;
        int code = 0;
        try {
            const auto readStart = std::chrono::steady_clock::now();
            const Bytes bytes = files::readFile(path);
            const double readSeconds = seconds(readStart);
            const auto buildStart = std::chrono::steady_clock::now();
            MarkupNodePtr root = MarkupNode::parse(bytes, "ppt/slides/slide1.xml", PackageLimits::standard());
            const double buildSeconds = seconds(buildStart);
            // Counted between the two timed spans, while the tree still exists. It takes the
            // direct children of spTree, so the loose p:extLst elements count along with the p:sp
            // ones.
            const std::size_t shapes = root->childNamed("cSld")->childNamed("spTree")->childElements().size();
            const auto freeStart = std::chrono::steady_clock::now();
            root = nullptr;
            const double freeSeconds = seconds(freeStart);
            // BM_XmlTreeProcesses reads these four values back with sscanf, so their order and
            // number must match there. The launcher's "peak" line follows them and is cut off by
            // runChild.
            std::printf("%.6f %.6f %.6f %zu\n", readSeconds, buildSeconds, freeSeconds, shapes);
        } catch (const std::exception& error) {
            std::printf("error %s\n", error.what());
            code = 1;
        }
        // _Exit does not flush stdio, and standard output is a pipe here, so without this the
        // result would be lost. Leaving this way also keeps main and its benchmarks from running
        // in the child.
        std::fflush(stdout);
        std::_Exit(code);
    }
};
// Exists for its constructor alone; in a normal run neither variable is set and it does nothing.
const ChildMode childMode;


// ---- Benchmarks -----------------------------------------------------------------------------------

void BM_XmlTreeBuild(benchmark::State& state) {
    // Read before the loop, so the benchmark measures parsing without file access.
    const Bytes bytes = files::readFile(fixture().part);
    for (auto _ : state) {
        MarkupNodePtr root = MarkupNode::parse(bytes, "ppt/slides/slide1.xml", PackageLimits::standard());
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        // Released by hand while the clock is paused; left to the end of the scope, the tree would
        // be freed after timing resumes and count as build time.
        root = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["elements"] = static_cast<double>(kTargetElements);
}
BENCHMARK(BM_XmlTreeBuild)->Name("XmlTree/build64MiB2MElements")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One expat pass as the reader makes it: namespace processing with prefixes reported, the same
// chunks, handlers for elements and text that only count.
std::int64_t plainExpatPass(const Bytes& bytes) {
    struct Counts {
        std::int64_t elements = 0;
        std::int64_t text = 0;
    } counts;
    // The separator between namespace and local name is a character XML 1.0 does not allow in a
    // document, so it cannot be mistaken for part of a name.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetUserData(parser, &counts);
    XML_SetReturnNSTriplet(parser, XML_TRUE);
    XML_SetElementHandler(
        parser, [](void* data, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(data)->elements; },
        [](void*, const XML_Char*) {});
    // Expat may deliver one stretch of text in several calls, so lengths are added up.
    XML_SetCharacterDataHandler(parser,
                                [](void* data, const XML_Char*, int length) { static_cast<Counts*>(data)->text += length; });
    constexpr std::size_t kChunk = 1 << 20;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
        const std::size_t length = std::min(kChunk, bytes.size() - offset);
        // The last argument tells expat that the input ends. The part is 67,108,974 bytes, its 64
        // MiB plus 10 loose elements of 11 bytes, so 64 full chunks go in with false and a last
        // one of 110 bytes with true.
        if (XML_Parse(parser, text + offset, static_cast<int>(length), offset + length == bytes.size()) != XML_STATUS_OK)
            throw std::runtime_error("expat refused the part");
    }
    XML_ParserFree(parser);
    return counts.elements;
}

void BM_ExpatPass(benchmark::State& state) {
    const Bytes bytes = files::readFile(fixture().part);
    for (auto _ : state) benchmark::DoNotOptimize(plainExpatPass(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ExpatPass)->Name("XmlTree/plainExpatPass")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double threadSeconds() {
    timespec now{};
    // Counts only the time this thread spent on a processor: 2 s and 500,000,000 ns give 2.5.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The goal's ratio, from the best of five runs of each taken in turn, in processor time of this
// thread (what a loaded machine does not inflate) and in wall time.
void BM_TreeToExpatRatio(benchmark::State& state) {
    const Bytes bytes = files::readFile(fixture().part);
    // Starting values in seconds, far above a real run, so the first round replaces them.
    double tree = 1e9, plain = 1e9, treeWall = 1e9, plainWall = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            auto start = std::chrono::steady_clock::now();
            double startCPU = threadSeconds();
            // Besides using the result, this confirms that the generated part has exactly the
            // promised number of elements.
            if (plainExpatPass(bytes) != kTargetElements) state.SkipWithError("expat counted other elements");
            plain = std::min(plain, threadSeconds() - startCPU);
            plainWall = std::min(plainWall, seconds(start));
            // Both clocks start afresh for the tree. Taking turns within a round lets a slow spell
            // of the machine touch both sides.
            start = std::chrono::steady_clock::now();
            startCPU = threadSeconds();
            MarkupNodePtr root = MarkupNode::parse(bytes, "ppt/slides/slide1.xml", PackageLimits::standard());
            tree = std::min(tree, threadSeconds() - startCPU);
            treeWall = std::min(treeWall, seconds(start));
            // Freed after both readings, so the ratio covers building only.
            root = nullptr;
        }
    }
    state.counters["tree_cpu_ms"] = tree * 1000;
    state.counters["expat_cpu_ms"] = plain * 1000;
    // Best against best: 900 ms for the tree and 500 ms for expat would give 1.8, within the goal
    // of 2.
    state.counters["tree_to_expat"] = tree / plain;
    state.counters["tree_wall_ms"] = treeWall * 1000;
    state.counters["expat_wall_ms"] = plainWall * 1000;
    std::printf("\nTree build %.0f ms, plain expat pass with namespaces %.0f ms of processor time: %.2f times "
                "(goal: at most 2); wall time %.0f ms and %.0f ms: %.2f times\n",
                tree * 1000, plain * 1000, tree / plain, treeWall * 1000, plainWall * 1000, treeWall / plainWall);
    std::fflush(stdout);
}
// One iteration is enough because it holds five rounds of both passes. The framework's own time
// covers all ten, so the counters carry the result.
BENCHMARK(BM_TreeToExpatRatio)->Name("XmlTree/treeToExpatRatio")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_XmllintNoout(benchmark::State& state) {
    const std::string part = fixture().part.string();
    for (auto _ : state) {
        // If xmllint cannot be started, the launcher passes on exit code 127 and `succeeded` is
        // false.
        ChildRun run = runChild({"/usr/bin/xmllint", "--noout", part});
        if (!run.succeeded) state.SkipWithError("xmllint --noout failed or is not installed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}
// Real time matters here: the work happens in other processes, which this process's own processor
// time would not show.
BENCHMARK(BM_XmllintNoout)->Name("XmlTree/xmllint--noout")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One fresh process each: ours reads the file, builds the tree, frees it and exits; xmllint does
// the same with its own tree. Reports wall time and peak resident memory of both.
void BM_XmlTreeProcesses(benchmark::State& state) {
    const std::string part = fixture().part.string();
    ChildRun ours, theirs;
    for (auto _ : state) {
        // Our program gets the part through the environment, not as an argument, because ChildMode
        // looks for it there.
        ours = runChild({selfPath()}, kChildVariable, part);
        theirs = runChild({"/usr/bin/xmllint", "--noout", part});
    }
    double readSeconds = 0, buildSeconds = 0, freeSeconds = 0;
    std::size_t shapes = 0;
    // A failed parse exits with 1 and prints "error" and a message, which is then shown as the
    // reason.
    if (!ours.succeeded ||
        std::sscanf(ours.output.c_str(), "%lf %lf %lf %zu", &readSeconds, &buildSeconds, &freeSeconds, &shapes) != 4) {
        state.SkipWithError(("tree process failed: " + ours.output).c_str());
        return;
    }
    if (!theirs.succeeded) {
        state.SkipWithError("xmllint --noout failed or is not installed");
        return;
    }
    // Build time comes from the child's own clock; process time is taken from outside and includes
    // the launcher's start, equally for both programs.
    state.counters["ours_build_ms"] = buildSeconds * 1000;
    state.counters["ours_process_ms"] = ours.seconds * 1000;
    state.counters["ours_peak_MiB"] = ours.peakMiB;
    state.counters["xmllint_process_ms"] = theirs.seconds * 1000;
    state.counters["xmllint_peak_MiB"] = theirs.peakMiB;
    // The child holds the file's bytes as long as the tree, so they are part of its peak and their
    // size is printed beside it.
    std::printf(
        "\nXML tree of a %.1f MiB part with %lld elements (%zu shapes):\n"
        "  MarkupNode.parse   build %.0f ms (read %.0f ms, free %.0f ms), whole process %.0f ms, peak RSS %.0f MiB "
        "(of which the part's bytes %.0f MiB)\n"
        "  xmllint --noout    whole process %.0f ms, peak RSS %.0f MiB\n",
        fixture().bytes / 1048576.0, static_cast<long long>(kTargetElements), shapes, buildSeconds * 1000,
        readSeconds * 1000, freeSeconds * 1000, ours.seconds * 1000, ours.peakMiB, fixture().bytes / 1048576.0,
        theirs.seconds * 1000, theirs.peakMiB);
    std::fflush(stdout);
}
// One pair of runs; with more iterations only the last pair would be reported.
BENCHMARK(BM_XmlTreeProcesses)->Name("XmlTree/freshProcesses")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
