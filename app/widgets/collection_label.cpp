/*
 * Builds a horizontal row for one collection: a tinted icon, then a title with an optional flag
 * mark. The constructor reads the model once and adds managed children, which the boxes own;
 * nothing here refreshes them later.
 */
#include "app/widgets/collection_label.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "app/widgets/tint.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

// The body reads model_ because the parameter has already been moved from.
CollectionLabel::CollectionLabel(CollectionLabelModel model)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6), model_(std::move(model)) {
    set_name("collectionLabel");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_name("collectionIcon");
    // Without an icon name the image stays blank but is still appended.
    if (auto name = ui::iconName(model_.iconSymbol()))
        icon->set_from_icon_name(Glib::ustring(name->data(), name->size()));
    tintWidget(*icon, model_.shelf.iconColor, Fallback::accent);
    append(*icon);
    auto* title = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    title->set_valign(Gtk::Align::CENTER);
    auto* text = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*text, model_.title());
    title->append(*text);
    // The flag goes inside the title's box, so it sits 4 from the text, not the row's 6.
    if (model_.showsFlagMark()) {
        auto* flag = Gtk::make_managed<Gtk::Image>();
        flag->set_name("collectionFlag");
        if (auto name = ui::iconName("flag.fill")) flag->set_from_icon_name(Glib::ustring(name->data(), name->size()));
        flag->set_pixel_size(12);                                                  // the caption size
        tintWidget(*flag, catalog::IconColor(1.0, 0.584, 0.0), Fallback::accent);  // orange
        // The variadic list of properties must end in -1.
        gtk_accessible_update_property(GTK_ACCESSIBLE(flag->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       ui::text("Flagged").c_str(), -1);
        title->append(*flag);
    }
    append(*title);
}

}  // namespace quillary::library_views
