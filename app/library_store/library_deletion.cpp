// Deleting a book: its files go into the worker's journal, the book leaves the catalog, the
// catalog is saved, and only then does the journal go. A failure before the save brings the files
// and the book back; a crash anywhere is settled by the next load from the journal and the saved
// catalog, so a book is never left half deleted.

#include <exception>
#include <utility>

#include "app/library_store/library_store.h"
#include "core/catalog_db/sync_rebuild.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store {

namespace test_hooks {
namespace {
DeletionStepHook deletionStepHook = nullptr;
}  // namespace
void setDeletionStepHook(DeletionStepHook hook) { deletionStepHook = hook; }
}  // namespace test_hooks

namespace {

void reachedDeletionStep(int step) {
    if (test_hooks::deletionStepHook) test_hooks::deletionStepHook(step);
}

// The tombstone the book's document carries in the catalog, if any.
std::optional<catalog::SyncClock> deletedBookTombstone(const catalog::Catalog& catalog, const std::string& documentID) {
    if (!catalog.syncState) return std::nullopt;
    const auto document = catalog.syncState->documents.find(documentID);
    if (document == catalog.syncState->documents.end()) return std::nullopt;
    return document->second.tombstone;
}

const catalog::Book* bookToDelete(const catalog::Catalog& catalog, const UUID& id) {
    for (const catalog::Book& book : catalog.books) {
        if (book.id == id) return &book;
    }
    return nullptr;
}

}  // namespace

Task<bool> LibraryStore::deleteBook(UUID bookID) {
    requireMain();
    // 1.
    if (!isReady.get() || deletingIDs.get().contains(bookID) || removingDownloadIDs.get().contains(bookID)) {
        co_return false;
    }
    const catalog::Book* listed = bookToDelete(catalog(), bookID);
    if (!listed) co_return false;
    const catalog::Book found = *listed;
    // 2.
    deletingIDs.modify([&](std::set<UUID>& ids) { ids.insert(bookID); });

    // 3.
    std::filesystem::path journal;
    bool journaled = false;
    try {
        journal = co_await worker.journalDeletion(found);
        journaled = true;
    } catch (const std::exception&) {}
    if (!journaled) co_return failDeletion(bookID);
    reachedDeletionStep(3);

    // 4. Other work ran while the files moved: the book as it stands now is the one to put back.
    const catalog::Book* current = bookToDelete(catalog(), bookID);
    const catalog::Book putBack = current ? *current : found;
    const std::vector<catalog::BookArrangement> arrangements = catalog().arrangements.toVector();
    catalog::Catalog previous = catalog();

    // 5. Not through updateCatalog: no rules run again, and the files wait for the save.
    catalog::Catalog removed = previous;
    removed.removeBook(bookID);
    setCatalog(std::move(removed));

    // 6. A failed projection is handled like a failed save: left out of the catalog in memory, the
    // book would be lost for good by the next unrelated save, without a tombstone.
    catalog::LibrarySyncState state = catalog().syncState ? *catalog().syncState : catalog::LibrarySyncState();
    bool projected = false;
    try {
        projector_(previous, catalog(), state);
        projected = true;
    } catch (const std::exception&) {}
    if (!projected) {
        setCatalog(std::move(previous));
        try {
            co_await worker.restorePendingDeletion(journal, bookID);
        } catch (const std::exception&) {
            // The saved catalog still has the book: the next load restores the rest.
        }
        co_return failDeletion(bookID);
    }

    // 7.
    const std::string documentID = catalog::bookDocumentID(bookID);
    modifyCatalog([&](catalog::Catalog& working) { working.syncState = std::move(state); });
    const std::optional<catalog::SyncClock> tombstone = deletedBookTombstone(catalog(), documentID);
    revision = revision.get() + 1;
    reachedDeletionStep(7);

    // 8.
    bool saved = false;
    try {
        co_await persistence.write(catalog(), revision.get());
        saved = true;
    } catch (const std::exception&) {}

    if (saved) {
        reachedDeletionStep(8);
        // 9. The saved catalog no longer has the book: should this fail, the next load finishes it.
        bool removedJournal = false;
        try {
            co_await worker.removeFileItem(journal);
            removedJournal = true;
        } catch (const std::exception&) {}
        if (!removedJournal) co_return failDeletion(bookID);
        reachedDeletionStep(9);
        endDeletion(bookID);
        co_return true;
    }

    // 10.
    bool restored = false;
    try {
        co_await worker.restorePendingDeletion(journal, bookID);
        restored = true;
    } catch (const std::exception&) {}
    if (!restored) co_return failDeletion(bookID);
    reachedDeletionStep(10);

    // 11. Only while no one else (a merge from another device) touched the book's document.
    if (deletedBookTombstone(catalog(), documentID) == tombstone) {
        const std::optional<catalog::SyncClock> earlier = deletedBookTombstone(previous, documentID);
        modifyCatalog([&](catalog::Catalog& working) {
            if (!working.syncState) return;
            const auto document = working.syncState->documents.find(documentID);
            if (document != working.syncState->documents.end()) document->second.tombstone = earlier;
        });
        catalog::Book toAdd = putBack;
        try {
            catalog::Catalog withBook = catalog();
            withBook.addBook(putBack);
            const catalog::LibrarySyncState rebuildState =
                withBook.syncState ? *withBook.syncState : catalog::LibrarySyncState();
            const catalog::Catalog rebuilt = catalog::applySyncDocuments(rebuildState, withBook, {});
            if (const catalog::Book* book = bookToDelete(rebuilt, bookID)) toAdd = *book;
        } catch (const std::exception&) {}
        updateCatalog(false, [&](catalog::Catalog& working) {
            working.addBook(toAdd);
            working.restorePlacement(bookID, arrangements);
        });
        reachedDeletionStep(11);
    }
    co_return failDeletion(bookID);
}

bool LibraryStore::failDeletion(const UUID& bookID) {
    showMessage(deletionFailedMessage);
    endDeletion(bookID);
    return false;
}

void LibraryStore::endDeletion(const UUID& bookID) {
    requireMain();
    deletingIDs.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
    if (cloud) cloud->scheduleDebouncedSync();
}

}  // namespace quillary::library_store
