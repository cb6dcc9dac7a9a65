#include "platform/ui/ui_runtime.h"

#include <adwaita.h>
#include <gtkmm/init.h>
#include <gtkmm/settings.h>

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

}  // namespace quillary::ui
