// The Word scroll surface in real WebKit views under Xvfb: docx files saved by LibreOffice (kept
// in tests/word/) converted and shown beside the PDF pages DocumentPages renders from them, and
// small pages of our own for the page script's edge cases. Fails on any warning or critical.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/document_import/document_pages/document_pages.h"
#include "app/web_reader/word_scroll.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/source_paths.h"
#include "base/testing/temporary_folder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::web_reader::word_scroll_web_view_test {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const std::string& name) {
    return test_support::sourceDirectory() / "app" / "web_reader" / "tests" / "word" / name;
}

std::shared_ptr<const PDFDocument> renderedPages(const fs::path& docx) {
    const Bytes pdf = document_import::DocumentPages::renderText(document_import::loadAttributedDocument(docx),
                                                                 document_import::TextPageSetup::forLocale("en_GB"));
    return std::make_shared<const PDFDocument>(PDFDocument::open(pdf));
}

// Reads the page's text as the page script counts it, and the box of a character, in the page's world.
constexpr const char* wordProbes = R"JS(
  globalThis.probeText = () => { const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT |
      NodeFilter.SHOW_TEXT, { acceptNode: (n) => n.nodeType === Node.TEXT_NODE ? NodeFilter.FILTER_ACCEPT :
      (['script','style','noscript'].includes(n.localName) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP) });
    let text = ''; const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) { nodes.push([n, text.length]); text += n.data; }
    return { text, nodes }; };
  globalThis.probeTop = (offset) => { const { nodes } = probeText();
    for (const [node, start] of nodes) if (start + node.data.length > offset) { const r = document.createRange();
      r.setStart(node, offset - start); r.setEnd(node, offset - start + 1);
      const rects = Array.from(r.getClientRects()).filter((b) => b.width > 0 || b.height > 0);
      return (rects[0] || r.getBoundingClientRect()).top; }
    return null; };
  undefined)JS";

class WordScrollWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        main_ = std::make_unique<GLibMainExecutor>();
    }
    void TearDown() override {
        if (host_) host_->dismantle();
        host_.reset();
        if (window_) gtk_window_destroy(GTK_WINDOW(window_));
        while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(ui::testing::loggedProblems(), 0);
    }

    WordScrollEnvironment environment(std::function<fs::path(const fs::path&, const fs::path&)> convert = {}) {
        WordScrollEnvironment value = WordScrollEnvironment::standard(*main_);
        value.makeFolder = [this] { return makeWordFolder(root_.path() / "word"); };
        if (convert) value.writeHTML = std::move(convert);
        return value;
    }

    // Shows a surface in a window of 700 × 300 and waits until it is ready or failed.
    void open(WordScrollSurface surface, WordScrollEnvironment env) {
        surface.failed = [this] { ++failures; };
        surface.tapped = [this] { ++taps; };
        surface.changed = [this](std::int64_t page, std::int64_t offset) { changes.push_back({page, offset}); };
        host_ = std::make_unique<WordScrollHost>(surface, std::move(env));
        GtkWidget* widget = host_->make();
        host_->update(surface);
        window_ = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window_), 700, 300);
        gtk_window_set_child(GTK_WINDOW(window_), widget);
        gtk_window_present(GTK_WINDOW(window_));
        ASSERT_TRUE(waitFor([&] { return host_->coordinator().ready || failures > 0; }));
        ASSERT_EQ(failures, 0);
        evaluate(wordProbes);
    }
    void openDocument(const std::string& name, std::int64_t page = 0) {
        document_ = renderedPages(fixture(name));
        WordScrollSurface surface;
        surface.source = fixture(name);
        surface.document = document_;
        surface.page = page;
        open(surface, environment());
    }

    bool waitFor(const std::function<bool()>& done) { return ui::testing::runUntil(done, std::chrono::seconds(60)); }
    Json evaluate(std::string script) {
        auto handle = spawn(*main_, host_->view()->webView().evaluate(std::move(script), UserScript::World::page));
        if (!waitFor([&] { return handle.isDone(); })) throw std::runtime_error("the evaluation did not end");
        return handle.result();
    }
    std::vector<std::int64_t> starts() { return evaluate("quillaryWord.starts").get<std::vector<std::int64_t>>(); }
    void show(std::int64_t page, const std::string& offset = "null") {
        evaluate("quillaryWord.show(" + std::to_string(page) + "," + offset + ")");
    }
    Json position() { return evaluate("quillaryWord.position()"); }
    double topOf(std::int64_t offset) { return evaluate("probeTop(" + std::to_string(offset) + ")").get<double>(); }
    double scrollY() { return evaluate("scrollY").get<double>(); }
    std::string textAt(std::int64_t offset, int length) {
        return evaluate("probeText().text.substr(" + std::to_string(offset) + "," + std::to_string(length) + ")")
            .get<std::string>();
    }

    test_support::TemporaryFolder root_;
    std::unique_ptr<GLibMainExecutor> main_;
    std::shared_ptr<const PDFDocument> document_;
    std::unique_ptr<WordScrollHost> host_;
    GtkWidget* window_ = nullptr;
    int failures = 0;
    int taps = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> changes;
};

