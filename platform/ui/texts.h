#pragma once

// Texts in widgets: the looked-up texts and their formatter (platform/ui/model/texts.h), and
// library texts (titles, names) put into labels as plain text, never as Pango markup.

#include <string_view>

#include "platform/ui/model/texts.h"

namespace Gtk {
class Label;
}

namespace quillary::ui {

// Sets library text on a label as plain text: "<b>" shows as typed.
void setPlainText(Gtk::Label& label, std::string_view value);

}  // namespace quillary::ui
