// A drag on the paged PDF surface under the virtual display, the pointer driven by xdotool
// through the X test extension: 200 points to the left over a 400-point surface curls the page
// and turns to the next spread; one wheel notch over the surface turns one page, one over the
// label below it none; on a scanned page the real analyser offers Live Text and a drag along its
// line selects it. Each step waits for what the surface shows, never for a time.
// QUILLARY_SCREENSHOTS names a folder to keep the curl's frame in.

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/reader/widgets/pdf_reader_surface_view.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/graphics/graphics_context.h"
#include "platform/graphics/text_line.h"
#include "platform/ocr/tesseract_analyzer.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::reader::pdf_reader_surface_pointer_test {
namespace {

namespace fs = std::filesystem;
using page_turn::PageTurnAnimation;
using test_support::DrawnPDFPage;
using namespace std::chrono_literals;

constexpr int width = 400;
constexpr int height = 300;
constexpr int besideHeight = 40;  // a label below the surface
constexpr std::chrono::milliseconds patience = std::chrono::minutes(2);

class SurfacePointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "xdotool needs an X display";
        std::vector<DrawnPDFPage> pages;
        for (int page = 0; page < 10; ++page) {
            pages.push_back(DrawnPDFPage(300, 400)
                                .filled({0.95, 0.9 - 0.05 * page, 0.75 + 0.02 * page})
                                .saying("Page " + std::to_string(page + 1)));
        }
        test_support::writeDrawnPDF(folder_.path() / "ten.pdf", pages);
        surface_.document = std::make_shared<const PDFDocument>(PDFDocument::open(folder_.path() / "ten.pdf"));
        surface_.animation = PageTurnAnimation::curl;
        surface_.pageChanged = [this](std::int64_t page) { pages_.push_back(page); };

        view_ = std::make_unique<PDFReaderSurfaceView>(main_);
        column_ = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
        beside_ = std::make_unique<Gtk::Label>("Beside");
        beside_->set_name("besideSurface");
        beside_->set_size_request(-1, besideHeight);
        column_->append(*view_);
        column_->append(*beside_);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_resizable(false);
        window_->set_default_size(width, height + besideHeight);
        window_->set_child(*column_);
        window_->present();
        view_->show(surface_);
        ASSERT_TRUE(ui::testing::runUntil(
            [&] { return view_->get_mapped() && view_->get_width() == width && curlReady(); }, patience));
        pointer_ = std::make_unique<ui::testing::XdotoolPointer>(*view_);
    }

    void TearDown() override {
        pointer_.reset();
        if (view_) view_->dismantle();
        if (window_) {
            window_->unset_child();
            window_->destroy();
        }
        if (column_ && view_) column_->remove(*view_);
        column_.reset();
        beside_.reset();
        view_.reset();
        ui::testing::runFor(20ms);
    }

    page_turn::PageTransitionHost& host() { return view_->hostView()->host(); }
    PDFReaderCoordinator& coordinator() { return *view_->bridge().coordinator(); }
    // The spread's paper on screen with its neighbours' papers in the prepared curl.
    bool curlReady() {
        if (!view_->hostView() || !view_->pdfView()) return false;
        const SharedPageImage paper = coordinator().paperFor(coordinator().paperRequest(*view_->pdfView()));
        return paper && host().presentedImage == paper && !host().isHolding() && host().preparedCurl &&
               host().preparedCurl->next;
    }

    test_support::TemporaryFolder folder_{"quillary-pdf-reader-pointer"};
    GLibMainExecutor main_;
    PDFReaderSurface surface_;
    std::vector<std::int64_t> pages_;
    std::unique_ptr<PDFReaderSurfaceView> view_;
    std::unique_ptr<Gtk::Box> column_;
    std::unique_ptr<Gtk::Label> beside_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<ui::testing::XdotoolPointer> pointer_;
};

TEST_F(SurfacePointerTest, ADragOf200PointsCurlsToTheNextSpread) {
    PagePDFView& pdf = *view_->pdfView();
    ASSERT_EQ(pdf.displayMode(), PDFDisplayMode::twoUp);
    ASSERT_EQ(coordinator().pagesShown(pdf, coordinator().activePage), (std::vector<std::int64_t>{0}));
    const SharedPageImage next = host().preparedCurl->next;

    pointer_->moveTo(350, 150);
    pointer_->press({{330, 150}, {250, 152}, {150, 155}});
    ASSERT_TRUE(ui::testing::runUntil([&] { return host().dragRenderer && host().dragProgress == 0.5; }, patience));
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        fs::create_directories(kept);
        ui::testing::runFor(20ms);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "paged-pdf-curl-halfway.png"));
    }
    pointer_->release();

    // The curl played the turn: the next spread shows at once, reported, its paper presented.
    ASSERT_TRUE(ui::testing::runUntil([&] { return !pages_.empty() && curlReady(); }, patience));
    EXPECT_EQ(pages_, std::vector<std::int64_t>{1});
    EXPECT_EQ(coordinator().pagesShown(pdf, coordinator().activePage), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(host().presentedImage, next);
    EXPECT_FALSE(host().isAnimating());
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        ui::testing::runFor(20ms);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "paged-pdf-after-curl.png"));
    }
}

// The middle of a widget found by name in the window, in the coordinates of `to`.
GraphicsPoint middleOf(Gtk::Window& window, const char* name, Gtk::Widget& to) {
    Gtk::Widget* widget = ui::testing::findByName(window, name);
    if (!widget) return {-1, -1};
    double x = 0, y = 0;
    gtk_widget_translate_coordinates(widget->gobj(), to.gobj(), widget->get_width() / 2.0, widget->get_height() / 2.0,
                                     &x, &y);
    return {x, y};
}

