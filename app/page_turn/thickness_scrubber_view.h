#pragma once

// The thickness scrubber's widget over ThicknessScrubber (thickness_scrubber.h). It covers the
// reader's page area ("thicknessScrubber") yet takes the pointer only over its edge areas
// ("thicknessScrubber.left" / "thicknessScrubber.right"), clear widgets each with a
// GtkGestureDrag from distance 0, a GtkGestureSwipe for the release velocity and a motion
// controller for hovering; the fine marker and the page bubble (an on-screen-display card with
// the page's thumbnail and "n / total") ride over it and take no input. Main thread.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <memory>
#include <optional>

#include "app/page_turn/thickness_scrubber.h"
#include "app/reader/common/view/page_preview_view.h"

namespace quillary::page_turn {

class ThicknessScrubberView : public Gtk::Widget {
public:
    using Side = ThicknessScrubber::Side;

    // Previews come from `source`, loaded on `main`.
    ThicknessScrubberView(ThicknessScrubber::Values values, ThicknessScrubber::Actions actions,
                          reader::PagePreviewSource source, Executor& main);
    ~ThicknessScrubberView() override;

    void update(ThicknessScrubber::Values values);
    ThicknessScrubber& model() { return model_; }

    // The side's edge area; hidden while the side has none.
    Gtk::Widget& edgeArea(Side side);
    Gtk::Widget& marker() { return marker_; }
    Gtk::Box& bubble() { return bubble_; }
    reader::PagePreviewView& bubblePreview() { return preview_; }
    Gtk::Label& bubbleCaption() { return caption_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    bool contains_vfunc(double x, double y) const override;

private:
    class EdgeArea;
    // A release waits for both its drag end and its swipe velocity, which GTK reports in either
    // order.
    struct Release {
        Side side = Side::right;
        std::optional<GraphicsPoint> location;
        GraphicsPoint translation;
        std::optional<GraphicsPoint> velocity;
    };

    void dragBegan(Side side, GraphicsPoint start);
    void dragMoved(Side side, GraphicsPoint start, GraphicsPoint location);
    void dragEnded(Side side, GraphicsPoint location, GraphicsPoint translation);
    void swiped(Side side, GraphicsPoint velocity);
    void finishRelease(bool evenWithoutVelocity);
    void scrubChanged();
    void refreshAreas();
    void release();

    ThicknessScrubber model_;
    std::unique_ptr<EdgeArea> left_;
    std::unique_ptr<EdgeArea> right_;
    Gtk::Box marker_;
    Gtk::Box bubble_;
    reader::PagePreviewView preview_;
    Gtk::Label caption_;
    std::optional<Release> release_;
    sigc::connection releaseFlush_;
};

}  // namespace quillary::page_turn
