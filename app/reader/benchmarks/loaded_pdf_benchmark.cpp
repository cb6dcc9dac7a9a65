// The reader's load of a PDF: the LoadedPDF of a generated 10,000-page book with 100 hidden pages
// (the file opened, its page aspect sampled, the hidden pages left out), beside `pdfinfo` on the
// same file in the same run (one process per run: opening the file and reading its page tree).

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/reader/benchmarks/bench_pdfs.h"
#include "app/reader/reader_view.h"

extern char** environ;

namespace quillary::reader::loaded_pdf_benchmark {
namespace {

namespace fs = std::filesystem;

constexpr int loadedBookPages = 10'000;

// The folder goes when the program ends.
struct LoadedFolder {
    fs::path path = fs::temp_directory_path() / ("quillary-loaded-bench-" + std::to_string(getpid()));
    LoadedFolder() { fs::create_directories(path); }
    ~LoadedFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& loadedBook() {
    static LoadedFolder folder;
    static const fs::path path = [] {
        const fs::path made = folder.path / "ten-thousand.pdf";
        bench::writeGeneratedPDF(made, 420, 595, loadedBookPages, [](cairo_t* context, std::int64_t page) {
            cairo_select_font_face(context, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(context, 24);
            cairo_move_to(context, 60, 120);
            cairo_show_text(context, ("Page " + std::to_string(page + 1)).c_str());
        });
        return made;
    }();
    return path;
}

// Every 100th page, spread over the book.
std::set<std::int64_t> loadedHidden() {
    std::set<std::int64_t> hidden;
    for (std::int64_t page = 50; page < loadedBookPages; page += 100) hidden.insert(page);
    return hidden;
}

void BM_LoadedPDF(benchmark::State& state) {
    const fs::path& file = loadedBook();
    const std::set<std::int64_t> hidden = loadedHidden();
    for (auto _ : state) {
        LoadedPDF loaded = ReaderView::openPDF(file, hidden);
        if (!loaded.document || loaded.document->pageCount() != loadedBookPages - 100) {
            state.SkipWithError("the book did not load with its pages left out");
            return;
        }
        benchmark::DoNotOptimize(loaded);
    }
    state.SetLabel("10,000 pages, 100 hidden");
}

// What bounds the load: the open alone (poppler reads the cross-reference table and the catalog),
// without the page aspect's sampling, which walks the page tree to the last page.
void BM_LoadedOpenOnly(benchmark::State& state) {
    const fs::path& file = loadedBook();
    for (auto _ : state) {
        PDFDocument document = PDFDocument::open(file);
        benchmark::DoNotOptimize(document.pageCount());
    }
    state.SetLabel("open and page count");
}

void BM_LoadedPeerPdfinfo(benchmark::State& state) {
    const fs::path& file = loadedBook();
    std::string program = "pdfinfo";
    std::string path = file.string();
    std::vector<char*> argv{program.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "pdfinfo", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("pdfinfo is not installed (poppler-utils)");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("pdfinfo failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetLabel("10,000 pages");
}

BENCHMARK(BM_LoadedPDF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadedOpenOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadedPeerPdfinfo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillary::reader::loaded_pdf_benchmark
