#include "platform/web_view/scheme_dispatch.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace quillary {

namespace {

using SchemeKey = std::pair<WebKitWebView*, std::string>;

class WebKitSchemeTask;

struct SchemeEntry {
    std::uint64_t registration = 0;  // which registration put this entry in place
    SchemeRequestHandler function;
    std::shared_ptr<SchemeHandler> handler;
    std::vector<WebKitSchemeTask*> open;  // handed to `handler`, not answered yet, in start order
};

struct SchemeDispatchTable {
    std::map<SchemeKey, SchemeEntry> handlers;
    std::set<std::pair<WebKitWebContext*, std::string>> registered;
    std::uint64_t lastRegistration = 0;
};

SchemeDispatchTable& schemeDispatchTable() {
    static SchemeDispatchTable* table = new SchemeDispatchTable();  // lives as long as the contexts
    return *table;
}

void forgetOpenTask(const SchemeKey& key, WebKitSchemeTask* task) {
    auto& handlers = schemeDispatchTable().handlers;
    auto found = handlers.find(key);
    if (found == handlers.end()) return;
    auto& open = found->second.open;
    open.erase(std::remove(open.begin(), open.end(), task), open.end());
}

// One request handed to a SchemeHandler, holding WebKit's request until it is answered.
class WebKitSchemeTask final : public SchemeTask, public std::enable_shared_from_this<WebKitSchemeTask> {
public:
    WebKitSchemeTask(WebKitURISchemeRequest* request, SchemeKey key)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), key_(std::move(key)) {
        const char* uri = webkit_uri_scheme_request_get_uri(request_);
        uri_ = uri ? uri : "";
    }
    ~WebKitSchemeTask() override {
        // A handler that lets go of a request without answering it must not leave WebKit waiting.
        if (open_) {
            forgetOpenTask(key_, this);
            finishWithError(URLErrorCode::cancelled);
        }
        g_object_unref(request_);
    }
    WebKitSchemeTask(const WebKitSchemeTask&) = delete;
    WebKitSchemeTask& operator=(const WebKitSchemeTask&) = delete;

    const std::string& uri() const override { return uri_; }

    void respond(SchemeResponse response) override {
        if (!close()) return;
        const gint64 length = static_cast<gint64>(response.body.size());
        // The bytes go to WebKit as they are, without a copy; the stream owns them from here on.
        auto* body = new Bytes(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), +[](gpointer data) { delete static_cast<Bytes*>(data); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
        g_object_unref(stream);
        std::string contentType = response.mimeType;
        if (response.textEncoding) contentType += "; charset=" + *response.textEncoding;
        webkit_uri_scheme_response_set_content_type(answer, contentType.c_str());
        webkit_uri_scheme_request_finish_with_response(request_, answer);
        g_object_unref(answer);
    }

    void fail(URLErrorCode code) override {
        if (close()) finishWithError(code);
    }

    // Stopped from the dispatch table, which has already taken it off its list.
    void stopped() {
        if (!open_) return;
        open_ = false;
        finishWithError(URLErrorCode::cancelled);
    }

private:
    // False when the task was answered or stopped already.
    bool close() {
        if (!open_) return false;
        open_ = false;
        forgetOpenTask(key_, this);
        return true;
    }
    void finishWithError(URLErrorCode code) {
        GError* error = newURLError(code);
        webkit_uri_scheme_request_finish_error(request_, error);
        g_error_free(error);
    }

    WebKitURISchemeRequest* request_;
    SchemeKey key_;
    std::string uri_;
    bool open_ = true;
};

// Finishes the open requests of an entry as stopped, then tells its handler of each.
void stopOpenTasks(SchemeEntry& entry) {
    std::vector<std::shared_ptr<WebKitSchemeTask>> open;
    for (WebKitSchemeTask* task : std::exchange(entry.open, {}))
        if (auto held = task->weak_from_this().lock()) open.push_back(std::move(held));
    std::shared_ptr<SchemeHandler> handler = entry.handler;  // stop may drop the registration
    for (const auto& task : open) {
        task->stopped();
        if (handler) handler->stop(*task);
    }
}

void dispatchSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* scheme = webkit_uri_scheme_request_get_scheme(request);
    auto& handlers = schemeDispatchTable().handlers;
    SchemeKey key{view, scheme ? scheme : ""};
    auto found = handlers.find(key);
    if (found == handlers.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No handler serves this view");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (found->second.function) {
        SchemeRequestHandler handler = found->second.function;  // the handler may drop its registration
        handler(request);
        return;
    }
    std::shared_ptr<SchemeHandler> handler = found->second.handler;
    auto task = std::make_shared<WebKitSchemeTask>(request, key);
    found->second.open.push_back(task.get());
    handler->start(std::move(task));
}

