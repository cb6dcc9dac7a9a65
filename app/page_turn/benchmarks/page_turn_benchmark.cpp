// Page-turn frames. For papers of 800 × 1100, 1440 × 900 and 2560 × 1600 points at scales 1 and 2,
// a curl frame and a spread-turn frame, each made into the GDK texture a view draws; with a
// display, the same again with that texture drawn by GSK's renderer (GL, or cairo with
// GSK_RENDERER=cairo), its upload included, and once more read back. Beside them in the same run, the peer: `vips mapim`
// (libvips-tools) warping an image of the same pixels through a map, as a process and, without
// the process and its files, libvips' mapim in this one.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/page_turn/page_curl_renderer.h"
#include "app/page_turn/page_textures.h"
#include "app/page_turn/tests/page_turn_test_images.h"

// Times the making of page-turn frames and, in the same run, warps of equally large images by
// libvips for comparison. Six benchmarks share benchFrames and differ in the spread flag and in
// how far a frame goes: made into a texture, drawn by GSK, or drawn and downloaded. benchSizes
// gives each benchmark an index into benchPapers as its argument. Images, maps and the renderer
// are prepared before the timed loops. main sets up gtkmm's wrappers before the benchmarks run and
// removes the temporary folders after them. This declaration gives the spawned vips process the
// same environment.
extern char** environ;

