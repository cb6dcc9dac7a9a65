// Changes from other devices: fetched documents merged into the sync state, the catalog rebuilt
// from the documents (at most once a second while a fetch delivers batch after batch), conflicts
// settled by the person, and the one reader preference that travels between devices.

#include <exception>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "app/common/page_turn/page_turn_animation.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"
#include "core/catalog_db/sync_rebuild.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::library_store {

namespace {

constexpr const char* syncMergePreferencesDocument = "preferences.reader";
constexpr const char* syncMergeAnimationField = "pageTurnAnimation";

// The catalog's sync state, or a fresh one (with a device id of its own) when it has none.
catalog::LibrarySyncState syncMergeWorkingState(const catalog::Catalog& catalog) {
    return catalog.syncState ? *catalog.syncState : catalog::LibrarySyncState::create();
}

// The synced page-turn effect when the state holds one that this version knows.
std::optional<std::string> syncMergeSyncedAnimation(const catalog::LibrarySyncState& state) {
    const auto found = state.documents.get().find(syncMergePreferencesDocument);
    if (found == state.documents.get().end()) return std::nullopt;
    std::optional<std::string> text = found->second.decodedField<std::string>(syncMergeAnimationField);
    if (!text || !page_turn::pageTurnAnimationFromRawValue(*text)) return std::nullopt;
    return text;
}

// Every document merged in order, then the system fields over the stored ones. The first refusal
// is thrown; the caller then drops the copy, so nothing of the batch is applied.
void syncMergeBatchInto(catalog::LibrarySyncState& working, const std::vector<catalog::SyncDocument>& documents,
                        const std::map<std::string, Bytes>& systemFields) {
    for (const catalog::SyncDocument& document : documents) working.mergeRemoteDocument(document);
    if (systemFields.empty()) return;
    auto& stored = working.systemFields.mutate();
    for (const auto& [recordName, fields] : systemFields) stored.insert_or_assign(recordName, fields);
}

}  // namespace

Task<void> LibraryStore::applySyncState() {
    requireMain();
    // 1. Before anything can fail, so that a failing rebuild still counts for the interval.
    lastProjection_ = now();

    // 2.
    std::unordered_set<UUID> knownIDs;
    knownIDs.reserve(catalog_.get().books.size());
    for (const catalog::Book& book : catalog_.get().books) knownIDs.insert(book.id);

    // 3. The documents are shared with the catalog's state, not copied.
    catalog::LibrarySyncState state = syncMergeWorkingState(catalog_.get());
    state.needsProjection.reset();
    const std::optional<std::string> syncedAnimation = syncMergeSyncedAnimation(state);

    // 4. A throw leaves the store's catalog as it was. Books whose documents did not change since
    // the last rebuild are taken as they stand.
    catalog::Catalog rebuilt = catalog::applySyncDocuments(state, catalog_.get(), activeReaderIDs_.get(),
                                                           rebuildBasis_ ? &*rebuildBasis_ : nullptr);
    rebuildBasis_ = catalog::SyncRebuildBasis::of(state, rebuilt, activeReaderIDs_.get());

    // 5. The books that arrived, in catalog order, as they were rebuilt (asked about in step 10).
    // Listed from now on: a download asked for one before its answer is noted in arrivingBooks_.
    std::vector<catalog::Book> arrived;
    for (const catalog::Book& book : rebuilt.books) {
        if (knownIDs.contains(book.id)) continue;
        arrived.push_back(book);
        arrivingBooks_.insert_or_assign(book.id, false);
    }
    rebuilt.syncState = std::move(state);
    setCatalog(std::move(rebuilt));

    // 6, 7, 8. A failed write is thrown with the rebuilt catalog kept in memory.
    revision_ = revision_.get() + 1;
    refreshPositionOffers();
    const Outcome<void> written = co_await attempt(persistence_.write(catalog_.get(), revision_.get()));
    if (!written) {
        for (const catalog::Book& book : arrived) arrivingBooks_.erase(book.id);
        written.rethrow();
    }

    // 9.
    co_await installSyncedThumbnails();

    // 10. The questions are queued on the cloud file actor at once and answered in order.
    bool marked = false;
    std::vector<UUID> arrivedIDs;
    arrivedIDs.reserve(arrived.size());
    for (const catalog::Book& book : arrived) arrivedIDs.push_back(book.id);
    std::vector<TaskHandle<bool>> answers = askForLocalFiles(std::move(arrived));
    for (std::size_t index = 0; index < answers.size(); ++index) {
        const bool present = co_await answers[index];
        const UUID& bookID = arrivedIDs[index];
        const auto arriving = arrivingBooks_.find(bookID);
        const bool asked = arriving != arrivingBooks_.end() && arriving->second;
        if (arriving != arrivingBooks_.end()) arrivingBooks_.erase(arriving);
        if (present) continue;
        unavailableBookIDs_.modify([&](std::set<UUID>& unavailable) { unavailable.insert(bookID); });
        // A request made since the listing found no record to take away and made the book the
        // priority book: a record now would keep its file away.
        if (!asked && markCloudOnly(bookID)) marked = true;
    }

    // 11.
    if (marked) {
        revision_ = revision_.get() + 1;
        co_await persistence_.write(catalog_.get(), revision_.get());
    }

    // 12.
    {
        std::unordered_set<UUID> present;
        present.reserve(catalog_.get().books.size());
        for (const catalog::Book& book : catalog_.get().books) present.insert(book.id);
        std::set<UUID> kept;
        for (const UUID& id : unavailableBookIDs_.get()) {
            if (present.contains(id)) kept.insert(kept.end(), id);
        }
        unavailableBookIDs_ = std::move(kept);
    }

    // 13. Also when it equals the stored value; a text of a newer version leaves the default.
    if (syncedAnimation) {
        try {
            defaults_.set(syncMergeAnimationField, *syncedAnimation);
        } catch (const std::exception&) {
            // The document keeps the choice; the next rebuild copies it again.
            log::caught(storeLog, log::Level::info, "The synced page-turn effect was not stored in the settings",
                        {log::operation("applySyncState")});
        }
    }
}

