#pragma once

// The application's one library model. It holds the whole catalog in memory, the state of every
// long-running operation and the workers that do file and cloud work for it. Used on the main
// executor only: every operation checks it and stops the program when called elsewhere.
//
// Observed properties are Property<T>: a write of an equal value tells no one (except where a
// property is made with Notify::always), an in-place change always tells. The catalog is written
// only through setCatalog and modifyCatalog, so that every replacement also runs the change
// observer, which raises listGeneration when the change shows in listings.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/cloud_sync/cellular_downloads.h"
#include "app/common/cloud_sync/cloud_asset_files.h"
#include "app/common/cloud_sync/cloud_sync_scope.h"
#include "app/common/cloud_sync/cloud_sync_status.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/library_store/catalog_persistence.h"
#include "app/library_store/import_requests.h"
#include "app/library_store/library_cloud_service.h"
#include "base/async/executor.h"
#include "base/async/property.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"
#include "base/date.h"
#include "base/uuid.h"
#include "core/catalog/catalog.h"
#include "core/catalog_db/sync_rebuild.h"
#include "platform/file_access/file_access.h"
#include "platform/settings/user_defaults.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::library_store {

// One finish of a book in a reader: the celebration it plays is keyed by `id`, new for every finish,
// and shows `count`, the finished books that are not archived, counted after the change.
struct FinishMoment {
    UUID id;
    std::int64_t count = 0;

    friend bool operator==(const FinishMoment&, const FinishMoment&) = default;
};

// What the store runs on and reads from, apart from its own arguments.
struct StoreEnvironment {
    Executor& main;          // the main executor (GLib's in the application, a manual loop in tests)
    UserDefaults& defaults;  // presentationTextLayouts, pageTurnAnimation
    std::shared_ptr<document_import::DocumentServices> services;  // the file worker's format engines
    // Where the file worker and the cloud file actor run: the shared pool when null.
    Executor* workers = nullptr;
    // Where the persistence actor runs: a thread of its own when null.
    Executor* persistence = nullptr;
    // "Now" for changes and rules: the system clock when null.
    const Clock* clock = nullptr;
    // The calendar rules are evaluated in: the system's current one when absent.
    std::optional<catalog::Calendar> calendar = std::nullopt;
    // Writes a change into the sync documents (projectToSync when empty); tests make it fail.
    std::function<void(const catalog::Catalog& previous, const catalog::Catalog& current,
                       catalog::LibrarySyncState& state)>
        projector = nullptr;
    // Starts and stops access to outside files for the import queue: the platform's when null.
    FileAccess* fileAccess = nullptr;
    // The duties after a load (cover bookkeeping, preview trim, downloads-on-request migration,
    // rules and their clock, sync); tests of single operations turn them off.
    bool runsDutiesAfterLoad = true;
};

namespace testing {
class StoreTestAccess;
}  // namespace testing

class LibraryStore {
public:
    static constexpr const char* saveFailedMessage = "Changes could not be saved. Please try again.";
    static constexpr const char* loadFailedMessage = "The library could not be loaded. Your saved files have been kept.";
    // Swift's distant past: 1 January of year 1, in seconds since 2001.
    static constexpr double distantPast = -63'114'076'800.0;

    // Opens no file and starts no task. `root` absent: "Quillary" in the XDG data folder.
    LibraryStore(std::optional<std::filesystem::path> root, bool cloudSyncAvailable, cloud_sync::CloudSyncScope cloudScope,
                 CloudFactory cloudFactory, StoreEnvironment environment);
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // The library folder when none is given.
    static std::filesystem::path defaultRoot();

    // ---- Observed state -------------------------------------------------------------------------
    //
    // Read and observed by views and other callers, written only by the operations below.

    // "Now" on the store's clock (the one its changes and sync bookkeeping are dated by).
    Date now() const { return clock_.now(); }

    // The load, the catalog's counters and the message slot.
    const Property<bool>& isReady() const { return isReady_; }
    // Stays true once a load has failed, also while a later load runs.
    const Property<bool>& loadFailed() const { return loadFailed_; }
    // Whether the last load failed because another process holds the library folder (another
    // Quillary, in this session or another); false once a load succeeds or fails otherwise.
    const Property<bool>& heldElsewhere() const { return heldElsewhere_; }
    // Raised when a catalog change shows in listings (listingDiffers).
    const Property<std::int64_t>& listGeneration() const { return listGeneration_; }
    // Raised by every catalog change the store writes; a write of a revision already saved is skipped.
    const Property<std::int64_t>& revision() const { return revision_; }
    // A localized sentence for the person, or none.
    const Property<std::optional<std::string>>& errorMessage() const { return errorMessage_; }

    // Importing and the import queue.
    const Property<bool>& isImporting() const { return isImporting_; }
    const Property<bool>& processingImportRequests() const { return processingImportRequests_; }
    // The file picker is asked for (presentImport, dismissImport).
    const Property<bool>& isImportPresented() const { return isImportPresented_; }
    // The request that waits for "Add Many Books?" (resolveImportConfirmation).
    const Property<std::optional<BookImportRequest>>& importConfirmation() const { return importConfirmation_; }
    const Property<std::vector<BookImportRequest>>& importRequests() const { return importRequests_; }
    // The opened files being gathered into one request.
    const Property<std::optional<BookImportRequest>>& sharedImport() const { return sharedImport_; }
    // The book an import asks a library window to show (clearBookOpenRequest).
    const Property<std::optional<BookOpenRequest>>& bookOpenRequest() const { return bookOpenRequest_; }

