// Web views under a display (Xvfb); skips without one. Scheme handlers that answer later and the
// requests a stop or the view's end takes from them, our URL errors as a load sees them, response
// types and encodings, script messages per world, user scripts replaced in order on a shown view,
// and rule lists. Fails on any warning or critical this process logs.

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/web_view/content_rules.h"
#include "platform/web_view/offscreen_web_view.h"
#include "platform/web_view/tests/web_view_test_fixture.h"

namespace quillary::web_view_test {
namespace {

using WebViewTest = web_view_testing::WebViewFixture;

constexpr const char* testScheme = "quillary-test";

std::string pageURI(const std::string& path) { return std::string(testScheme) + "://page/" + path; }

// A PNG of 2 × 3 red pixels.
const std::string smallPNG(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x03\x08"
    "\x02\x00\x00\x00\x36\x88\x49\xD6\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\x00\x44\x0C"
    "\x28\x14\x00\x44\xD0\x05\xFB\xA4\xCF\xDE\x80\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    73);

// Answers the pages it has at once and fails the rest with fileDoesNotExist, except requests
// whose URI holds "hold": those it keeps, unanswered, until the test answers them.
class HoldingHandler final : public SchemeHandler {
public:
    std::map<std::string, SchemeResponse> files;  // by path after "://page/"
    std::map<std::string, URLErrorCode> failures;
    std::vector<std::shared_ptr<SchemeTask>> held;
    std::vector<std::string> started;
    std::vector<std::string> stopped;

    void addPage(const std::string& path, const std::string& html, std::optional<std::string> encoding = "utf-8") {
        files[path] = SchemeResponse{toBytes(html), "text/html", std::move(encoding)};
    }

    void start(std::shared_ptr<SchemeTask> task) override {
        started.push_back(task->uri());
        if (task->uri().find("hold") != std::string::npos) {
            held.push_back(std::move(task));
            return;
        }
        const std::string prefix = pageURI("");
        const std::string path = task->uri().rfind(prefix, 0) == 0 ? task->uri().substr(prefix.size()) : "";
        if (auto failure = failures.find(path); failure != failures.end()) return task->fail(failure->second);
        auto found = files.find(path);
        if (found == files.end()) return task->fail(URLErrorCode::fileDoesNotExist);
        task->respond(found->second);
    }
    void stop(const SchemeTask& task) override { stopped.push_back(task.uri()); }

    bool wasStarted(const std::string& path) const {
        return std::find(started.begin(), started.end(), pageURI(path)) != started.end();
    }
};

TEST_F(WebViewTest, StoppingAViewStopsItsHeldRequestsAndDropsLateAnswers) {
    auto handler = std::make_shared<HoldingHandler>();
    handler->addPage("index.html", "<html><body><img src='hold.png'></body></html>");
    OffscreenWebView view(*main_, {});
    view.serveScheme(testScheme, handler);
    view.load(pageURI("index.html"));
    ASSERT_TRUE(runUntil([&] { return handler->held.size() == 1; }));
    EXPECT_FALSE(view.loadFinished());  // the image holds the load open
    EXPECT_TRUE(handler->stopped.empty());

    view.stopLoading();
    EXPECT_EQ(handler->stopped, std::vector<std::string>{pageURI("hold.png")});
    ASSERT_TRUE(runUntil([&] { return view.loadFinished() || view.loadFailed(); }));
    // The answer after the stop goes nowhere (WebKit would complain of a request finished twice).
    handler->held[0]->respond({toBytes(smallPNG), "image/png", std::nullopt});
    handler->held[0]->fail(URLErrorCode::fileDoesNotExist);
    EXPECT_EQ(evaluate(view, "document.images[0].naturalWidth"), Json(0));

    // A stopped main document fails the load as cancelled.
    view.load(pageURI("hold.html"));
    ASSERT_TRUE(runUntil([&] { return handler->held.size() == 2; }));
    view.stopLoading();
    ASSERT_TRUE(runUntil([&] { return view.loadFailed(); }));
    EXPECT_EQ(view.loadErrorCode(), URLErrorCode::cancelled);
    EXPECT_EQ(handler->stopped.size(), 2u);
}

TEST_F(WebViewTest, AViewThatGoesAwayStopsItsHeldRequests) {
    auto handler = std::make_shared<HoldingHandler>();
    handler->addPage("index.html", "<html><body><img src='hold-1.png'><img src='hold-2.png'></body></html>");
    auto view = std::make_unique<OffscreenWebView>(*main_, OffscreenWebViewOptions{});
    view->serveScheme(testScheme, handler);
    view->load(pageURI("index.html"));
    ASSERT_TRUE(runUntil([&] { return handler->held.size() == 2; }));
    view.reset();
    EXPECT_EQ(handler->stopped.size(), 2u);
    for (const auto& task : handler->held) task->respond({toBytes("late"), "image/png", std::nullopt});

    // A handler that lets go of a request without answering does not leave WebKit waiting.
    auto forgetful = std::make_shared<HoldingHandler>();
    OffscreenWebView other(*main_, {});
    other.serveScheme(testScheme, forgetful);
    other.load(pageURI("hold.html"));
    ASSERT_TRUE(runUntil([&] { return forgetful->held.size() == 1; }));
    forgetful->held.clear();
    ASSERT_TRUE(runUntil([&] { return other.loadFailed(); }));
    EXPECT_EQ(other.loadErrorCode(), URLErrorCode::cancelled);
}

TEST_F(WebViewTest, URLErrorsReachTheLoadWithTheirCodes) {
    auto handler = std::make_shared<HoldingHandler>();
    handler->failures["outside.html"] = URLErrorCode::noPermissionsToReadFile;
    OffscreenWebView view(*main_, {});
    view.serveScheme(testScheme, handler);
    const std::pair<std::string, URLErrorCode> cases[] = {
        {"missing.html", URLErrorCode::fileDoesNotExist},
        {"outside.html", URLErrorCode::noPermissionsToReadFile},
    };
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path);
        loadAndWait(view, pageURI(path));
        EXPECT_TRUE(view.loadFailed());
        EXPECT_EQ(view.loadErrorCode(), code);
    }
}

TEST_F(WebViewTest, ResponsesCarryTheirTypeAndEncoding) {
    auto handler = std::make_shared<HoldingHandler>();
    const std::string page = "<html><body><p>caf\xC3\xA9</p></body></html>";
    handler->addPage("declared.html", page, "utf-8");
    handler->addPage("undeclared.html", page, std::nullopt);
    OffscreenWebView view(*main_, {});
    view.serveScheme(testScheme, handler);

    loadAndWait(view, pageURI("declared.html"));
    ASSERT_TRUE(view.loadFinished());
    EXPECT_EQ(evaluate(view, "[document.characterSet, document.contentType, document.body.textContent]"),
              Json::parse(R"(["UTF-8","text/html","café"])"));
    // Without an encoding name WebKit guesses another one, which is what the name prevents.
    loadAndWait(view, pageURI("undeclared.html"));
    EXPECT_NE(evaluate(view, "document.body.textContent"), Json("café"));
}

TEST_F(WebViewTest, AsyncFunctionsTakeJSONArgumentsInTheirWorldAndAnswerTheirPromise) {
    auto handler = std::make_shared<HoldingHandler>();
    handler->addPage("index.html", "<html><body><p>page</p></body></html>");
    OffscreenWebView view(*main_, {});
    view.serveScheme(testScheme, handler);
    loadAndWait(view, pageURI("index.html"));
    EXPECT_EQ(view.uri(), pageURI("index.html"));
    evaluate(view, "globalThis.mark = 'client'", UserScript::World::client);
    // Every JSON type arrives as its JavaScript value, a Bool too, which WebKitGTK itself refuses.
    const Json arguments = json::parse(R"({"flag":true,"count":3,"ratio":0.5,"name":"n\"1","list":[1,"a",null],)"
                                       R"("nested":{"off":false},"nothing":null})");
    const Json answer = run(view.callAsyncFunction(
        "await new Promise((resolve) => setTimeout(resolve, 10));"
        "return { flag, count, ratio, name, list, nested, nothing, types: [typeof flag, typeof nested.off],"
        " world: globalThis.mark ?? 'page' };",
        arguments));
    const Json expected = json::parse(R"({"flag":true,"count":3,"ratio":0.5,"name":"n\"1","list":[1,"a",null],)"
                                      R"("nested":{"off":false},"nothing":null,"types":["boolean","boolean"],)"
                                      R"("world":"client"})");
    ASSERT_EQ(answer.size(), expected.size()) << answer.dump();
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(answer.value(key, Json("missing")), value) << key;
    EXPECT_EQ(run(view.callAsyncFunction("return globalThis.mark ?? 'page';", Json(), UserScript::World::page)),
              Json("page"));
    EXPECT_EQ(run(view.callAsyncFunction("await 0;", Json())), Json());
    try {
        run(view.callAsyncFunction("await 0; throw new Error('Missing thing');", Json::object()));
        ADD_FAILURE() << "no failure";
    } catch (const WebViewError& error) {
        EXPECT_EQ(error.kind(), WebViewError::Kind::evaluation);
        EXPECT_NE(error.message().find("Missing thing"), std::string::npos) << error.message();
    }
    EXPECT_THROW(run(view.callAsyncFunction("return 1;", Json::array())), std::invalid_argument);
    EXPECT_THROW(run(view.callAsyncFunction("return 1;", Json{{"not a name", 1}})), std::invalid_argument);
}

