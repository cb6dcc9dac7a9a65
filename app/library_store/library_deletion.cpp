// Deleting a book: its files go into the worker's journal, the book leaves the catalog, the
// catalog is saved, and only then does the journal go. A failure before the save brings the files
// and the book back; a crash anywhere is settled by the next load from the journal and the saved
// catalog, so a book is never left half deleted.

#include <exception>
#include <utility>

#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/step_hook.h"
#include "core/catalog_db/sync_rebuild.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store {

namespace {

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
    if (!isReady_.get() || deletingIDs_.get().contains(bookID) || removingDownloadIDs_.get().contains(bookID)) {
        co_return false;
    }
    const catalog::Book* listed = bookToDelete(catalog(), bookID);
    if (!listed) co_return false;
    const catalog::Book found = *listed;
    deletingIDs_.modify([&](std::set<UUID>& ids) { ids.insert(bookID); });
    // Every failure below is told to the person by failDeletion's message; the log keeps its text.
    const auto logFailure = [&](const std::exception_ptr& error, std::string_view what) {
        log::failure(storeLog, log::Level::info, what, error, {log::operation("deleteBook"), log::book(bookID)});
    };

    const Outcome<std::filesystem::path> journaled = co_await attempt(worker_.journalDeletion(found));
    if (!journaled) {
        logFailure(journaled.error(), "The book's files were not moved into the deletion journal");
        co_return failDeletion(bookID);
    }
    const std::filesystem::path journal = journaled.value();
    reachedStep(DeletionStep::journaled);

    // Other work ran while the files moved: the book as it stands now is the one to put back.
    const catalog::Book* current = bookToDelete(catalog(), bookID);
    const catalog::Book putBack = current ? *current : found;
    const std::vector<catalog::BookArrangement> arrangements = catalog().arrangements.toVector();
    catalog::Catalog previous = catalog();

    // Not through updateCatalog: no rules run again, and the files wait for the save.
    catalog::Catalog removed = previous;
    removed.removeBook(bookID);
    setCatalog(std::move(removed));

    // A failed projection is handled like a failed save: left out of the catalog in memory, the
    // book would be lost for good by the next unrelated save, without a tombstone.
    catalog::LibrarySyncState state = catalog().syncState ? *catalog().syncState : catalog::LibrarySyncState();
    std::exception_ptr projectionError;
    try {
        projector_(previous, catalog(), state);
    } catch (const std::exception&) {
        projectionError = std::current_exception();
    }
    if (projectionError) {
        logFailure(projectionError, "The deletion was not projected into the sync state; the book stays");
        setCatalog(std::move(previous));
        const Outcome<void> restored = co_await attempt(worker_.restorePendingDeletion(journal, bookID));
        // The saved catalog still has the book: the next load restores the rest.
        if (!restored) logFailure(restored.error(), "The journaled files were not restored; the next load does it");
        co_return failDeletion(bookID);
    }

    const std::string documentID = catalog::bookDocumentID(bookID);
    modifyCatalog([&](catalog::Catalog& working) { working.syncState = std::move(state); });
    const std::optional<catalog::SyncClock> tombstone = deletedBookTombstone(catalog(), documentID);
    revision_ = revision_.get() + 1;
    reachedStep(DeletionStep::removedFromCatalog);

    const Outcome<void> saved = co_await attempt(persistence_.write(catalog(), revision_.get()));
    if (saved) {
        reachedStep(DeletionStep::saved);
        // The saved catalog no longer has the book: should this fail, the next load finishes it.
        const Outcome<void> removedJournal = co_await attempt(worker_.removeFileItem(journal));
        if (!removedJournal) {
            logFailure(removedJournal.error(), "The deletion journal stays until the next load");
            co_return failDeletion(bookID);
        }
        reachedStep(DeletionStep::journalDeleted);
        endDeletion(bookID);
        co_return true;
    }
    logFailure(saved.error(), "The catalog without the book was not saved; the book comes back");

    const Outcome<void> restored = co_await attempt(worker_.restorePendingDeletion(journal, bookID));
    if (!restored) {
        logFailure(restored.error(), "The journaled files were not restored; the next load does it");
        co_return failDeletion(bookID);
    }
    reachedStep(DeletionStep::filesRestored);

    // Only while no one else (a merge from another device) touched the book's document.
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
        } catch (const std::exception&) {
            // The book comes back as it was before the deletion, without what its documents add.
            logFailure(std::current_exception(), "The returning book was not rebuilt from its documents");
        }
        updateCatalog(false, [&](catalog::Catalog& working) {
            working.addBook(toAdd);
            working.restorePlacement(bookID, arrangements);
        });
        reachedStep(DeletionStep::bookPutBack);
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
    deletingIDs_.modify([&](std::set<UUID>& ids) { ids.erase(bookID); });
    if (cloud_) cloud_->scheduleDebouncedSync();
}

}  // namespace quillary::library_store
