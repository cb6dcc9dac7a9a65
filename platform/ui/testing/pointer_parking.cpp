#include "platform/ui/testing/pointer_parking.h"

#include <gdk/x11/gdkx.h>
// Xlib last: its macros (None, Status, …) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>

namespace quillary::ui::testing {

namespace {

int parkedPointerInputOpcode = -1;  // the X Input extension's major opcode, -1 without it
int pointerPassages = 0;            // PointerPassage objects alive

// Handlers answering TRUE keep GDK from processing the event.
gboolean dropPointerCrossingsAndMotion(GdkX11Display*, gpointer data, gpointer) {
    const auto* event = static_cast<const XEvent*>(data);
    if (pointerPassages > 0) return FALSE;
    switch (event->type) {
        case EnterNotify:
        case LeaveNotify:
        case MotionNotify: return TRUE;
        case GenericEvent:
            if (event->xcookie.extension != parkedPointerInputOpcode) return FALSE;
            return event->xcookie.evtype == XI_Enter || event->xcookie.evtype == XI_Leave ||
                   event->xcookie.evtype == XI_Motion;
        default: return FALSE;
    }
}

void warpToFarCorner(Display* x) {
    const int screen = DefaultScreen(x);
    XWarpPointer(x, None, RootWindow(x, screen), 0, 0, 0, 0, DisplayWidth(x, screen) - 1, DisplayHeight(x, screen) - 1);
}

}  // namespace

void parkPointer() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* x = gdk_x11_display_get_xdisplay(display);
    int event = 0;
    int error = 0;
    if (!XQueryExtension(x, "XInputExtension", &parkedPointerInputOpcode, &event, &error))
        parkedPointerInputOpcode = -1;
    g_signal_connect(display, "xevent", G_CALLBACK(dropPointerCrossingsAndMotion), nullptr);
    warpToFarCorner(x);
    XFlush(x);
}

PointerPassage::PointerPassage() { ++pointerPassages; }

PointerPassage::~PointerPassage() {
    GdkDisplay* display = gdk_display_get_default();
    if (pointerPassages == 1 && display && GDK_IS_X11_DISPLAY(display)) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        warpToFarCorner(x);
        // After the round trip the leave is queued; GDK takes it in before the filter drops again.
        XSync(x, False);
        for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {}
    }
    --pointerPassages;
}

}  // namespace quillary::ui::testing