    // The books' files, covers and page counts.
    const Property<std::set<UUID>>& unavailableBookIDs() const { return unavailableBookIDs_; }
    // The load has looked which books' files are here (unavailableBookIDs is complete).
    const Property<bool>& availabilityKnown() const { return availabilityKnown_; }
    const Property<std::int64_t>& assetGeneration() const { return assetGeneration_; }
    const Property<std::int64_t>& coverGeneration() const { return coverGeneration_; }
    // The slide-text fittings chosen on this device, by book (preserveLayout is never stored).
    const Property<std::map<UUID, layout::TextLayoutPolicy>>& textLayouts() const { return textLayouts_; }
    const Property<std::set<UUID>>& unmeasurableBookIDs() const { return unmeasurableBookIDs_; }
    // Books whose cover could not be made (not tried again until the book changes).
    const std::set<UUID>& coverFailures() const { return coverFailures_; }

    // Open readers, and the page another device reached for each open book that has one.
    const Property<std::set<UUID>>& activeReaderIDs() const { return activeReaderIDs_; }
    const Property<std::map<UUID, std::int64_t>>& positionOffers() const { return positionOffers_; }

    // Raised by the rule clock.
    const Property<std::int64_t>& ruleTick() const { return ruleTick_; }

    // The books a share, a transfer, a download removal or request, or a deletion holds.
    const Property<std::set<UUID>>& sharingBookIDs() const { return sharingBookIDs_; }
    const Property<std::set<UUID>>& transferringBookIDs() const { return transferringBookIDs_; }
    const Property<std::set<UUID>>& removingDownloadIDs() const { return removingDownloadIDs_; }
    const Property<std::set<UUID>>& requestingDownloadIDs() const { return requestingDownloadIDs_; }
    const Property<std::set<UUID>>& deletingIDs() const { return deletingIDs_; }

    // Sync.
    const Property<cloud_sync::CloudSyncStatus>& cloudStatus() const { return cloudStatus_; }
    // The library is bound to another cloud environment and stays off.
    const Property<bool>& cloudScopeBlocked() const { return cloudScopeBlocked_; }
    // The questions and answers about downloading over mobile data: a model of its own.
    cloud_sync::CellularDownloads& cellularDownloads() { return cellularDownloads_; }
    const cloud_sync::CellularDownloads& cellularDownloads() const { return cellularDownloads_; }
    bool cloudSyncAvailable() const { return cloudSyncAvailable_; }
    // The sync controller's status; an equal status tells no one.
    void setCloudStatus(cloud_sync::CloudSyncStatus status);

    // Expires when the store is destroyed: what outlives a call holds it weakly and asks it
    // before it touches the store.
    std::weak_ptr<LibraryStore*> lifetime() const { return lifetime_; }

    // ---- Workers and places ---------------------------------------------------------------------

    const std::filesystem::path& root() const { return root_; }
    document_import::LibraryFileWorker& worker() { return worker_; }
    cloud_sync::CloudAssetFiles& cloudFiles() { return cloudFiles_; }
    CatalogPersistence& persistence() { return persistence_; }
    Executor& mainExecutor() { return main_; }
    UserDefaults& defaults() { return defaults_; }

    // ---- The catalog ----------------------------------------------------------------------------

    const catalog::Catalog& catalog() const { return catalog_.get(); }
    [[nodiscard]] Subscription observeCatalog(Property<catalog::Catalog>::Observer observer) {
        return catalog_.observe(std::move(observer));
    }
    // An assignment: an equal catalog is stored without telling anyone.
    void setCatalog(catalog::Catalog value);
    // An in-place change: always tells.
    template <class F>
    void modifyCatalog(F&& change) {
        requireMain();
        catalog::Catalog previous = catalog_.get();
        catalog_.modify(std::forward<F>(change));
        catalogReplaced(previous);
    }
    // Whether a change from `previous` to `next` shows in listings: collections, tags, books
    // (reading progress aside) or arrangements differ.
    static bool listingDiffers(const catalog::Catalog& previous, const catalog::Catalog& next);

    // ---- Messages, saving and loading -------------------------------------------------------------

    // The message slot: the sentence, localized; the same text again tells no one.
    void showMessage(const char* english);
    // The person has read the message: the slot is empty again.
    void dismissMessage();
    // Writes the current catalog when it is newer than the last copy written; before the library
    // is ready, nothing. A failure shows "Changes could not be saved. Please try again.".
    Task<void> save();
    // The process is ending: after the writes started before, the database closes and the library
    // folder's lock goes, so a Quillary started meanwhile can load the library. The store writes
    // nothing after it (a later save fails as not loaded).
    Task<void> closeLibrary();
    // Loads the library once (see library_load.cpp). Overlapping calls share one load; a call
    // after a failed load starts a new one; once ready, returns at once. Never throws: a failure
    // sets loadFailed and shows its message.
    Task<void> load();

    // ---- The mutation path --------------------------------------------------------------------

    // Runs `change` on the catalog, refreshes the rule memberships, projects the change into the
    // sync documents, raises `revision` and starts the write, all in this turn of the main thread.
    // Before the library is ready, nothing. A failed projection puts the catalog back and shows
    // "Changes could not be saved. Please try again."; so does a failed write, later, keeping the
    // change in memory. `holdsCloudChanges`: after the write, mark `heldCloudChanges` instead of
    // asking the cloud service for a sync.
    void updateCatalog(bool holdsCloudChanges, const std::function<void(catalog::Catalog&)>& change);

