#include "app/reader/widgets/page_pdf_view.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/reader/pdf_scroll_surface.h"
#include "base/async/glib_main_executor.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::reader::page_pdf_view_test {
namespace {

namespace fs = std::filesystem;
using test_support::DrawnPDFPage;
using test_support::TemporaryFolder;
using Pages = std::vector<std::int64_t>;

constexpr int windowWidth = 800;
constexpr int windowHeight = 600;

std::vector<DrawnPDFPage> numberedPages(int count) {
    std::vector<DrawnPDFPage> pages;
    for (int page = 1; page <= count; ++page) {
        pages.push_back(DrawnPDFPage(300, 400)
                            .filled({0.95, 0.95 - 0.04 * (page % 10), 0.8})
                            .saying("Page " + std::to_string(page)));
    }
    return pages;
}

// The colour of a pixel of a PNG written by renderToPNG, as 0xRRGGBB.
std::uint32_t pixelOfPNG(const fs::path& file, int x, int y) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
    std::uint32_t colour = 0xFFFFFFFF;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(surface) &&
        y < cairo_image_surface_get_height(surface)) {
        const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        colour = reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    }
    cairo_surface_destroy(surface);
    return colour;
}

class PagePDFViewTest : public ::testing::Test {
protected:
    PagePDFViewTest() {
        ui::testing::useDisplay();
        const char* screens = std::getenv("QUILLARY_SCREENS_DIR");
        screens_ = screens ? fs::path(screens) : folder_.path() / "screens";
        fs::create_directories(screens_);
    }
    ~PagePDFViewTest() override {
        view_.reset();
        if (window_) window_->destroy();
    }

    fs::path book(const std::string& name, const std::vector<DrawnPDFPage>& pages) {
        const fs::path path = folder_.path() / name;
        test_support::writeDrawnPDF(path, pages);
        return path;
    }

    // A shown window holding a new view with the document, laid out at the window's size.
    PagePDFView& show(const fs::path& path, PDFDisplayMode mode, bool autoScales = true) {
        view_ = std::make_shared<PagePDFView>(main_);
        view_->set_name("pagePDFView");
        view_->setDisplayMode(mode);
        view_->setAutoScales(autoScales);
        view_->setDocument(PDFDocument::open(path));
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(windowWidth, windowHeight);
        window_->set_child(*view_);
        window_->present();
        EXPECT_TRUE(ui::testing::runUntil([&] { return view_->boundsSize().width > 0; }));
        return *view_;
    }

    // Until every page in view has its drawing.
    bool settle() {
        return ui::testing::runUntil([&] {
            if (view_->drawingsInFlight() > 0) return false;
            for (const std::int64_t page : view_->visiblePages()) {
                if (!view_->hasDrawing(page)) return false;
            }
            return true;
        });
    }

    fs::path screenshot(const std::string& name) {
        const fs::path file = screens_ / name;
        ui::testing::runFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, file));
        return file;
    }

    TemporaryFolder folder_{"quillary-page-pdf-view"};
    fs::path screens_;
    GLibMainExecutor main_;
    std::unique_ptr<Gtk::Window> window_;
    std::shared_ptr<PagePDFView> view_;
};

TEST_F(PagePDFViewTest, TheWidgetsAreFoundByName) {
    PagePDFView& view = show(book("named.pdf", numberedPages(2)), PDFDisplayMode::singlePageContinuous);
    EXPECT_EQ(ui::testing::findByName(*window_, "pagePDFView"), &view);
    EXPECT_NE(ui::testing::findByName(*window_, "pdfPages"), nullptr);
}

TEST_F(PagePDFViewTest, ContinuousModeReportsPagesWhileScrollingAndGoToPageLands) {
    PagePDFView& view = show(book("column.pdf", numberedPages(20)), PDFDisplayMode::singlePageContinuous);
    // Fit to width: the page with its margins fills the view's width.
    EXPECT_NEAR(view.scaleFactor(), windowWidth / 308.0, 0.05);
    EXPECT_EQ(view.currentPage(), 0);
    ASSERT_TRUE(settle());
    screenshot("continuous.png");

    std::vector<std::int64_t> reported;
    Subscription pages = view.pageChanged().connect([&] { reported.push_back(*view.currentPage()); });
    const auto vertical = view.get_vadjustment();
    const PDFScrollGeometry geometry = view.scrollGeometry();
    EXPECT_GT(geometry.documentHeight, 20 * 400 * view.scaleFactor());
    EXPECT_EQ(geometry.height, windowHeight);
    // A person scrolling down, a third of a view at a time.
    for (double y = 0; y < 5 * 408 * view.scaleFactor(); y += windowHeight / 3.0) {
        vertical->set_value(y);
        ui::testing::runFor(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.front(), 1);
    EXPECT_GE(reported.back(), 4);
    EXPECT_EQ(reported.back(), *view.currentPage());

    reported.clear();
    view.goToPage(12);
    EXPECT_EQ(reported, Pages{12});  // inside the call
    EXPECT_EQ(view.currentPage(), 12);
    const Pages visible = view.visiblePages();
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible.front(), 12);
    // The page's top edge (after its margin) is at the top of the view.
    EXPECT_NEAR(view.convertPointFromPage({0, 0}, 12).y, 4 * view.scaleFactor(), 1);
    ASSERT_TRUE(settle());

    // Pages outside the document are ignored.
    reported.clear();
    for (const std::int64_t bad : {std::int64_t{-1}, std::int64_t{20}, std::int64_t{1'000'000}}) view.goToPage(bad);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(view.currentPage(), 12);
    // The last page, taller than the view, lands at its top too.
    view.goToPage(19);
    EXPECT_EQ(view.currentPage(), 19);
    EXPECT_EQ(view.visiblePages(), Pages{19});
    EXPECT_LE(vertical->get_value(), view.scrollGeometry().documentHeight - windowHeight);
    ASSERT_TRUE(settle());
}

