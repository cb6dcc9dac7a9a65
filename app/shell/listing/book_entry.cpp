#include "app/shell/listing/book_entry.h"

#include <functional>

namespace quillary::shell {

std::vector<UUID> BookEntry::bookIDs() const {
    std::vector<UUID> ids;
    ids.reserve(books.size());
    for (const catalog::Book& book : books) ids.push_back(book.id);
    return ids;
}

BookEntryIdentity BookEntryIdentity::of(const BookEntry& entry, const std::set<UUID>& unavailableBookIDs) {
    BookEntryIdentity identity{entry.id, {}};
    for (const catalog::Book& book : entry.books) {
        if (unavailableBookIDs.contains(book.id)) identity.unavailable.insert(book.id);
    }
    return identity;
}

}  // namespace quillary::shell

std::size_t std::hash<quillary::shell::BookEntryIdentity>::operator()(
    const quillary::shell::BookEntryIdentity& identity) const noexcept {
    // A sum of the members' hashes, so the set's hash does not depend on the order of its members.
    std::size_t members = 0;
    for (const quillary::UUID& id : identity.unavailable) members += std::hash<quillary::UUID>{}(id);
    std::size_t seed = std::hash<quillary::UUID>{}(identity.id);
    seed ^= members + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
