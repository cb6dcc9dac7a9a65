#pragma once

// Focused values: each window publishes named values (the menu commands' actions, say), and
// readers get those of the active window. The active window is the one that became active last
// (GTK's is-active); before any did, the window that published last. A window's values go with
// the window.

#include <any>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/property.h"

namespace Gtk {
class Window;
}

namespace quillary::ui {

class FocusedValues {
public:
    // The process's registry, used on the main thread.
    static FocusedValues& shared();

    // Sets or, with an empty value, removes the window's value under `name`. The first
    // publication of a window follows its activation and its destruction.
    void publish(Gtk::Window& window, std::string_view name, std::any value);

    // The active window's value under `name`, when it has one of type T.
    template <class T>
    std::optional<T> value(std::string_view name) const {
        const std::any* found = find(name);
        if (!found) return std::nullopt;
        if (const T* typed = std::any_cast<T>(found)) return *typed;
        return std::nullopt;
    }
    bool has(std::string_view name) const { return find(name) != nullptr; }

    // Raised on every change of the active window or of its values, so menus can refresh.
    Property<std::int64_t> generation{0};

    // For tests and the window tracking: the window became active, or went away.
    void windowActivated(const Gtk::Window* window);
    void windowGone(const Gtk::Window* window);
    const Gtk::Window* activeWindow() const { return active_; }

private:
    const std::any* find(std::string_view name) const;
    void track(Gtk::Window& window);

    std::map<const Gtk::Window*, std::map<std::string, std::any, std::less<>>> values_;
    std::vector<const Gtk::Window*> tracked_;
    const Gtk::Window* active_ = nullptr;
};

}  // namespace quillary::ui
