// The bookshelf's views: bookshelf_board.h and bookshelf_wall.h.

#include <adwaita.h>

#include <cmath>

#include "app/widgets/bookshelf_board.h"
#include "app/widgets/bookshelf_wall.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::library_views {

namespace {

const BookshelfPalette& currentShelfPalette() { return BookshelfPalette::forStyle(ui::prefersDarkStyle()); }

// Redraws the area whenever libadwaita's style manager turns dark or light.
void redrawOnStyleChange(Gtk::DrawingArea& area) {
    AdwStyleManager* manager = adw_style_manager_get_default();
    const gulong handler =
        g_signal_connect_swapped(manager, "notify::dark", G_CALLBACK(gtk_widget_queue_draw), area.gobj());
    area.signal_destroy().connect([manager, handler] { g_signal_handler_disconnect(manager, handler); });
}

}  // namespace

BookshelfBoard::BookshelfBoard(const Bookshelf& shelf, double coverHeight) : metrics_(shelf.board(coverHeight)) {
    set_name("bookshelfBoard");
    // GTK sizes in whole pixels: the board takes the next whole size and draws its bands at their
    // exact heights from the top.
    set_content_width(static_cast<int>(BoardMetrics::width));
    set_content_height(static_cast<int>(std::ceil(metrics_.height())));
    set_can_target(false);
    set_can_focus(false);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int width, int) {
        drawBoard(context->cobj(), width, metrics_, currentShelfPalette());
    });
    redrawOnStyleChange(*this);
}

BookshelfWall::BookshelfWall() {
    set_name("bookshelfWall");
    set_hexpand(true);
    set_vexpand(true);
    set_can_target(false);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    set_draw_func([](const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
        const ShelfColor& wall = currentShelfPalette().wall;
        context->set_source_rgb(wall.red, wall.green, wall.blue);
        context->rectangle(0, 0, width, height);
        context->fill();
    });
    redrawOnStyleChange(*this);
}

}  // namespace quillary::library_views
