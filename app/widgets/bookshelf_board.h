#pragma once

// The board behind a card's cover (app/widgets/model/bookshelf.h).

#include <gtkmm/drawingarea.h>

#include "app/widgets/model/bookshelf.h"

namespace quillary::library_views {

// The board view: placed by the caller at the card's top-leading corner, offset by the metrics.
// Not targetable, hidden from accessibility; redrawn when the desktop's style turns dark or light.
class BookshelfBoard : public Gtk::DrawingArea {
public:
    BookshelfBoard(const Bookshelf& shelf, double coverHeight);
    const BoardMetrics& metrics() const { return metrics_; }

private:
    BoardMetrics metrics_;
};

}  // namespace quillary::library_views
