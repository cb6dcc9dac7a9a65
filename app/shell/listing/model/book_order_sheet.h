#pragma once

// The manual order of a listing: the "Reorder Books" sheet's model, testable without a display
// (its widget is view/book_order_sheet_view.h), and the one operation that stores a new order of
// entries, which the sheet's "Save" and drag reordering share. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/listing/model/book_entry.h"
#include "app/widgets/model/stack_title.h"
#include "base/async/property.h"
#include "base/uuid.h"

namespace quillary::shell {

class BookListing;

// Stores the order of the given entries (ids of the listing's entries; an unknown id adds
// nothing) as book ids, each entry's books in entry order, through the store: the shown
// collection's manual order, or the open stack's own order while a stack is open. A stack entry
// thus moves as one block.
void saveManualOrder(BookListing& listing, const std::vector<UUID>& entryIDs);

// One row of the sheet.
struct BookOrderRow {
    std::string symbol;  // "square.stack.3d.up" for a stack, "book.closed" for a book
    StackTitle title;    // a stack's title (a default name followed by "and more..."), else the first book's title
    bool canMoveUp = false;
    bool canMoveDown = false;
};

class BookOrderSheetModel {
public:
    using Save = std::function<void(const std::vector<UUID>&)>;
    using Dismiss = std::function<void()>;
    // A copy of the entries: later changes of the listing do not reach the sheet.
    BookOrderSheetModel(std::vector<BookEntry> entries, Save save, Dismiss dismiss);

    const std::vector<BookEntry>& entries() const { return entries_; }
    std::vector<UUID> entryIDs() const;
    BookOrderRow row(std::size_t index) const;

    // Swaps the first entry with the id and its neighbour `offset` (−1 or +1) places away;
    // nothing for an unknown id or a move that would leave the list.
    void moveEntry(const UUID& id, std::int64_t offset);
    // Moves the entries at `sources`, in their relative order, to `destination`, a position
    // counted before they are taken out (0 … count); sources outside the list are ignored.
    void moveEntries(const std::set<std::size_t>& sources, std::size_t destination);

    // "Save": passes the entry ids in the sheet's order, then dismisses. "Cancel": dismisses.
    void saveOrder();
    void cancel();

    // Rises on each change of the order.
    Property<std::uint64_t> changes{0, Notify::always};

private:
    std::vector<BookEntry> entries_;
    Save save_;
    Dismiss dismiss_;
};

}  // namespace quillary::shell
