// The page scripts in real WebKit views under Xvfb (600 × 830 and resized), their messages coming
// back through the native dispatch: page starts and headings, fixed-layout pages, the report's
// debounce, presentation requests, taps, the shared text walk and the WebRTC removal; small
// chapters kept here and books of the public corpus. Fails on any warning or critical.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/web_reader/page_scripts.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/script_messages.h"
#include "app/web_reader/tests/support/corpus_book.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::web_reader::page_scripts_web_view_test {
namespace {

namespace fs = std::filesystem;
using document_import::ChapterMeasurement;
using document_import::ContentsEntry;

// A PNG of 2 × 3 red pixels.
constexpr const char* smallPNGBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGP4z8AARAwoFABE0AX7pM/egAAAAABJRU5ErkJggg==";

// The book folder server, holding back every request whose URI holds "hold" until the view stops.
class HoldingScheme final : public SchemeHandler {
public:
    HoldingScheme(fs::path folder, Executor& main)
        : inner_(std::make_shared<PublicationScheme>(std::move(folder), false, main)) {}
    void start(std::shared_ptr<SchemeTask> task) override {
        if (task->uri().find("hold") != std::string::npos) {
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

// One view with the page scripts of `setup`, its messages dispatched to itself.
class ReadingView final : public ScriptMessageTarget {
public:
    // Off screen, or in a shown window: only a shown view renders, and only a view that renders
    // tells its page of a resize.
    ReadingView(Executor& main, const fs::path& folder, const PageScriptSetup& setup, int width, int height,
                bool shown) {
        OffscreenWebViewOptions options;
        options.scripts = pageUserScripts(PageScripts::shared(), setup);
        options.pageScripts = true;
        options.width = width;
        options.height = height;
        if (shown) {
            view = std::make_unique<WebView>(main, options);
            window_ = gtk_window_new();
            gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 1000);
            gtk_widget_set_halign(view->widget(), GTK_ALIGN_START);
            gtk_widget_set_valign(view->widget(), GTK_ALIGN_START);
            gtk_widget_set_size_request(view->widget(), width, height);
            gtk_window_set_child(GTK_WINDOW(window_), view->widget());
            gtk_window_present(GTK_WINDOW(window_));
        } else {
            view = std::make_unique<OffscreenWebView>(main, options);
        }
        scheme = std::make_shared<HoldingScheme>(folder, main);
        view->serveScheme(std::string(PublicationScheme::scheme), scheme);
        callbacks.layoutChanged = [this](const std::string&, const ChapterMeasurement& measurement) {
            measurements.push_back(measurement);
        };
        callbacks.contentTappedAt = [this](double x, double y) { taps.push_back({x, y}); };
        callbacks.contentTapped = [this] { taps.push_back({-1, -1}); };
        callbacks.pressedOnText = [this](bool over) { presses.push_back(over); };
        callbacks.selectionChanged = [this](bool notEmpty) { selections.push_back(notEmpty); };
        addScriptMessageHandlers(*view, *this, {"readingTap", "readingSelection", "readingPress"});
        // Every measurement posted, and what the dispatch makes of it.
        view->addMessageHandler("pagination", UserScript::World::client, [this](const Json& body) {
            posted.push_back(body);
            dispatchScriptMessage(*this, "pagination", body, view->uri());
        });
    }
    ~ReadingView() override {
        view->removeAllMessageHandlers();
        if (window_) {
            gtk_window_set_child(GTK_WINDOW(window_), nullptr);
            gtk_window_destroy(GTK_WINDOW(window_));
        }
    }

    void resize(int width, int height) {
        if (window_)
            gtk_widget_set_size_request(view->widget(), width, height);
        else
            static_cast<OffscreenWebView&>(*view).resize(width, height);
    }

    const ReadingCallbacks& readingCallbacks() const override { return callbacks; }
    bool documentLoaded() const override { return view->loadFinished(); }
    std::optional<std::string> lastPath() const override { return path; }
    void clearScrollAnchor() override {}

    void load(const std::string& chapter) {
        path = chapter;
        measurements.clear();
        posted.clear();
        view->load(std::string(PublicationScheme::bookURLPrefix) + chapter);
    }

    std::unique_ptr<WebView> view;
    std::shared_ptr<HoldingScheme> scheme;
    ReadingCallbacks callbacks;
    std::optional<std::string> path;
    std::vector<ChapterMeasurement> measurements;
    std::vector<Json> posted;
    std::vector<std::pair<double, double>> taps;
    std::vector<bool> presses;
    std::vector<bool> selections;

private:
    GtkWidget* window_ = nullptr;
};

// For page `page` (shown), whether the first character the page shows is the one at its start:
// the first non-blank character at or after the start is on the paper, the last one before it
// is not. The walk is the Part's rule written once more, as the test's own oracle.
constexpr const char* firstShownCheck = R"JS((() => {
  const start = %START%;
  const flow = document.getElementById('quillary-flow');
  const paper = document.getElementById('quillary-paper').getBoundingClientRect();
  const nodes = [];
  const walker = document.createTreeWalker(flow, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode())
    if (!n.parentElement.closest('script, style, noscript')) nodes.push(n);
  const at = (offset) => {
    let cursor = 0;
    for (const node of nodes) {
      if (offset < cursor + node.data.length) return [node, offset - cursor];
      cursor += node.data.length;
    }
    return null;
  };
  const total = nodes.reduce((sum, node) => sum + node.data.length, 0);
  const visible = (offset) => {
    const [node, index] = at(offset);
    const range = document.createRange();
    range.setStart(node, index);
    range.setEnd(node, index + 1);
    for (const box of range.getClientRects()) {
      const x = box.left + box.width / 2, y = box.top + box.height / 2;
      if (box.width > 0 && x > paper.left && x < paper.right && y > paper.top && y < paper.bottom) return true;
    }
    return false;
  };
  const blank = (offset) => /\s/.test(at(offset)[0].data[at(offset)[1]]);
  let next = start;
  while (next < total && blank(next)) ++next;
  let before = start - 1;
  while (before >= 0 && blank(before)) --before;
  const describe = (offset) => {
    if (offset < 0) return '';
    const [node, index] = at(offset);
    return node.data.slice(Math.max(0, index - 10), index + 10) + ' @' + index;
  };
  return { shown: next >= total || visible(next), beforeHidden: before < 0 || !visible(before),
           next: describe(next), before: describe(before) };
})())JS";

class PageScriptsWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
    }
    void TearDown() override {
        views_.clear();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    fs::path folder() const { return books_.path() / "Books" / "5D6E7F80-91A2-4B3C-8D4E-5F60718293A4"; }
    void write(const std::string& path, const std::string& content) {
        books_.write(fs::relative(folder() / path, books_.path()), content);
    }
    void writeChapter(const std::string& path, const std::string& body, const std::string& head = "") {
        write(path, "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\"/>" +
                        head + "</head><body>" + body + "</body></html>");
    }
    // Unpacks an EPUB of the corpus into the book folder; false without the corpus.
    bool unpackCorpusBook(const std::string& name) { return testing::unpackCorpusEPUB(name, folder()); }

    ReadingView& makeView(const PageScriptSetup& setup, int width = 600, int height = 830, bool shown = false) {
        views_.push_back(std::make_unique<ReadingView>(*main_, folder(), setup, width, height, shown));
        return *views_.back();
    }
    static PageScriptSetup paginated() {
        PageScriptSetup setup;
        setup.paginated = true;
        return setup;
    }

    // The limit only keeps a broken WebKit from hanging the program.
    bool waitFor(const std::function<bool()>& done) { return ui::testing::runUntil(done, std::chrono::seconds(60)); }
    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(*main_, std::move(task));
        if (!waitFor([&] { return handle.isDone(); })) throw std::runtime_error("the task did not end");
        return handle.result();
    }
    Json evaluate(ReadingView& view, std::string script, UserScript::World world = UserScript::World::client) {
        return run(view.view->evaluate(std::move(script), world));
    }
    // Waits in the page; the page's own timers are ordered, so a report due sooner is sent first.
    void pageWait(ReadingView& view, int milliseconds) {
        run(view.view->callAsyncFunction("await new Promise((resolve) => setTimeout(resolve, wait));",
                                         Json{{"wait", milliseconds}}));
    }
    // Loads a chapter and waits for its first measurement.
    const ChapterMeasurement& loadMeasured(ReadingView& view, const std::string& path) {
        view.load(path);
        if (!waitFor([&] { return !view.measurements.empty() || view.view->loadFailed(); }) ||
            view.measurements.empty())
            throw std::runtime_error("no measurement of " + path);
        return view.measurements.front();
    }
    // A view that does not render (off screen, or shown under Xvfb without a compositor's frames)
    // runs no rendering update, where WebKit sends the window's resize event: after a real change
    // of size, the test sends it.
    void sendResize(ReadingView& view) { evaluate(view, "window.dispatchEvent(new Event('resize'))"); }
    void show(ReadingView& view, std::int64_t page) {
        evaluate(view, "globalThis.quillaryPagination.show(" + std::to_string(page) + ")");
    }
    // Every page of the measured chapter starts where the page shows its first character.
    void expectEveryPageStartsAtItsFirstCharacter(ReadingView& view, const ChapterMeasurement& measurement,
                                                  const std::string& what) {
        for (std::size_t page = 0; page < measurement.starts.size(); ++page) {
            if (page > 0 && measurement.starts[page] == measurement.starts[page - 1]) continue;  // no text
            show(view, static_cast<std::int64_t>(page));
            std::string check = firstShownCheck;
            check.replace(check.find("%START%"), 7, std::to_string(measurement.starts[page]));
            const Json answer = evaluate(view, check);
            EXPECT_EQ(answer.value("shown", false), true) << what << " page " << page << answer.dump();
            EXPECT_EQ(answer.value("beforeHidden", false), true) << what << " page " << page << answer.dump();
        }
    }

    test_support::TemporaryFolder books_;
    std::unique_ptr<GLibMainExecutor> main_;
    std::vector<std::unique_ptr<ReadingView>> views_;
};

