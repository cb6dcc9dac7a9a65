/*
 * Wraps a WebKitWebView in a C++ object that builds the view, its ephemeral session and its
 * content manager, and records load outcomes through signal callbacks in a State that the getters
 * read. Evaluations, function calls and snapshots share one path: start a call with a time limit,
 * give WebKit the callback data, suspend the task, then turn what the callback stored into a
 * result or a WebViewError. A view may be destroyed while such a task waits, so after resuming the
 * task checks a shared flag before it touches the State.
 */
#include "platform/web_view/web_view.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/async/thread_pool.h"
#include "base/json.h"
#include "platform/web_view/web_view_calls.h"

namespace quillary {

namespace {

using web_view_calls::CallAwaiter;

// Sets one of WebKit's embedder features by its identifier; a WebKit without it keeps its default.
void setFeature(WebKitSettings* settings, const char* identifier, bool enabled) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == identifier) {
            webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

// cairo delivers the encoded file in several pieces, so this appends to the Bytes behind `closure`
// instead of replacing them.
cairo_status_t appendPNGBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Premultiplied ARGB32 pixels scaled to `width` pixels wide and encoded as PNG.
Task<Bytes> scaleSnapshotToPNG(Bytes pixels, int sourceWidth, int sourceHeight, double width) {
    // Both sides are rounded and kept at 1 or more, so the target is never empty. A 1600 by 900
    // source at width 400.4 gives 400 by 900 * 400 / 1600 = 225; a 1000 by 1 source at width 100
    // gives height 0.1, raised to 1.
    const int targetWidth = std::max(1, static_cast<int>(std::lround(width)));
    const int targetHeight =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(sourceHeight) * targetWidth / sourceWidth)));
    // This surface borrows the pixels without copying them. `pixels` is a parameter held in the
    // coroutine's frame, so it outlives the surface, and the stride of four bytes a pixel must
    // match how snapshotPNG fills the buffer.
    cairo_surface_t* source = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, sourceWidth,
                                                                  sourceHeight, sourceWidth * 4);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, targetWidth, targetHeight);
    cairo_t* context = cairo_create(target);
    // cairo ties a source to the coordinates in force when it is set, so the scale has to come
    // before cairo_set_source_surface. The factors use the rounded target size, which makes the
    // image reach the last row and column.
    cairo_scale(context, static_cast<double>(targetWidth) / sourceWidth,
                static_cast<double>(targetHeight) / sourceHeight);
    cairo_set_source_surface(context, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
    // SOURCE copies colour and alpha as they are instead of blending them over the target.
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_surface_flush(target);
    Bytes png;
    // The status is kept until both surfaces are destroyed, so the throw below leaks neither. A
    // target that cairo could not create reports its error here too.
    const cairo_status_t status = cairo_surface_write_to_png_stream(target, appendPNGBytes, &png);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
    if (status != CAIRO_STATUS_SUCCESS) throw WebViewError::snapshot(cairo_status_to_string(status));
    co_return png;
}

// A null name means the page's own script world to WebKit.
const char* worldName(UserScript::World world) {
    return world == UserScript::World::client ? WebView::clientWorld : nullptr;
}

void addScriptTo(WebKitUserContentManager* manager, const UserScript& script) {
    const auto frames = script.frames == UserScript::Frames::allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                                       : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto time = script.time == UserScript::Time::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                     : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    // The constructor for a named world needs a name, so scripts for the page's own world take the
    // plain one. The manager holds its own reference, which is why ours is dropped at the end.
    WebKitUserScript* userScript = script.world == UserScript::World::client
                                       ? webkit_user_script_new_for_world(script.source.c_str(), frames, time,
                                                                          WebView::clientWorld, nullptr, nullptr)
                                       : webkit_user_script_new(script.source.c_str(), frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, userScript);
    webkit_user_script_unref(userScript);
}

// One script message handler of a view: its name, world and the signal that delivers it.
struct MessageRegistration {
    std::string name;
    UserScript::World world;
    WebView::MessageHandler handler;
    // Set once addMessageHandler has connected the signal; State::unregister disconnects by it.
    gulong signal = 0;
};

