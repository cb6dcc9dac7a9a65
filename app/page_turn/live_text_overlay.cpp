/*
 * Routes GTK's pointer, keyboard, layout and drawing calls to a LiveTextOverlayModel and paints
 * the selection it answers with. A press stores its start and begins a drag in the model; later
 * offsets become absolute points for dragTo, and the release takes the same path before endDrag.
 * The model's bounds come from size allocation, so its hit tests and rectangles need a layout
 * first. The container gives the overlay its whole area and answers hit tests by asking the
 * overlay's model.
 */
#include "app/page_turn/live_text_overlay.h"

#include <gtk/gtk.h>

#include <gdkmm/clipboard.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>
#include <gtkmm/snapshot.h>

namespace quillary::page_turn {

namespace {

// The selection's tint: the system's selection blue, see-through so the page's ink shows.
constexpr GdkRGBA selectionColor{0.21f, 0.52f, 0.89f, 0.35f};

}  // namespace

LiveTextOverlay::LiveTextOverlay(Executor& main) : Glib::ObjectBase("QuillaryLiveTextOverlay"), model_(main) {
    set_name("liveTextOverlay");
    // Focusable only with an analysis (changed()), so Tab never stops on an empty overlay.
    set_focusable(false);
    gtk_widget_set_cursor_from_name(GTK_WIDGET(gobj()), "text");
    model_.textSelectionDidChange = [] {};

    drag_ = Gtk::GestureDrag::create();
    drag_->set_name("liveTextSelection");
    drag_->signal_drag_begin().connect([this](double x, double y) {
        dragStart_ = {x, y};
        int distance = 5;
        // Read at each press, so a changed setting counts from the next drag; dragTo compares
        // against it, so the model needs it before any movement arrives.
        g_object_get(gtk_widget_get_settings(GTK_WIDGET(gobj())), "gtk-double-click-distance", &distance, nullptr);
        model_.setClickDistance(distance);
        grab_focus();
        model_.beginDrag(dragStart_);
        queue_draw();
    });
    drag_->signal_drag_update().connect([this](double dx, double dy) { dragMovedBy(dx, dy); });
    drag_->signal_drag_end().connect([this](double dx, double dy) {
        // The release point goes through dragTo first, so the selection reaches it and endDrag
        // knows whether the drag selected anything before it considers a swipe.
        dragMovedBy(dx, dy);
        model_.endDrag({dx, dy});
        queue_draw();
    });
    add_controller(drag_);

    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_name("liveTextShortcuts");
    shortcuts->add_shortcut(Gtk::Shortcut::create(
        Gtk::ShortcutTrigger::parse_string("<Control>c"),
        Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) { return copySelection(); })));
    add_controller(shortcuts);
}

LiveTextOverlay::~LiveTextOverlay() = default;

void LiveTextOverlay::dragMovedBy(double dx, double dy) {
    // Gesture offsets are relative to the press: a press at (40, 10) and an offset of (25, 3) give
    // (65, 13).
    model_.dragTo({dragStart_.x + dx, dragStart_.y + dy});
    queue_draw();
}

void LiveTextOverlay::changed() {
    set_focusable(model_.analysis() != nullptr);
    queue_draw();
}

bool LiveTextOverlay::copySelection() {
    const std::string text = model_.selectedText();
    // False leaves the key press unhandled, so Ctrl+C can still reach another shortcut, and the
    // clipboard keeps its content.
    if (text.empty()) return false;
    get_clipboard()->set_text(text);
    return true;
}

bool LiveTextOverlay::contains_vfunc(double x, double y) const { return model_.takesEvent({x, y}); }

void LiveTextOverlay::size_allocate_vfunc(int width, int height, int) {
    model_.setBounds({static_cast<double>(width), static_cast<double>(height)});
}

void LiveTextOverlay::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    for (const GraphicsRect& rect : model_.selectionRects()) {
        graphene_rect_t bounds;
        // Each rectangle grows by one point on every side: x 10 with width 30 is painted from 9 to
        // 41.
        graphene_rect_init(&bounds, static_cast<float>(rect.x - 1), static_cast<float>(rect.y - 1),
                           static_cast<float>(rect.width + 2), static_cast<float>(rect.height + 2));
        gtk_snapshot_append_color(snapshot->gobj(), &selectionColor, &bounds);
    }
}

LiveTextContainer::LiveTextContainer(Executor& main) : Glib::ObjectBase("QuillaryLiveTextContainer") {
    set_name("liveTextContainer");
    overlay_ = Gtk::make_managed<LiveTextOverlay>(main);
    overlay_->set_parent(*this);
}

LiveTextContainer::~LiveTextContainer() {
    // GTK expects a widget's children to be unparented before it is finalized; the test covers a C
    // object that is already gone.
    if (GtkWidget* widget = GTK_WIDGET(gobj()))
        while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
}

bool LiveTextContainer::hits(GraphicsPoint point) const {
    // Without an analysis nothing is hit; with one, where the overlay takes events.
    if (!overlay_->model().analysis()) return false;
    double x = point.x, y = point.y;
    auto* self = const_cast<LiveTextContainer*>(this);
    gtk_widget_translate_coordinates(GTK_WIDGET(self->gobj()), GTK_WIDGET(overlay_->gobj()), point.x, point.y, &x, &y);
    return overlay_->model().takesEvent({x, y});
}

bool LiveTextContainer::contains_vfunc(double x, double y) const { return hits({x, y}); }

void LiveTextContainer::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                      int& naturalBaseline) const {
    // Asking for no space keeps the overlay from enlarging what it lies over; -1 means no
    // baseline.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void LiveTextContainer::size_allocate_vfunc(int width, int height, int baseline) {
    overlay_->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

}  // namespace quillary::page_turn
