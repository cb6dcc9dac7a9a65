#pragma once

// The one-pair memos of the library listing: each derived value is kept with exactly the inputs
// it was built from and built again only when those differ.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/listing/model/book_entry.h"
#include "app/shell/listing/model/cover_flow_item.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/book_arrangement.h"
#include "core/catalog/book_filter.h"
#include "core/catalog/book_kind.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/catalog.h"
#include "core/catalog/shelf.h"
#include "core/sync_state/download_size.h"

namespace quillary::shell {

// The last (key, value) pair, or nothing before the first lookup.
template <class Key, class Value>
class Memo {
public:
    struct Pair {
        Key key;
        Value value;
    };

    Memo() = default;
    Memo(const Memo&) = delete;
    Memo& operator=(const Memo&) = delete;

    // The stored value when its key equals `key`; otherwise `build()`, stored with `key` in place
    // of the old pair.
    template <class Build>
    const Value& value(Key key, Build&& build) {
        if (last_ && last_->key == key) return last_->value;
        Value made = std::forward<Build>(build)();
        ++builds_;
        last_.reset();
        last_ = std::make_shared<const Pair>(Pair{std::move(key), std::move(made)});
        return last_->value;
    }

    const std::shared_ptr<const Pair>& last() const { return last_; }
    // The stored value, shared: it outlives its replacement for as long as someone holds it, so a
    // reader keeps a value without copying it. Null before the first lookup.
    std::shared_ptr<const Value> shared() const {
        if (!last_) return nullptr;
        return std::shared_ptr<const Value>(last_, &last_->value);
    }
    // How many times a value was built; for tests and measurements.
    std::int64_t builds() const { return builds_; }

private:
    std::shared_ptr<const Pair> last_;
    std::int64_t builds_ = 0;
};

// Every input a listed value depends on. Equality compares the fields in declaration order and
// stops at the first difference; the books come first, and copies of one catalog's books share
// their storage, so an unchanged library is recognised without looking at a book.
struct ListingKey {
    decltype(catalog::Catalog::books) books;  // the whole catalog's, not only the listed ones
    catalog::BookArrangement arrangement;     // of the shown collection
    decltype(catalog::Catalog::tags) tags;        // shared with the catalog's, like the books
    decltype(catalog::Catalog::shelves) shelves;  // rule memberships depend on them
    std::optional<UUID> shelfID;
    bool archived = false;
    std::string search;  // as typed
    std::optional<UUID> tagFilter;
    bool flaggedOnly = false;
    catalog::BookFilter filter;
    std::optional<UUID> stackID;
    std::int64_t tick = 0;  // the store's rule tick

    friend bool operator==(const ListingKey& a, const ListingKey& b);
};

namespace listing_detail {
// Books in shared copy-on-write storage skip the chunks both lists share, unseen.
template <class Books, class BookEquality>
bool sameBooks(const Books& a, const Books& b, BookEquality& sameBook) {
    if (a.size() != b.size()) return false;
    if constexpr (requires {
                      Books::forEachDifference(
                          a, b, [](std::size_t, const catalog::Book*, const catalog::Book*) { return true; });
                  }) {
        bool equal = true;
        Books::forEachDifference(a, b, [&](std::size_t, const catalog::Book* left, const catalog::Book* right) {
            equal = sameBook(*left, *right);
            return equal;
        });
        return equal;
    } else {
        return std::equal(a.begin(), a.end(), b.begin(), sameBook);
    }
}
}  // namespace listing_detail

// Key equality with the books compared by `sameBook`, field by field in order, stopping at the
// first difference.
template <class BookEquality>
bool equalKeys(const ListingKey& a, const ListingKey& b, BookEquality&& sameBook) {
    return listing_detail::sameBooks(a.books, b.books, sameBook) && a.arrangement == b.arrangement &&
           a.tags == b.tags && a.shelves == b.shelves && a.shelfID == b.shelfID && a.archived == b.archived &&
           a.search == b.search && a.tagFilter == b.tagFilter && a.flaggedOnly == b.flaggedOnly &&
           a.filter == b.filter && a.stackID == b.stackID && a.tick == b.tick;
}

inline bool operator==(const ListingKey& a, const ListingKey& b) {
    return equalKeys(a, b, [](const catalog::Book& left, const catalog::Book& right) { return left == right; });
}

// The listed books and the entries built from them.
struct Listing {
    SharedBooks books;
    std::vector<BookEntry> entries;
    // The position in the catalog's books of each entry's first book, so the sections find its
    // reading text without a look-up. Follows from the rest; not compared.
    std::vector<std::size_t> firstBookPositions;
    EntryBlocks blocks{};  // marks of `entries`

    friend bool operator==(const Listing& a, const Listing& b) { return a.books == b.books && a.entries == b.entries; }
};

struct ListingMemo {
    Memo<ListingKey, Listing> listing;
    Memo<ListingKey, std::vector<ReadingSection>> readingSections;
    Memo<ListingKey, std::vector<ReadingSection>> tagSections;
    Memo<decltype(catalog::Catalog::tags), std::vector<catalog::BookTag>> sortedTags;
    Memo<decltype(catalog::Catalog::books), std::set<catalog::BookKind>> kinds;
    Memo<ListingKey, std::vector<CoverFlowItem>> flowItems;
    Memo<catalog::DownloadSizeStamp, catalog::DownloadSize> downloadSize;
    // Which lists' builds mark their blocks against the build before (EntryBlocks): the one the
    // body last took its content from, so that no build marks a list nobody compares.
    struct MarkedLists {
        bool listing = false;
        bool readingSections = false;
        bool tagSections = false;
    } marked;
};

}  // namespace quillary::shell
