// The continuous-scroll script in a real WebKit view: the chapters appended behind the loaded
// page, their links made absolute against each chapter's own place, and the scroll position
// functions and their debounced report. Needs a display (run under Xvfb); skips without one.
// Fails on any GLib, GTK or WebKit warning or critical of this process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/document_import/layout/scroll_chapter.h"
#include "app/document_import/tests/web_reading_stand_ins.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::document_import::scroll_chapter_web_view_test {
namespace {

std::atomic<int> scrollViewLogProblems{0};

GLogWriterOutput scrollViewFailingLogWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        ++scrollViewLogProblems;
        const char* message = nullptr;
        for (gsize i = 0; i < count; ++i)
            if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
        ADD_FAILURE() << "logged: " << (message ? message : "");
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

std::string chapterHTML(const std::string& body, const std::string& head = "", const std::string& bodyAttributes = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
           "<title>Chapter</title>" +
           head + "</head><body" + bodyAttributes + ">" + body + "</body></html>";
}

std::string paragraphs(const std::string& name, int count) {
    std::string body;
    for (int paragraph = 0; paragraph < count; ++paragraph)
        body += "<p>" + name + " paragraph " + std::to_string(paragraph) +
                ": it was the best of times, it was the worst of times, it was the age of wisdom, it was the age "
                "of foolishness, it was the epoch of belief, it was the epoch of incredulity.</p>";
    return body;
}

struct ScrollReport {
    Json message;
    std::chrono::system_clock::time_point at;  // the wall clock, to compare with the page's event times
};

class ScrollChapterWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool display = gtk_init_check();
        if (!display) GTEST_SKIP() << "no display";
        static const bool writerInstalled = [] {
            g_log_set_writer_func(scrollViewFailingLogWriter, nullptr, nullptr);
            return true;
        }();
        (void)writerInstalled;
        main_ = std::make_unique<GLibMainExecutor>();
        folder_ = books_.path() / "Books" / "0B7F3C8E-2D41-4C6B-9A0E-5B8D1E2F3A4C";
    }

    void TearDown() override {
        if (view_) g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_->view()), this);
        view_.reset();
        if (main_) {
            while (g_main_context_iteration(nullptr, FALSE)) {}
        }
        EXPECT_EQ(scrollViewLogProblems.load(), 0);
    }

    void write(const std::string& path, const std::string& html) {
        const std::filesystem::path file = folder_ / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << html;
    }

    static void onReadingScroll(WebKitUserContentManager*, JSCValue* value, gpointer data) {
        auto* self = static_cast<ScrollChapterWebViewTest*>(data);
        gchar* text = jsc_value_to_json(value, 0);
        self->reports_.push_back({text ? json::parse(text) : Json(), std::chrono::system_clock::now()});
        g_free(text);
    }

    // Loads `uri` (inside quillary://book/) with the scroll script of `chapters`.
    void open(const std::string& uri, const std::vector<ScrollChapter>& chapters) {
        OffscreenWebViewOptions options;
        options.scripts.push_back({ScrollChapter::script(chapters), UserScript::Time::documentEnd,
                                   UserScript::Frames::mainFrame, UserScript::World::client});
        view_ = std::make_unique<OffscreenWebView>(*main_, options);
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_->view());
        webkit_user_content_manager_register_script_message_handler(manager, "readingScroll",
                                                                    OffscreenWebView::clientWorld);
        g_signal_connect(manager, "script-message-received::readingScroll", G_CALLBACK(onReadingScroll), this);
        view_->serveScheme("quillary", services_.makeScheme(folder_, false));
        view_->load(uri);
        waitUntil([&] { return view_->loadFinished() || view_->loadFailed(); }, std::chrono::seconds(90));
        ASSERT_TRUE(view_->loadFinished()) << uri;
    }

    // Runs the main loop, asleep between events, until `done` holds or `limit` has passed.
    template <class Condition>
    bool waitUntil(Condition done, std::chrono::milliseconds limit) {
        bool timeUp = false;
        const guint timer = g_timeout_add(static_cast<guint>(limit.count()), +[](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        }, &timeUp);
        while (!done() && !timeUp) g_main_context_iteration(nullptr, TRUE);
        if (!timeUp) g_source_remove(timer);
        return done();
    }

    Json evaluate(const std::string& script) {
        auto handle = spawn(*main_, view_->evaluate(script));
        waitUntil([&] { return handle.isDone(); }, std::chrono::seconds(30));
        if (!handle.isDone()) throw std::runtime_error("the evaluation did not end");
        return handle.result();
    }
    double number(const std::string& script) { return evaluate(script).get<double>(); }

    test_support::TemporaryFolder books_;
    std::filesystem::path folder_;
    testing::StandInWebReading services_;
    std::unique_ptr<GLibMainExecutor> main_;
    std::unique_ptr<OffscreenWebView> view_;
    std::vector<ScrollReport> reports_;
};

