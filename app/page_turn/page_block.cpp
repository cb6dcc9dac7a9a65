/*
 * Paints a block of page edges as a fill, a shade that fades away from the outer edge, evenly
 * spaced vertical lines and a stronger line at the outer edge, each layer over the one before.
 * PageBlockView calls this painting with its current size and the current light or dark style. It
 * asks for a redraw when the style manager's dark property or its outer edge changes.
 */
#include "app/page_turn/page_block.h"

#include <adwaita.h>

#include <cmath>

#include "platform/graphics/graphics_context.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::page_turn {

namespace {

constexpr double pageBlockLineWidth = 0.65;
constexpr double pageBlockLineSpacing = 1.5;
// Bounds the loop for very wide blocks: at a spacing of 1.5 the lines end at 15,000.
constexpr int pageBlockMaximumLines = 10'000;

void pageBlockVerticalLine(GraphicsPath& path, double x, double height) {
    path.moveTo({x, 0});
    path.lineTo({x, height});
}

}  // namespace

PageBlockColors PageBlockColors::forAppearance(bool dark) {
    if (dark) return {{0.74, 0.74, 0.74, 1}, {0, 0, 0, 0.28}, {0, 0, 0, 0.45}, {0, 0, 0, 0.12}};
    return {{0.97, 0.96, 0.93, 1}, {0, 0, 0, 0.2}, {0, 0, 0, 0.22}, {0, 0, 0, 0.12}};
}

void drawPageBlock(GraphicsContext& context, double width, double height, HorizontalEdge outerEdge, bool dark) {
    // NaN passes the comparisons with 0, so it needs the finite test.
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return;
    const PageBlockColors colors = PageBlockColors::forAppearance(dark);
    const GraphicsRect whole{0, 0, width, height};
    context.fillRect(whole, colors.fill);

    const bool trailing = outerEdge == HorizontalEdge::trailing;
    // The gradient starts at the outer edge, whichever side that is, and fades to the same colour
    // with no opacity.
    LinearGradient shade(trailing ? GraphicsPoint{width, 0} : GraphicsPoint{0, 0},
                         trailing ? GraphicsPoint{0, 0} : GraphicsPoint{width, 0});
    shade.addStop(0, colors.shade);
    shade.addStop(1, {colors.shade.red, colors.shade.green, colors.shade.blue, 0});
    GraphicsPath area;
    area.addRectangle(whole);
    context.fill(area, shade);

    StrokeStyle stroke;
    stroke.width = pageBlockLineWidth;
    if (width >= 3) {
        GraphicsPath lines;
        for (int i = 1; i <= pageBlockMaximumLines; ++i) {
            const double x = i * pageBlockLineSpacing;
            // Keeps lines off the far edge: a width of 10 gets lines from 1.5 to 9, as 10.5 is
            // past 9.5.
            if (x >= width - 0.5) break;
            pageBlockVerticalLine(lines, x, height);
        }
        context.stroke(lines, stroke, colors.pageLine);
    }
    GraphicsPath edge;
    // A stroke is centred on its path, so a quarter point inwards keeps most of its 0.65 width
    // inside the block.
    pageBlockVerticalLine(edge, trailing ? width - 0.25 : 0.25, height);
    context.stroke(edge, stroke, colors.outerLine);
}

PageBlockView::PageBlockView(HorizontalEdge outerEdge) : outerEdge_(outerEdge) {
    set_name("pageBlock");
    set_hexpand(true);
    set_vexpand(true);
    // Pointer events pass to what lies behind, and the accessibility state below hides this
    // decoration from screen readers.
    set_can_target(false);
    set_can_focus(false);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cairo, int width, int height) {
        GraphicsContext context(cairo->cobj());
        drawPageBlock(context, width, height, outerEdge_, ui::prefersDarkStyle());
    });
    // Light and dark follow the style manager.
    AdwStyleManager* manager = adw_style_manager_get_default();
    const gulong handler = g_signal_connect_swapped(manager, "notify::dark", G_CALLBACK(gtk_widget_queue_draw), gobj());
    // The style manager outlives the view and holds a bare pointer to the widget, so the handler
    // must go when the widget is destroyed.
    signal_destroy().connect([manager, handler] { g_signal_handler_disconnect(manager, handler); });
}

void PageBlockView::setOuterEdge(HorizontalEdge outerEdge) {
    if (outerEdge == outerEdge_) return;
    outerEdge_ = outerEdge;
    queue_draw();
}

}  // namespace quillary::page_turn
