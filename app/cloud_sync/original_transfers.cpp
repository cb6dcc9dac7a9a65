// Original chunk records (existence, upload, download) and the original transfer step of a pass.
// Every member here looks the controller up through `self_` after each wait: a controller that
// went meanwhile ends the work quietly, and the claim is released through the host kept aside.

#include <algorithm>
#include <exception>
#include <utility>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "app/common/library_folder/library_folder.h"
#include "app/library_store/original_install.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"
#include "base/log.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::cloud_sync {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::LibrarySyncState;
using catalog::SyncAsset;
using catalog::SyncAssetChunk;

namespace {

constexpr log::Domain transfersLog("cloud_sync");

// The catalog's sync state where it has one; null means the default state (no documents, no digests).
const LibrarySyncState* syncStateOf(const LibrarySyncHost& host) {
    const std::optional<LibrarySyncState>& state = host.catalog().syncState;
    return state ? &*state : nullptr;
}

bool isUploaded(const LibrarySyncHost& host, const std::string& digest) {
    const LibrarySyncState* state = syncStateOf(host);
    return state && state->uploadedChunks.contains(digest);
}

// The asset the book's document records; none for a missing document or a field that does not decode.
std::optional<SyncAsset> recordedAsset(const LibrarySyncHost& host, const std::string& documentID) {
    const LibrarySyncState* state = syncStateOf(host);
    if (!state) return std::nullopt;
    const auto found = state->documents.find(documentID);
    if (found == state->documents.end()) return std::nullopt;
    return found->second.decodedField<SyncAsset>("asset");
}

std::optional<Book> catalogBook(const LibrarySyncHost& host, const UUID& bookID) {
    for (const Book& book : host.catalog().books) {
        if (book.id == bookID) return book;
    }
    return std::nullopt;
}

bool isInCatalog(const LibrarySyncHost& host, const UUID& bookID) { return catalogBook(host, bookID).has_value(); }

// What a failure of a transfer turn ends.
enum class FailureReach : std::uint8_t { cancellation, run, book };

FailureReach reachOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return FailureReach::cancellation;
    } catch (const cloud::CloudError& cloudError) {
        // No request can succeed now: no network, no service, too many requests, no account.
        switch (cloudError.kind()) {
            case cloud::CloudError::Kind::networkUnavailable:
            case cloud::CloudError::Kind::networkFailure:
            case cloud::CloudError::Kind::serviceUnavailable:
            case cloud::CloudError::Kind::requestRateLimited:
            case cloud::CloudError::Kind::notAuthenticated: return FailureReach::run;
            default: return FailureReach::book;
        }
    } catch (...) {
        return FailureReach::book;  // the book's own: remembered, the run goes on
    }
}

}  // namespace

// What one run of transferOriginals keeps across its waits.
struct CloudSyncController::TransferRun {
    cloud::Database& database;
    std::int64_t generation;
    std::shared_ptr<LibrarySyncHost> host;
    std::weak_ptr<CloudSyncController*> life;
};

bool CloudSyncController::holdsChunk(const cloud::Record& record, const std::string& digest, std::int64_t size) {
    const std::string* storedDigest = record.get<std::string>("digest");
    const std::int64_t* storedSize = record.get<std::int64_t>("size");
    return storedDigest && *storedDigest == digest && storedSize && *storedSize == size;
}

cloud::RecordID CloudSyncController::chunkRecordID(const std::string& digest) const {
    return cloud::RecordID{digest, scope_.assetsZone};
}

Task<std::set<std::string>> CloudSyncController::missingChunks(std::vector<std::string> digests,
                                                               cloud::Database& database) {
    requireMain();
    std::set<std::string> missing;
    if (digests.empty()) co_return missing;
    std::vector<cloud::RecordID> all;
    all.reserve(digests.size());
    for (const std::string& digest : digests) all.push_back(chunkRecordID(digest));
    for (std::size_t from = 0; from < all.size(); from += existenceSliceSize) {
        const std::size_t to = std::min(all.size(), from + existenceSliceSize);
        std::vector<cloud::RecordID> slice(all.begin() + static_cast<std::ptrdiff_t>(from),
                                           all.begin() + static_cast<std::ptrdiff_t>(to));
        // Made before the await: GCC 12 mishandles braced lists inside a co_await expression.
        std::optional<std::vector<std::string>> keys(std::vector<std::string>{"size"});
        const std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>> answer =
            co_await database.records(std::move(slice), std::move(keys));
        for (const auto& [id, entry] : answer) {
            const cloud::CloudError* error = entry.error();
            if (!error) continue;  // present, whatever it holds
            if (error->kind() != cloud::CloudError::Kind::unknownItem) throw *error;
            missing.insert(id.recordName);
        }
    }
    co_return missing;
}

