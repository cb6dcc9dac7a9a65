#include "platform/ui/toasts.h"

#include <adwaita.h>
#include <glibmm/markup.h>
#include <gtkmm/widget.h>

#include <algorithm>

namespace quillary::ui {

ToastOverlay::ToastOverlay(Gtk::Widget& content) {
    GtkWidget* overlay = adw_toast_overlay_new();
    gtk_widget_set_name(overlay, "toasts");
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(overlay), content.gobj());
    widget_ = Glib::wrap(overlay);
}

void ToastOverlay::show(const std::string& message, unsigned seconds, std::function<void()> dismissed) {
    // Toast titles are markup: the message is escaped so that it shows as written.
    AdwToast* toast = adw_toast_new(Glib::Markup::escape_text(message).c_str());
    adw_toast_set_timeout(toast, std::max(1u, seconds));
    if (dismissed) {
        auto* callback = new std::function<void()>(std::move(dismissed));
        g_signal_connect_data(
            toast, "dismissed",
            G_CALLBACK(+[](AdwToast*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), callback,
            +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    }
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(widget_->gobj()), toast);
}

Gtk::Widget* ToastOverlay::above(Gtk::Widget& widget) {
    GtkWidget* overlay = gtk_widget_get_ancestor(widget.gobj(), ADW_TYPE_TOAST_OVERLAY);
    return overlay ? Glib::wrap(overlay) : nullptr;
}

void ToastOverlay::showOn(Gtk::Widget& overlay, const std::string& message, unsigned seconds) {
    AdwToast* toast = adw_toast_new(Glib::Markup::escape_text(message).c_str());
    adw_toast_set_timeout(toast, std::max(1u, seconds));
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(overlay.gobj()), toast);
}

}  // namespace quillary::ui
