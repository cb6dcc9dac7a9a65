/*
 * Adds, replaces, archives and removes books in the catalog and answers which ones count as read
 * or opened. Edits find their book by id through detail::firstBook, whose non-const form makes the
 * book's chunk the catalog's own, so pure checks take the const form. Changes to collection
 * membership end in normalizeArrangements, while changes to dates or pages leave the arrangements
 * alone. The opened set starts out absent, and its readers treat that as nothing opened.
 */
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/catalog/catalog.h"
#include "core/catalog/catalog_internal.h"

namespace quillary::catalog {

namespace {

template <class Keep>
void cutDown(std::set<UUID>& ids, Keep&& keep) {
    std::erase_if(ids, [&](const UUID& id) { return !keep(id); });
}

std::unordered_set<UUID> tagIDsOf(const Catalog& catalog) {
    std::unordered_set<UUID> ids;
    for (const BookTag& tag : catalog.tags) ids.insert(tag.id);
    return ids;
}

}  // namespace

void Catalog::addBook(const Book& book) {
    // The const overload keeps this duplicate check from copying a shared chunk.
    if (detail::firstBook(std::as_const(*this), book.id)) return;
    Book added = book;
    // A new book never names a collection that shows only matching books.
    std::unordered_set<UUID> joinable;
    for (const Shelf& shelf : shelves) {
        if (!shelf.showsOnlyMatching()) joinable.insert(shelf.id);
    }
    cutDown(added.shelfIDs, [&](const UUID& id) { return joinable.contains(id); });
    std::unordered_set<UUID> tagIDs = tagIDsOf(*this);
    cutDown(added.tagIDs, [&](const UUID& id) { return tagIDs.contains(id); });
    books.push_back(std::move(added));
    // Normalising reads the members from the stored books, so the book must already be in place to
    // be appended to the library's order and to those of its collections.
    normalizeArrangements();
}

void Catalog::updateBook(const Book& book) {
    Book* stored = detail::firstBook(*this, book.id);
    if (!stored) return;
    Book replaced = book;
    replaced.currentPage = detail::clampedPage(replaced.currentPage, replaced.pageCount);
    std::unordered_set<UUID> shelfIDs;
    for (const Shelf& shelf : shelves) shelfIDs.insert(shelf.id);
    // Unlike addBook, this keeps ids of collections that show only matching books; just ids of
    // missing collections go.
    cutDown(replaced.shelfIDs, [&](const UUID& id) { return shelfIDs.contains(id); });
    std::unordered_set<UUID> tagIDs = tagIDsOf(*this);
    cutDown(replaced.tagIDs, [&](const UUID& id) { return tagIDs.contains(id); });
    // Compared before the move below overwrites the old ids, and after the cut, so an unknown
    // collection id alone does not count as a change.
    bool membershipChanged = stored->shelfIDs != replaced.shelfIDs;
    *stored = std::move(replaced);
    if (membershipChanged) normalizeArrangements();
}

void Catalog::archiveBook(const UUID& id, const Clock& clock) {
    if (Book* book = detail::firstBook(*this, id)) book->archivedAt = clock.now();
}

void Catalog::unarchiveBook(const UUID& id) {
    if (Book* book = detail::firstBook(*this, id)) book->archivedAt.reset();
}

void Catalog::removeBook(const UUID& id) {
    // Erases every book with this id, not just the first. Normalising then takes the id out of
    // orders and stacks, and a stack left with fewer than two books is dropped.
    erase_if(books, [&](const Book& book) { return book.id == id; });
    if (openedBooks) openedBooks->erase(id);
    normalizeArrangements();
}

void Catalog::setCurrentPage(const UUID& id, std::int64_t page, const Clock& clock) {
    Book* book = detail::firstBook(*this, id);
    if (!book) return;
    // With 10 pages, 12 is stored as 9 and -3 as 0; a book without pages gets 0.
    book->currentPage = detail::clampedPage(page, book->pageCount);
    book->lastReadAt = clock.now();
}

bool Catalog::seedOpenedBooks() {
    if (openedBooks) return false;
    std::set<UUID> opened;
    for (const Book& book : books) {
        if (book.lastReadAt) opened.insert(book.id);
    }
    openedBooks = std::move(opened);
    return true;
}

bool Catalog::markOpened(const UUID& id) {
    if (!detail::firstBook(std::as_const(*this), id)) return false;
    // Seeding must come first, so a book read before the set existed is already in it and the
    // insert answers false.
    seedOpenedBooks();
    return openedBooks->insert(id).second;
}

bool Catalog::isUnread(const Book& book) const {
    if (book.isFinished || book.lastReadAt) return false;
    return !openedBooks || !openedBooks->contains(book.id);
}

bool Catalog::isUnread(const UUID& id) const {
    const Book* book = detail::firstBook(*this, id);
    return book && isUnread(*book);
}

bool Catalog::isUnopened(const UUID& id) const {
    if (!detail::firstBook(*this, id)) return false;
    return !openedBooks || !openedBooks->contains(id);
}

std::optional<Book> Catalog::bookToContinue() const {
    const Book* choice = nullptr;
    for (const Book& book : books) {
        if (book.isFinished || book.archivedAt || !book.lastReadAt) continue;
        // The strict comparison keeps the earlier book on equal dates: reads at 5, 9 and 9 choose
        // the second.
        if (!choice || *book.lastReadAt > *choice->lastReadAt) choice = &book;
    }
    if (!choice) return std::nullopt;
    return *choice;
}

std::int64_t Catalog::finishedUnarchivedCount() const {
    return std::count_if(books.begin(), books.end(),
                         [](const Book& book) { return book.isFinished && !book.archivedAt; });
}

}  // namespace quillary::catalog