Task<void> CloudSyncController::uploadChunk(std::string digest, std::int64_t size, fs::path file,
                                            cloud::Database& database, bool knownMissing) {
    requireMain();
    const cloud::RecordID id = chunkRecordID(digest);
    if (!knownMissing) {
        std::vector<cloud::RecordID> ids(1, id);
        std::optional<std::vector<std::string>> keys(std::vector<std::string>{"digest", "size"});
        const std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>> answer =
            co_await database.records(std::move(ids), std::move(keys));
        if (const auto found = answer.find(id); found != answer.end()) {
            if (found->second.succeeded()) {
                if (holdsChunk(found->second.value(), digest, size)) co_return;  // stored already
                throw CloudFileError::invalidAsset();
            }
            if (found->second.error()->kind() != cloud::CloudError::Kind::unknownItem) throw *found->second.error();
        }
    }
    cloud::Record record(originalChunkType, id);
    record.set("digest", digest);
    record.set("size", size);
    record.set("bytes", cloud::Asset{std::move(file)});
    const Outcome<cloud::Record> saved = co_await attempt(database.save(std::move(record)));
    if (saved.succeeded() || saved.wasCancelled()) {
        saved.rethrow();
        co_return;
    }
    try {
        saved.rethrow();
    } catch (const cloud::CloudError& error) {
        // Another device stored the same chunk first.
        const cloud::Record* server = error.serverRecord();
        if (error.kind() != cloud::CloudError::Kind::serverRecordChanged || !server ||
            !holdsChunk(*server, digest, size))
            throw;
    }
}

Task<void> CloudSyncController::downloadOriginal(UUID bookID, SyncAsset asset, cloud::Database& database,
                                                 std::int64_t generation) {
    requireMain();
    const Life life = self_;
    const std::shared_ptr<LibrarySyncHost> host = library_;
    if (!host->isAlive()) co_return;
    CloudAssetFiles& files = host->cloudFiles();
    const cloud::ZoneID assetsZone = scope_.assetsZone;
    // The download still matters, and the book can still take its file.
    const auto wanted = [&] {
        CloudSyncController* controller = resolve(life);
        return controller && controller->isCurrent(generation);
    };
    const auto installable = [&] { return wanted() && host->canStartTransfer(bookID); };

    Book staged;  // the folder is named by the book's id alone
    staged.id = bookID;
    const fs::path folder = co_await files.downloadFolder(staged, asset);
    // `files` belongs to the store: it is used only while the store is there.
    if (!host->isAlive()) co_return;
    if (!co_await files.hasAssembledOriginal(asset, folder)) {
        for (const SyncAssetChunk& chunk : asset.chunks) {
            checkCancellation();
            if (!wanted()) co_return;
            if (co_await files.hasStagedChunk(chunk.digest, chunk.size, folder)) continue;
            if (!host->isAlive()) co_return;
            CellularDownloads& cellular = host->cellularDownloads();
            if (!cellular.shouldDownload(bookID, asset)) co_return;  // waits for an answer or Wi-Fi
            const bool allowsCellular = cellular.allowsCellular(bookID, asset);
            // Made before the await: GCC 12 destroys an aggregate made inside a co_await expression twice.
            cloud::RecordID recordID{chunk.digest, assetsZone};
            const cloud::Record record = co_await database.record(std::move(recordID), allowsCellular);
            const cloud::Asset* bytes = record.get<cloud::Asset>("bytes");
            if (!wanted()) {
                if (bytes && !bytes->file.empty() && host->isAlive()) co_await files.removeStagedItem(bytes->file);
                co_return;
            }
            if (!bytes || bytes->file.empty()) co_return;
            co_await files.stageDownloadedChunk(bytes->file, chunk.digest, chunk.size, folder);
        }
    }
    // Every chunk was just read from the cloud.
    co_await host->markChunksUploaded(asset.chunks);
    if (!installable()) co_return;
    const fs::path original = co_await files.assembleOriginal(asset, folder);
    if (!installable()) co_return;
    const std::optional<Book> book = catalogBook(*host, bookID);
    if (!book) co_return;
    co_await library_store::installDownloadedOriginal(host->worker(), *book, original);
    if (!host->isAlive()) co_return;
    // An asset of another format installs files that are not the catalog book's: the book would
    // count as present and fail to open.
    const bool present = co_await files.hasLocalFiles(*book);
    if (!installable()) co_return;
    if (!present) throw CloudFileError::invalidAsset();
    host->markFileAvailable(bookID);
    co_await files.removeStagedItem(folder);
}

