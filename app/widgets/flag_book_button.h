#pragma once

// The button that flags or unflags one book, over its model
// (app/widgets/model/flag_book_button_model.h).

#include <gtkmm/button.h>

#include "app/widgets/model/flag_book_button_model.h"

namespace quillary::shell {

class FlagBookButton : public Gtk::Button {
public:
    explicit FlagBookButton(FlagBookButtonModel model);

private:
    FlagBookButtonModel model_;
};

}  // namespace quillary::shell