// A view that goes while its calls wait: each call's task ends with its error, without reading
// the freed view (AddressSanitizer catches that).
TEST_F(WebViewTest, CallsOfAViewThatGoesEndWithAnErrorOnceItHasGone) {
    auto handler = std::make_shared<HoldingHandler>();
    handler->addPage("index.html", "<html><body><p>page</p></body></html>");
    auto view = std::make_unique<OffscreenWebView>(*main_, OffscreenWebViewOptions{});
    view->serveScheme(testScheme, handler);
    loadAndWait(*view, pageURI("index.html"));
    // WebKit answers no call of a view that went: their time limits end them.
    constexpr std::chrono::seconds limit(3);
    auto call = spawn(
        *main_, view->callAsyncFunction("await new Promise(() => {});", Json(), UserScript::World::client, limit));
    auto evaluation = spawn(*main_, view->evaluate("new Promise(() => {})", UserScript::World::client, limit));
    auto snapshot = spawn(*main_, view->snapshotTexture(limit));
    for (int turn = 0; turn < 5; ++turn) g_main_context_iteration(nullptr, FALSE);
    ASSERT_FALSE(call.isDone());
    view.reset();
    ASSERT_TRUE(runUntil([&] { return call.isDone() && evaluation.isDone() && snapshot.isDone(); }));
    for (auto* handle : {&call, &evaluation}) {
        try {
            handle->result();
            ADD_FAILURE() << "no failure";
        } catch (const WebViewError& error) {
            EXPECT_EQ(error.kind(), WebViewError::Kind::evaluation) << error.message();
        }
    }
    // The snapshot may have been taken before the view went; if not, it failed.
    try {
        snapshot.result();
    } catch (const WebViewError& error) {
        EXPECT_EQ(error.kind(), WebViewError::Kind::snapshot) << error.message();
    }
}

TEST_F(WebViewTest, ScriptMessagesArriveAsJSONFromTheirOwnWorld) {
    OffscreenWebViewOptions options;
    options.scripts = {
        {"window.webkit.messageHandlers.fromClient.postMessage(['client', {pages: [1, 2]}]);",
         UserScript::Time::documentEnd, UserScript::Frames::mainFrame, UserScript::World::client},
        {"window.webkit.messageHandlers.fromPage.postMessage('page');", UserScript::Time::documentEnd,
         UserScript::Frames::mainFrame, UserScript::World::page},
    };
    OffscreenWebView view(*main_, options);
    std::vector<Json> fromClient;
    std::vector<Json> fromPage;
    view.addMessageHandler("fromClient", UserScript::World::client,
                           [&](const Json& body) { fromClient.push_back(body); });
    view.addMessageHandler("fromPage", UserScript::World::page, [&](const Json& body) { fromPage.push_back(body); });
    EXPECT_THROW(view.addMessageHandler("fromPage", UserScript::World::client, [](const Json&) {}),
                 std::invalid_argument);
    auto handler = std::make_shared<HoldingHandler>();
    handler->addPage("index.html", "<html><body>messages</body></html>");
    view.serveScheme(testScheme, handler);
    loadAndWait(view, pageURI("index.html"));
    ASSERT_TRUE(runUntil([&] { return fromClient.size() == 1 && fromPage.size() == 1; }));
    EXPECT_EQ(fromClient[0], Json::parse(R"(["client",{"pages":[1,2]}])"));
    EXPECT_EQ(fromPage[0], Json("page"));

    // Each handler lives in its own world only.
    EXPECT_EQ(evaluate(view, "typeof window.webkit?.messageHandlers?.fromClient", UserScript::World::page),
              Json("undefined"));
    EXPECT_EQ(evaluate(view, "typeof window.webkit?.messageHandlers?.fromPage"), Json("undefined"));

    EXPECT_EQ(evaluate(view, "window.webkit.messageHandlers.fromClient.postMessage(undefined); 'sent'"), Json("sent"));
    ASSERT_TRUE(runUntil([&] { return fromClient.size() == 2; }));
    EXPECT_EQ(fromClient[1], Json());

    view.removeMessageHandler("fromClient");
    EXPECT_EQ(evaluate(view, "typeof window.webkit?.messageHandlers?.fromClient"), Json("undefined"));
    view.removeAllMessageHandlers();
    EXPECT_EQ(evaluate(view, "typeof window.webkit?.messageHandlers?.fromPage", UserScript::World::page),
              Json("undefined"));
    // Free again.
    view.addMessageHandler("fromPage", UserScript::World::client, [](const Json&) {});
}

