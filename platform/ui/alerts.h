#pragma once

// Alerts (AdwMessageDialog) and sheets (modal windows) bound to a value: shown while the value is
// true (or present), and any dismissal — a button, Escape, closing the window — writes false (or
// absent); an alert over a derived value ignores all but its buttons (PresentedValue::dismiss).
// Writing false from outside closes them. A binding lives as long as its parent window.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/property.h"
#include "platform/ui/model/alert.h"

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace quillary::ui {

// A presented value reduced to what a binding needs.
struct PresentedValue {
    std::function<bool()> isPresented;
    std::function<Subscription(std::function<void()>)> observe;
    std::function<void()> dismiss;  // writes false / absent
    // Without `dismiss` the value is derived and cannot be written: Escape and a close request are
    // ignored, and only a button (whose action changes what the value derives from) or a change
    // from outside takes the alert away.

    static PresentedValue of(Property<bool>& value);
    template <class T>
    static PresentedValue of(Property<std::optional<T>>& value) {
        return {[&value] { return value.get().has_value(); },
                [&value](std::function<void()> changed) {
                    return value.observe([changed = std::move(changed)](const std::optional<T>&) { changed(); });
                },
                [&value] { value = std::nullopt; }};
    }
};

// The alert `make` describes (asked each time it shows), over `parent`. The dialog's widget name
// is "alert".
void bindAlert(Gtk::Window& parent, PresentedValue value, std::function<Alert()> make);

struct SheetOptions {
    // As a width or height: the content's own size request, taken as the window's default size.
    static constexpr int contentSize = -1;

    std::string title;
    int width = 480;
    int height = 360;
    // The content begins with its own header bar (holding its "Cancel" and "Save", say): the
    // window shows no title bar of its own.
    bool ownHeaderBar = false;
};

// A modal window over `parent` with the content `make` builds (asked each time it shows);
// `dismiss` handed to `make` closes the sheet (a "Done" or "Cancel" button, say). The window's
// widget name is "sheet".
void bindSheet(Gtk::Window& parent, PresentedValue value, SheetOptions options,
               std::function<Gtk::Widget*(std::function<void()> dismiss)> make);

}  // namespace quillary::ui
