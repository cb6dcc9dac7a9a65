// The web spread in real WebKitGTK under Xvfb, on books of the public corpus in a shown
// 1200 × 830 window: a slide turn between two-page spreads of moby-dick, the curl's neighbour
// images and an xdotool drag that commits it, a right-to-left book's first page, and a
// fixed-layout page at its own aspect. Fails on any warning or critical; skips without the
// corpus. QUILLARY_SCREENSHOT_DIR names a folder to keep the spread before, during and after a turn.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/web_reader/spread_layout.h"
#include "app/web_reader/tests/support/corpus_book.h"
#include "app/web_reader/web_spread_container.h"
#include "app/web_reader/web_spread_coordinator.h"
#include "app/web_reader/web_spread_surface_view.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/testing/corpus.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/ui/testing/xdotool_pointer.h"

namespace quillary::web_reader::web_spread_surface_web_view_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using catalog::PublicationPage;
using page_turn::PageTurnAnimation;

constexpr const char* moby = "OPS/chapter_003.xhtml";

PublicationPage page(const char* path, std::int64_t offset) {
    PublicationPage value;
    value.path = path;
    value.offset = offset;
    return value;
}

class WebSpreadSurfaceWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
        if (!test_support::corpusFolder("epub")) GTEST_SKIP() << "no corpus";
    }

    void TearDown() override {
        pointer_.reset();
        if (coordinator_) WebSpreadSurface::dismantleView(*coordinator_);
        if (window_) window_->unset_child();
        display_.reset();
        window_.reset();
        coordinator_.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    void unpack(const char* book) {
        folder_ = books_.path() / "Books" / "0D9F2C1E-7A4B-4E26-9B3C-5F8E1D2A6C70";
        ASSERT_TRUE(testing::unpackCorpusEPUB(book, folder_));
    }

    // The surface made and shown with `pages`, and its first spread presented.
    void open(const char* book, std::vector<PublicationPage> pages) {
        unpack(book);
        surface_.folder = folder_;
        surface_.pages = std::move(pages);
        surface_.failed = [this] { ++failures_; };
        surface_.marginChanged = [this](GraphicsColor colour) { margins_.push_back(colour); };
        surface_.curlCommitted = [this](bool forward) { commits_.push_back(forward); };
        coordinator_ = WebSpreadSurface::makeCoordinator(WebReaderEnvironment::standard(*main_));
        display_ = std::make_shared<WebSpreadSurfaceView>(*main_);
        surface_.makeView(*coordinator_, display_);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(1200, 830);
        window_->set_resizable(false);
        window_->set_child(*display_->widget());
        window_->present();
        ASSERT_TRUE(waitFor([&] { return host().lastSize().width == 1200; }));
        surface_.updateView(*coordinator_);
        ASSERT_TRUE(waitFor([&] { return (host().presentedImage && !host().isHolding()) || failures_ > 0; }));
        ASSERT_EQ(failures_, 0);
    }

    page_turn::PageTransitionHost& host() { return display_->widget()->host(); }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return ui::testing::runUntil(done, limit);
    }
    SharedPageImage directSnapshot(std::size_t index) {
        auto handle = spawn(*main_, snapshotWebPage(*coordinator_->readers[index], display_->pageViews()[index]));
        if (!waitFor([&] { return handle.isDone(); })) return nullptr;
        return handle.result();
    }
    static double differingShare(const PageImage& a, const PageImage& b) {
        EXPECT_EQ(a.width(), b.width());
        EXPECT_EQ(a.height(), b.height());
        const int width = std::min(a.width(), b.width()), height = std::min(a.height(), b.height());
        long differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto p = a.pixel(x, y), q = b.pixel(x, y);
                if (std::abs(p.red - q.red) > 16 || std::abs(p.green - q.green) > 16 || std::abs(p.blue - q.blue) > 16)
                    ++differing;
            }
        return width > 0 && height > 0 ? static_cast<double>(differing) / (static_cast<double>(width) * height) : 1;
    }
    void save(const std::string& name) {
        const char* screenshots = std::getenv("QUILLARY_SCREENSHOT_DIR");
        if (!screenshots) return;
        EXPECT_TRUE(ui::testing::renderToPNG(*window_, fs::path(screenshots) / name));
    }

    test_support::TemporaryFolder books_{"quillary-web-spread"};
    fs::path folder_;
    std::unique_ptr<GLibMainExecutor> main_;
    WebSpreadSurface surface_;
    std::shared_ptr<WebSpreadCoordinator> coordinator_;
    std::shared_ptr<WebSpreadSurfaceView> display_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<ui::testing::XdotoolPointer> pointer_;
    std::vector<GraphicsColor> margins_;
    std::vector<bool> commits_;
    int failures_ = 0;
};

