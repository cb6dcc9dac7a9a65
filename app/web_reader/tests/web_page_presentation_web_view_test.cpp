// Paginated web pages presented in real WebKitGTK under Xvfb, on a chapter of moby-dick from the
// public corpus in a shown 600 × 830 window: the presented image against a direct snapshot of the
// page, an immediate move without the font and image waits, and a page whose image the book
// folder server holds back. Fails on any warning or critical; skips without the corpus.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/page_turn/page_textures.h"
#include "app/page_turn/page_transition_view.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/spread_layout.h"
#include "app/web_reader/tests/support/corpus_book.h"
#include "app/web_reader/web_reader_surface.h"
#include "app/web_reader/web_spread_container.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/graphics/graphics_context.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::web_reader::web_page_presentation_web_view_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* chapter = "OPS/chapter_003.xhtml";

// The book folder server, except that requests for a file named "held" get no answer.
class HoldingScheme final : public SchemeHandler {
public:
    explicit HoldingScheme(std::shared_ptr<PublicationScheme> inner) : inner_(std::move(inner)) {}
    void start(std::shared_ptr<SchemeTask> task) override {
        if (task->uri().find("held") != std::string::npos) {
            held.push_back(std::move(task));
            return;
        }
        inner_->start(std::move(task));
    }
    void stop(const SchemeTask& task) override { inner_->stop(task); }

    std::vector<std::shared_ptr<SchemeTask>> held;

private:
    std::shared_ptr<PublicationScheme> inner_;
};

// Records the timeouts the client world's scripts ask for (the presentation request's waits).
constexpr const char* timeoutProbe = R"JS(
if (!globalThis.askedTimeouts) {
  globalThis.askedTimeouts = [];
  const original = globalThis.setTimeout.bind(globalThis);
  globalThis.setTimeout = (callback, milliseconds, ...rest) => {
    globalThis.askedTimeouts.push(milliseconds);
    return original(callback, milliseconds, ...rest);
  };
}
undefined)JS";

class WebPagePresentationWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
        folder_ = books_.path() / "Books" / "0D9F2C1E-7A4B-4E26-9B3C-5F8E1D2A6C70";
        if (!testing::unpackCorpusEPUB("moby-dick.epub", folder_)) GTEST_SKIP() << "no corpus";
    }

    void TearDown() override {
        if (coordinator_ && webView_) {
            coordinator_->tearDown(*webView_);
            coordinator_->presentationHost = nullptr;
        }
        if (window_) window_->unset_child();
        transition_.reset();
        webView_.reset();
        window_.reset();
        coordinator_.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    // A paginated view of `path` at `offset` as the reader's surface builds it, except for the
    // holding server, shown in a 600 × 830 window and presented once.
    void open(const std::string& path, std::int64_t offset) {
        surface_.folder = folder_;
        surface_.path = path;
        surface_.pageOffset = offset;
        surface_.animation = page_turn::PageTurnAnimation::slide;
        surface_.failed = [this] { ++failures_; };
        surface_.layoutChanged = [this](const std::string&, const document_import::ChapterMeasurement& measurement) {
            measurements_.push_back(measurement);
        };
        coordinator_ = WebReaderSurface::makeCoordinator(WebReaderEnvironment::standard(*main_));
        surface_.configure(*coordinator_);
        coordinator_->finished = [this] { ++finishes_; };
        WebViewOptions options;
        options.pageScripts = true;
        options.scripts = surface_.userScripts();
        webView_ = WebKitReaderView::make(*main_, options, coordinator_->weakReference());
        webView_->addMessageHandlers(surface_.messageHandlers());
        scheme_ = std::make_shared<HoldingScheme>(std::make_shared<PublicationScheme>(folder_, false, *main_));
        webView_->webView()->serveScheme(std::string(PublicationScheme::scheme), scheme_);
        transition_ =
            std::make_unique<page_turn::PageTransitionView>(*Glib::wrap(webView_->webView()->widget()), *main_);
        coordinator_->presentationHost = &transition_->host();
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(600, 830);
        window_->set_resizable(false);
        window_->set_child(*transition_);
        window_->present();
        surface_.updateView(*coordinator_, webView_);
        ASSERT_TRUE(waitFor([&] { return finishes_ > 0 || failures_ > 0; }));
        ASSERT_EQ(failures_, 0);
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return ui::testing::runUntil(done, limit);
    }
    Json evaluate(std::string script) {
        auto handle = spawn(*main_, webView_->webView()->evaluate(std::move(script)));
        if (!waitFor([&] { return handle.isDone(); })) throw std::runtime_error("the evaluation did not end");
        return handle.result();
    }
    SharedPageImage directSnapshot() {
        auto handle = spawn(*main_, snapshotWebPage(*coordinator_, webView_));
        if (!waitFor([&] { return handle.isDone(); })) throw std::runtime_error("the snapshot did not end");
        return handle.result();
    }
    // The share of pixels whose channels differ by more than 16 out of 255.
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
    void save(const PageImage& image, const std::string& name) {
        const char* screenshots = std::getenv("QUILLARY_SCREENSHOT_DIR");
        if (!screenshots) return;
        cairo_surface_write_to_png(image.cairoSurface(), (fs::path(screenshots) / name).c_str());
    }

    test_support::TemporaryFolder books_{"quillary-web-presentation"};
    fs::path folder_;
    std::unique_ptr<GLibMainExecutor> main_;
    WebReaderSurface surface_;
    std::shared_ptr<WebReaderCoordinator> coordinator_;
    std::shared_ptr<WebKitReaderView> webView_;
    std::shared_ptr<HoldingScheme> scheme_;
    std::unique_ptr<page_turn::PageTransitionView> transition_;
    std::unique_ptr<Gtk::Window> window_;
    std::vector<document_import::ChapterMeasurement> measurements_;
    int finishes_ = 0;
    int failures_ = 0;
};

