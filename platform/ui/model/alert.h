#pragma once

// What an alert shows and what its buttons do, without a display: view models describe their
// alerts with these, and platform/ui/alerts.h shows them (AdwMessageDialog).

#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class Widget;
}

namespace quillary::ui {

enum class ButtonRole {
    normal,
    suggested,    // the default answer, drawn as such
    destructive,  // drawn as dangerous
    cancel,       // also what Escape answers
};

struct AlertButton {
    std::string label;
    ButtonRole role = ButtonRole::normal;
    std::function<void()> action;  // runs before the value is cleared; may be empty
};

struct Alert {
    std::string title;
    std::string message;               // plain text; may be empty
    std::vector<AlertButton> buttons;  // none: a single "OK"; shown cancel first, the action last
    // Plain text that grows with the input (a list of failed files, say): shown selectable in a
    // scrolled area below the message, never taller than about half the parent window, so the
    // buttons stay on screen. May be empty.
    std::string details{};
    // Built each time the alert shows and placed below the message (a text field, say); may be
    // empty.
    std::function<Gtk::Widget*()> extraChild = nullptr;
};

}  // namespace quillary::ui
