#include "platform/web_view/scheme_dispatch.h"

#include <webkit/webkit.h>

#include <map>
#include <set>
#include <utility>

namespace quillary {

namespace {

struct SchemeDispatchTable {
    std::map<std::pair<WebKitWebView*, std::string>, SchemeRequestHandler> handlers;
    std::set<std::pair<WebKitWebContext*, std::string>> registered;
};

SchemeDispatchTable& schemeDispatchTable() {
    static SchemeDispatchTable* table = new SchemeDispatchTable();  // lives as long as the contexts
    return *table;
}

void dispatchSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    auto& handlers = schemeDispatchTable().handlers;
    auto found = handlers.find({view, scheme ? scheme : ""});
    if (found == handlers.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No handler serves this view");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    SchemeRequestHandler handler = found->second;  // the handler may drop its registration
    handler(request);
}

}  // namespace

SchemeHandlerRegistration::SchemeHandlerRegistration(WebKitWebView* view, std::string scheme,
                                                     SchemeRequestHandler handler)
    : view_(view), scheme_(std::move(scheme)) {
    SchemeDispatchTable& table = schemeDispatchTable();
    WebKitWebContext* context = webkit_web_view_get_context(view);
    if (table.registered.insert({context, scheme_}).second)
        webkit_web_context_register_uri_scheme(context, scheme_.c_str(), dispatchSchemeRequest, nullptr, nullptr);
    table.handlers[{view_, scheme_}] = std::move(handler);
}

SchemeHandlerRegistration::~SchemeHandlerRegistration() { reset(); }

SchemeHandlerRegistration::SchemeHandlerRegistration(SchemeHandlerRegistration&& other) noexcept
    : view_(std::exchange(other.view_, nullptr)), scheme_(std::move(other.scheme_)) {}

SchemeHandlerRegistration& SchemeHandlerRegistration::operator=(SchemeHandlerRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        view_ = std::exchange(other.view_, nullptr);
        scheme_ = std::move(other.scheme_);
    }
    return *this;
}

void SchemeHandlerRegistration::reset() {
    if (!view_) return;
    schemeDispatchTable().handlers.erase({view_, scheme_});
    view_ = nullptr;
}

}  // namespace quillary
