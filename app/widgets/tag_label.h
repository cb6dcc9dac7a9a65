#pragma once

// A tag's label.

#include <gtkmm/box.h>

#include "core/catalog/book_tag.h"

namespace quillary::library_views {

// The tag's name (plain text) after the symbol "tag.fill" in the tag's colour, the secondary
// colour when it has none.
class TagLabel : public Gtk::Box {
public:
    explicit TagLabel(const catalog::BookTag& tag);
};

}  // namespace quillary::library_views
