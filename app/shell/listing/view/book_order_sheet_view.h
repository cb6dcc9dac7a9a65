#pragma once

// The "Reorder Books" sheet over its model (model/book_order_sheet.h). Main thread only.

#include <vector>

#include "app/shell/listing/model/book_order_sheet.h"

namespace Gtk {
class Widget;
}

namespace quillary::shell {

// The sheet's content: a header bar with "Cancel" and "Save", then one row per entry with its
// symbol, title, "Move Up" and "Move Down"; rows can be dragged to a new place. At least
// 420 × 400. Widget names: "order-sheet", rows "order-row-<UUID>", buttons "move-up", "move-down",
// "cancel" and "save".
Gtk::Widget* makeBookOrderSheet(std::vector<BookEntry> entries, BookOrderSheetModel::Save save,
                                BookOrderSheetModel::Dismiss dismiss);

// The sheet over the listing while `showsOrder`: its entries as they are now, saved through
// saveManualOrder.
Gtk::Widget* reorderSheet(BookListing& listing, BookOrderSheetModel::Dismiss dismiss);

inline constexpr int bookOrderSheetMinimumWidth = 420;
inline constexpr int bookOrderSheetMinimumHeight = 400;

}  // namespace quillary::shell