TEST_F(WebPagePresentationWebViewTest, ThePresentedPageMatchesADirectSnapshotAndAnImmediateMoveSkipsTheWaits) {
    open(chapter, 2);
    const page_turn::PageTransitionHost& host = transition_->host();
    ASSERT_TRUE(host.presentedImage);
    EXPECT_TRUE(coordinator_->readyToDisplay);
    EXPECT_EQ(coordinator_->presentedPageOffset(), 2);
    EXPECT_EQ(coordinator_->presentedPath, chapter);
    EXPECT_EQ(evaluate("globalThis.quillaryPagination.currentPage"), 2);
    ASSERT_TRUE(waitFor([&] { return !measurements_.empty(); }));
    ASSERT_GT(measurements_.back().starts.size(), 3u);

    const SharedPageImage presented = host.presentedImage;
    const SharedPageImage direct = directSnapshot();
    ASSERT_TRUE(direct);
    EXPECT_EQ(presented->width(), 600);
    EXPECT_EQ(presented->height(), 830);
    EXPECT_LT(differingShare(*presented, *direct), 0.002);
    save(*presented, "web-page-presented-page-2.png");

    // Page 3 within the chapter on show, with immediate navigation: instant and no waits.
    evaluate(timeoutProbe);
    coordinator_->immediateNavigation = true;
    surface_.immediateNavigation = true;
    surface_.pageOffset = 3;
    surface_.updateView(*coordinator_, webView_);
    ASSERT_TRUE(waitFor([&] { return finishes_ == 2; }));
    EXPECT_EQ(coordinator_->presentedPageOffset(), 3);
    EXPECT_EQ(evaluate("globalThis.quillaryPagination.currentPage"), 3);
    EXPECT_EQ(evaluate("globalThis.askedTimeouts.includes(1500)"), false);
    EXPECT_FALSE(host.isAnimating());
    ASSERT_TRUE(host.presentedImage);
    EXPECT_NE(host.presentedImage, presented);
    EXPECT_GT(differingShare(*host.presentedImage, *presented), 0.01);  // another page
    save(*host.presentedImage, "web-page-presented-page-3-immediate.png");

    // Pages 2 and 3 composed as one spread: side by side at their own density.
    const SharedPageImage spread = composeSpreadImage({presented, host.presentedImage}, true, false, {1200, 830});
    ASSERT_TRUE(spread);
    EXPECT_EQ(spread->width(), 1200);
    EXPECT_EQ(spread->height(), 830);
    EXPECT_EQ(spread->pixel(300, 400), presented->pixel(300, 400));
    EXPECT_EQ(spread->pixel(900, 400), host.presentedImage->pixel(300, 400));
    save(*spread, "web-spread-composed-pages-2-3.png");

    // Without it, the same move waits on fonts (and any image) and turns with the slide.
    coordinator_->immediateNavigation = false;
    surface_.immediateNavigation = false;
    surface_.pageOffset = 4;
    evaluate("globalThis.askedTimeouts.length = 0; undefined");
    surface_.updateView(*coordinator_, webView_);
    ASSERT_TRUE(waitFor([&] { return finishes_ == 3; }));
    EXPECT_EQ(evaluate("globalThis.askedTimeouts.includes(1500)"), true);
    EXPECT_EQ(failures_, 0);
}

TEST_F(WebPagePresentationWebViewTest, APageWithAHeldPicturePresentsAfterTheImageWait) {
    open(chapter, 0);
    // A picture the server never answers (one in the chapter's own markup would keep the load
    // from ever finishing).
    evaluate(
        "(() => { const image = document.createElement('img'); image.src = 'images/held.png';"
        " image.style.width = '1px'; image.style.height = '1px';"
        " (document.getElementById('quillary-flow') || document.body).prepend(image); })(); undefined");
    ASSERT_TRUE(waitFor([&] { return !scheme_->held.empty(); }));
    EXPECT_EQ(evaluate("document.images[0].complete"), false);
    const auto asked = std::chrono::steady_clock::now();
    surface_.pageOffset = 1;
    surface_.updateView(*coordinator_, webView_);
    ASSERT_TRUE(waitFor([&] { return finishes_ == 2; }));
    // The request waited for the picture until its 1,500 ms were up, and then presented the page.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);
    EXPECT_EQ(evaluate("document.images[0].complete"), false);
    EXPECT_EQ(coordinator_->presentedPageOffset(), 1);
    EXPECT_EQ(evaluate("globalThis.quillaryPagination.currentPage"), 1);
    EXPECT_TRUE(transition_->host().presentedImage);
}

}  // namespace
}  // namespace quillary::web_reader::web_page_presentation_web_view_test
