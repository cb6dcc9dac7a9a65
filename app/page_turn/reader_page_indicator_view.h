#pragma once

// The page indicator's widgets over ReaderPageIndicator (reader_page_indicator.h): the row of the
// two step buttons around the position track, padded 16 points at the sides and 6 at the bottom
// and aligned to the bottom of whatever layer holds it. Main thread.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/widget.h>

#include "app/page_turn/reader_page_indicator.h"

namespace quillary::page_turn {

// A step button in its 44 × 44 frame: shown, a round on-screen-display button with the chevron
// ("pageStepPrevious" / "pageStepNext"); hidden, a clear button over the whole frame with the
// same accessible label. Disabled buttons take no clicks.
class PageStepButtonView : public Gtk::Box {
public:
    explicit PageStepButtonView(PageStepButton values);

    // New values; the click calls the action of the latest.
    void update(PageStepButton values);
    const PageStepButton& values() const { return values_; }
    Gtk::Button& button() { return button_; }

private:
    PageStepButton values_;
    Gtk::Button button_;
};

// The position track ("readerPageTrack"): 44 high, one accessible element "Reading Position"
// valued "Page n of m", two 3-point capsules across it; empty and hidden from accessibility while
// the indicator is hidden.
class ReaderPageTrackView : public Gtk::Widget {
public:
    ReaderPageTrackView();

    void update(const ReaderPageIndicator& values);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    ReaderPageIndicator values_;
};

// The indicator ("readerPageIndicator").
class ReaderPageIndicatorView : public Gtk::Box {
public:
    explicit ReaderPageIndicatorView(ReaderPageIndicator values);

    void update(ReaderPageIndicator values);
    const ReaderPageIndicator& values() const { return values_; }
    PageStepButtonView& previousButton() { return previous_; }
    PageStepButtonView& nextButton() { return next_; }
    ReaderPageTrackView& track() { return track_; }

private:
    ReaderPageIndicator values_;
    PageStepButtonView previous_;
    ReaderPageTrackView track_;
    PageStepButtonView next_;
};

}  // namespace quillary::page_turn
