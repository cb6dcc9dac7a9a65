#include "app/shell/listing/model/book_entry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

namespace quillary::shell {

std::vector<UUID> BookEntry::bookIDs() const {
    std::vector<UUID> ids;
    ids.reserve(books.size());
    for (const catalog::Book& book : books) ids.push_back(book.id);
    return ids;
}

namespace {
bool sameID(const UUID& a, const UUID& b) {
    static_assert(sizeof(UUID) == 16);
    std::uint64_t left[2], right[2];
    std::memcpy(left, &a, sizeof left);
    std::memcpy(right, &b, sizeof right);
    return left[0] == right[0] && left[1] == right[1];
}

// Marks are never given twice, so one mark stands for one list of entries wherever it appears.
std::atomic<std::uint64_t> nextMark{1};
}  // namespace

// Called for every entry a listing change compares: the cheap fields first, the books by address.
bool sameEntry(const BookEntry& a, const BookEntry& b) {
    if (!sameID(a.id, b.id) || a.stack != b.stack || a.namedByDefault != b.namedByDefault || a.name != b.name)
        return false;
    if (a.books.sameReferences(b.books)) return true;
    const auto left = a.books.references();
    const auto right = b.books.references();
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] != right[i] && !(*left[i] == *right[i])) return false;
    }
    return true;
}

const catalog::Book* EntryBlocks::aloneBook(const BookEntry& entry) {
    if (entry.stack || entry.namedByDefault || !entry.name.empty()) return nullptr;
    const auto books = entry.books.references();
    return books.size() == 1 ? books.front() : nullptr;
}

EntryBlocks EntryBlocks::of(const std::vector<BookEntry>& entries, const std::vector<BookEntry>* before,
                            const EntryBlocks* beforeBlocks, std::vector<const catalog::Book*> books) {
    EntryBlocks made;
    const std::size_t blocks = count(entries.size());
    made.marks.resize(blocks, 0);
    const bool given = books.size() == entries.size();
    made.books = std::move(books);
    if (!given) made.books.assign(entries.size(), nullptr);
    std::size_t fresh = 0;
    const bool comparable = before && beforeBlocks && beforeBlocks->cover(before->size());
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t begin = block * blockSize;
        const std::size_t end = std::min(entries.size(), begin + blockSize);
        bool equal = comparable && std::min(before->size(), begin + blockSize) == end;
        for (std::size_t i = begin; i < end; ++i) {
            if (!given) made.books[i] = aloneBook(entries[i]);
            const catalog::Book* book = made.books[i];
            // The same book at one address, alive in both lists, is the same entry: the list
            // before is then not read.
            if (equal && !(book && book == beforeBlocks->books[i]) && !sameEntry(entries[i], (*before)[i])) {
                equal = false;
            }
        }
        if (equal) {
            made.marks[block] = beforeBlocks->marks[block];
        } else {
            ++fresh;
        }
    }
    if (fresh > 0) {
        std::uint64_t mark = nextMark.fetch_add(fresh, std::memory_order_relaxed);
        for (std::uint64_t& each : made.marks) {
            if (each == 0) each = mark++;
        }
    }
    return made;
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
