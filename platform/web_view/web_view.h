#pragma once

// A WebKit web view with our options, for showing in a window (place widget() in a container) or
// off screen (OffscreenWebView). Each view has its own ephemeral network session (nothing it loads
// is kept), its page's own scripts on or off, user scripts per world that can be replaced in
// order, script message handlers per world whose bodies arrive as JSON, and rule lists installed
// in its user content manager. Main thread only; the awaiting task must run on the executor of the
// GTK main context.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/bytes.h"
#include "base/json_fwd.h"
#include "platform/web_view/content_rules.h"
#include "platform/web_view/scheme_dispatch.h"
#include "platform/web_view/url_error.h"
#include "platform/web_view/web_view_error.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkTexture GdkTexture;

namespace quillary {

struct UserScript {
    enum class Time { documentStart, documentEnd };
    enum class Frames { mainFrame, allFrames };
    enum class World { client, page };

    std::string source;
    Time time = Time::documentEnd;
    Frames frames = Frames::mainFrame;
    World world = World::client;

    friend bool operator==(const UserScript&, const UserScript&) = default;
};

struct WebViewOptions {
    std::vector<UserScript> scripts;  // injected in this order
    bool pageScripts = false;         // the page's own scripts run (user scripts and evaluations always do)
    // Large pictures decoded when they are drawn. WebKit otherwise decodes a large picture on a
    // worker the first time it paints it and draws nothing in its place until that ends: fine on a
    // screen that paints again, but a print draws each sheet once, so a picture still decoding
    // comes out blank.
    bool decodeImagesWhenDrawn = false;
};

class WebView {
public:
    // The one named script world that user scripts, message handlers and evaluations of the
    // client world share.
    static constexpr const char* clientWorld = "quillary";

    WebView(Executor& mainExecutor, const WebViewOptions& options);
    // Stops the view's open scheme requests and lets go of the view; whoever placed widget() in a
    // container takes it out.
    virtual ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    WebKitWebView* view() const;
    GtkWidget* widget() const;
    // The WebView that made `view`, while it lives; null for any other view (and for null).
    static WebView* owner(WebKitWebView* view);

    // Serves `scheme` to this view while the view lives.
    void serveScheme(const std::string& scheme, SchemeRequestHandler handler);
    void serveScheme(const std::string& scheme, std::shared_ptr<SchemeHandler> handler);

    // The user scripts in the order they are injected; a new list takes effect from the next
    // document on.
    const std::vector<UserScript>& userScripts() const;
    void setUserScripts(std::vector<UserScript> scripts);
    void addUserScript(UserScript script);

    // Hands the body of every message the page posts to
    // window.webkit.messageHandlers.<name>.postMessage(…) in `world` to `handler`, as JSON (null
    // for undefined and for values JSON cannot hold). One handler per name: a name already taken
    // throws std::invalid_argument.
    using MessageHandler = std::function<void(const Json& body)>;
    void addMessageHandler(const std::string& name, UserScript::World world, MessageHandler handler);
    void removeMessageHandler(const std::string& name);
    void removeAllMessageHandlers();

    // Blocks what the list blocks from the next load on.
    void addContentRules(const ContentRuleList& rules);
    void removeAllContentRules();

    // Loads a URI; the outcome shows in loadFinished / loadFailed (a failed load, or the web
    // process ending, counts as failed), also when another object navigates the view. A view
    // loaded through here shows no error page; one navigated by another object leaves the
    // error page to that object's "load-failed" handler.
    void load(const std::string& uri);
    bool loadFinished() const;
    bool loadFailed() const;
    bool processEnded() const;
    // The URL error the last failed load ended with, when it was one.
    std::optional<URLErrorCode> loadErrorCode() const;
    // Stops the load and the view's open scheme requests.
    void stopLoading();

    // The result of `script` in the client world (or the page's own) as JSON, null for undefined.
    // Fails with WebViewError: evaluation (the script threw), timedOut, processEnded.
    Task<Json> evaluate(std::string script, UserScript::World world = UserScript::World::client,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Calls `body` as the body of an async function whose parameters are the members of
    // `arguments` (a JSON object; null for none), in the client world (or the page's own), and
    // answers what its promise resolves to, as JSON (null for undefined). The arguments arrive as
    // the JavaScript values of their JSON. Throws std::invalid_argument when `arguments` is neither
    // an object nor null or a name is no identifier; fails with WebViewError: evaluation (the function
    // threw or its promise was rejected; the message is the page's), timedOut, processEnded.
    // Taken by value: the call runs after the caller's temporaries are gone.
    Task<Json> callAsyncFunction(std::string body, Json arguments,
                                 UserScript::World world = UserScript::World::client,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The URI of the document the view shows or loads, empty before the first load.
    std::string uri() const;

    // The visible area as WebKit draws it (webkit_web_view_get_snapshot), at the view's own width
    // and scale factor; the texture's reference is the pointer's. Fails with WebViewError:
    // snapshot, timedOut, processEnded.
    Task<std::shared_ptr<GdkTexture>> snapshotTexture(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The visible area drawn as PNG, scaled to `width` pixels wide (height in proportion); the
    // encoding runs off the main thread. Fails with WebViewError: snapshot, timedOut, processEnded.
    Task<Bytes> snapshotPNG(double width, std::chrono::milliseconds timeout = std::chrono::seconds(10));

protected:
    // A window of the view's own (OffscreenWebView's), destroyed with the view.
    void setHostWindow(GtkWidget* window);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillary
