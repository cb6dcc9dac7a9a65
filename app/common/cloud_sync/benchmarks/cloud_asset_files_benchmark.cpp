// The file side of sync over a 1 GiB original, beside the command-line tools doing the same in
// the same run, with the files in the page cache:
// - comparing the stored original with its cloud asset (CloudAssetFiles::matchesAsset) and
//   digesting it into its asset (makeAsset), each beside `sha256sum` of the file: both digest
//   every byte twice (each chunk and the whole file), reading each piece once and running both
//   digests side by side;
// - assembling the original from its 64 staged chunk files (assembleOriginal: each chunk checked,
//   appended and removed, the file flushed to disk) beside `cat` of the chunk files into one
//   file, `sync` of that file and `sha256sum` of it.
//
// Goals: matchesAsset and makeAsset at most 1.1 times the time of sha256sum; assembly no slower
// than the tools. A summary with the ratios ends the run. Peak memory is measured from outside,
// one benchmark at a time: `/usr/bin/time -v bench_app_common_cloud_sync --benchmark_filter=...`.
// The files are made in the temporary folder for the run and removed afterwards.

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
#include "base/files.h"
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
    fs::path chunks;  // the chunk files, named by their digests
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
    made.chunks = made.root / "chunks";
    fs::create_directories(made.chunks);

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
        files::writePlainFile(made.chunks / made.asset.chunks.back().digest, piece, files::ExistingFile::truncate);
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

void makeAsset(benchmark::State& state) {
    CloudAssetFiles files(original->root);
    ManualExecutor main;
    for (auto _ : state) {
        auto handle = spawn(main, files.makeAsset(original->book));
        main.runUntil([&] { return handle.isDone(); });
        if (handle.result() != original->asset) state.SkipWithError("the asset differs");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// A fresh staging folder holding the 64 chunk files (links to the made ones: assembly removes
// what it consumed).
fs::path stageChunks() {
    const fs::path folder = original->root / "staging";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& chunk : original->asset.chunks)
        fs::create_hard_link(original->chunks / chunk.digest, folder / chunk.digest);
    return folder;
}

void assembleOriginal(benchmark::State& state) {
    CloudAssetFiles files(original->root);
    ManualExecutor main;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = stageChunks();
        state.ResumeTiming();
        auto handle = spawn(main, files.assembleOriginal(original->asset, folder));
        main.runUntil([&] { return handle.isDone(); });
        if (fs::file_size(handle.result()) != static_cast<std::uintmax_t>(fileSize))
            state.SkipWithError("the assembled original has another size");
    }
    fs::remove_all(original->root / "staging");
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void catSyncSha256sum(benchmark::State& state) {
    std::string chunkFiles;
    for (const auto& chunk : original->asset.chunks)
        chunkFiles += " '" + (original->chunks / chunk.digest).string() + "'";
    const std::string joined = (original->root / "joined").string();
    const std::string command =
        "cat" + chunkFiles + " > '" + joined + "' && sync '" + joined + "' && sha256sum '" + joined + "' > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(joined);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat, sync or sha256sum failed");
    }
    fs::remove(joined);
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
BENCHMARK(makeAsset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(assembleOriginal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(catSyncSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) milliseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    void printSummary() const {
        std::printf("\n");
        compare("matchesAsset", "sha256sum", 1.1);
        compare("makeAsset", "sha256sum", 1.1);
        compare("assembleOriginal", "catSyncSha256sum", 1.0);
    }

    void compare(const std::string& name, const std::string& peerName, double goal) const {
        auto ours = milliseconds_.find(name);
        auto peer = milliseconds_.find(peerName);
        if (ours == milliseconds_.end() || peer == milliseconds_.end() || peer->second <= 0) return;
        double ratio = ours->second / peer->second;
        std::printf("%s over 1 GiB %.0f ms; %s %.0f ms: %.2fx (goal at most %.1fx) %s\n", name.c_str(), ours->second,
                    peerName.c_str(), peer->second, ratio, goal, ratio <= goal ? "met" : "NOT MET");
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
    std::system(("cat '" + made.file.string() + "' '" + made.chunks.string() + "'/* > /dev/null").c_str());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    std::filesystem::remove_all(made.root);
    return 0;
}
