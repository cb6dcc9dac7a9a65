// Image books through LibraryFileWorker::importBook beside the usual converters on the same
// files, in the same run: 100 JPEG photos of 3000 × 2000 pixels (each its own book, beside img2pdf
// on each file) and one TIFF of 1,000 scanned pages (beside tiff2pdf). Time and PDF size are
// printed for both. The files are made in the temporary folder at start and removed at the end.

#include "app/document_import/benchmarks/image_import_benchmark.h"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "base/uuid.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;

// The code makes two kinds of input, 100 separate photos and one TIFF of 1,000 pages, and measures
// the import of each beside a command-line converter. prepareImageImport writes the files, keeps
// their paths in the global `run` and registers four benchmarks. importPhotos and importScan both
// go through importAll, and all four bodies take their time with `timed` and store it with the PDF
// size in a Figures object. reportImageImport prints those objects, so it belongs after the
// benchmarks.
constexpr int photoCount = 100;
constexpr std::int64_t photoWidth = 3000;
constexpr std::int64_t photoHeight = 2000;
constexpr int scanPageCount = 1000;
constexpr std::int64_t scanWidth = 1240;  // A4 at 150 dots per inch
constexpr std::int64_t scanHeight = 1754;

// One comparison: times in seconds and the summed sizes of the PDFs in bytes. The bodies assign
// these values and do not add to them, so with more than one iteration the last would stand.
struct Figures {
    double ours = 0;
    double peer = 0;
    std::uintmax_t ourBytes = 0;
    std::uintmax_t peerBytes = 0;
};

struct ImageRun {
    fs::path folder;
    // Index i holds the file of photo i + 1. The import and img2pdf go through the same list.
    std::vector<fs::path> photos;
    fs::path scan;
    Figures photoFigures;
    Figures scanFigures;
};

ImageRun run;

