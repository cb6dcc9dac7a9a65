#pragma once

// A label laid out for the width of its column.

#include <gtkmm/label.h>

namespace quillary::shell {

// A label whose width comes from its column (a card's): it asks for no width of its own and is
// measured for a width on the very layout it draws with, so that a new label is laid out once
// rather than once for every width GTK probes. It draws as Gtk::Label does.
class ColumnLabel : public Gtk::Label {
public:
    ColumnLabel();

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
};

}  // namespace quillary::shell