    // Book setters; ids that name no book are ignored.
    void setBooksFlagged(const std::set<UUID>& ids, bool flagged);
    void setBooksFinished(const std::set<UUID>& ids, bool finished);
    // A reader's finish of one book: setBooksFinished for the book, then, when finishing, a new
    // moment with the finished unarchived books counted after it (also when the book was finished
    // already or nothing changed); none when unmarking. The listing marks books without a moment.
    std::optional<FinishMoment> setBookFinished(const UUID& id, bool finished);
    void setBooksArchived(const std::set<UUID>& ids, bool archived);
    // Clamped to 0…5.
    void setBooksRating(const std::set<UUID>& ids, std::int64_t rating);
    void archiveBook(const UUID& bookID);
    void setCurrentPage(const UUID& bookID, std::int64_t page);
    // The following change nothing for an unknown book or a page outside 0 … pageCount − 1.
    void toggleBookmark(const UUID& bookID, std::int64_t page);
    // Hiding keeps at least one page shown; pages beyond pageCount left from a longer edition
    // do not count.
    void setPageHidden(const UUID& bookID, std::int64_t page, bool hidden);
    // Nothing when no page is hidden.
    void showAllPages(const UUID& bookID);

    // Collections, tags and stacks. Guards that fail change nothing and show nothing.
    // Nothing for a blank title or an id already in use.
    void saveShelf(const catalog::Shelf& shelf, const std::set<UUID>& bookIDs);
    void updateCollection(const catalog::Shelf& shelf);
    void removeCollection(const UUID& id);
    void setShelfFlagged(const UUID& id, bool flagged);
    // A list move of the sidebar's collections; nothing when the order stays.
    void moveShelves(const std::set<std::size_t>& fromOffsets, std::size_t toOffset);
    // Swaps the collection with its neighbour `offset` places away; nothing outside the list.
    void moveShelf(const UUID& id, std::int64_t offset);
    void setMembership(const std::set<UUID>& bookIDs, const UUID& shelfID, bool isMember);
    // The id of the tag whose name matches (no change) or of a new tag; absent before ready or
    // for a blank name.
    std::optional<UUID> addTag(std::string_view name, std::optional<catalog::IconColor> color = std::nullopt);
    // False before ready, for a blank name, an unknown tag or another tag's name.
    bool updateTag(const catalog::BookTag& tag);
    void removeTag(const UUID& id);
    void setTagMembership(const UUID& tagID, const std::set<UUID>& bookIDs, bool isMember);
    void reorderBooks(const std::vector<UUID>& ids, const std::optional<UUID>& shelfID,
                      const std::optional<UUID>& stackID);
    void setSortOrder(catalog::BookSortOrder sortOrder, const std::optional<UUID>& shelfID, bool archive);
    void createStack(const std::vector<UUID>& bookIDs, const std::optional<UUID>& shelfID);
    void renameStack(const UUID& stackID, const std::optional<UUID>& shelfID, const std::optional<std::string>& title);
    void removeStack(const UUID& stackID, const std::optional<UUID>& shelfID);
    // Evaluates the rules from scratch on a copy and passes through the path only when a
    // membership changes, so an idle library is not rewritten.
    void applyCollectionRules();
    // Every 300 s on the main executor's clock, while any collection has a rule: raises
    // `ruleTick` and applies the rules once. Replaces a running clock; ends when cancelled or
    // when the store is gone.
    void startRuleClock();
    static constexpr std::chrono::seconds ruleClockInterval{300};

    // ---- Open readers and reading positions (library_readers.cpp) ---------------------------------

    // A reader of the book came on screen / went away. Counts are kept also before the library is
    // ready and for ids no book has; the first opening of a book records it as opened. The last
    // close (or a close with no reader counted) starts the preview trim and drops the book's offers.
    void openReader(const UUID& bookID);
    void closeReader(const UUID& bookID);
    // The reader showed, accepted or reached the offered position: it is not offered again.
    void answerPositionOffer(const UUID& bookID);
    // Offers the open books another device's newer position (after the sync documents were applied).
    void refreshPositionOffers();
    // Trims the page previews on the file worker in the background, keeping those of the books
    // read lately and of the open ones. Nobody waits for it but finishPreviewTrims. Nothing before
    // the library is ready, when no book counts as read lately yet.
    void prunePreviewsAfterReading();
    // Ends when every preview trim started so far has ended (a quit waits for it: a trim still
    // running on the worker when the process ends would meet libraries already torn down).
    Task<void> finishPreviewTrims();

    // Reading settings and positions. Ids that name no book change nothing; the positions store
    // nothing when the book would not change (they arrive every 180 ms while scrolling).
    void setReadingDirection(const UUID& bookID, catalog::ReadingDirection direction);
    void setUsesSpread(const UUID& bookID, bool usesSpread);
    void setCoverIsSinglePage(const UUID& bookID, bool coverIsSinglePage);
    // A size that is not finite becomes 18, others are limited to 8…96; no size stays none.
    void setTypography(const UUID& bookID, std::optional<std::string> fontFamily, std::optional<double> fontSize);
    // Web publications, page-based and Microsoft Office books only.
    void setDisplayMode(const UUID& bookID, catalog::ReadingDisplayMode mode);
    void setWebReadingPosition(const UUID& bookID, const std::string& chapterPath, std::int64_t textOffset);
    // Word documents only.
    void setWordReadingPosition(const UUID& bookID, std::int64_t page, std::int64_t offset);
    void clearWordScrollPosition(const UUID& bookID);
    // A measured page list: installed, the synced reader state applied again, the measured count
    // recorded when asked; stored only when the book changed.
    void setWebPages(const UUID& bookID, const std::vector<catalog::PublicationPage>& pages,
                     const std::vector<std::string>& chapterPaths, bool recordsMeasuredCount, bool holdsCloudChanges);

