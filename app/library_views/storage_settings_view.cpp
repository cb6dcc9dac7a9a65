#include "app/library_views/storage_settings_view.h"

#include <adwaita.h>

#include <cstdint>
#include <memory>

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/library_views/model/storage_settings_model.h"
#include "platform/ui/binding.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

Gtk::Widget* makeStorageSettingsView(library_store::LibraryStore& library) {
    auto model = std::make_shared<StorageSettingsModel>(library);
    GtkWidget* group = adw_preferences_group_new();
    gtk_widget_set_name(group, "storageSettings");
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), StorageSettingsModel::sectionTitle().c_str());

    GtkWidget* row = adw_action_row_new();
    gtk_widget_set_name(row, "filesFromRemovedBooks");
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), ui::text("Files from Removed Books").c_str());
    auto* size = Gtk::make_managed<Gtk::Label>();
    size->set_name("unusedSize");
    size->add_css_class("dim-label");
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(size->gobj()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    auto* remove = Gtk::make_managed<Gtk::Button>(ui::text("Remove"));
    remove->set_name("removeUnusedFiles");
    remove->set_halign(Gtk::Align::START);
    remove->set_margin_top(6);
    remove->signal_clicked().connect([model] { model->remove(); });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(remove->gobj()));
    // libadwaita 1.2 groups have no footer of their own.
    auto* footer = Gtk::make_managed<Gtk::Label>();
    footer->set_name("storageFooter");
    ui::setPlainText(*footer, StorageSettingsModel::footer());
    footer->set_wrap(true);
    footer->set_xalign(0);
    footer->set_margin_top(6);
    footer->add_css_class("dim-label");
    footer->add_css_class("caption");
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(footer->gobj()));

    Gtk::Widget* widget = Glib::wrap(group);
    auto show = [widget, size, model](const std::int64_t&) {
        widget->set_visible(model->showsSection());
        ui::setPlainText(*size, model->sizeText());
    };
    show(0);
    ui::keepWithWidget(*widget, model->unusedSize().observe(show));
    // The pane is made as the form comes into view and measures until it goes (the model with
    // it); it cannot wait to be mapped, as it stays hidden until a measurement finds something.
    // "Remove" runs on after the pane has gone.
    model->start();
    return widget;
}

}  // namespace quillary::library_views
