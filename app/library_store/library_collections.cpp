// Collections, tags and stacks: each operation is a guard and one change through the mutation
// path. And the rule clock, which re-applies date-dependent rules as time passes.

#include <algorithm>
#include <utility>

#include "app/library_store/library_store.h"
#include "base/async/cancellation.h"
#include "core/catalog/text_services.h"

namespace quillary::library_store {

// A title that is blank after trimming, or an id that already stands in the catalog, makes the
// call do nothing. An existing collection is therefore never overwritten here; changes to one go
// through updateCollection.
void LibraryStore::saveShelf(const catalog::Shelf& shelf, const std::set<UUID>& bookIDs) {
    if (catalog::trimmingWhitespaceAndNewlines(shelf.title).empty()) return;
    for (const catalog::Shelf& existing : catalog().shelves) {
        if (existing.id == shelf.id) return;
    }
    updateCatalog(false, [&](catalog::Catalog& working) { working.addCollection(shelf, bookIDs, now(), calendar_); });
}

void LibraryStore::updateCollection(const catalog::Shelf& shelf) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.updateCollection(shelf, now(), calendar_); });
}

void LibraryStore::removeCollection(const UUID& id) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.removeCollection(id); });
}

// The collection is looked up inside the change, in the catalog being changed, so an id that is
// not there leaves every flag as it was. The iterator is turned into an index because mutate takes
// a position.
void LibraryStore::setShelfFlagged(const UUID& id, bool flagged) {
    updateCatalog(false, [&](catalog::Catalog& working) {
        auto shelf = std::find_if(working.shelves.begin(), working.shelves.end(),
                                  [&](const catalog::Shelf& candidate) { return candidate.id == id; });
        if (shelf != working.shelves.end())
            working.shelves.mutate(static_cast<std::size_t>(shelf - working.shelves.begin())).isFlagged = flagged;
    });
}

namespace {

// The ids in stored order. Both move operations rearrange this list and hand the whole of it to
// reorderCollections.
std::vector<UUID> storeShelfOrder(const catalog::Catalog& catalog) {
    std::vector<UUID> ids;
    ids.reserve(catalog.shelves.size());
    for (const catalog::Shelf& shelf : catalog.shelves) ids.push_back(shelf.id);
    return ids;
}

}  // namespace

// `toOffset` counts positions in the list as it was before the move. With A B C D, offsets {0, 2}
// and target 3, A and C are taken out, B and D are kept, the insertion point drops from 3 to 1,
// and the result is B A C D.
void LibraryStore::moveShelves(const std::set<std::size_t>& fromOffsets, std::size_t toOffset) {
    const std::vector<UUID> current = storeShelfOrder(catalog());
    // The moved elements keep their relative order and go before the element that stood at
    // `toOffset`; offsets beyond the list are ignored.
    std::vector<UUID> moved;
    std::vector<UUID> kept;
    // A target past the end is cut to the size, which means append.
    std::size_t insertAt = std::min(toOffset, current.size());
    for (std::size_t index = 0; index < current.size(); ++index) {
        if (fromOffsets.contains(index)) {
            moved.push_back(current[index]);
            // Each element taken from before the target shortens the kept list there by one. At
            // most min(toOffset, size) indexes pass this test, so the count cannot go below zero.
            if (index < std::min(toOffset, current.size())) --insertAt;
        } else {
            kept.push_back(current[index]);
        }
    }
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insertAt), moved.begin(), moved.end());
    // Dropping an element where it already stands ends here without touching the catalog: in A B
    // C, moving offset 1 to target 1 or 2 gives A B C again.
    if (kept == current) return;
    updateCatalog(false, [&](catalog::Catalog& working) { working.reorderCollections(kept); });
}

// Swaps two collections rather than shifting those between them: in A B C, moving A by 2 gives C B
// A.
void LibraryStore::moveShelf(const UUID& id, std::int64_t offset) {
    std::vector<UUID> order = storeShelfOrder(catalog());
    auto found = std::find(order.begin(), order.end(), id);
    if (found == order.end()) return;
    const std::int64_t position = found - order.begin();
    const std::int64_t target = position + offset;
    // A target outside the list is ignored, not cut to the nearest end. The arithmetic is signed
    // so that a negative offset can fall below zero and be caught here.
    if (target < 0 || target >= static_cast<std::int64_t>(order.size())) return;
    std::swap(order[static_cast<std::size_t>(position)], order[static_cast<std::size_t>(target)]);
    updateCatalog(false, [&](catalog::Catalog& working) { working.reorderCollections(order); });
}