// The value travels as JSON text that is parsed again. Undefined, or a value that gives no valid
// JSON, reaches the handler as a null Json, so the handler is still called. `data` is not read
// again after the copy, since the handler may free it.
void deliverScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    // A copy: the handler may remove itself, or the whole view.
    WebView::MessageHandler handler = static_cast<MessageRegistration*>(data)->handler;
    Json body;
    if (value && !jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0)) {
            body = json::tryParse(text).value_or(Json());
            g_free(text);
        }
    }
    handler(body);
}

// WebKit hands JavaScript numbers, strings and dictionaries only (a Bool is refused), so the
// arguments go in as one JSON string, and the body runs as an inner async function whose
// parameters are the argument names, called with the parsed values.
constexpr const char* argumentsParameter = "quillaryCallArguments";

// wrappedBody puts these names straight into script source, so anything that could end the
// parameter list must be refused: `item1` passes, while `1item`, `a-b` and the empty name do not.
// The outer constant's name is refused too, so that no parameter hides it.
bool isIdentifier(const std::string& name) {
    if (name.empty() || name == argumentsParameter) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // std::isalpha and std::isdigit are undefined for negative values other than EOF, which a
        // plain char above 127 can be.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = std::isalpha(c) || c == '_' || c == '$';
        if (!(letter || (i > 0 && std::isdigit(c)))) return false;
    }
    return true;
}

// For the body `return a + b;` and {"a":1,"b":2} the inner function is `async function (a, b)`,
// called with `this`, quillaryCallArguments["a"] and quillaryCallArguments["b"]. Names and values
// are appended in the same pass, which keeps their positions matched. An empty object gives a
// function without parameters, called with `this` alone.
std::string wrappedBody(const std::string& body, const Json& arguments) {
    std::string parameters;
    std::string values;
    for (const auto& [name, value] : arguments.items()) {
        if (!isIdentifier(name)) throw std::invalid_argument("an argument name is not an identifier: " + name);
        if (!parameters.empty()) {
            parameters += ", ";
            values += ", ";
        }
        parameters += name;
        values += std::string(argumentsParameter) + "[" + json::writeCompact(Json(name)) + "]";
    }
    // The line break after the body keeps a trailing `//` comment in it from swallowing the
    // closing brace.
    return "const " + std::string(argumentsParameter) + " = JSON.parse(" + argumentsParameter +
           "JSON);\nreturn await (async function (" + parameters + ") {\n" + body + "\n}).call(this" +
           (values.empty() ? "" : ", " + values) + ");";
}

// The answer of an evaluation or call as JSON: null for undefined and for what JSON cannot hold.
Json jsonOf(JSCValue* value) {
    // Callers pass a value that is not null and release it themselves afterwards.
    Json json;
    if (!jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0)) {
            json = json::tryParse(text).value_or(Json());
            g_free(text);
        }
    }
    return json;
}

}  // namespace

namespace {
// Marks a WebKit view with the WebView that made it (cleared when that goes).
GQuark webViewOwnerQuark() { return g_quark_from_static_string("quillary-web-view-owner"); }
}  // namespace

// The signal callbacks get this object's address as their data, so it lives on the heap behind
// state_ and must outlast their connections. It frees no GObject itself: the WebView destructor
// does that, in a set order. `finished`, `failed` and `loadError` are reset by load, whereas
// `processEnded` stays true once set.
struct WebView::State {
    Executor& executor;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* manager = nullptr;
    // Shared by the evaluations, calls and snapshots of this view; the destructor cancels them
    // together through it.
    GCancellable* cancellable = g_cancellable_new();
    std::vector<SchemeHandlerRegistration> schemes;
    std::vector<UserScript> scripts;
    // Held by pointer because the signal's data is the registration's address, which must not
    // change when the vector grows.
    std::vector<std::unique_ptr<MessageRegistration>> messages;
    bool finished = false;
    bool failed = false;
    bool processEnded = false;
    bool loadsItself = false;
    std::optional<URLErrorCode> loadError;
    // Cleared when the view goes. A call's answer (the cancellation among them) resumes its task
    // from the main loop, after a view that went meanwhile has been freed: the task reads this
    // before it touches the view.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit State(Executor& executor) : executor(executor) {}

