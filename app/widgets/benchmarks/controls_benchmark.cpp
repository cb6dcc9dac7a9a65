// Cover loading and drawing. 1,000 stored covers (half HEIC, half JPEG, 1,280 pixels on the longer
// side, in the stored cover form) loaded at 720 pixels through loadCover and the two-wide decoding
// queue, beside `vipsthumbnail -s 720` writing vips format on the same files in the same run; and
// 1,000 covers drawn with their thickness beside the same images drawn flat, into a card-sized
// cairo surface.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/previews/cover_images.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/widgets/model/cover_drawing.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "platform/image/image_encoder.h"

// Four benchmarks share one temporary library of books and cover files, built by whichever asks
// for it first and deleted at process exit. The loading pair reads all of those files, one in this
// process and one in a child process, while the drawing pair paints surfaces decoded from the
// first sixteen. Both the library and the surfaces are fetched before the timing loops, so
// encoding, writing and that decoding stay out of the results. Each benchmark counts its items in
// covers, which makes the rates comparable.
extern char** environ;

namespace quillary::shell {
namespace {

namespace fs = std::filesystem;
using document_import::CoverImages;
using document_import::ImageDecoding;

constexpr int benchCoverCount = 1'000;
// Distinct pictures encoded; the 1,000 files repeat them (decoding costs the same).
constexpr int benchDistinctCovers = 16;

// Names the library folder and never makes a cover itself, so the pictures measured can only come
// from the stored files.
class BenchCoverSource final : public CoverSource {
public:
    explicit BenchCoverSource(fs::path root) : root_(std::move(root)) {}
    fs::path root() const override { return root_; }
    Task<std::optional<Bytes>> makeCover(catalog::Book) override { co_return std::nullopt; }

private:
    fs::path root_;
};

// A picture with detail: gradients, stripes and noise, 922 × 1,280.
Image benchPicture(int seed) {
    // 922 / 1,280 is about 0.72, the shape of the box covers are drawn in.
    const std::int64_t width = 922;
    const std::int64_t height = 1'280;
    // The seed is the picture's number, so every run encodes the same pixels.
    std::mt19937 random(static_cast<unsigned>(seed));
    Pixels pixels{{width, height}, 3, Bytes(static_cast<std::size_t>(width * height * 3))};
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // Rows follow each other without padding, three bytes a pixel: x = 1, y = 2 starts at
            // (2 * 922 + 1) * 3 = 5,535.
            std::uint8_t* p = &pixels.data[static_cast<std::size_t>((y * width + x) * 3)];
            const int noise = static_cast<int>(random() % 24);
            // The sum may pass 255 and wraps: x = 921, seed 15 and noise 23 give 254 + 555 + 23 =
            // 832, stored as 64.
            p[0] = static_cast<std::uint8_t>((x * 255 / width + seed * 37 + noise) % 256);
            p[1] = static_cast<std::uint8_t>((y * 255 / height + ((x / 40 + y / 40) % 2) * 60 + noise) % 256);
            // Needs no wrapping: the wave stays within 28 to 228 and the halved noise adds at most
            // 11.
            p[2] = static_cast<std::uint8_t>((128 + 100 * std::sin((x + y + seed * 10) / 60.0)) + noise / 2);
        }
    return Image::fromPixels(pixels);
}

struct CoverLibrary {
    // Declared before output, whose initialiser reads it. The process id keeps two runs at the
    // same time out of each other's folder.
    fs::path root = fs::temp_directory_path() / ("quillary-controls-bench-" + std::to_string(getpid()));
    fs::path output = root / "vips-out";
    std::vector<catalog::Book> books;
    std::vector<fs::path> files;

