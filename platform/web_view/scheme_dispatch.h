#pragma once

// Custom URI schemes for web views. WebKitGTK registers a scheme once per web context, not per
// view; this registers it once per context and hands each request to the handler of the view
// that made it. Every web view that serves a scheme (reader surfaces, off-screen pages) goes
// through here, so no two callers register the same scheme on one context. Main thread only.

#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quillary {

// Answers one request: finishes it with webkit_uri_scheme_request_finish* exactly once.
using SchemeRequestHandler = std::function<void(WebKitURISchemeRequest*)>;

// The handler of one view for one scheme, in place while this lives. Requests of that view for
// which no handler is in place fail with "not found".
class SchemeHandlerRegistration {
public:
    SchemeHandlerRegistration() = default;
    SchemeHandlerRegistration(WebKitWebView* view, std::string scheme, SchemeRequestHandler handler);
    ~SchemeHandlerRegistration();
    SchemeHandlerRegistration(SchemeHandlerRegistration&& other) noexcept;
    SchemeHandlerRegistration& operator=(SchemeHandlerRegistration&& other) noexcept;

private:
    void reset();
    WebKitWebView* view_ = nullptr;
    std::string scheme_;
};

}  // namespace quillary
