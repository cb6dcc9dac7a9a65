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
#include "presentation/presentation_layout/inheritance_xml.h"

namespace {

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::layout;

constexpr std::size_t kTargetBytes = 64u << 20;
constexpr std::int64_t kTargetElements = 1'000'000;
constexpr const char* kChildVariable = "QUILLARY_INHERITANCE_XML_BENCH_PART";
constexpr const char* kLaunchVariable = "QUILLARY_INHERITANCE_XML_BENCH_LAUNCH";

// A slide part shaped like real ones: shapes with properties, paragraphs, runs and text, the
// text lengths chosen so that the part comes to 64 MiB with exactly 1 million elements.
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
        char pattern[] = "/tmp/quillary-inheritance-xml-bench-XXXXXX";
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
            std::shared_ptr<const InheritanceXML> root = InheritanceXML::parse(bytes, "ppt/slides/slide1.xml");
            const double buildSeconds = seconds(buildStart);
            const std::size_t shapes = root->shapeTreeElements().size();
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

void BM_InheritanceXMLParse(benchmark::State& state) {
    const Bytes bytes = files::readFile(fixture().part);
    for (auto _ : state) {
        std::shared_ptr<const InheritanceXML> root = InheritanceXML::parse(bytes, "ppt/slides/slide1.xml");
        benchmark::DoNotOptimize(root.get());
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
        for (int round = 0; round < 3; ++round) {
            ChildRun ours = runChild({selfPath()}, kChildVariable, part);
            ChildRun theirs = runChild({"/usr/bin/xmllint", "--noout", part});
            double readSeconds = 0, buildSeconds = 0, freeSeconds = 0;
            std::size_t shapes = 0;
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
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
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
BENCHMARK(BM_InheritanceXMLAgainstXmllint)->Name("InheritanceXML/againstXmllint")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