TEST_F(WebViewTest, AShownViewRunsPageScriptsWhenAskedAndReplacesUserScriptsInOrder) {
    auto marker = [](const std::string& name) {
        return UserScript{"(globalThis.order = globalThis.order || []).push('" + name + "');",
                          UserScript::Time::documentStart, UserScript::Frames::mainFrame, UserScript::World::client};
    };
    WebViewOptions options;
    options.pageScripts = true;
    options.scripts = {marker("a"), marker("b"), marker("c")};
    WebView view(*main_, options);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window), view.widget());
    gtk_window_present(GTK_WINDOW(window));

    auto handler = std::make_shared<HoldingHandler>();
    handler->addPage("index.html",
                     "<html><body><p>Shown</p><script>document.body.dataset.ran = 'yes';</script></body></html>");
    view.serveScheme(testScheme, handler);
    loadAndWait(view, pageURI("index.html"));
    ASSERT_TRUE(view.loadFinished());
    EXPECT_EQ(evaluate(view, "document.body.dataset.ran ?? null"), Json("yes"));
    EXPECT_EQ(evaluate(view, "globalThis.order"), Json::parse(R"(["a","b","c"])"));
    EXPECT_GT(evaluate(view, "innerWidth").get<int>(), 0);

    // What a coordinator does: keep some scripts, drop one, put a new one first.
    std::vector<UserScript> kept = view.userScripts();
    kept.erase(kept.begin() + 1);
    kept.insert(kept.begin(), marker("fresh"));
    view.setUserScripts(kept);
    view.addUserScript(marker("d"));
    EXPECT_EQ(view.userScripts().size(), 4u);
    EXPECT_EQ(view.userScripts().back(), marker("d"));
    loadAndWait(view, pageURI("index.html"));
    EXPECT_EQ(evaluate(view, "globalThis.order"), Json::parse(R"(["fresh","a","c","d"])"));
    gtk_window_destroy(GTK_WINDOW(window));
}

TEST_F(WebViewTest, RuleListsCompileIntoTheirFolderAndBlockWhatTheyName) {
    test_support::TemporaryFolder cache;
    const std::filesystem::path store = cache.path() / "Quillary" / "content-filters";
    const std::string rules = R"([{"trigger":{"url-filter":"blocked"},"action":{"type":"block"}}])";
    ContentRuleList list = run(compileContentRules(*main_, store, "TestRules-v1", rules));
    EXPECT_EQ(list.identifier(), "TestRules-v1");
    EXPECT_TRUE(std::filesystem::is_directory(store));

    try {
        run(compileContentRules(*main_, store, "Broken-v1", "[{\"trigger\":{}}]"));
        ADD_FAILURE() << "a broken rule list compiled";
    } catch (const WebViewError& error) {
        EXPECT_EQ(error.kind(), WebViewError::Kind::ruleList);
    }

    auto handler = std::make_shared<HoldingHandler>();
    handler->addPage("index.html", "<html><body><img src='blocked.png'><img src='allowed.png'></body></html>");
    handler->files["allowed.png"] = SchemeResponse{toBytes(smallPNG), "image/png", std::nullopt};
    handler->files["blocked.png"] = handler->files["allowed.png"];
    OffscreenWebView view(*main_, {});
    view.serveScheme(testScheme, handler);
    view.addContentRules(list);
    loadAndWait(view, pageURI("index.html"));
    EXPECT_TRUE(handler->wasStarted("allowed.png"));
    EXPECT_FALSE(handler->wasStarted("blocked.png"));
    EXPECT_EQ(evaluate(view, "[...document.images].map(image => image.naturalWidth)"), Json::parse("[0,2]"));

    // Without the list the same page asks for both.
    view.removeAllContentRules();
    loadAndWait(view, pageURI("index.html"));
    EXPECT_TRUE(handler->wasStarted("blocked.png"));
}

}  // namespace
}  // namespace quillary::web_view_test
