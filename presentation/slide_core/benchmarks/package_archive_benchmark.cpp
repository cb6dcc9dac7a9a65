// Reads and inflates every entry of a 100 MiB package and compares the time with `unzip -tq`
// (which also inflates and checks every entry) on the same file in the same run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing/median.h"
#include "platform/zip/zip_deflate.h"
#include "presentation/slide_core/zip/package_archive.h"
#include "presentation/slide_core/zip/package_writer.h"

namespace {

using quillary::test_support::median;

namespace fs = std::filesystem;
using namespace quillary;
using namespace quillary::slides;

// 104,857,600 bytes. makeFixture adds parts until its estimate reaches this, so the real archive
// lands near it, not exactly on it.
constexpr std::size_t targetArchiveBytes = 100u << 20;

// Part content that compresses like real packages do: XML-like text from a vocabulary, with
// stretches of numbers and, in some parts, incompressible noise (as in embedded media).
Bytes makePart(std::uint32_t seed, std::size_t size) {
    static const std::vector<std::string> words = {
        "<a:p>", "</a:p>", "<a:r>", "</a:r>", "<a:t>", "</a:t>", "slide", "shape", "text", "layout", "master",
        "theme", "color", "fill", "line", "quarterly", "revenue", "growth", "market", "customer", "product",
        " ", " ", "\n", "=\"", "\"", "x", "y", "cx", "cy", "id", "name", "presentation", "notes", "chart",
    };
    // The seed is the part's index and the generator's sequence is fixed by the C++ standard, so
    // makeFixture's sample parts equal the first parts it archives.
    std::mt19937 random(seed);
    Bytes out;
    out.reserve(size);
    // Seeds 0, 5, 10 and so on. makeFixture names parts ".bin" by the same test, so the two must
    // change together.
    const bool media = seed % 5 == 0;
    while (out.size() < size) {
        std::uint32_t roll = random() % 100;
        // A media part takes every roll below 30 here, so it never reaches the number branch; its
        // other rolls add words.
        if (media && roll < 30) {
            for (int i = 0; i < 64 && out.size() < size; ++i) out.push_back(static_cast<std::uint8_t>(random()));
        } else if (roll < 15) {
            std::string number = std::to_string(random() % 1'000'000);
            out.insert(out.end(), number.begin(), number.end());
        } else {
            const std::string& word = words[random() % words.size()];
            out.insert(out.end(), word.begin(), word.end());
        }
    }
    // Numbers and words are appended whole and can run past the end. Cutting back to `size` keeps
    // the expanded total exact.
    out.resize(size);
    return out;
}

// Filled by makeFixture and handed to the benchmarks by pointer. expandedBytes is both the
// expected sum of all entries and the basis of the throughput figures.
struct Fixture {
    fs::path folder;
    fs::path archive;
    std::size_t archiveBytes = 0;
    std::size_t expandedBytes = 0;
    std::size_t entries = 0;
};

Fixture makeFixture() {
    Fixture fixture;
    std::string pattern = (fs::temp_directory_path() / "quillary-zip-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    fixture.folder = pattern;
    fixture.archive = fixture.folder / "package.zip";

    // Parts of varied sizes; their count is chosen from the compression ratio of a sample so that
    // the archive comes out near 100 MiB.
    auto partSize = [](std::uint32_t index) { return std::size_t{64} * 1024 * (1 + index % 24); };
    // Sizes run from 64 KiB to 1536 KiB in steps of 64 KiB and repeat after 24 parts. The 20
    // samples cover 64 KiB to 1280 KiB, 13,440 KiB in all.
    std::size_t sampleExpanded = 0;
    std::size_t sampleCompressed = 0;
    for (std::uint32_t i = 0; i < 20; ++i) {
        Bytes part = makePart(i, partSize(i));
        sampleExpanded += part.size();
        sampleCompressed += zip::deflateRaw(part).size();
    }
    const double ratio = static_cast<double>(sampleCompressed) / static_cast<double>(sampleExpanded);

    std::map<std::string, SharedBytes> parts;
    std::size_t estimated = 0;
    for (std::uint32_t i = 0; estimated < targetArchiveBytes; ++i) {
        Bytes part = makePart(i, partSize(i));
        // With a ratio of 0.4, a part of 1,572,864 bytes counts as 629,145 plus the flat 80, so
        // 629,225 bytes.
        estimated += static_cast<std::size_t>(static_cast<double>(part.size()) * ratio) + 80;
        // The size has to be read before the next statement moves the part's bytes into the map.
        fixture.expandedBytes += part.size();
        parts.emplace("ppt/parts/part" + std::to_string(i) + (i % 5 == 0 ? ".bin" : ".xml"), SharedBytes(std::move(part)));
    }
    fixture.entries = parts.size();
    Bytes zip = ZIPWriter::archive(parts, true);
    fixture.archiveBytes = zip.size();
    files::writeFileAtomically(fixture.archive, zip);
    return fixture;
}

// Raises only the limit on expanded bytes, to 4 GiB; the other limits keep their defaults.
PackageLimits benchLimits() {
    PackageLimits limits;
    limits.maxExpandedBytes = std::int64_t{1} << 32;
    return limits;
}

// One time per iteration, gathered here because main prints the medians after the benchmarks have
// run.
std::vector<double> ourSeconds;
std::vector<double> unzipSeconds;

void readAllEntries(benchmark::State& state, const Fixture* fixture) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The file read and the opening of the archive lie inside the measured time, since unzip
        // has to do both as well.
        PackageArchive archive(SharedBytes(files::readFile(fixture->archive)), benchLimits());
        std::size_t total = 0;
        for (const std::string& path : archive.paths()) total += archive.readPart(path).size();
        benchmark::DoNotOptimize(total);
        ourSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Checked after the time is stored, so the comparison does not count in the printed
        // median.
        if (total != fixture->expandedBytes) state.SkipWithError("wrong expanded size");
    }
    // Throughput counts expanded bytes, not archive bytes, here and in unzipTest, so the two rates
    // can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->expandedBytes));
}

void unzipTest(benchmark::State& state, const Fixture* fixture) {
    const std::string command = "unzip -tq '" + fixture->archive.string() + "' >/dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The time includes starting a shell and the unzip process. A missing unzip also gives a
        // nonzero status and is reported below.
        int status = std::system(command.c_str());
        unzipSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) state.SkipWithError("unzip -tq failed or is not installed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->expandedBytes));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the program here, before the costly archive is made and while there is
    // no folder to remove.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    Fixture fixture = makeFixture();
    std::printf("archive: %.1f MiB, %zu entries, %.1f MiB expanded\n", fixture.archiveBytes / 1048576.0, fixture.entries,
                fixture.expandedBytes / 1048576.0);

    // Both read the same, already cached file; the unzip run is warmed up once first.
    int warmUp = std::system(("unzip -tq '" + fixture.archive.string() + "' >/dev/null 2>&1").c_str());
    (void)warmUp;
    // The benchmarks keep a pointer to this local fixture, so it must outlive
    // RunSpecifiedBenchmarks and its folder may be removed only after that.
    benchmark::RegisterBenchmark("PackageArchive/readAllEntries", readAllEntries, &fixture)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark("unzip -tq", unzipTest, &fixture)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("median of 5: PackageArchive read+inflate+CRC %.0f ms, unzip -tq %.0f ms\n", median(ourSeconds) * 1000,
                median(unzipSeconds) * 1000);
    // With an error code, a failed removal does not throw out of main.
    std::error_code error;
    fs::remove_all(fixture.folder, error);
    return 0;
}
