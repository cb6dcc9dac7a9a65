#pragma once

// A web view that is never shown. WebKitGTK gives a view in no shown window a 0 × 0 viewport, so
// the view sits in a realized window that is never presented, mapped and allocated by hand to its
// size. Each view has its own ephemeral network session (nothing it loads is kept), its page's
// own scripts off (user scripts and evaluations still run) and its user scripts fixed when made.
// Main thread only; the awaiting task must run on the executor of the GTK main context.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/bytes.h"
#include "base/json_fwd.h"
#include "platform/web_view/scheme_dispatch.h"
#include "platform/web_view/web_view_error.h"

namespace quillary {

struct UserScript {
    enum class Time { documentStart, documentEnd };
    enum class Frames { mainFrame, allFrames };
    enum class World { client, page };

    std::string source;
    Time time = Time::documentEnd;
    Frames frames = Frames::mainFrame;
    World world = World::client;
};

struct OffscreenWebViewOptions {
    int width = 600;
    int height = 830;
    std::vector<UserScript> scripts;  // injected in this order
};

class OffscreenWebView {
public:
    // The one named script world that user scripts and evaluations of the client world share.
    static constexpr const char* clientWorld = "quillary";

    OffscreenWebView(Executor& mainExecutor, const OffscreenWebViewOptions& options);
    ~OffscreenWebView();
    OffscreenWebView(const OffscreenWebView&) = delete;
    OffscreenWebView& operator=(const OffscreenWebView&) = delete;

    WebKitWebView* view() const;

    // Serves `scheme` to this view while the view lives.
    void serveScheme(const std::string& scheme, SchemeRequestHandler handler);

    // Loads a URI; the outcome shows in loadFinished / loadFailed (a failed load, or the web
    // process ending, counts as failed), also when another object navigates the view. A view
    // loaded through here shows no error page; one navigated by another object leaves the
    // error page to that object's "load-failed" handler.
    void load(const std::string& uri);
    bool loadFinished() const;
    bool loadFailed() const;
    bool processEnded() const;
    void stopLoading();

    // The result of `script` in the client world (or the page's own) as JSON, null for undefined.
    // Fails with WebViewError: evaluation (the script threw), timedOut, processEnded.
    Task<Json> evaluate(std::string script, UserScript::World world = UserScript::World::client,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The visible area drawn as PNG, scaled to `width` pixels wide (height in proportion); the
    // encoding runs off the main thread. Fails with WebViewError: snapshot, timedOut, processEnded.
    Task<Bytes> snapshotPNG(double width, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillary
