// Imports a comic archive of 500 JPEG pages of 3000 × 2000 pixels through
// LibraryFileWorker::importBook and compares the time and the PDF's size with img2pdf, which makes
// a PDF of the same JPEG files, in the same run. The pages are made in the temporary folder at
// start and removed at the end.

#include "app/document_import/benchmarks/comic_import_benchmark.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/testing/median.h"
#include "base/uuid.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::document_import::benchmarks {

using quillary::test_support::median;

namespace {

namespace fs = std::filesystem;

// The code draws 500 comic pages on three threads, writes them as JPEG files and packs them into a
// zip archive, then times the import of that archive against one img2pdf run over the loose files.
// Everything passes through the global `run`: prepareComicImport sets the paths and makes the
// input, the two benchmark bodies append times and PDF sizes, and reportComicImport reads them.
// Preparation therefore has to come first, then the registered benchmarks, then the report.
constexpr int pageCount = 500;
constexpr std::int64_t pageWidth = 3000;
constexpr std::int64_t pageHeight = 2000;

struct ComicRun {
    fs::path folder;
    fs::path pages;
    fs::path archive;
    std::uintmax_t archiveBytes = 0;
    // Seconds, one entry for each iteration. The report takes the median, so one slow run out of
    // three has little effect.
    std::vector<double> ours;
    std::vector<double> peer;
    std::uintmax_t ourPDFBytes = 0;
    std::uintmax_t peerPDFBytes = 0;
};

// Benchmark bodies receive only a benchmark::State, so paths and results travel through this
// object. The unnamed namespace keeps it apart from the objects of the same name in the EPUB and
// image benchmarks.
ComicRun run;

// A page as comics have them: six panels with black borders and white gutters, each shaded
// smoothly in its own colours, with a few discs and a fine grain.
Image comicPage(std::uint32_t seed) {
    // The standard fixes the output of mt19937, and braced initialisers are evaluated left to
    // right, so a seed gives the same colours and discs in each run.
    std::mt19937 random(seed);
    Pixels pixels;
    pixels.size = {pageWidth, pageHeight};
    // Three bytes a pixel make 18,000,000 bytes. Filling them with 255 leaves the gutters white,
    // since the loops below write only inside panels.
    pixels.data.assign(static_cast<std::size_t>(pageWidth * pageHeight * 3), 255);
    const std::int64_t gutter = 40;
    // Four gutters across and three down leave panels of (3000 - 160) / 3 = 946 by (2000 - 120) /
    // 2 = 940 pixels. The division rounds down, so the third column ends at 2012 + 946 = 2958,
    // within the page.
    const std::int64_t panelWidth = (pageWidth - 4 * gutter) / 3;
    const std::int64_t panelHeight = (pageHeight - 3 * gutter) / 2;
    for (int panel = 0; panel < 6; ++panel) {
        const std::int64_t left = gutter + (panel % 3) * (panelWidth + gutter);
        const std::int64_t top = gutter + (panel / 3) * (panelHeight + gutter);
        const int base[3] = {static_cast<int>(random() % 200), static_cast<int>(random() % 200),
                             static_cast<int>(random() % 200)};
        struct Disc {
            std::int64_t x, y, r;
            int shade;
        } discs[3];
        for (Disc& disc : discs) {
            disc = {left + static_cast<std::int64_t>(random() % panelWidth),
                    top + static_cast<std::int64_t>(random() % panelHeight),
                    60 + static_cast<std::int64_t>(random() % 180), static_cast<int>(random() % 120)};
        }
        // Adding the panel's number starts the grain of each panel of a page at a different value.
        // The unsigned product wraps, which is well defined.
        std::uint32_t grain = seed * 2654435761u + static_cast<std::uint32_t>(panel);
        for (std::int64_t y = top; y < top + panelHeight; ++y) {
            for (std::int64_t x = left; x < left + panelWidth; ++x) {
                std::uint8_t* pixel = pixels.data.data() + (y * pageWidth + x) * 3;
                // Six pixels on each side: x - left runs from 0 to 945, so columns 0 to 5 and 940
                // to 945 are black.
                const bool border =
                    x - left < 6 || left + panelWidth - x <= 6 || y - top < 6 || top + panelHeight - y <= 6;
                if (border) {
                    pixel[0] = pixel[1] = pixel[2] = 0;
                    continue;
                }
                // A linear congruential step modulo 2^32, much cheaper per pixel than the Mersenne
                // Twister. The low bits of such a generator repeat quickly, so the shade below
                // takes the top two, a value from 0 to 3.
                grain = grain * 1664525u + 1013904223u;
                int shade = static_cast<int>((x - left) * 50 / panelWidth + (y - top) * 40 / panelHeight) +
                            static_cast<int>(grain >> 30);
                for (const Disc& disc : discs) {
                    const std::int64_t dx = x - disc.x;
                    const std::int64_t dy = y - disc.y;
                    // A disc replaces the gradient and its grain, and where discs overlap the last
                    // one wins. Only pixels of this panel are visited, so a disc near the edge is
                    // cut off there.
                    if (dx * dx + dy * dy < disc.r * disc.r) shade = disc.shade;
                }
                // The sum can pass a byte: a base of 199 and a disc shade of 119 give 318, which
                // would wrap to a dark 62 without the limit.
                for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(std::min(255, base[c] + shade));
            }
        }
    }
    return Image::fromPixels(pixels);
}

void makePages() {
    fs::create_directories(run.pages);
    std::vector<std::thread> makers;
    // Worker 0 takes pages 0, 3, 6 and so on, worker 1 takes 1, 4, 7. No page is shared, so the
    // threads need no lock, and each holds one uncompressed page at a time.
    for (int worker = 0; worker < 3; ++worker) {
        makers.emplace_back([worker] {
            for (int page = worker; page < pageCount; page += 3) {
                std::optional<Bytes> jpeg = ImageEncoder::standard().encode(
                    comicPage(static_cast<std::uint32_t>(page + 1)), EncodedImageType::jpeg, 0.8);
                if (!jpeg) throw std::runtime_error("a page could not be encoded");
                char name[32];
                // The padded number makes the order of names the order of pages, from page001.jpg
                // to page500.jpg.
                std::snprintf(name, sizeof name, "page%03d.jpg", page + 1);
                files::writeFileAtomically(run.pages / name, *jpeg);
            }
        });
    }
    // The pages must all be on disk before zip reads the folder. The archive lies beside that
    // folder, not in it, so zip does not pack its own output.
    for (std::thread& maker : makers) maker.join();
    // Stored, as comic archives are: JPEG data does not compress.
    const std::string command = "cd '" + run.pages.string() + "' && zip -0 -q -r '" + run.archive.string() + "' .";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed or is not installed");
    run.archiveBytes = fs::file_size(run.archive);
}

void importComic(benchmark::State& state) {
    ManualExecutor main;
    UserDefaults defaults(run.folder / "settings.json");
    for (auto _ : state) {
        const fs::path root = run.folder / "Library";
        std::error_code ignored;
        // Each iteration starts from an empty library. The removal comes before `start`, so it
        // counts in the library's own loop time but not in `run.ours`.
        fs::remove_all(root, ignored);
        LibraryFileWorker worker(root, std::make_shared<RecordingDocumentServices>(), defaults, main);
        const auto start = std::chrono::steady_clock::now();
        auto handle = spawn(main, worker.importBook(run.archive, std::nullopt, UUID::random()));
        // The executor runs on this thread until the handle reports that the import is done; only
        // then is the result read.
        main.runUntil([&] { return handle.isDone(); });
        const ImportedBook imported = handle.result();
        run.ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (imported.book.pageCount != pageCount) state.SkipWithError("wrong page count");
        run.ourPDFBytes = fs::file_size(library_folder::LibraryFolder(root).storedFile(imported.book));
    }
}

void img2pdf(benchmark::State& state) {
    const fs::path output = run.folder / "img2pdf.pdf";
    // The pattern stands outside the quotes so that the shell expands it, in name order, which is
    // page order.
    const std::string command = "img2pdf '" + run.pages.string() + "'/page*.jpg -o '" + output.string() + "'";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        run.peer.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) state.SkipWithError("img2pdf failed or is not installed");
        run.peerPDFBytes = fs::file_size(output);
        fs::remove(output);
    }
}

}  // namespace

