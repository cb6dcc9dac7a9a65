/*
 * Words the flag button and turns its press into a store change for one book.
 */
#include "app/widgets/model/flag_book_button_model.h"

#include "app/library_store/library_store.h"
#include "base/async/job_now.h"
#include "platform/ui/model/texts.h"

namespace quillary::shell {

std::string FlagBookButtonModel::title() const { return ui::text(flagged_ ? "Remove Flag" : "Flag Book"); }

// flagged_ keeps its constructed value, so showing the new state takes a new model.
void FlagBookButtonModel::press() {
    runAsJobNow(library_.mainExecutor(), [&] { library_.setBooksFlagged({bookID_}, !flagged_); });
}

}  // namespace quillary::shell
