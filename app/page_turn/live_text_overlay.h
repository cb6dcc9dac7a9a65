#pragma once

// The widgets of Live Text, in place of the platform's analysis overlay: LiveTextOverlay draws
// the selection of LiveTextOverlayModel (nothing without an analysis), turns drags into
// selections and copies the selected text to the clipboard on Ctrl+C; LiveTextContainer holds
// it, filling itself, and is what lies over the page-transition host. Both are picked only where
// the model takes events, so elsewhere clicks and drags reach the host and its content below.
// Main thread only.

#include <gtkmm/gesturedrag.h>
#include <gtkmm/widget.h>

#include "app/page_turn/live_text_overlay_model.h"

namespace quillary::page_turn {

class LiveTextOverlay : public Gtk::Widget {
public:
    explicit LiveTextOverlay(Executor& main);
    ~LiveTextOverlay() override;

    LiveTextOverlayModel& model() { return model_; }
    const LiveTextOverlayModel& model() const { return model_; }

    // The text selected, or none; the model's, given here as the overlay offers it.
    bool hasActiveTextSelection() const { return model_.hasActiveTextSelection(); }
    bool hasInteractiveItem(GraphicsPoint point) const { return model_.hasInteractiveItem(point); }
    void resetSelection() { model_.resetSelection(); }
    // Puts the selected text on the clipboard; false when nothing is selected.
    bool copySelection();
    // The model changed in a way that shows.
    void changed();

protected:
    bool contains_vfunc(double x, double y) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    void dragMovedBy(double dx, double dy);

    LiveTextOverlayModel model_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;
    GraphicsPoint dragStart_;
};

class LiveTextContainer : public Gtk::Widget {
public:
    explicit LiveTextContainer(Executor& main);
    ~LiveTextContainer() override;

    LiveTextOverlay& overlay() { return *overlay_; }
    const LiveTextOverlay& overlay() const { return *overlay_; }
    // The container's hit test at a point of its own: the overlay's answer, converted to it.
    bool hits(GraphicsPoint point) const;

protected:
    bool contains_vfunc(double x, double y) const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    LiveTextOverlay* overlay_;  // managed, a child
};

}  // namespace quillary::page_turn