TEST_F(PagePDFViewTest, TwoUpPairsFollowBookModeAndMirrorRightToLeft) {
    PagePDFView& view = show(book("pairs.pdf", numberedPages(5)), PDFDisplayMode::twoUp);
    // The pair's left edges: which page stands on the left.
    auto leftOf = [&](std::int64_t page) { return view.convertPointFromPage({0, 0}, page).x; };

    view.setDisplaysAsBook(true);
    view.goToPage(0);
    EXPECT_EQ(view.visiblePages(), Pages{0});
    view.goToPage(1);
    EXPECT_EQ(view.visiblePages(), (Pages{1, 2}));
    EXPECT_LT(leftOf(1), leftOf(2));
    ASSERT_TRUE(settle());
    screenshot("two-up-book.png");

    view.setDisplaysRTL(true);
    EXPECT_EQ(view.visiblePages(), (Pages{1, 2}));
    EXPECT_GT(leftOf(1), leftOf(2));
    ASSERT_TRUE(settle());
    screenshot("two-up-book-right-to-left.png");

    view.setDisplaysRTL(false);
    view.setDisplaysAsBook(false);
    view.goToPage(0);
    EXPECT_EQ(view.visiblePages(), (Pages{0, 1}));
    EXPECT_LT(leftOf(0), leftOf(1));
    // The pair fits the view whole.
    EXPECT_NEAR(view.scaleFactorForSizeToFit(), std::min(windowWidth / 616.0, windowHeight / 408.0), 0.01);
    view.goToPage(4);
    EXPECT_EQ(view.visiblePages(), Pages{4});

    // Wheel events of the paged modes go to the handler, not to the scrolled window.
    std::vector<PDFWheelEvent> wheels;
    view.setWheelHandler([&](const PDFWheelEvent& event) { wheels.push_back(event); });
    EXPECT_TRUE(view.wheel(0, 1, false, false));
    ASSERT_EQ(wheels.size(), 1u);
    EXPECT_EQ(wheels[0].dy, -1);  // pointing the way the content moves
    view.setDisplayMode(PDFDisplayMode::singlePageContinuous);
    EXPECT_FALSE(view.wheel(0, 1, false, false));
    EXPECT_EQ(wheels.size(), 1u);
}

TEST_F(PagePDFViewTest, OneScreenshotOfEachDisplayMode) {
    PagePDFView& view = show(book("modes.pdf", numberedPages(6)), PDFDisplayMode::singlePage);
    view.setPageShadowsEnabled(true);
    view.goToPage(2);
    EXPECT_EQ(view.visiblePages(), Pages{2});
    ASSERT_TRUE(settle());
    const fs::path single = screenshot("single-page.png");
    // The page is drawn: its light ground in the middle of the view, the view's grey at the side.
    EXPECT_NE(pixelOfPNG(single, windowWidth / 2, windowHeight / 2), 0xCCCCCC);
    EXPECT_EQ(pixelOfPNG(single, 5, windowHeight / 2), 0xCCCCCC);

    view.setDisplayMode(PDFDisplayMode::twoUp);
    view.setDisplaysAsBook(false);
    view.setAutoScales(true);
    ASSERT_TRUE(settle());
    screenshot("two-up.png");

    view.setDisplayMode(PDFDisplayMode::singlePageContinuous);
    view.setAutoScales(true);
    view.goToPage(3);
    ASSERT_TRUE(settle());
    screenshot("single-page-continuous.png");
}

