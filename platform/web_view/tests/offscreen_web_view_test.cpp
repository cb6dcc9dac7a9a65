// Off-screen web views under a display (Xvfb); skips without one. Fails on any warning or
// critical this process logs.

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/web_view/offscreen_web_view.h"
#include "platform/web_view/tests/web_view_test_fixture.h"

namespace quillary::offscreen_web_view_test {
namespace {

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

using OffscreenWebViewTest = web_view_testing::WebViewFixture;

// Runs the main loop until an idle of default priority added now has run. Every source of higher
// priority that was ready by then has been dispatched, GDK's layout idles (G_PRIORITY_HIGH - 10)
// among them.
void runHigherPriorityWork() {
    bool ran = false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &ran, nullptr);
    while (!ran) g_main_context_iteration(nullptr, TRUE);
}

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

// A view made and dropped in one turn of the main loop (a measurement cancelled before its page
// could load): the realized window's first layout is still pending. GDK's X11 surface would
// compute its size after the destroy and call into the freed window (a GLib warning, then a crash
// in GTK's size request).
TEST_F(OffscreenWebViewTest, AViewDroppedInTheTurnItWasMadeLeavesNoLayoutBehind) {
    struct Case {
        const char* name;
        std::function<void(OffscreenWebView&)> beforeGoing;
    };
    const std::vector<Case> cases = {
        {"made", [](OffscreenWebView&) {}},
        {"loading",
         [](OffscreenWebView& view) {
             view.serveScheme("quillary-test", servePage("<html><body><p>Text</p></body></html>"));
             view.load("quillary-test://page/index.html");
         }},
        {"resized", [](OffscreenWebView& view) { view.resize(800, 600); }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto view = std::make_unique<OffscreenWebView>(*main_, OffscreenWebViewOptions{});
        testCase.beforeGoing(*view);
        view.reset();
        runHigherPriorityWork();
    }
    // The views' windows are gone for good: a fresh view still loads.
    OffscreenWebView view(*main_, {});
    view.serveScheme("quillary-test", servePage("<html><body>after</body></html>"));
    loadAndWait(view, "quillary-test://page/a.html");
    EXPECT_EQ(evaluate(view, "document.body.textContent"), Json("after"));
}

}  // namespace
}  // namespace quillary::offscreen_web_view_test