bool CloudSyncController::transferPrecedes(const Book& a, const Book& b) const {
    requireMain();
    if (priorityBook_ && a.id == *priorityBook_) return true;
    if (priorityBook_ && b.id == *priorityBook_) return false;
    const std::set<UUID>& missing = library_->unavailableBookIDs();
    const bool aMissing = missing.contains(a.id);
    if (aMissing != missing.contains(b.id)) return aMissing;  // books missing here come first
    return a.addedAt < b.addedAt;
}

std::optional<Book> CloudSyncController::nextTransferBook(const std::set<UUID>& skipped) const {
    std::optional<Book> choice;
    for (const Book& book : library_->catalog().books) {
        if (skipped.contains(book.id) || !library_->canStartTransfer(book.id)) continue;
        if (!choice || transferPrecedes(book, *choice)) choice = book;
    }
    return choice;
}

Task<CloudSyncController::TurnEnd> CloudSyncController::uploadOriginal(TransferRun& run, Book book,
                                                                       std::string documentID) {
    LibrarySyncHost& host = *run.host;
    CloudAssetFiles& files = host.cloudFiles();
    const auto current = [&] {
        CloudSyncController* controller = resolve(run.life);
        return controller && controller->isCurrent(run.generation);
    };

    const SyncAsset asset = co_await files.makeAsset(book);
    if (!current() || !isInCatalog(host, book.id)) co_return TurnEnd::next;
    std::vector<std::string> digests;
    digests.reserve(asset.chunks.size());
    for (const SyncAssetChunk& chunk : asset.chunks) digests.push_back(chunk.digest);
    const std::set<std::string> missing = co_await resolve(run.life)->missingChunks(std::move(digests), run.database);
    if (!current()) co_return TurnEnd::next;

    const fs::path staging = library_folder::LibraryFolder(files.root()).transfer(book.id);
    for (std::size_t position = 0; position < asset.chunks.size(); ++position) {
        const SyncAssetChunk& chunk = asset.chunks[position];
        const bool knownMissing = missing.contains(chunk.digest);
        if (!knownMissing && isUploaded(host, chunk.digest)) continue;
        // One chunk staged at a time: its bytes are freed when the staging returns.
        const fs::path file =
            co_await files.prepareChunkUpload(book, static_cast<std::int64_t>(position), chunk.digest, chunk.size);
        CloudSyncController* controller = resolve(run.life);
        if (!controller) co_return TurnEnd::endRun;
        co_await controller->uploadChunk(chunk.digest, chunk.size, file, run.database, knownMissing);
        if (!host.isAlive()) co_return TurnEnd::endRun;
        co_await files.removeStagedItem(staging);
        if (!current()) co_return TurnEnd::endRun;
    }

    if (!current() || !isInCatalog(host, book.id)) co_return TurnEnd::next;
    co_await host.recordBookAsset(asset, std::move(documentID));
    CloudSyncController* controller = resolve(run.life);
    if (!controller) co_return TurnEnd::next;
    const std::shared_ptr<cloud::SyncEngine> engine = controller->engine_;
    if (!engine) co_return TurnEnd::next;  // the document waits for a later send
    co_await controller->sendPending(engine);
    co_return TurnEnd::next;
}

