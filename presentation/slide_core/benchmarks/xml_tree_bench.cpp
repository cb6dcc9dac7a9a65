// Builds the element tree of a 64 MiB slide part holding 2 million elements and compares time
// and peak memory with `xmllint --noout` (libxml2 building its own tree) on the same file in the
// same run. Peak memory is measured on fresh child processes: this program started again in a
// measuring mode, and xmllint.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "presentation/slide_core/xml/markup_node.h"

namespace {

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::slides;

constexpr std::size_t kTargetBytes = 64u << 20;
constexpr std::int64_t kTargetElements = 2'000'000;
constexpr const char* kChildVariable = "QUILLARY_XML_TREE_BENCH_PART";

// A slide part shaped like real ones: shapes with properties, paragraphs, runs and text, the
// text lengths chosen so that the part comes to 64 MiB with exactly 2 million elements.
std::string makePart() {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>";
    const std::string tail = "</p:spTree></p:cSld></p:sld>\n";
    constexpr std::int64_t kShapeElements = 11;
    const std::int64_t shapes = (kTargetElements - 3) / kShapeElements;
    const std::int64_t loose = kTargetElements - 3 - shapes * kShapeElements;

    static const char* const words[] = {"quarterly ", "revenue ", "growth ", "market ", "customer ", "product ",
                                        "slide ",     "layout ",  "theme ",  "colour ", "なめらか ",  "資料 "};
    std::string part;
    part.reserve(kTargetBytes + 4096);
    part += head;
    std::uint32_t random = 12345;
    auto next = [&random] { return random = random * 1664525u + 1013904223u; };
    for (std::int64_t shape = 0; shape < shapes; ++shape) {
        const std::string id = std::to_string(shape + 2);
        const std::string opening = "\n<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"TextBox " + id +
                                    "\"/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" + std::to_string(next() % 9'000'000) +
                                    "\" y=\"" + std::to_string(next() % 6'000'000) +
                                    "\"/></a:xfrm></p:spPr><p:txBody><a:p><a:r>"
                                    "<a:rPr lang=\"en-US\" sz=\"1800\" b=\"1\" dirty=\"0\"/><a:t>";
        const std::string_view closing = "</a:t></a:r></a:p></p:txBody></p:sp>";
        const std::size_t remainingShapes = static_cast<std::size_t>(shapes - shape);
        const std::size_t used = part.size() + tail.size();
        const std::size_t budget = used < kTargetBytes ? (kTargetBytes - used) / remainingShapes : 0;
        const std::size_t fixed = opening.size() + closing.size();
        const std::size_t textBytes = budget > fixed + 8 ? budget - fixed : 8;
        part += opening;
        std::string text;
        for (const char* word = words[next() % std::size(words)]; text.size() + std::strlen(word) <= textBytes;
             word = words[next() % std::size(words)])
            text += word;
        text.append(textBytes - text.size(), '.');
        part += text;
        part += closing;
    }
    for (std::int64_t extra = 0; extra < loose; ++extra) part += "<p:extLst/>";
    part += tail;
    return part;
}

struct Fixture {
    fs::path folder;
    fs::path part;
    std::size_t bytes = 0;

    Fixture() {
        char pattern[] = "/tmp/quillary-xml-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
        folder = pattern;
        part = folder / "slide1.xml";
        try {
            const std::string text = makePart();
            bytes = text.size();
            std::ofstream out(part, std::ios::binary);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            if (!out.flush()) throw std::runtime_error("cannot write the test part");
        } catch (...) {
            std::error_code error;
            fs::remove_all(folder, error);
            throw;
        }
    }
    ~Fixture() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

struct ChildRun {
    double seconds = 0;         // wall time of the whole process, start to exit
    double peakMiB = 0;         // ru_maxrss of the process
    std::string output;         // what it wrote to standard output
    bool succeeded = false;
};

// Runs a program as a fresh process and measures it from outside.
ChildRun runChild(const std::vector<std::string>& arguments, const char* variable = nullptr,
                  const std::string& value = {}) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (variable) setenv(variable, value.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    ChildRun run;
    char buffer[4096];
    ssize_t count;
    while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(count));
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// ---- Measuring mode: this program started again to build one tree ----------------------------------

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct ChildMode {
    ChildMode() {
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
            const std::size_t shapes = root->childNamed("cSld")->childNamed("spTree")->childElements().size();
            const auto freeStart = std::chrono::steady_clock::now();
            root = nullptr;
            const double freeSeconds = seconds(freeStart);
            std::printf("%.6f %.6f %.6f %zu\n", readSeconds, buildSeconds, freeSeconds, shapes);
        } catch (const std::exception& error) {
            std::printf("error %s\n", error.what());
            code = 1;
        }
        std::fflush(stdout);
        std::_Exit(code);
    }
};
const ChildMode childMode;

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// ---- Benchmarks -----------------------------------------------------------------------------------

void BM_XmlTreeBuild(benchmark::State& state) {
    const Bytes bytes = files::readFile(fixture().part);
    for (auto _ : state) {
        MarkupNodePtr root = MarkupNode::parse(bytes, "ppt/slides/slide1.xml", PackageLimits::standard());
        benchmark::DoNotOptimize(root.get());
        state.PauseTiming();
        root = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["elements"] = static_cast<double>(kTargetElements);
}
BENCHMARK(BM_XmlTreeBuild)->Name("XmlTree/build64MiB2MElements")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_XmllintNoout(benchmark::State& state) {
    const std::string part = fixture().part.string();
    for (auto _ : state) {
        ChildRun run = runChild({"/usr/bin/xmllint", "--noout", part});
        if (!run.succeeded) state.SkipWithError("xmllint --noout failed or is not installed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}
BENCHMARK(BM_XmllintNoout)->Name("XmlTree/xmllint--noout")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One fresh process each: ours reads the file, builds the tree, frees it and exits; xmllint does
// the same with its own tree. Reports wall time and peak resident memory of both.
void BM_XmlTreeProcesses(benchmark::State& state) {
    const std::string part = fixture().part.string();
    ChildRun ours, theirs;
    for (auto _ : state) {
        ours = runChild({selfPath()}, kChildVariable, part);
        theirs = runChild({"/usr/bin/xmllint", "--noout", part});
    }
    double readSeconds = 0, buildSeconds = 0, freeSeconds = 0;
    std::size_t shapes = 0;
    if (!ours.succeeded ||
        std::sscanf(ours.output.c_str(), "%lf %lf %lf %zu", &readSeconds, &buildSeconds, &freeSeconds, &shapes) != 4) {
        state.SkipWithError(("tree process failed: " + ours.output).c_str());
        return;
    }
    if (!theirs.succeeded) {
        state.SkipWithError("xmllint --noout failed or is not installed");
        return;
    }
    state.counters["ours_build_ms"] = buildSeconds * 1000;
    state.counters["ours_process_ms"] = ours.seconds * 1000;
    state.counters["ours_peak_MiB"] = ours.peakMiB;
    state.counters["xmllint_process_ms"] = theirs.seconds * 1000;
    state.counters["xmllint_peak_MiB"] = theirs.peakMiB;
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
BENCHMARK(BM_XmlTreeProcesses)->Name("XmlTree/freshProcesses")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