    // ---- Sync-state handover (library_sync_state.cpp) ----------------------------------------------
    //
    // The sync controller's narrow path beside updateCatalog: each member changes only the
    // catalog's sync state (a fresh one, with a new device id, when the catalog has none), raises
    // `revision` and writes the catalog. Before the library is ready, nothing and no error. A
    // change that throws leaves catalog, revision and file alone and its error is thrown. A failed
    // write (CatalogError `storage` with code 0 when no database is open, else the database's
    // error) is thrown while the change stays in memory. None of them shows a message.

    Task<void> updateSyncState(std::function<void(catalog::LibrarySyncState&)> change);
    // The fixed changes.
    Task<void> resetSyncState();                       // disable
    Task<void> setSyncAccountID(std::string accountID);
    Task<void> forgetSyncAccount();                    // no account, then disable
    Task<void> rebindSyncAccount();                    // no account, disable, then on
    Task<void> setSyncEnabled(bool enabled);
    Task<void> clearSyncEnabled();
    Task<void> markSyncSucceeded();                    // lastSuccess = now
    Task<void> setEngineState(Bytes data);
    Task<void> requeueDocuments(std::vector<std::string> recordIDs);
    Task<void> recordSavedDocuments(std::vector<catalog::SavedDocumentRecord> saved);
    // Throws as LibrarySyncState::setDocumentAsset does.
    Task<void> recordBookAsset(catalog::SyncAsset asset, std::string recordID);
    Task<void> markChunksUploaded(std::vector<catalog::SyncAssetChunk> chunks);
    Task<void> queueCoverUpload(std::string recordID);
    Task<void> forgetInstalledCover(std::string recordID);
    // Records each upload whose book is in `bookIDs` with LibrarySyncState::setCover on "book.<UUID>";
    // the first failure drops them all.
    Task<void> setBookCovers(std::vector<std::pair<UUID, catalog::SyncAssetChunk>> uploads, std::set<UUID> bookIDs);
    Task<void> recordInstalledCover(std::string recordID, std::string digest);
    // Writes the catalog as it stands, without raising `revision`, and answers the sync state now
    // on disk. Absent, writing nothing, before ready, while sync is off or while a deletion runs.
    // Throws the write's error.
    Task<std::optional<catalog::LibrarySyncState>> saveBeforeSync();

    // ---- Sync lifecycle and transfer claims (library_cloud_sync.cpp) -------------------------------

    static constexpr const char* previousAccountMessage =
        "Some books are stored only in the previous account's cloud. Download them with that account before switching.";
    static constexpr const char* eraseDifferentAccountMessage =
        "Choose the sync server or folder this library uses to erase its data there.";
    static constexpr const char* eraseFailedMessage =
        "The library's data could not be erased. Check the connection and the sync settings, then try again.";

    // Available, not blocked by another cloud environment, and the sync state says on.
    bool isCloudSyncEnabled() const;
    // When ready and enabled: makes the service on first use (never twice) and starts it.
    Task<void> startCloudSync();
    // When enabled: starts sync, then asks the service for a pass and waits for it.
    Task<void> syncNow();
    // A push from the cloud: a metadata refresh when enabled and the service exists; never makes it.
    Task<void> handleRemoteNotification();
    // The sync switch. Refused with `environmentChange` or `configurationError` when sync cannot
    // be turned on; a failed save gives `storageError` (turning on puts `enabled` back; turning off
    // stops the service anyway).
    Task<void> toggleCloudSync(bool enabled);
    // Binds the library to the account signed in now (status `differentAccount` only); refused
    // with a message while books are stored only in the cloud.
    Task<void> useCurrentAccount();
    // Erases the library's cloud data through the service (made, not started, when needed);
    // true when erased. A failure shows one of the two erase messages and restarts sync.
    Task<bool> eraseCloudData();
    // Catalog books recorded as removed downloads or without their file here, each counted once.
    std::int64_t cloudOnlyBookCount() const;

    // In the catalog, no removed-download record, and not being removed, requested or deleted.
    bool canStartTransfer(const UUID& bookID) const;
    // Claims the book for one transfer; false when it cannot start or is already claimed.
    bool beginTransfer(const UUID& bookID);
    void endTransfer(const UUID& bookID);
    // The book's file is here again (not while a removed-download record or a removal holds it).
    void markFileAvailable(const UUID& bookID);
    // Records a catalog book without its file as a committed removal; false when it already has a
    // record, is being requested, is open in a reader, or is no catalog book. The caller saves.
    bool markCloudOnly(const UUID& bookID);

    // ---- Cover sync (library_covers.cpp) -------------------------------------------------------------

    struct CoverTransfers {
        std::vector<catalog::Book> uploads;
        std::vector<std::pair<catalog::Book, catalog::SyncAssetChunk>> downloads;
    };
    struct CoverUpload {
        catalog::SyncAssetChunk chunk;  // lower-case SHA-256 of the bytes and their count
        Bytes data;
    };
    // The covers this device must upload and those it must download, in catalog order.
    CoverTransfers pendingCoverDownloads() const;
    // The same as a scan to run on any thread: it holds what it reads, taken now (the books and
    // documents share their chunks with the catalog).
    std::function<CoverTransfers()> pendingCoverScan() const;
    // The cover to upload: made when needed (not while any reader is open, nor after a failure),
    // else only the stored one; nothing over 196,608 bytes.
    Task<std::optional<CoverUpload>> coverForUpload(UUID bookID);
    // Records uploaded covers of books still in the catalog. Throws the sync-state update's error.
    Task<void> recordCoverUploads(std::vector<std::pair<UUID, catalog::SyncAssetChunk>> uploads);
    // Checks and installs a downloaded cover. A size or digest that does not match the chunk:
    // CloudFileError `invalidAsset`, nothing installed. A document that no longer names the chunk:
    // nothing, without error. Else the worker's ImportFailure `unavailableCover` or the
    // sync-state update's error.
    Task<void> installDownloadedCover(Bytes data, catalog::SyncAssetChunk chunk, UUID bookID);
    // Raises `coverGeneration` by one, so that views draw covers installed from the cloud again
    // (the cover step tells once however many it installed).
    void noteCoversInstalled();
    // Installs the inline covers other devices wrote ("coverThumbnail"), each value once; raises
    // `coverGeneration` once when any was installed. Failures are tried again next time.
    Task<void> installSyncedThumbnails();
    // Forgets installed-cover records whose cover file is gone; errors are ignored.
    Task<void> pruneInstalledCovers();

