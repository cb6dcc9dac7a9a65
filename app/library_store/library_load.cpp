// Loading the library: the catalog is read, its sync state brought up to date and bound to this
// run's cloud scope, written when that changed anything, installed, and the files of its books
// looked for. The steps are numbered as the load's order has them. Before the install, deletions
// and download removals a previous run left half done are settled from their journals (a load that
// fails settles them all the same); after it come the cover bookkeeping, the preview trim, the
// one-time downloads-on-request migration, the collection rules with their clock, and sync.

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/library_store/catalog_persistence.h"
#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/async/thread_pool.h"
#include "base/heap_settings.h"
#include "core/catalog_db/sync_projection.h"
#include "core/catalog_db/sync_rebuild.h"
#include "core/sync_state/catalog_error.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store {

namespace {

// Whether the state was ever used with the cloud.
bool wasUsed(const catalog::LibrarySyncState& state) {
    return state.enabled || state.accountID || state.engineState || state.lastSuccess || !state.systemFields.empty() ||
           !state.uploadedChunks.empty();
}

// Whether the load failed on the folder's lock, which another process holds.
bool heldByAnotherProcess(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const catalog::CatalogError& failure) {
        return failure.kind() == catalog::CatalogError::Kind::storage && failure.code() == SQLITE_BUSY &&
               failure.message() == CatalogPersistence::busyMessage;
    } catch (...) {
        // Any other failure: not the lock.
        return false;
    }
}

}  // namespace

Task<void> LibraryStore::load() {
    requireMain();
    if (isReady_.get()) co_return;
    // Overlapping calls join the load in flight; the steps of two loads never interleave.
    if (!loading_ || loading_->isDone()) loading_.emplace(runLoad());
    SharedTask<void> inFlight = *loading_;
    co_await inFlight;
}

Task<void> LibraryStore::runLoad() {
    // 1.
    if (isReady_.get()) co_return;
    const Outcome<void> loaded = co_await attempt(loadSteps());
    heldElsewhere_ = !loaded && heldByAnotherProcess(loaded.error());
    if (!loaded) {
        // The message tells the person; the log keeps the error's text.
        log::failure(storeLog, log::Level::info, "The library was not loaded", loaded.error(),
                     {log::operation("load"), log::file(root_)});
        loadFailed_ = true;
        showMessage(loadFailedMessage);
    }
}

Task<void> LibraryStore::loadSteps() {
    // 2. Open and read, on the persistence actor.
    catalog::Catalog loaded = co_await persistence_.open();
    // 3, 4. Journals of a previous run.
    co_await finishInterruptedDeletions(loaded);
    const std::set<UUID> restored = co_await recoverInterruptedDownloadRemovals(loaded);

    // 5.
    dropRestoredRemovedDownloads(loaded, restored);
    bool changed = !restored.empty() || !loaded.syncState;
    if (loaded.seedOpenedBooks()) changed = true;
    if (loaded.syncState && loaded.syncState->needsProjection == true) {
        catalog::LibrarySyncState state = *loaded.syncState;
        state.needsProjection.reset();
        catalog::Catalog rebuilt = catalog::applySyncDocuments(state, loaded, {});
        rebuilt.syncState = std::move(state);
        loaded = std::move(rebuilt);
        changed = true;
    }

    // 6.
    co_await clearStagingLeftovers();

    // 7, 8. A catalog without sync state gets one, with every record projected and the page-turn
    // effect of this device's settings.
    if (!loaded.syncState) {
        catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
        catalog::projectToSync(catalog::Catalog(), loaded, state);
        const std::optional<std::string> animation = defaults_.string("pageTurnAnimation");
        if (animation && page_turn::pageTurnAnimationFromRawValue(*animation)) {
            state.setEncodedField(*animation, "pageTurnAnimation", "preferences.reader");
        }
        loaded.syncState = std::move(state);
    }

    // 9, 10.
    if (cloudSyncAvailable_) {
        const bool scopeChanged = co_await checkCloudScope(loaded);
        if (scopeChanged) changed = true;
    }

    // 11. Written only while nothing has been written in this run.
    if (changed) co_await persistence_.write(loaded, 0);

    // 12, 13. The first load to get here installs its catalog.
    if (isReady_.get()) co_return;
    const ChunkedCowVector<catalog::Book> books = loaded.books;  // shares the chunks: no book is copied
    setCatalog(std::move(loaded));
    isReady_ = true;
    startDocumentDecoding();

    // 14, 15.
    if (runsDutiesAfterLoad_) {
        co_await runCoverBookkeeping();
        startPreviewTrim();
    }

    // 16. Which books' files are here, every book asked in one turn of the cloud file actor.
    const std::vector<bool> present = co_await spawn(cloudFiles_.actor(), cloudFiles_.hasLocalFilesEach(books));
    for (std::size_t index = 0; index < present.size(); ++index) {
        if (present[index]) continue;
        const UUID& id = books[index].id;
        unavailableBookIDs_.modify([&](std::set<UUID>& unavailable) { unavailable.insert(id); });  // a notice per book
    }
    availabilityKnown_ = true;

    // 17, 18, 19.
    if (!runsDutiesAfterLoad_) co_return;
    co_await migrateToDownloadsOnRequest();
    applyCollectionRulesAndStartClock();
    co_await startCloudSyncAfterLoad();
}