TEST_F(PageScriptsWebViewTest, AChapterWithoutTextIsOnePageAndAnImagePageTakesTheStartBeforeIt) {
    write("Images/a.png", std::string(asText(base64Decode(smallPNGBase64).value_or(Bytes()))));
    writeChapter("Text/empty.xhtml", "<div><p></p></div>");
    writeChapter("Text/image.xhtml",
                 "<p>First</p><div style=\"break-before:column\"><img src=\"../Images/a.png\" "
                 "style=\"width:500px;height:700px\"/></div><p style=\"break-before:column\">Third</p>");
    ReadingView& view = makeView(paginated());
    EXPECT_EQ(loadMeasured(view, "Text/empty.xhtml").starts, std::vector<std::int64_t>{0});
    const ChapterMeasurement& measurement = loadMeasured(view, "Text/image.xhtml");
    EXPECT_EQ(measurement.starts, (std::vector<std::int64_t>{0, 0, 5}));
    // The geometry of the paper and its flow.
    EXPECT_EQ(evaluate(view,
                       "(() => { const r = document.getElementById('quillary-flow').getBoundingClientRect();"
                       " return [r.left, r.top, r.width, r.height]; })()"),
              json::parse("[32,32,536,766]"));
}

TEST_F(PageScriptsWebViewTest, EveryPageOfALongChapterStartsAtItsFirstCharacterAlsoWhenResized) {
    if (!unpackCorpusBook("moby-dick.epub")) GTEST_SKIP() << "no corpus";
    ReadingView& view = makeView(paginated());
    const ChapterMeasurement measurement = loadMeasured(view, "OPS/chapter_054.xhtml");
    ASSERT_GT(measurement.starts.size(), 10u);
    for (std::size_t page = 1; page < measurement.starts.size(); ++page)
        EXPECT_GE(measurement.starts[page], measurement.starts[page - 1]);
    expectEveryPageStartsAtItsFirstCharacter(view, measurement, "600 × 830");
    ASSERT_FALSE(measurement.headings.empty());
    EXPECT_EQ(measurement.headings[0].title, "Chapter 54. The Town-Ho’s Story.");
    EXPECT_EQ(measurement.headings[0].level, 1);
    EXPECT_EQ(measurement.headings[0].page, 0);

    // A wider, lower view scales the paper. (This book's style sheet asks for the viewport's size,
    // so its text may flow anew: measured again.)
    view.resize(1000, 700);
    ASSERT_TRUE(waitFor([&] { return evaluate(view, "innerWidth") == Json(1000); }));
    const auto resized = ChapterMeasurement::fromMessage(evaluate(view, "globalThis.quillaryPagination.measure()"));
    ASSERT_TRUE(resized);
    expectEveryPageStartsAtItsFirstCharacter(view, *resized, "1000 × 700");
    // Letterboxed: 700 high, centred across the 1000.
    EXPECT_EQ(evaluate(view,
                       "(() => { const r = document.getElementById('quillary-paper').getBoundingClientRect();"
                       " return [Math.round(r.left), Math.round(r.top), Math.round(r.height)]; })()"),
              json::parse("[247,0,700]"));
}

