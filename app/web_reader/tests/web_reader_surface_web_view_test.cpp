// The web reader surface in real WebKitGTK under Xvfb: the internallinks book of the public corpus
// (Japanese chapters whose links and ids hold kanji) read in the scrolled view with its scroll
// chapters, in a shown window: links, the debounced scroll report, scrolling to a text offset,
// search marks and typography; and the coordinator driving an off-screen view for the
// document-import side. Fails on any warning or critical; skips without the corpus.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/page_turn/page_transition_view.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/search_marks.h"
#include "app/web_reader/tests/support/corpus_book.h"
#include "app/web_reader/web_reader_surface.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::web_reader::web_reader_surface_web_view_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using catalog::TextRange;
using document_import::ScrollChapter;

// The spine of internallinks.epub, as its package lists it.
const char* const spine[] = {"OEBPS/cover.xhtml", "OEBPS/0001.xhtml",   "OEBPS/0005.xhtml", "OEBPS/0006.xhtml",
                             "OEBPS/0007.xhtml",  "OEBPS/xnotes.xhtml", "OEBPS/loft.xhtml"};

// Page helpers in the client world: the text nodes of a section as the scroll script counts them,
// the top of the character at an offset, and the character's text.
constexpr const char* probes = R"JS(
globalThis.probeNodes = (path) => {
  const section = document.querySelector('[data-quillary-path="' + path + '"]');
  const nodes = [];
  const walk = (node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === Node.TEXT_NODE) nodes.push(child);
      else if (child.nodeType === Node.ELEMENT_NODE && !['SCRIPT', 'STYLE', 'NOSCRIPT'].includes(child.tagName.toUpperCase())) walk(child);
    }
  };
  walk(section);
  return nodes;
};
globalThis.probeAt = (path, offset) => {
  let count = 0;
  for (const node of probeNodes(path)) {
    if (count + node.data.length > offset) {
      const range = document.createRange();
      range.setStart(node, offset - count);
      range.setEnd(node, offset - count + 1);
      const box = Array.from(range.getClientRects()).find((r) => r.width > 0 && r.height > 0) || range.getBoundingClientRect();
      return {top: box.top, bottom: box.bottom, text: node.data.substr(offset - count, 1)};
    }
    count += node.data.length;
  }
  return null;
};
globalThis.probeText = (path) => probeNodes(path).map((node) => node.data).join('');
undefined)JS";

class WebReaderSurfaceWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
        folder_ = books_.path() / "Books" / "3E1C7A52-94D0-4B8E-A6F1-0C2D5B7E9A14";
        if (!testing::unpackCorpusEPUB("internallinks.epub", folder_)) GTEST_SKIP() << "no corpus";
        for (const char* path : spine) chapters_.push_back({path, files::readTextFile(folder_ / path)});
    }

    void TearDown() override {
        if (view_) {
            WebReaderSurface::dismantleView(*view_, *coordinator_);
            if (window_) window_->unset_child();
            view_.reset();
        }
        window_.reset();
        coordinator_.reset();
        offscreen_.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    // The scrolled surface over the book's chapters, shown in a window of 800 × 600, loaded.
    void open() {
        surface_.folder = folder_;
        surface_.path = spine[0];
        surface_.scrollChapters = chapters_;
        surface_.failed = [this] { ++failures_; };
        surface_.linkSelected = [this](const std::string& path, const std::optional<std::string>& fragment) {
            links_.push_back({path, fragment});
        };
        surface_.pathChanged = [this](const std::string& path) { pathChanges_.push_back(path); };
        surface_.scrollChanged = [this](const std::string& path, std::int64_t offset) {
            scrolls_.push_back({path, offset, std::chrono::system_clock::now()});
        };
        WebReaderEnvironment environment = WebReaderEnvironment::standard(*main_);
        environment.searchMarks = &marks_;
        coordinator_ = WebReaderSurface::makeCoordinator(environment);
        coordinator_->finished = [this] { ++finishes_; };
        view_ = surface_.makeView(*coordinator_, *main_);
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(800, 600);
        window_->set_child(view_->widget());
        window_->present();
        surface_.updateView(*view_, *coordinator_);
        ASSERT_TRUE(waitFor([&] { return finishes_ > 0 || failures_ > 0; }));
        ASSERT_EQ(failures_, 0);
        ASSERT_TRUE(waitFor([&] { return evaluate("typeof globalThis.quillaryScroll") == "object"; }));
        evaluate(probes);
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return ui::testing::runUntil(done, limit);
    }
    Json evaluate(std::string script) {
        auto handle = spawn(*main_, view_->webView()->webView()->evaluate(std::move(script)));
        if (!waitFor([&] { return handle.isDone(); })) throw std::runtime_error("the evaluation did not end");
        return handle.result();
    }
    static std::string quoted(const std::string& text) { return json::writeCompact(Json(text)); }
    Json probeAt(const std::string& path, std::int64_t offset) {
        return evaluate("probeAt(" + quoted(path) + "," + std::to_string(offset) + ")");
    }
    // Clicks the first link of a section whose href holds `part`, as a person's click would.
    void clickLink(const std::string& path, const std::string& part) {
        const Json clicked =
            evaluate("(() => { const link = Array.from(document.querySelectorAll('[data-quillary-path=" + quoted(path) +
                     "] a[href]')).find((a) => a.getAttribute('href').includes(" + quoted(part) +
                     ")); if (!link) return false; link.click(); return true; })()");
        ASSERT_EQ(clicked, true) << part;
    }
    void update() { surface_.updateView(*view_, *coordinator_); }

    struct ScrollReport {
        std::string path;
        std::int64_t offset;
        std::chrono::system_clock::time_point at;
    };

    test_support::TemporaryFolder books_{"quillary-web-reader-surface"};
    fs::path folder_;
    std::vector<ScrollChapter> chapters_;
    std::unique_ptr<GLibMainExecutor> main_;
    SearchMarks marks_;
    WebReaderSurface surface_;
    std::shared_ptr<WebReaderCoordinator> coordinator_;
    std::unique_ptr<WebReaderSurfaceView> view_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<OffscreenWebView> offscreen_;
    int failures_ = 0;
    int finishes_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> links_;
    std::vector<std::string> pathChanges_;
    std::vector<ScrollReport> scrolls_;
};

TEST_F(WebReaderSurfaceWebViewTest, TheBookLoadsAsOneScrollOfItsChapters) {
    open();
    EXPECT_EQ(coordinator_->lastPath(), spine[0]);
    EXPECT_EQ(pathChanges_, std::vector<std::string>{spine[0]});
    EXPECT_EQ(evaluate("document.querySelectorAll('[data-quillary-path]').length"), std::size(spine));
    EXPECT_TRUE(coordinator_->ready);
    EXPECT_EQ(evaluate("typeof RTCPeerConnection"), "undefined");
    // Nothing opens a window, for a chapter or for the web.
    EXPECT_EQ(evaluate("window.open('quillary://book/OEBPS/0001.xhtml') === null"), true);
    EXPECT_EQ(evaluate("window.open('https://example.com/') === null"), true);
    ui::testing::runFor(200ms);
    EXPECT_EQ(view_->webView()->uri(), "quillary://book/OEBPS/cover.xhtml");
    EXPECT_EQ(failures_, 0);
    // The view is the host's content.
    EXPECT_EQ(view_->widget().content().gobj(), view_->webView()->webView()->widget());
}

