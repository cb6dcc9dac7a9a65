/*
 * Times renderMarkdown on generated Markdown books beside a node process that runs the same
 * scripts on the same text. prepareMarkdown fills a file-level list of runs, writes the books to
 * disk and registers benchmarks that hold pointers into that list. The benchmark bodies append
 * wall-clock seconds to their run, and reportMarkdown turns these into medians. The calls
 * therefore have to come in the order prepare, run the benchmarks, report.
 */
#include "app/document_import/benchmarks/markdown_benchmark.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/document_import/publication/markdown_conversion.h"
#include "base/files.h"
#include "base/testing/median.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;
using quillary::test_support::median;

// One book size with its samples in seconds. The text stays in memory for renderMarkdown, while
// node reads the same bytes from the file.
struct MarkdownRun {
    std::string label;
    fs::path file;
    std::string text;
    std::vector<double> ours;
    std::vector<double> node;
};

// Registered benchmarks keep the addresses of these elements, so the list must not grow or be
// reassigned once prepareMarkdown has registered them.
std::vector<MarkdownRun> runs;
fs::path nodeScript;

std::string book(std::size_t bytes) {
    std::string text;
    // The size is tested before a section is added, so the book ends with a whole section and may
    // exceed the requested bytes by part of one.
    for (int section = 1; text.size() < bytes; ++section) {
        const std::string n = std::to_string(section);
        text += "## Chapter " + n + ": The harbour at dawn\n\n";
        text += "The *ships* came in **early**, and [the log](chapter" + n +
                ".md) says so. 港に船が入った。 Some `code`, a <span>tag</span> and an ![image](img/" + n +
                ".png).\n\n";
        text += "- first point\n- second point with [a link](https://example.com/" + n + ")\n- third\n\n";
        text += "| Ship | Cargo | Tons |\n|---|---|---:|\n| Aurora | grain | 1200 |\n| Boreas | timber | 800 |\n\n";
        text += "> A quotation that runs on for a while, so that paragraphs are not all short.\n\n";
        text += "```\nlet x = " + n + ";\n```\n\n";
    }
    return text;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void renderOurs(benchmark::State& state, MarkdownRun* run) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string page = renderMarkdown(run->text);
        // The sample is taken before DoNotOptimize, which keeps the compiler from dropping the
        // rendered page.
        run->ours.push_back(seconds(start));
        benchmark::DoNotOptimize(page.data());
    }
}

void renderNode(benchmark::State& state, MarkdownRun* run) {
    const fs::path resources = scriptResourceFolder();
    const std::string command = "node '" + nodeScript.string() + "' '" + (resources / "marked.js").string() + "' '" +
                                (resources / "markdown_renderer.js").string() + "' '" + run->file.string() +
                                "' >/dev/null";
    // A node sample covers the start of the process, the loading of both scripts and the reading
    // of the book, not just the rendering.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        run->node.push_back(seconds(start));
        if (status != 0) state.SkipWithError("node failed");
    }
}

}  // namespace

void prepareMarkdown(const fs::path& folder) {
    std::error_code error;
    // The overload with an error code gives false for a missing file instead of throwing.
    // Returning here leaves the list empty, so reportMarkdown prints nothing.
    if (!fs::is_regular_file(scriptResourceFolder() / "marked.js", error)) {
        std::printf("marked is not installed: the Markdown runs are skipped\n");
        return;
    }
    nodeScript = folder / "render-markdown.js";
    files::writeFileAtomically(
        nodeScript, toBytes("// The same marked and renderer script as the import, in a fresh context.\n"
                            "const vm = require('vm'), fs = require('fs');\n"
                            "const [marked, renderer, input] = process.argv.slice(2);\n"
                            "const context = vm.createContext({});\n"
                            "vm.runInContext(fs.readFileSync(marked, 'utf8'), context);\n"
                            "vm.runInContext(fs.readFileSync(renderer, 'utf8'), context);\n"
                            "process.stdout.write(context.renderMarkdown(fs.readFileSync(input, 'utf8')));\n"));
    // The whole list is assigned before the loop below takes addresses into it. The sizes are 1 <<
    // 20 = 1,048,576 and 10 << 20 = 10,485,760 bytes.
    runs = {{"1 MiB", folder / "book-1.md", book(1 << 20), {}, {}}, {"10 MiB", folder / "book-10.md", book(10 << 20), {}, {}}};
    const bool haveNode = std::system("command -v node >/dev/null 2>&1") == 0;
    for (MarkdownRun& run : runs) {
        files::writeFileAtomically(run.file, toBytes(run.text));
        const int iterations = 3;
        benchmark::RegisterBenchmark(("renderMarkdown/" + run.label).c_str(), renderOurs, &run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(iterations);
        if (haveNode)
            benchmark::RegisterBenchmark(("node marked/" + run.label).c_str(), renderNode, &run)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(iterations);
    }
    if (!haveNode) std::printf("node is not installed: the peer is skipped\n");
}

void reportMarkdown() {
    for (const MarkdownRun& run : runs) {
        // A run has no samples when its benchmark was not executed, for example because a filter
        // left it out.
        if (run.ours.empty()) continue;
        const double ours = median(run.ours);
        const double node = median(run.node);
        std::printf("Markdown %s, median of %zu: renderMarkdown %.0f ms, node %.0f ms, ratio %.2f\n", run.label.c_str(),
                    run.ours.size(), ours * 1000, node * 1000, node > 0 ? ours / node : 0.0);
    }
}

}  // namespace quillary::document_import::benchmarks