TEST_F(WordScrollWebViewTest, PageBreaksShowAsGapsAndEveryPageIsFoundAfterTheOneBefore) {
    openDocument("breaks.docx");
    ASSERT_EQ(document_->pageCount(), 3);
    const std::vector<std::int64_t> found = starts();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], 0);
    EXPECT_EQ(textAt(found[0], 24), "\nFirst page starts here.");  // the body's own line break first
    // Pages 2 and 3 begin with the same 48 characters: the third is found after the second.
    EXPECT_EQ(textAt(found[1], 69), "The quarterly report opens with the same long sentence on every page.");
    EXPECT_EQ(textAt(found[2], 69), "The quarterly report opens with the same long sentence on every page.");
    EXPECT_GT(found[2], found[1] + 69);
    EXPECT_NE(textAt(found[2] + 70, 60).find("gamma"), std::string::npos);

    // Two markers, each directly before its paragraph, 48 px high with a grey rule, holding no text.
    const Json markers = evaluate(R"JS(Array.from(document.querySelectorAll('[data-word-break]')).map((m) => {
        const s = getComputedStyle(m); return { next: m.nextElementSibling?.localName ?? '', text: m.textContent,
        height: s.height, rule: s.borderTopWidth + ' ' + s.borderTopStyle + ' ' + s.borderTopColor,
        margin: s.marginTop + ' ' + s.marginBottom }; }))JS");
    ASSERT_EQ(markers.size(), 2u) << markers.dump();
    for (const Json& marker : markers) {
        EXPECT_EQ(marker["next"], "p");
        EXPECT_EQ(marker["text"], "");
        EXPECT_EQ(marker["height"], "48px");
        EXPECT_EQ(marker["rule"], "1px solid rgb(204, 204, 204)");
        EXPECT_EQ(marker["margin"], "24px 24px");
    }
    EXPECT_EQ(evaluate("probeText().text.includes('\\uE000')"), Json(false));

    // show puts a page's first character 1 px above the top; position answers that page.
    for (std::int64_t page : {1, 2}) {
        show(page);
        EXPECT_NEAR(topOf(found[page]), -1, 0.5) << page;
        const Json at = position();
        EXPECT_EQ(at["page"], page) << at.dump();
        EXPECT_GE(at["offset"].get<std::int64_t>(), found[page]);
    }
    show(99);
    EXPECT_EQ(position()["page"], 2);
    show(-3);
    EXPECT_EQ(scrollY(), 0);
    EXPECT_EQ(position(), Json::parse(R"({"page":0,"offset":1})"));  // the first character that is not space
    show(0, std::to_string(found[2]));                               // an offset ignores the page
    EXPECT_EQ(position()["page"], 2);
    show(2, "0");  // offset 0: the very top
    EXPECT_EQ(scrollY(), 0);

    // With QUILLARY_SCREENSHOT_DIR set, the view scrolled to the first break is kept as a picture.
    if (const char* screenshots = std::getenv("QUILLARY_SCREENSHOT_DIR")) {
        evaluate("document.querySelector('[data-word-break]').scrollIntoView(); scrollBy(0, -150); undefined");
        auto snapshot = spawn(*main_, host_->view()->webView().snapshotPNG(700));
        ASSERT_TRUE(waitFor([&] { return snapshot.isDone(); }));
        files::writeFileAtomically(fs::path(screenshots) / "word-page-break.png", snapshot.result());
    }

    // A scroll is reported 180 ms after it ends.
    changes.clear();
    show(1);
    ASSERT_TRUE(waitFor([&] { return !changes.empty(); }));
    EXPECT_EQ(changes.back().first, 1);
    EXPECT_GE(changes.back().second, found[1]);
}