TEST_F(WebReaderSurfaceWebViewTest, LinksToOtherChaptersReachLinkSelected) {
    open();
    const std::string before = view_->webView()->uri();
    clickLink("OEBPS/xnotes.xhtml", "0006.xhtml#n.0006.1");
    clickLink("OEBPS/loft.xhtml", "#t.0001.");
    ASSERT_TRUE(waitFor([&] { return links_.size() >= 2; }));
    ui::testing::runFor(300ms);
    using Link = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(links_, (std::vector<Link>{{"OEBPS/0006.xhtml", "n.0006.1"},
                                         {"OEBPS/0001.xhtml", "t.0001.メジャーなEPUBリーダのMathJaxサポート"}}));
    EXPECT_EQ(view_->webView()->uri(), before);
    EXPECT_EQ(finishes_, 1);
    EXPECT_EQ(failures_, 0);

    // The owner answers with the anchor: the line of the chapter's element comes to the top (the
    // element is a link inside its line, a few pixels below the line's top).
    surface_.scrollPosition = catalog::PublicationPage{SharedText(links_[0].first), 0, 0, std::nullopt};
    surface_.scrollAnchor = links_[0].second;
    surface_.requestID = 1;
    update();
    const std::string top = "document.getElementById('n.0006.1').getBoundingClientRect().top";
    ASSERT_TRUE(waitFor([&] {
        const double value = evaluate(top).get<double>();
        return value > -1 && value < 10;
    })) << evaluate(top).dump();
}

TEST_F(WebReaderSurfaceWebViewTest, ScrollingIsReportedOnce180msAfterItStops) {
    open();
    ui::testing::runFor(400ms);
    scrolls_.clear();
    // Five steps 40 ms apart; the page notes when each scroll event came.
    evaluate(
        "globalThis.scrollTimes = []; addEventListener('scroll', () => scrollTimes.push(Date.now()));"
        "for (let step = 1; step <= 5; ++step) setTimeout(() => scrollBy(0, 150), step * 40); undefined");
    ASSERT_TRUE(waitFor([&] { return !scrolls_.empty(); }));
    ui::testing::runFor(1s);
    const std::vector<double> times = evaluate("scrollTimes").get<std::vector<double>>();
    ASSERT_FALSE(times.empty());
    // One report for every pause of 180 ms or more between scroll events (one when the page kept
    // up), each no sooner than 180 ms after the last event before it.
    std::size_t pauses = 1;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] >= 180) ++pauses;
    EXPECT_EQ(scrolls_.size(), pauses);
    const double last = times.back();
    const double reported = std::chrono::duration<double, std::milli>(scrolls_.back().at.time_since_epoch()).count();
    EXPECT_GE(reported - last, 180 - 2);  // the two clocks read milliseconds apart
    const Json position = evaluate("quillaryScroll.position()");
    EXPECT_EQ(scrolls_.back().path, position["path"]);
    EXPECT_EQ(scrolls_.back().offset, position["textOffset"]);
}

TEST_F(WebReaderSurfaceWebViewTest, AScrollToAnOffsetOfTheThirdChapterPutsItsLineAtTheTop) {
    open();
    const std::string path = spine[2];
    const std::string text = evaluate("probeText(" + quoted(path) + ")").get<std::string>();
    ASSERT_GT(text.size(), 400u);
    // An offset inside a line of a long paragraph, 150 UTF-16 units in.
    const std::int64_t offset = 150;
    surface_.scrollPosition = catalog::PublicationPage{SharedText(path), 0, offset, std::nullopt};
    surface_.requestID = 1;
    update();
    ASSERT_TRUE(waitFor([&] { return std::abs(probeAt(path, offset)["top"].get<double>()) < 1; }))
        << probeAt(path, offset).dump();
    const Json asked = probeAt(path, offset);
    const Json position = evaluate("quillaryScroll.position()");
    ASSERT_EQ(position["path"], path);
    const std::int64_t answered = position["textOffset"].get<std::int64_t>();
    EXPECT_LE(answered, offset);
    const Json found = probeAt(path, answered);
    EXPECT_NEAR(found["top"].get<double>(), asked["top"].get<double>(), 1) << found.dump() << asked.dump();
    // The report after the scroll names the same place.
    ASSERT_TRUE(waitFor([&] { return !scrolls_.empty() && scrolls_.back().path == path; }));
    EXPECT_EQ(scrolls_.back().offset, answered);
}

