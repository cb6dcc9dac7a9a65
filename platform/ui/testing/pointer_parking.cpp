#include "platform/ui/testing/pointer_parking.h"

#include <gdk/x11/gdkx.h>
// Xlib last: its macros (None, Status, …) would clash with the headers above.
#include <X11/Xlib.h>

namespace quillary::ui::testing {

void parkPointer() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const int screen = DefaultScreen(x);
    XWarpPointer(x, None, RootWindow(x, screen), 0, 0, 0, 0, DisplayWidth(x, screen) - 1,
                 DisplayHeight(x, screen) - 1);
    XFlush(x);
}

}  // namespace quillary::ui::testing
