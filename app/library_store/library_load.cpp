// Loading the library: the catalog is read, its sync state brought up to date and bound to this
// run's cloud scope, written when that changed anything, installed, and the files of its books
// looked for. The steps are numbered as the load's order has them; the recovery steps and the
// duties after the load are filled in by the work on storage upkeep, journals and sync.

#include <exception>
#include <utility>

#include "app/library_store/library_store.h"
#include "app/page_turn/common/page_turn_animation.h"
#include "core/catalog_db/sync_projection.h"
#include "core/catalog_db/sync_rebuild.h"

namespace quillary::library_store {

namespace {

// Whether the state was ever used with the cloud.
bool wasUsed(const catalog::LibrarySyncState& state) {
    return state.enabled || state.accountID || state.engineState || state.lastSuccess || !state.systemFields.empty() ||
           !state.uploadedChunks.empty();
}

}  // namespace

Task<void> LibraryStore::load() {
    requireMain();
    if (isReady.get()) co_return;
    // Overlapping calls join the load in flight; the steps of two loads never interleave.
    if (!loading_ || loading_->isDone()) loading_.emplace(runLoad());
    SharedTask<void> inFlight = *loading_;
    co_await inFlight;
}

Task<void> LibraryStore::runLoad() {
    // 1.
    if (isReady.get()) co_return;
    bool failed = false;
    try {
        co_await loadSteps();
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        loadFailed = true;
        showMessage(loadFailedMessage);
    }
}

Task<void> LibraryStore::loadSteps() {
    // 2. Open and read, on the persistence actor.
    catalog::Catalog loaded = co_await persistence.open();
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
    if (cloudSyncAvailable) {
        const bool scopeChanged = co_await checkCloudScope(loaded);
        if (scopeChanged) changed = true;
    }

    // 11. Written only while nothing has been written in this run.
    if (changed) co_await persistence.write(loaded, 0);

    // 12, 13. The first load to get here installs its catalog.
    if (isReady.get()) co_return;
    std::vector<catalog::Book> books = loaded.books;
    setCatalog(std::move(loaded));
    isReady = true;

    // 14, 15.
    runCoverBookkeeping();
    startPreviewTrim();

    // 16. Which books' files are here, one question per book.
    std::vector<UUID> ids;
    ids.reserve(books.size());
    for (const catalog::Book& book : books) ids.push_back(book.id);
    std::vector<TaskHandle<bool>> answers = askForLocalFiles(std::move(books));
    for (std::size_t index = 0; index < answers.size(); ++index) {
        const bool present = co_await answers[index];
        if (!present) unavailableBookIDs.modify([&](std::set<UUID>& unavailable) { unavailable.insert(ids[index]); });
    }
    availabilityKnown = true;

    // 17, 18, 19.
    co_await migrateToDownloadsOnRequest();
    applyCollectionRulesAndStartClock();
    startCloudSyncAfterLoad();
}

std::vector<TaskHandle<bool>> LibraryStore::askForLocalFiles(std::vector<catalog::Book> books) {
    // Every question is queued on the cloud file actor at once, which answers them one at a time
    // in this order; the caller then takes the answers in order, without a round trip per book.
    std::vector<TaskHandle<bool>> answers;
    answers.reserve(books.size());
    for (catalog::Book& book : books) answers.push_back(spawn(cloudFiles.actor(), cloudFiles.hasLocalFiles(std::move(book))));
    return answers;
}

Task<bool> LibraryStore::checkCloudScope(catalog::Catalog& loaded) {
    catalog::LibrarySyncState working = *loaded.syncState;
    const std::string current = cloudScope.scopeID();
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
        bool missing = false;
        std::vector<TaskHandle<bool>> answers = askForLocalFiles(loaded.books);
        for (const TaskHandle<bool>& answer : answers) {
            const bool present = co_await answer;
            if (!present) missing = true;
        }
        if (missing) {
            working.boundScopeID = key;
            working.enabled = false;
            cloudScopeBlocked = true;
            cloudStatus = cloud_sync::CloudSyncStatus::environmentChange;
        } else {
            working.rebind(current);
        }
    }
    const bool changed = working != *loaded.syncState;
    loaded.syncState = std::move(working);
    co_return changed;
}

// ---- Steps filled in by later work ------------------------------------------------------------

Task<void> LibraryStore::finishInterruptedDeletions(catalog::Catalog&) { co_return; }

Task<std::set<UUID>> LibraryStore::recoverInterruptedDownloadRemovals(catalog::Catalog&) { co_return std::set<UUID>(); }

void LibraryStore::dropRestoredRemovedDownloads(catalog::Catalog&, const std::set<UUID>&) {}

Task<void> LibraryStore::clearStagingLeftovers() { co_return; }

void LibraryStore::runCoverBookkeeping() {}

void LibraryStore::startPreviewTrim() {}

Task<void> LibraryStore::migrateToDownloadsOnRequest() { co_return; }

void LibraryStore::applyCollectionRulesAndStartClock() {}

void LibraryStore::startCloudSyncAfterLoad() {}

}  // namespace quillary::library_store