    // Disconnecting comes first, so no message can reach a registration that is about to be freed.
    // The world has to be the one it was registered with.
    void unregister(MessageRegistration& registration) {
        g_signal_handler_disconnect(manager, registration.signal);
        webkit_user_content_manager_unregister_script_message_handler(manager, registration.name.c_str(),
                                                                      worldName(registration.world));
    }
};

WebView::WebView(Executor& mainExecutor, const WebViewOptions& options)
    : state_(std::make_unique<State>(mainExecutor)) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The scripts are in the manager before the view exists, so the first document already gets
    // them.
    for (const UserScript& script : options.scripts) addScriptTo(manager, script);
    state_->scripts = options.scripts;
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    // This strips scripts from the page's markup only; user scripts, evaluate and
    // callAsyncFunction still run with it off.
    webkit_settings_set_enable_javascript_markup(settings, options.pageScripts ? TRUE : FALSE);
    if (options.decodeImagesWhenDrawn) setFeature(settings, "LargeImageAsyncDecoding", false);
    // The session and the content manager can be set only at construction. A new widget has a
    // floating reference; sinking it gives this object a reference of its own, which the
    // destructor releases whether or not a window also held the view.
    state_->view = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager",
                                       manager, "settings", settings, nullptr)));
    state_->manager = manager;  // the view holds it from here on
    g_object_set_qdata(G_OBJECT(state_->view), webViewOwnerQuark(), this);
    g_object_unref(settings);
    g_object_unref(session);
    g_object_unref(manager);

    g_signal_connect(state_->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* state = static_cast<State*>(data);
                         // WebKit reports WEBKIT_LOAD_FINISHED after a failed load as well, so
                         // without the check on `failed` such a load would count as finished.
                         if (event == WEBKIT_LOAD_FINISHED && !state->failed) state->finished = true;
                     }),
                     state_.get());
    g_signal_connect(state_->view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) -> gboolean {
                         auto* state = static_cast<State*>(data);
                         state->failed = true;
                         state->loadError = urlErrorCode(error);
                         return FALSE;  // whoever navigates the view hears of it too
                     }),
                     state_.get());
    // Setting `failed` too lets a caller that waits for either outcome of a load stop waiting when
    // the process ends.
    g_signal_connect(state_->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         auto* state = static_cast<State*>(data);
                         state->processEnded = true;
                         state->failed = true;
                     }),
                     state_.get());
}

// The order matters. The flag is cleared before the cancellation, so a resumed task finds the view
// gone. Schemes and message handlers go while the view, which keeps the manager alive, still
// exists. The signals are disconnected before State is freed, and our reference to the view is
// dropped after the window is destroyed.
WebView::~WebView() {
    *state_->alive = false;
    g_object_set_qdata(G_OBJECT(state_->view), webViewOwnerQuark(), nullptr);
    g_cancellable_cancel(state_->cancellable);
    state_->schemes.clear();
    for (auto& registration : state_->messages) state_->unregister(*registration);
    state_->messages.clear();
    // Finds the handlers by their data, including the one load adds, which takes the State pointer
    // for this purpose though it does not read it. Message signals sit on the manager with other
    // data and are gone by now.
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    if (state_->window) {
        // The window was realized but never shown. GDK's X11 surface computes its size in an idle
        // that a layout request queues (a resize, the view's own size changes) and that only
        // hiding the surface removes; GTK hides only windows it showed, so the idle would run
        // after the destroy and call into the freed window (GTK 4.8). Withdrawn first, as a shown
        // window is.
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(state_->window))) gdk_surface_hide(surface);
        gtk_window_destroy(GTK_WINDOW(state_->window));
    }
    g_object_unref(state_->view);
    g_object_unref(state_->cancellable);
}

WebKitWebView* WebView::view() const { return state_->view; }

