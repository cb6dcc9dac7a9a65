#pragma once

// The real pointer and keys for GUI tests, sent by xdotool through the X test extension. Tests
// that use them run alone (RUN_SERIAL): another program on the same display would move or park
// the pointer mid-drag.

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/ui/testing/pointer_parking.h"

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::ui::testing {

// Whether the test can send real events: false on display back ends other than X (the test
// skips); on X a missing xdotool also fails the running test.
bool canDriveRealPointer();

// Runs `xdotool <arguments>` on the test's display; a failure fails the running test.
void xdotool(const std::string& arguments);

// The X window id of a shown window, as xdotool takes it.
std::string xWindowId(Gtk::Window& window);

// The pointer over one widget of a shown window, in the widget's own coordinates as they are when
// it is made (make it once the widget has its place). Raises the window. While it lives the
// pointer's entries, exits and motion reach GDK (a PointerPassage); when it goes the pointer is
// parked again.
class XdotoolPointer {
public:
    explicit XdotoolPointer(Gtk::Widget& widget);

    const std::string& windowId() const { return windowId_; }

    // A move to a point, as xdotool arguments to chain in one command: the moves of one command
    // go out back to back, which GTK sees as one motion with the button held.
    std::string to(double x, double y) const;
    // Moves to a point and waits until the X server has; fails the running test when another
    // window covers the widget's window there.
    void moveTo(double x, double y) const;
    // Presses button 1 where the pointer is and moves through `path` with it held.
    void press(std::initializer_list<std::pair<double, double>> path = {}) const;
    // Releases button 1 where the pointer is.
    void release() const;
    // A press and release of `button` where the pointer is (4 and 5 are wheel notches up and down).
    void click(int button = 1) const;

private:
    double originX_ = 0;
    double originY_ = 0;
    std::string windowId_;
    PointerPassage passage_;
};

}  // namespace quillary::ui::testing