namespace quillary::page_turn {
namespace {

namespace fs = std::filesystem;

// Sizes are in points and the work is in pixels: 800 x 1100 at scale 2 is 1600 x 2200, four times
// the pixels of scale 1.
struct BenchPaper {
    int width;  // points
    int height;
    int scale;
    int pixelWidth() const { return width * scale; }
    int pixelHeight() const { return height * scale; }
};

// A benchmark's argument is a position in this array and appears in its reported name, so
// reordering the papers makes results hard to compare with earlier runs.
constexpr std::array<BenchPaper, 6> benchPapers{
    {{800, 1100, 1}, {800, 1100, 2}, {1440, 900, 1}, {1440, 900, 2}, {2560, 1600, 1}, {2560, 1600, 2}}};

// The progress values a run cycles through, the whole of a turn.
constexpr std::array<double, 5> benchProgress{0.15, 0.35, 0.5, 0.65, 0.85};

// Two pages, or two spreads, of a paper's pixels.
struct BenchPages {
    SharedPageImage from;
    SharedPageImage to;
};

// A spread shares the paper's width between two pages, so both kinds of frame have the same number
// of pixels and their times can be compared.
BenchPages benchPages(const BenchPaper& paper, bool spread) {
    const int width = paper.pixelWidth();
    const int height = paper.pixelHeight();
    if (!spread) {
        return {testing::bookPage(width, height, {0.98, 0.96, 0.9, 1}, {0.75, 0.2, 0.15, 1}),
                testing::bookPage(width, height, {0.85, 0.9, 1, 1}, {0.1, 0.35, 0.7, 1})};
    }
    auto spreadOf = [&](GraphicsColor paperColor, GraphicsColor left, GraphicsColor right) {
        // The right page takes width - half, so an odd width would leave no column uncovered.
        const int half = width / 2;
        return PageImage::drawn(width, height, [&](GraphicsContext& context) {
            context.drawImage(*testing::bookPage(half, height, paperColor, left), {0, 0, double(half), double(height)});
            context.drawImage(*testing::bookPage(width - half, height, paperColor, right),
                              {double(half), 0, double(width - half), double(height)});
        });
    };
    return {spreadOf({0.98, 0.96, 0.9, 1}, {0.75, 0.2, 0.15, 1}, {0.2, 0.6, 0.15, 1}),
            spreadOf({0.85, 0.9, 1, 1}, {0.1, 0.35, 0.7, 1}, {0.6, 0.1, 0.7, 1})};
}

// GSK's renderer on a surface of the display, when there is a display.
GskRenderer* benchRenderer() {
    // Made on the first call and kept for the whole process. A null result is kept as well, so
    // without a display each drawing benchmark is skipped without another attempt.
    static GskRenderer* renderer = []() -> GskRenderer* {
        // Returns false without a display, where gtk_init would end the program.
        if (!gtk_init_check()) return nullptr;
        GdkSurface* surface = gdk_surface_new_toplevel(gdk_display_get_default());
        // GSK chooses the kind of renderer here, which is why the label reports its type name. If
        // none can be made the result is null and is treated like a missing display.
        GskRenderer* made = gsk_renderer_new_for_surface(surface);
        return made;
    }();
    return renderer;
}

// The middle value stops when GSK hands back its texture, at which point a GPU may still be
// working; reading back forces that work to finish.
enum class BenchShowing { notDrawn, drawn, drawnAndReadBack };

void benchFrames(benchmark::State& state, bool spread, BenchShowing showing) {
    const bool shown = showing != BenchShowing::notDrawn;
    const BenchPaper& paper = benchPapers[static_cast<std::size_t>(state.range(0))];
    // Stays null when nothing is to be drawn, so in the loop a non-null renderer also means that
    // drawing was asked for.
    GskRenderer* renderer = shown ? benchRenderer() : nullptr;
    if (shown && !renderer) {
        state.SkipWithError("no display for GSK's renderer");
        return;
    }
    // Pages and curl are built once, outside the loop, so their cost is not part of the frame
    // time.
    const BenchPages pages = benchPages(paper, spread);
    const PageCurlRenderer curl(pages.from, pages.to, catalog::ReadingDirection::leftToRight, true, spread,
                                std::nullopt);
    graphene_rect_t bounds;
    // The bounds are in pixels, not points, so the texture is drawn one to one.
    graphene_rect_init(&bounds, 0, 0, static_cast<float>(paper.pixelWidth()), static_cast<float>(paper.pixelHeight()));
    // Runs on over the iterations: 0.15, 0.35, 0.5, 0.65, 0.85, then 0.15 again, so the reported
    // time is an average over the turn and not that of one position.
    std::size_t next = 0;
    // Lives outside the loop so that its memory is allocated once; resizing to the same size later
    // costs nothing.
    std::vector<std::uint8_t> readBack;
    for (auto _ : state) {
        SharedPageImage frame = curl.frame(benchProgress[next++ % benchProgress.size()]);
        if (!frame) {
            // The error alone does not end the loop, so a break has to follow.
            state.SkipWithError("no frame");
            break;
        }
        Glib::RefPtr<Gdk::Texture> texture = textureOf(frame);
        benchmark::DoNotOptimize(texture->gobj());
        if (renderer) {
            // The node and the drawn texture are owned here and released in each iteration;
            // otherwise a long run would pile up whole frames.
            GskRenderNode* node = gsk_texture_node_new(texture->gobj(), &bounds);
            GdkTexture* drawn = gsk_renderer_render_texture(renderer, node, &bounds);
            // Read back (GTK 4.8 reads a texture whole), so that the renderer has surely finished:
            // that figure is an upper bound of what drawing the frame in a window costs.
            if (drawn && showing == BenchShowing::drawnAndReadBack) {
                // Four bytes per pixel in rows without padding: 1600 x 2200 needs 14,080,000
                // bytes. The same row length is passed to the download below.
                readBack.resize(static_cast<std::size_t>(gdk_texture_get_width(drawn)) * 4 *
                                static_cast<std::size_t>(gdk_texture_get_height(drawn)));
                gdk_texture_download(drawn, readBack.data(), static_cast<gsize>(gdk_texture_get_width(drawn)) * 4);
                benchmark::DoNotOptimize(readBack.data());
            }
            if (drawn) g_object_unref(drawn);
            gsk_render_node_unref(node);
        }
    }
    // Reads, for example, "1440x900@2 = 2880x1800", followed by the renderer's type name when one
    // was used.
    state.SetLabel(std::to_string(paper.width) + "x" + std::to_string(paper.height) + "@" +
                   std::to_string(paper.scale) + " = " + std::to_string(paper.pixelWidth()) + "x" +
                   std::to_string(paper.pixelHeight()) +
                   (renderer ? std::string(" drawn by ") + G_OBJECT_TYPE_NAME(renderer) +
                                   (showing == BenchShowing::drawnAndReadBack ? " and read back" : "")
                             : std::string()));
    state.SetItemsProcessed(state.iterations());
}

void BM_CurlFrame(benchmark::State& state) { benchFrames(state, false, BenchShowing::notDrawn); }
void BM_SpreadFrame(benchmark::State& state) { benchFrames(state, true, BenchShowing::notDrawn); }
void BM_CurlFrameDrawn(benchmark::State& state) { benchFrames(state, false, BenchShowing::drawn); }
void BM_SpreadFrameDrawn(benchmark::State& state) { benchFrames(state, true, BenchShowing::drawn); }
void BM_CurlFrameDrawnReadBack(benchmark::State& state) { benchFrames(state, false, BenchShowing::drawnAndReadBack); }
void BM_SpreadFrameDrawnReadBack(benchmark::State& state) { benchFrames(state, true, BenchShowing::drawnAndReadBack); }

// ---- The peer ---------------------------------------------------------------------------------

// A page of the paper's pixels and a map of where each pixel comes from (a gentle wave), as vips
// files, once per size.
struct VipsWarpFiles {
    fs::path folder;
    fs::path input;
    fs::path map;
    fs::path output;
};

// libvips is started on the first call only, and the outcome is remembered for both peer
// benchmarks.
bool benchVipsStarted() {
    static const bool started = VIPS_INIT("bench_app_page_turn") == 0;
    return started;
}

// libvips does not copy this memory, so keep must outlive the returned image, which the caller
// unrefs. The width is taken from the stride, because this call has no parameter for row padding;
// any padding simply becomes extra columns.
VipsImage* benchVipsPage(const BenchPaper& paper, SharedPageImage& keep) {
    keep = benchPages(paper, false).from;
    return vips_image_new_from_memory(keep->data(), static_cast<std::size_t>(keep->stride()) * keep->height(),
                                      keep->stride() / 4, keep->height(), 4, VIPS_FORMAT_UCHAR);
}

// Two floats per pixel, the x and then the y of the source position. The image points into keep,
// which must therefore outlive it and not be resized.
VipsImage* benchVipsMap(const BenchPaper& paper, std::vector<float>& keep) {
    const int width = paper.pixelWidth();
    const int height = paper.pixelHeight();
    keep.assign(static_cast<std::size_t>(width) * height * 2, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With a width of 800, the pixel at x 0, y 1 starts at element (1 * 800 + 0) * 2 =
            // 1600.
            float* to = &keep[(static_cast<std::size_t>(y) * width + x) * 2];
            // At x 0, y 0 the wave gives 0 and, on the next line, 8. Clamping keeps positions
            // inside the image: in the last row at x 0, the height - 1 + 8 becomes height - 1. The
            // bounds are floats because std::clamp needs three values of one type.
            to[0] = std::clamp(x + 8 * std::sin(y / 37.0f), 0.0f, width - 1.0f);
            to[1] = std::clamp(y + 8 * std::cos(x / 41.0f), 0.0f, height - 1.0f);
        }
    return vips_image_new_from_memory(keep.data(), keep.size() * sizeof(float), width, height, 2, VIPS_FORMAT_FLOAT);
}

const VipsWarpFiles& benchVipsFiles(int index) {
    // One entry per paper, filled on first use. The library may call a benchmark function several
    // times to find its iteration count, and the files are then reused.
    static std::array<std::unique_ptr<VipsWarpFiles>, benchPapers.size()> made;
    auto& files = made[static_cast<std::size_t>(index)];
    if (!files) {
        const BenchPaper& paper = benchPapers[static_cast<std::size_t>(index)];
        files = std::make_unique<VipsWarpFiles>();
        // The process id keeps simultaneous runs apart and lets main find the folders that belong
        // to this one.
        files->folder = fs::temp_directory_path() /
                        ("quillary-page-turn-bench-" + std::to_string(getpid()) + "-" + std::to_string(index));
        fs::create_directories(files->folder);
        files->input = files->folder / "page.v";
        files->map = files->folder / "map.v";
        files->output = files->folder / "warped.v";
        // These own the pixels behind the two images, so they are declared first and outlive the
        // unrefs at the end of the block.
        SharedPageImage page;
        std::vector<float> map;
        VipsImage* pageImage = benchVipsPage(paper, page);
        VipsImage* mapImage = benchVipsMap(paper, map);
        if (vips_image_write_to_file(pageImage, files->input.c_str(), nullptr) != 0 ||
            vips_image_write_to_file(mapImage, files->map.c_str(), nullptr) != 0) {
            // An empty input path marks the failure. It stays in the cached entry, so the
            // benchmark is skipped on later calls too.
            files->input.clear();
        }
        g_object_unref(pageImage);
        g_object_unref(mapImage);
    }
    return *files;
}

// Each iteration covers starting the process, reading both files, warping and writing the result,
// so this figure is higher than the warp alone.
void BM_PeerVipsMapim(benchmark::State& state) {
    const BenchPaper& paper = benchPapers[static_cast<std::size_t>(state.range(0))];
    if (!benchVipsStarted()) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const VipsWarpFiles& files = benchVipsFiles(static_cast<int>(state.range(0)));
    if (files.input.empty()) {
        state.SkipWithError("the vips files could not be written");
        return;
    }
    std::vector<std::string> arguments{"vips", "mapim", files.input.string(), files.output.string(),
                                       files.map.string()};
    // These pointers lead into the strings of arguments, which must stay unchanged while argv is
    // in use. The closing null ends the list for the new process.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        // Searches PATH for the program and returns an error number directly, with zero for
        // success.
        if (posix_spawnp(&pid, "vips", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("vips is not installed (libvips-tools)");
            break;
        }
        int status = 0;
        // Waiting inside the loop puts the whole life of the process into the measured time and
        // leaves no finished child behind.
        waitpid(pid, &status, 0);
        // The exit status has a meaning only after a normal exit, so that is tested first; death
        // by a signal counts as a failure too.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("vips mapim failed");
            break;
        }
    }
    state.SetLabel(std::to_string(paper.pixelWidth()) + "x" + std::to_string(paper.pixelHeight()));
    state.SetItemsProcessed(state.iterations());
}

void BM_PeerLibvipsMapimInMemory(benchmark::State& state) {
    const BenchPaper& paper = benchPapers[static_cast<std::size_t>(state.range(0))];
    if (!benchVipsStarted()) {
        state.SkipWithError("libvips did not start");
        return;
    }
    // Both must outlive the images made from them, which read this memory during every iteration.
    SharedPageImage page;
    std::vector<float> mapPixels;
    VipsImage* pageImage = benchVipsPage(paper, page);
    VipsImage* mapImage = benchVipsMap(paper, mapPixels);
    for (auto _ : state) {
        VipsImage* warped = nullptr;
        // This mostly sets up the operation. libvips computes pixels on demand, so the warp itself
        // happens when the result is written to memory below; without that step little would be
        // measured.
        if (vips_mapim(pageImage, &warped, mapImage, nullptr) != 0) {
            state.SkipWithError("vips_mapim failed");
            break;
        }
        std::size_t size = 0;
        void* pixels = vips_image_write_to_memory(warped, &size);
        benchmark::DoNotOptimize(pixels);
        // The buffer belongs to the caller and comes from GLib's allocator, hence g_free.
        g_free(pixels);
        g_object_unref(warped);
    }
    g_object_unref(pageImage);
    g_object_unref(mapImage);
    state.SetLabel(std::to_string(paper.pixelWidth()) + "x" + std::to_string(paper.pixelHeight()));
    state.SetItemsProcessed(state.iterations());
}

void benchSizes(benchmark::internal::Benchmark* benchmark) {
    for (int i = 0; i < static_cast<int>(benchPapers.size()); ++i) benchmark->Arg(i);
    // Wall-clock time is used because much of the work happens outside this thread: in the vips
    // process, in libvips' workers or on the GPU. This thread's CPU time would miss it.
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CurlFrame)->Apply(benchSizes);
BENCHMARK(BM_SpreadFrame)->Apply(benchSizes);
BENCHMARK(BM_CurlFrameDrawn)->Apply(benchSizes);
BENCHMARK(BM_SpreadFrameDrawn)->Apply(benchSizes);
BENCHMARK(BM_CurlFrameDrawnReadBack)->Apply(benchSizes);
BENCHMARK(BM_SpreadFrameDrawnReadBack)->Apply(benchSizes);
BENCHMARK(BM_PeerVipsMapim)->Apply(benchSizes);
BENCHMARK(BM_PeerLibvipsMapimInMemory)->Apply(benchSizes);

}  // namespace
}  // namespace quillary::page_turn

int main(int argc, char** argv) {
    // Textures are handed around in gtkmm's wrappers; they work with or without a display.
    Gtk::init_gtkmm_internals();
    benchmark::Initialize(&argc, argv);
    // Leaves before a benchmark has run, so there are no folders to remove yet.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The vips files of every size.
    std::error_code ignored;
    // With the error code, a temporary folder that cannot be opened gives an empty loop and no
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ignored)) {
        const std::string name = entry.path().filename().string();
        // The hyphen after the process id matters: without it, process 12 would also match the
        // folders of process 123.
        if (name.rfind("quillary-page-turn-bench-" + std::to_string(getpid()) + "-", 0) == 0)
            std::filesystem::remove_all(entry.path(), ignored);
    }
    return 0;
}