void prepareComicImport(const fs::path& folder) {
    run.folder = folder / "comic";
    run.pages = run.folder / "pages";
    run.archive = run.folder / "pages.cbz";
    makePages();
    std::printf("comic archive: %d JPEG pages of %lld x %lld, %.1f MiB\n", pageCount, static_cast<long long>(pageWidth),
                static_cast<long long>(pageHeight), static_cast<double>(run.archiveBytes) / 1048576.0);
    // Both read files already in the cache.
    benchmark::RegisterBenchmark("importBook/500-page CBZ", importComic)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("img2pdf/500 JPEG files", img2pdf)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
}

void reportComicImport() {
    const double ours = median(run.ours);
    const double peer = median(run.peer);
    // Times are kept in seconds and printed in milliseconds. A ratio whose divisor is zero prints
    // as 0 instead of dividing by it.
    std::printf(
        "500-page CBZ, median of 3: importBook %.0f ms, img2pdf %.0f ms, time ratio %.2f; PDF %.1f MiB vs "
        "%.1f MiB, size ratio %.3f\n",
        ours * 1000, peer * 1000, peer > 0 ? ours / peer : 0.0, static_cast<double>(run.ourPDFBytes) / 1048576.0,
        static_cast<double>(run.peerPDFBytes) / 1048576.0,
        run.peerPDFBytes > 0 ? static_cast<double>(run.ourPDFBytes) / static_cast<double>(run.peerPDFBytes) : 0.0);
}

}  // namespace quillary::document_import::benchmarks
