/*
 * Works out which entry the gallery centres and gathers the values it shows. The listing keeps the
 * centre as an id and an index: setFlowCenter writes both together, while flowCenterEntry tries
 * the id first and falls back on the index. coverFlowValues takes the centre from that same
 * function, so the caption, the centred id and the position all describe one entry.
 */
#include "app/shell/listing/model/cover_flow_feed.h"

#include <algorithm>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/entry_menu.h"

namespace quillary::shell {

std::optional<BookEntry> flowCenterEntry(BookListing& listing) {
    const std::vector<BookEntry>& entries = listing.listing().entries;
    if (listing.flowCenter) {
        for (const BookEntry& entry : entries) {
            if (entry.id == *listing.flowCenter) return entry;
        }
    }
    if (entries.empty()) return std::nullopt;
    const auto last = static_cast<std::int64_t>(entries.size()) - 1;
    // The clamp needs `last` to be at least 0, which the empty check above ensures. A remembered
    // index of 4 in a listing of three entries gives 2.
    const std::int64_t index = std::clamp<std::int64_t>(listing.flowIndex, 0, last);
    return entries[static_cast<std::size_t>(index)];
}

void setFlowCenter(const std::optional<UUID>& id, BookListing& listing) {
    if (!id) return;
    const std::vector<BookEntry>& entries = listing.listing().entries;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (entries[index].id != *id) continue;
        listing.flowCenter = id;
        listing.flowIndex = static_cast<std::int64_t>(index);
        return;
    }
}

std::optional<UUID> flowCenterBindingGet(BookListing& listing) {
    const std::optional<BookEntry> entry = flowCenterEntry(listing);
    return entry ? std::optional<UUID>(entry->id) : std::nullopt;
}

void flowCenterBindingSet(const std::optional<UUID>& id, BookListing& listing) { setFlowCenter(id, listing); }

void activateFlowEntry(const UUID& id, BookListing& listing) {
    for (const BookEntry& entry : listing.listing().entries) {
        if (entry.id != id) continue;
        // A copy: activating may rebuild the listing the entry lies in.
        const BookEntry activated = entry;
        activateEntry(listing, activated);
        return;
    }
}

CoverFlowValues coverFlowValues(BookListing& listing, bool withItems) {
    CoverFlowValues values;
    const std::vector<CoverFlowItem>& items = listing.flowItems();
    // Read after flowItems() has been called, so that the build number belongs to the items just
    // returned.
    values.itemsBuild = listing.memo.flowItems.builds();
    if (withItems) values.items = items;
    values.coverGeneration = listing.library().coverGeneration().get();
    // Absent and empty differ here: selecting with nothing picked gives an empty set, not
    // selecting gives no value.
    if (listing.selecting) values.selected = listing.selected;
    values.takesFocus = listing.search.empty();
    values.caption = flowCenterEntry(listing);
    if (values.caption) values.centered = values.caption->id;
    if (values.centered) {
        // The index is looked up among the gallery's items, not the listing's entries. If the
        // third item is the centred one, `nearest` is 2 and `position` 2.0; without a match both
        // keep their default 0.
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (items[index].id != *values.centered) continue;
            values.nearest = static_cast<std::int64_t>(index);
            values.position = static_cast<double>(index);
            break;
        }
    }
    values.identity = listing.stackID;
    return values;
}

}  // namespace quillary::shell
