#pragma once

// Reordering the listing by dragging one entry onto another. A cell offers a plain-text token
// naming the listing's scope and the entry; a drop is honoured only when the token is one of this
// listing's own and the listing is in an order a drop can change. The cells' drag source and drop
// target are view/reorder_drag_view.h. Main thread only.

#include <string>
#include <vector>

#include "app/shell/listing/model/book_entry.h"
#include "base/uuid.h"

namespace quillary::shell {

class BookListing;

// "quillary:<collection id or library>:<open stack id or root>:<true in the archive, else
// false>:<entry id>", the ids as upper-case UUID text. The first four fields are the scope.
std::string dragScopeToken(const BookListing& listing, const BookEntry& entry);
// The token of the entry with `entryID`, for a cell that asks by id (it may be given another entry).
std::string dragScopeToken(const BookListing& listing, const UUID& entryID);

// A drop of text items on the entry `targetID`: the first item, when it is the token of one of
// this listing's entries other than the target, moves that entry to just before the target and
// stores the order through saveManualOrder; true then. Refused (false, nothing changed) outside
// the manual order, while tag sections show, in a collection filled only by its rule, with no
// item, or for any other text.
bool dropToReorder(BookListing& listing, const std::vector<std::string>& items, const UUID& targetID);

}  // namespace quillary::shell