// The standard folders: in $XDG_RUNTIME_DIR/quillary-word (or the cache), which the web process reads.
TEST_F(WordScrollWebViewTest, TheFolderIsPrivateAndGoneAfterDismantle) {
    document_ = renderedPages(fixture("breaks.docx"));
    WordScrollSurface surface;
    surface.source = fixture("breaks.docx");
    surface.document = document_;
    open(surface, WordScrollEnvironment::standard(*main_));
    ASSERT_TRUE(host_->coordinator().temporary);
    const fs::path folder = *host_->coordinator().temporary;
    EXPECT_EQ(folder.parent_path(), currentWordFolderParent());
    for (const fs::path& path : {folder, folder.parent_path()}) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "word.html"));
    EXPECT_EQ(starts().size(), 3u);
    host_->dismantle();
    EXPECT_FALSE(fs::exists(folder));
}

// A show asked for in the same job that lets go of the view runs after the view has gone.
TEST_F(WordScrollWebViewTest, AShowAskedJustBeforeTheViewGoesIsDropped) {
    openDocument("breaks.docx");
    WordScrollSurface request = host_->value;
    request.requestID = 42;
    request.page = 2;
    host_->update(request);
    host_->dismantle();
    host_.reset();
    ui::testing::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(failures, 0);
}

TEST_F(WordScrollWebViewTest, AJapaneseDocumentMapsItsPages) {
    openDocument("japanese.docx");
    ASSERT_EQ(document_->pageCount(), 3);
    const std::vector<std::int64_t> found = starts();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(textAt(found[0], 5), "\n吾輩は猫");
    EXPECT_EQ(textAt(found[1], 4), "何でも薄");
    EXPECT_EQ(textAt(found[2], 4), "吾輩はこ");
}

// Our own page and page texts, through the real view and a conversion that writes the page.
class WordScrollPageTest : public WordScrollWebViewTest {
protected:
    static std::function<fs::path(const fs::path&, const fs::path&)> writing(std::string html) {
        return [html](const fs::path&, const fs::path& target) {
            files::writeFileAtomically(target,
                                       ByteView(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()));
            return target;
        };
    }
    // A view of `html` whose pages have `texts`, made as the host makes its own.
    void openPage(const std::vector<std::string>& texts, const std::string& body) {
        coordinator_ = std::make_shared<WordScrollCoordinator>(
            environment(writing("<!DOCTYPE html><html><body>" + body + "</body></html>")));
        coordinator_->failed = [this] { ++failures; };
        view_ = WordWebView::make(*main_, pagesScript(texts, WordScripts::shared().word), coordinator_);
        coordinator_->startLoading(view_, "/nowhere.docx");
        window_ = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window_), 700, 300);
        gtk_window_set_child(GTK_WINDOW(window_), view_->webView().widget());
        gtk_window_present(GTK_WINDOW(window_));
        ASSERT_TRUE(waitFor([&] { return coordinator_->ready || failures > 0; }));
        ASSERT_EQ(failures, 0);
    }
    void TearDown() override {
        if (coordinator_ && view_) coordinator_->dismantle(*view_);
        WordScrollWebViewTest::TearDown();
    }
    Json evaluatePage(std::string script) {
        auto handle = spawn(*main_, view_->webView().evaluate(std::move(script), UserScript::World::page));
        if (!waitFor([&] { return handle.isDone(); })) throw std::runtime_error("the evaluation did not end");
        return handle.result();
    }
    std::shared_ptr<WordScrollCoordinator> coordinator_;
    std::shared_ptr<WordWebView> view_;
};

