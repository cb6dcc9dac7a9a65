#pragma once

// One chip of the active-filter bar.

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

namespace quillary::shell {

// One chip of the active-filter bar: the content, then the borderless "Remove Filter" button
// ("xmark.circle.fill") that runs `remove`. Padding 12 leading, 8 trailing, 6 above and below, on
// a capsule of the quaternary fill.
class FilterChip : public Gtk::Box {
public:
    FilterChip(Gtk::Widget& content, std::function<void()> remove);
    Gtk::Button& removeButton() { return *removeButton_; }

private:
    std::function<void()> remove_;
    Gtk::Button* removeButton_ = nullptr;
};

}  // namespace quillary::shell
