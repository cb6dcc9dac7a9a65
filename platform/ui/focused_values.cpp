/*
 * Keeps each window's named values in one registry and answers lookups from the window held in
 * active_. Publishing starts tracking the window, whose activation and destruction then update the
 * same state. Each of these paths raises generation last, so observers that read back see the
 * finished change.
 */
#include "platform/ui/focused_values.h"

#include <gtkmm/window.h>

#include <algorithm>

namespace quillary::ui {

namespace {
struct FocusedWindowGone : sigc::notifiable {
    FocusedValues* registry;
    const Gtk::Window* window;
};
}  // namespace

FocusedValues& FocusedValues::shared() {
    static FocusedValues instance;
    return instance;
}

void FocusedValues::publish(Gtk::Window& window, std::string_view name, std::any value) {
    track(window);
    auto& named = values_[&window];
    if (value.has_value())
        named.insert_or_assign(std::string(name), std::move(value));
    else if (auto found = named.find(name); found != named.end())
        named.erase(found);
    // With A in active_ but not active in GTK, a publication by B, also inactive, moves active_ to
    // B; while A is active, it stays.
    if (!active_ || !window.is_active()) {
        // Without activation (no window manager, or not shown yet) the latest publisher counts.
        if (!active_ || !active_->is_active()) active_ = &window;
    }
    generation = generation.get() + 1;
}

void FocusedValues::windowActivated(const Gtk::Window* window) {
    if (active_ == window) return;
    active_ = window;
    generation = generation.get() + 1;
}

void FocusedValues::windowGone(const Gtk::Window* window) {
    values_.erase(window);
    std::erase(tracked_, window);
    // Falls back to the remaining window that was tracked last: with A, B and C tracked in that
    // order, losing B selects C.
    if (active_ == window) active_ = tracked_.empty() ? nullptr : tracked_.back();
    generation = generation.get() + 1;
}

const std::any* FocusedValues::find(std::string_view name) const {
    // A null active_ matches no key, so the lookup ends in nullptr.
    auto window = values_.find(active_);
    if (window == values_.end()) return nullptr;
    auto found = window->second.find(name);
    return found == window->second.end() ? nullptr : &found->second;
}

void FocusedValues::track(Gtk::Window& window) {
    // Later publications stop here, so a window gets its handlers once.
    if (std::find(tracked_.begin(), tracked_.end(), &window) != tracked_.end()) return;
    tracked_.push_back(&window);
    window.property_is_active().signal_changed().connect([this, &window] {
        if (window.is_active()) windowActivated(&window);
    });
    auto* gone = new FocusedWindowGone{{}, this, &window};
    window.add_destroy_notify_callback(gone, [](sigc::notifiable* data) {
        auto* notice = static_cast<FocusedWindowGone*>(data);
        notice->registry->windowGone(notice->window);
        delete notice;
    });
}

}  // namespace quillary::ui
