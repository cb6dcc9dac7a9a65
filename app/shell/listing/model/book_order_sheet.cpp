/*
 * Lets the user rearrange a private copy of a listing's entries, and turns an order of entries
 * into an order of books for the store. The moves change only the copy and raise `changes`; the
 * new order leaves the model when saveOrder hands the entry ids to the save callback.
 * saveManualOrder resolves such ids against the listing as it stands at the call, then passes the
 * flattened book ids on with the listing's shelf and stack.
 */
#include "app/shell/listing/model/book_order_sheet.h"

#include <algorithm>
#include <utility>

#include "app/shell/listing/model/book_listing.h"

namespace quillary::shell {

// ---- The manual order ---------------------------------------------------------------------------

void saveManualOrder(BookListing& listing, const std::vector<UUID>& entryIDs) {
    const Listing& listed = listing.listing();
    // Points into the listing's own entries instead of copying them, so it holds only while that
    // vector is left alone. If two entries shared an id, emplace would keep the first.
    std::unordered_map<UUID, const BookEntry*> entries;
    entries.reserve(listed.entries.size());
    for (const BookEntry& entry : listed.entries) entries.emplace(entry.id, &entry);
    std::vector<UUID> order;
    order.reserve(listed.books.size());
    for (const UUID& id : entryIDs) {
        const auto found = entries.find(id);
        if (found == entries.end()) continue;
        // With a stack A of books 1 and 2 and a single book B of 3, the ids B, A give 3, 1, 2.
        for (const catalog::Book& book : found->second->books) order.push_back(book.id);
    }
    listing.library().reorderBooks(order, listing.shelfID, listing.stackID);
}

// ---- The sheet's model --------------------------------------------------------------------------

BookOrderSheetModel::BookOrderSheetModel(std::vector<BookEntry> entries, Save save, Dismiss dismiss)
    : entries_(std::move(entries)), save_(std::move(save)), dismiss_(std::move(dismiss)) {}

std::vector<UUID> BookOrderSheetModel::entryIDs() const {
    std::vector<UUID> ids;
    ids.reserve(entries_.size());
    for (const BookEntry& entry : entries_) ids.push_back(entry.id);
    return ids;
}

BookOrderRow BookOrderSheetModel::row(std::size_t index) const {
    // at() throws std::out_of_range for an index past the end, so callers must stay below the
    // entry count.
    const BookEntry& entry = entries_.at(index);
    BookOrderRow row;
    if (entry.stack) {
        row.symbol = "square.stack.3d.up";
        row.title = stackTitle(entry.name, entry.namedByDefault);
    } else {
        row.symbol = "book.closed";
        row.title.text = entry.books.empty() ? std::string() : entry.books.front().title;
    }
    row.canMoveUp = index > 0;
    row.canMoveDown = index + 1 < entries_.size();
    return row;
}

void BookOrderSheetModel::moveEntry(const UUID& id, std::int64_t offset) {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const BookEntry& e) { return e.id == id; });
    if (found == entries_.end()) return;
    const auto i = static_cast<std::int64_t>(found - entries_.begin());
    // Signed arithmetic lets a move up from index 0 give -1, which the range check rejects; an
    // unsigned index would wrap round.
    const std::int64_t j = i + offset;
    if (j < 0 || j >= static_cast<std::int64_t>(entries_.size())) return;
    std::swap(entries_[static_cast<std::size_t>(i)], entries_[static_cast<std::size_t>(j)]);
    changes.set(changes.get() + 1);
}

void BookOrderSheetModel::moveEntries(const std::set<std::size_t>& sources, std::size_t destination) {
    destination = std::min(destination, entries_.size());
    std::vector<BookEntry> moved;
    std::vector<BookEntry> kept;
    // Counts the kept entries that stood before `destination`, since taking out the sources shifts
    // positions. For A B C D with sources 0 and 2 and destination 3, B and D are kept, only B
    // counts, and the result is B A C D.
    std::size_t insertAt = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (sources.contains(i)) {
            moved.push_back(std::move(entries_[i]));
        } else {
            if (i < destination) ++insertAt;
            kept.push_back(std::move(entries_[i]));
        }
    }
    // The loop has already moved every entry out of `entries_`, so they must be put back even when
    // no source matched. The order is then the old one and `changes` stays as it was.
    if (moved.empty()) {
        entries_ = std::move(kept);
        return;
    }
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insertAt), std::make_move_iterator(moved.begin()),
                std::make_move_iterator(moved.end()));
    entries_ = std::move(kept);
    changes.set(changes.get() + 1);
}

void BookOrderSheetModel::saveOrder() {
    // The ids are handed over before the sheet is dismissed. Both callbacks are tested because
    // calling an empty std::function throws.
    if (save_) save_(entryIDs());
    if (dismiss_) dismiss_();
}

void BookOrderSheetModel::cancel() {
    if (dismiss_) dismiss_();
}

}  // namespace quillary::shell
