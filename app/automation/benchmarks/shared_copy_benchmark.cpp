// The shared copy of a 2 GiB book beside `cp --reflink=auto` of the same file on the same file
// system, in the same run: runs alternate (ours, then cp) so that neither always meets the other's
// writeback, each starting from flushed data (syncfs, not timed) with the previous copy deleted.
// The book and the copies live in the benchmark's own temporary folder, removed at the end. The
// program's main is the printing benchmark's.
// QUILLARY_SHARE_BENCH_MIB sets the book's size (default 2048).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/shared_copy.h"
#include "base/testing/median.h"
#include "base/uuid.h"

extern char** environ;

namespace quillary::automation::benchmarks {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int pairsPerRun = 5;

std::int64_t bookBytes() {
    const char* mib = std::getenv("QUILLARY_SHARE_BENCH_MIB");
    const std::int64_t size = mib ? std::atoll(mib) : 2048;
    return (size > 0 ? size : 2048) << 20;
}

fs::path benchFolder() {
    return fs::temp_directory_path() / ("quillary-automation-bench-" + std::to_string(::getpid()));
}

// A file of real data (no holes): one random MiB repeated.
void writeBook(const fs::path& path, std::int64_t bytes) {
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    for (char& byte : block) byte = static_cast<char>(random());
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) throw std::runtime_error("cannot write " + path.string());
    for (std::int64_t written = 0; written < bytes;) {
        const ssize_t done = ::write(descriptor, block.data(), block.size());
        if (done <= 0) {
            ::close(descriptor);
            throw std::runtime_error("cannot write " + path.string());
        }
        written += done;
    }
    ::close(descriptor);
}

// Everything written so far reaches the disk before a timed run starts.
void flush(const fs::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::syncfs(descriptor);
        ::close(descriptor);
    }
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool runCp(const fs::path& source, const fs::path& target) {
    std::string program = "cp", reflink = "--reflink=auto", from = source.string(), to = target.string();
    char* argv[] = {program.data(), reflink.data(), from.data(), to.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_SharedCopyBesideCp(benchmark::State& state) {
    const fs::path folder = benchFolder();
    const library_folder::LibraryFolder library(folder / "Library");
    catalog::Book book;
    book.id = UUID::random();
    book.format = catalog::BookFormat::pdf;
    book.title = "Big Book";
    book.fileName = "big.pdf";
    const std::int64_t bytes = bookBytes();
    fs::create_directories(library.books());
    const fs::path source = library.storedFile(book);
    writeBook(source, bytes);
    const fs::path peerTarget = folder / "cp-copy.pdf";

    std::vector<double> ours, peer;
    for (auto _ : state) {
        for (int pair = 0; pair < pairsPerRun; ++pair) {
            fs::remove_all(library.sharing());
            flush(folder);
            Clock::time_point start = Clock::now();
            const fs::path copy =
                document_import::makeSharedCopy(library, book, document_import::ShareFileNaming::bookTitle);
            ours.push_back(seconds(start));
            if (static_cast<std::int64_t>(fs::file_size(copy)) != bytes) state.SkipWithError("the copy is short");
            fs::remove_all(library.sharing());

            fs::remove(peerTarget);
            flush(folder);
            start = Clock::now();
            if (!runCp(source, peerTarget)) {
                state.SkipWithError("cp failed");
                break;
            }
            peer.push_back(seconds(start));
            fs::remove(peerTarget);
        }
    }
    fs::remove_all(folder);

    const double oursMedian = test_support::median(ours), peerMedian = test_support::median(peer);
    state.counters["ours_s"] = oursMedian;
    state.counters["cp_s"] = peerMedian;
    state.counters["ratio"] = peerMedian > 0 ? oursMedian / peerMedian : 0;
    state.counters["GiB"] = static_cast<double>(bytes) / static_cast<double>(1ll << 30);
    state.SetBytesProcessed(static_cast<std::int64_t>(ours.size()) * bytes);
    std::printf(
        "shared copy of %.2f GiB: median %.3f s over %zu runs; cp --reflink=auto %.3f s; ratio %.3f (goal <= 1.1)\n",
        static_cast<double>(bytes) / static_cast<double>(1ll << 30), oursMedian, ours.size(), peerMedian,
        peerMedian > 0 ? oursMedian / peerMedian : 0.0);
}

BENCHMARK(BM_SharedCopyBesideCp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quillary::automation::benchmarks