std::vector<TaskHandle<bool>> LibraryStore::askForLocalFiles(std::vector<catalog::Book> books) {
    // Every question is queued on the cloud file actor at once, which answers them one at a time
    // in this order; the caller then takes the answers in order, without a round trip per book.
    std::vector<TaskHandle<bool>> answers;
    answers.reserve(books.size());
    for (catalog::Book& book : books)
        answers.push_back(spawn(cloudFiles_.actor(), cloudFiles_.hasLocalFiles(std::move(book))));
    return answers;
}

Task<bool> LibraryStore::checkCloudScope(catalog::Catalog& loaded) {
    catalog::LibrarySyncState working = *loaded.syncState;
    const std::string current = cloudScope_.scopeID();
    // A state used before scopes were bound was bound implicitly to the development environment.
    const std::string key = working.boundScopeID ? *working.boundScopeID
                            : wasUsed(working)   ? cloud_sync::CloudSyncScope("Development").scopeID()
                                                 : current;
    if (key == current) {
        working.boundScopeID = current;
    } else if (loaded.books.empty()) {
        working.rebind(current);
    } else {
        // The library moved between environments: it may follow only with every file here.
        const std::vector<bool> present =
            co_await spawn(cloudFiles_.actor(), cloudFiles_.hasLocalFilesEach(loaded.books));
        const bool missing = std::find(present.begin(), present.end(), false) != present.end();
        if (missing) {
            working.boundScopeID = key;
            working.enabled = false;
            cloudScopeBlocked_ = true;
            cloudStatus_ = cloud_sync::CloudSyncStatus::environmentChange;
        } else {
            working.rebind(current);
        }
    }
    const bool changed = working != *loaded.syncState;
    loaded.syncState = std::move(working);
    co_return changed;
}

// ---- Recovery before the install, duties after it ------------------------------------------------

Task<void> LibraryStore::finishInterruptedDeletions(catalog::Catalog& loaded) {
    co_await worker_.replayPendingDeletions(loaded);
}

Task<std::set<UUID>> LibraryStore::recoverInterruptedDownloadRemovals(catalog::Catalog& loaded) {
    co_return co_await worker_.recoverDownloadRemovals(loaded);
}

void LibraryStore::dropRestoredRemovedDownloads(catalog::Catalog& loaded, const std::set<UUID>& restored) {
    for (const UUID& bookID : restored) loaded.removedDownloads.erase(bookID);
}

Task<void> LibraryStore::clearStagingLeftovers() { co_await worker_.clearStagingLeftovers(); }