TEST_F(WebSpreadSurfaceWebViewTest, AForwardSlideTurnPresentsTheCompositionOfTheTwoPages) {
    surface_.spread = true;
    surface_.animation = PageTurnAnimation::slide;
    surface_.previousPages = {page(moby, 0)};
    open("moby-dick.epub", {page(moby, 1), page(moby, 2)});
    save("web-spread-before-turn.png");
    const SharedPageImage before = host().presentedImage;
    ASSERT_EQ(before->width(), 1200);
    EXPECT_EQ(margins_.size(), 1u);

    surface_.pages = {page(moby, 3), page(moby, 4)};
    surface_.previousPages = {page(moby, 1), page(moby, 2)};
    surface_.forward = true;
    surface_.updateView(*coordinator_);
    ASSERT_TRUE(waitFor([&] { return host().isAnimating(); }));
    ui::testing::runFor(100ms);
    save("web-spread-during-turn.png");
    ASSERT_TRUE(waitFor([&] { return host().presentedImage != before && !host().isHolding(); }));
    save("web-spread-after-turn.png");

    const SharedPageImage left = directSnapshot(0);
    const SharedPageImage right = directSnapshot(1);
    ASSERT_TRUE(left && right);
    const SharedPageImage composed = composeSpreadImage({left, right}, true, false, host().lastSize());
    ASSERT_TRUE(composed);
    EXPECT_LT(differingShare(*host().presentedImage, *composed), 0.002);
    EXPECT_GT(differingShare(*host().presentedImage, *before), 0.01);
    EXPECT_EQ(failures_, 0);
}

TEST_F(WebSpreadSurfaceWebViewTest, TheCurlPreparesBothNeighboursAndADragCommitsIt) {
    if (!ui::testing::canDriveRealPointer()) GTEST_SKIP() << "xdotool needs an X display";
    surface_.spread = true;
    surface_.animation = PageTurnAnimation::curl;
    surface_.previousPages = {page(moby, 1), page(moby, 2)};
    surface_.nextPages = {page(moby, 5), page(moby, 6)};
    open("moby-dick.epub", {page(moby, 3), page(moby, 4)});
    ASSERT_TRUE(waitFor([&] { return host().preparedCurl.has_value(); }));
    ASSERT_TRUE(host().preparedCurl->previous);
    ASSERT_TRUE(host().preparedCurl->next);
    EXPECT_EQ(host().preparedCurl->next->width(), 1200);
    EXPECT_TRUE(host().preparedCurl->spread);
    // The preview views sit in the container behind the pages.
    EXPECT_EQ(display_->container()->hiddenViewCount(), 2u);

    pointer_ = std::make_unique<ui::testing::XdotoolPointer>(*display_->widget());
    pointer_->moveTo(1150, 700);
    pointer_->press({{1130, 700}, {900, 702}, {600, 705}, {300, 705}});
    ASSERT_TRUE(waitFor([&] { return host().dragRenderer.has_value(); }));
    pointer_->release();
    ASSERT_TRUE(waitFor([&] { return !commits_.empty(); }));
    EXPECT_EQ(commits_, std::vector<bool>{true});
}

TEST_F(WebSpreadSurfaceWebViewTest, ARightToLeftBookShowsItsFirstPageInTheLeftHandSlot) {
    surface_.spread = true;
    surface_.direction = catalog::ReadingDirection::rightToLeft;
    surface_.nextPages = {page("EPUB/Content/B_titlepage.xhtml", 0)};
    open("regime-anticancer-arabic.epub", {page("EPUB/Content/A_cover.xhtml", 0)});
    ASSERT_EQ(display_->container()->count(), 1);
    EXPECT_FALSE(display_->container()->singleOnTrailing());
    const GraphicsRect frame = display_->container()->placedFrames()[0];
    EXPECT_LT(frame.maxX(), 601);
    EXPECT_GT(frame.width, 500);
}

TEST_F(WebSpreadSurfaceWebViewTest, AFixedLayoutPageShowsAtItsOwnAspectAndReportsNoMargin) {
    PublicationPage fixed = page("EPUB/Content/PageBlanche_Page_001.xhtml", 0);
    fixed.fixedLayout = catalog::FixedPageLayout{1200, 1577, catalog::PagePlacement::automatic};
    open("page-blanche.epub", {fixed});
    const GraphicsRect frame = display_->container()->placedFrames()[0];
    EXPECT_NEAR(frame.width / frame.height, 1200.0 / 1577, 0.01);
    EXPECT_NEAR(frame.height, 830, 1);
    EXPECT_TRUE(margins_.empty());
    EXPECT_TRUE(display_->container()->background().has_value());
    save("web-spread-fixed-layout.png");
}

}  // namespace
}  // namespace quillary::web_reader::web_spread_surface_web_view_test
