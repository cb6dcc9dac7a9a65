// The paged PDF surface on a real window under the virtual display: the GTK PDF view inside the
// page-transition view, papers from the real renderer over a cairo-drawn book. Every step waits
// for what the surface shows, never for a time. QUILLARY_SCREENSHOTS names a folder to keep the
// spread's screenshot in.

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace quillary::reader::pdf_reader_surface_view_test
