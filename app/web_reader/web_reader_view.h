#pragma once

// The WebKitGTK view of a web reader coordinator: a WebView (its own, or one another object owns)
// whose navigation signals reach the coordinator with the view. decide-policy (navigation and
// new-window actions) asks the coordinator; load-changed tells of commits and finishes (a finish
// after a failure is no finish); load-failed tells of failures with their URI, WebKit's
// cancellation and the interruption of a load the policy ignored counting as cancelled; "create"
// answers no view, so nothing opens a window. Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/web_reader/web_reader_coordinator.h"
#include "platform/web_view/web_view.h"

namespace quillary::web_reader {

class WebKitReaderView final : public WebReaderView, public std::enable_shared_from_this<WebKitReaderView> {
public:
    // A view of its own made with `options` (shown: place widget() in a container).
    static std::shared_ptr<WebKitReaderView> make(Executor& mainExecutor, const WebViewOptions& options,
                                                  std::weak_ptr<WebReaderCoordinator> coordinator);
    // Drives `view`, which stays its owner's and may go first. Attach before the view's first load:
    // WebView's load() stops the failure signal for handlers connected after it.
    static std::shared_ptr<WebKitReaderView> attach(WebView& view, std::weak_ptr<WebReaderCoordinator> coordinator);
    ~WebKitReaderView() override;
    WebKitReaderView(const WebKitReaderView&) = delete;
    WebKitReaderView& operator=(const WebKitReaderView&) = delete;

    // The WebView, null once it has gone.
    WebView* webView() const;
    // Registers the page's messages `names` (of scriptMessageNames) for the coordinator.
    void addMessageHandlers(const std::vector<std::string_view>& names);

    void load(const std::string& uri) override;
    void stopLoading() override;
    const std::vector<UserScript>& userScripts() const override;
    void setUserScripts(std::vector<UserScript> scripts) override;
    void addContentRules(const ContentRuleList& rules) override;
    void removeAllMessageHandlers() override;
    void detachNavigation() override;
    Task<Json> evaluate(std::string script) override;
    Task<Json> callAsyncFunction(std::string body, Json arguments) override;
    std::string uri() const override;
    void setFullyOpaque() override;
    GraphicsSize bounds() const override;
    Task<SharedPageImage> snapshot() override;
    SharedPageImage drawnImage() override;

    struct Signals;

private:
    WebKitReaderView() = default;
    void connect(WebView& view, std::weak_ptr<WebReaderCoordinator> coordinator);

    std::unique_ptr<WebView> owned_;
    std::unique_ptr<Signals> signals_;
};

}  // namespace quillary::web_reader
