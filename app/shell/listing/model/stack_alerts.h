#pragma once

// Renaming and unstacking stacks, without a display: the "Rename Stack" alert bound to the
// listing's `renamingStack` (its text field, view/stack_alerts_view.h, edits `stackName`) and
// "Unstack Books". Main thread only.

#include <string>
#include <vector>

#include "base/uuid.h"
#include "platform/ui/model/alert.h"

namespace quillary::shell {

class BookListing;

// "Leave the name empty to show the first book's title."
std::string renameAlertMessage();
// "Save", then "Cancel" with the cancel role.
std::vector<ui::AlertButton> renameStackAlertActions(BookListing& listing);
// The alert's title "Rename Stack", the message and the actions; the view adds the text field
// (renameStackAlertWithField).
ui::Alert renameStackAlert(BookListing& listing);

// Stores `stackName` as the title of the stack being renamed, in the shown collection's
// arrangement (the catalog trims it and keeps no title when nothing is left, so the stack is
// named after its first listed book again), then ends renaming.
void saveStackName(BookListing& listing);
// Ends renaming; nothing is stored.
void cancelRenaming(BookListing& listing);

// "Unstack Books" of the "More" menu: BookListing::unstackOpenStack (the stack is dissolved and
// closed at once). A stack entry's menu uses unstackEntry, which keeps the open stack.

}  // namespace quillary::shell
