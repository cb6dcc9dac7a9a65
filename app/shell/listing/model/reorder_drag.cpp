/*
 * Builds the text a dragged entry carries and applies a drop of that text to the manual order. A
 * drop never takes the token apart: it rebuilds the token of each listed entry and compares, so
 * text from another collection, stack or archive state matches nothing.
 */
#include "app/shell/listing/model/reorder_drag.h"

#include <algorithm>
#include <optional>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/book_order_sheet.h"

namespace quillary::shell {

std::string dragScopeToken(const BookListing& listing, const UUID& entryID) {
    std::string token = "quillary:";
    token += listing.shelfID ? listing.shelfID->uuidString() : std::string("library");
    token += ':';
    token += listing.stackID ? listing.stackID->uuidString() : std::string("root");
    token += listing.archived ? ":true:" : ":false:";
    token += entryID.uuidString();
    return token;
}

std::string dragScopeToken(const BookListing& listing, const BookEntry& entry) { return dragScopeToken(listing, entry.id); }

bool dropToReorder(BookListing& listing, const std::vector<std::string>& items, const UUID& targetID) {
    if (listing.sortOrder() != catalog::BookSortOrder::manual || listing.showsTagSections() ||
        listing.isOnlyMatchingCollection() || items.empty()) {
        return false;
    }
    const std::string& item = items.front();
    const std::vector<BookEntry>& entries = listing.listing().entries;
    std::optional<UUID> dragged;
    for (const BookEntry& entry : entries) {
        if (dragScopeToken(listing, entry) == item) {
            dragged = entry.id;
            break;
        }
    }
    if (!dragged || *dragged == targetID) return false;
    std::vector<UUID> order;
    order.reserve(entries.size());
    // The dragged entry is left out first, so the target is found in the list without it. With A,
    // B, C, dropping C on A gives C, A, B, and dropping A on B leaves the order as it was.
    for (const BookEntry& entry : entries) {
        if (entry.id != *dragged) order.push_back(entry.id);
    }
    const auto target = std::find(order.begin(), order.end(), targetID);
    order.insert(target, *dragged);
    saveManualOrder(listing, order);
    return true;
}

}  // namespace quillary::shell