TEST_F(ScrollChapterWebViewTest, OneChapterMarksTheBodyWithThePagesOwnPath) {
    write("Text/only one.xhtml", chapterHTML("<h1>Alone</h1>" + paragraphs("Only", 60)));
    open("quillary://book/Text/only%20one.xhtml", {});
    EXPECT_EQ(evaluate("document.body.getAttribute('data-quillary-path')"), Json("Text/only one.xhtml"));
    EXPECT_EQ(evaluate("document.querySelector('h1').id"), Json("quillary-heading-0"));
    EXPECT_EQ(evaluate("JSON.stringify(quillaryScroll.position())"),
              Json(R"({"path":"Text/only one.xhtml","textOffset":0})"));

    evaluate("quillaryScroll.show('Text/only one.xhtml', 3000, '')");
    EXPECT_GT(number("scrollY"), 300);
    const Json position = evaluate("quillaryScroll.position()");
    EXPECT_EQ(position.at("path"), Json("Text/only one.xhtml"));
    const auto offset = position.at("textOffset").get<std::int64_t>();
    EXPECT_GE(offset, 2800);
    EXPECT_LE(offset, 3000);

    evaluate("quillaryScroll.show('Text/only one.xhtml', 0, '')");
    EXPECT_EQ(number("scrollY"), 0);
    evaluate("quillaryScroll.show('Elsewhere.xhtml', 3000, '')");  // no such section: nothing moves
    EXPECT_EQ(number("scrollY"), 0);
}

TEST_F(ScrollChapterWebViewTest, ChaptersAreAppendedWithTheirReferencesMadeAbsolute) {
    const std::string first = chapterHTML("<h1>First</h1>" + paragraphs("First", 30));
    const std::string second = chapterHTML(
        "<h2 id=\"known\">Second</h2><img id=\"picture\" src=\"pic.png\"/>"
        "<img id=\"data-set\" srcset=\"data:image/png;base64,AAAA 1x, pic2.png 2x\"/>"
        "<img id=\"plain-set\" srcset=\" a.png 1x,  b.png 2x\"/>"
        "<a id=\"link\" href=\"../other.xhtml#note\">note</a>"
        "<div id=\"styled\" style=\"background-image: url('bg.png')\"></div>" +
            paragraphs("Second", 30) + "<p id=\"late\">late</p>",
        "<style>.marker { background: url(dot.png) }</style><link rel=\"stylesheet\" href=\"book.css\"/>",
        " class=\"matter\" style=\"margin: 0\"");
    write("Text/first.xhtml", first);
    write("Text/part #2/ch 2.xhtml", second);
    open("quillary://book/Text/first.xhtml", {{"Text/first.xhtml", first}, {"Text/part #2/ch 2.xhtml", second}});

    EXPECT_EQ(evaluate("Array.from(document.querySelectorAll('[data-quillary-path]'))"
                       ".map(s => s.getAttribute('data-quillary-path')).join('|')"),
              Json("Text/first.xhtml|Text/part #2/ch 2.xhtml"));
    const std::string base = "quillary://book/Text/part%20%232/";
    EXPECT_EQ(evaluate("document.getElementById('picture').getAttribute('src')"), Json(base + "pic.png"));
    EXPECT_EQ(evaluate("document.getElementById('data-set').getAttribute('srcset')"),
              Json("data:image/png;base64,AAAA 1x, pic2.png 2x"));
    EXPECT_EQ(evaluate("document.getElementById('plain-set').getAttribute('srcset')"),
              Json(base + "a.png 1x," + base + "b.png 2x"));
    EXPECT_EQ(evaluate("document.getElementById('link').getAttribute('href')"),
              Json("quillary://book/Text/other.xhtml#note"));
    EXPECT_EQ(evaluate("document.getElementById('styled').getAttribute('style')"),
              Json("background-image: url(\"" + base + "bg.png\")"));
    EXPECT_EQ(evaluate("Array.from(document.head.querySelectorAll('style')).some(s => s.textContent.includes('url(\"" +
                       base + "dot.png\")'))"),
              Json(true));
    EXPECT_EQ(evaluate("document.head.querySelector('link[rel=stylesheet]').getAttribute('href')"),
              Json(base + "book.css"));
    EXPECT_EQ(evaluate("document.querySelectorAll('[data-quillary-path]')[1].className"), Json("matter"));
    // Headings without an id are numbered per section.
    EXPECT_EQ(evaluate("document.querySelector('h1').id"), Json("quillary-heading-0"));
    EXPECT_EQ(evaluate("document.querySelector('h2').id"), Json("known"));
}

