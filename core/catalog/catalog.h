#pragma once

// The whole library state and every operation on it. A plain value: the library store holds the
// live one and changes it through its one mutation path. Operations never throw; a refusal is an
// answer (none, false) or no change, and an id that names nothing makes an operation do nothing.
// Operations that can change which books belong where end by normalising the arrangements.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/chunked_cow_vector.h"
#include "base/cow_set.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/book_arrangement.h"
#include "core/catalog/book_filter.h"
#include "core/catalog/book_ordering.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/calendar_services.h"
#include "core/catalog/removed_download.h"
#include "core/catalog/shelf.h"
#include "core/sync_state/library_sync_state.h"

namespace quillary::catalog {

struct BookImportMetadata;

struct Catalog {
    std::map<UUID, RemovedDownload> removedDownloads;  // keyed by book id
    // Absent until first needed, then seeded; copies share the set until one of them changes it.
    std::optional<CowSet<UUID>> openedBooks;
    std::optional<LibrarySyncState> syncState;         // absent until the library store creates it
    // In the order of adding. Copies of the catalog share the books chunk by chunk, so a change
    // copies only the chunk of the book it touches; read through a const catalog where nothing
    // is written.
    ChunkedCowVector<Book> books;
    // Shared chunk by chunk between copies like the books, so a change that leaves them alone
    // neither copies nor compares them record by record.
    ChunkedCowVector<Shelf> shelves;                   // in the order the sidebar shows them
    ChunkedCowVector<BookArrangement> arrangements;    // appended, never reordered; lookups take the first
    ChunkedCowVector<BookTag> tags;                    // in insertion order

    // ---- Arrangements -----------------------------------------------------------------------

    // The first stored arrangement of the collection (absent: the whole library), or a new one
    // with the default order that is not stored.
    BookArrangement arrangement(const std::optional<UUID>& shelfID) const;
    // The members by recent activity (last read, else added; latest first; then id text).
    // Empty for a collection that shows only matching books.
    std::vector<UUID> defaultOrder(const std::optional<UUID>& shelfID) const;
    // Gives the library and every collection an arrangement, and brings every arrangement's order
    // and stacks in line with its members. Idempotent.
    void normalizeArrangements();

    // ---- Books ------------------------------------------------------------------------------

    // Adds a book whose id is new; its collections and tags are cut down to existing ones, and
    // collections that show only matching books are dropped.
    void addBook(const Book& book);
    // Replaces the stored book with the same id; the current page is brought within the pages.
    void updateBook(const Book& book);
    void archiveBook(const UUID& id, const Clock& clock = Clock::system());
    void unarchiveBook(const UUID& id);
    void removeBook(const UUID& id);
    // Stores the page within 0 … pageCount − 1 and marks the book read now.
    void setCurrentPage(const UUID& id, std::int64_t page, const Clock& clock = Clock::system());
    // Creates the opened set from the books ever read; true when it did.
    bool seedOpenedBooks();
    // True when the book was not recorded as opened before.
    bool markOpened(const UUID& id);

    bool isUnread(const Book& book) const;
    bool isUnread(const UUID& id) const;
    bool isUnopened(const UUID& id) const;
    // The unfinished, unarchived book read most recently; the first in catalog order on a tie.
    std::optional<Book> bookToContinue() const;
    std::int64_t finishedUnarchivedCount() const;

    // ---- Collections ------------------------------------------------------------------------

    // The listed collections first in the list's order, the others after them in their order.
    void reorderCollections(const std::vector<UUID>& ids);
    // Deletes the collection, its id from every book and its arrangements.
    void removeCollection(const UUID& id);

    // ---- Tags -------------------------------------------------------------------------------

    // The id of the tag with a matching name (taking the colour when one is given) or of a new
    // tag; none for a name that is empty once cleaned.
    std::optional<UUID> addTag(std::string_view name, std::optional<IconColor> color = std::nullopt);
    std::optional<BookTag> tagNamed(std::string_view name) const;
    // Stores the cleaned name and colour under the tag's id; false for an empty name, an unknown
    // id or a name another tag already has.
    bool updateTag(const BookTag& edited);
    void removeTag(const UUID& id);
    void setTagMembership(const UUID& tagID, const std::set<UUID>& bookIDs, bool add);
    // By name, file-browser style in the current locale; stable.
    std::vector<BookTag> sortedTags() const;
    std::vector<BookTag> tagsOfBook(const Book& book) const;
    // Book id → the smallest name among its tags; untagged books have no entry.
    PrimaryTagNames primaryTagNames() const;

