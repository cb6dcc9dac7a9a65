// The 3D gallery in a real library window in the flow style, its slot filled as the application
// entry fills it: 20 books with solid-colour covers, the row at 7.3, light and dark. Pixels
// inside the projected faces of the centred and a side cover have their covers' colours, the
// flags lie above the covers, the caption follows the centre, and GTK reports no problem.

#include <adwaita.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/cover_images.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_views/cover_flow_view.h"
#include "app/shell/library_window.h"
#include "app/shell/listing/view/cover_flow_body.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/widgets/book_title.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/image/image_encoder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::cover_flow_window_test {
namespace {

namespace fs = std::filesystem;
using library_store::testing::internals;
using testing::shellTestBook;
using testing::shellTestID;

Gtk::Application& coverFlowTestApp() {
    static Glib::RefPtr<Gtk::Application> app = [] {
        auto made =
            Gtk::Application::create("app.quillary.QuillaryCoverFlowTests", Gio::Application::Flags::NON_UNIQUE);
        made->register_application();
        made->hold();
        return made;
    }();
    return *app;
}

fs::path screensFolder() {
    if (const char* folder = std::getenv("QUILLARY_SCREENSHOTS")) return folder;
    return fs::temp_directory_path() / "quillary-screens";
}

// Book n's cover colour: one of a few saturated colours, far from the stage's greys.
struct Colour {
    int red, green, blue;
};
Colour coverColour(int n) {
    static const Colour colours[] = {{200, 40, 40}, {40, 160, 60}, {40, 70, 200}, {210, 160, 30}, {150, 50, 170}};
    return colours[n % 5];
}

int bookNumber(const CoverFlowItem& item) { return std::stoi(item.title.substr(std::string("Cover ").size())); }

template <class W = Gtk::Widget>
W* findType(Gtk::Widget& root) {
    if (auto* found = dynamic_cast<W*>(&root)) return found;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (W* found = findType<W>(*child)) return found;
    return nullptr;
}

class CoverFlowWindowTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        installStandIns(slots_);
        // As app/shell/main.cpp fills it.
        slots_.coverFlow.fill(
            [this](CoverFlowInput input) { return library_views::makeCoverFlow(std::move(input), main_); });
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                           GetParam() ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    }
    void TearDown() override {
        for (Gtk::Window* window : coverFlowTestApp().get_windows()) window->close();
        ui::testing::runFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(ui::testing::runUntil([] { return coverLoadsRunning() == 0; }, std::chrono::seconds(30)));
        if (store_ && internals(*store_).ruleClock) internals(*store_).ruleClock->cancel();
        ui::testing::runFor(std::chrono::milliseconds(20));
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    }

    void saveLibrary() {
        catalog::Catalog library;
        for (int n = 1; n <= 20; ++n) {
            catalog::Book book = shellTestBook(n, "Cover " + std::to_string(n));
            book.isFlagged = n == 9 || n == 12;
            library.books.push_back(book);
        }
        library.normalizeArrangements();
        catalog::CatalogDatabase(root_).save(library);
        fs::create_directories(root_ / "Covers");
        for (int n = 1; n <= 20; ++n) {
            const Colour colour = coverColour(n);
            Pixels pixels{{144, 200}, 3, Bytes(144 * 200 * 3)};
            for (std::size_t i = 0; i < pixels.data.size(); i += 3) {
                pixels.data[i] = static_cast<std::uint8_t>(colour.red);
                pixels.data[i + 1] = static_cast<std::uint8_t>(colour.green);
                pixels.data[i + 2] = static_cast<std::uint8_t>(colour.blue);
            }
            const auto cover = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::png, 1);
            ASSERT_TRUE(cover);
            std::ofstream out(coverFile(root_, shellTestID(n)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(cover->data()), static_cast<std::streamsize>(cover->size()));
        }
    }

    GLibMainExecutor main_;
    test_support::TemporaryFolder folder_{"quillary-cover-flow-window"};
    fs::path root_ = folder_.path() / "Quillary";
    UserDefaults defaults_{folder_.path() / "config" / "settings.json"};
    LibraryDefaults settings_{defaults_};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    ShellSlots slots_;
    std::shared_ptr<library_store::LibraryStore> store_;
};