    // ---- Changes from other devices (library_sync_merge.cpp) ----------------------------------------

    // Rebuilds the catalog from the sync documents: `lastProjection` first; books open in readers
    // keep their position and get an offer; one write, or two when newly arrived books without
    // their file were recorded as stored only in the cloud; then the inline covers, the unavailable
    // marks and the synced page-turn effect. Throws the rebuild's error (only `lastProjection`
    // moved) or a write's (the rebuilt catalog stays in memory). Sets no message.
    Task<void> applySyncState();
    // A page-turn effect chosen here, written into the synced reader preferences through the
    // mutation path; nothing before ready, for a text that names no effect, or when the document
    // already holds it.
    void setSyncedPageTurnAnimation(std::string_view rawValue);
    // A fetched batch: every document merged into a working copy of the sync state (the first
    // refusal drops the whole batch, system fields too, and is thrown), the given system fields
    // replacing stored ones, `needsProjection` set, `revision` + 1; rebuilt at once only when
    // `rebuildInterval` has passed since `lastProjection`, else left to a later rebuild.
    Task<void> mergeFetchedDocuments(std::vector<catalog::SyncDocument> documents, std::map<std::string, Bytes> systemFields);
    // The server's copies of records whose save failed: merged as above, then always rebuilt, then
    // the collection rules applied.
    Task<void> mergeServerDocuments(std::vector<catalog::SyncDocument> documents, std::map<std::string, Bytes> systemFields);
    // The end of a sync pass: the rebuild still owed (when `needsProjection`), then the rules.
    Task<void> refreshFromSyncState();
    // The person's choice for a conflicting field, then a rebuild and a sync pass asked for. Never
    // throws: a failure shows "Changes could not be saved. Please try again.". Nothing before ready.
    Task<void> resolveConflict(std::string record, std::string field, Bytes value);
    static constexpr double rebuildInterval = 1.0;  // seconds between rebuilds while batches arrive

    // ---- Book details, covers and rendered pages (library_details.cpp) ----------------------------

    // Saves the details form's copy onto the stored book: title, title reading, file name and
    // review trimmed of white space and newlines, the author as given, the tags, the rating
    // clamped to 0…5, and exactly the copy's collections. Every other field keeps the stored
    // value. Nothing when the catalog no longer holds the book.
    void updateBookDetails(const catalog::Book& book);
    // How the pptx book's slide text is fitted; preserveLayout when nothing is stored.
    layout::TextLayoutPolicy textLayout(const UUID& bookID) const;
    // Stores the choice (pptx books only; the same choice again changes nothing), drops the
    // book's cached previews, renders its pages for the new choice unless its file is missing or a
    // reader has it open, then rebuilds its cover. A choice the settings cannot store changes nothing.
    Task<void> setTextLayout(UUID bookID, layout::TextLayoutPolicy policy);
    // Makes the cover again from the book's file, or installs the synced thumbnail when none can be
    // made, and raises `coverGeneration`. Nothing before ready or for an unknown book. Never shows
    // a message; failures of the sync-state updates are ignored.
    Task<void> rebuildCover(UUID bookID);
    // The stored file of the book: Books/<UUID>.pdf for the page-based formats, else
    // Books/<UUID>.<the format's extension>. A path: every file the store names is local.
    std::filesystem::path fileURL(const catalog::Book& book) const;
    // The rendered PDF of a doc, docx or pptx book for its stored text layout, rendered and
    // installed when missing; the book's page counts follow the rendering through the mutation
    // path (`holdsCloudChanges` as given), and a book whose pages cannot be made keeps no
    // measured count. Absent for other formats, a retired book or removed download, a failed or
    // refused rendering, or a book gone meanwhile. A rendering that fails (not one a removal or
    // another change overtook) is told once per book and run: the file's name and the reason.
    // Throws only Cancelled.
    Task<std::optional<std::filesystem::path>> ensureDocumentPages(catalog::Book book, bool holdsCloudChanges);
    // The sentence that explains why a book's pages could not be made, localized.
    static std::string pagesFailureExplanation(const std::exception_ptr& error);
    static constexpr const char* pagesFailedHeading = "The pages of this file could not be made:";

    // ---- Measuring page counts and rebuilding previews (library_measuring.cpp) --------------------

    // Not measured yet, its file here, its download not removed, not marked unmeasurable, and a
    // web publication or a doc, docx or pptx book.
    bool needsMeasuring(const catalog::Book& book) const;
    // The first book in catalog order that needs measuring; none before ready, before the files'
    // availability is known, or while any reader is open.
    std::optional<UUID> nextUnmeasuredBook() const;
    // Measures one book after another until none is left or the task is cancelled (checked before
    // each book and after each measurement); a book left without a measured count is marked
    // unmeasurable. The writes are held and released with one debounced sync at the end, once the
    // writes of the run have ended. A second call while a run goes on returns at once.
    Task<void> measurePendingBooks();
    // Measures one book: the rendered pages of a Word or PowerPoint book, the pagination of a web
    // publication (dropped when the task was cancelled, a reader opened, the book went or its
    // typography changed meanwhile). Returns at once during another measurement or while the book
    // is open. Failures mark the book unmeasurable unless cancelled; never throws them.
    Task<void> measureBook(UUID bookID);
    // Drops the book's cached and stored previews; a web publication whose file is here and that
    // no reader has open loses its unmeasurable mark and is measured again.
    Task<void> rebuildPreviews(UUID bookID);

