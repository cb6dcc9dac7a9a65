#pragma once

// The GTK widget of a SlideCanvas: a drawing area that shows the slide centred at the largest size
// of its proportions, named by the slide for assistive technology (label: the slide's name or
// "スライド"; description: its extracted text).

#include <gtkmm/drawingarea.h>

#include "presentation/presentation_rendering/slide_canvas.h"

namespace quillary::layout {

class SlideCanvasView : public Gtk::DrawingArea {
public:
    explicit SlideCanvasView(SlideCanvas canvas);

    const SlideCanvas& canvas() const { return canvas_; }
    // Where the slide is drawn in a widget of `width` × `height`: centred, of the fitted size.
    GraphicsRect slideFrame(int width, int height) const;

private:
    SlideCanvas canvas_;
};

}  // namespace quillary::layout
