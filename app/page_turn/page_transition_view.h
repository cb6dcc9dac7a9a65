#pragma once

// The widget of a page-transition host: it holds the reading surface as its one child, sized to
// itself, and draws the host's layers above it with GtkSnapshot: the transition layers (their
// page images as textures, translated, faded, clipped to the overlay and its mask, the stacked
// slide's shadow), the book edges through one cairo node, and the gutter gradient on top. The
// layers take no input, so clicks and drags reach the surface. The frame clock's tick callback
// stands in for the display link; a tick callback added before the widget is realized starts
// once it is. Light and dark edges follow libadwaita's style manager. Main thread only.
//
// Input (added when the host installs its recognizers): a drag gesture on the view in the capture
// phase, so it sees drags that start over a web view or the PDF view; it claims its sequence only
// once the pointer has moved past the click distance and the host lets the pan begin, and denies
// it otherwise, leaving the drag to the content (text selection). A click gesture on the content
// in the capture phase reports single clicks and never claims, so the content gets them too.

#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/widget.h>

#include <functional>
#include <vector>

#include "app/page_turn/page_transition_host.h"

namespace quillary::page_turn {

class PageTransitionView : public Gtk::Widget {
public:
    // `content` becomes the view's child; a managed widget is destroyed with the view. Turns are
    // finished by tasks on `main`. `mediaTime` is the clock the turns run on, in seconds: the
    // frame clock's frame time unless given (tests give a clock of their own).
    PageTransitionView(Gtk::Widget& content, Executor& main, std::function<double()> mediaTime = {});
    ~PageTransitionView() override;
    PageTransitionView(const PageTransitionView&) = delete;
    PageTransitionView& operator=(const PageTransitionView&) = delete;

    PageTransitionHost& host() { return host_; }
    const PageTransitionHost& host() const { return host_; }
    Gtk::Widget& content() { return content_; }

    // The clock the layers are drawn at and ticks are played at.
    double mediaTime() const;
    // Whether frame ticks are being asked for (a curl playing or layers animating).
    bool isTicking() const { return tickID_ != 0; }

    // Lays a widget over the host, above the content and the layers, filling it (Live Text's
    // container); it stays the caller's. Adding it again does nothing.
    void addOverlayView(Gtk::Widget& widget);
    // Takes it off again; a widget that is not over the host is left alone.
    void removeOverlayView(Gtk::Widget& widget);
    bool holdsOverlayView(const Gtk::Widget& widget) const;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    class Overlay;

    PageTransitionHost::Hooks hooks();
    // Lets the children, the tick callback and the style manager go; when the widget is destroyed.
    void release();
    void layersChanged();
    void ensureTicking();
    bool onTick();
    void drawTransitionLayers(GtkSnapshot* snapshot, double width, double height);
    void drawLayer(GtkSnapshot* snapshot, const TransitionLayer& layer, double now);
    void drawGutter(GtkSnapshot* snapshot) const;
    Glib::RefPtr<Gdk::Texture> textureFor(const SharedPageImage& image);
    void addSwipeRecognizer();
    void addContentTap();
    void panMoved(double dx, double dy);
    void panEnded(double dx, double dy);
    void panCancelled();
    GraphicsPoint contentPointInHost(double x, double y) const;

    // Before the host, which reports changes while it is made.
    Gtk::Widget& content_;
    std::function<double()> clock_;
    Overlay* overlay_ = nullptr;         // the transition layers
    Overlay* bindingOverlay_ = nullptr;  // the book edges
    guint tickID_ = 0;
    gulong darkHandler_ = 0;
    // The pan: undecided from the press until it moves past the click distance, then begun
    // (claimed) or left to the content.
    enum class PanPhase { idle, undecided, begun };
    Glib::RefPtr<Gtk::GestureDrag> swipe_;
    PanPhase panPhase_ = PanPhase::idle;
    GraphicsPoint panStart_;
    Glib::RefPtr<Gtk::GestureClick> contentTap_;
    bool tapAccepted_ = false;
    std::vector<Gtk::Widget*> overlayViews_;  // above everything, in the order added
    PageTransitionHost host_;
    // The textures of the last images drawn: a slide draws the same two for every frame.
    std::vector<std::pair<SharedPageImage, Glib::RefPtr<Gdk::Texture>>> textures_;
};

}  // namespace quillary::page_turn