TEST_F(PageScriptsWebViewTest, EveryPageOfAJapaneseChapterStartsAtItsFirstCharacter) {
    if (!unpackCorpusBook("jlreq-in-japanese.epub")) GTEST_SKIP() << "no corpus";
    ReadingView& view = makeView(paginated());
    const ChapterMeasurement measurement =
        loadMeasured(view, "OEBPS/xhtml/considerations_in_designing_the_kihonhanmen.xhtml");
    ASSERT_GT(measurement.starts.size(), 3u);
    expectEveryPageStartsAtItsFirstCharacter(view, measurement, "jlreq");
}

TEST_F(PageScriptsWebViewTest, HeadingsAreNumberedAmongAllAndTheirLevelsClamped) {
    writeChapter("Text/headings.xhtml",
                 "<h1></h1><h2>Second</h2><div role=\"heading\">Role</div>"
                 "<div role=\"heading\" aria-level=\"9\">Deep</div><h3 id=\"own\">Own</h3>"
                 "<p style=\"break-before:column\">next page</p><h4>Later</h4>");
    ReadingView& view = makeView(paginated());
    const ChapterMeasurement& measurement = loadMeasured(view, "Text/headings.xhtml");
    EXPECT_EQ(measurement.headings, (std::vector<ContentsEntry>{
                                        {"Second", 2, 0, "quillary-heading-1"},
                                        {"Role", 1, 0, "quillary-heading-2"},
                                        {"Deep", 5, 0, "quillary-heading-3"},
                                        {"Own", 3, 0, "own"},
                                        {"Later", 4, 1, "quillary-heading-5"},
                                    }));
    EXPECT_EQ(evaluate(view, "globalThis.quillaryPagination.pageForAnchor('quillary-heading-5')"), Json(1));
    EXPECT_EQ(evaluate(view, "globalThis.quillaryPagination.pageForAnchor('missing')"), Json(0));
    EXPECT_EQ(evaluate(view, anchorLookupScript("own")), Json(0));
}

