/*
 * Words the button by the change a press would make, not by the present mark.
 */
#include "app/widgets/model/finish_book_button_model.h"

#include "platform/ui/model/texts.h"

namespace quillary::library_views {

std::string FinishBookButtonModel::title() const {
    return ui::text(finished ? "Mark as Unfinished" : "Mark as Finished");
}

}  // namespace quillary::library_views