Task<void> CloudSyncController::transferOriginals(cloud::Database& database, std::int64_t generation) {
    requireMain();
    TransferRun run{database, generation, library_, self_};
    LibrarySyncHost& host = *run.host;
    if (!host.isAlive()) co_return;
    if (generation != generation_) co_return;
    // What the scan reads, as it is now: the books and documents share their chunks with the
    // catalog, so only the two sets are copied here.
    std::set<UUID> skipped;
    {
        const LibrarySyncState* state = syncStateOf(host);
        Task<std::set<UUID>> scan =
            settledBooks(host.catalog().books, host.unavailableBookIDs(),
                         state ? state->documents : ChunkedCowMap<std::string, catalog::SyncDocument>{},
                         state ? state->uploadedChunks : std::set<std::string>{});
        skipped = co_await on(backgroundExecutor(), std::move(scan));
    }
    {
        CloudSyncController* controller = resolve(run.life);
        if (!controller || controller->generation_ != generation) co_return;
    }

    std::exception_ptr remembered;  // the run's first per-book failure
    for (;;) {
        CloudSyncController* controller = resolve(run.life);
        if (!controller || !host.isAlive() || !host.isCloudSyncEnabled() || isCancelled()) co_return;
        const std::optional<Book> chosen = controller->nextTransferBook(skipped);
        if (!chosen) {
            if (remembered) std::rethrow_exception(remembered);
            co_return;
        }
        const UUID bookID = chosen->id;
        skipped.insert(bookID);
        if (host.beginTransfer(bookID)) {
            const Outcome<TurnEnd> turn = co_await attempt(controller->transferTurn(run, *chosen));
            if (host.isAlive()) host.endTransfer(bookID);
            if (turn.wasCancelled()) throw Cancelled();
            if (turn.failed()) {
                if (reachOf(turn.error()) == FailureReach::run) std::rethrow_exception(turn.error());
                log::failure(transfersLog, log::Level::info, "A book's original did not transfer", turn.error(),
                             {log::operation("transferOriginals"), log::book(bookID)});
                if (!remembered) remembered = turn.error();
            } else if (turn.value() == TurnEnd::endRun) {
                co_return;
            }
        }
        controller = resolve(run.life);
        if (!controller || controller->generation_ != generation) co_return;
    }
}

Task<std::set<UUID>> CloudSyncController::settledBooks(ChunkedCowVector<Book> books, std::set<UUID> unavailable,
                                                       ChunkedCowMap<std::string, catalog::SyncDocument> documents,
                                                       std::set<std::string> uploaded) {
    // Moved into the body, so that they are freed here and not with the frame on the main executor.
    const ChunkedCowVector<Book> scanned = std::move(books);
    const std::set<UUID> absent = std::move(unavailable);
    const ChunkedCowMap<std::string, catalog::SyncDocument> held = std::move(documents);
    const std::set<std::string> up = std::move(uploaded);
    std::set<UUID> settled;
    for (const Book& book : scanned) {
        if (originalIsSettled(book.id, absent, held, up)) settled.insert(book.id);
    }
    co_return settled;
}

Task<CloudSyncController::TurnEnd> CloudSyncController::transferTurn(TransferRun& run, Book book) {
    LibrarySyncHost& host = *run.host;
    std::string documentID = catalog::bookDocumentID(book.id);
    const std::optional<SyncAsset> recorded = recordedAsset(host, documentID);
    if (host.unavailableBookIDs().contains(book.id)) {
        if (recorded) co_await downloadOriginal(book.id, *recorded, run.database, run.generation);
        co_return TurnEnd::next;
    }
    if (recorded) {
        const bool allUploaded =
            std::all_of(recorded->chunks.begin(), recorded->chunks.end(),
                        [&](const SyncAssetChunk& chunk) { return isUploaded(host, chunk.digest); });
        if (allUploaded) co_return TurnEnd::next;  // an asset without chunks included
    }
    co_return co_await uploadOriginal(run, book, std::move(documentID));
}

}  // namespace quillary::cloud_sync
