#pragma once

// One block of page edges beside a book's cover, as the cover flow draws it: the paper colour,
// a shade that darkens towards the block's outer edge, page lines every 1.5 points and a line
// along the outer edge. drawPageBlock draws it with cairo; PageBlockView is the widget, light or
// dark as libadwaita's style manager says.

#include <cstdint>

#include <gtkmm/drawingarea.h>

#include "platform/graphics/graphics_types.h"

namespace quillary {
class GraphicsContext;
}

namespace quillary::page_turn {

// Which side of the block faces away from the paper: leading is its left side, trailing its right.
enum class HorizontalEdge : std::uint8_t { leading, trailing };

struct PageBlockColors {
    GraphicsColor fill;
    GraphicsColor pageLine;
    GraphicsColor outerLine;
    GraphicsColor shade;  // at the outer edge, fading to clear at the inner one
    static PageBlockColors forAppearance(bool dark);
};

// Fills the `width` × `height` canvas at the origin: the fill, the shade, the page lines at 1.5,
// 3, 4.5 … while short of half a point before the end (none below 3 points) and the outer edge's
// line a quarter point in. Nothing for a canvas that is empty, negative or not finite.
void drawPageBlock(GraphicsContext& context, double width, double height, HorizontalEdge outerEdge, bool dark);

// The block as a widget filling what it is given; not targetable, hidden from assistive
// technology.
class PageBlockView : public Gtk::DrawingArea {
public:
    explicit PageBlockView(HorizontalEdge outerEdge);

    HorizontalEdge outerEdge() const { return outerEdge_; }
    void setOuterEdge(HorizontalEdge outerEdge);

private:
    HorizontalEdge outerEdge_;
};

}  // namespace quillary::page_turn
