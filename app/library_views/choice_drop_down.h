#pragma once

// A drop-down whose choices are widgets made on demand (a label with a symbol, a TagLabel, a
// CollectionLabel), for the collection editor and its condition rows.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/dropdown.h>

namespace quillary::library_views {

struct DropDownChoice {
    std::string text;                    // also what the accessibility tree reads
    std::function<Gtk::Widget*()> make;  // the face; a plain label of `text` when empty
};

Gtk::DropDown* makeChoiceDropDown(std::vector<DropDownChoice> choices);
// A choice shown as a symbol and a text.
DropDownChoice symbolChoice(std::string text, std::string_view symbol);

}  // namespace quillary::library_views