// Gives null for a null view, for one that no WebView made, and for one whose WebView has been
// destroyed.
WebView* WebView::owner(WebKitWebView* view) {
    return view ? static_cast<WebView*>(g_object_get_qdata(G_OBJECT(view), webViewOwnerQuark())) : nullptr;
}
GtkWidget* WebView::widget() const { return GTK_WIDGET(state_->view); }

// The destructor destroys this window, so it must not be destroyed elsewhere before then.
void WebView::setHostWindow(GtkWidget* window) { state_->window = window; }

void WebView::serveScheme(const std::string& scheme, SchemeRequestHandler handler) {
    state_->schemes.emplace_back(state_->view, scheme, std::move(handler));
}

void WebView::serveScheme(const std::string& scheme, std::shared_ptr<SchemeHandler> handler) {
    state_->schemes.emplace_back(state_->view, scheme, std::move(handler));
}

const std::vector<UserScript>& WebView::userScripts() const { return state_->scripts; }

// Replaces the manager's scripts and the list that userScripts returns together. A document that
// is already loaded is not run through the new ones.
void WebView::setUserScripts(std::vector<UserScript> scripts) {
    webkit_user_content_manager_remove_all_scripts(state_->manager);
    for (const UserScript& script : scripts) addScriptTo(state_->manager, script);
    state_->scripts = std::move(scripts);
}

void WebView::addUserScript(UserScript script) {
    // The manager gets the script first, because the next line moves its source away.
    addScriptTo(state_->manager, script);
    state_->scripts.push_back(std::move(script));
}

void WebView::addMessageHandler(const std::string& name, UserScript::World world, MessageHandler handler) {
    // Worlds are not compared: the signal's detail carries the name alone, so two handlers of one
    // name in different worlds would receive each other's messages.
    for (const auto& registration : state_->messages)
        if (registration->name == name) throw std::invalid_argument("a message handler of this name is in place");
    auto registration = std::make_unique<MessageRegistration>();
    registration->name = name;
    registration->world = world;
    registration->handler = std::move(handler);
    // A refusal throws before the signal is connected or the list changed, so there is nothing to
    // undo.
    if (!webkit_user_content_manager_register_script_message_handler(state_->manager, name.c_str(), worldName(world)))
        throw std::invalid_argument("WebKit refused the message handler name");
    const std::string signal = "script-message-received::" + name;
    registration->signal =
        g_signal_connect(state_->manager, signal.c_str(), G_CALLBACK(deliverScriptMessage), registration.get());
    state_->messages.push_back(std::move(registration));
}

void WebView::removeMessageHandler(const std::string& name) {
    auto& messages = state_->messages;
    auto found = std::find_if(messages.begin(), messages.end(), [&](const auto& entry) { return entry->name == name; });
    if (found == messages.end()) return;
    // The registration is kept alive here until its signal is disconnected. A handler may remove
    // itself while it runs, since deliverScriptMessage calls a copy.
    std::unique_ptr<MessageRegistration> registration = std::move(*found);
    messages.erase(found);
    state_->unregister(*registration);
}

void WebView::removeAllMessageHandlers() {
    // The list is emptied before the first handler is unregistered, and the registrations are
    // freed after the loop. A moved-from vector has no guaranteed contents, hence the clear.
    std::vector<std::unique_ptr<MessageRegistration>> messages = std::move(state_->messages);
    state_->messages.clear();
    for (auto& registration : messages) state_->unregister(*registration);
}

void WebView::addContentRules(const ContentRuleList& rules) {
    webkit_user_content_manager_add_filter(state_->manager, rules.filter());
}

void WebView::removeAllContentRules() { webkit_user_content_manager_remove_all_filters(state_->manager); }

