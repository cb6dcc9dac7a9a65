#pragma once

// The review of conflicting edits over ConflictReviewModel (model/conflict_review_model.h): a
// preferences page with the explanation, then one group per conflict group, titled as the model
// says, whose rows are buttons: the current value first, then each other edit. A click keeps that
// value. The page calls `close` when the last group goes.

#include <functional>

namespace Gtk {
class Widget;
}

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// Named "conflictReview"; its groups are rebuilt whenever the groups change.
Gtk::Widget* makeConflictReviewView(library_store::LibraryStore& library, std::function<void()> close);

}  // namespace quillary::library_views
