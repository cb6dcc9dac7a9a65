#pragma once

// The finished mark of a book: the green seal.

#include <gtkmm/drawingarea.h>

#include <cairo.h>

namespace quillary::library_views {

// The seal ("checkmark.seal.fill"): a white check on a green scalloped seal, `size` points wide,
// drawn with its top-left corner at (x, y).
void drawFinishedSeal(cairo_t* cr, double x, double y, double size);

// The seal drawn at a size that matches a font of `pointSize` points.
class FinishedSeal : public Gtk::DrawingArea {
public:
    explicit FinishedSeal(double pointSize);
    double sealSize() const { return sealSize_; }

protected:
    double sealSize_;
};

}  // namespace quillary::library_views