TEST_F(ScrollChapterWebViewTest, ShowGoesToChapterTopsAnchorsAndOffsets) {
    const std::string first = chapterHTML("<h1>First</h1>" + paragraphs("First", 40));
    const std::string second =
        chapterHTML("<div style=\"height: 120px\"></div><h2 id=\"known\">Second</h2>" + paragraphs("Second", 40));
    write("first.xhtml", first);
    write("second.xhtml", second);
    open("quillary://book/first.xhtml", {{"first.xhtml", first}, {"second.xhtml", second}});
    const std::string secondSection = "document.querySelectorAll('[data-quillary-path]')[1]";

    // Offset 0 of the second chapter: the section's top, above its first line of text.
    evaluate("quillaryScroll.show('second.xhtml', 0, '')");
    EXPECT_NEAR(number(secondSection + ".getBoundingClientRect().top"), 0, 1);
    EXPECT_GT(number("scrollY"), 1000);
    // Offset 0 of the first chapter: the window's top.
    evaluate("quillaryScroll.show('first.xhtml', 0, '')");
    EXPECT_EQ(number("scrollY"), 0);

    // An anchor of the section wins; one that is not there falls back to the offset.
    evaluate("quillaryScroll.show('second.xhtml', 0, 'known')");
    EXPECT_NEAR(number("document.getElementById('known').getBoundingClientRect().top"), 0, 1);
    evaluate("quillaryScroll.show('second.xhtml', 0, 'missing')");
    EXPECT_NEAR(number(secondSection + ".getBoundingClientRect().top"), 0, 1);
    evaluate("quillaryScroll.show('first.xhtml', 0, 'known')");  // another section's id
    EXPECT_EQ(number("scrollY"), 0);

    // An offset inside the second chapter, and position() answering about the same place.
    evaluate("quillaryScroll.show('second.xhtml', 2000, '')");
    const Json position = evaluate("quillaryScroll.position()");
    EXPECT_EQ(position.at("path"), Json("second.xhtml"));
    const auto offset = position.at("textOffset").get<std::int64_t>();
    EXPECT_GE(offset, 1800);
    EXPECT_LE(offset, 2000);
}


TEST_F(ScrollChapterWebViewTest, OneReadingScrollMessageComesWhenScrollingStops) {
    const std::string first = chapterHTML("<h1>First</h1>" + paragraphs("First", 20));
    const std::string second = chapterHTML("<h2>Second</h2>" + paragraphs("Second", 40));
    write("first.xhtml", first);
    write("second.xhtml", second);
    open("quillary://book/first.xhtml", {{"first.xhtml", first}, {"second.xhtml", second}});
    const double secondTop =
        number("document.querySelectorAll('[data-quillary-path]')[1].getBoundingClientRect().top + scrollY");
    ASSERT_GT(secondTop, 1000);

    // Six scroll steps 50 ms apart (250 ms in all, longer than the debounce delay), from inside the
    // page, ending inside the second chapter. Each step scrolls and sends the scroll event itself:
    // WebKit sends its own only with a drawn frame, and frames are slow and irregular under Xvfb.
    // Every scroll event the window sees, WebKit's or ours, is recorded in wall-clock milliseconds.
    evaluate("globalThis.testScrollEvents = [];"
             "window.addEventListener('scroll', () => testScrollEvents.push(performance.timeOrigin + performance.now()));"
             "for (let step = 1; step <= 6; ++step)"
             "  setTimeout(() => {"
             "    window.scrollTo(0, " + std::to_string(secondTop) + " - 600 + step * 150);"
             "    window.dispatchEvent(new Event('scroll'));"
             "    globalThis.testScrollSteps = step;"
             "  }, step * 50); 0");
    EXPECT_TRUE(reports_.empty()) << "a report before any scrolling";
    ASSERT_TRUE(waitUntil([&] { return !reports_.empty(); }, std::chrono::seconds(30))) << "no readingScroll message";
    // Nothing more once scrolling has stopped: wait past another debounce delay.
    waitUntil([] { return false; }, std::chrono::milliseconds(600));

    ASSERT_EQ(evaluate("testScrollSteps"), Json(6));
    // Only the messages already here: each one's scroll events are in the list read next.
    const std::vector<ScrollReport> reports = reports_;
    const Json events = evaluate("testScrollEvents");
    ASSERT_GE(events.size(), 6u);
    // Each pause of the debounce delay or more rightly gives a message of its own (WebKit's own
    // scroll event may come late; a very loaded machine may space the steps that far); without
    // one, exactly one message comes.
    std::size_t pauses = 0;
    for (std::size_t i = 1; i < events.size(); ++i)
        if (events[i].get<double>() - events[i - 1].get<double>() >= 178) ++pauses;
    EXPECT_LE(reports.size(), 1 + pauses);
    // Each message comes no sooner than 180 ms after the last scroll event before it (1 ms for the
    // page clock's resolution), so never while the steps still come 50 ms apart.
    for (const ScrollReport& report : reports) {
        const double at = std::chrono::duration<double, std::milli>(report.at.time_since_epoch()).count();
        double lastEvent = 0;
        for (const Json& event : events)
            if (event.get<double>() <= at) lastEvent = event.get<double>();
        EXPECT_GE(at - lastEvent, 179) << "a message too soon after a scroll event";
    }

    // The last names the place where scrolling stopped: the second chapter, past its beginning.
    const Json position = evaluate("quillaryScroll.position()");
    const Json& message = reports_.back().message;
    ASSERT_TRUE(message.is_object()) << message.dump();
    EXPECT_EQ(message.size(), 2u) << message.dump();
    EXPECT_EQ(message.at("path"), Json("second.xhtml"));
    EXPECT_EQ(message.at("textOffset"), position.at("textOffset"));
    EXPECT_GT(message.at("textOffset").get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace quillary::document_import::scroll_chapter_web_view_test
