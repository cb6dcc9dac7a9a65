#pragma once

// Reordering the listing by dragging one entry onto another. A cell offers a plain-text token
// naming the listing's scope and the entry; a drop is honoured only when the token is one of this
// listing's own and the listing is in an order a drop can change. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "app/shell/listing/book_entry.h"
#include "base/uuid.h"

namespace Gtk {
class Widget;
}

namespace quillary::shell {

class BookListing;

// "quillary:<collection id or library>:<open stack id or root>:<true in the archive, else
// false>:<entry id>", the ids as upper-case UUID text. The first four fields are the scope.
std::string dragScopeToken(const BookListing& listing, const BookEntry& entry);

// A drop of text items on the entry `targetID`: the first item, when it is the token of one of
// this listing's entries other than the target, moves that entry to just before the target and
// stores the order through saveManualOrder; true then. Refused (false, nothing changed) outside
// the manual order, while tag sections show, in a collection filled only by its rule, with no
// item, or for any other text.
bool dropToReorder(BookListing& listing, const std::vector<std::string>& items, const UUID& targetID);

// Makes `cell` a drag source of the token of the entry it shows (`entryID`, asked when a drag
// starts or drops: a cell may be given another entry) and a drop target for text that calls
// dropToReorder. A drag that carries files is refused here and goes on to the window's file drop;
// the cell is not highlighted while a drag hovers over it. The controllers are named "reorder-drag-source" and "reorder-drop-target".
void attachReorderDrag(Gtk::Widget& cell, BookListing& listing, std::function<UUID()> entryID);

}  // namespace quillary::shell
