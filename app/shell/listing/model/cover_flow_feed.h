#pragma once

// What the 3D gallery of the flow style is fed, without a display: the centred entry and its two-way
// binding, what activating an item does, and the gallery's values. The items themselves are the
// listing's memoised `flowItems`. Main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "app/shell/listing/model/book_entry.h"
#include "app/shell/listing/model/cover_flow_item.h"
#include "base/uuid.h"

namespace quillary::shell {

class BookListing;

// The listed entry whose id is `flowCenter`; when none is (or the centre is unset), the entry at
// min(flowIndex, count − 1); none for an empty listing. A centred entry that left the listing is so
// followed by the entry now at its index, or by the new last entry.
std::optional<BookEntry> flowCenterEntry(BookListing& listing);
// Centres the listed entry with `id`, remembering its index; an absent or unlisted id changes nothing.
void setFlowCenter(const std::optional<UUID>& id, BookListing& listing);

// The gallery's `centered` value: the centred entry's id, and moving the centre.
std::optional<UUID> flowCenterBindingGet(BookListing& listing);
void flowCenterBindingSet(const std::optional<UUID>& id, BookListing& listing);

// The gallery's activation of the listed entry with `id` (nothing when none): toggles the entry's
// books while selecting, opens a stack, or opens the book.
void activateFlowEntry(const UUID& id, BookListing& listing);

// The gallery's values, but for what the view makes itself (the binding, the action and the
// caption view).
struct CoverFlowValues {
    std::vector<CoverFlowItem> items;
    std::int64_t coverGeneration = 0;
    std::optional<std::set<UUID>> selected;  // the selection while selecting
    bool takesFocus = false;                 // while the search text is empty
    std::optional<UUID> centered;            // the binding's value
    std::optional<BookEntry> caption;        // the entry the caption is of; none without a centre
    double position = 0;                     // the centred item's index, 0 when none matches
    std::int64_t nearest = 0;
    // A new gallery is made whenever this changes: the open stack.
    std::optional<UUID> identity;
    // Which build of the item memo `items` are: equal builds hold equal items.
    std::int64_t itemsBuild = 0;
};
// `withItems` false leaves `items` empty (the view copies them only for a new gallery).
CoverFlowValues coverFlowValues(BookListing& listing, bool withItems = true);

}  // namespace quillary::shell
