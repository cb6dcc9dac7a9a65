#include "app/shell/listing/view/blank_view_watch.h"

#include <utility>

#include <gdkmm/frameclock.h>
#include <gtkmm/adjustment.h>

namespace quillary::shell {

bool listViewShowsNoRow(GtkWidget* listView, GListModel* model) {
    if (!model || g_list_model_get_n_items(model) == 0 || !gtk_widget_get_mapped(listView) ||
        gtk_widget_get_height(listView) <= 0)
        return false;
    for (GtkWidget* child = gtk_widget_get_first_child(listView); child; child = gtk_widget_get_next_sibling(child)) {
        if (gtk_widget_get_child_visible(child) && gtk_widget_get_height(child) > 0) return false;
    }
    return true;
}

BlankViewWatch::BlankViewWatch(Gtk::ScrolledWindow& scroller, std::function<bool()> showsNoRow)
    : scroller_(scroller), showsNoRow_(std::move(showsNoRow)) {}

BlankViewWatch::~BlankViewWatch() { stop(); }

void BlankViewWatch::stop() {
    // GTK may have destroyed the scroller first, and its tick callback with it.
    if (tick_ != 0 && scroller_.gobj()) scroller_.remove_tick_callback(tick_);
    tick_ = 0;
}

void BlankViewWatch::moved() {
    // The view's own move back after a nudge is not a move to watch.
    if (back_) return;
    frames_ = 0;
    if (tick_ != 0) return;
    blankFrames_ = 0;
    nudges_ = 0;
    tick_ = scroller_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        constexpr int watchedFrames = 10;
        constexpr int mostNudges = 3;
        // A view given new rows shows none until its next layout: only a view that stays blank
        // over a few layouts missed the move.
        constexpr int blankFramesMissed = 3;
        Glib::RefPtr<Gtk::Adjustment> adjustment = scroller_.get_vadjustment();
        if (back_) {
            // Back to where the view was moved to; a view moved to the end goes to the end the
            // rows now measured give.
            const double to = backToEnd_ ? adjustment->get_upper() - adjustment->get_page_size() : *back_;
            back_.reset();
            adjustment->set_value(to);
            return true;
        }
        blankFrames_ = showsNoRow_() ? blankFrames_ + 1 : 0;
        if (blankFrames_ >= blankFramesMissed && nudges_ < mostNudges) {
            ++nudges_;
            blankFrames_ = 0;
            const double at = adjustment->get_value();
            back_ = at;
            backToEnd_ = at >= adjustment->get_upper() - adjustment->get_page_size() - 0.5;
            adjustment->set_value(at > adjustment->get_lower() ? at - 1 : at + 1);
            return true;
        }
        if (++frames_ < watchedFrames) return true;
        tick_ = 0;
        return false;
    });
}

}  // namespace quillary::shell
