/*
 * Puts a slide into a GTK drawing area. The constructor takes over the canvas, hands its texts to
 * assistive technology once, and installs a draw callback that asks slideFrame for the centred
 * rectangle at each redraw.
 */
#include "presentation/presentation_rendering/canvas/slide_canvas_view.h"

#include <gtk/gtk.h>

#include "platform/graphics/graphics_context.h"

namespace quillary::layout {

SlideCanvasView::SlideCanvasView(SlideCanvas canvas) : canvas_(std::move(canvas)) {
    set_name("slideCanvas");
    // The -1 ends GTK's variadic list of property and value pairs.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   canvas_.accessibleLabel().c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   canvas_.accessibleValue().c_str(), -1);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cairo, int width, int height) {
        GraphicsRect frame = slideFrame(width, height);
        // Written as negations so that NaN sizes are turned away too.
        if (!(frame.width > 0) || !(frame.height > 0)) return;
        GraphicsContext context(cairo->cobj());
        GraphicsStateSaver state(context);
        context.translate(frame.x, frame.y);
        canvas_.draw(context, {frame.width, frame.height});
    });
}

GraphicsRect SlideCanvasView::slideFrame(int width, int height) const {
    LayoutSize fitted = canvas_.fittedSize({double(width), double(height)});
    // A height of 400 with a fitted height of 225 gives y = 87.5.
    return {(width - fitted.width) / 2, (height - fitted.height) / 2, fitted.width, fitted.height};
}

}  // namespace quillary::layout
