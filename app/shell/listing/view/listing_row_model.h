#pragma once

// The flat rows (listing_rows.h) as a GListModel for GtkListView: one item per row, made when
// the view first asks for its position and kept until the row is spliced away; every splice of
// the rows is told as one items-changed.

#include <gio/gio.h>

#include "app/shell/listing/model/listing_rows.h"

namespace quillary::shell {

// A new model over `rows` (which must outlive it); it takes over `rows.spliced`.
GListModel* listingRowModelNew(ListingRows& rows);
// The row an item of that model stands for.
const ListingRow& listingRowOfItem(gpointer item);
// The same, shared: the row lives as long as it is held.
ListingRowPointer listingRowPointerOfItem(gpointer item);
// Items made so far (for tests: the model makes none up front).
std::size_t listingRowModelItemsMade(GListModel* model);

}  // namespace quillary::shell