    // ---- Arrangement and membership editing -------------------------------------------------

    void setSortOrder(BookSortOrder sortOrder, const std::optional<UUID>& shelfID, bool archive);
    // Moves the given books among the places they hold in the arrangement's order, or in the
    // stack's books when the stack exists.
    void reorderBooks(const std::vector<UUID>& ids, const std::optional<UUID>& shelfID,
                      const std::optional<UUID>& stackID);
    // A new stack of the given books that stand in the arrangement (in its order); none when fewer
    // than two do.
    std::optional<UUID> createStack(const std::vector<UUID>& ids, const std::optional<UUID>& shelfID);
    void renameStack(const UUID& stackID, const std::optional<UUID>& shelfID, const std::optional<std::string>& title);
    void removeStack(const UUID& stackID, const std::optional<UUID>& shelfID);
    // Appends a collection with its first books; false for a blank title or an id in use.
    bool addCollection(Shelf collection, const std::set<UUID>& bookIDs, Date now, const Calendar& calendar);
    bool addCollection(Shelf collection, const std::set<UUID>& bookIDs);
    void setMembership(const std::set<UUID>& bookIDs, const UUID& collectionID, bool add);
    void setBookCollections(const UUID& bookID, const std::set<UUID>& collectionIDs);
    // Puts a book that was just added again back at the places it held in `saved`.
    void restorePlacement(const UUID& bookID, const std::vector<BookArrangement>& saved);

    // ---- Rules (rule_evaluation.h for single tests) -----------------------------------------

    // Adds the books that add-matching rules match to those collections. With the catalog as it
    // was before the latest change, only the books that changed are tested. True when any
    // membership was added.
    bool refreshRuleMemberships(const Catalog* previous, Date now, const Calendar& calendar);
    bool isInCollection(const Book& book, const Shelf& collection, Date now, const Calendar& calendar) const;
    // The books the rule matches, in catalog order; memberships and exclusions play no part.
    std::vector<Book> booksMatchingRule(const CollectionRule& rule, Date now, const Calendar& calendar) const;
    // Stores an edited collection, moving its memberships between stored and evaluated form
    // when its mode changes. Ignored for an unknown id or a blank title.
    void updateCollection(const Shelf& edited, Date now, const Calendar& calendar);

    // ---- Listing ----------------------------------------------------------------------------

    // The books the library window lists for a selection, in order. `search` is used as given.
    std::vector<Book> bookListing(const std::optional<UUID>& shelfID, std::string_view search, bool archived,
                                  std::optional<BookSortOrder> sortOrder, const std::optional<UUID>& tagID,
                                  bool flaggedOnly, const BookFilter& filter, Date now,
                                  const Calendar& calendar) const;
    // The same books, in the same order, as their positions in `books`.
    std::vector<std::size_t> listedPositions(const std::optional<UUID>& shelfID, std::string_view search, bool archived,
                                             std::optional<BookSortOrder> sortOrder, const std::optional<UUID>& tagID,
                                             bool flaggedOnly, const BookFilter& filter, Date now,
                                             const Calendar& calendar) const;
    // The same books, in the same order, as pointers into `books`: valid while this catalog's books
    // are not changed.
    std::vector<const Book*> listedBooks(const std::optional<UUID>& shelfID, std::string_view search, bool archived,
                                         std::optional<BookSortOrder> sortOrder, const std::optional<UUID>& tagID,
                                         bool flaggedOnly, const BookFilter& filter, Date now,
                                         const Calendar& calendar) const;

    // ---- Import metadata --------------------------------------------------------------------

    // Title, reading and author, then collections and tags found by name or made, onto a book.
    void applyImportMetadata(const BookImportMetadata& metadata, const UUID& bookID);
    // The collection with this name (ignoring case and width), made when there is none; none for
    // a blank name.
    std::optional<UUID> findOrAddCollection(std::string_view name);

    friend bool operator==(const Catalog&, const Catalog&) = default;
};

}  // namespace quillary::catalog
