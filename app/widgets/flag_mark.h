#pragma once

// A book's flag as a mark.

#include <string>

#include <gtkmm/image.h>

namespace quillary::shell {

// "flag.fill" in orange when flagged, else "flag" dimmed.
class FlagMark : public Gtk::Image {
public:
    FlagMark(bool flagged, int pointSize);
    static std::string symbol(bool flagged) { return flagged ? "flag.fill" : "flag"; }
};

}  // namespace quillary::shell