TEST_F(PageScriptsWebViewTest, FixedLayoutPagesFitTheViewAndReportOnePageAtOnce) {
    writeChapter("Text/page.xhtml", "<h2>Plate</h2><p>text</p>");
    write("Text/page.svg",
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 300 400\"><rect width=\"300\" "
          "height=\"400\" fill=\"red\"/></svg>");
    PageScriptSetup setup = paginated();
    setup.fixedLayout = catalog::FixedPageLayout{1200, 1600, catalog::PagePlacement::automatic};
    ReadingView& page = makeView(setup);
    page.load("Text/page.xhtml");
    // Posted as soon as the document is parsed, which is before it has finished loading: the
    // dispatch counts it only when it comes after.
    ASSERT_TRUE(waitFor([&] { return !page.posted.empty(); }));
    EXPECT_EQ(page.posted[0]["starts"], json::parse("[0]"));
    EXPECT_EQ(page.posted[0]["headings"],
              json::parse(R"([{"title":"Plate","level":2,"page":0,"anchor":"quillary-heading-0"}])"));
    EXPECT_EQ(page.posted[0]["path"], Json("Text/page.xhtml"));
    ASSERT_TRUE(waitFor([&] { return page.view->loadFinished(); }));
    EXPECT_EQ(evaluate(page, "globalThis.quillaryPagination.currentPage"), Json(0));
    // Scaled by a half, centred: 600 × 800 at (0, 15); the pagination script stayed out.
    EXPECT_EQ(evaluate(page,
                       "(() => { const r = document.body.getBoundingClientRect();"
                       " return [r.left, r.top, r.width, r.height]; })()"),
              json::parse("[0,15,600,800]"));
    EXPECT_EQ(evaluate(page, "getComputedStyle(document.body).transform"), Json("matrix(0.5, 0, 0, 0.5, 0, 0)"));
    EXPECT_EQ(evaluate(page, "document.getElementById('quillary-flow') === null"), Json(true));

    setup.fixedLayout = catalog::FixedPageLayout{300, 400, catalog::PagePlacement::automatic};
    ReadingView& svg = makeView(setup);
    svg.load("Text/page.svg");
    ASSERT_TRUE(waitFor([&] { return !svg.posted.empty() && svg.view->loadFinished(); }));
    EXPECT_EQ(svg.posted[0]["starts"], json::parse("[0]"));
    EXPECT_EQ(svg.posted[0]["path"], Json("Text/page.svg"));
    // Resized to twice its size, not transformed.
    EXPECT_EQ(evaluate(svg,
                       "(() => { const r = document.documentElement.getBoundingClientRect();"
                       " return [r.left, r.top, r.width, r.height]; })()"),
              json::parse("[0,15,600,800]"));
    EXPECT_EQ(evaluate(svg, "getComputedStyle(document.documentElement).transform"), Json("none"));
    svg.resize(300, 300);
    ASSERT_TRUE(waitFor([&] { return evaluate(svg, "innerWidth") == Json(300); }));
    sendResize(svg);
    ASSERT_TRUE(
        waitFor([&] { return evaluate(svg, "document.documentElement.getBoundingClientRect().width") == Json(225); }));
}

TEST_F(PageScriptsWebViewTest, AResizeRefitsThePaperAndABurstOfChangesIsReportedOnce) {
    std::string body;
    for (int i = 0; i < 40; ++i) body += "<p>Paragraph " + std::to_string(i) + " of a chapter that fills pages.</p>";
    writeChapter("Text/long.xhtml", body);
    ReadingView& view = makeView(paginated());
    loadMeasured(view, "Text/long.xhtml");
    ASSERT_TRUE(waitFor([&] { return view.view->loadFinished(); }));
    pageWait(view, 300);  // the reports of the load (fonts, images) are all in
    const std::size_t before = view.measurements.size();

    view.resize(300, 830);
    ASSERT_TRUE(waitFor([&] { return evaluate(view, "innerWidth") == Json(300); }));
    sendResize(view);
    ASSERT_TRUE(waitFor([&] {
        return evaluate(view, "document.getElementById('quillary-paper').style.transform") == Json("scale(0.5)");
    }));
    EXPECT_EQ(evaluate(view, "document.getElementById('quillary-paper').style.top"), Json("207.5px"));
    pageWait(view, 300);
    EXPECT_EQ(view.measurements.size(), before);

    const auto sent = std::chrono::steady_clock::now();
    evaluate(view,
             "(() => { const flow = document.getElementById('quillary-flow');"
             " for (let i = 0; i < 5; ++i) { const p = document.createElement('p'); p.textContent = 'more ' + i;"
             " flow.appendChild(p); } flow.firstChild.firstChild.data = 'Changed'; })()");
    ASSERT_TRUE(waitFor([&] { return view.measurements.size() > before; }));
    const auto arrived = std::chrono::steady_clock::now();
    pageWait(view, 300);
    EXPECT_EQ(view.measurements.size(), before + 1);
    // The page's timer cannot fire sooner than its delay after the last change.
    EXPECT_GE(arrived - sent, std::chrono::milliseconds(120));
}

