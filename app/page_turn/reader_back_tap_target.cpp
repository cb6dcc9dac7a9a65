/*
 * Places one transparent button in a GtkOverlay by answering the overlay's get-child-position
 * signal. A new back button frame only queues an allocation; the overlay then asks childPosition,
 * which takes its rectangle from targetRect(), so the place is worked out afresh at each layout.
 * If the overlay is finalised first, a weak reference clears both pointers, and the destructor
 * then has nothing to undo.
 */
#include "app/page_turn/reader_back_tap_target.h"

#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/overlay.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ui/lookup_names.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::page_turn {

namespace {

bool backTapStyleInstalled = false;

}  // namespace

GraphicsRect ReaderBackTapGeometry::targetRect(const std::optional<GraphicsRect>& backButtonFrame,
                                               GraphicsPoint readerOrigin, SafeAreaInsets insets) {
    if (backButtonFrame) {
        const GraphicsPoint center = backButtonFrame->center();
        // A back button centred on (40, 30) in a window, with the reader at (10, 0), gives x = 40
        // - 10 - 22 = 8 and y = 30 - 0 - 22 = 8.
        return {center.x - readerOrigin.x - side / 2, center.y - readerOrigin.y - side / 2, side, side};
    }
    // A leading inset of 0 gives x = 16, the least allowed; one of 50 gives 28.
    return {std::max(insets.leading - 22, leastLeading), insets.top, fallbackWidth, fallbackHeight};
}

ReaderBackTapTarget::ReaderBackTapTarget(Gtk::Overlay& reader, std::function<void()> action)
    : overlay_(reader.gobj()), button_(Gtk::make_managed<Gtk::Button>()), action_(std::move(action)) {
    // Clear in every state: it only marks where the hidden back button is.
    ui::installDisplayStyle(backTapStyleInstalled,
                            "button.reader-back-tap, button.reader-back-tap:hover, button.reader-back-tap:active "
                            "{ background: none; box-shadow: none; outline: none; min-width: 0; min-height: 0; "
                            "padding: 0; }");
    button_->add_css_class("flat");
    button_->add_css_class("reader-back-tap");
    // Otherwise Tab could stop on a button nobody can see, and a click would move the focus to it.
    button_->set_can_focus(false);
    button_->set_focus_on_click(false);
    ui::setLookupName(*button_, "Library");
    gtk_accessible_update_property(GTK_ACCESSIBLE(button_->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Library", -1);
    button_->signal_clicked().connect([this] {
        if (action_) action_();
    });
    // Connected before the button is added, so that no allocation of the button can miss
    // childPosition.
    positionID_ =
        g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&ReaderBackTapTarget::childPosition), this);
    g_object_weak_ref(G_OBJECT(overlay_), &ReaderBackTapTarget::overlayFinalized, this);
    gtk_overlay_add_overlay(overlay_, GTK_WIDGET(button_->gobj()));
}

ReaderBackTapTarget::~ReaderBackTapTarget() {
    if (!overlay_) return;
    // The handler and the weak reference both carry a bare pointer to this, so they must not
    // outlive it.
    g_signal_handler_disconnect(overlay_, positionID_);
    g_object_weak_unref(G_OBJECT(overlay_), &ReaderBackTapTarget::overlayFinalized, this);
    gtk_overlay_remove_overlay(overlay_, GTK_WIDGET(button_->gobj()));
}

void ReaderBackTapTarget::overlayFinalized(void* data, GObject*) {
    auto* self = static_cast<ReaderBackTapTarget*>(data);
    // The managed button belonged to the overlay, so its pointer is dropped along with the
    // overlay's.
    self->overlay_ = nullptr;
    self->button_ = nullptr;
}

void ReaderBackTapTarget::setBackButtonFrame(std::optional<GraphicsRect> frame) {
    if (frame_ == frame) return;
    frame_ = std::move(frame);
    // Allocating again is enough to have the overlay ask for the position; nothing needs a new
    // size request.
    if (overlay_) gtk_widget_queue_allocate(GTK_WIDGET(overlay_));
}

GraphicsRect ReaderBackTapTarget::targetRect() const {
    GraphicsPoint origin;
    // The origin matters only with a known frame, which is in window coordinates; the fallback is
    // already in the reader's own.
    if (overlay_ && frame_) {
        GtkWidget* overlay = GTK_WIDGET(overlay_);
        GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(overlay));
        graphene_point_t zero{0.f, 0.f};
        graphene_point_t inRoot{0.f, 0.f};
        if (root && gtk_widget_compute_point(overlay, root, &zero, &inRoot)) origin = {inRoot.x, inRoot.y};
    }
    return ReaderBackTapGeometry::targetRect(frame_, origin);
}

int ReaderBackTapTarget::childPosition(GtkOverlay*, GtkWidget* child, void* allocation, ReaderBackTapTarget* self) {
    // FALSE leaves the overlay's other children to its default placement.
    if (!self->button_ || child != GTK_WIDGET(self->button_->gobj())) return FALSE;
    const GraphicsRect rect = self->targetRect();
    // Measured before it is placed, as GTK expects of every widget it allocates; never below its
    // minimum, which its style keeps far under the target's size.
    GtkRequisition minimum{};
    gtk_widget_get_preferred_size(child, &minimum, nullptr);
    auto* place = static_cast<GdkRectangle*>(allocation);
    place->x = static_cast<int>(std::lround(rect.x));
    place->y = static_cast<int>(std::lround(rect.y));
    place->width = std::max(minimum.width, static_cast<int>(std::lround(rect.width)));
    place->height = std::max(minimum.height, static_cast<int>(std::lround(rect.height)));
    return TRUE;
}

}  // namespace quillary::page_turn
