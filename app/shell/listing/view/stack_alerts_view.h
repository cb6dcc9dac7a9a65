#pragma once

// The "Rename Stack" alert as it shows (model/stack_alerts.h). Main thread only.

#include "app/shell/listing/model/stack_alerts.h"

namespace quillary::shell {

// The alert as it shows: title "Rename Stack", the message, the actions, and a text field with
// the placeholder "Stack Name" (widget name "stack-name") holding `stackName`; typing writes it.
ui::Alert renameStackAlertWithField(BookListing& listing);

}  // namespace quillary::shell