    // ---- Deleting books (library_deletion.cpp) -----------------------------------------------------

    static constexpr const char* deletionFailedMessage = "The book could not be completely deleted. Please try again.";

    // Moves the book's files into the worker's journal, takes the book out of the catalog, saves,
    // then deletes the journal; true only when all of that happened. False, changing nothing and
    // showing nothing, before ready, for an unknown id, or while the book is being deleted or its
    // download removed. Any later failure shows the message and answers false: a failed projection
    // or save brings the files back (after a failed save also the book, at its places in every
    // order and stack, unless its document's tombstone changed meanwhile). Never throws.
    Task<bool> deleteBook(UUID bookID);
    // The deletion of the book ended: it leaves `deletingIDs` and the cloud service is asked for
    // a sync.
    void endDeletion(const UUID& bookID);

    // ---- Removing and requesting downloads (library_downloads.cpp) ---------------------------------

    static constexpr const char* downloadRemovalFailedMessage =
        "The download could not be removed. Your saved files have been kept. Please try again.";
    static constexpr const char* downloadCleanupFailedMessage =
        "The download was removed, but cleanup could not finish. Restart Quillary to finish freeing space.";

    // Whether removing the book's local files may be offered and started now: ready, sync on under
    // an account, the book free to transfer, here, not open, shared or transferred, its original
    // recorded in its document, and the sync status syncing, current or waiting. Views observe the
    // properties it reads.
    bool canRemoveDownload(const UUID& bookID) const;
    // Removes the book's local files once the cloud has confirmed every chunk of its original and
    // the local file hashed equal to it; true when the files and their staging folder are gone.
    // False at once (nothing started, no message) while a removal of the book runs or when
    // canRemoveDownload refuses. Any later failure undoes everything and shows the removal message;
    // a staging folder that cannot be deleted after the commit shows the cleanup message. Never throws.
    Task<bool> removeDownload(UUID bookID);
    // Takes the book's removed-download record away and saves, brings the files back from a
    // staging folder that still holds them, and makes the book the cloud service's priority book.
    // Waits for a removal of the book that runs; joins a request of the book that runs. Does not
    // wait for the file. Never throws; a failed save shows the save message and keeps the record.
    // A book just arrived from another device whose files are still being looked for is then left
    // without a record by the rebuild that listed it, so the request holds.
    Task<void> requestDownload(UUID bookID);
    // Requests each removed download, in catalog order, skipping those whose removal runs.
    Task<void> downloadAll();
    // Catalog books with a removed-download record, except those whose removal runs.
    std::set<UUID> removedDownloadBookIDs() const;

    // ---- Sharing a book's file (library_sharing.cpp) ------------------------------------------------

    // Requests the book's download, then has the worker copy its file under Sharing/<UUID>/<naming>/
    // while the book is claimed in `sharingBookIDs`. Throws CloudFileError `downloadBusy` (taking
    // no claim) when the file is still not here or is being removed, or the book is being deleted;
    // else the worker's error, after the claim is released.
    Task<std::filesystem::path> sharedCopy(catalog::Book book, document_import::ShareFileNaming naming);
    // Releases one claim of the book; the last one takes it out of `sharingBookIDs`.
    void endSharing(const UUID& bookID);

    // ---- Storage upkeep -----------------------------------------------------------------------------

    // The size of the files of books no longer in the catalog; 0 unless ready and not importing.
    Task<std::int64_t> unusedFileSize();
    // Deletes those files; nothing unless ready and not importing.
    Task<void> removeUnusedFiles();

    // ---- Importing files and the import queue -----------------------------------------------------

    // Imports the files one after another into the library, each success one change through the
    // mutation path (the book, then the metadata whose key is exactly its URL), and answers the
    // new books' ids in order. Before the library is ready: nothing, and the message stays. While
    // another call is importing: nothing at once; that call imports these files after its own and
    // answers their ids. Never throws: the failed files are named in one message. Files of an
    // import package are opened beneath its folder (`packageFolder`), following no link.
    Task<std::vector<UUID>> importFiles(std::vector<URL> urls, std::optional<UUID> collection = std::nullopt,
                                        std::map<URL, catalog::BookImportMetadata> metadata = {},
                                        std::shared_ptr<const catalog::PackageFolder> packageFolder = nullptr);
    // The sentence that explains why a file could not be added, localized.
    static std::string failureExplanation(const std::exception_ptr& error);
    // The sentence that explains why an import package could not be read, localized.
    static std::string manifestFailureExplanation(const std::exception_ptr& error);
    static constexpr const char* importFailedHeading = "This file could not be added:";
    static constexpr const char* packageFailedHeading = "The import package could not be read.";
    // Requests of this many files or more wait for the person's confirmation.
    static constexpr std::size_t confirmationThreshold = 10;
    // Files opened within this time of each other become one request.
    static constexpr std::chrono::milliseconds sharedImportDelay{400};
    // How often the queue looks whether another import has ended.
    static constexpr std::chrono::milliseconds importPollInterval{30};