TEST_F(WordScrollPageTest, PagesWithoutTextStartAtTheirEstimateNeverBeforeThePageBefore) {
    // 100 characters of text; the page texts' lengths without spaces are 12, 0, 20 and 2.
    const std::string body =
        "<p>" + std::string(10, 'a') + "</p><p>" + std::string(60, 'b') + "</p><p>" + std::string(30, 'z') + "</p>";
    openPage({"   not in the page  ", "", std::string(20, 'q'), "zz"}, body);
    const auto found = evaluatePage("quillaryWord.starts").get<std::vector<std::int64_t>>();
    // Page 0: not found, yet 0. Page 1: no text, at 100 × 12 / 34 → 35. Page 2: not found, at
    // 35 as well. Page 3: "zz" found at offset 70.
    EXPECT_EQ(found, (std::vector<std::int64_t>{0, 35, 35, 70}));

    // An estimate before the page before it (100 × 12 / 112 → 11 < 70) is raised to it.
    coordinator_->dismantle(*view_);
    view_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
    window_ = nullptr;
    openPage({std::string(10, 'a'), "zz", std::string(100, 'q')}, body);
    EXPECT_EQ(evaluatePage("quillaryWord.starts").get<std::vector<std::int64_t>>(),
              (std::vector<std::int64_t>{0, 70, 70}));
}

TEST_F(WordScrollPageTest, APDFWithoutPagesGivesOneStartAndPageZeroEverywhere) {
    WordScrollSurface surface;
    surface.source = "/nowhere.docx";
    const std::string html =
        "<!DOCTYPE html><html><body>" + std::string(40, 'x') + "<p style=\"height:3000px\">y</p></body></html>";
    open(surface, environment([html](const fs::path&, const fs::path& target) {
             files::writeFileAtomically(target,
                                        ByteView(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()));
             return target;
         }));
    EXPECT_EQ(starts(), std::vector<std::int64_t>{0});
    show(5);
    EXPECT_EQ(scrollY(), 0);
    evaluate("scrollTo(0, 800)");
    EXPECT_EQ(position()["page"], 0);
}

TEST_F(WordScrollPageTest, ALinkClickGoesNowhereAndFailsNothingWhileATextClickIsATap) {
    openPage({"Some"},
             "<p id=\"t\">Some text <a id=\"l\" href=\"other.html\">a link</a></p>"
             "<p><a id=\"w\" href=\"https://example.com/\">web</a> <button id=\"b\">b</button></p>");
    int taps = 0;
    coordinator_->tapped = [&] { ++taps; };
    const std::string uri = view_->webView().uri();
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    evaluatePage(
        "document.getElementById('l').click(); document.getElementById('w').click();"
        "document.getElementById('b').click(); undefined");
    evaluatePage("document.getElementById('t').dispatchEvent(new MouseEvent('click', { bubbles: true }))");
    ASSERT_TRUE(waitFor([&] { return taps == 1; }));
    ui::testing::runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(taps, 1);  // the clicks on links and the button are none
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(view_->webView().uri(), uri);
    EXPECT_EQ(evaluatePage("typeof globalThis.quillaryWord"), "object");  // the same document
}

// A load that fails for any other reason than an ignored link calls failed at once, once.
TEST_F(WordScrollPageTest, AFailedLoadCallsFailedOnce) {
    coordinator_ = std::make_shared<WordScrollCoordinator>(
        environment([](const fs::path&, const fs::path& target) { return target.parent_path() / "missing.html"; }));
    coordinator_->failed = [this] { ++failures; };
    view_ = WordWebView::make(*main_, pagesScript({}, WordScripts::shared().word), coordinator_);
    coordinator_->startLoading(view_, "/nowhere.docx");
    ASSERT_TRUE(waitFor([&] { return failures > 0; }));
    ui::testing::runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(coordinator_->ready);
    // WebKit also says the failed load finished: no readiness task starts on it.
    EXPECT_FALSE(coordinator_->task.isValid() && !coordinator_->task.isDone());
}

TEST_F(WordScrollPageTest, AnHTTPImageNeverReachesItsServer) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/picture.png";
    const std::string html = "<!DOCTYPE html><html><body><p>Text</p><img id=\"i\" src=\"" + url + "\"></body></html>";
    WordScrollSurface surface;
    surface.source = "/nowhere.docx";
    open(surface, environment([html](const fs::path&, const fs::path& target) {
             files::writeFileAtomically(target,
                                        ByteView(reinterpret_cast<const std::uint8_t*>(html.data()), html.size()));
             return target;
         }));
    evaluate("fetch('" + url + "').catch(() => null); undefined");
    ui::testing::runFor(std::chrono::milliseconds(500));
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(failures, 0);
    ::close(listener);
}

}  // namespace
}  // namespace quillary::web_reader::word_scroll_web_view_test