TEST_F(SurfacePointerTest, AWheelNotchOverTheSurfaceTurnsOnePageAndOneBesideItTurnsNone) {
    PagePDFView& pdf = *view_->pdfView();
    const GraphicsPoint besideMiddle = middleOf(*window_, "besideSurface", *view_);
    ASSERT_GT(besideMiddle.y, height);
    const GraphicsPoint surfaceMiddle = middleOf(*window_, "pdfReaderSurface", *view_);
    ASSERT_GT(surfaceMiddle.x, 0);

    // Over the label: the event is GTK's, the surface stays.
    pointer_->moveTo(besideMiddle.x, besideMiddle.y);
    pointer_->click(5);
    ui::testing::runFor(100ms);
    EXPECT_TRUE(pages_.empty());
    EXPECT_EQ(coordinator().pagesShown(pdf, coordinator().activePage), (std::vector<std::int64_t>{0}));

    // Over the surface: one notch down is one turn forward.
    pointer_->moveTo(surfaceMiddle.x, surfaceMiddle.y);
    pointer_->click(5);
    ASSERT_TRUE(ui::testing::runUntil([&] { return !pages_.empty() && curlReady(); }, patience));
    ui::testing::runFor(100ms);
    EXPECT_EQ(pages_, std::vector<std::int64_t>{1});
    EXPECT_EQ(coordinator().pagesShown(pdf, coordinator().activePage), (std::vector<std::int64_t>{1, 2}));
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        fs::create_directories(kept);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "paged-pdf-after-wheel-notch.png"));
    }
}

// A scan: one 300 × 400 page whose only content is a picture of an English line, no text layer.
void writeScan(const fs::path& path, const std::string& line) {
    const SharedPageImage picture = PageImage::drawn(300, 400, [&](GraphicsContext& context) {
        context.fillRect({0, 0, 300, 400}, {1, 1, 1, 1});
        TextLine(line, {30, "en", "sans-serif"}).draw(context, {20, 100}, {0.05, 0.05, 0.05, 1});
    });
    cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), 300, 400);
    cairo_t* context = cairo_create(pdf);
    cairo_set_source_surface(context, picture->cairoSurface(), 0, 0);
    cairo_paint(context);
    cairo_show_page(context);
    cairo_destroy(context);
    cairo_surface_finish(pdf);
    cairo_surface_destroy(pdf);
}

// The real analyser over a scanned page in a portrait window: the coordinator offers it Live Text,
// and a drag along the line selects it instead of turning the page.
TEST(ScanPointerTest, TheRealAnalyserOffersLiveTextOnAScanAndADragSelectsTheLine) {
    ui::testing::useDisplay();
    if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "xdotool needs an X display";
    test_support::TemporaryFolder folder{"quillary-pdf-reader-scan"};
    writeScan(folder.path() / "scan.pdf", "Select this line");
    GLibMainExecutor main;
    const auto analyzer = std::make_shared<TesseractAnalyzer>();
    ASSERT_TRUE(analyzer->isSupported()) << "tesseract with eng and jpn (scripts/install-deps.sh)";

    PDFReaderSurface surface;
    surface.document = std::make_shared<const PDFDocument>(PDFDocument::open(folder.path() / "scan.pdf"));
    std::vector<std::int64_t> pages;
    surface.pageChanged = [&](std::int64_t page) { pages.push_back(page); };
    auto view = std::make_unique<PDFReaderSurfaceView>(main, std::function<double()>{}, analyzer);
    auto window = std::make_unique<Gtk::Window>();
    window->set_resizable(false);
    window->set_default_size(300, 400);
    window->set_child(*view);
    window->present();
    view->show(surface);
    PDFReaderCoordinator& coordinator = *view->bridge().coordinator();
    ASSERT_TRUE(coordinator.liveText);
    page_turn::PageTransitionHost& host = view->hostView()->host();
    const GraphicsPoint onLine{60, 90};
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return view->get_mapped() && host.presentedImage && host.startsOnText(onLine); }, patience));
    EXPECT_FALSE(coordinator.hasText(0, *view->pdfView()));
    EXPECT_FALSE(host.startsOnText({150, 350}));  // the blank paper below

    auto pointer = std::make_unique<ui::testing::XdotoolPointer>(*view);
    ui::testing::xdotool(pointer->to(22, 90));
    pointer->press({{60, 90}, {150, 91}, {270, 92}});
    ASSERT_TRUE(ui::testing::runUntil([&] { return coordinator.liveTextSelected && host.isSelectingText; }, patience));
    pointer->release();
    ui::testing::runFor(50ms);
    EXPECT_TRUE(pages.empty());  // the drag selected; no page turned
    EXPECT_FALSE(host.dragRenderer);
    EXPECT_FALSE(host.layers().oldLayer.hidden);  // a Live Text selection keeps the paper
    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        fs::create_directories(kept);
        EXPECT_TRUE(ui::testing::renderToPNG(*window, fs::path(kept) / "paged-pdf-scan-live-text.png"));
    }

    pointer.reset();
    view->dismantle();
    window->unset_child();
    window->destroy();
    view.reset();
    ui::testing::runFor(20ms);
}

}  // namespace
}  // namespace quillary::reader::pdf_reader_surface_pointer_test
