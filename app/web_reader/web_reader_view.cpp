/*
 * Connects a WebKitWebView's navigation signals to a WebReaderCoordinator and passes the
 * coordinator's requests back to the WebView. The four signal handlers share one heap-allocated
 * Signals record as their user data; it refers to the coordinator and the reader view weakly, and
 * the handlers lock those references before calling through them. make() owns its WebView while
 * attach() borrows one, and both finish in connect(). The remaining methods look the WebView up
 * again on each call and, once it has gone, do nothing, return an empty value or fail their task.
 */
#include "app/web_reader/web_reader_view.h"

#include <webkit/webkit.h>

#include <utility>

#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include "app/page_turn/page_capture.h"
#include "app/web_reader/script_messages.h"
#include "app/web_reader/web_reader_log.h"
#include "base/async/attempt.h"
#include "base/json.h"
#include "platform/web_view/url_error.h"
#include "platform/web_view/web_view_error.h"

namespace quillary::web_reader {

// GLib keeps the address of this record as handler data and the address of its view field as a
// weak pointer location. The record therefore sits behind a unique_ptr and must neither move nor
// be freed while either is registered.
struct WebKitReaderView::Signals {
    std::weak_ptr<WebReaderCoordinator> coordinator;
    std::weak_ptr<WebKitReaderView> self;
    WebKitWebView* view = nullptr;  // a weak pointer: null once WebKit has let the view go
    bool failed = false;            // the load failed: WebKit still says it finished
    bool connected = false;
};

namespace {

using Signals = WebKitReaderView::Signals;

gboolean readerDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
    // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
    // TRUE below tells WebKit that the decision has been made here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* signals = static_cast<Signals*>(data);
    const auto coordinator = signals->coordinator.lock();
    const auto self = signals->self.lock();
    WebKitNavigationAction* navigation =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction action;
    action.linkActivated =
        webkit_navigation_action_get_navigation_type(navigation) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) action.uri = uri;
    // The chain denies by default: with the coordinator or the view gone, the navigation is
    // ignored rather than let through.
    const bool allowed = coordinator && self && coordinator->decidePolicy(self, action) == NavigationPolicy::allow;
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void readerLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* signals = static_cast<Signals*>(data);
    // The mark belongs to one load. Without this reset, a failed load would also swallow the
    // finish of the next one.
    if (event == WEBKIT_LOAD_STARTED) signals->failed = false;
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    const auto coordinator = signals->coordinator.lock();
    const auto self = signals->self.lock();
    if (!coordinator || !self) return;
    const char* uri = webkit_web_view_get_uri(view);
    // Copied because the string belongs to WebKit and can be replaced when the view's address
    // changes, which the coordinator may cause while it handles the call.
    const std::string current = uri ? uri : "";
    if (event == WEBKIT_LOAD_COMMITTED)
        coordinator->navigationCommitted(current);
    else if (!signals->failed)
        coordinator->documentFinished(self, current);
}

