#include "app/shell/window_lookup.h"

#include <gtk/gtk.h>

#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <memory>

namespace quillary::shell {

namespace {

constexpr const char* windowReaderKey = "quillary-window-reader";

struct WindowReaderState {
    WindowReader::Changed changed;
};

struct PendingWindowReport {
    GWeakRef probe;
    GtkWindow* window = nullptr;  // held until the report is delivered
};

gboolean deliverWindowReport(gpointer data) {
    std::unique_ptr<PendingWindowReport> report(static_cast<PendingWindowReport*>(data));
    if (GObject* probe = static_cast<GObject*>(g_weak_ref_get(&report->probe))) {
        auto* state = static_cast<WindowReaderState*>(g_object_get_data(probe, windowReaderKey));
        // The callback may replace itself: call a copy.
        WindowReader::Changed changed = state ? state->changed : WindowReader::Changed();
        if (changed) changed(report->window ? Glib::wrap(report->window) : nullptr);
        g_object_unref(probe);
    }
    g_weak_ref_clear(&report->probe);
    if (report->window) g_object_unref(report->window);
    return G_SOURCE_REMOVE;
}

void windowReaderRootChanged(GtkWidget* probe, GParamSpec*, gpointer) {
    auto* report = new PendingWindowReport;
    g_weak_ref_init(&report->probe, probe);
    GtkRoot* root = gtk_widget_get_root(probe);
    if (root && GTK_IS_WINDOW(root)) report->window = GTK_WINDOW(g_object_ref(root));
    g_idle_add_full(G_PRIORITY_DEFAULT, deliverWindowReport, report, nullptr);
}

}  // namespace

Gtk::Widget* WindowReader::make(Changed changed) {
    auto* probe = Gtk::make_managed<Gtk::Box>();
    probe->set_name("window-reader");
    probe->set_can_target(false);
    probe->set_can_focus(false);
    gtk_accessible_update_state(GTK_ACCESSIBLE(probe->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    g_object_set_data_full(G_OBJECT(probe->gobj()), windowReaderKey, new WindowReaderState{std::move(changed)},
                           [](gpointer state) { delete static_cast<WindowReaderState*>(state); });
    g_signal_connect(probe->gobj(), "notify::root", G_CALLBACK(windowReaderRootChanged), nullptr);
    return probe;
}

void WindowReader::update(Gtk::Widget& probe, Changed changed) {
    if (auto* state = static_cast<WindowReaderState*>(g_object_get_data(G_OBJECT(probe.gobj()), windowReaderKey))) {
        state->changed = std::move(changed);
    }
}

std::vector<Gtk::Window*> libraryWindows(GtkApplication* application) {
    std::vector<Gtk::Window*> windows;
    if (!application) return windows;
    for (GList* each = gtk_application_get_windows(application); each; each = each->next) {
        GtkWindow* window = GTK_WINDOW(each->data);
        const char* name = gtk_widget_get_name(GTK_WIDGET(window));
        if (!name || !g_str_has_prefix(name, "library")) continue;
        bool minimised = false;
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)); surface && GDK_IS_TOPLEVEL(surface)) {
            minimised = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
        }
        if (gtk_widget_get_visible(GTK_WIDGET(window)) || minimised) windows.push_back(Glib::wrap(window));
    }
    return windows;
}

std::vector<Gtk::Window*> ApplicationWindowOrder::libraryWindows() const {
    return shell::libraryWindows(application_);
}

}  // namespace quillary::shell
