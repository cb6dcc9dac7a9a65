// Frame times of the thumbnail grid of 10,000 books with stored covers, scrolled top to bottom one
// viewport height per frame, each frame timed from the frame clock's "layout" signal to its
// "after-paint" (the layout, with the rows bound, the snapshot and the render); beside an empty
// GtkGridView of 10,000 blank cells of the same cell size in a window of the same size, scrolled
// the same way. Each frame is also split where its layout ends, into the layout and the paint
// (snapshot and render), and each part is also given in the main thread's processor time; the whole
// frame, its update phase included, is given beside it, and the whole process's processor time per
// frame. Run under xvfb-run -a.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/library_store.h"
#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/view/listing_body.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/glib_main_executor.h"
#include "platform/image/image_encoder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell {
namespace {

constexpr int frameBenchBooks = 10'000;
constexpr int frameBenchWidth = 1000;
constexpr int frameBenchHeight = 800;

// Processor time so far on the clock (the thread's or the process's).
double processorMilliseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
// The main thread's processor time so far: the paint's share of it tells the snapshot and the
// renderer's own work from the waiting for the rasteriser and the display.
double mainThreadMilliseconds() { return processorMilliseconds(CLOCK_THREAD_CPUTIME_ID); }

struct FrameClockTimes {
    std::vector<double> milliseconds;
    // Each frame split where its layout ends: the layout (styles, sizes, allocation) and the
    // paint (snapshot and render, waiting for the rasteriser); each also on the main thread's
    // processor time.
    std::vector<double> layoutMilliseconds;
    std::vector<double> paintMilliseconds;
    std::vector<double> layoutProcessorMilliseconds;
    std::vector<double> paintProcessorMilliseconds;
    // Whole frames, from the frame clock's "before-paint" (the scroll's tick, binding the rows
    // scrolled in, then the layout and the paint): what a person scrolling waits for.
    std::vector<double> wholeMilliseconds;
    std::chrono::steady_clock::time_point frameAt;
    std::chrono::steady_clock::time_point layoutAt;
    std::chrono::steady_clock::time_point layoutEndsAt;
    double layoutProcessorAt = 0;
    double layoutEndsProcessorAt = 0;
    bool inFrame = false;
    // The whole process's processor time over the scroll (the rasteriser's threads and the cover
    // decoding included).
    double processMilliseconds = 0;
};

// The frame's layout starts where its update phase ends: GTK's own "layout" handlers were
// connected when the window was realized, before any of ours, so a handler of ours on "layout"
// runs after the widgets were measured, allocated and bound. The "layout" handler stands in for
// frames without an update phase.
void frameBenchLayoutStarts(GdkFrameClock*, gpointer data) {
    auto* times = static_cast<FrameClockTimes*>(data);
    times->layoutAt = std::chrono::steady_clock::now();
    times->layoutProcessorAt = mainThreadMilliseconds();
    times->inFrame = true;
}

void frameBenchLayout(GdkFrameClock*, gpointer data) {
    auto* times = static_cast<FrameClockTimes*>(data);
    times->layoutEndsAt = std::chrono::steady_clock::now();
    times->layoutEndsProcessorAt = mainThreadMilliseconds();
    if (times->inFrame) return;
    times->layoutAt = times->layoutEndsAt;
    times->layoutProcessorAt = times->layoutEndsProcessorAt;
    times->inFrame = true;
}

void frameBenchBeforePaint(GdkFrameClock*, gpointer data) {
    static_cast<FrameClockTimes*>(data)->frameAt = std::chrono::steady_clock::now();
}

void frameBenchAfterPaint(GdkFrameClock*, gpointer data) {
    auto* times = static_cast<FrameClockTimes*>(data);
    if (!times->inFrame) return;
    times->inFrame = false;
    const auto now = std::chrono::steady_clock::now();
    using Milliseconds = std::chrono::duration<double, std::milli>;
    times->wholeMilliseconds.push_back(Milliseconds(now - times->frameAt).count());
    times->milliseconds.push_back(Milliseconds(now - times->layoutAt).count());
    times->layoutMilliseconds.push_back(Milliseconds(times->layoutEndsAt - times->layoutAt).count());
    times->paintMilliseconds.push_back(Milliseconds(now - times->layoutEndsAt).count());
    times->layoutProcessorMilliseconds.push_back(times->layoutEndsProcessorAt - times->layoutProcessorAt);
    times->paintProcessorMilliseconds.push_back(mainThreadMilliseconds() - times->layoutEndsProcessorAt);
}

// Runs the main loop until `until` holds or the limit passes. The loop sleeps between events (a
// timer wakes it every few milliseconds to look again) rather than spinning, so that the process's
// processor time is the frames' work.
void frameBenchRun(const std::function<bool()>& until, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const guint wake = g_timeout_add(
        2, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!until() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
}

// Scrolls from the top to the end a page per frame; the frame times and the renderer's name.
FrameClockTimes scrollPageByPage(Gtk::Window& window, Gtk::ScrolledWindow& scroller, std::string& renderer) {
    FrameClockTimes times;
    Glib::RefPtr<Gtk::Adjustment> adjustment = scroller.get_vadjustment();
    adjustment->set_value(0);
    frameBenchRun([] { return false; }, std::chrono::milliseconds(300));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    const gulong before = g_signal_connect(clock, "before-paint", G_CALLBACK(frameBenchBeforePaint), &times);
    const gulong update = g_signal_connect_after(clock, "update", G_CALLBACK(frameBenchLayoutStarts), &times);
    const gulong layout = g_signal_connect(clock, "layout", G_CALLBACK(frameBenchLayout), &times);
    const gulong paint = g_signal_connect(clock, "after-paint", G_CALLBACK(frameBenchAfterPaint), &times);
    bool done = false;
    scroller.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        const double limit = adjustment->get_upper() - adjustment->get_page_size();
        if (adjustment->get_value() >= limit - 0.5) {
            done = true;
            return false;
        }
        adjustment->set_value(std::min(limit, adjustment->get_value() + adjustment->get_page_size()));
        return true;
    });
    const double processorAtStart = processorMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    frameBenchRun([&] { return done; }, std::chrono::minutes(3));
    times.processMilliseconds = processorMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - processorAtStart;
    frameBenchRun([] { return false; }, std::chrono::milliseconds(100));
    g_signal_handler_disconnect(clock, before);
    g_signal_handler_disconnect(clock, update);
    g_signal_handler_disconnect(clock, layout);
    g_signal_handler_disconnect(clock, paint);
    GskRenderer* used = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
    renderer = used ? G_OBJECT_TYPE_NAME(used) : "none";
    return times;
}

