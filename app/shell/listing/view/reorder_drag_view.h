#pragma once

// The cells' drag source and drop target of reordering (model/reorder_drag.h). Main thread only.

#include <functional>

#include "app/shell/listing/model/reorder_drag.h"
#include "base/uuid.h"

namespace Gtk {
class Widget;
}

namespace quillary::shell {

// Makes `cell` a drag source of the token of the entry it shows (`entryID`, asked when a drag
// starts or drops: a cell may be given another entry) and a drop target for text that calls
// dropToReorder. A drag that carries files is refused here and goes on to the window's file drop;
// the cell is not highlighted while a drag hovers over it. The controllers are named "reorder-drag-source" and "reorder-drop-target".
void attachReorderDrag(Gtk::Widget& cell, BookListing& listing, std::function<UUID()> entryID);

}  // namespace quillary::shell