gboolean readerLoadFailed(WebKitWebView*, WebKitLoadEvent, char* failingURI, GError* error, gpointer data) {
    auto* signals = static_cast<Signals*>(data);
    // Set before the coordinator is told, so that the finish WebKit emits after this failure is
    // already filtered in readerLoadChanged.
    signals->failed = true;
    // A load the policy ignored ends in WebKit's interruption: a decision of ours, no failure.
    const bool cancelled = urlErrorCode(error) == URLErrorCode::cancelled ||
                           (error && g_error_matches(error, WEBKIT_POLICY_ERROR,
                                                     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
    if (const auto coordinator = signals->coordinator.lock())
        coordinator->navigationFailed(failingURI ? failingURI : "", cancelled);
    // FALSE lets the signal go on to later handlers and to WebKit's own.
    return FALSE;
}

GtkWidget* readerCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

std::shared_ptr<WebKitReaderView> WebKitReaderView::make(Executor& mainExecutor, const WebViewOptions& options,
                                                         std::weak_ptr<WebReaderCoordinator> coordinator) {
    // connect() calls weak_from_this(), which gives an empty pointer until a shared_ptr owns the
    // object. So the object is created first and connected afterwards, not in its constructor;
    // that constructor is private, which rules out make_shared.
    std::shared_ptr<WebKitReaderView> view(new WebKitReaderView());
    view->owned_ = std::make_unique<WebView>(mainExecutor, options);
    view->connect(*view->owned_, std::move(coordinator));
    return view;
}

std::shared_ptr<WebKitReaderView> WebKitReaderView::attach(WebView& webView,
                                                           std::weak_ptr<WebReaderCoordinator> coordinator) {
    std::shared_ptr<WebKitReaderView> view(new WebKitReaderView());
    view->connect(webView, std::move(coordinator));
    return view;
}

void WebKitReaderView::connect(WebView& webView, std::weak_ptr<WebReaderCoordinator> coordinator) {
    signals_ = std::make_unique<Signals>();
    signals_->coordinator = std::move(coordinator);
    signals_->self = weak_from_this();
    signals_->view = webView.view();
    // GObject writes null into signals_->view when the widget is disposed of. This is how the
    // other methods learn that a borrowed view went first.
    g_object_add_weak_pointer(G_OBJECT(signals_->view), reinterpret_cast<gpointer*>(&signals_->view));
    g_signal_connect(signals_->view, "decide-policy", G_CALLBACK(readerDecidePolicy), signals_.get());
    g_signal_connect(signals_->view, "load-changed", G_CALLBACK(readerLoadChanged), signals_.get());
    g_signal_connect(signals_->view, "load-failed", G_CALLBACK(readerLoadFailed), signals_.get());
    g_signal_connect(signals_->view, "create", G_CALLBACK(readerCreate), signals_.get());
    signals_->connected = true;
}

WebKitReaderView::~WebKitReaderView() {
    // Handlers and weak pointer are taken off while the record still exists; otherwise GLib would
    // later call into, or write to, freed memory. If the widget has gone already, view is null and
    // there is nothing to undo.
    if (signals_ && signals_->view) {
        if (signals_->connected) g_signal_handlers_disconnect_by_data(signals_->view, signals_.get());
        g_object_remove_weak_pointer(G_OBJECT(signals_->view), reinterpret_cast<gpointer*>(&signals_->view));
        signals_->view = nullptr;
    }
    // Released here on purpose: signals_ is declared after owned_, so the default member order
    // would free the record before the WebView.
    owned_.reset();
}

// Derived from the widget on each call instead of being stored, since an attached WebView is owned
// elsewhere and can go at any time.
WebView* WebKitReaderView::webView() const { return signals_ ? WebView::owner(signals_->view) : nullptr; }

void WebKitReaderView::addMessageHandlers(const std::vector<std::string_view>& names) {
    // The weak pointer is converted as it is, so the registered handlers do not keep the
    // coordinator alive.
    if (WebView* view = webView())
        addScriptMessageHandlers(*view, std::weak_ptr<ScriptMessageTarget>(signals_->coordinator), names);
}

void WebKitReaderView::load(const std::string& uri) {
    if (WebView* view = webView()) view->load(uri);
}

void WebKitReaderView::stopLoading() {
    if (WebView* view = webView()) view->stopLoading();
}

const std::vector<UserScript>& WebKitReaderView::userScripts() const {
    // The method returns a reference, so the empty answer needs storage that outlives the call.
    static const std::vector<UserScript> none;
    const WebView* view = webView();
    return view ? view->userScripts() : none;
}

void WebKitReaderView::setUserScripts(std::vector<UserScript> scripts) {
    if (WebView* view = webView()) view->setUserScripts(std::move(scripts));
}

void WebKitReaderView::addContentRules(const ContentRuleList& rules) {
    if (WebView* view = webView()) view->addContentRules(rules);
}

void WebKitReaderView::removeAllMessageHandlers() {
    if (WebView* view = webView()) view->removeAllMessageHandlers();
}

// Matching by data removes the four handlers in one call. The weak pointer stays registered, so
// scripts and snapshots still work afterwards; clearing connected makes a second call, and the
// destructor, skip the disconnection.
void WebKitReaderView::detachNavigation() {
    if (signals_ && signals_->view && signals_->connected)
        g_signal_handlers_disconnect_by_data(signals_->view, signals_.get());
    if (signals_) signals_->connected = false;
}

Task<Json> WebKitReaderView::evaluate(std::string script) {
    WebView* view = webView();
    // Failing the task, rather than returning an empty Json, lets a caller tell a gone view from a
    // script without a result.
    if (!view) throw WebViewError::processEnded();
    co_return co_await view->evaluate(std::move(script), UserScript::World::client);
}

Task<Json> WebKitReaderView::callAsyncFunction(std::string body, Json arguments) {
    WebView* view = webView();
    if (!view) throw WebViewError::processEnded();
    co_return co_await view->callAsyncFunction(std::move(body), arguments, UserScript::World::client);
}

std::string WebKitReaderView::uri() const {
    const WebView* view = webView();
    return view ? view->uri() : std::string();
}

void WebKitReaderView::setFullyOpaque() {
    if (WebView* view = webView()) gtk_widget_set_opacity(view->widget(), 1.0);
}

GraphicsSize WebKitReaderView::bounds() const {
    const WebView* view = webView();
    if (!view) return {};
    return {static_cast<double>(gtk_widget_get_width(view->widget())),
            static_cast<double>(gtk_widget_get_height(view->widget()))};
}

Task<SharedPageImage> WebKitReaderView::snapshot() {
    WebView* view = webView();
    if (!view) co_return nullptr;
    Task<std::shared_ptr<GdkTexture>> snapshot = view->snapshotTexture();
    const Outcome<std::shared_ptr<GdkTexture>> texture = co_await attempt(std::move(snapshot));
    if (!texture) {
        // Cancellation is passed on so that a cancelled caller stops; other errors end in a null
        // image.
        if (texture.wasCancelled()) std::rethrow_exception(texture.error());
        // A page that cannot be drawn is presented without an image.
        log::failure(webReaderLog, log::Level::debug, "The page snapshot failed", texture.error());
        co_return nullptr;
    }
    // The true asks Glib::wrap for a reference of its own, because the shared_ptr still releases
    // the one it holds.
    co_return page_turn::largestBitmapCGImage({Glib::wrap(texture.value().get(), true)});
}

// The synchronous counterpart of snapshot(): it captures the GTK widget, so there is no request to
// WebKit to await.
SharedPageImage WebKitReaderView::drawnImage() {
    WebView* view = webView();
    if (!view) return nullptr;
    return page_turn::snapshotImage(*Glib::wrap(view->widget()));
}

}  // namespace quillary::web_reader