std::uint64_t installSchemeEntry(WebKitWebView* view, const std::string& scheme, SchemeEntry entry) {
    SchemeDispatchTable& table = schemeDispatchTable();
    WebKitWebContext* context = webkit_web_view_get_context(view);
    if (table.registered.insert({context, scheme}).second)
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), dispatchSchemeRequest, nullptr, nullptr);
    entry.registration = ++table.lastRegistration;
    auto [place, added] = table.handlers.try_emplace({view, scheme});
    if (!added) stopOpenTasks(place->second);  // the handler it replaces hears of its requests
    place->second = std::move(entry);
    return place->second.registration;
}

}  // namespace

SchemeHandlerRegistration::SchemeHandlerRegistration(WebKitWebView* view, std::string scheme,
                                                     SchemeRequestHandler handler)
    : view_(view), scheme_(std::move(scheme)) {
    SchemeEntry entry;
    entry.function = std::move(handler);
    registration_ = installSchemeEntry(view_, scheme_, std::move(entry));
}

SchemeHandlerRegistration::SchemeHandlerRegistration(WebKitWebView* view, std::string scheme,
                                                     std::shared_ptr<SchemeHandler> handler)
    : view_(view), scheme_(std::move(scheme)) {
    SchemeEntry entry;
    entry.handler = std::move(handler);
    registration_ = installSchemeEntry(view_, scheme_, std::move(entry));
}

SchemeHandlerRegistration::~SchemeHandlerRegistration() { reset(); }

SchemeHandlerRegistration::SchemeHandlerRegistration(SchemeHandlerRegistration&& other) noexcept
    : view_(std::exchange(other.view_, nullptr)),
      scheme_(std::move(other.scheme_)),
      registration_(std::exchange(other.registration_, 0)) {}

SchemeHandlerRegistration& SchemeHandlerRegistration::operator=(SchemeHandlerRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        view_ = std::exchange(other.view_, nullptr);
        scheme_ = std::move(other.scheme_);
        registration_ = std::exchange(other.registration_, 0);
    }
    return *this;
}

void SchemeHandlerRegistration::reset() {
    if (!view_) return;
    auto& handlers = schemeDispatchTable().handlers;
    auto found = handlers.find({view_, scheme_});
    // A later registration for the same view and scheme took the place: that one stays.
    if (found != handlers.end() && found->second.registration == registration_) {
        SchemeEntry entry = std::move(found->second);
        handlers.erase(found);
        stopOpenTasks(entry);
    }
    view_ = nullptr;
}

void stopSchemeRequests(WebKitWebView* view) {
    auto& handlers = schemeDispatchTable().handlers;
    std::vector<SchemeKey> keys;
    for (const auto& [key, entry] : handlers)
        if (key.first == view && !entry.open.empty()) keys.push_back(key);
    for (const SchemeKey& key : keys) {
        auto found = handlers.find(key);
        if (found != handlers.end()) stopOpenTasks(found->second);
    }
}

}  // namespace quillary
