#include "platform/ui/ui_runtime.h"

#include <adwaita.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/init.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

namespace quillary::ui {

void initialize() {
    static const bool started = [] {
        gtk_init();
        Gtk::init_gtkmm_internals();
        adw_init();
        return true;
    }();
    (void)started;
}

bool prefersDarkStyle() { return adw_style_manager_get_dark(adw_style_manager_get_default()); }

bool animationsEnabled() {
    auto settings = Gtk::Settings::get_default();
    return settings && settings->property_gtk_enable_animations().get_value();
}

void installDisplayStyle(bool& installed, const char* css) {
    if (installed) return;
    auto display = Gdk::Display::get_default();
    if (!display) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace quillary::ui
