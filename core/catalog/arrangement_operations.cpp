/*
 * Changes how books are sorted, ordered, stacked and put into collections. Order and stacks live
 * in arrangements looked up by an optional shelf id, while membership lives in each book's
 * shelfIDs. Methods that set a sort order, reorder, stack or restore call normalizeArrangements
 * before the lookup, and those that change membership call it afterwards. The pointer from
 * storedArrangement is used to edit the catalog in place and is not kept beyond the method.
 */
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/catalog/catalog.h"
#include "core/catalog/catalog_internal.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

// Inserts `id` before the first id of `following` that `ids` holds, or at the end.
void insertBeforeFollowing(std::vector<UUID>& ids, const UUID& id, std::vector<UUID>::const_iterator following,
                           std::vector<UUID>::const_iterator end) {
    // A neighbour that has gone only passes the job to the next one: with following C, D and ids
    // A, D, the id lands before D.
    for (; following != end; ++following) {
        auto found = std::find(ids.begin(), ids.end(), *following);
        if (found != ids.end()) {
            ids.insert(found, id);
            return;
        }
    }
    ids.push_back(id);
}

bool holds(const std::vector<UUID>& ids, const UUID& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

void Catalog::setSortOrder(BookSortOrder sortOrder, const std::optional<UUID>& shelfID, bool archive) {
    // Comes before the lookup, so that the pointer is not held across a change to the
    // arrangements.
    normalizeArrangements();
    BookArrangement* arrangement = detail::storedArrangement(*this, shelfID);
    if (!arrangement) return;
    if (archive)
        arrangement->archiveSortOrder = sortOrder;
    else
        arrangement->sortOrder = sortOrder;
}

void Catalog::reorderBooks(const std::vector<UUID>& ids, const std::optional<UUID>& shelfID,
                           const std::optional<UUID>& stackID) {
    normalizeArrangements();
    BookArrangement* arrangement = detail::storedArrangement(*this, shelfID);
    if (!arrangement) return;
    if (stackID) {
        auto stack = std::find_if(arrangement->stacks.begin(), arrangement->stacks.end(),
                                  [&](const BookStack& s) { return s.id == *stackID; });
        if (stack != arrangement->stacks.end()) {
            stack->bookIDs = reorderedIDs(stack->bookIDs, ids);
            return;
        }
    }
    // Reached without a stack id, and also when the id matches no stack; the whole arrangement is
    // then reordered.
    arrangement->order = reorderedIDs(arrangement->order, ids);
}

// Groups the given books into a new stack and returns its id, or nothing when fewer than two of
// them are in this arrangement. The books leave their earlier stacks, so that none ends up in two.
std::optional<UUID> Catalog::createStack(const std::vector<UUID>& ids, const std::optional<UUID>& shelfID) {
    normalizeArrangements();
    BookArrangement* arrangement = detail::storedArrangement(*this, shelfID);
    if (!arrangement) return std::nullopt;
    std::unordered_set<UUID> given(ids.begin(), ids.end());
    std::vector<UUID> picked;
    // Walking the order, not `ids`, gives the stack the arrangement's sequence and passes over
    // unknown ids: order A, B, C with ids C, A, X picks A, C.
    for (const UUID& id : arrangement->order) {
        if (given.contains(id)) picked.push_back(id);
    }
    // Tested before any stack is touched, so a refused request breaks up no existing stack.
    if (picked.size() < 2) return std::nullopt;
    for (BookStack& stack : arrangement->stacks) {
        std::erase_if(stack.bookIDs, [&](const UUID& id) { return given.contains(id); });
    }
    // A stack of two that has lost a book is dissolved here; the book left behind keeps its place
    // in the order.
    std::erase_if(arrangement->stacks, [](const BookStack& stack) { return stack.bookIDs.size() < 2; });
    BookStack stack{UUID::random(), std::move(picked), std::nullopt};
    arrangement->stacks.push_back(stack);
    return stack.id;
}

void Catalog::renameStack(const UUID& stackID, const std::optional<UUID>& shelfID,
                          const std::optional<std::string>& title) {
    BookArrangement* arrangement = detail::storedArrangement(*this, shelfID);
    if (!arrangement) return;
    auto stack = std::find_if(arrangement->stacks.begin(), arrangement->stacks.end(),
                              [&](const BookStack& s) { return s.id == stackID; });
    if (stack == arrangement->stacks.end()) return;
    // Stays empty for a missing title and for one of whitespace alone, so both clear the old
    // title.
    std::optional<std::string> newTitle;
    if (title) {
        std::string trimmed = trimmingWhitespaceAndNewlines(*title);
        if (!trimmed.empty()) newTitle = std::move(trimmed);
    }
    stack->title = std::move(newTitle);
}

void Catalog::removeStack(const UUID& stackID, const std::optional<UUID>& shelfID) {
    BookArrangement* arrangement = detail::storedArrangement(*this, shelfID);
    if (!arrangement) return;
    // Only the grouping goes; the order is not touched, so the books keep their places in it.
    std::erase_if(arrangement->stacks, [&](const BookStack& stack) { return stack.id == stackID; });
}

// Adds a shelf under its trimmed title and puts the given books into it, unless it shows only
// matching books. Returns false with nothing changed when the title is empty or the id is already
// in the catalog.
bool Catalog::addCollection(Shelf collection, const std::set<UUID>& bookIDs, Date now, const Calendar& calendar) {
    std::string title = trimmingWhitespaceAndNewlines(collection.title);
    if (title.empty()) return false;
    if (detail::firstShelf(std::as_const(*this), collection.id)) return false;
    collection.title = std::move(title);
    collection.excludedBookIDs.clear();
    // The id and the flag below are read now because the shelf is moved away before they are used.
    const UUID id = collection.id;
    const bool takesBooks = !collection.showsOnlyMatching();
    shelves.push_back(std::move(collection));
    if (takesBooks) {
        for (std::size_t position = 0; position < books.size(); ++position) {
            // The id is read through the const list and mutate is called only on a match, so other
            // books are not opened for writing.
            if (bookIDs.contains(std::as_const(books)[position].id)) books.mutate(position).shelfIDs.insert(id);
        }
    }
    normalizeArrangements();
    // Runs after the books have been put in, since a rule can test whether a book is in a
    // collection. Null means there is no earlier catalog to compare with.
    refreshRuleMemberships(nullptr, now, calendar);
    return true;
}

// Takes the time and calendar from the system; the longer form lets the caller fix both.
bool Catalog::addCollection(Shelf collection, const std::set<UUID>& bookIDs) {
    return addCollection(std::move(collection), bookIDs, Clock::system().now(), Calendar::current());
}

void Catalog::setMembership(const std::set<UUID>& bookIDs, const UUID& collectionID, bool add) {
    // Read through the const catalog: only a collection that adds matching books is changed here.
    const Shelf* collection = detail::firstShelf(std::as_const(*this), collectionID);
    // A collection that shows only matching books takes no members by hand, so the request is
    // ignored.
    if (!collection || collection->showsOnlyMatching()) return;
    std::vector<UUID> touched;
    for (std::size_t position = 0; position < books.size(); ++position) {
        if (!bookIDs.contains(std::as_const(books)[position].id)) continue;
        Book& book = books.mutate(position);
        if (add)
            book.shelfIDs.insert(collectionID);
        else
            book.shelfIDs.erase(collectionID);
        // Only books found in the catalog are noted, so an unknown id never enters the excluded
        // set.
        touched.push_back(book.id);
    }
    if (collection->addsMatching()) {
        // Taken out by hand, a book stays out although the rule matches it; put back, it may return.
        Shelf& edited = *detail::firstShelf(*this, collectionID);
        for (const UUID& id : touched) {
            if (add)
                edited.excludedBookIDs.erase(id);
            else
                edited.excludedBookIDs.insert(id);
        }
    }
    normalizeArrangements();
}

void Catalog::setBookCollections(const UUID& bookID, const std::set<UUID>& collectionIDs) {
    const Book* book = detail::firstBook(std::as_const(*this), bookID);
    if (!book) return;
    // A copy, because setMembership changes the book's own set while the loop below still compares
    // against it.
    const std::set<UUID> remembered = book->shelfIDs;
    // The collections as they were at the start; setMembership changes no collection list.
    std::vector<std::pair<UUID, bool>> collections;
    for (const Shelf& shelf : shelves) collections.emplace_back(shelf.id, shelf.showsOnlyMatching());
    for (const auto& [id, onlyMatching] : collections) {
        if (onlyMatching) continue;
        bool wanted = collectionIDs.contains(id);
        // Only differences are passed on. Removing a book that was not in an adding collection
        // would still record it as kept out by hand.
        if (remembered.contains(id) != wanted) setMembership({bookID}, id, wanted);
    }
}

// Moves a book back to the place and stack it had in the saved arrangements. Places are found by
// neighbouring ids, not by index, because the lists may have changed since they were saved.
void Catalog::restorePlacement(const UUID& bookID, const std::vector<BookArrangement>& saved) {
    normalizeArrangements();
    for (const BookArrangement& savedArrangement : saved) {
        auto savedPlace = std::find(savedArrangement.order.begin(), savedArrangement.order.end(), bookID);
        if (savedPlace == savedArrangement.order.end()) continue;
        BookArrangement* current = detail::storedArrangement(*this, savedArrangement.shelfID);
        // The book must already be in the current order: this call moves it and does not add it.
        if (!current || !holds(current->order, bookID)) continue;

        // Taken out first so that the insert leaves one copy.
        std::erase(current->order, bookID);
        insertBeforeFollowing(current->order, bookID, std::next(savedPlace), savedArrangement.order.end());

        auto savedStack = std::find_if(savedArrangement.stacks.begin(), savedArrangement.stacks.end(),
                                       [&](const BookStack& stack) { return holds(stack.bookIDs, bookID); });
        if (savedStack == savedArrangement.stacks.end()) continue;
        auto currentStack = std::find_if(current->stacks.begin(), current->stacks.end(),
                                         [&](const BookStack& stack) { return stack.id == savedStack->id; });
        if (currentStack != current->stacks.end()) {
            std::erase(currentStack->bookIDs, bookID);
            auto stackPlace = std::find(savedStack->bookIDs.begin(), savedStack->bookIDs.end(), bookID);
            insertBeforeFollowing(currentStack->bookIDs, bookID, std::next(stackPlace), savedStack->bookIDs.end());
            continue;
        }
        // The saved stack no longer exists, so it is rebuilt from members still in the order and
        // in no other stack. If A, B, C were saved and B is now stacked elsewhere, A and C form it
        // again.
        std::unordered_set<UUID> inOrder(current->order.begin(), current->order.end());
        std::unordered_set<UUID> stacked;
        for (const BookStack& stack : current->stacks) stacked.insert(stack.bookIDs.begin(), stack.bookIDs.end());
        std::vector<UUID> bookIDs;
        for (const UUID& id : savedStack->bookIDs) {
            // The insert succeeds only for a book not yet stacked and marks it at once, so a
            // repeated id is taken once.
            if (inOrder.contains(id) && stacked.insert(id).second) bookIDs.push_back(id);
        }
        // Keeping the saved id lets a later restore of another member find this stack and join it.
        if (bookIDs.size() >= 2) current->stacks.push_back(BookStack{savedStack->id, std::move(bookIDs), savedStack->title});
    }
}

}  // namespace quillary::catalog
