#include "platform/ui/texts.h"

#include <gtkmm/label.h>

#include <string>

namespace quillary::ui {

void setPlainText(Gtk::Label& label, std::string_view value) {
    label.set_use_markup(false);
    // Glib::ustring(pointer, n) counts n in characters, not bytes: go through std::string.
    label.set_text(Glib::ustring(std::string(value)));
}

}  // namespace quillary::ui
