// Text recognition of a 1240 × 1754 page (A4 at 150 pixels per inch): forty lines of English and
// Japanese text. Beside it in the same run, the peer: the `tesseract` command (tesseract-ocr) on
// the same page as a PNG file, with the same languages, resolution and page segmentation (sparse
// text), writing
// its text to stdout. The analyser's first engine is started before the timings, as the
// reader starts it once; the command starts its engine on every run.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ocr/tesseract_analyzer.h"
#include "platform/ocr/tests/text_page_images.h"

extern char** environ;

namespace quillary {

// Gone before Tesseract's caches are torn down at exit.
std::unique_ptr<TesseractAnalyzer> sharedAnalyzer;

namespace {

namespace fs = std::filesystem;

constexpr int pageWidth = 1240;
constexpr int pageHeight = 1754;

const ocr_testing::DrawnPage& benchPage() {
    static const ocr_testing::DrawnPage page = [] {
        std::vector<ocr_testing::DrawnLine> lines;
        const char* english[] = {"The reader shows scanned pages as images of the page.",
                                 "Dragging over a line of text selects its words in order,",
                                 "and a plain click on the page still turns to the next one."};
        const char* japanese[] = {"画像の中の文字を選んでコピーできます。", "本のページをめくる操作はそのままです。"};
        for (int i = 0; i < 40; ++i) {
            const bool ja = i % 5 == 4;
            lines.push_back({ja ? japanese[i / 5 % 2] : english[i % 3], ja ? "ja" : "en", 24, {90, 110 + i * 38.0}});
        }
        return ocr_testing::drawPage(pageWidth, pageHeight, lines);
    }();
    return page;
}

void BM_AnalyzePage(benchmark::State& state) {
    if (!sharedAnalyzer) sharedAnalyzer = std::make_unique<TesseractAnalyzer>();
    TesseractAnalyzer& analyzer = *sharedAnalyzer;
    if (!analyzer.isSupported()) {
        state.SkipWithError("tesseract does not start with eng+jpn");
        return;
    }
    std::size_t words = 0;
    for (auto _ : state) {
        const TextAnalysis analysis = analyzer.analyzeNow(*benchPage().image);
        words = analysis.words.size();
        benchmark::DoNotOptimize(words);
    }
    state.SetLabel(std::to_string(pageWidth) + "x" + std::to_string(pageHeight) + ", " + std::to_string(words) +
                   " words");
}

// The peer: the command on the page as a PNG file.
void BM_TesseractCommand(benchmark::State& state) {
    const fs::path png = fs::temp_directory_path() / ("quillary-bench-ocr-" + std::to_string(getpid()) + ".png");
    cairo_surface_write_to_png(benchPage().image->cairoSurface(), png.c_str());
    std::vector<std::string> arguments{
        "tesseract", png.string(), "stdout", "-l", "eng+jpn", "--dpi", std::to_string(TesseractAnalyzer::pixelsPerInch),
        "--psm",     "3"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("no tesseract command (tesseract-ocr)");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the tesseract command failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    fs::remove(png);
    state.SetLabel(std::to_string(pageWidth) + "x" + std::to_string(pageHeight) + " PNG, eng+jpn");
}

BENCHMARK(BM_AnalyzePage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_TesseractCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
}  // namespace quillary

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quillary::sharedAnalyzer.reset();
    return 0;
}