void WebView::load(const std::string& uri) {
    if (!state_->loadsItself) {
        // Nobody else navigates this view: a failed load shows no error page.
        state_->loadsItself = true;
        // Handlers run in the order they were connected and TRUE ends the emission. The
        // constructor's handler therefore records the failure first, while handlers connected
        // after this one do not hear of it. `loadsItself` keeps it to one connection.
        g_signal_connect(
            state_->view, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer) -> gboolean { return TRUE; }),
            state_.get());
    }
    // The old outcome is cleared before the new load starts, so a waiting caller cannot mistake it
    // for the new one. Once the web process has ended, a load counts as failed from the start, and
    // the load-changed handler then leaves `finished` false.
    state_->finished = false;
    state_->failed = state_->processEnded;
    state_->loadError.reset();
    webkit_web_view_load_uri(state_->view, uri.c_str());
}

// If the process ends after a load has finished, this and loadFailed are both true, so success
// needs both checked.
bool WebView::loadFinished() const { return state_->finished; }
bool WebView::loadFailed() const { return state_->failed; }
bool WebView::processEnded() const { return state_->processEnded; }
// Can be empty after a failure: the end of the web process sets no code, and urlErrorCode gives
// none for errors of other domains.
std::optional<URLErrorCode> WebView::loadErrorCode() const { return state_->loadError; }

void WebView::stopLoading() {
    stopSchemeRequests(state_->view);
    webkit_web_view_stop_loading(state_->view);
}

Task<Json> WebView::evaluate(std::string script, UserScript::World world, std::chrono::milliseconds timeout) {
    if (state_->processEnded) throw WebViewError::processEnded();
    auto call = web_view_calls::startCall(state_->executor, timeout);
    // The callback holds its own shares of both slots, so they stay valid even if it runs after
    // the task gave up at the time limit.
    auto answer = std::make_shared<std::optional<Json>>();
    auto failure = std::make_shared<std::string>();
    call->consume = [answer, failure](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A failure leaves `answer` empty, whereas a script that yields undefined stores a JSON
        // null. That is how the checks after the wait tell them apart.
        if (!value) {
            *failure = error ? error->message : "no result";
            if (error) g_error_free(error);
            return;
        }
        *answer = jsonOf(value);
        g_object_unref(value);
    };
    webkit_web_view_evaluate_javascript(state_->view, script.data(), static_cast<gssize>(script.size()),
                                        worldName(world), nullptr, state_->cancellable, web_view_calls::callAnswered,
                                        web_view_calls::callData(call));
    // Copied before the task suspends, because `this` and state_ may be gone when it resumes.
    const std::shared_ptr<bool> alive = state_->alive;
    co_await CallAwaiter{call.get()};
    if (!*alive) throw WebViewError::evaluation("the web view went away");
    // From here state_ may be read again. An ended process is reported ahead of the timeout or the
    // failure message, as it is the more telling cause.
    if (call->timedOut) {
        if (state_->processEnded) throw WebViewError::processEnded();
        throw WebViewError::timedOut();
    }
    if (!*answer) {
        if (state_->processEnded) throw WebViewError::processEnded();
        throw WebViewError::evaluation(*failure);
    }
    co_return std::move(**answer);
}

Task<Json> WebView::callAsyncFunction(std::string body, Json arguments, UserScript::World world,
                                      std::chrono::milliseconds timeout) {
    if (!arguments.is_object() && !arguments.is_null())
        throw std::invalid_argument("the arguments of a function call are a JSON object");
    if (state_->processEnded) throw WebViewError::processEnded();
    GVariant* variant = nullptr;
    // An object, even an empty one, gets the body wrapped; with null arguments the body goes to
    // WebKit unchanged.
    if (arguments.is_object()) {
        body = wrappedBody(body, arguments);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        const std::string text = json::writeCompact(arguments);
        // The key must be the name wrappedBody parses, quillaryCallArgumentsJSON. GLib copies the
        // text, so `text` may end with this block.
        g_variant_builder_add(&builder, "{sv}", (std::string(argumentsParameter) + "JSON").c_str(),
                              g_variant_new_string(text.c_str()));
        // The builder returns a floating reference; sinking it makes it ours, to be released once
        // WebKit has been given the call.
        variant = g_variant_ref_sink(g_variant_builder_end(&builder));
    }
    auto call = web_view_calls::startCall(state_->executor, timeout);
    auto answer = std::make_shared<std::optional<Json>>();
    auto failure = std::make_shared<std::string>();
    call->consume = [answer, failure](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
            *failure = error ? error->message : "no result";
            if (error) g_error_free(error);
            return;
        }
        *answer = jsonOf(value);
        g_object_unref(value);
    };
    webkit_web_view_call_async_javascript_function(state_->view, body.data(), static_cast<gssize>(body.size()), variant,
                                                   worldName(world), nullptr, state_->cancellable,
                                                   web_view_calls::callAnswered, web_view_calls::callData(call));
    if (variant) g_variant_unref(variant);
    const std::shared_ptr<bool> alive = state_->alive;
    // The checks below follow the same order as in evaluate: the flag first, then the timeout,
    // then the failure.
    co_await CallAwaiter{call.get()};
    if (!*alive) throw WebViewError::evaluation("the web view went away");
    if (call->timedOut) {
        if (state_->processEnded) throw WebViewError::processEnded();
        throw WebViewError::timedOut();
    }
    if (!*answer) {
        if (state_->processEnded) throw WebViewError::processEnded();
        throw WebViewError::evaluation(*failure);
    }
    co_return std::move(**answer);
}