double frameShare(std::vector<double> frames, double share) {
    if (frames.empty()) return 0;
    std::sort(frames.begin(), frames.end());
    return frames[std::min(frames.size() - 1, static_cast<std::size_t>(share * static_cast<double>(frames.size())))];
}

void reportFrames(benchmark::State& state, const FrameClockTimes& times, const std::string& renderer) {
    const std::vector<double>& frames = times.milliseconds;
    if (frames.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["median_ms"] = frameShare(frames, 0.5);
    state.counters["p95_ms"] = frameShare(frames, 0.95);
    state.counters["worst_ms"] = *std::max_element(frames.begin(), frames.end());
    state.counters["layout_p95_ms"] = frameShare(times.layoutMilliseconds, 0.95);
    state.counters["paint_p95_ms"] = frameShare(times.paintMilliseconds, 0.95);
    state.counters["layout_cpu_p95_ms"] = frameShare(times.layoutProcessorMilliseconds, 0.95);
    state.counters["paint_cpu_p95_ms"] = frameShare(times.paintProcessorMilliseconds, 0.95);
    state.counters["whole_median_ms"] = frameShare(times.wholeMilliseconds, 0.5);
    state.counters["whole_p95_ms"] = frameShare(times.wholeMilliseconds, 0.95);
    state.counters["process_cpu_per_frame_ms"] = times.processMilliseconds / static_cast<double>(frames.size());
    state.SetLabel(renderer);
}

// The grid's cell size, measured from the body and used by the reference.
int frameCellWidth = 0;
int frameCellHeight = 0;
std::size_t frameColumns = 1;

void BM_FrameGridScroll(benchmark::State& state) {
    ui::testing::useDisplay();
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("quillary-frame-bench-" + std::to_string(getpid()));
    GLibMainExecutor main;
    FixedClock clock{Date(800'000'000.0)};
    UserDefaults defaults(root / "settings.json");
    auto store = std::make_unique<library_store::LibraryStore>(
        root / "Library", false, cloud_sync::CloudSyncScope(),
        [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return nullptr; },
        library_store::StoreEnvironment{main, defaults, std::make_shared<document_import::RecordingDocumentServices>(),
                                        &main, &main, &clock, catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr,
                                        false});
    catalog::Catalog library;
    for (int n = 0; n < frameBenchBooks; ++n) {
        UUID::Bytes bytes{};
        bytes[6] = 0x40;
        bytes[8] = 0x80;
        bytes[13] = static_cast<std::uint8_t>(n >> 16);
        bytes[14] = static_cast<std::uint8_t>(n >> 8);
        bytes[15] = static_cast<std::uint8_t>(n);
        library.addBook(catalog::Book::create(UUID(bytes), "Book " + std::to_string(n), "Author", 120, {},
                                              catalog::BookFormat::pdf, std::nullopt,
                                              FixedClock(Date(700'000'000.0 + n))));
    }
    library.normalizeArrangements();
    bool set = false;
    main.enqueue(Job::function([&] {
        store->setCatalog(std::move(library));
        set = true;
    }));
    frameBenchRun([&] { return set; }, std::chrono::seconds(60));
    // Every book has a stored cover.
    const std::int64_t width = 144, height = 200;
    Pixels pixels{{width, height}, 3, Bytes(static_cast<std::size_t>(width * height * 3))};
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels.data[static_cast<std::size_t>((y * width + x) * 3)];
            p[0] = 40;
            p[1] = static_cast<std::uint8_t>(60 + y / 4);
            p[2] = static_cast<std::uint8_t>(120 + x / 4);
        }
    const auto cover = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.8);
    std::filesystem::create_directories(library_folder::LibraryFolder(root / "Library").covers());
    for (const catalog::Book& book : store->catalog().books) {
        std::ofstream out(coverFile(root / "Library", book.id), std::ios::binary);
        out.write(reinterpret_cast<const char*>(cover->data()), static_cast<std::streamsize>(cover->size()));
    }
    auto listing = std::make_unique<BookListing>(*store, clock, catalog::Calendar::inTimeZone("UTC"));
    listing->showsCovers = true;
    WorkerCoverSource source(store->worker());
    FrameClockTimes frames;
    std::string renderer;
    for (auto _ : state) {
        auto window = std::make_unique<Gtk::Window>();
        window->set_default_size(frameBenchWidth, frameBenchHeight);
        auto* body = Gtk::make_managed<ListingBody>(*listing, source, main);
        window->set_child(*body);
        window->present();
        frameBenchRun([&] { return body->boundRows() > 0; }, std::chrono::seconds(20));
        frameBenchRun([] { return false; }, std::chrono::milliseconds(500));
        frameColumns = body->rows().columns();
        for (std::size_t i = 0; i < 4 && frameCellWidth == 0; ++i) {
            const std::string name = "listingCell-" + listing->listing().entries[i].id.uuidString();
            if (Gtk::Widget* cell = ui::testing::findByName(*window, name)) {
                frameCellWidth = cell->get_width();
                frameCellHeight = cell->get_height();
            }
        }
        frames = scrollPageByPage(*window, body->scroller(), renderer);
        window->destroy();
        frameBenchRun([] { return false; }, std::chrono::milliseconds(200));
    }
    reportFrames(state, frames, renderer);
    state.counters["books"] = static_cast<double>(listing->listing().entries.size());
    listing.reset();
    // Decodes still queued end before the executor goes.
    frameBenchRun([] { return false; }, std::chrono::seconds(2));
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_FrameGridScroll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void frameBenchBlankSetup(GtkSignalListItemFactory*, GtkListItem* item, gpointer) {
    GtkWidget* blank = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(blank, std::max(frameCellWidth, 1), std::max(frameCellHeight, 1));
    gtk_list_item_set_child(item, blank);
}

