#include "platform/web_view/offscreen_web_view.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cmath>
#include <coroutine>
#include <functional>
#include <utility>

#include "base/async/thread_pool.h"
#include "base/json.h"

namespace quillary {

namespace {

// One WebKit call with a GAsyncReadyCallback, awaited by a task. The call ends with WebKit's
// answer or when its time is up, whichever comes first; an answer after that is dropped, so a
// web process that never answers cannot hold the task.
struct WebViewPendingCall {
    // Reads the answer inside WebKit's callback: the result is not valid after it returns.
    std::function<void(GObject*, GAsyncResult*)> consume;
    bool done = false;
    bool timedOut = false;
    std::coroutine_handle<> handle;
    detail::TaskPromiseBase* promise = nullptr;
    ExecutorRef executor;
    TimerService* timers = nullptr;
    TimerService::TimerID timer = 0;

    void finish() {
        done = true;
        if (timer) timers->cancelTimer(std::exchange(timer, 0));
        if (handle) executor.post(handle);
    }
};

void webViewCallAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<WebViewPendingCall>*>(data);
    std::shared_ptr<WebViewPendingCall> call = std::move(*holder);
    delete holder;
    if (call->done) return;
    call->consume(source, result);
    call->finish();
}

std::shared_ptr<WebViewPendingCall> startWebViewCall(Executor& executor, std::chrono::milliseconds timeout) {
    auto call = std::make_shared<WebViewPendingCall>();
    call->executor = executor;
    call->timers = &executor.timers();
    std::weak_ptr<WebViewPendingCall> weak = call;
    call->timer = call->timers->startTimer(call->timers->now() + timeout, [weak] {
        auto call = weak.lock();
        if (!call || call->done) return;
        call->timer = 0;
        call->timedOut = true;
        call->finish();
    });
    return call;
}

// Holds the call by address: the awaiting task's own `call` keeps it alive. GCC 12 destroys a
// temporary awaiter of a co_await expression twice, so one that owned a shared_ptr released the
// call once too often and the task read it after it was freed.
struct WebViewCallAwaiter {
    WebViewPendingCall* call;

    bool await_ready() const noexcept { return call->done; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> handle) {
        call->promise = &detail::basePromise(handle);
        call->handle = handle;
        call->executor = call->promise->executor;
    }
    void await_resume() const noexcept {
        if (call->promise) detail::enterTask(call->promise);
    }
};

cairo_status_t appendPNGBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Premultiplied ARGB32 pixels scaled to `width` pixels wide and encoded as PNG.
Task<Bytes> scaleSnapshotToPNG(Bytes pixels, int sourceWidth, int sourceHeight, double width) {
    const int targetWidth = std::max(1, static_cast<int>(std::lround(width)));
    const int targetHeight =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(sourceHeight) * targetWidth / sourceWidth)));
    cairo_surface_t* source = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, sourceWidth,
                                                                  sourceHeight, sourceWidth * 4);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, targetWidth, targetHeight);
    cairo_t* context = cairo_create(target);
    cairo_scale(context, static_cast<double>(targetWidth) / sourceWidth,
                static_cast<double>(targetHeight) / sourceHeight);
    cairo_set_source_surface(context, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_paint(context);
    cairo_destroy(context);
    cairo_surface_flush(target);
    Bytes png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(target, appendPNGBytes, &png);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
    if (status != CAIRO_STATUS_SUCCESS) throw WebViewError::snapshot(cairo_status_to_string(status));
    co_return png;
}

}  // namespace

struct OffscreenWebView::State {
    Executor& executor;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    std::vector<SchemeHandlerRegistration> schemes;
    bool finished = false;
    bool failed = false;
    bool processEnded = false;
    bool loadsItself = false;

    explicit State(Executor& executor) : executor(executor) {}
};

OffscreenWebView::OffscreenWebView(Executor& mainExecutor, const OffscreenWebViewOptions& options)
    : state_(std::make_unique<State>(mainExecutor)) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (const UserScript& script : options.scripts) {
        const auto frames = script.frames == UserScript::Frames::allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                                           : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        const auto time = script.time == UserScript::Time::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                         : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        WebKitUserScript* userScript =
            script.world == UserScript::World::client
                ? webkit_user_script_new_for_world(script.source.c_str(), frames, time, clientWorld, nullptr, nullptr)
                : webkit_user_script_new(script.source.c_str(), frames, time, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, userScript);
        webkit_user_script_unref(userScript);
    }
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    state_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                                "user-content-manager", manager, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(session);
    g_object_unref(manager);

    g_signal_connect(state_->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* state = static_cast<State*>(data);
                         if (event == WEBKIT_LOAD_FINISHED && !state->failed) state->finished = true;
                     }),
                     state_.get());
    g_signal_connect(state_->view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                         static_cast<State*>(data)->failed = true;
                         return FALSE;  // whoever navigates the view hears of it too
                     }),
                     state_.get());
    g_signal_connect(state_->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         auto* state = static_cast<State*>(data);
                         state->processEnded = true;
                         state->failed = true;
                     }),
                     state_.get());

    // Never presented: realized, the view mapped and given its size by hand.
    state_->window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(state_->window), options.width, options.height);
    gtk_window_set_child(GTK_WINDOW(state_->window), GTK_WIDGET(state_->view));
    gtk_widget_realize(state_->window);
    gtk_widget_map(GTK_WIDGET(state_->view));
    int minimum = 0;
    int natural = 0;
    gtk_widget_measure(GTK_WIDGET(state_->view), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(state_->view), GTK_ORIENTATION_VERTICAL, options.width, &minimum, &natural, nullptr,
                       nullptr);
    const GtkAllocation allocation{0, 0, options.width, options.height};
    gtk_widget_size_allocate(GTK_WIDGET(state_->view), &allocation, -1);
}

