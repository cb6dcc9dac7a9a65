// Hashes a 512 MiB file with Fingerprint::hexDigest and compares the time with `sha256sum`
// (coreutils) on the same file in the same run. The file is made in the temporary folder when
// the first of these benchmarks runs and removed when the program ends.
//
//     bench_presentation_slide_core --benchmark_filter=Fingerprint

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "presentation/slide_core/codec/fingerprint.h"
#include "base/testing/median.h"

namespace {

using quillary::test_support::median;

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::slides;

constexpr std::size_t fileBytes = std::size_t{512} << 20;

class BigFile {
public:
    BigFile() {
        std::string pattern = (fs::temp_directory_path() / "quillary-fingerprint-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        path_ = folder_ / "input.bin";
        std::ofstream out(path_, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> chunk((std::size_t{8} << 20) / sizeof(std::uint64_t));
        for (std::size_t written = 0; written < fileBytes; written += chunk.size() * sizeof(std::uint64_t)) {
            for (auto& word : chunk) word = random();
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size() * sizeof(std::uint64_t)));
        }
        if (!out.flush()) throw std::runtime_error("cannot write the benchmark file");
        std::printf("input: %s, %zu MiB\n", path_.c_str(), fileBytes >> 20);
    }
    ~BigFile() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path folder_;
    fs::path path_;
};

// Made on first use, removed at exit.
const BigFile& bigFile() {
    static const BigFile file;
    return file;
}

std::vector<double> readAndHashSeconds;
std::vector<double> hashOnlySeconds;
std::vector<double> sha256sumSeconds;
std::string ourDigest;

template <class F>
double timed(F&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the whole file into `buffer` (sized to it) with plain reads.
void readInto(const fs::path& path, Bytes& buffer) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw std::runtime_error("cannot open the benchmark file");
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t count = ::read(descriptor, buffer.data() + done, buffer.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    if (done != buffer.size()) throw std::runtime_error("short read of the benchmark file");
}

// Like sha256sum: read the file (from the page cache), then hash it. The buffer is made once,
// as sha256sum's is: on this kind of machine, faulting in 512 MiB of fresh memory on every run
// costs more than hashing it.
void BM_FingerprintReadAndHexDigest(benchmark::State& state) {
    const BigFile& file = bigFile();
    Bytes buffer(fileBytes);
    readInto(file.path(), buffer);  // warms the page cache, as sha256sum's first run does
    for (auto _ : state) {
        readAndHashSeconds.push_back(timed([&] {
            readInto(file.path(), buffer);
            ourDigest = Fingerprint::hexDigest(buffer);
        }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}

void BM_FingerprintHexDigestInMemory(benchmark::State& state) {
    Bytes data(fileBytes);
    readInto(bigFile().path(), data);
    for (auto _ : state) {
        hashOnlySeconds.push_back(timed([&] { benchmark::DoNotOptimize(Fingerprint::hexDigest(data)); }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}

void BM_FingerprintSha256sum(benchmark::State& state) {
    const BigFile& file = bigFile();
    const std::string command = "sha256sum '" + file.path().string() + "'";
    std::string digest;
    std::system((command + " >/dev/null").c_str());  // warm-up
    for (auto _ : state) {
        sha256sumSeconds.push_back(timed([&] {
            std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
            char line[256] = {};
            if (!pipe || !std::fgets(line, sizeof line, pipe.get())) state.SkipWithError("sha256sum failed");
            digest.assign(line, std::min<std::size_t>(64, std::char_traits<char>::length(line)));
        }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
    if (!ourDigest.empty() && digest != ourDigest) state.SkipWithError("the digests differ");

    const double ours = median(readAndHashSeconds);
    const double theirs = median(sha256sumSeconds);
    std::printf("median: Fingerprint.hexDigest read+hash %.0f ms (hash only %.0f ms), sha256sum %.0f ms; "
                "ratio ours/sha256sum %.2f\n",
                ours * 1000, median(hashOnlySeconds) * 1000, theirs * 1000, theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

BENCHMARK(BM_FingerprintReadAndHexDigest)
    ->Name("Fingerprint/hexDigest512MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_FingerprintHexDigestInMemory)
    ->Name("Fingerprint/hexDigest512MiBInMemory")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_FingerprintSha256sum)
    ->Name("Fingerprint/sha256sum512MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
