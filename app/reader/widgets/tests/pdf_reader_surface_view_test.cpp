// The paged PDF surface on a real window under the virtual display: the GTK PDF view inside the
// page-transition view, papers from the real renderer over a cairo-drawn book. Every step waits
// for what the surface shows, never for a time. QUILLARY_SCREENSHOTS names a folder to keep the
// spread's screenshot in.

#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/page_turn/tests/page_turn_test_images.h"
#include "app/reader/tests/fake_pdf_view.h"
#include "app/reader/widgets/pdf_reader_surface_view.h"
#include "base/async/glib_main_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader::pdf_reader_surface_view_test {
namespace {

namespace fs = std::filesystem;
using page_turn::PageTurnAnimation;
using test_support::DrawnPDFColor;
using test_support::DrawnPDFPage;
using namespace std::chrono_literals;

constexpr int windowWidth = 800;
constexpr int windowHeight = 600;
constexpr std::chrono::milliseconds patience = std::chrono::minutes(1);

// Page n is filled with colourOf(n), its number written on it.
DrawnPDFColor colourOf(int page) { return {0.3 + 0.07 * page, 0.85 - 0.06 * page, 0.4 + 0.05 * (page % 3)}; }

std::vector<DrawnPDFPage> tenPages() {
    std::vector<DrawnPDFPage> pages;
    for (int page = 0; page < 10; ++page) {
        pages.push_back(DrawnPDFPage(300, 400).filled(colourOf(page)).saying("Page " + std::to_string(page + 1)));
    }
    return pages;
}

bool showsColour(const SharedPageImage& paper, double x, double y, DrawnPDFColor colour) {
    if (!paper) return false;
    const ImageSurface::Pixel pixel = paper->pixel(int(x * paper->width()), int(y * paper->height()));
    auto near = [](int channel, double expected) { return std::abs(channel - expected * 255) <= 4; };
    return near(pixel.red, colour.red) && near(pixel.green, colour.green) && near(pixel.blue, colour.blue);
}

class SurfaceViewTest : public ::testing::Test {
protected:
    SurfaceViewTest() {
        ui::testing::useDisplay();
        test_support::writeDrawnPDF(folder_.path() / "ten.pdf", tenPages());
        surface_.document = std::make_shared<const PDFDocument>(PDFDocument::open(folder_.path() / "ten.pdf"));
        surface_.pageChanged = [this](std::int64_t page) { pages_.push_back(page); };
        surface_.animation = PageTurnAnimation::slide;
        view_ = std::make_unique<PDFReaderSurfaceView>(main_);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(windowWidth, windowHeight);
        window_->set_child(*view_);
        window_->present();
        view_->show(surface_);
    }
    ~SurfaceViewTest() override {
        view_->dismantle();
        window_->unset_child();
        view_.reset();
        window_->destroy();
        ui::testing::runFor(20ms);
    }

    void redraw() { view_->show(surface_); }
    void request(std::int64_t page) {
        surface_.requestedPage = page;
        surface_.requestID += 1;
        redraw();
    }
    PDFReaderCoordinator& coordinator() { return *view_->bridge().coordinator(); }
    page_turn::PageTransitionHost& host() { return view_->hostView()->host(); }
    // The paper of the spread shown is on screen, and no turn is under way.
    bool paperShown() {
        const std::optional<PDFPaperRequest> request = coordinator().paperRequest(*view_->pdfView());
        const SharedPageImage paper = coordinator().paperFor(request);
        return paper && host().presentedImage == paper && !host().isHolding();
    }

    test_support::TemporaryFolder folder_{"quillary-pdf-reader-surface"};
    GLibMainExecutor main_;
    PDFReaderSurface surface_;
    std::vector<std::int64_t> pages_;
    std::unique_ptr<PDFReaderSurfaceView> view_;
    std::unique_ptr<Gtk::Window> window_;
};

TEST_F(SurfaceViewTest, ShowsTheFirstPapersThenMovesOnARequestAndReportsItsPage) {
    ASSERT_TRUE(ui::testing::runUntil([&] { return paperShown(); }, patience));
    PagePDFView& pdf = *view_->pdfView();
    EXPECT_EQ(view_->hostView()->get_parent(), view_.get());
    EXPECT_EQ(&view_->hostView()->content(), &pdf);
    EXPECT_EQ(pdf.displayMode(), PDFDisplayMode::twoUp);
    EXPECT_EQ(pdf.boundsSize(), (PDFViewSize{windowWidth, windowHeight}));
    // The cover alone, on the right half of the spread's paper.
    EXPECT_TRUE(showsColour(host().presentedImage, 0.75, 0.5, colourOf(0)));
    EXPECT_DOUBLE_EQ(host().paperAspectRatio, 1.5);

    request(3);
    ASSERT_TRUE(ui::testing::runUntil([&] { return paperShown() && !pages_.empty(); }, patience));
    EXPECT_EQ(pages_, std::vector<std::int64_t>{3});
    EXPECT_EQ(pdf.currentPage(), 3);
    EXPECT_TRUE(showsColour(host().presentedImage, 0.25, 0.5, colourOf(3)));
    EXPECT_TRUE(showsColour(host().presentedImage, 0.75, 0.5, colourOf(4)));
    EXPECT_EQ(host().gutterFraction, 0.5);

    if (const char* kept = std::getenv("QUILLARY_SCREENSHOTS")) {
        fs::create_directories(kept);
        ui::testing::runFor(50ms);
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(kept) / "paged-pdf-spread.png"));
    }
}

