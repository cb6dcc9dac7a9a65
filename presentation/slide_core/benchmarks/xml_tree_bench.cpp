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
#include "presentation/slide_core/xml/markup_node.h"

namespace {

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::slides;

constexpr std::size_t kTargetBytes = 64u << 20;
constexpr std::int64_t kTargetElements = 2'000'000;
constexpr const char* kChildVariable = "QUILLARY_XML_TREE_BENCH_PART";
constexpr const char* kLaunchVariable = "QUILLARY_XML_TREE_BENCH_LAUNCH";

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
    double peakMiB = 0;         // peak resident memory of the program, as its launcher saw it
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
        setenv(kLaunchVariable, "1", 1);
        std::vector<char*> argv;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        argv.push_back(const_cast<char*>(self.c_str()));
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
    // The launcher's last line gives the program's own peak.
    const std::size_t last = run.output.rfind("peak ");
    if (last != std::string::npos) {
        run.peakMiB = std::strtod(run.output.c_str() + last + 5, nullptr) / 1024.0;
        run.output.resize(last);
    }
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// ---- Measuring mode: this program started again to build one tree ----------------------------------

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A process forked from this (large) one starts its peak memory count at this one's size, so
// every measured program is started by a fresh, small copy of this program instead: it runs the
// program given by its own arguments, passes its output through and adds "peak <KiB>".
[[noreturn]] void launch() {
    unsetenv(kLaunchVariable);
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
    std::vector<char*> argv;
    for (std::size_t index = 1; index < arguments.size(); ++index) argv.push_back(arguments[index].data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("peak %ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

struct ChildMode {
    ChildMode() {
        if (std::getenv(kLaunchVariable)) launch();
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

// One expat pass as the reader makes it: namespace processing with prefixes reported, the same
// chunks, handlers for elements and text that only count.
std::int64_t plainExpatPass(const Bytes& bytes) {
    struct Counts {
        std::int64_t elements = 0;
        std::int64_t text = 0;
    } counts;
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetUserData(parser, &counts);
    XML_SetReturnNSTriplet(parser, XML_TRUE);
    XML_SetElementHandler(
        parser, [](void* data, const XML_Char*, const XML_Char**) { ++static_cast<Counts*>(data)->elements; },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser,
                                [](void* data, const XML_Char*, int length) { static_cast<Counts*>(data)->text += length; });
    constexpr std::size_t kChunk = 1 << 20;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
        const std::size_t length = std::min(kChunk, bytes.size() - offset);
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
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The goal's ratio, from the best of five runs of each taken in turn, in processor time of this
// thread (what a loaded machine does not inflate) and in wall time.
void BM_TreeToExpatRatio(benchmark::State& state) {
    const Bytes bytes = files::readFile(fixture().part);
    double tree = 1e9, plain = 1e9, treeWall = 1e9, plainWall = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            auto start = std::chrono::steady_clock::now();
            double startCPU = threadSeconds();
            if (plainExpatPass(bytes) != kTargetElements) state.SkipWithError("expat counted other elements");
            plain = std::min(plain, threadSeconds() - startCPU);
            plainWall = std::min(plainWall, seconds(start));
            start = std::chrono::steady_clock::now();
            startCPU = threadSeconds();
            MarkupNodePtr root = MarkupNode::parse(bytes, "ppt/slides/slide1.xml", PackageLimits::standard());
            tree = std::min(tree, threadSeconds() - startCPU);
            treeWall = std::min(treeWall, seconds(start));
            root = nullptr;
        }
    }
    state.counters["tree_cpu_ms"] = tree * 1000;
    state.counters["expat_cpu_ms"] = plain * 1000;
    state.counters["tree_to_expat"] = tree / plain;
    state.counters["tree_wall_ms"] = treeWall * 1000;
    state.counters["expat_wall_ms"] = plainWall * 1000;
    std::printf("\nTree build %.0f ms, plain expat pass with namespaces %.0f ms of processor time: %.2f times "
                "(goal: at most 2); wall time %.0f ms and %.0f ms: %.2f times\n",
                tree * 1000, plain * 1000, tree / plain, treeWall * 1000, plainWall * 1000, treeWall / plainWall);
    std::fflush(stdout);
}
BENCHMARK(BM_TreeToExpatRatio)->Name("XmlTree/treeToExpatRatio")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
