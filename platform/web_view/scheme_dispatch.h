#pragma once

// Custom URI schemes for web views. WebKitGTK registers a scheme once per web context, not per
// view; this registers it once per context and hands each request to the handler of the view
// that made it. Every web view that serves a scheme (reader surfaces, off-screen pages) goes
// through here, so no two callers register the same scheme on one context. Main thread only.
//
// WebKitGTK never tells a handler that a request was withdrawn. A handler that answers later
// (SchemeHandler) therefore hears of it from here instead: when its view stops loading through
// stopSchemeRequests (the views of web_view.h call it from stopLoading and load), and when the
// registration ends (the view goes away). Such a request is finished with URLErrorCode::cancelled
// at once, so that WebKit does not wait for it, and whatever the handler answers afterwards is
// dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "platform/web_view/url_error.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quillary {

// What a request is answered with: the bytes in one piece (the length sent is theirs), their MIME
// type and, for text, the name of their encoding.
struct SchemeResponse {
    Bytes body;
    std::string mimeType;
    std::optional<std::string> textEncoding;
};

// One request of a view as its handler sees it; its identity is its address. Answered at most
// once: after an answer, a failure or a stop, further answers do nothing.
class SchemeTask {
public:
    virtual ~SchemeTask() = default;
    // The URL requested, as WebKit gives it (percent escapes kept).
    virtual const std::string& uri() const = 0;
    virtual void respond(SchemeResponse response) = 0;
    virtual void fail(URLErrorCode code) = 0;
};

// A handler whose answers may come later. start and stop run on the main thread; after stop(task)
// the handler's answers to that task are dropped, so it need not (and should not) answer it.
class SchemeHandler {
public:
    virtual ~SchemeHandler() = default;
    virtual void start(std::shared_ptr<SchemeTask> task) = 0;
    virtual void stop(const SchemeTask& task) = 0;
};

// Answers one request at once: finishes it with webkit_uri_scheme_request_finish* exactly once.
using SchemeRequestHandler = std::function<void(WebKitURISchemeRequest*)>;

// The handler of one view for one scheme, in place while this lives. Requests of that view for
// which no handler is in place fail with "not found". Ending it stops the handler's open requests.
class SchemeHandlerRegistration {
public:
    SchemeHandlerRegistration() = default;
    SchemeHandlerRegistration(WebKitWebView* view, std::string scheme, SchemeRequestHandler handler);
    SchemeHandlerRegistration(WebKitWebView* view, std::string scheme, std::shared_ptr<SchemeHandler> handler);
    ~SchemeHandlerRegistration();
    SchemeHandlerRegistration(SchemeHandlerRegistration&& other) noexcept;
    SchemeHandlerRegistration& operator=(SchemeHandlerRegistration&& other) noexcept;

private:
    void reset();
    WebKitWebView* view_ = nullptr;
    std::string scheme_;
    std::uint64_t registration_ = 0;
};

// Stops every open request of `view` under every scheme (see above).
void stopSchemeRequests(WebKitWebView* view);

}  // namespace quillary