    // Files the desktop opens with the program: import packages are queued at once, the other
    // new files gathered into one request delivered 0.4 s after the last of them. Files already
    // waiting, being confirmed or imported, and URLs that are not file URLs, are left out.
    void openURLs(const std::vector<URL>& urls);
    // Picked files, as one request.
    void enqueueImport(const std::vector<URL>& urls, const std::optional<UUID>& collection, bool opensBook);
    // The person's answer to "Add Many Books?": a confirmed request goes to the front of the queue.
    void resolveImportConfirmation(bool confirmed);
    // The file picker is asked for / has closed.
    void presentImport();
    void dismissImport();
    // A library window has shown the requested book.
    void clearBookOpenRequest();
    // Asks a library window to show the book: a new request, with a fresh id, in bookOpenRequest.
    void requestBookOpen(const UUID& bookID);
    // The request loop: one at a time, each request through importFiles.
    Task<void> processImportRequests();
    // Reads an import package and queues its books; a package that cannot be read is explained.
    void queueImportPackage(const URL& package);
    // The delivery of the gathered opened files, after the delay.
    Task<void> deliverSharedImport();

private:
    friend class testing::StoreTestAccess;

    // Stops the program unless called on the main executor.
    void requireMain() const;
    // The books of a count per book: activeReaderIDs_ of readerCounts_, sharingBookIDs_ of
    // sharingCounts_, never written otherwise.
    static std::set<UUID> countedBooks(const std::map<UUID, std::int64_t>& counts);
    void catalogReplaced(const catalog::Catalog& previous);

    Task<void> runLoad();
    Task<void> loadSteps();
    // The steps of load-time recovery and after-load duties.
    Task<void> finishInterruptedDeletions(catalog::Catalog& loaded);
    Task<std::set<UUID>> recoverInterruptedDownloadRemovals(catalog::Catalog& loaded);
    void dropRestoredRemovedDownloads(catalog::Catalog& loaded, const std::set<UUID>& restored);
    Task<void> clearStagingLeftovers();
    Task<void> runCoverBookkeeping();
    void startPreviewTrim();
    // Decodes in the background, on the pool's threads, the sync documents the catalog's read
    // left undecoded (CatalogDatabase::load): whatever reaches a document first decodes its
    // chunk. The book documents go first: the cover bookkeeping after a load reads them all, and
    // waits for those alone (decoding them from the other end meanwhile). Neither task fails.
    void startDocumentDecoding();
    static Task<void> decodeDocuments(ChunkedCowMap<std::string, catalog::SyncDocument> documents,
                                      std::weak_ptr<LibraryStore*> alive, bool booksOnly);
    Task<void> migrateToDownloadsOnRequest();
    void applyCollectionRulesAndStartClock();
    Task<void> startCloudSyncAfterLoad();
    // Shows the deletion message, ends the deletion and answers false.
    bool failDeletion(const UUID& bookID);
    // CloudAssetFiles.hasLocalFiles for each book, in order.
    std::vector<TaskHandle<bool>> askForLocalFiles(std::vector<catalog::Book> books);
    // Steps 9 and 10: the bound cloud scope; answers whether the state changed.
    Task<bool> checkCloudScope(catalog::Catalog& loaded);

    // Download removal and requests; see library_downloads.cpp.
    Task<bool> downloadRemovalTask(UUID bookID);
    Task<bool> runDownloadRemoval(UUID bookID);
    // The removal from the cloud's confirmation to the mark of the book; any failure throws and
    // leaves in `staging` the folder made so far, for the undo.
    Task<void> stageAndCommitDownloadRemoval(std::shared_ptr<LibraryCloudService> service, catalog::Book book,
                                             std::string accountID, catalog::SyncAsset asset,
                                             catalog::RemovedDownload record,
                                             std::optional<std::filesystem::path>& staging);
    bool canContinueDownloadRemoval(const std::string& accountID, const UUID& bookID,
                                    const catalog::SyncAsset& asset) const;
    Task<bool> undoDownloadRemoval(catalog::Book book, UUID operationID, std::optional<std::filesystem::path> staging);
    Task<void> writeCatalogAtNextRevision();
    Task<void> runDownloadRequest(UUID bookID);
    Task<void> runDownloadRequestSteps(UUID bookID);
    void releaseDownloadRequest(const UUID& bookID);

    // Measuring steps: a web publication's pagination, and the wait for the writes started so far.
    Task<void> measurePublication(catalog::Book book);
    Task<void> settlePendingWrites();

    // The service, made by the factory on first use.
    std::shared_ptr<LibraryCloudService> cloudService();
    // Which of the "book." keys name a book whose cover file is missing; on the file worker.
    Task<std::vector<std::string>> missingCoverKeys(std::vector<std::pair<std::string, UUID>> keys);

    Task<void> writeCatalog(std::weak_ptr<LibraryStore*> alive, catalog::Catalog copy, std::int64_t revision, bool holdsCloudChanges);
    static Task<void> runRuleClock(std::weak_ptr<LibraryStore*> store);

    // Starts the request loop as a task of its own.
    void startImportRequests();
    std::vector<URL> startAccess(const std::vector<URL>& urls);
    void stopAccess(const std::vector<URL>& urls);

    // ---- State, in the order it is made (and unmade backwards) ------------------------------------

