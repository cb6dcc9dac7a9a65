/*
 * Times the page-preview trim beside a find that walks the same files, so the trim's cost reads as
 * a ratio to a plain walk. One tree of small dated files serves both benchmarks: whichever runs
 * first builds it, and the total measured then sets both limits. Preparing has to come first, as
 * it sets the tree's folder; the runs append their seconds to the shared tree record, and the
 * report takes its medians from there.
 */
#include "app/document_import/benchmarks/preview_trim_benchmark.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/storage_upkeep.h"
#include "base/testing/median.h"
#include "base/uuid.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;
using test_support::median;

constexpr int trimBenchBooks = 500;
constexpr int trimBenchPreviewsPerBook = 200;
constexpr std::size_t trimBenchFileBytes = 3'000;

struct PreviewFile {
    std::string path;
    std::int64_t modified;
};

// Shared by both benchmarks and the report, since the registered functions receive nothing but the
// benchmark state. The list of files is the record of what the disk should hold; a trim doesn't
// touch it, so the tree can be rebuilt from it.
struct PreviewTree {
    fs::path previews;
    std::vector<PreviewFile> files;
    std::int64_t measuredTotal = 0;  // the walk's count, before anything is deleted
    bool made = false;
    // Seconds per run.
    std::vector<double> walkAtLimit, findAtLimit, trimOver, findOver;
    std::int64_t removedPerTrim = 0;
};

PreviewTree trimBenchTree;

// The times are set after the write, because writing moves the modification time to now. A short
// write counts as a failure, but the error is thrown after the close so that the descriptor
// doesn't leak.
void writePreviewFile(const PreviewFile& file, const std::string& content) {
    const int descriptor = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) throw std::runtime_error("cannot write " + file.path);
    const bool written = ::write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const timespec times[2] = {{file.modified, 0}, {file.modified, 0}};
    ::futimens(descriptor, times);
    ::close(descriptor);
    if (!written) throw std::runtime_error("cannot write " + file.path);
}

// Puts back every file a trim deleted, with its time.
void restorePreviewTree(PreviewTree& tree) {
    static const std::string content(trimBenchFileBytes, 'p');
    for (const PreviewFile& file : tree.files) {
        struct stat status{};
        // Files still present are left alone, so a restore costs one lstat for each of them. The
        // book folder must still exist: O_CREAT makes the file, not its folder.
        if (::lstat(file.path.c_str(), &status) != 0) writePreviewFile(file, content);
    }
}

void makePreviewTree(PreviewTree& tree) {
    if (tree.made) return;
    // The fixed seed repeats the same numbers in the names and the same times on each run; the
    // folders' UUIDs are not drawn from it.
    std::mt19937 random(23);
    for (int book = 0; book < trimBenchBooks; ++book) {
        const fs::path folder = tree.previews / UUID::random().uuidString();
        fs::create_directories(folder);
        for (int page = 0; page < trimBenchPreviewsPerBook; ++page) {
            // Times over a month, seconds apart, some equal.
            tree.files.push_back(
                {(folder / ("v4-" + std::to_string(page + 1) + "-" + std::to_string(random()) + ".png")).string(),
                 1'700'000'000 + static_cast<std::int64_t>(random() % 2'600'000)});
        }
    }
    restorePreviewTree(tree);
    // No tree exceeds INT64_MAX, so nothing is deleted and the call just returns the total as the
    // trim itself counts it. Limits derived from 100,000 times 3,000 bytes could differ from that
    // count.
    tree.measuredTotal = trimPreviews(tree.previews, INT64_MAX, std::nullopt).countedSize;
    tree.made = true;
    std::printf("Previews tree: %zu files, %.1f MiB of content, %.1f MiB allocated\n", tree.files.size(),
                tree.files.size() * trimBenchFileBytes / 1048576.0, tree.measuredTotal / 1048576.0);
}

// Wall time of the whole command, the start of the shell and of find included.
double runFind(const PreviewTree& tree) {
    const std::string command = "find '" + tree.previews.string() + "' -type f -printf '%T@ %b\\n' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) throw std::runtime_error("find failed");
    return seconds;
}

// At the limit: nothing is deleted; the walk alone.
void previewWalkAtLimit(benchmark::State& state) {
    PreviewTree& tree = trimBenchTree;
    makePreviewTree(tree);
    runFind(tree);  // both on a warm cache
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const PreviewTrimResult result = trimPreviews(tree.previews, tree.measuredTotal, std::nullopt);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Registered with manual time, so this value is what the library reports and the find
        // below stays out of it.
        state.SetIterationTime(seconds);
        tree.walkAtLimit.push_back(seconds);
        if (result.removedFiles != 0 || result.countedSize != tree.measuredTotal) state.SkipWithError("the walk deleted");
        tree.findAtLimit.push_back(runFind(tree));
    }
}

// A quarter over: the walk, the sort and the deletions; the tree is put back between runs.
void previewTrimQuarterOver(benchmark::State& state) {
    PreviewTree& tree = trimBenchTree;
    makePreviewTree(tree);
    // The total is then 5/4 of the limit. If each of the 100,000 files counts 4,096 bytes, the
    // total is 409,600,000, the limit 327,680,000 and three quarters of it 245,760,000, room for
    // 60,000 files, so 40,000 have to go.
    const std::int64_t limit = tree.measuredTotal * 4 / 5;
    for (auto _ : state) {
        restorePreviewTree(tree);
        // Before the trim, so that find walks the full tree; it also leaves the cache warm for the
        // trim.
        tree.findOver.push_back(runFind(tree));
        const auto start = std::chrono::steady_clock::now();
        const PreviewTrimResult result = trimPreviews(tree.previews, limit, std::nullopt);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        tree.trimOver.push_back(seconds);
        tree.removedPerTrim = result.removedFiles;
        if (result.remainingSize > limit * 3 / 4) state.SkipWithError("trimmed too little");
    }
    // The last iteration leaves the tree trimmed; a later run at the limit would count less than
    // the measured total and report an error.
    restorePreviewTree(tree);
}

}  // namespace

void preparePreviewTrim(const fs::path& folder) {
    trimBenchTree.previews = library_folder::LibraryFolder(folder / "Library").previews();
    benchmark::RegisterBenchmark("PreviewTrim/at the limit (walk only)", previewWalkAtLimit)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("PreviewTrim/a quarter over", previewTrimQuarterOver)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
}

void reportPreviewTrim() {
    const PreviewTree& tree = trimBenchTree;
    // Empty when this benchmark did not run, for example because a filter left it out.
    if (!tree.walkAtLimit.empty()) {
        const double ours = median(tree.walkAtLimit);
        const double find = median(tree.findAtLimit);
        std::printf("Previews at the limit, median of %zu: walk %.0f ms, find -printf '%%T@ %%b' %.0f ms, ratio %.2f\n",
                    tree.walkAtLimit.size(), ours * 1000, find * 1000, find > 0 ? ours / find : 0.0);
    }
    if (!tree.trimOver.empty()) {
        const double ours = median(tree.trimOver);
        const double find = median(tree.findOver);
        std::printf("Previews a quarter over, median of %zu: trim %.0f ms (%lld files deleted), find %.0f ms, ratio %.2f\n",
                    tree.trimOver.size(), ours * 1000, static_cast<long long>(tree.removedPerTrim), find * 1000,
                    find > 0 ? ours / find : 0.0);
    }
}

}  // namespace quillary::document_import::benchmarks