OffscreenWebView::~OffscreenWebView() {
    g_cancellable_cancel(state_->cancellable);
    state_->schemes.clear();
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    gtk_window_destroy(GTK_WINDOW(state_->window));
    g_object_unref(state_->cancellable);
}

WebKitWebView* OffscreenWebView::view() const { return state_->view; }

void OffscreenWebView::serveScheme(const std::string& scheme, SchemeRequestHandler handler) {
    state_->schemes.emplace_back(state_->view, scheme, std::move(handler));
}

void OffscreenWebView::load(const std::string& uri) {
    if (!state_->loadsItself) {
        // Nobody else navigates this view: a failed load shows no error page.
        state_->loadsItself = true;
        g_signal_connect(
            state_->view, "load-failed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer) -> gboolean { return TRUE; }),
            state_.get());
    }
    state_->finished = false;
    state_->failed = state_->processEnded;
    webkit_web_view_load_uri(state_->view, uri.c_str());
}

bool OffscreenWebView::loadFinished() const { return state_->finished; }
bool OffscreenWebView::loadFailed() const { return state_->failed; }
bool OffscreenWebView::processEnded() const { return state_->processEnded; }
void OffscreenWebView::stopLoading() { webkit_web_view_stop_loading(state_->view); }

Task<Json> OffscreenWebView::evaluate(std::string script, UserScript::World world, std::chrono::milliseconds timeout) {
    if (state_->processEnded) throw WebViewError::processEnded();
    auto call = startWebViewCall(state_->executor, timeout);
    auto answer = std::make_shared<std::optional<Json>>();
    auto failure = std::make_shared<std::string>();
    call->consume = [answer, failure](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
            *failure = error ? error->message : "no result";
            if (error) g_error_free(error);
            return;
        }
        Json json;
        if (!jsc_value_is_undefined(value)) {
            if (char* text = jsc_value_to_json(value, 0)) {
                json = json::tryParse(text).value_or(Json());
                g_free(text);
            }
        }
        g_object_unref(value);
        *answer = std::move(json);
    };
    webkit_web_view_evaluate_javascript(state_->view, script.data(), static_cast<gssize>(script.size()),
                                        world == UserScript::World::client ? clientWorld : nullptr, nullptr,
                                        state_->cancellable, webViewCallAnswered,
                                        new std::shared_ptr<WebViewPendingCall>(call));
    co_await WebViewCallAwaiter{call.get()};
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

Task<Bytes> OffscreenWebView::snapshotPNG(double width, std::chrono::milliseconds timeout) {
    if (state_->processEnded) throw WebViewError::processEnded();
    if (!(width >= 1 && width <= 16384)) throw WebViewError::snapshot("width out of range");
    auto call = startWebViewCall(state_->executor, timeout);
    struct Snapshot {
        Bytes pixels;
        int width = 0;
        int height = 0;
        std::string failure;
    };
    auto snapshot = std::make_shared<Snapshot>();
    call->consume = [snapshot](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!texture) {
            snapshot->failure = error ? error->message : "no image";
            if (error) g_error_free(error);
            return;
        }
        snapshot->width = gdk_texture_get_width(texture);
        snapshot->height = gdk_texture_get_height(texture);
        if (snapshot->width > 0 && snapshot->height > 0) {
            snapshot->pixels.resize(static_cast<std::size_t>(snapshot->width) * snapshot->height * 4);
            gdk_texture_download(texture, snapshot->pixels.data(), static_cast<gsize>(snapshot->width) * 4);
        } else {
            snapshot->failure = "empty image";
        }
        g_object_unref(texture);
    };
    webkit_web_view_get_snapshot(state_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 state_->cancellable, webViewCallAnswered,
                                 new std::shared_ptr<WebViewPendingCall>(call));
    co_await WebViewCallAwaiter{call.get()};
    if (call->timedOut) {
        if (state_->processEnded) throw WebViewError::processEnded();
        throw WebViewError::timedOut();
    }
    if (snapshot->pixels.empty()) throw WebViewError::snapshot(snapshot->failure);
    const int sourceWidth = snapshot->width;
    const int sourceHeight = snapshot->height;
    Bytes pixels = std::move(snapshot->pixels);
    co_return co_await on(ThreadPool::shared(),
                          scaleSnapshotToPNG(std::move(pixels), sourceWidth, sourceHeight, width));
}

}  // namespace quillary