TEST_P(CoverFlowWindowTest, TheFlowStyleShowsTheCoversInPerspective) {
    const bool dark = GetParam();
    saveLibrary();
    store_ = std::make_shared<library_store::LibraryStore>(
        root_, false, cloud_sync::CloudSyncScope(),
        [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return nullptr; },
        library_store::StoreEnvironment{main_, defaults_, services_, nullptr, nullptr, nullptr, std::nullopt, nullptr,
                                        nullptr, false});
    auto loading = spawn(main_, store_->load());
    ASSERT_TRUE(ui::testing::runUntil([&] { return loading.isDone(); }, std::chrono::seconds(20)));
    LibraryWindow& window = LibraryWindow::create(coverFlowTestApp(), *store_, settings_, main_, slots_);
    window.window().set_default_size(1400, 900);
    window.window().present();
    window.view().showsCovers.set(true);
    window.view().flowsCovers.set(true);

    library_views::CoverFlowStage* stage = nullptr;
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            stage = findType<library_views::CoverFlowStage>(window.window());
            return stage && stage->get_mapped() && stage->get_width() > 0;
        },
        std::chrono::seconds(10)));
    library_views::CoverFlowModel& model = stage->model();
    ASSERT_EQ(model.count(), 20);
    ASSERT_TRUE(ui::testing::runUntil([&] { return model.stage().size.width == stage->get_width(); }));
    // The row at 7.3: item 7 centred, a little to the left.
    model.scroller().jumpTo(7.3 * model.stage().pitch());
    ASSERT_NEAR(model.position(), 7.3, 1e-9);
    ASSERT_EQ(model.centeredIndex(), 7);
    // Every visible cover loaded from its stored thumbnail.
    ASSERT_TRUE(ui::testing::runUntil(
        [&] {
            for (const auto& visible : model.visibleCovers()) {
                const std::string key = document_import::CoverImages::cacheKey(
                    model.items()[static_cast<std::size_t>(visible.index)].book.id, model.input().coverGeneration, 720);
                if (!document_import::CoverImages::cache().object(key)) return false;
            }
            return true;
        },
        std::chrono::seconds(20)));
    fs::create_directories(screensFolder());
    const fs::path shot = screensFolder() / (dark ? "cover-flow-dark.png" : "cover-flow-light.png");
    ui::testing::runFor(std::chrono::milliseconds(150));
    ASSERT_TRUE(ui::testing::renderToPNG(window.window(), shot));
    cairo_surface_t* image = cairo_image_surface_create_from_png(shot.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    graphene_point_t origin;
    graphene_point_init(&origin, 0, 0);
    graphene_point_t inWindow;
    ASSERT_TRUE(
        gtk_widget_compute_point(GTK_WIDGET(stage->gobj()), GTK_WIDGET(window.window().gobj()), &origin, &inWindow));
    const auto pixelAt = [&](double x, double y) {
        const int px = static_cast<int>(std::lround(inWindow.x + x));
        const int py = static_cast<int>(std::lround(inWindow.y + y));
        const auto* p = data + py * stride + px * 4;  // BGRA in memory
        return Colour{p[2], p[1], p[0]};
    };
    const auto near = [](Colour a, Colour b) {
        return std::abs(a.red - b.red) <= 12 && std::abs(a.green - b.green) <= 12 && std::abs(a.blue - b.blue) <= 12;
    };
    // Inside the projected faces: the centred cover and side covers two steps to either side,
    // sampled where no nearer cover lies over them.
    const library_views::Stage& geometry = model.stage();
    struct Sample {
        std::int64_t index;
        double s, t;  // where on the face, as fractions of its size
    };
    for (const Sample& sample : {Sample{7, 0.5, 0.5}, Sample{7, 0.2, 0.8}, Sample{9, 0.9, 0.5}, Sample{5, 0.1, 0.4}}) {
        SCOPED_TRACE(sample.index);
        const library_views::CoverFlowCard card = library_views::CoverFlowCard::make(
            geometry, static_cast<double>(sample.index) - model.position(), 120, false, PixelSize{144, 200}, dark);
        const auto point = card.main.back().face.project(sample.s * card.drawn.width, sample.t * card.drawn.height);
        const Colour seen = pixelAt(point.x, point.y);
        const Colour expected = coverColour(bookNumber(model.items()[static_cast<std::size_t>(sample.index)]));
        EXPECT_TRUE(near(seen, expected))
            << "seen " << seen.red << "," << seen.green << "," << seen.blue << " at " << point.x << "," << point.y;
    }
    // The flags of books 9 and 12 float above the covers: orange, above the centred cover's top edge.
    const double coverTop = geometry.eye.y - geometry.cover.height / 2;
    int flagsSeen = 0;
    for (const auto& visible : model.visibleFlags()) {
        const std::int64_t index = visible.index;
        SCOPED_TRACE(index);
        ++flagsSeen;
        const library_views::FloatingFlagPlacement flag = model.flagPlacement(index);
        EXPECT_LT(flag.y + flag.side / 2, coverTop);
        const Colour seen = pixelAt(flag.x + 0.1 * flag.side, flag.y - 0.15 * flag.side);
        EXPECT_TRUE(near(seen, {255, 149, 0})) << "seen " << seen.red << "," << seen.green << "," << seen.blue;
    }
    EXPECT_EQ(flagsSeen, 2);
    cairo_surface_destroy(image);

    // The caption follows the centre.
    const auto captionText = [&]() -> std::string {
        auto* title = dynamic_cast<BookTitle*>(ui::testing::findByName(window.window(), "flowCaptionTitle"));
        return title ? std::string(title->label().get_text()) : std::string();
    };
    EXPECT_TRUE(ui::testing::runUntil([&] { return captionText() == model.items()[7].title; })) << captionText();
    // A step to the right moves the caption with the centre.
    model.handleKey(library_views::CoverFlowKey::right);
    EXPECT_TRUE(ui::testing::runUntil([&] { return captionText() == model.items()[8].title; })) << captionText();
    EXPECT_TRUE(ui::testing::runUntil([&] { return !model.scroller().moving(); }));
    EXPECT_NEAR(model.position(), 8, 1e-9);
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

INSTANTIATE_TEST_SUITE_P(Schemes, CoverFlowWindowTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace quillary::shell::cover_flow_window_test
