#pragma once

namespace quillary::ui::testing {

// Moves the X pointer to the screen's far corner, away from the test windows at the origin.
// Xvfb starts it in the middle of the screen, inside most test windows: every window or popover
// mapped under it then gets an enter event, GTK 4.8 starts a tooltip timer for that surface, and
// when the timer fires after the test closed the popover (or the window) GTK asks the vanished
// surface for the pointer and logs criticals. Tests drive widgets through signals, never the
// pointer, so nothing needs it there. Does nothing on other display back ends.
void parkPointer();

}  // namespace quillary::ui::testing
