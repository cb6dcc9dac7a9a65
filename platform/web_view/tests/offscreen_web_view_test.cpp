// Off-screen web views under a display (Xvfb); skips without one. Fails on any warning or
// critical this process logs.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/json.h"
#include "platform/web_view/offscreen_web_view.h"

namespace quillary::offscreen_web_view_test {
namespace {

std::atomic<int> offscreenLogProblems{0};

GLogWriterOutput offscreenFailingLogWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        ++offscreenLogProblems;
        const char* message = nullptr;
        for (gsize i = 0; i < count; ++i)
            if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
        ADD_FAILURE() << "logged: " << (message ? message : "");
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

// Serves one page of HTML for every request.
SchemeRequestHandler servePage(std::string html) {
    return [html](WebKitURISchemeRequest* request) {
        GBytes* bytes = g_bytes_new(html.data(), html.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
        g_object_unref(stream);
        g_bytes_unref(bytes);
    };
}

class OffscreenWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTK answers true to a second call even when the first found no display.
        static const bool display = gtk_init_check();
        if (!display) GTEST_SKIP() << "no display";
        static const bool writerInstalled = [] {
            g_log_set_writer_func(offscreenFailingLogWriter, nullptr, nullptr);
            return true;
        }();
        (void)writerInstalled;
        main_ = std::make_unique<GLibMainExecutor>();
    }
    void TearDown() override {
        if (main_)
            while (g_main_context_iteration(nullptr, FALSE)) {}
        EXPECT_EQ(offscreenLogProblems.load(), 0);
    }

    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    }
    template <class T>
    T run(Task<T> task) {
        auto handle = spawn(*main_, std::move(task));
        if (!runUntil([&] { return handle.isDone(); })) throw std::runtime_error("the task did not end");
        return handle.result();
    }
    Json evaluate(OffscreenWebView& view, std::string script, UserScript::World world = UserScript::World::client) {
        return run(view.evaluate(std::move(script), world));
    }

    std::unique_ptr<GLibMainExecutor> main_;
};

TEST_F(OffscreenWebViewTest, ScriptsRunInTheirWorldsAndPageScriptsNever) {
    OffscreenWebViewOptions options;
    options.scripts = {
        {"globalThis.clientMark = 'client'; document.documentElement.dataset.client = '1';",
         UserScript::Time::documentStart, UserScript::Frames::mainFrame, UserScript::World::client},
        {"globalThis.pageMark = 'page';", UserScript::Time::documentStart, UserScript::Frames::allFrames,
         UserScript::World::page},
    };
    OffscreenWebView view(*main_, options);
    view.serveScheme(
        "quillary-test",
        servePage("<html><body><p>Text</p><script>document.body.dataset.ran = 'yes';</script></body></html>"));
    view.load("quillary-test://page/index.html");
    ASSERT_TRUE(runUntil([&] { return view.loadFinished() || view.loadFailed(); }));
    ASSERT_TRUE(view.loadFinished());
    EXPECT_FALSE(view.loadFailed());

    EXPECT_EQ(evaluate(view, "[innerWidth, innerHeight]"), Json::parse("[600,830]"));
    EXPECT_EQ(evaluate(view, "globalThis.clientMark"), Json("client"));
    EXPECT_EQ(evaluate(view, "typeof globalThis.pageMark"), Json("undefined"));
    EXPECT_EQ(evaluate(view, "globalThis.pageMark", UserScript::World::page), Json("page"));
    EXPECT_EQ(evaluate(view, "typeof globalThis.clientMark", UserScript::World::page), Json("undefined"));
    EXPECT_EQ(evaluate(view, "document.documentElement.dataset.client", UserScript::World::page), Json("1"));
    EXPECT_EQ(evaluate(view, "document.body.dataset.ran ?? null"), Json());
    EXPECT_EQ(evaluate(view, "undefined"), Json());
    try {
        evaluate(view, "throw new Error('broken')");
        ADD_FAILURE() << "a throwing script answered";
    } catch (const WebViewError& error) {
        EXPECT_EQ(error.kind(), WebViewError::Kind::evaluation);
    }

    Bytes png = run(view.snapshotPNG(360));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    auto bigEndian = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(bigEndian(16), 360);
    EXPECT_EQ(bigEndian(20), 498);
}

TEST_F(OffscreenWebViewTest, OneSchemeServesEachViewItsOwnPages) {
    OffscreenWebView first(*main_, {});
    OffscreenWebView second(*main_, {});
    first.serveScheme("quillary-test", servePage("<html><body>first</body></html>"));
    second.serveScheme("quillary-test", servePage("<html><body>second</body></html>"));
    first.load("quillary-test://page/a.html");
    second.load("quillary-test://page/a.html");
    ASSERT_TRUE(runUntil([&] { return first.loadFinished() && second.loadFinished(); }));
    EXPECT_EQ(evaluate(first, "document.body.textContent"), Json("first"));
    EXPECT_EQ(evaluate(second, "document.body.textContent"), Json("second"));

    // A view that serves nothing under the scheme fails its load.
    OffscreenWebView third(*main_, {});
    third.load("quillary-test://page/a.html");
    ASSERT_TRUE(runUntil([&] { return third.loadFinished() || third.loadFailed(); }));
    EXPECT_TRUE(third.loadFailed());
}

}  // namespace
}  // namespace quillary::offscreen_web_view_test
