/*
 * Reorders the catalog's collections and deletes them along with what refers to them. Books are
 * read through a const view first, so chunks without an affected book stay shared between catalog
 * copies.
 */
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/catalog/catalog.h"

namespace quillary::catalog {

void Catalog::reorderCollections(const std::vector<UUID>& ids) {
    std::unordered_map<UUID, std::size_t> wanted;
    for (std::size_t i = 0; i < ids.size(); ++i) wanted.emplace(ids[i], i);  // the first position counts
    struct Entry {
        Shelf shelf;
        std::size_t previous;
    };
    std::vector<Entry> entries;
    entries.reserve(shelves.size());
    for (std::size_t i = 0; i < shelves.size(); ++i) entries.push_back({std::as_const(shelves)[i], i});
    // Ids that name no collection have no effect, and unlisted collections keep their previous
    // order: A, B, C, D with the list C, A becomes C, A, B, D.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        auto wantedA = wanted.find(a.shelf.id);
        auto wantedB = wanted.find(b.shelf.id);
        bool hasA = wantedA != wanted.end();
        bool hasB = wantedB != wanted.end();
        if (hasA && hasB) return wantedA->second < wantedB->second;
        if (hasA != hasB) return hasA;
        return a.previous < b.previous;
    });
    shelves.clear();
    for (Entry& entry : entries) shelves.push_back(std::move(entry.shelf));
}

void Catalog::removeCollection(const UUID& id) {
    erase_if(shelves, [&](const Shelf& shelf) { return shelf.id == id; });
    for (std::size_t position = 0; position < books.size(); ++position) {
        if (std::as_const(books)[position].shelfIDs.contains(id)) books.mutate(position).shelfIDs.erase(id);
    }
    // The library's arrangement has no shelfID, so it never equals an id and stays.
    erase_if(arrangements, [&](const BookArrangement& arrangement) { return arrangement.shelfID == id; });
}

}  // namespace quillary::catalog
