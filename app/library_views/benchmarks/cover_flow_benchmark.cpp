// The 3D gallery scrolled a step per frame through 10,000 covers at 1600 × 600 (about 25 cards
// with their reflections and page edges), each frame drawn and rendered to a texture by the
// window's renderer, beside a flat row of GtkPictures showing the same covers, moved a cover per
// frame and rendered by the same renderer. Each frame's texture is downloaded, so a renderer that
// defers its work (GL) has finished it inside the frame. The label names the renderer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/picture.h>
#include <gtkmm/window.h>

#include "app/document_import/previews/cover_images.h"
#include "app/library_views/cover_flow_view.h"
#include "app/widgets/cover_texture.h"
#include "base/async/glib_main_executor.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views {
namespace {

constexpr int benchItems = 10'000;
constexpr int benchWidth = 1600;
constexpr int benchHeight = 600;
constexpr int benchFrames = 240;

UUID benchUUID(int n) {
    UUID::Bytes bytes{};
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return UUID(bytes);
}

// Five solid covers of 144 × 200, one per colour.
const std::vector<Image>& benchImages() {
    static const std::vector<Image> images = [] {
        std::vector<Image> made;
        const int colours[5][3] = {{200, 40, 40}, {40, 160, 60}, {40, 70, 200}, {210, 160, 30}, {150, 50, 170}};
        for (const auto& colour : colours) {
            Pixels pixels{{144, 200}, 3, Bytes(144 * 200 * 3)};
            for (std::size_t i = 0; i < pixels.data.size(); i += 3)
                for (int c = 0; c < 3; ++c)
                    pixels.data[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(colour[c]);
            made.push_back(Image::fromPixels(pixels));
        }
        return made;
    }();
    return images;
}

// The items, every cover in the process-wide cache (the images are shared, so they cost once).
std::vector<shell::CoverFlowItem> benchItemsCached() {
    std::vector<shell::CoverFlowItem> items;
    items.reserve(benchItems);
    for (int n = 0; n < benchItems; ++n) {
        shell::CoverFlowItem item;
        item.id = benchUUID(n);
        item.book.id = item.id;
        item.book.title = "Book " + std::to_string(n);
        item.bookIDs = {item.id};
        item.pages = 50 + n % 400;
        item.title = item.book.title;
        item.flagged = n % 37 == 0;
        document_import::CoverImages::cache().setObject(
            document_import::CoverImages::cacheKey(item.id, 0, 720),
            std::make_shared<document_import::CoverImages::Entry>(benchImages()[static_cast<std::size_t>(n % 5)]), 1);
        items.push_back(std::move(item));
    }
    return items;
}

void settle(std::chrono::milliseconds time) { ui::testing::runFor(time); }

// Renders `node` with the window's renderer and downloads the result.
void renderAndDownload(GskRenderer* renderer, GskRenderNode* node, std::vector<unsigned char>& pixels) {
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, benchWidth, benchHeight);
    if (!node) {
        std::fprintf(stderr, "a frame drew nothing\n");
        std::abort();
    }
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gdk_texture_download(texture, pixels.data(), benchWidth * 4);
    g_object_unref(texture);
    gsk_render_node_unref(node);
}

std::string rendererName(Gtk::Window& window) {
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
    return renderer ? G_OBJECT_TYPE_NAME(renderer) : "none";
}

void BM_CoverFlowScrollFrames(benchmark::State& state) {
    ui::testing::useDisplay();
    GLibMainExecutor main;
    Property<std::optional<UUID>> centred;
    shell::CoverFlowInput input;
    input.items = benchItemsCached();
    input.centered = &centred;
    input.activate = [](const UUID&) {};
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(benchWidth, benchHeight);
    auto* stage = Gtk::make_managed<CoverFlowStage>(std::move(input), main);
    window->set_child(*stage);
    window->present();
    ui::testing::runUntil([&] { return stage->get_width() == benchWidth && stage->get_height() == benchHeight; });
    settle(std::chrono::milliseconds(200));
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window->gobj()));
    std::vector<unsigned char> pixels(static_cast<std::size_t>(benchWidth) * benchHeight * 4);
    const double pitch = stage->model().stage().pitch();
    std::size_t built = 0;
    int frame = 0;
    for (auto _ : state) {
        // One step per frame, through a mid part of the row.
        stage->model().scroller().jumpTo((1000.0 + frame % 8000) * pitch);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        stage->drawFrame(snapshot, std::nullopt);
        renderAndDownload(renderer, gtk_snapshot_free_to_node(snapshot), pixels);
        built = std::max(built, stage->booksBuilt());
        ++frame;
    }
    state.counters["cards"] = static_cast<double>(built);
    state.SetLabel(rendererName(*window));
    window->destroy();
    settle(std::chrono::milliseconds(100));
}
BENCHMARK(BM_CoverFlowScrollFrames)->Iterations(benchFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: a flat row of GtkPictures as wide as the gallery's visible range, the covers moving
// one place per frame, each newly shown cover given a texture as the gallery's cards make theirs.
void BM_FlatPictureRowFrames(benchmark::State& state) {
    ui::testing::useDisplay();
    const std::vector<shell::CoverFlowItem> items = benchItemsCached();
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(benchWidth, benchHeight);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    constexpr int pictures = 25;
    std::vector<Gtk::Picture*> shown;
    for (int i = 0; i < pictures; ++i) {
        auto* picture = Gtk::make_managed<Gtk::Picture>();
        picture->set_size_request(benchWidth / pictures - 4, 300);
        picture->set_can_shrink(true);
        row->append(*picture);
        shown.push_back(picture);
    }
    window->set_child(*row);
    window->present();
    ui::testing::runUntil([&] { return row->get_width() > 0; });
    settle(std::chrono::milliseconds(200));
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window->gobj()));
    std::vector<unsigned char> pixels(static_cast<std::size_t>(benchWidth) * benchHeight * 4);
    std::vector<GdkTexture*> textures;  // the covers shown, left to right
    int frame = 0;
    for (auto _ : state) {
        const int first = 1000 + frame % 8000;
        // A cover leaves at the left, a new one comes in at the right with its own texture.
        if (textures.empty()) {
            for (int i = 0; i < pictures; ++i)
                textures.push_back(shell::makeCoverTexture(benchImages()[static_cast<std::size_t>((first + i) % 5)]));
        } else {
            g_object_unref(textures.front());
            textures.erase(textures.begin());
            textures.push_back(
                shell::makeCoverTexture(benchImages()[static_cast<std::size_t>((first + pictures - 1) % 5)]));
        }
        for (int i = 0; i < pictures; ++i)
            gtk_picture_set_paintable(shown[static_cast<std::size_t>(i)]->gobj(),
                                      GDK_PAINTABLE(textures[static_cast<std::size_t>(i)]));
        // The new pictures are laid out now, as the frame clock's layout phase would.
        row->size_allocate(Gtk::Allocation(0, 0, benchWidth, benchHeight), -1);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        for (Gtk::Picture* picture : shown)
            gtk_widget_snapshot_child(GTK_WIDGET(row->gobj()), GTK_WIDGET(picture->gobj()), snapshot);
        renderAndDownload(renderer, gtk_snapshot_free_to_node(snapshot), pixels);
        ++frame;
    }
    for (GdkTexture* texture : textures) g_object_unref(texture);
    state.SetLabel(rendererName(*window));
    window->destroy();
    settle(std::chrono::milliseconds(100));
}
BENCHMARK(BM_FlatPictureRowFrames)->Iterations(benchFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillary::library_views
