/*
 * Moves chosen ids within an existing order, and lists the JSON fields of stacks and arrangements,
 * with manual as the sort order when none is stored.
 */
#include "core/catalog/book_arrangement.h"

#include <unordered_set>

#include "base/json_fields.h"

namespace quillary::catalog {

std::vector<UUID> reorderedIDs(const std::vector<UUID>& current, const std::vector<UUID>& wanted) {
    std::unordered_set<UUID> present(current.begin(), current.end());
    std::unordered_set<UUID> pickedSet;
    std::vector<UUID> picked;
    // `insert` reports false for an id already picked, so `picked` holds each usable id once, at
    // its first place in `wanted`.
    for (const UUID& id : wanted) {
        if (present.contains(id) && pickedSet.insert(id).second) picked.push_back(id);
    }
    std::vector<UUID> result = current;
    std::size_t next = 0;
    // Each place held by a picked id takes the next one from `picked`. With `current` A B C D E
    // and `wanted` D X B, `picked` is D B and the result A D C B E. The check on `next` matters
    // when `current` repeats an id, as there are then more places than picks.
    for (UUID& id : result) {
        if (next < picked.size() && pickedSet.contains(id)) id = picked[next++];
    }
    return result;
}

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::BookArrangement;
using catalog::BookSortOrder;
using catalog::BookStack;

constexpr auto bookStackFields =
    fields(field::required("id", &BookStack::id), field::required("bookIDs", &BookStack::bookIDs),
           field::optional("title", &BookStack::title));
QUILLARY_JSON_FIELD_CODEC(BookStack, bookStackFields)

constexpr auto bookArrangementFields =
    fields(field::optional("shelfID", &BookArrangement::shelfID), field::required("order", &BookArrangement::order),
           field::required("stacks", &BookArrangement::stacks),
           field::optional("sortOrder", &BookArrangement::sortOrder, BookSortOrder::manual),
           field::optional("archiveSortOrder", &BookArrangement::archiveSortOrder, BookSortOrder::manual));
QUILLARY_JSON_FIELD_CODEC(BookArrangement, bookArrangementFields)

}  // namespace quillary::json
