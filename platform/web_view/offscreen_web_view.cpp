#include "platform/web_view/offscreen_web_view.h"

#include <gtk/gtk.h>

namespace quillary {

OffscreenWebView::OffscreenWebView(Executor& mainExecutor, const OffscreenWebViewOptions& options)
    : WebView(mainExecutor, options) {
    // Never presented: realized, the view mapped and given its size by hand.
    GtkWidget* window = gtk_window_new();
    setHostWindow(window);
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    gtk_window_set_child(GTK_WINDOW(window), widget());
    gtk_widget_realize(window);
    gtk_widget_map(widget());
    window_ = window;
    resize(options.width, options.height);
}

void OffscreenWebView::resize(int width, int height) {
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    // GTK wants a measure before every allocation.
    int minimum = 0;
    int natural = 0;
    gtk_widget_measure(widget(), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    gtk_widget_measure(widget(), GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
    const GtkAllocation allocation{0, 0, width, height};
    gtk_widget_size_allocate(widget(), &allocation, -1);
}

}  // namespace quillary
