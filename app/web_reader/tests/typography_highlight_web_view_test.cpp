// The typography script and the search highlight in real WebKit views under Xvfb, pages served by
// the book folder server. Fails on any warning or critical.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/web_reader/page_scripts.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/search_marks.h"
#include "app/web_reader/typography_style.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::web_reader::typography_highlight_web_view_test {
namespace {

namespace fs = std::filesystem;
using catalog::ReadingTypography;
using catalog::TextRange;
using Ranges = std::vector<TextRange>;

class TypographyHighlightWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
    }
    void TearDown() override {
        view_.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    fs::path folder() const { return books_.path() / "Books" / "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"; }
    void writeChapter(const std::string& path, const std::string& body) {
        books_.write(fs::relative(folder() / path, books_.path()),
                     "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\"/>"
                     "</head><body>" +
                         body + "</body></html>");
    }

    // A view with the given user scripts (client world, document end unless stated) showing `path`.
    WebView& load(const std::string& path, std::vector<UserScript> scripts) {
        OffscreenWebViewOptions options;
        options.scripts = std::move(scripts);
        options.pageScripts = true;
        view_ = std::make_unique<OffscreenWebView>(*main_, options);
        view_->serveScheme(std::string(PublicationScheme::scheme),
                           std::make_shared<PublicationScheme>(folder(), false, *main_));
        view_->load(std::string(PublicationScheme::bookURLPrefix) + path);
        if (!ui::testing::runUntil([&] { return view_->loadFinished() || view_->loadFailed(); },
                                   std::chrono::seconds(60)) ||
            view_->loadFailed())
            throw std::runtime_error("the page did not load: " + path);
        return *view_;
    }
    static UserScript clientScript(std::string source, UserScript::Time time = UserScript::Time::documentEnd) {
        return {std::move(source), time, UserScript::Frames::mainFrame, UserScript::World::client};
    }
    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(*main_, std::move(task));
        if (!ui::testing::runUntil([&] { return handle.isDone(); }, std::chrono::seconds(60)))
            throw std::runtime_error("the evaluation did not end");
        return handle.result();
    }
    Json evaluate(std::string script) { return run(view_->evaluate(std::move(script), UserScript::World::client)); }
    // The typography element of the page: how many there are and the text of the first.
    Json typographyElements() {
        return evaluate(
            "(() => { const all = document.querySelectorAll('#quillary-typography');"
            " return {count: all.length, text: all.length ? all[0].textContent : null,"
            " inHead: all.length ? all[0].parentNode === document.head : false}; })()");
    }
    // The ranges of the page's search highlight, each as the index of its start and end nodes among
    // the flow's text nodes and its offsets; null when there is no highlight.
    Json highlightRanges() {
        return evaluate(R"JS((() => {
  const highlight = CSS.highlights.get('quillary-search');
  if (!highlight) return null;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const nodes = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  return [...highlight].map((r) => ({start: nodes.indexOf(r.startContainer), startOffset: r.startOffset,
    end: nodes.indexOf(r.endContainer), endOffset: r.endOffset, text: r.toString()}));
})())JS");
    }

    test_support::TemporaryFolder books_{"quillary-typography-view"};
    std::unique_ptr<GLibMainExecutor> main_;
    std::unique_ptr<WebView> view_;
};

TEST_F(TypographyHighlightWebViewTest, TheUnsetScriptMakesOneEmptyElementAndALaterRunReplacesItsSheet) {
    writeChapter("a.xhtml", "<p>Call me Ishmael.</p>");
    load("a.xhtml", {clientScript(typographyUserScript(ReadingTypography()))});
    Json elements = typographyElements();
    EXPECT_EQ(elements["count"], 1);
    EXPECT_EQ(elements["text"], "");
    EXPECT_EQ(elements["inHead"], true);

    ReadingTypography large;
    large.fontSize = 30;
    evaluate(typographyUserScript(large));
    ReadingTypography serif("DejaVu Serif", 24);
    evaluate(typographyUserScript(serif));
    elements = typographyElements();
    EXPECT_EQ(elements["count"], 1);
    EXPECT_EQ(elements["text"], typographyStyleSheet(serif));
}

TEST_F(TypographyHighlightWebViewTest, AFamilyAndASizeShowInComputedStylesButNotInCode) {
    writeChapter("b.xhtml",
                 "<h1>Title</h1><p style=\"font-size:9px;font-family:monospace\">Text <span>inside</span></p>"
                 "<pre>pre <b>bold</b></pre><code>code</code>");
    const ReadingTypography typography("DejaVu Serif", 20);
    load("b.xhtml", {clientScript(typographyUserScript(typography))});
    const Json styles = evaluate(R"JS((() => {
  const style = (selector) => getComputedStyle(document.querySelector(selector));
  return {p: style('p').fontSize, span: style('span').fontSize, h1: style('h1').fontSize,
          family: style('p').fontFamily, spanFamily: style('span').fontFamily,
          preFamily: style('pre b').fontFamily, codeFamily: style('code').fontFamily};
})())JS");
    EXPECT_EQ(styles["p"], "20px");
    EXPECT_EQ(styles["span"], "20px");
    EXPECT_EQ(styles["h1"], "36px");
    EXPECT_EQ(styles["family"], "\"DejaVu Serif\"");
    EXPECT_EQ(styles["spanFamily"], "\"DejaVu Serif\"");
    EXPECT_NE(styles["preFamily"], "\"DejaVu Serif\"");
    EXPECT_NE(styles["codeFamily"], "\"DejaVu Serif\"");
}