TEST_F(PagePDFViewTest, ADragOverALineSelectsItsStringAndClearSelectionEmptiesIt) {
    const fs::path path = book("line.pdf", {DrawnPDFPage(300, 200).saying("Tides and currents")});
    PagePDFView& view = show(path, PDFDisplayMode::singlePage);
    const std::vector<PDFRect> boxes = view.document()->page(0)->characterBoxes();
    ASSERT_EQ(boxes.size(), 18u);

    int changes = 0;
    Subscription selections = view.selectionChanged().connect([&] { ++changes; });
    const PDFRect& first = boxes.front();
    const PDFRect& last = boxes.back();
    const PDFViewPoint from = view.convertPointFromPage({first.x + 0.5, first.y + first.height / 2}, 0);
    const PDFViewPoint to = view.convertPointFromPage({last.x + last.width - 0.5, last.y + last.height / 2}, 0);
    view.beginSelection(from);
    EXPECT_EQ(changes, 0);
    view.extendSelection({(from.x + to.x) / 2, to.y});
    EXPECT_EQ(changes, 1);  // inside the call
    view.extendSelection(to);
    ASSERT_TRUE(view.currentSelection());
    EXPECT_EQ(view.currentSelection()->string, "Tides and currents");
    EXPECT_EQ(view.currentSelection()->page, 0);
    EXPECT_FALSE(view.currentSelection()->region.empty());
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(settle());
    screenshot("selection.png");

    view.clearSelection();
    EXPECT_FALSE(view.currentSelection());
    EXPECT_EQ(changes, 3);
    view.clearSelection();
    EXPECT_EQ(changes, 3);  // nothing was selected

    // A drag over the blank part of the page selects nothing.
    view.beginSelection(view.convertPointFromPage({200, 150}, 0));
    view.extendSelection(view.convertPointFromPage({280, 190}, 0));
    EXPECT_FALSE(view.currentSelection());
    EXPECT_EQ(changes, 3);
}

TEST_F(PagePDFViewTest, TheCharacterIndexAtAPointFindsAGlyphAndMissesOnABlankMargin) {
    const fs::path path = book("glyphs.pdf", {DrawnPDFPage(300, 200).saying("Tides and currents")});
    PagePDFView& view = show(path, PDFDisplayMode::singlePage);
    const PDFPage page = *view.document()->page(0);
    const PDFRect box = page.characterBoxes()[4];
    // As the paged surface asks whether a drag starts on text: the page without the nearest
    // fallback, the point in page space, the character there.
    auto characterAt = [&](PDFViewPoint point) -> std::optional<std::int64_t> {
        const std::optional<std::int64_t> index = view.pageForPoint(point, false);
        if (!index) return std::nullopt;
        return view.document()->page(*index)->characterIndex(view.convertPointToPage(point, *index));
    };
    const PDFViewPoint onGlyph = view.convertPointFromPage({box.x + box.width / 2, box.y + box.height / 2}, 0);
    EXPECT_EQ(characterAt(onGlyph), 4);
    const PDFPoint back = view.convertPointToPage(onGlyph, 0);
    EXPECT_NEAR(back.x, box.x + box.width / 2, 1e-6);
    EXPECT_NEAR(back.y, box.y + box.height / 2, 1e-6);
    EXPECT_EQ(characterAt(view.convertPointFromPage({150, 180}, 0)), std::nullopt);  // blank margin
    EXPECT_EQ(characterAt({2, 2}), std::nullopt);                                    // the ground beside the page
    EXPECT_EQ(view.pageForPoint({2, 2}, false), std::nullopt);
    EXPECT_EQ(view.pageForPoint({2, 2}, true), 0);
}

TEST_F(PagePDFViewTest, ZoomStaysBetweenTheMinimumAndTheMaximumScale) {
    PagePDFView& view = show(book("zoom.pdf", numberedPages(4)), PDFDisplayMode::singlePageContinuous);
    const double fit = view.scaleFactorForSizeToFit();
    ASSERT_GT(fit, 0);
    view.setMinScaleFactor(fit);
    view.setMaxScaleFactor(8 * fit);
    int changes = 0;
    Subscription scales = view.scaleChanged().connect([&] { ++changes; });

    view.zoomBy(1.5, {400, 300});  // a pinch
    EXPECT_NEAR(view.scaleFactor(), 1.5 * fit, 1e-9);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(view.autoScales());
    for (int step = 0; step < 100; ++step) EXPECT_TRUE(view.wheel(0, -1, false, true));  // Ctrl + wheel up
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 8 * fit);
    view.zoomBy(1e9, {0, 0});
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 8 * fit);
    ASSERT_TRUE(settle());
    for (int step = 0; step < 100; ++step) view.wheel(0, 30, true, true);  // Ctrl + touchpad down
    EXPECT_DOUBLE_EQ(view.scaleFactor(), fit);
    view.zoomBy(1e-9, {0, 0});
    view.setScaleFactor(0.001);
    EXPECT_DOUBLE_EQ(view.scaleFactor(), fit);
    view.setScaleFactor(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(view.scaleFactor(), fit);
    // A narrower range pulls the scale inside it.
    view.setScaleFactor(4 * fit);
    view.setMaxScaleFactor(2 * fit);
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 2 * fit);

    // The point under the pinch stays under it (away from the document's edges).
    view.goToPage(2);
    const std::int64_t page = *view.pageForPoint({300, 200}, true);
    const PDFPoint before = view.convertPointToPage({300, 200}, page);
    view.zoomBy(0.75, {300, 200});
    EXPECT_EQ(view.pageForPoint({300, 200}, true), page);
    const PDFPoint after = view.convertPointToPage({300, 200}, page);
    EXPECT_NEAR(after.x, before.x, 0.5);
    EXPECT_NEAR(after.y, before.y, 0.5);
    ASSERT_TRUE(settle());
}