    CoverLibrary() {
        // The folders come first because an ofstream does not create missing ones.
        fs::create_directories(library_folder::LibraryFolder(root).covers());
        fs::create_directories(output);
        std::vector<Bytes> encoded;
        for (int n = 0; n < benchDistinctCovers; ++n) {
            // Even numbers are HEIC, odd ones JPEG. The distinct count must stay even for the
            // repeated files to keep alternating: file 17 takes picture 1, a JPEG like its own
            // number, which gives 500 files of each type.
            const EncodedImageType type = n % 2 == 0 ? EncodedImageType::heic : EncodedImageType::jpeg;
            auto data = ImageEncoder::standard().encode(benchPicture(n), type, 0.82);
            if (!data) throw std::runtime_error("cover encoding failed");
            encoded.push_back(std::move(*data));
        }
        for (int n = 0; n < benchCoverCount; ++n) {
            // A random id for each book gives it its own file and cache key even where the picture
            // repeats, so one book's cached image cannot answer for another.
            catalog::Book book =
                catalog::Book::create(UUID::random(), "Cover " + std::to_string(n), "", 200, {},
                                      catalog::BookFormat::pdf, std::nullopt, FixedClock(Date(700'000'000.0)));
            const fs::path file = coverFile(root, book.id);
            const Bytes& data = encoded[static_cast<std::size_t>(n % benchDistinctCovers)];
            // The temporary stream closes at the end of this statement, so the file is flushed
            // before anything reads it.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            // books[n] and files[n] belong together, and the first sixteen files hold the sixteen
            // distinct pictures, which benchSurfaces relies on.
            books.push_back(std::move(book));
            files.push_back(file);
        }
    }
    ~CoverLibrary() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

CoverLibrary& benchLibrary() {
    static CoverLibrary library;
    return library;
}

void BM_LoadCoversAt720(benchmark::State& state) {
    CoverLibrary& library = benchLibrary();
    BenchCoverSource source(library.root);
    ManualExecutor main;
    for (auto _ : state) {
        // Emptied inside the timed loop, so that each pass decodes instead of finding the images
        // of the pass before.
        CoverImages::cache().removeAllObjects();
        std::vector<TaskHandle<std::optional<Image>>> loads;
        loads.reserve(library.books.size());
        for (const catalog::Book& book : library.books)
            loads.push_back(spawn(main, loadCover(book, source, CoverImages::cacheKey(book.id, 0, 720), 720)));
        // Counts the finished loads from the front and keeps its place between calls of the
        // predicate, so no finished handle is tested again. With loads 0, 1 and 3 done it stops at
        // 2, and moves on to 4 once load 2 finishes.
        std::size_t done = 0;
        main.runUntil([&] {
            while (done < loads.size() && loads[done].isDone()) ++done;
            return done == loads.size();
        });
        for (const auto& load : loads)
            if (!load.result()) state.SkipWithError("a cover did not load");
    }
    // Lets go of the decoded covers before the next benchmark runs.
    CoverImages::cache().removeAllObjects();
    state.SetItemsProcessed(state.iterations() * benchCoverCount);
}
// Wall time is what counts here, for CPU time of the benchmark's own thread would miss decoding
// done on other threads.
BENCHMARK(BM_LoadCoversAt720)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PeerVipsthumbnail720(benchmark::State& state) {
    CoverLibrary& library = benchLibrary();
    // vipsthumbnail replaces %s with the base name of each input.
    const std::string output = (library.output / "%s.v").string();
    std::vector<std::string> arguments{"vipsthumbnail", "-s", "720", "-o", output};
    for (const fs::path& file : library.files) arguments.push_back(file.string());
    std::vector<char*> argv;
    // argv points into the strings of arguments, so the list must be complete before this loop and
    // outlive the spawn; a later push_back could move them. The null pointer ends the list, as
    // exec requires.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("vipsthumbnail is not installed (libvips-tools)");
            // Without a child there is nothing to wait for: pid would still be 0, which waitpid
            // takes as any child of the process group.
            break;
        }
        int status = 0;
        // Keeps the child's whole run, its start included, inside the measured time.
        waitpid(pid, &status, 0);
        // The exit code has a meaning only after a normal exit, so a child ended by a signal is
        // caught by the first test.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("vipsthumbnail failed");
    }
    state.SetItemsProcessed(state.iterations() * benchCoverCount);
}
BENCHMARK(BM_PeerVipsthumbnail720)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The 1,000 covers decoded once at 720 as cairo surfaces.
std::vector<cairo_surface_t*>& benchSurfaces() {
    // Runs once, at the first call; later calls, also from the other drawing benchmark, get the
    // same surfaces.
    static std::vector<cairo_surface_t*> surfaces = [] {
        std::vector<cairo_surface_t*> result;
        std::vector<cairo_surface_t*> distinct;
        for (int n = 0; n < benchDistinctCovers; ++n) {
            auto image = ImageDecoding::thumbnailFromFile(benchLibrary().files[static_cast<std::size_t>(n)], 720);
            const Pixels pixels = image->pixels();
            const auto width = static_cast<int>(pixels.size.width);
            const auto height = static_cast<int>(pixels.size.height);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
            unsigned char* data = cairo_image_surface_get_data(surface);
            // Cairo chooses the row length in bytes, so rows are addressed through it and not
            // through the width.
            const int stride = cairo_image_surface_get_stride(surface);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Steps by the image's own band count, so a fourth band is passed over.
                    const std::uint8_t* p = &pixels.data[static_cast<std::size_t>((y * width + x) * pixels.bands)];
                    // RGB24 keeps a pixel in one native 32-bit word with the top byte unused: red
                    // 0x12, green 0x34 and blue 0x56 become 0xff123456.
                    auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
                    *out = 0xff000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
                }
            // Cairo has to be told that the pixels were written behind its back.
            cairo_surface_mark_dirty(surface);
            distinct.push_back(surface);
        }
        // The thousand entries are repeated pointers to sixteen surfaces, not copies.
        for (int n = 0; n < benchCoverCount; ++n)
            result.push_back(distinct[static_cast<std::size_t>(n % benchDistinctCovers)]);
        return result;
    }();
    return surfaces;
}

