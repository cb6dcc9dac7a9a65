#pragma once

// The watch over the listing's body for a view left blank after a move. Main thread only.

#include <functional>
#include <optional>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtkmm/scrolledwindow.h>

namespace quillary::shell {

// Whether the list view shows no row at all while its model has rows (mapped and given a height).
bool listViewShowsNoRow(GtkWidget* listView, GListModel* model);

// GTK 4.8's grid view can miss a long jump of its adjustment to rows it has not measured yet (the
// end, soon after it is shown): it hides the rows it had and shows none until the view moves
// again. So for a few frames after the view moved, a view that shows no row at all while it has
// rows is moved by a point and back, which brings the rows there in.
class BlankViewWatch {
public:
    // `scroller` outlives the watch; `showsNoRow` tells whether its view shows no row now.
    BlankViewWatch(Gtk::ScrolledWindow& scroller, std::function<bool()> showsNoRow);
    ~BlankViewWatch();
    BlankViewWatch(const BlankViewWatch&) = delete;
    BlankViewWatch& operator=(const BlankViewWatch&) = delete;

    // The view moved: watches the frames after it.
    void moved();
    // Ends the watch.
    void stop();

private:
    Gtk::ScrolledWindow& scroller_;
    std::function<bool()> showsNoRow_;
    guint tick_ = 0;
    int frames_ = 0;              // since the last move
    int blankFrames_ = 0;         // in a row showing no row
    int nudges_ = 0;              // while this watch lasts
    std::optional<double> back_;  // where a view moved by a point goes back to
    bool backToEnd_ = false;      // … or the end, when it was moved to the end
};

}  // namespace quillary::shell
