// The finished marks: finish_book_button.h, finished_seal.h and cover_finished_mark.h.

#include "app/widgets/cover_finished_mark.h"
#include "app/widgets/finish_book_button.h"
#include "app/widgets/finished_seal.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <cmath>
#include <numbers>

#include "platform/ui/icons.h"
#include "platform/ui/texts.h"

namespace quillary::library_views {

// Symbol and title are read once here, so a press runs the model without changing the button's
// face.
FinishBookButton::FinishBookButton(FinishBookButtonModel model) : model_(std::move(model)) {
    set_name("finishBookButton");
    auto* face = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* image = Gtk::make_managed<Gtk::Image>();
    const std::string_view symbol = model_.symbol();
    if (auto icon = ui::iconName(symbol)) image->set_from_icon_name(Glib::ustring(icon->data(), icon->size()));
    auto* label = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*label, model_.title());
    face->append(*image);
    face->append(*label);
    set_child(*face);
    add_css_class("flat");
    signal_clicked().connect([this] { model_.press(); });
}

// Expects x and y as the top-left corner of a square; the save and restore pair keeps colour, line
// width and caps from leaking to the caller.
void drawFinishedSeal(cairo_t* cr, double x, double y, double size) {
    // Written as a negation so that NaN is turned away along with zero and negative sizes.
    if (!(size > 0)) return;
    cairo_save(cr);
    const double cx = x + size / 2, cy = y + size / 2;
    // A twelve-lobed seal.
    const int lobes = 12;
    const double outer = size / 2, inner = outer * 0.86;
    cairo_new_path(cr);
    // Eight steps per lobe make 96 segments, the last step landing back on the first point.
    for (int i = 0; i <= lobes * 8; ++i) {
        const double angle = 2 * std::numbers::pi * i / (lobes * 8);
        // The cosine peaks once per lobe, swinging the radius between inner and outer. At size 20
        // it is 10 at i = 0 and 8.6 at i = 4.
        const double radius = inner + (outer - inner) * (0.5 + 0.5 * std::cos(angle * lobes));
        const double px = cx + radius * std::cos(angle), py = cy + radius * std::sin(angle);
        if (i == 0) {
            cairo_move_to(cr, px, py);
        } else {
            cairo_line_to(cr, px, py);
        }
    }
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.2, 0.78, 0.35);  // green
    cairo_fill(cr);
    // The white check.
    cairo_move_to(cr, cx - size * 0.2, cy + size * 0.01);
    cairo_line_to(cr, cx - size * 0.05, cy + size * 0.16);
    cairo_line_to(cr, cx + size * 0.22, cy - size * 0.14);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The floor of 1 keeps the check visible on seals smaller than about 9 points.
    cairo_set_line_width(cr, std::max(1.0, size * 0.11));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The seal is 1.2 times the font size, rounded to whole points: 11 gives 13 and 15 gives 18.
FinishedSeal::FinishedSeal(double pointSize) : sealSize_(std::round(pointSize * 1.2)) {
    set_name("finishedSeal");
    set_content_width(static_cast<int>(sealSize_));
    set_content_height(static_cast<int>(sealSize_));
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
        // A cramped allocation shrinks the seal, which stays round and centred.
        const double size = std::min({sealSize_, static_cast<double>(width), static_cast<double>(height)});
        drawFinishedSeal(context->cobj(), (width - size) / 2, (height - size) / 2, size);
    });
}

CoverFinishedMark::CoverFinishedMark(bool small) : FinishedSeal(small ? smallPointSize : regularPointSize) {
    set_name("coverFinishedMark");
    // Room for the shadow below the seal.
    set_content_width(static_cast<int>(sealSize_) + 2);
    set_content_height(static_cast<int>(sealSize_) + 3);
    set_can_target(false);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, ui::text("Finished").c_str(),
                                   -1);
    // Replaces the draw function set by the base constructor, which would draw the seal without a
    // shadow.
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
        cairo_t* cr = context->cobj();
        const double size = sealSize_;
        // Centring in the 3 spare points of height leaves 1.5 below the seal, just what the lowest
        // shadow disc needs (0.5 + 1.0).
        const double x = (width - size) / 2, y = (height - size) / 2;
        // The shadow: black at 0.25, spread about one point, half a point down.
        cairo_push_group(cr);
        // Five opaque discs overlap within the group and merge into one shape. Painting that shape
        // once at 0.125 keeps the overlaps from turning darker than the rest.
        for (const auto& [dx, dy] : {std::pair{-0.5, 0.0}, {0.5, 0.0}, {0.0, -0.5}, {0.0, 1.0}, {0.0, 0.5}}) {
            cairo_save(cr);
            cairo_arc(cr, x + size / 2 + dx, y + size / 2 + 0.5 + dy, size / 2, 0, 2 * std::numbers::pi);
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, 0.25 / 2);
        // Drawn last, so the shadow shows only around the seal's rim.
        drawFinishedSeal(cr, x, y, size);
    });
}

}  // namespace quillary::library_views
