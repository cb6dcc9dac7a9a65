#pragma once

// Transient messages of the window on its AdwToastOverlay. Alerts stay alerts: only messages that
// need no answer and lose nothing when missed become toasts.

#include <functional>
#include <string>

namespace Gtk {
class Widget;
}

namespace quillary::ui {

class ToastOverlay {
public:
    // An overlay around `content` (which it takes). Its widget name is "toasts".
    explicit ToastOverlay(Gtk::Widget& content);

    // The overlay widget, to be placed where `content` would have been.
    Gtk::Widget& widget() { return *widget_; }

    // Shows `message` as plain text for `seconds` (at least 1); `dismissed` runs when it goes,
    // timed out or closed.
    void show(const std::string& message, unsigned seconds = 3, std::function<void()> dismissed = {});

    // The toast overlay `widget` sits in (a popover counts as inside the widget it points at), or
    // null; and show() on such an overlay.
    static Gtk::Widget* above(Gtk::Widget& widget);
    static void showOn(Gtk::Widget& overlay, const std::string& message, unsigned seconds = 3);

private:
    Gtk::Widget* widget_;
};

}  // namespace quillary::ui