void BM_FrameReferenceGridView(benchmark::State& state) {
    ui::testing::useDisplay();
    FrameClockTimes frames;
    std::string renderer;
    for (auto _ : state) {
        GtkStringList* strings = gtk_string_list_new(nullptr);
        for (int n = 0; n < frameBenchBooks; ++n) gtk_string_list_append(strings, "");
        GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
        g_signal_connect(factory, "setup", G_CALLBACK(frameBenchBlankSetup), nullptr);
        GtkWidget* grid = gtk_grid_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(strings))), factory);
        gtk_grid_view_set_max_columns(GTK_GRID_VIEW(grid), static_cast<guint>(frameColumns));
        gtk_grid_view_set_min_columns(GTK_GRID_VIEW(grid), static_cast<guint>(frameColumns));
        auto window = std::make_unique<Gtk::Window>();
        window->set_default_size(frameBenchWidth, frameBenchHeight);
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        scroller->set_child(*Glib::wrap(grid));
        window->set_child(*scroller);
        window->present();
        frameBenchRun([] { return false; }, std::chrono::milliseconds(500));
        frames = scrollPageByPage(*window, *scroller, renderer);
        window->destroy();
        frameBenchRun([] { return false; }, std::chrono::milliseconds(200));
    }
    reportFrames(state, frames, renderer);
    state.counters["cell_w"] = frameCellWidth;
    state.counters["cell_h"] = frameCellHeight;
    state.counters["columns"] = static_cast<double>(frameColumns);
}
BENCHMARK(BM_FrameReferenceGridView)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillary::shell
