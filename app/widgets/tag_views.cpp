// The tag views: tag_label.h, tag_line.h and tag_menu.h.

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <giomm/themedicon.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "app/library_store/library_store.h"
#include "app/widgets/tag_label.h"
#include "app/widgets/tag_line.h"
#include "app/widgets/tag_menu.h"
#include "app/widgets/tint.h"
#include "platform/ui/binding.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

namespace {
// A symbol without an icon name gives an empty image that still has its pixel size set. The name
// is passed with its length, so it need not end in a null character. The image is managed: the
// container it is appended to owns it.
Gtk::Image* tagViewsSymbol(std::string_view symbol, int pixelSize) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    if (auto icon = ui::iconName(symbol)) image->set_from_icon_name(Glib::ustring(icon->data(), icon->size()));
    image->set_pixel_size(pixelSize);
    return image;
}
}  // namespace

TagLabel::TagLabel(const catalog::BookTag& tag) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6) {
    set_name("tagLabel");
    auto* icon = tagViewsSymbol("tag.fill", 16);
    tintWidget(*icon, tag.color, Fallback::secondary);
    auto* name = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*name, tag.name);
    append(*icon);
    append(*name);
}

TagLine::TagLine(TagLineModel model)
    : TagFlowBox(TagFlow{TagLineModel::spacing, TagLineModel::lineSpacing}), model_(std::move(model)) {
    set_name("tagLine");
    add_css_class("caption");
    // Reads model_, since the parameter was moved from in the initialiser list.
    for (const catalog::BookTag& tag : model_.tags) {
        auto* item = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        item->set_valign(Gtk::Align::CENTER);
        auto* dot = tagViewsSymbol("circle.fill", 6);
        dot->set_valign(Gtk::Align::CENTER);
        tintWidget(*dot, tag.color, Fallback::secondary);
        auto* name = Gtk::make_managed<Gtk::Label>();
        ui::setPlainText(*name, tag.name);
        name->set_single_line_mode(true);
        name->set_ellipsize(Pango::EllipsizeMode::END);
        name->add_css_class("dim-label");
        item->append(*dot);
        item->append(*name);
        append(*item);
    }
    // One element whose children are not read out.
    const std::string label = model_.accessibilityLabel();
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    // Has to follow the loop above, because items() lists just the children appended so far.
    for (Gtk::Widget* child : items())
        gtk_accessible_update_state(GTK_ACCESSIBLE(child->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

TagMenu::TagMenu(TagMenuModel model) : model_(std::move(model)) {
    set_name("tagMenu");
    set_label(ui::text("Tags"));
    if (auto icon = ui::iconName("tag")) set_icon_name(Glib::ustring(icon->data(), icon->size()));
    set_always_show_arrow(true);
    rebuild();
    // The direct call above fills the menu the first time; later catalog changes arrive here. The
    // callback captures this, so the observation is tied to the widget.
    ui::keepWithWidget(*this, model_.library().observeCatalog([this](const catalog::Catalog&) { rebuild(); }));
}

// Builds a new action group and menu from the model's present toggles instead of patching the old
// ones. Action names are positions ("tag0", "tag1"), so a name may mean another tag after a
// rebuild; the group and the menu must be replaced together.
void TagMenu::rebuild() {
    auto actions = Gio::SimpleActionGroup::create();
    auto menu = Gio::Menu::create();
    auto tags = Gio::Menu::create();
    const auto toggles = model_.toggles();
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        const std::string name = "tag" + std::to_string(i);
        const UUID tagID = toggles[i].tag.id;
        const bool on = toggles[i].on;
        // The id and state are captured by value because toggles ends with this call. Activating
        // asks for the opposite of the state at build time: a tag built as on calls setTag(tagID,
        // false). The check mark changes when a catalog change rebuilds the menu.
        actions->add_action_bool(
            name, [this, tagID, on] { model_.setTag(tagID, !on); }, on);
        // The "tags." prefix has to match the name given to insert_action_group below, or the item
        // finds no action and is disabled.
        auto item = Gio::MenuItem::create(toggles[i].tag.name, "tags." + name);
        if (auto icon = ui::iconName("tag.fill"))
            item->set_icon(Gio::ThemedIcon::create(Glib::ustring(icon->data(), icon->size())));
        tags->append_item(item);
    }
    // Without tags the section is left out, so no empty section precedes "Manage Tags…".
    if (!toggles.empty()) menu->append_section(tags);
    if (model_.offersManage()) {
        actions->add_action("manage", [this] { model_.manage(); });
        auto manage = Gio::Menu::create();
        auto item = Gio::MenuItem::create(ui::text("Manage Tags…"), "tags.manage");
        if (auto icon = ui::iconName("tag.circle"))
            item->set_icon(Gio::ThemedIcon::create(Glib::ustring(icon->data(), icon->size())));
        manage->append_item(item);
        menu->append_section(manage);
    }
    // Inserting under the same name replaces the previous group. It comes before the menu is set,
    // so the new items find their actions at once.
    insert_action_group("tags", actions);
    actions_ = actions;
    set_menu_model(menu);
}

}  // namespace quillary::library_views
