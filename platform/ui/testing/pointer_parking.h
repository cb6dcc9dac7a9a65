#pragma once

namespace quillary::ui::testing {

// Keeps the X pointer out of the tests. Tests drive widgets through signals, never the pointer,
// yet GTK 4.8 starts a tooltip timer for any surface that the pointer enters (a window or
// popover mapped under it, or a popover's grab, which the X server reports as an entry wherever
// the pointer is), and when the timer fires after that surface is gone GTK asks the vanished
// surface for the pointer and logs criticals. GTK 4 has no setting that turns tooltips off.
// So the pointer goes to the screen's far corner, away from the test windows at the origin, and
// the pointer's entries, exits and motion that the X server reports are dropped before GDK sees
// them. Does nothing on other display back ends.
void parkPointer();

// For a test that drives the pointer itself (xdotool): while one lives, the pointer's entries,
// exits and motion reach GDK. When it goes, the pointer is parked again and GDK has seen it leave
// the test's windows before those events are dropped once more.
class PointerPassage {
public:
    PointerPassage();
    ~PointerPassage();
    PointerPassage(const PointerPassage&) = delete;
    PointerPassage& operator=(const PointerPassage&) = delete;
};

}  // namespace quillary::ui::testing