void LibraryStore::setSyncedPageTurnAnimation(std::string_view rawValue) {
    requireMain();
    if (!isReady_.get()) return;
    if (!page_turn::pageTurnAnimationFromRawValue(rawValue)) return;
    const std::string text(rawValue);
    catalog::LibrarySyncState state = syncMergeWorkingState(catalog_.get());
    if (const auto found = state.documents.get().find(syncMergePreferencesDocument);
        found != state.documents.get().end() &&
        found->second.decodedField<std::string>(syncMergeAnimationField) == text) {
        return;
    }
    // Written before the mutation path: a field that cannot be written changes and writes nothing.
    try {
        state.setEncodedField(text, syncMergeAnimationField, syncMergePreferencesDocument);
    } catch (const std::exception&) {
        log::caught(storeLog, log::Level::info, "The page-turn effect was not written for sync; nothing changed",
                    {log::operation("setSyncedPageTurnAnimation")});
        return;
    }
    updateCatalog(false, [&](catalog::Catalog& working) { working.syncState = std::move(state); });
}

Task<void> LibraryStore::mergeFetchedDocuments(std::vector<catalog::SyncDocument> documents,
                                               std::map<std::string, Bytes> systemFields) {
    requireMain();
    catalog::LibrarySyncState working = syncMergeWorkingState(catalog_.get());
    syncMergeBatchInto(working, documents, systemFields);
    working.needsProjection = true;
    // Only the sync state differs, which listings never show: the listing generation stays.
    catalog_.modify([&](catalog::Catalog& current) { current.syncState = std::move(working); });
    revision_ = revision_.get() + 1;
    // Otherwise the merged state waits in memory for the next rebuild or the next newer write.
    if (now().secondsSince(lastProjection_) >= rebuildInterval) co_await applySyncState();
}

Task<void> LibraryStore::mergeServerDocuments(std::vector<catalog::SyncDocument> documents,
                                              std::map<std::string, Bytes> systemFields) {
    requireMain();
    catalog::LibrarySyncState working = syncMergeWorkingState(catalog_.get());
    syncMergeBatchInto(working, documents, systemFields);
    catalog_.modify([&](catalog::Catalog& current) { current.syncState = std::move(working); });
    co_await applySyncState();
    applyCollectionRules();
}

Task<void> LibraryStore::refreshFromSyncState() {
    requireMain();
    const bool owed = catalog_.get().syncState && catalog_.get().syncState->needsProjection == true;
    if (owed) co_await applySyncState();
    applyCollectionRules();
}

Task<void> LibraryStore::resolveConflict(std::string record, std::string field, Bytes value) {
    requireMain();
    if (!isReady_.get()) co_return;
    catalog::LibrarySyncState working = syncMergeWorkingState(catalog_.get());
    try {
        working.resolveConflict(record, field, value);
    } catch (const std::exception&) {
        // A counter with no room left: nothing changed.
        log::caught(storeLog, log::Level::info, "The conflict was not resolved", {log::operation("resolveConflict")});
        showMessage(saveFailedMessage);
        co_return;
    }
    catalog_.modify([&](catalog::Catalog& current) { current.syncState = std::move(working); });
    const Outcome<void> rebuilt = co_await attempt(applySyncState());
    rebuilt.rethrowIfCancelled();
    if (!rebuilt) {
        // The message tells the person; the log keeps the error's text.
        log::failure(storeLog, log::Level::info, "The catalog was not rebuilt after resolving a conflict",
                     rebuilt.error(), {log::operation("resolveConflict")});
        showMessage(saveFailedMessage);
        co_return;
    }
    if (cloud_) cloud_->scheduleDebouncedSync();
}

}  // namespace quillary::library_store