    Executor& main_;
    UserDefaults& defaults_;
    Property<catalog::Catalog> catalog_;
    Property<std::int64_t> listGeneration_{0};
    Property<bool> isReady_{false};
    Property<bool> loadFailed_{false};
    Property<bool> heldElsewhere_{false};
    Property<bool> isImporting_{false};
    cloud_sync::CellularDownloads cellularDownloads_;
    Property<std::optional<std::string>> errorMessage_;
    Property<bool> isImportPresented_{false};
    Property<std::optional<BookImportRequest>> importConfirmation_{std::nullopt, Notify::always};
    Property<std::optional<BookOpenRequest>> bookOpenRequest_;
    Property<std::vector<BookImportRequest>> importRequests_{{}, Notify::always};
    Property<std::optional<BookImportRequest>> sharedImport_{std::nullopt, Notify::always};
    Property<bool> processingImportRequests_{false};
    Property<std::set<URL>> activeImportURLs_;          // the request importFiles runs now
    std::optional<TaskHandle<void>> sharedImportTask_;  // the delivery of sharedImport_ after its delay
    const std::filesystem::path root_;
    document_import::LibraryFileWorker worker_;
    cloud_sync::CloudAssetFiles cloudFiles_;
    Property<cloud_sync::CloudSyncStatus> cloudStatus_{cloud_sync::CloudSyncStatus::off};
    Property<std::set<UUID>> unavailableBookIDs_;
    Property<std::int64_t> assetGeneration_{0};
    Property<std::int64_t> coverGeneration_{0};
    Property<std::map<UUID, layout::TextLayoutPolicy>> textLayouts_;  // as the settings store them
    Property<std::set<UUID>> unmeasurableBookIDs_;
    std::optional<UUID> measuringBookID_;  // measureBook runs for it
    bool measuringBooks_ = false;          // measurePendingBooks runs
    bool heldCloudChanges_ = false;        // written changes whose sync waits for the end of a run
    std::set<UUID> coverFailures_;         // books whose cover could not be made: not tried again
    std::set<UUID> pagesFailuresShown_;    // books whose failed rendering the person was told of
    Property<bool> availabilityKnown_{false};
    Property<std::set<UUID>> activeReaderIDs_;
    Property<std::int64_t> ruleTick_{0};
    std::optional<TaskHandle<void>> ruleClock_;
    Property<std::map<UUID, std::int64_t>> readerCounts_;  // open readers per book
    Property<std::set<UUID>> sharingBookIDs_;
    Property<std::map<UUID, std::int64_t>> sharingCounts_;  // running shares per book
    Property<std::set<UUID>> transferringBookIDs_;
    Property<std::set<UUID>> removingDownloadIDs_;
    std::map<UUID, TaskHandle<bool>> downloadRemovalTasks_;  // the removal running for each book
    std::map<UUID, TaskHandle<void>> downloadRequestTasks_;  // the request running for each book
    Property<std::set<UUID>> requestingDownloadIDs_;
    // Books a rebuild from the sync documents has listed but whose files it has not looked for
    // yet, each with whether a download was asked for meanwhile: such a request finds no record to
    // take away, so the rebuild must not record the book as stored only in the cloud after it.
    std::map<UUID, bool> arrivingBooks_;
    std::shared_ptr<LibraryCloudService> cloud_;  // made by cloudFactory_ on first use (cloudService)
    const CloudFactory cloudFactory_;
    const bool cloudSyncAvailable_;
    const cloud_sync::CloudSyncScope cloudScope_;
    Property<bool> cloudScopeBlocked_{false};
    Property<std::map<UUID, std::int64_t>> positionOffers_;
    Property<std::map<UUID, catalog::SyncClock>> answeredOffers_;  // the offered positions a reader answered
    Property<std::map<UUID, catalog::SyncClock>> offeredClocks_;   // the clock of each offered position
    Property<std::vector<PendingImport>> pendingImports_{{}, Notify::always};  // batches for the running importFiles
    Property<std::set<UUID>> deletingIDs_;
    Property<std::int64_t> revision_{0};
    Date lastProjection_{distantPast};                           // the last rebuild from the sync documents
    std::map<UUID, catalog::SyncClock> installedCoverVersions_;  // the synced inline covers installed
    CatalogPersistence persistence_;
    std::optional<SharedTask<void>> loading_;  // the load in flight, or the last one
    // What the last rebuild from the sync documents read and built: the next one decodes only
    // the books whose documents changed since.
    std::optional<catalog::SyncRebuildBasis> rebuildBasis_;
    const Clock& clock_;
    const catalog::Calendar calendar_;
    std::function<void(const catalog::Catalog&, const catalog::Catalog&, catalog::LibrarySyncState&)> projector_;
    FileAccess& fileAccess_;
    const bool runsDutiesAfterLoad_;
    // Tasks that outlive a call hold this weakly; it goes first when the store is destroyed.
    std::shared_ptr<LibraryStore*> lifetime_;
    // The preview trims not known to have ended (main executor only).
    std::vector<TaskHandle<void>> previewTrims_;
    // Where the sync documents a load left undecoded are decoded after ready.
    Executor& workers_;
    std::optional<TaskHandle<void>> documentDecoding_;
};

// The steps of a deletion that tests follow (base/step_hook.h), each reached on the main executor.
enum class DeletionStep {
    journaled,           // the files are in the worker's journal
    removedFromCatalog,  // the book is out of the catalog in memory, the revision raised
    saved,               // the catalog without the book is saved
    journalDeleted,      // the journal folder is gone: the deletion has ended
    filesRestored,       // after a failed save, the files are back in their places
    bookPutBack,         // and the book is back in the catalog
};

// The steps of a download removal and of its undo that tests follow (base/step_hook.h), each
// reached on the main executor.
enum class DownloadRemovalStep {
    confirmedInCloud,   // the cloud confirmed every chunk of the original
    localFileMatched,   // the local file hashed equal to it; nothing was written or moved before
    recorded,           // the uncommitted record is saved
    staged,             // the files are in the staging folder
    committed,          // the committed record is saved
    markedUnavailable,  // the book shows as stored only in the cloud
    stagingDeleted,     // the staging folder is gone: the removal has ended
    undoStarted,        // the undo begins
    restoreMarked,      // the staging folder carries the restore marker
    recordDropped,      // this attempt's record is gone and saved
    filesRestored,      // the staged files are back in their places
};

}  // namespace quillary::library_store