TEST_F(TypographyHighlightWebViewTest, AFamilyThatTriesToEndItsStringStaysOneName) {
    writeChapter("c.xhtml", "<p>Words</p>");
    // A form feed ends a CSS string as a line feed does: left as it is, "body{display:none}"
    // would be read as a rule of its own.
    const std::string family = "Evil\f}body{display:none}";
    load("c.xhtml", {clientScript(typographyUserScript(ReadingTypography(family, std::nullopt)))});
    EXPECT_EQ(evaluate("getComputedStyle(document.body).display"), "block");
    EXPECT_EQ(evaluate("[...document.styleSheets].find((s) => s.ownerNode.id === 'quillary-typography')"
                       ".cssRules.length"),
              1);
    // The same sheet without the escape shows what it keeps out.
    Json unescaped = Json::object();
    unescaped["sheet"] = "body{font-family:\"" + family + "\"!important;}";
    run(
        view_->callAsyncFunction("const style = document.createElement('style'); style.textContent = sheet;"
                                 " document.head.appendChild(style);",
                                 unescaped));
    EXPECT_EQ(evaluate("getComputedStyle(document.body).display"), "none");
}

TEST_F(TypographyHighlightWebViewTest, AFixedLayoutPageIsLeftAlone) {
    writeChapter("d.xhtml", "<p>Page</p>");
    const catalog::FixedPageLayout layout{600, 800, catalog::PagePlacement::automatic};
    load("d.xhtml", {clientScript(initialPageScript(0, layout), UserScript::Time::documentStart),
                     clientScript(typographyUserScript(ReadingTypography("Serif", 30)))});
    EXPECT_EQ(typographyElements()["count"], 0);
    evaluate(typographyUserScript(ReadingTypography("Serif", 40)));
    EXPECT_EQ(typographyElements()["count"], 0);
}

TEST_F(TypographyHighlightWebViewTest, WebKitOffersCustomHighlights) {
    writeChapter("e.xhtml", "<p>x</p>");
    load("e.xhtml", {});
    EXPECT_EQ(evaluate("typeof CSS.highlights === 'object' && typeof Highlight === 'function' && "
                       "CSS.supports('selector(::highlight(x))')"),
              true);
}

TEST_F(TypographyHighlightWebViewTest, MarksBecomeRangesOfTheWalkedTextNodes) {
    // Text nodes: "Hello " (0–6), "big" (6–9), " world" (9–15); the script's text is not counted.
    writeChapter("f.xhtml", "<p>Hello <em>big</em> world<script>var hidden = 1;</script></p>");
    load("f.xhtml", {});
    // Across the inline element: one range from the first node into the second.
    EXPECT_EQ(evaluate(highlightScript(Ranges{{4, 8}}, std::nullopt)), true);
    Json ranges = highlightRanges();
    ASSERT_TRUE(ranges.is_array());
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0]["start"], 0);
    EXPECT_EQ(ranges[0]["startOffset"], 4);
    EXPECT_EQ(ranges[0]["end"], 1);
    EXPECT_EQ(ranges[0]["endOffset"], 2);
    EXPECT_EQ(ranges[0]["text"], "o bi");
    EXPECT_EQ(evaluate("document.querySelectorAll('#quillary-search-style').length"), 1);

    // Ending at a node's end stays in that node; marks outside the text, empty or reversed are
    // skipped, the rest kept.
    EXPECT_EQ(evaluate(highlightScript(Ranges{{0, 6}, {14, 99}, {8, 8}, {12, 10}, {-3, 2}, {9, 15}}, std::nullopt)),
              true);
    ranges = highlightRanges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0]["start"], 0);
    EXPECT_EQ(ranges[0]["end"], 0);
    EXPECT_EQ(ranges[0]["endOffset"], 6);
    EXPECT_EQ(ranges[1]["start"], 2);
    EXPECT_EQ(ranges[1]["startOffset"], 0);
    EXPECT_EQ(ranges[1]["text"], " world");
    EXPECT_EQ(evaluate("document.querySelectorAll('#quillary-search-style').length"), 1);

    // No marks take the highlight away.
    EXPECT_EQ(evaluate(highlightScript({}, std::nullopt)), true);
    EXPECT_TRUE(highlightRanges().is_null());
}

TEST_F(TypographyHighlightWebViewTest, AScrolledViewMarksTheSectionOfItsPath) {
    writeChapter("g.xhtml",
                 "<div data-quillary-path=\"Text/one.xhtml\"><p>same text</p></div>"
                 "<div data-quillary-path=\"Text/two.xhtml\"><p>same text</p></div>");
    load("g.xhtml", {});
    EXPECT_EQ(evaluate(highlightScript(Ranges{{5, 9}}, std::string("Text/two.xhtml"))), true);
    const Json ranges = highlightRanges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0]["start"], 1);
    EXPECT_EQ(ranges[0]["text"], "text");
}

TEST_F(TypographyHighlightWebViewTest, WithoutCustomHighlightsTheScriptAnswersFalseAndChangesNothing) {
    writeChapter("h.xhtml", "<p>Some words</p>");
    load("h.xhtml", {});
    evaluate("globalThis.Highlight = undefined; true");
    EXPECT_EQ(evaluate(highlightScript(Ranges{{0, 4}}, std::nullopt)), false);
    EXPECT_EQ(evaluate("document.querySelectorAll('#quillary-search-style').length"), 0);
}

}  // namespace
}  // namespace quillary::web_reader::typography_highlight_web_view_test
