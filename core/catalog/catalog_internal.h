#pragma once

// Lookups shared by the catalog's operation files; not part of the module's interface.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/catalog/catalog.h"

namespace quillary::catalog::detail {

// Only the found book's chunk is made the catalog's own.
inline Book* firstBook(Catalog& catalog, const UUID& id) {
    auto it = std::find_if(catalog.books.begin(), catalog.books.end(), [&](const Book& b) { return b.id == id; });
    return it == catalog.books.end() ? nullptr
                                     : &catalog.books.mutate(static_cast<std::size_t>(it - catalog.books.begin()));
}
inline const Book* firstBook(const Catalog& catalog, const UUID& id) {
    auto it = std::find_if(catalog.books.begin(), catalog.books.end(), [&](const Book& b) { return b.id == id; });
    return it == catalog.books.end() ? nullptr : &*it;
}

// Only the found collection's chunk is made the catalog's own.
inline Shelf* firstShelf(Catalog& catalog, const UUID& id) {
    auto it = std::find_if(catalog.shelves.begin(), catalog.shelves.end(), [&](const Shelf& s) { return s.id == id; });
    return it == catalog.shelves.end()
               ? nullptr
               : &catalog.shelves.mutate(static_cast<std::size_t>(it - catalog.shelves.begin()));
}
inline const Shelf* firstShelf(const Catalog& catalog, const UUID& id) {
    auto it = std::find_if(catalog.shelves.begin(), catalog.shelves.end(), [&](const Shelf& s) { return s.id == id; });
    return it == catalog.shelves.end() ? nullptr : &*it;
}

// The first stored arrangement of the collection (absent: the whole library); only its chunk is
// made the catalog's own.
inline BookArrangement* storedArrangement(Catalog& catalog, const std::optional<UUID>& shelfID) {
    auto it = std::find_if(catalog.arrangements.begin(), catalog.arrangements.end(),
                           [&](const BookArrangement& a) { return a.shelfID == shelfID; });
    return it == catalog.arrangements.end()
               ? nullptr
               : &catalog.arrangements.mutate(static_cast<std::size_t>(it - catalog.arrangements.begin()));
}
inline const BookArrangement* storedArrangement(const Catalog& catalog, const std::optional<UUID>& shelfID) {
    auto it = std::find_if(catalog.arrangements.begin(), catalog.arrangements.end(),
                           [&](const BookArrangement& a) { return a.shelfID == shelfID; });
    return it == catalog.arrangements.end() ? nullptr : &*it;
}

// A page index within 0 … pageCount − 1; 0 when the book has no pages, never −1.
inline std::int64_t clampedPage(std::int64_t page, std::int64_t pageCount) {
    if (pageCount <= 0) return 0;
    return std::clamp<std::int64_t>(page, 0, pageCount - 1);
}

}  // namespace quillary::catalog::detail
