#pragma once

// The items of the library list: a book alone or a stack, and the headed sections they fall into.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/listing/shared_books.h"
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

    friend bool operator==(const ReadingSection&, const ReadingSection&) = default;
};

}  // namespace quillary::shell

template <>
struct std::hash<quillary::shell::BookEntryIdentity> {
    std::size_t operator()(const quillary::shell::BookEntryIdentity& identity) const noexcept;
};