TEST_F(PagePDFViewTest, TheScrollSurfaceShowsItsInitialPageAfterTheFirstLayout) {
    const fs::path path = book("surface.pdf", numberedPages(12));
    auto document = std::make_shared<const PDFDocument>(PDFDocument::open(path));
    std::vector<std::int64_t> reported;
    PDFScrollSurfaceHost host([&] { return std::make_shared<PagePDFView>(main_); }, main_);
    PDFScrollSurface surface{.document = document,
                             .initialPage = 7,
                             .requestID = 1,
                             .contentTapped = [] {},
                             .pageChanged = [&](std::int64_t page) { reported.push_back(page); }};
    host.show(surface);
    auto& view = dynamic_cast<PagePDFView&>(*host.view());
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(windowWidth, windowHeight);
    window_->set_child(view);
    window_->present();
    ASSERT_TRUE(ui::testing::runUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported.front(), 7);
    EXPECT_EQ(view.currentPage(), 7);
    ASSERT_TRUE(ui::testing::runUntil([&] { return view.boundsSize().width > 0; }));
    ui::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(view.visiblePages().front(), 7);

    surface.requestID = 2;
    surface.requestedPage = 3;
    host.show(surface);
    EXPECT_EQ(view.currentPage(), 3);
    EXPECT_EQ(reported.back(), 3);
    window_->unset_child();
    host.dismantle();
}

TEST_F(PagePDFViewTest, DamagedFilesAndPagesThatFailToDrawNeverBreakTheView) {
    const fs::path path = book("whole.pdf", numberedPages(3));
    const Bytes original = files::readFile(path);

    // The file changes under the view after it opened: its drawing copy cannot open, so the pages
    // stay white.
    const fs::path changing = folder_.path() / "changing.pdf";
    files::writeFileAtomically(changing, original);
    auto opened = PDFDocument::open(changing);
    files::writeFileAtomically(changing, asBytes("not a PDF any more"));
    view_ = std::make_shared<PagePDFView>(main_);
    view_->setAutoScales(true);
    view_->setDisplayMode(PDFDisplayMode::singlePage);
    view_->setDocument(std::move(opened));
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(windowWidth, windowHeight);
    window_->set_child(*view_);
    window_->present();
    ASSERT_TRUE(settle());
    const fs::path white = screenshot("white-page.png");
    EXPECT_EQ(pixelOfPNG(white, windowWidth / 2, windowHeight / 2), 0xFFFFFF);

    // Copies cut short or with bits flipped: those that open are shown in every mode.
    std::vector<Bytes> damaged;
    for (std::size_t length : {original.size() / 2, original.size() * 3 / 4, original.size() - 40}) {
        damaged.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
    }
    for (std::size_t at = 11; at < original.size(); at += original.size() / 17 + 1) {
        Bytes flipped = original;
        flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        damaged.push_back(std::move(flipped));
    }
    for (const Bytes& bytes : damaged) {
        std::optional<PDFDocument> document;
        try {
            document = PDFDocument::open(bytes);
        } catch (const PDFError&) {
            continue;
        }
        for (const PDFDisplayMode mode :
             {PDFDisplayMode::singlePage, PDFDisplayMode::twoUp, PDFDisplayMode::singlePageContinuous}) {
            view_->setDisplayMode(mode);
            view_->setDocument(document);
            view_->goToPage(document->pageCount() - 1);
            view_->beginSelection({100, 100});
            view_->extendSelection({500, 400});
            ASSERT_TRUE(settle());
        }
    }
    view_->setDocument(std::nullopt);
    EXPECT_EQ(view_->currentPage(), std::nullopt);
    EXPECT_TRUE(view_->visiblePages().empty());
    view_->goToPage(0);
    view_->beginSelection({10, 10});
    view_->extendSelection({100, 100});
    EXPECT_FALSE(view_->currentSelection());
}

}  // namespace
}  // namespace quillary::reader::page_pdf_view_test
