#pragma once

// The wall behind the bookshelf grid (app/widgets/model/bookshelf.h).

#include <gtkmm/drawingarea.h>

#include "app/widgets/model/bookshelf.h"

namespace quillary::library_views {

// The wall: fills what it is given with the palette's wall colour.
class BookshelfWall : public Gtk::DrawingArea {
public:
    BookshelfWall();
};

}  // namespace quillary::library_views