TEST_F(PageScriptsWebViewTest, PresentationRequestsAnswerTheNewestAndNeedThePagination) {
    std::string body = "<p style=\"font-family:held\">Held font text</p><img src=\"../Images/hold.png\"/>";
    for (int i = 0; i < 60; ++i) body += "<p>Paragraph " + std::to_string(i) + " of a chapter that fills pages.</p>";
    writeChapter("Text/held.xhtml", body, "<style>@font-face{font-family:held;src:url(../Fonts/hold.woff)}</style>");
    writeChapter("Text/plain.xhtml", "<p>No pagination here</p>");
    ReadingView& view = makeView(paginated());
    view.load("Text/held.xhtml");
    ASSERT_TRUE(waitFor([&] { return view.scheme->held.size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return evaluate(view, "globalThis.quillaryPagination !== undefined") == Json(true); }));
    ASSERT_EQ(evaluate(view, "document.fonts.status"), Json("loading"));

    const PageScripts& scripts = PageScripts::shared();
    // Waiting for the font, a request has not moved the page; an immediate one moves it at once.
    auto waiting = spawn(*main_, requestPresentation(*view.view, scripts, 2, false, 1));
    EXPECT_EQ(evaluate(view, "globalThis.quillaryPagination.currentPage"), Json(0));
    auto immediate = spawn(*main_, requestPresentation(*view.view, scripts, 3, true, 2));
    EXPECT_EQ(evaluate(view, "globalThis.quillaryPagination.currentPage"), Json(3));
    ASSERT_TRUE(waitFor([&] { return waiting.isDone() && immediate.isDone(); }));
    EXPECT_EQ(immediate.result(), std::optional<std::int64_t>(3));
    EXPECT_EQ(waiting.result(), std::nullopt);  // a newer request started meanwhile
    run(settlePage(*view.view, scripts));
    EXPECT_EQ(evaluate(view, "document.getElementById('quillary-flow').style.transform"), Json("translateX(-1800px)"));

    PageScriptSetup plain;  // no pagination script
    ReadingView& bare = makeView(plain);
    bare.load("Text/plain.xhtml");
    ASSERT_TRUE(waitFor([&] { return bare.view->loadFinished(); }));
    for (int which = 0; which < 2; ++which) {
        try {
            if (which == 0)
                run(requestPresentation(*bare.view, scripts, 0, true, 1));
            else
                run(settlePage(*bare.view, scripts));
            ADD_FAILURE() << "no failure";
        } catch (const WebViewError& error) {
            EXPECT_EQ(error.kind(), WebViewError::Kind::evaluation);
            EXPECT_NE(error.message().find("Missing pagination"), std::string::npos) << error.message();
        }
    }
}

TEST_F(PageScriptsWebViewTest, OnlyAPlainClickIsATap) {
    writeChapter("Text/tap.xhtml",
                 "<p id=\"t\" style=\"font-size:40px;margin:0\">Some words to click on and select</p>"
                 "<p style=\"margin-top:200px\"><a id=\"l\" href=\"#t\" style=\"font-size:40px\">a link</a></p>");
    ReadingView& view = makeView({});
    view.load("Text/tap.xhtml");
    ASSERT_TRUE(waitFor([&] { return view.view->loadFinished(); }));
    // Synthetic pointer and mouse events at viewport points.
    const std::string events = R"JS(
      globalThis.press = (x, y) => document.elementFromPoint(x, y).dispatchEvent(new PointerEvent('pointerdown',
        { clientX: x, clientY: y, pointerType: 'mouse', bubbles: true }));
      globalThis.click = (x, y, detail) => document.elementFromPoint(x, y).dispatchEvent(new MouseEvent('click',
        { clientX: x, clientY: y, detail, bubbles: true }));
      globalThis.linkPoint = (() => { const r = document.getElementById('l').getBoundingClientRect();
        return [r.left + 5, r.top + r.height / 2]; })();
      undefined)JS";
    evaluate(view, events);
    evaluate(view, "press(40, 20); click(40, 20, 2)");  // the second click of a double click
    evaluate(view, "press(40, 20); click(40, 33, 1)");  // 13 px from the press
    evaluate(view, "press(...linkPoint); click(...linkPoint, 1)");
    evaluate(view,
             "(() => { const range = document.createRange(); range.selectNodeContents(document.getElementById('t'));"
             " document.getSelection().addRange(range); })()");
    ASSERT_TRUE(waitFor([&] { return view.selections == std::vector<bool>{true}; }));
    evaluate(view, "press(40, 20); click(40, 20, 1)");  // with text selected
    evaluate(view, "document.getSelection().removeAllRanges()");
    ASSERT_TRUE(waitFor([&] { return view.selections == std::vector<bool>{true, false}; }));
    EXPECT_TRUE(view.taps.empty());
    // Messages come in order: a plain click's tap is the first tap of all.
    evaluate(view, "press(300, 415); click(300, 427, 1)");  // 12 px still counts
    ASSERT_TRUE(waitFor([&] { return !view.taps.empty(); }));
    EXPECT_EQ(view.taps, (std::vector<std::pair<double, double>>{{0.5, 427.0 / 830}}));
    // The presses over text and off it.
    ASSERT_GE(view.presses.size(), 2u);
    EXPECT_TRUE(view.presses.front());
    EXPECT_FALSE(view.presses.back());
}

