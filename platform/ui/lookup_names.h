#pragma once

// Names that find a widget (tests, automation) without being its style id. GTK's widget name is
// also its CSS node's id, and a new id restyles the widget and everything in it; a widget that is
// renamed often (a listing cell given to another book as the list scrolls) carries its name here
// instead, and keeps one widget name.

#include <string>
#include <string_view>

namespace Gtk {
class Widget;
}

namespace quillary::ui {

// Gives the widget a lookup name, or takes it away (an empty name).
void setLookupName(Gtk::Widget& widget, std::string_view name);
// The widget's lookup name; its widget name when it has none.
std::string lookupName(const Gtk::Widget& widget);

}  // namespace quillary::ui
