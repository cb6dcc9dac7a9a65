#pragma once

// The items of the library list: a book alone or a stack, and the headed sections they fall into.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/listing/model/shared_books.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/collection_icon.h"

namespace quillary::shell {

struct BookEntry {
    UUID id;  // the book's, or the stack's
    // The listed books of the entry in order; never empty. Held by reference into the books the
    // listing was built from, so the copies the sections hold copy no book.
    SharedBooks books;
    bool stack = false;
    std::string name;             // a stack's title or default name; empty for a single book
    bool namedByDefault = false;  // a stack without a title of its own

    std::vector<UUID> bookIDs() const;

    friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

// Whether two entries show the same (BookEntry's ==), books held at one address not read.
bool sameEntry(const BookEntry& a, const BookEntry& b);

// Marks of an entry list's blocks of `blockSize` entries (the last may hold fewer): two blocks with
// the same mark hold equal entries. The listing's builds give them, a block keeping the mark of
// the block at its place in the build before when their entries are equal, so the body finds what
// a listing change changed by comparing marks and reads only the blocks whose marks differ. They
// follow from the entries they were made for and are no part of the value: always equal.
struct EntryBlocks {
    static constexpr std::size_t blockSize = 32;
    std::vector<std::uint64_t> marks;
    // Per entry, the book it shows when it is that book alone (aloneBook), else null: the next
    // build's entry at its place that shows the book at the same address is the same entry, found
    // without reading this list's entries.
    std::vector<const catalog::Book*> books;

    // Marks for `entries`: a block equal to the block at its place in `before` takes that block's
    // mark from `beforeBlocks` (when those cover `before`), any other block a new one. `books`:
    // the entries' aloneBook when the caller has them already (else they are taken here).
    static EntryBlocks of(const std::vector<BookEntry>& entries, const std::vector<BookEntry>* before = nullptr,
                          const EntryBlocks* beforeBlocks = nullptr, std::vector<const catalog::Book*> books = {});
    static std::size_t count(std::size_t entries) { return (entries + blockSize - 1) / blockSize; }
    // Whether these are marks for a list of `entries` entries.
    bool cover(std::size_t entries) const { return marks.size() == count(entries) && books.size() == entries; }
    // The book of an entry of one book and nothing else (no stack, no name), which the entry
    // stands for wholly (its id is the book's); null for any other entry.
    static const catalog::Book* aloneBook(const BookEntry& entry);

    friend bool operator==(const EntryBlocks&, const EntryBlocks&) { return true; }
};

// The identity of a list row: it changes when one of the entry's books becomes available or not.
struct BookEntryIdentity {
    UUID id;
    std::set<UUID> unavailable;  // the entry's books whose file is not on this device

    static BookEntryIdentity of(const BookEntry& entry, const std::set<UUID>& unavailableBookIDs);

    friend bool operator==(const BookEntryIdentity&, const BookEntryIdentity&) = default;
};

// The mark beside a tag section's heading: the tag's colour, or the secondary colour when the tag
// has none.
struct SectionColor {
    std::optional<catalog::IconColor> tagColor;

    bool isSecondary() const { return !tagColor; }
    friend bool operator==(const SectionColor&, const SectionColor&) = default;
};

struct ReadingSection {
    std::string id;
    std::string title;
    std::optional<SectionColor> color;  // absent for reading sections and for the untagged one
    std::vector<BookEntry> entries;
    EntryBlocks blocks{};  // marks of `entries` when the listing built them

    friend bool operator==(const ReadingSection&, const ReadingSection&) = default;
};

}  // namespace quillary::shell

template <>
struct std::hash<quillary::shell::BookEntryIdentity> {
    std::size_t operator()(const quillary::shell::BookEntryIdentity& identity) const noexcept;
};