TEST_F(PageScriptsWebViewTest, ThePaginationAndScrollScriptsCountTheSameOffsets) {
    // Each paragraph starts a page; script, style and noscript text, comments and nesting between
    // them are where two walks could differ.
    const std::vector<std::string> texts = {"Alpha words", "Beta", "Gamma and more", "Delta", "Epsilon"};
    const std::vector<std::string> between = {
        "<script>var ignored = 'script text';</script>", "<style>.x{color:red}</style>",
        "<noscript>noscript text</noscript><!-- a comment -->",
        "<svg width=\"10\" height=\"10\"><style>rect{fill:red}</style><text>svg</text></svg>"};
    std::string body;
    std::vector<std::int64_t> expected;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        expected.push_back(offset);
        body += std::string(i == 0 ? "<p>" : "<p style=\"break-before:column\">") + "<span>" + texts[i] + "</span></p>";
        offset += static_cast<std::int64_t>(texts[i].size());
        if (i < between.size()) {
            body += between[i];
            if (i == 3) offset += 3;  // the SVG text counts
        }
    }
    // Room below the last paragraph to scroll it to the top, in the scrolled view only.
    writeChapter("Text/walk.xhtml", "<div class=\"pad\">" + body + "</div>",
                 "<style>[data-quillary-path] .pad{padding-bottom:3000px}</style>");
    ReadingView& paged = makeView(paginated());
    const ChapterMeasurement measurement = loadMeasured(paged, "Text/walk.xhtml");
    EXPECT_EQ(measurement.starts, expected);

    PageScriptSetup scrolled;
    scrolled.chapters = {{"Text/walk.xhtml", "<p>only the first chapter's own page is used</p>"}};
    ReadingView& scroll = makeView(scrolled);
    scroll.load("Text/walk.xhtml");
    ASSERT_TRUE(waitFor([&] { return scroll.view->loadFinished(); }));
    for (std::int64_t start : measurement.starts) {
        const Json position =
            evaluate(scroll, "globalThis.quillaryScroll.show('Text/walk.xhtml', " + std::to_string(start) +
                                 ", null); globalThis.quillaryScroll.position()");
        EXPECT_EQ(position.value("textOffset", std::int64_t(-1)), start);
    }
}

TEST_F(PageScriptsWebViewTest, PeerConnectionsAreGoneFromThePageWhileItsOwnScriptsRun) {
    writeChapter("Text/rtc.xhtml",
                 "<p id=\"t\">text</p><script>"
                 "document.body.dataset.before = typeof RTCPeerConnection;"
                 "try { window.RTCPeerConnection = function () {}; } catch (error) {}"
                 "try { Object.defineProperty(window, 'RTCPeerConnection', { value: 1 }); }"
                 " catch (error) { document.body.dataset.refused = 'yes'; }"
                 "document.body.dataset.after = typeof RTCPeerConnection;</script>");
    ReadingView& view = makeView(paginated());
    loadMeasured(view, "Text/rtc.xhtml");
    using World = UserScript::World;
    EXPECT_EQ(evaluate(view, "document.body.dataset.before", World::page), Json("undefined"));
    EXPECT_EQ(evaluate(view, "document.body.dataset.refused", World::page), Json("yes"));
    EXPECT_EQ(evaluate(view, "document.body.dataset.after", World::page), Json("undefined"));
    EXPECT_EQ(evaluate(view,
                       "(() => { const d = Object.getOwnPropertyDescriptor(window, 'webkitRTCPeerConnection');"
                       " return d !== undefined && !d.configurable && !d.writable && d.value === undefined; })()",
                       World::page),
              Json(true));
}

}  // namespace
}  // namespace quillary::web_reader::page_scripts_web_view_test
