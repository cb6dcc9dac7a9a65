#pragma once

// A web view that is never shown. WebKitGTK gives a view in no shown window a 0 × 0 viewport, so
// the view sits in a realized window that is never presented, mapped and allocated by hand to its
// size. Everything else is WebView's: its own ephemeral network session, its page's own scripts off
// unless asked for, user scripts, message handlers and rule lists. Main thread only; the awaiting
// task must run on the executor of the GTK main context.

#include "platform/web_view/web_view.h"

namespace quillary {

struct OffscreenWebViewOptions : WebViewOptions {
    int width = 600;
    int height = 830;
};

class OffscreenWebView final : public WebView {
public:
    OffscreenWebView(Executor& mainExecutor, const OffscreenWebViewOptions& options);

    // Gives the view a new size; the page sees a window resize.
    void resize(int width, int height);

private:
    GtkWidget* window_ = nullptr;
};

}  // namespace quillary