TEST_F(WebReaderSurfaceWebViewTest, MarksShowAsHighlightsAndAFontSizeAppliesWithoutAReload) {
    open();
    const std::string path = spine[1];
    // A match in the chapter's first paragraph, as the search would mark it (UTF-16 offsets).
    const std::int64_t start =
        evaluate("probeText(" + quoted(path) + ").indexOf('主要EPUBリーダ')").get<std::int64_t>();
    ASSERT_GT(start, 0);
    marks_.setMarks(folder_, path, {TextRange{start, start + 9}});
    const std::string highlighted =
        "(() => { const h = CSS.highlights.get('quillary-search'); return h ? [...h].map((r) => r.toString()) : null; "
        "})()";
    ASSERT_TRUE(waitFor([&] { return evaluate(highlighted).is_array(); }));
    const Json ranges = evaluate(highlighted);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], "主要EPUBリーダ");

    evaluate("globalThis.loadedBefore = performance.timeOrigin; undefined");
    const std::string paragraph = "document.querySelector('[data-quillary-path=" + quoted(path) + "] p')";
    const double before = evaluate("parseFloat(getComputedStyle(" + paragraph + ").fontSize)").get<double>();
    surface_.typography = catalog::ReadingTypography(std::nullopt, 30);
    update();
    ASSERT_TRUE(waitFor([&] {
        return evaluate("parseFloat(getComputedStyle(" + paragraph + ").fontSize)").get<double>() == 30;
    })) << before;
    EXPECT_EQ(evaluate("globalThis.loadedBefore === performance.timeOrigin"), true);
    EXPECT_EQ(finishes_, 1);
    EXPECT_EQ(evaluate(highlighted), ranges);  // the marks stay

    // A picture of the scrolled view with the highlighted match and the larger font.
    if (const char* screenshots = std::getenv("QUILLARY_SCREENSHOT_DIR")) {
        evaluate(
            "(() => { const r = [...CSS.highlights.get('quillary-search')][0];"
            " scrollBy(0, r.getBoundingClientRect().top - 120); })(); undefined");
        ui::testing::runFor(500ms);
        auto snapshot = spawn(*main_, view_->webView()->webView()->snapshotPNG(800));
        ASSERT_TRUE(waitFor([&] { return snapshot.isDone(); }));
        files::writeFileAtomically(fs::path(screenshots) / "web-reader-scrolled-highlight.png", snapshot.result());
    }
}

TEST_F(WebReaderSurfaceWebViewTest, TheCoordinatorDrivesAnOffscreenViewOfTheImportSide) {
    WebReaderCoordinator coordinator(WebReaderEnvironment::standard(*main_));
    int finished = 0;
    int failed = 0;
    coordinator.finished = [&] { ++finished; };
    coordinator.failed = [&] { ++failed; };
    offscreen_ = std::make_unique<OffscreenWebView>(*main_, OffscreenWebViewOptions{});
    offscreen_->serveScheme(std::string(PublicationScheme::scheme),
                            std::make_shared<PublicationScheme>(folder_, false, *main_));
    document_import::PublicationPageCoordinator& page = coordinator;
    page.loadPage(offscreen_->view(), spine[1]);
    ASSERT_TRUE(waitFor([&] { return finished > 0 || failed > 0; }));
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(page.documentLoaded());
    EXPECT_EQ(coordinator.lastPath(), spine[1]);
    // A missing chapter fails.
    page.loadPage(offscreen_->view(), "OEBPS/missing.xhtml");
    ASSERT_TRUE(waitFor([&] { return failed > 0; }));
    EXPECT_EQ(finished, 1);
    coordinator.tearDown(*coordinator.boundView());
}

}  // namespace
}  // namespace quillary::web_reader::web_reader_surface_web_view_test
