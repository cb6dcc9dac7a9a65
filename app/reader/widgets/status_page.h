#pragma once

// A full-area status page (icon, title) added to a reader's content stack under `name`.

#include <adwaita.h>
#include <gtkmm.h>

#include <string>

namespace quillary::reader {

inline GtkWidget* addStatusPage(Gtk::Stack& stack, const char* name, const std::string& title, const char* icon) {
    GtkWidget* page = adw_status_page_new();
    gtk_widget_set_name(page, name);
    adw_status_page_set_title(ADW_STATUS_PAGE(page), title.c_str());
    if (icon) adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon);
    gtk_widget_set_hexpand(page, true);
    gtk_widget_set_vexpand(page, true);
    stack.add(*Glib::wrap(page), name);
    return page;
}

}  // namespace quillary::reader