void benchDrawCovers(benchmark::State& state, bool thick) {
    const auto& surfaces = benchSurfaces();
    const double width = 160;
    const double height = 160 / coverAspect;
    // The height is rounded up so that a fractional last row still fits: at an aspect of 0.72,
    // 222.2 becomes 223.
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, static_cast<int>(std::ceil(height)));
    cairo_t* cr = cairo_create(target);
    for (auto _ : state) {
        for (int n = 0; n < benchCoverCount; ++n) {
            cairo_surface_t* image = surfaces[static_cast<std::size_t>(n)];
            // The argument runs from 50 to 449 and wraps: n = 57 gives 449, n = 58 gives 56. It is
            // computed for flat covers too, so both variants carry its cost.
            const double thickness = coverThickness(50 + (n * 7) % 400);
            // No thickness means a flat cover; every fifth cover is laid out right to left.
            const CoverLayout layout = CoverLayout::make(
                width, height, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image),
                thick ? std::optional<double>(thickness) : std::nullopt, n % 5 == 0);
            // Clears the last cover, which would show through translucent parts of the next. Save
            // and restore keep the CLEAR operator from reaching drawCover.
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_restore(cr);
            drawCover(cr, layout, image, n % 2 == 0 ? ColorScheme::light : ColorScheme::dark);
        }
        // Finishes pending drawing before the pixels are handed to DoNotOptimize, which keeps the
        // work from being optimised away.
        cairo_surface_flush(target);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    state.SetItemsProcessed(state.iterations() * benchCoverCount);
}

void BM_DrawThicknessCovers(benchmark::State& state) { benchDrawCovers(state, true); }
// The library picks the iteration count and may call the function several times to find it; the
// surfaces are made only at the first.
BENCHMARK(BM_DrawThicknessCovers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawFlatCovers(benchmark::State& state) { benchDrawCovers(state, false); }
BENCHMARK(BM_DrawFlatCovers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillary::shell

// Defines main, so it stands outside the namespaces.
BENCHMARK_MAIN();