std::string WebView::uri() const {
    // WebKit gives null while the view has no address yet, and a std::string cannot be built from
    // null.
    const char* uri = webkit_web_view_get_uri(state_->view);
    return uri ? uri : "";
}

Task<std::shared_ptr<GdkTexture>> WebView::snapshotTexture(std::chrono::milliseconds timeout) {
    if (state_->processEnded) throw WebViewError::processEnded();
    auto call = web_view_calls::startCall(state_->executor, timeout);
    // The outer pointer is a slot shared with the callback, the inner one owns the texture. A
    // texture that arrives after the timeout is released along with the slot.
    auto texture = std::make_shared<std::shared_ptr<GdkTexture>>();
    auto failure = std::make_shared<std::string>();
    call->consume = [texture, failure](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GdkTexture* made = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!made) {
            *failure = error ? error->message : "no image";
            if (error) g_error_free(error);
            return;
        }
        *texture = std::shared_ptr<GdkTexture>(made, [](GdkTexture* owned) { g_object_unref(owned); });
    };
    webkit_web_view_get_snapshot(state_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 state_->cancellable, web_view_calls::callAnswered, web_view_calls::callData(call));
    const std::shared_ptr<bool> alive = state_->alive;
    co_await CallAwaiter{call.get()};
    if (!*alive) throw WebViewError::snapshot("the web view went away");
    if (call->timedOut) {
        if (state_->processEnded) throw WebViewError::processEnded();
        throw WebViewError::timedOut();
    }
    if (!*texture) throw WebViewError::snapshot(*failure);
    co_return std::move(*texture);
}

Task<Bytes> WebView::snapshotPNG(double width, std::chrono::milliseconds timeout) {
    if (state_->processEnded) throw WebViewError::processEnded();
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(width >= 1 && width <= 16384)) throw WebViewError::snapshot("width out of range");
    // Nothing below uses `this`, so the view may go while the image is scaled.
    const std::shared_ptr<GdkTexture> texture = co_await snapshotTexture(timeout);
    const int sourceWidth = gdk_texture_get_width(texture.get());
    const int sourceHeight = gdk_texture_get_height(texture.get());
    if (sourceWidth <= 0 || sourceHeight <= 0) throw WebViewError::snapshot("empty image");
    // The cast comes first so the product is computed in std::size_t: 40000 by 20000 pixels need
    // 3.2 billion bytes, more than an int holds.
    Bytes pixels(static_cast<std::size_t>(sourceWidth) * sourceHeight * 4);
    gdk_texture_download(texture.get(), pixels.data(), static_cast<gsize>(sourceWidth) * 4);
    // Scaling and encoding run on the pool to keep the main loop free; the buffer is moved along,
    // so the worker shares no pixels with this task.
    co_return co_await on(ThreadPool::shared(),
                          scaleSnapshotToPNG(std::move(pixels), sourceWidth, sourceHeight, width));
}

}  // namespace quillary
