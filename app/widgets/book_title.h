#pragma once

// A book's title with its unread dot.

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace quillary::shell {

// A title with the unread dot ("circle.fill", 8 points, accent colour, read as "Unread") before it
// on the first baseline; one element for assistive technology.
class BookTitle : public Gtk::Box {
public:
    // `inColumn`: the title's width comes from its column (ColumnLabel).
    BookTitle(const std::string& title, bool unread, bool inColumn = false);
    // Where the title's text starts after the unread dot (its 8 points and the spacing): lines
    // under the title start here too, so they line up with its text.
    static constexpr int unreadIndent = 8 + 5;

    Gtk::Label& label() { return *label_; }
    bool unread() const { return unread_; }
    // Shows another title, with or without the dot.
    void show(const std::string& title, bool unread);

private:
    Gtk::Label* label_ = nullptr;
    Gtk::Widget* dot_ = nullptr;
    bool unread_ = false;
};

}  // namespace quillary::shell
