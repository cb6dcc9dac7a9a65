#pragma once

// The tag menu over its model (app/widgets/model/tag_menu_model.h).

#include <giomm/simpleactiongroup.h>
#include <gtkmm/menubutton.h>

#include "app/widgets/model/tag_menu_model.h"

namespace quillary::library_views {

// The menu "Tags" (symbol "tag"): a toggle per tag, then "Manage Tags…" (symbol "tag.circle").
// Rebuilt whenever the catalog changes.
class TagMenu : public Gtk::MenuButton {
public:
    explicit TagMenu(TagMenuModel model);
    const TagMenuModel& model() const { return model_; }
    // The actions behind the items ("tagN" toggles in menu order, "manage"), inserted as "tags".
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }

private:
    void rebuild();
    TagMenuModel model_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
};

}  // namespace quillary::library_views
