// Comparing a stored original with its cloud asset (CloudAssetFiles::matchesAsset) over a 1 GiB
// file, beside `sha256sum` of the same file in the same run, with the file in the page cache.
// matchesAsset digests every byte twice (each chunk and the whole file); it reads each piece
// once and runs both digests side by side.
//
// Goal: at most 1.1 times the time of sha256sum. A summary with the ratio ends the run. The file
// is made in the temporary folder for the run and removed afterwards.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/common/cloud_sync/cloud_asset_files.h"
#include "app/common/library_folder/library_folder.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/sha256.h"

namespace quillary::cloud_sync {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::SyncAsset;

constexpr std::int64_t fileSize = std::int64_t{1} << 30;

struct Original {
    fs::path root;
    Book book;
    fs::path file;
    SyncAsset asset;
};

Original* original = nullptr;

// Writes 1 GiB of pseudo-random bytes and cuts it into its asset on the way.
Original makeOriginal() {
    std::string pattern = (fs::temp_directory_path() / "quillary-bench-assets-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    Original made;
    made.root = pattern;
    made.book.id = UUID::random();
    made.book.format = BookFormat::pdf;
    made.file = library_folder::LibraryFolder(made.root).storedFile(made.book);
    fs::create_directories(made.file.parent_path());

    std::ofstream out(made.file, std::ios::binary);
    Bytes piece(static_cast<std::size_t>(CloudAssetFiles::chunkSize));
    Sha256 whole;
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    made.asset = SyncAsset{"", fileSize, BookFormat::pdf, {}};
    for (std::int64_t at = 0; at < fileSize; at += CloudAssetFiles::chunkSize) {
        for (std::size_t i = 0; i < piece.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (int b = 0; b < 8; ++b) piece[i + b] = static_cast<std::uint8_t>(state >> (8 * b));
        }
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        whole.update(piece);
        made.asset.chunks.push_back({Sha256::hex(piece), CloudAssetFiles::chunkSize});
    }
    made.asset.digest = whole.finishHex();
    if (!out.flush()) throw std::runtime_error("cannot write the original");
    return made;
}

void matchesAsset(benchmark::State& state) {
    CloudAssetFiles files(original->root);
    ManualExecutor main;
    for (auto _ : state) {
        auto handle = spawn(main, files.matchesAsset(original->book, original->asset));
        main.runUntil([&] { return handle.isDone(); });
        if (!handle.result()) state.SkipWithError("the original did not match its asset");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void sha256sum(benchmark::State& state) {
    const std::string command = "sha256sum '" + original->file.string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

BENCHMARK(matchesAsset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) milliseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    void printSummary() const {
        auto ours = milliseconds_.find("matchesAsset");
        auto peer = milliseconds_.find("sha256sum");
        if (ours == milliseconds_.end() || peer == milliseconds_.end() || peer->second <= 0) return;
        double ratio = ours->second / peer->second;
        std::printf("\nmatchesAsset over 1 GiB %.0f ms; sha256sum %.0f ms: %.2fx (goal at most 1.1x) %s\n",
                    ours->second, peer->second, ratio, ratio <= 1.1 ? "met" : "NOT MET");
    }

private:
    std::map<std::string, double> milliseconds_;
};

}  // namespace
}  // namespace quillary::cloud_sync

int main(int argc, char** argv) {
    using namespace quillary::cloud_sync;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Original made = makeOriginal();
    original = &made;
    // Warm the page cache, so both sides read from memory.
    std::system(("cat '" + made.file.string() + "' > /dev/null").c_str());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    std::filesystem::remove_all(made.root);
    return 0;
}