TEST_F(SurfaceViewTest, ANewDocumentObjectReplacesTheViewAndTheHost) {
    ASSERT_TRUE(ui::testing::runUntil([&] { return paperShown(); }, patience));
    const page_turn::PageTransitionView* before = view_->hostView();
    surface_.document = std::make_shared<const PDFDocument>(*surface_.document);
    surface_.initialPage = 5;
    redraw();
    EXPECT_NE(view_->hostView(), before);
    ASSERT_TRUE(ui::testing::runUntil([&] { return paperShown(); }, patience));
    EXPECT_EQ(view_->pdfView()->currentPage(), 5);
    EXPECT_TRUE(showsColour(host().presentedImage, 0.25, 0.5, colourOf(5)));
}

// The fake view inside the real host widget, a plain drawing area as the host's content, with
// papers answered at once: the turns the surface asks for play in the widget's layers.
class FakeViewPlatform final : public PDFReaderSurfacePlatform {
public:
    FakeViewPlatform(Executor& main, Gtk::Window& window) : main_(main), window_(window) {}

    std::shared_ptr<PDFView> makePDFView() override {
        view = std::make_shared<testing::FakePDFView>();
        view->size = {400, 300};
        return view;
    }
    std::shared_ptr<page_turn::PageTransitionHost> makeHost(const std::shared_ptr<PDFView>&) override {
        auto* content = Gtk::make_managed<Gtk::DrawingArea>();
        content->set_content_width(400);
        content->set_content_height(300);
        hostView = Gtk::make_managed<page_turn::PageTransitionView>(*content, main_);
        window_.set_child(*hostView);
        // The window owns the widget; the bridge's reference keeps nothing alive.
        return {&hostView->host(), [](page_turn::PageTransitionHost*) {}};
    }

    std::shared_ptr<testing::FakePDFView> view;
    page_turn::PageTransitionView* hostView = nullptr;

private:
    Executor& main_;
    Gtk::Window& window_;
};

Task<SharedPageImage> paperAtOnce(PDFPaperRequest request) {
    co_return page_turn::testing::taggedImage(40, 30, static_cast<std::uint8_t>(request.pages.front() + 1));
}

TEST(SurfaceOverAPlainWidgetTest, TheTurnsPlayInTheHostWidgetsLayers) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-pdf-reader-plain");
    test_support::writeDrawnPDF(folder.path() / "ten.pdf", tenPages());
    GLibMainExecutor main;
    Gtk::Window window;
    window.set_default_size(400, 300);
    FakeViewPlatform platform(main, window);
    PDFReaderSurfaceHost bridge(platform, main);
    bridge.renderPaper = paperAtOnce;
    PDFReaderSurface surface;
    surface.document = std::make_shared<const PDFDocument>(PDFDocument::open(folder.path() / "ten.pdf"));
    surface.animation = PageTurnAnimation::crossfade;
    std::vector<std::int64_t> pages;
    surface.pageChanged = [&](std::int64_t page) { pages.push_back(page); };
    bridge.show(surface);
    window.present();
    page_turn::PageTransitionHost& host = platform.hostView->host();
    auto paperShown = [&] {
        const SharedPageImage paper =
            bridge.coordinator()->paperFor(bridge.coordinator()->paperRequest(*platform.view));
        return paper && host.presentedImage == paper && !host.isHolding();
    };
    // The cover's paper shown, the next spread's drawn, the host laid out.
    ASSERT_TRUE(ui::testing::runUntil(
        [&] { return paperShown() && bridge.coordinator()->papers.size() == 2 && host.lastSize().width > 0; },
        patience));
    EXPECT_EQ(platform.view->displayMode(), PDFDisplayMode::twoUp);

    surface.requestedPage = 1;
    surface.requestID = 1;
    bridge.show(surface);
    // The neighbour's paper was on hand: the crossfade starts inside the request.
    EXPECT_TRUE(host.isAnimating());
    EXPECT_TRUE(platform.hostView->isTicking());
    ASSERT_TRUE(ui::testing::runUntil([&] { return paperShown() && !pages.empty(); }, patience));
    EXPECT_EQ(pages, std::vector<std::int64_t>{1});
    // The tick callback ends itself at the first frame with nothing moving.
    EXPECT_TRUE(ui::testing::runUntil([&] { return !platform.hostView->isTicking(); }, patience));
    bridge.dismantle();
    window.unset_child();
}

}  // namespace
}  // namespace quillary::reader::pdf_reader_surface_view_test