void LibraryStore::setMembership(const std::set<UUID>& bookIDs, const UUID& shelfID, bool isMember) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.setMembership(bookIDs, shelfID, isMember); });
}

// A name that is already in use answers with the existing tag's id, and `color` is then ignored.
std::optional<UUID> LibraryStore::addTag(std::string_view name, std::optional<catalog::IconColor> color) {
    requireMain();
    if (!isReady_.get()) return std::nullopt;
    if (std::optional<catalog::BookTag> existing = catalog().tagNamed(name)) return existing->id;
    // Filled in by the change below and read right after it, so the change has to run before
    // updateCatalog returns. It stays empty when the change does not run.
    std::optional<UUID> answer;
    updateCatalog(false, [&](catalog::Catalog& working) { answer = working.addTag(name, color); });
    return answer;
}

bool LibraryStore::updateTag(const catalog::BookTag& tag) {
    // Stays false when the change does not run, so true means the catalog accepted the tag.
    bool accepted = false;
    updateCatalog(false, [&](catalog::Catalog& working) { accepted = working.updateTag(tag); });
    return accepted;
}

void LibraryStore::removeTag(const UUID& id) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.removeTag(id); });
}

void LibraryStore::setTagMembership(const UUID& tagID, const std::set<UUID>& bookIDs, bool isMember) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.setTagMembership(tagID, bookIDs, isMember); });
}

void LibraryStore::reorderBooks(const std::vector<UUID>& ids, const std::optional<UUID>& shelfID,
                                const std::optional<UUID>& stackID) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.reorderBooks(ids, shelfID, stackID); });
}

void LibraryStore::setSortOrder(catalog::BookSortOrder sortOrder, const std::optional<UUID>& shelfID, bool archive) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.setSortOrder(sortOrder, shelfID, archive); });
}

void LibraryStore::createStack(const std::vector<UUID>& bookIDs, const std::optional<UUID>& shelfID) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.createStack(bookIDs, shelfID); });
}

void LibraryStore::renameStack(const UUID& stackID, const std::optional<UUID>& shelfID,
                               const std::optional<std::string>& title) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.renameStack(stackID, shelfID, title); });
}

void LibraryStore::removeStack(const UUID& stackID, const std::optional<UUID>& shelfID) {
    updateCatalog(false, [&](catalog::Catalog& working) { working.removeStack(stackID, shelfID); });
}

// ---- Rules --------------------------------------------------------------------------------------

void LibraryStore::applyCollectionRules() {
    requireMain();
    if (!isReady_.get()) return;
    {
        // Evaluated on a copy first, so that an idle library is not rewritten on every tick.
        catalog::Catalog trial = catalog();
        if (!trial.refreshRuleMemberships(nullptr, now(), calendar_)) return;
    }
    // The trial only answers whether something would change and is gone by now; the rules are
    // evaluated again on the catalog being changed, with a fresh reading of the time.
    updateCatalog(false, [&](catalog::Catalog& working) { working.refreshRuleMemberships(nullptr, now(), calendar_); });
}

void LibraryStore::startRuleClock() {
    requireMain();
    // A second start replaces the first clock, so two never keep ticking side by side.
    if (ruleClock_) ruleClock_->cancel();
    // The clock runs on the main executor, as applyCollectionRules requires, and takes `lifetime_`
    // as a weak pointer so that a sleeping clock does not hold it.
    ruleClock_ = spawn(main_, runRuleClock(lifetime_));
}

// Sleeps first, so the first evaluation comes one interval after the start. `held` lives within
// one round and is released before the next sleep.
Task<void> LibraryStore::runRuleClock(std::weak_ptr<LibraryStore*> weakStore) {
    while (!isCancelled()) {
        try {
            co_await sleepFor(ruleClockInterval);
        } catch (const Cancelled&) {
            // An interrupted sleep is no error; the check below ends the clock.
        }
        // Locking keeps the holder of the pointer, not the store itself. The store is used from
        // here to the end of the round without a suspension; an await in between would need a new
        // lock and check.
        std::shared_ptr<LibraryStore*> held = weakStore.lock();
        if (!held || isCancelled()) co_return;
        LibraryStore& store = **held;
        const auto& shelves = store.catalog().shelves;
        const bool anyRule = std::any_of(shelves.begin(), shelves.end(),
                                         [](const catalog::Shelf& shelf) { return shelf.rule.has_value(); });
        if (anyRule) {
            // Advances on every round in which some collection has a rule, even when
            // applyCollectionRules then finds no membership to change.
            store.ruleTick_ = store.ruleTick_.get() + 1;
            store.applyCollectionRules();
        }
    }
}

}  // namespace quillary::library_store
