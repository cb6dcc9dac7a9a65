// The web page services behind the document-import side's off-screen pages, in real WebKitGTK
// under Xvfb on a chapter of moby-dick from the public corpus: PublicationPreview over
// WebKitOffscreenPages measures the chapter with the starts a shown paginated view reports, and
// its 360-pixel preview of page 2 shows page 2. Fails on any warning or critical; skips without
// the corpus.

#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/document_import/layout/publication_preview.h"
#include "app/document_import/webkit_pages/webkit_offscreen_page.h"
#include "app/page_turn/page_transition_view.h"
#include "app/web_reader/tests/support/corpus_book.h"
#include "app/web_reader/web_page_services.h"
#include "app/web_reader/web_reader_surface.h"
#include "app/web_reader/web_spread_container.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "platform/graphics/graphics_context.h"
#include "platform/resources/resource_paths.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::web_reader::web_page_services_web_view_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using document_import::ChapterMeasurement;

constexpr const char* chapter = "OPS/chapter_003.xhtml";

struct PNGReading {
    const Bytes* bytes;
    std::size_t offset = 0;
};

cairo_status_t readPNG(void* closure, unsigned char* data, unsigned int length) {
    auto* reading = static_cast<PNGReading*>(closure);
    if (reading->offset + length > reading->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(reading->bytes->data() + reading->offset, length, data);
    reading->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// A PNG as a page image (none when it does not decode).
SharedPageImage decodePNG(const Bytes& png) {
    PNGReading reading{&png};
    cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(readPNG, &reading);
    if (cairo_surface_status(decoded) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(decoded);
        return nullptr;
    }
    const int width = cairo_image_surface_get_width(decoded), height = cairo_image_surface_get_height(decoded);
    SharedPageImage image = PageImage::drawn(width, height, [&](GraphicsContext& context) {
        cairo_set_source_surface(context.cairoContext(), decoded, 0, 0);
        cairo_paint(context.cairoContext());
    });
    cairo_surface_destroy(decoded);
    return image;
}

// `image` scaled to width × height.
SharedPageImage scaled(const SharedPageImage& image, int width, int height) {
    return PageImage::drawn(width, height, [&](GraphicsContext& context) {
        context.drawImage(*image, {0, 0, static_cast<double>(width), static_cast<double>(height)});
    });
}

// The mean difference of the grey levels, 0 to 255.
double meanDifference(const PageImage& a, const PageImage& b) {
    double total = 0;
    const int width = std::min(a.width(), b.width()), height = std::min(a.height(), b.height());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto p = a.pixel(x, y), q = b.pixel(x, y);
            total += std::abs((p.red + p.green + p.blue) - (q.red + q.green + q.blue)) / 3.0;
        }
    return total / std::max(1, width * height);
}

class WebPageServicesWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
        folder_ = books_.path() / "Books" / "5B7C9E10-3D2A-4F68-8A1B-2C4D6E8F0A12";
        if (!testing::unpackCorpusEPUB("moby-dick.epub", folder_)) GTEST_SKIP() << "no corpus";
    }

    void TearDown() override {
        if (view_) {
            WebReaderSurface::dismantleView(*view_, *coordinator_);
            if (window_) window_->unset_child();
            view_.reset();
        }
        window_.reset();
        coordinator_.reset();
        preview_.reset();
        pages_.reset();
        services_.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    template <class T>
    T await(Task<T> task) {
        auto handle = spawn(*main_, std::move(task));
        if (!ui::testing::runUntil([&] { return handle.isDone(); }, 60s)) throw std::runtime_error("no answer");
        return handle.result();
    }

    test_support::TemporaryFolder books_{"quillary-web-page-services"};
    fs::path folder_;
    std::unique_ptr<GLibMainExecutor> main_;
    std::unique_ptr<WebPageServices> services_;
    std::unique_ptr<document_import::WebKitOffscreenPages> pages_;
    std::unique_ptr<document_import::PublicationPreview> preview_;
    WebReaderSurface surface_;
    std::shared_ptr<WebReaderCoordinator> coordinator_;
    std::unique_ptr<WebReaderSurfaceView> view_;
    std::unique_ptr<Gtk::Window> window_;
};

TEST_F(WebPageServicesWebViewTest, OffscreenPagesMeasureAsTheReaderDoesAndDrawTheAskedPage) {
    // The reader's own paginated view of the chapter at page 2 and its "pagination" message.
    std::vector<ChapterMeasurement> reported;
    int finishes = 0;
    surface_.folder = folder_;
    surface_.path = chapter;
    surface_.pageOffset = 2;
    surface_.layoutChanged = [&](const std::string& path, const ChapterMeasurement& measurement) {
        if (path == chapter) reported.push_back(measurement);
    };
    coordinator_ = WebReaderSurface::makeCoordinator(WebReaderEnvironment::standard(*main_));
    coordinator_->finished = [&finishes] { ++finishes; };
    view_ = surface_.makeView(*coordinator_, *main_);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(600, 830);
    window_->set_child(view_->widget());
    window_->present();
    surface_.updateView(*view_, *coordinator_);
    ASSERT_TRUE(ui::testing::runUntil([&] { return finishes > 0 && !reported.empty(); }, 60s));
    const SharedPageImage onScreen = await(snapshotWebPage(*coordinator_, view_->webView()));
    ASSERT_TRUE(onScreen);

    services_ = std::make_unique<WebPageServices>(WebReaderEnvironment::standard(*main_), PageScripts::shared());
    pages_ = std::make_unique<document_import::WebKitOffscreenPages>(*main_, *services_, resourceFolder());
    preview_ = std::make_unique<document_import::PublicationPreview>(*main_, *pages_);

    const ChapterMeasurement measured =
        await(preview_->measure(folder_, chapter, catalog::ReadingTypography(), std::nullopt, false));
    EXPECT_EQ(measured.starts, reported.back().starts);
    EXPECT_GT(measured.starts.size(), 3u);
    EXPECT_EQ(measured.headings, reported.back().headings);

    const std::optional<Bytes> png =
        await(preview_->render(folder_, chapter, catalog::ReadingTypography(), 2, std::nullopt, 360));
    ASSERT_TRUE(png);
    const SharedPageImage preview = decodePNG(*png);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width(), 360);
    // Page 2 of the reader, brought to the preview's size, and the reader's page 1 for contrast.
    const SharedPageImage expected = scaled(onScreen, preview->width(), preview->height());
    const double toPage2 = meanDifference(*preview, *expected);
    surface_.pageOffset = 1;
    surface_.updateView(*view_, *coordinator_);
    ASSERT_TRUE(ui::testing::runUntil([&] { return finishes > 1; }, 60s));
    const SharedPageImage page1 =
        scaled(await(snapshotWebPage(*coordinator_, view_->webView())), preview->width(), preview->height());
    const double toPage1 = meanDifference(*preview, *page1);
    // Text drawn at 600 and scaled differs at its edges from the preview's own scaling.
    EXPECT_LT(toPage2, 10.0) << "page 1: " << toPage1 << ", preview " << preview->width() << " × " << preview->height();
    EXPECT_GT(toPage1, toPage2 * 3);
    if (const char* screenshots = std::getenv("QUILLARY_SCREENSHOT_DIR"))
        files::writeFileAtomically(fs::path(screenshots) / "web-page-preview-360-page-2.png", *png);
}

}  // namespace
}  // namespace quillary::web_reader::web_page_services_web_view_test
