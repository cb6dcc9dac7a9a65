#pragma once

// The rating menu over its model (app/widgets/model/rating_menu_model.h).

#include <giomm/simpleactiongroup.h>
#include <gtkmm/menubutton.h>

#include "app/widgets/model/rating_menu_model.h"

namespace quillary::shell {

class RatingMenu : public Gtk::MenuButton {
public:
    explicit RatingMenu(RatingMenuModel model);
    const RatingMenuModel& model() const { return model_; }
    // "rateN" (stateful: checked on current) and "clear", inserted as "rating".
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }

private:
    RatingMenuModel model_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
};

}  // namespace quillary::shell
