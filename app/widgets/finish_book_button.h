#pragma once

// The button that sets a book's finished mark, over its model
// (app/widgets/model/finish_book_button_model.h).

#include <gtkmm/button.h>

#include "app/widgets/model/finish_book_button_model.h"

namespace quillary::library_views {

class FinishBookButton : public Gtk::Button {
public:
    explicit FinishBookButton(FinishBookButtonModel model);

private:
    FinishBookButtonModel model_;
};

}  // namespace quillary::library_views