// A photograph's smooth light and colour with sensor grain.
Image photo(std::uint32_t seed) {
    std::mt19937 random(seed);
    Pixels pixels;
    pixels.size = {photoWidth, photoHeight};
    pixels.data.resize(static_cast<std::size_t>(photoWidth * photoHeight * 3));
    const double cx = static_cast<double>(random() % photoWidth);
    const double cy = static_cast<double>(random() % photoHeight);
    const int tint = static_cast<int>(random() % 3);
    // Only the seed and the pixel order decide the grain, so a photo is the same in each run.
    std::uint32_t grain = seed * 2654435761u;
    for (std::int64_t y = 0; y < photoHeight; ++y) {
        for (std::int64_t x = 0; x < photoWidth; ++x) {
            // The divisor is close to the page's diagonal of about 3606 pixels. The light falls
            // from 250 at the centre to 20 at a distance of 3600 or more, where the limit of 1.0
            // holds it.
            const double distance = std::hypot(x - cx, y - cy) / 3600.0;
            const double light = 230.0 * (1.0 - std::min(distance, 1.0)) + 20.0;
            grain = grain * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, shifted to -8 to 7. The cast comes first because
            // subtracting from the unsigned value would wrap.
            const int noise = static_cast<int>(grain >> 28) - 8;
            std::uint8_t* pixel = pixels.data.data() + (y * photoWidth + x) * 3;
            for (int band = 0; band < 3; ++band) {
                // The tinted band keeps the full light and the others three quarters. The last
                // term adds a pattern that repeats every 17 rows: in row 20 it is 0, 3 and 40 % 17
                // = 6 for the three bands.
                const double value = light * (band == tint ? 1.0 : 0.75) + noise + (band * y) % 17;
                // Near the centre the tinted band can reach 250 + 7 + 16 = 273, which does not fit
                // a byte and must be limited before the cast.
                pixel[band] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
    return Image::fromPixels(pixels);
}

// A page of text as a scanner sees it: white paper, lines of dark words.
Image scannedPage(std::uint32_t seed) {
    std::mt19937 random(seed);
    Pixels pixels;
    pixels.size = {scanWidth, scanHeight};
    pixels.data.assign(static_cast<std::size_t>(scanWidth * scanHeight * 3), 250);
    // Lines of text start at rows 150, 190 and so on up to 1550, because 1590 + 24 is not below
    // 1604. Each is 22 rows high, which leaves 18 white rows before the next.
    for (std::int64_t line = 150; line + 24 < scanHeight - 150; line += 40) {
        std::int64_t x = 120;
        // A word starts at column 1039 at the latest and is at most 109 wide, so it ends by column
        // 1148. That keeps the writes inside the row of 1240 pixels without a check for each word.
        while (x < scanWidth - 200) {
            const std::int64_t word = 20 + static_cast<std::int64_t>(random() % 90);
            for (std::int64_t y = line; y < line + 22; ++y) {
                for (std::int64_t column = x; column < x + word; ++column) {
                    std::uint8_t* pixel = pixels.data.data() + (y * scanWidth + column) * 3;
                    pixel[0] = pixel[1] = pixel[2] = 40;
                }
            }
            x += word + 14;
        }
    }
    return Image::fromPixels(pixels);
}

void makePhotos() {
    fs::create_directories(run.folder / "photos");
    // Sized before the threads start, so each thread assigns to its own elements and the vector
    // never reallocates under them. Using push_back in the threads would need a lock.
    run.photos.resize(photoCount);
    std::vector<std::thread> makers;
    for (int worker = 0; worker < 3; ++worker) {
        makers.emplace_back([worker] {
            // Steps of three share out the photos without overlap: worker 0 makes 0, 3, 6, up to
            // 99.
            for (int index = worker; index < photoCount; index += 3) {
                const std::optional<Bytes> jpeg = ImageEncoder::standard().encode(
                    photo(static_cast<std::uint32_t>(index + 1)), EncodedImageType::jpeg, 0.85);
                if (!jpeg) throw std::runtime_error("a photo could not be encoded");
                char name[32];
                std::snprintf(name, sizeof name, "photo%03d.jpg", index + 1);
                run.photos[static_cast<std::size_t>(index)] = run.folder / "photos" / name;
                files::writeFileAtomically(run.photos[static_cast<std::size_t>(index)], *jpeg);
            }
        });
    }
    for (std::thread& maker : makers) maker.join();
}

// Ten different pages, repeated, written as one LZW-compressed TIFF of 1,000 pages.
void makeScan() {
    std::vector<Image> pages;
    for (std::uint32_t seed = 1; seed <= 10; ++seed) pages.push_back(scannedPage(seed));
    std::vector<VipsImage*> frames;
    // Frame 999 uses page 999 % 10 = 9. Only ten pages are drawn, and `pages` holds them until the
    // function returns, because libvips reads pixels on demand, during the save.
    for (int index = 0; index < scanPageCount; ++index) frames.push_back(pages[index % pages.size()].vipsImage());
    VipsImage* joined = nullptr;
    // One image across stacks the frames into a single strip of 1240 × 1,754,000 pixels. The
    // closing nullptr ends the list of options.
    if (vips_arrayjoin(frames.data(), &joined, scanPageCount, "across", 1, nullptr) != 0) {
        throw std::runtime_error("the pages could not be joined");
    }
    // This value makes the TIFF writer cut the strip into pages of 1754 rows, 1,000 in all. It has
    // to be set before the save; without it the strip would be one huge page.
    vips_image_set_int(joined, VIPS_META_PAGE_HEIGHT, static_cast<int>(scanHeight));
    run.scan = run.folder / "scan.tiff";
    const int failed =
        vips_tiffsave(joined, run.scan.c_str(), "compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW, nullptr);
    // Released before the result is tested, so the strip is freed on failure too.
    g_object_unref(joined);
    if (failed != 0) throw std::runtime_error("the TIFF could not be written");
}

template <class Body>
double timed(Body body) {
    // The steady clock does not jump when the system time is set, so the difference is a true
    // duration.
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Imports every file as a book of a fresh library; answers the size of the PDFs written.
std::uintmax_t importAll(const std::vector<fs::path>& sources, benchmark::State& state) {
    // The executor and the settings are declared before the worker that uses them, so they are
    // destroyed after it.
    ManualExecutor main;
    UserDefaults defaults(run.folder / "settings.json");
    const fs::path root = run.folder / "Library";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    // One worker and one library serve all the sources, so the photos are imported one after
    // another into a library that grows.
    LibraryFileWorker worker(root, std::make_shared<RecordingDocumentServices>(), defaults, main);
    std::uintmax_t bytes = 0;
    for (const fs::path& source : sources) {
        auto handle = spawn(main, worker.importBook(source, std::nullopt, UUID::random()));
        main.runUntil([&] { return handle.isDone(); });
        const ImportedBook imported = handle.result();
        if (imported.book.pageCount < 1) state.SkipWithError("no pages");
        bytes += fs::file_size(library_folder::LibraryFolder(root).storedFile(imported.book));
    }
    // Removes the library while the caller's clock is still running, so the time of importPhotos
    // and importScan includes setting up and deleting it.
    fs::remove_all(root, ignored);
    return bytes;
}

void importPhotos(benchmark::State& state) {
    for (auto _ : state) {
        run.photoFigures.ours = timed([&] { run.photoFigures.ourBytes = importAll(run.photos, state); });
    }
}

void img2pdfPhotos(benchmark::State& state) {
    for (auto _ : state) {
        std::uintmax_t bytes = 0;
        // One process for each photo, as the import makes one book for each. The time covers
        // starting img2pdf 100 times, and reading the size and deleting each output.
        run.photoFigures.peer = timed([&] {
            for (const fs::path& photo : run.photos) {
                const fs::path output = run.folder / "peer.pdf";
                if (std::system(("img2pdf '" + photo.string() + "' -o '" + output.string() + "'").c_str()) != 0) {
                    state.SkipWithError("img2pdf failed or is not installed");
                    // Leaves only the lambda. The surrounding loop ends because the state is now
                    // marked as skipped.
                    return;
                }
                bytes += fs::file_size(output);
                fs::remove(output);
            }
        });
        run.photoFigures.peerBytes = bytes;
    }
}

void importScan(benchmark::State& state) {
    for (auto _ : state) {
        // The braces make a list of one path, so the scan takes the same route as the photos and
        // its size is that of a single PDF.
        run.scanFigures.ours = timed([&] { run.scanFigures.ourBytes = importAll({run.scan}, state); });
    }
}

void tiff2pdfScan(benchmark::State& state) {
    const fs::path output = run.folder / "peer.pdf";
    for (auto _ : state) {
        run.scanFigures.peer = timed([&] {
            if (std::system(("tiff2pdf -o '" + output.string() + "' '" + run.scan.string() + "'").c_str()) != 0) {
                state.SkipWithError("tiff2pdf failed or is not installed");
            }
        });
        std::error_code ignored;
        run.scanFigures.peerBytes = fs::file_size(output, ignored);
        fs::remove(output, ignored);
    }
}

// Seconds become milliseconds and bytes become MiB. Ratios below 1 mean that the import was faster
// or its PDF smaller; a zero divisor prints 0.
void print(const char* label, const char* peer, const Figures& figures) {
    std::printf(
        "%s: importBook %.0f ms, %s %.0f ms, time ratio %.2f; PDF %.1f MiB vs %.1f MiB, size ratio %.3f\n", label,
        figures.ours * 1000, peer, figures.peer * 1000, figures.peer > 0 ? figures.ours / figures.peer : 0.0,
        static_cast<double>(figures.ourBytes) / 1048576.0, static_cast<double>(figures.peerBytes) / 1048576.0,
        figures.peerBytes > 0 ? static_cast<double>(figures.ourBytes) / static_cast<double>(figures.peerBytes) : 0.0);
}

}  // namespace

// Must run before the benchmarks start, since it both makes their input and registers them.
void prepareImageImport(const fs::path& folder) {
    run.folder = folder / "images";
    fs::create_directories(run.folder);
    makePhotos();
    makeScan();
    std::printf("image books: %d JPEG photos of %lld x %lld; a TIFF of %d pages of %lld x %lld, %.1f MiB\n", photoCount,
                static_cast<long long>(photoWidth), static_cast<long long>(photoHeight), scanPageCount,
                static_cast<long long>(scanWidth), static_cast<long long>(scanHeight),
                static_cast<double>(fs::file_size(run.scan)) / 1048576.0);
    // One run each: the files are in the cache once made.
    struct Entry {
        const char* name;
        void (*body)(benchmark::State&);
    };
    // Each import stands directly before its peer, so the two runs that are compared follow each
    // other closely.
    const Entry entries[] = {{"importBook/100 JPEG photos", importPhotos},
                             {"img2pdf/100 JPEG photos", img2pdfPhotos},
                             {"importBook/1,000-page TIFF", importScan},
                             {"tiff2pdf/1,000-page TIFF", tiff2pdfScan}};
    for (const Entry& entry : entries) {
        // The names are string literals and the bodies plain functions, so nothing registered here
        // depends on the local table after the return.
        benchmark::RegisterBenchmark(entry.name, entry.body)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
}

void reportImageImport() {
    print("100 JPEG photos", "img2pdf", run.photoFigures);
    print("1,000-page TIFF", "tiff2pdf", run.scanFigures);
}

}  // namespace quillary::document_import::benchmarks