Task<void> LibraryStore::runCoverBookkeeping() {
    // It reads every book's document: decoded on the pool first, not one by one on this thread.
    if (documentDecoding_ && !documentDecoding_->isDone() && catalog().syncState)
        co_await spawn(workers_, decodeDocuments(catalog().syncState->documents, lifetime_, true));
    co_await installSyncedThumbnails();
    co_await pruneInstalledCovers();
}

void LibraryStore::startPreviewTrim() { prunePreviewsAfterReading(); }

void LibraryStore::startDocumentDecoding() {
    if (!catalog().syncState || catalog().syncState->documents.unmadeChunkCount() == 0) return;
    documentDecoding_ = spawn(workers_, decodeDocuments(catalog().syncState->documents, lifetime_, false));
}

Task<void> LibraryStore::decodeDocuments(ChunkedCowMap<std::string, catalog::SyncDocument> documents,
                                         std::weak_ptr<LibraryStore*> alive, bool booksOnly) {
    // The book documents' ids share their prefix, so their chunks follow one another.
    std::string afterBooks(catalog::bookDocumentPrefix);
    ++afterBooks.back();
    const auto [booksBegin, booksEnd] = documents.chunksBetween(std::string(catalog::bookDocumentPrefix), afterBooks);
    // On the pool's threads, chunk by chunk, so that a store going away (a quit) does not wait
    // for the rest. The books-only pass goes from the last book chunk, the other from the first,
    // so that they seldom wait for the same chunk.
    auto decode = [&](std::size_t begin, std::size_t end, bool backwards) {
        constexpr std::size_t chunksPerPart = 4;
        parallelChunks(end - begin, chunksPerPart, [&](ChunkRange part) {
            for (std::size_t n = part.begin; n < part.end && !alive.expired(); ++n)
                documents.makeChunk(backwards ? end - 1 - n : begin + n);
        });
    };
    try {
        decode(booksBegin, booksEnd, booksOnly);
        if (!booksOnly) {
            decode(0, booksBegin, false);
            decode(booksEnd, documents.chunkCount(), false);
        }
    } catch (...) {
        // Only memory can run out here (the load checked every row): whatever reaches an
        // undecoded document later decodes its chunk then.
        log::failure(storeLog, log::Level::info, "The sync documents were not decoded ahead of use",
                     std::current_exception(), {log::operation("decodeDocuments")});
    }
    documents.clear();  // the chunks are the catalog's now, not held here
    // The rows' text is freed now, most of it left high in the heaps.
    if (!booksOnly && !alive.expired()) returnFreeHeapMemory();
    co_return;
}

Task<void> LibraryStore::migrateToDownloadsOnRequest() {
    // Books whose file is missing become downloads made on request, once per library.
    if (!cloudSyncAvailable_) co_return;
    const std::filesystem::path marker = worker_.folder().downloadsOnRequestMarker();
    std::error_code error;
    if (std::filesystem::exists(marker, error) || error) co_return;

    std::vector<UUID> candidates;
    for (const catalog::Book& book : catalog().books) {
        if (unavailableBookIDs_.get().contains(book.id) && !catalog().removedDownloads.contains(book.id)) {
            candidates.push_back(book.id);
        }
    }
    bool recorded = false;
    for (const UUID& bookID : candidates) {
        if (markCloudOnly(bookID)) recorded = true;
    }
    if (recorded) {
        revision_ = revision_.get() + 1;
        // Kept in memory with its revision: the next save writes it.
        const Outcome<void> written = co_await attempt(persistence_.write(catalog(), revision_.get()));
        if (!written) {
            log::failure(storeLog, log::Level::info, "The books stored only in the cloud were not saved yet",
                         written.error(), {log::operation("migrateToDownloadsOnRequest")});
        }
    }
    // A plain write; should it fail, the migration runs again at the next load.
    std::ofstream(marker, std::ios::binary);
}

void LibraryStore::applyCollectionRulesAndStartClock() {
    applyCollectionRules();
    startRuleClock();
}

Task<void> LibraryStore::startCloudSyncAfterLoad() {
    if (isCloudSyncEnabled()) co_await startCloudSync();
}

}  // namespace quillary::library_store
