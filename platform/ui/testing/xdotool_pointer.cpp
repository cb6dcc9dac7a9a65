#include "platform/ui/testing/xdotool_pointer.h"

#include <gtest/gtest.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <cstdlib>

// Xlib after the gtkmm headers: glibmm refuses them the other way round.
#include <gdk/x11/gdkx.h>

namespace quillary::ui::testing {

bool canDriveRealPointer() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    if (std::system("command -v xdotool >/dev/null") != 0) {
        ADD_FAILURE() << "xdotool is missing (scripts/install-deps.sh)";
        return false;
    }
    return true;
}

void xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

std::string xWindowId(Gtk::Window& window) {
    return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window.gobj()))));
}

XdotoolPointer::XdotoolPointer(Gtk::Widget& widget) {
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    if (!native) {
        ADD_FAILURE() << "the pointer's widget is in no window";
        return;
    }
    // The widget's origin in its window's surface, which is the X window xdotool places the
    // pointer in.
    double x = 0, y = 0, surfaceX = 0, surfaceY = 0;
    gtk_widget_translate_coordinates(widget.gobj(), GTK_WIDGET(native), 0, 0, &x, &y);
    gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
    originX_ = x + surfaceX;
    originY_ = y + surfaceY;
    windowId_ = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(native)));
    xdotool("windowraise " + windowId_);
}

std::string XdotoolPointer::to(double x, double y) const {
    return "mousemove --window " + windowId_ + " " + std::to_string(int(originX_ + x)) + " " +
           std::to_string(int(originY_ + y));
}

void XdotoolPointer::moveTo(double x, double y) const {
    xdotool("mousemove --sync --window " + windowId_ + " " + std::to_string(int(originX_ + x)) + " " +
            std::to_string(int(originY_ + y)));
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &buttons);
    EXPECT_EQ(std::to_string(child), windowId_) << "another window covers the test's window";
}

void XdotoolPointer::press(std::initializer_list<std::pair<double, double>> path) const {
    std::string arguments = "mousedown 1";
    for (const auto& [x, y] : path) arguments += " " + to(x, y);
    xdotool(arguments);
}

void XdotoolPointer::release() const { xdotool("mouseup 1"); }

void XdotoolPointer::click(int button) const { xdotool("click " + std::to_string(button)); }

}  // namespace quillary::ui::testing
