// The cover step of a pass: the covers this device owes go up as chunk records, the covers it
// lacks come down and are installed, a batch of books at a time. Every member here looks the
// controller up through the run's handle after each wait and touches the store's parts only
// through the host, which refuses once the store is gone.

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "app/document_import/import/library_file_worker.h"
#include "base/async/attempt.h"
#include "base/log.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::cloud_sync {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::SyncAssetChunk;

namespace {

constexpr log::Domain coversLog("cloud_sync");

using CoverDownload = std::pair<Book, SyncAssetChunk>;

template <class T>
std::vector<T> sliceOf(const std::vector<T>& all, std::size_t from, std::size_t count) {
    const auto begin = all.begin() + static_cast<std::ptrdiff_t>(from);
    return std::vector<T>(begin, begin + static_cast<std::ptrdiff_t>(std::min(count, all.size() - from)));
}

// The cover step's scan of every book. Moved into the body, so that what it holds is freed here
// and not with the frame on the main executor.
Task<LibrarySyncHost::CoverTransfers> pendingCovers(std::function<LibrarySyncHost::CoverTransfers()> scan) {
    const std::function<LibrarySyncHost::CoverTransfers()> held = std::move(scan);
    co_return held();
}

}  // namespace

// What one run of transferCovers keeps across its waits.
struct CloudSyncController::CoverRun {
    cloud::Database& database;
    std::int64_t generation;
    std::shared_ptr<LibrarySyncHost> host;
    std::weak_ptr<CloudSyncController*> life;
    cloud::ZoneID assetsZone;

    bool current() const {
        CloudSyncController* controller = resolve(life);
        return controller && controller->isCurrent(generation);
    }
    cloud::RecordID recordID(const std::string& digest) const { return cloud::RecordID{digest, assetsZone}; }
};

// A cover of the upload batch: the book, its chunk and the staged file the record's asset reads.
struct CloudSyncController::StagedCover {
    UUID bookID;
    SyncAssetChunk chunk;
    fs::path file;
};

Task<void> CloudSyncController::transferCovers(cloud::Database& database, std::int64_t generation) {
    requireMain();
    CoverRun run{database, generation, library_, self_, scope_.assetsZone};
    LibrarySyncHost& host = *run.host;
    if (!host.isAlive()) co_return;
    // The scan would hold the main executor up in a large library: it runs on the background one.
    LibrarySyncHost::CoverTransfers work;
    {
        Task<LibrarySyncHost::CoverTransfers> scan = pendingCovers(host.pendingCoverScan());
        work = co_await on(backgroundExecutor(), std::move(scan));
    }
    {
        CloudSyncController* controller = resolve(run.life);
        if (!controller || controller->generation_ != generation || !host.isAlive()) co_return;
    }

    for (std::size_t from = 0; from < work.uploads.size(); from += coversPerBatch) {
        if (!run.current()) co_return;
        CloudSyncController* controller = resolve(run.life);
        if (!co_await controller->uploadCoverBatch(run, sliceOf(work.uploads, from, coversPerBatch))) co_return;
    }

    bool installedAny = false;
    for (std::size_t from = 0; from < work.downloads.size(); from += coversPerBatch) {
        if (!run.current()) break;
        std::vector<CoverDownload> batch = sliceOf(work.downloads, from, coversPerBatch);
        std::set<std::string> digests;
        for (const CoverDownload& download : batch) digests.insert(download.second.digest);
        std::vector<cloud::RecordID> ids;
        for (const std::string& digest : digests) ids.push_back(run.recordID(digest));
        // Made before the await: GCC 12 mishandles braced lists inside a co_await expression.
        std::optional<std::vector<std::string>> keys(std::vector<std::string>{"digest", "size", "bytes"});
        const std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>> answer =
            co_await run.database.records(std::move(ids), std::move(keys));

        CloudSyncController* controller = resolve(run.life);
        if (!controller) co_return;
        Outcome<bool> installed = co_await attempt(controller->installCoverBatch(run, std::move(batch), answer));
        // The fetched files were made for this request alone.
        for (const auto& [id, entry] : answer) {
            if (!entry.succeeded() || !host.isAlive()) continue;
            const cloud::Asset* bytes = entry.value().get<cloud::Asset>("bytes");
            if (bytes && !bytes->file.empty()) co_await host.cloudFiles().removeStagedItem(bytes->file);
        }
        if (installed.value()) installedAny = true;  // rethrows the batch's failure
        if (!resolve(run.life)) co_return;
    }
    if (installedAny && host.isAlive()) host.noteCoversInstalled();
}

Task<bool> CloudSyncController::uploadCoverBatch(CoverRun& run, std::vector<Book> batch) {
    LibrarySyncHost& host = *run.host;
    std::vector<StagedCover> prepared;
    bool staged = false;
    const Outcome<void> saved = co_await attempt(stageAndSaveCovers(run, std::move(batch), prepared, staged));
    // The staged covers go whatever happened: a failing batch leaves nothing behind either.
    if (staged && host.isAlive()) {
        CloudAssetFiles& files = host.cloudFiles();
        co_await files.removeStagedItem(files.coverStagingFolder());
    }
    saved.rethrow();
    if (prepared.empty()) co_return true;
    if (!run.current()) co_return false;
    std::vector<std::pair<UUID, SyncAssetChunk>> uploads;
    uploads.reserve(prepared.size());
    for (StagedCover& cover : prepared) uploads.emplace_back(cover.bookID, std::move(cover.chunk));
    co_await host.recordCoverUploads(std::move(uploads));
    co_return true;
}

Task<void> CloudSyncController::stageAndSaveCovers(CoverRun& run, std::vector<Book> batch,
                                                   std::vector<StagedCover>& prepared, bool& staged) {
    LibrarySyncHost& host = *run.host;
    // One book at a time: each cover is made (or read) and staged before the next.
    for (const Book& book : batch) {
        std::optional<LibrarySyncHost::CoverUpload> cover = co_await host.coverForUpload(book.id);
        if (!cover) continue;
        staged = true;
        const fs::path file = co_await host.cloudFiles().stageCover(std::move(cover->data), cover->chunk.digest);
        prepared.push_back(StagedCover{book.id, std::move(cover->chunk), file});
    }
    if (prepared.empty()) co_return;

    // One record per distinct picture; the map's order is the ascending order of the digests.
    std::map<std::string, const StagedCover*> byDigest;
    for (const StagedCover& cover : prepared) byDigest[cover.chunk.digest] = &cover;
    std::vector<cloud::RecordID> ids;
    ids.reserve(byDigest.size());
    for (const auto& entry : byDigest) ids.push_back(run.recordID(entry.first));
    std::optional<std::vector<std::string>> keys(std::vector<std::string>{"digest", "size"});
    const std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>> stored =
        co_await run.database.records(std::move(ids), std::move(keys));

    std::vector<cloud::Record> saving;
    for (const auto& [id, entry] : stored) {
        const auto found = byDigest.find(id.recordName);
        if (found == byDigest.end()) continue;
        const StagedCover& cover = *found->second;
        if (entry.succeeded()) {
            // Content-addressed: a record of this name holding anything else is corrupt.
            if (!holdsChunk(entry.value(), cover.chunk.digest, cover.chunk.size)) throw CloudFileError::invalidAsset();
            continue;  // stored already
        }
        if (entry.error()->kind() != cloud::CloudError::Kind::unknownItem) throw *entry.error();
        cloud::Record record(originalChunkType, id);
        record.set("digest", cover.chunk.digest);
        record.set("size", cover.chunk.size);
        record.set("bytes", cloud::Asset{cover.file});
        saving.push_back(std::move(record));
    }
    if (saving.empty()) co_return;

    std::vector<cloud::RecordID> deleting;
    const cloud::ModifyRecordsResult result = co_await run.database.modifyRecords(
        std::move(saving), std::move(deleting), cloud::SavePolicy::ifServerRecordUnchanged, false);
    for (const auto& [id, entry] : result.saveResults) {
        const cloud::CloudError* error = entry.error();
        // serverRecordChanged: another device stored the same picture first.
        if (!error || error->kind() == cloud::CloudError::Kind::serverRecordChanged) continue;
        const std::string& digest = id.recordName;
        std::erase_if(prepared, [&](const StagedCover& cover) { return cover.chunk.digest == digest; });
        if (CloudSyncController* controller = resolve(run.life)) {
            controller->handleSyncError(std::make_exception_ptr(*error));
        }
    }
}

Task<bool> CloudSyncController::installCoverBatch(
    CoverRun& run, std::vector<CoverDownload> batch,
    const std::map<cloud::RecordID, cloud::ItemResult<cloud::Record>>& answer) {
    LibrarySyncHost& host = *run.host;
    bool installedAny = false;
    // Each fetched file read once, however many books name its picture.
    std::map<std::string, std::optional<Bytes>> read;
    for (const auto& [book, chunk] : batch) {
        const auto found = answer.find(run.recordID(chunk.digest));
        if (found == answer.end()) continue;
        const cloud::ItemResult<cloud::Record>& entry = found->second;
        if (const cloud::CloudError* error = entry.error()) {
            if (error->kind() != cloud::CloudError::Kind::unknownItem) throw *error;
            // The cloud lost the picture: this device's cover, when it has one, becomes everyone's.
            const std::optional<Bytes> own = co_await host.worker().coverData(book.id);
            if (!own) continue;
            std::function<void(catalog::LibrarySyncState&)> queue =
                [documentID = catalog::bookDocumentID(book.id)](catalog::LibrarySyncState& state) {
                    if (!state.coverUploads) state.coverUploads.emplace();
                    state.coverUploads->insert(documentID);
                };
            co_await host.updateSyncState(std::move(queue));
            continue;
        }
        const cloud::Asset* asset = entry.value().get<cloud::Asset>("bytes");
        if (!asset || asset->file.empty()) continue;
        auto cached = read.find(chunk.digest);
        if (cached == read.end()) {
            // Never more than the chunk says (nor than a cover may be), plus one byte to see the end:
            // a planted file of any length costs no more memory than a cover.
            const std::int64_t most = std::min(chunk.size, document_import::LibraryFileWorker::coverByteLimit);
            std::optional<Bytes> bytes = co_await host.cloudFiles().readCover(asset->file, most);
            cached = read.emplace(chunk.digest, std::move(bytes)).first;
        }
        if (!cached->second) {
            log::info(coversLog, "A fetched cover is unreadable or longer than its chunk; skipped for now",
                      {log::operation("transferCovers"), log::book(book.id)});
            continue;
        }
        const Outcome<void> installed = co_await attempt(host.installDownloadedCover(*cached->second, chunk, book.id));
        if (installed.succeeded()) {
            installedAny = true;
            continue;
        }
        installed.rethrowIfCancelled();
        try {
            installed.rethrow();
        } catch (const CloudFileError&) {
            log::failure(coversLog, log::Level::info, "A fetched cover does not match its chunk; skipped for now",
                         installed.error(), {log::operation("transferCovers"), log::book(book.id)});
        }
    }
    co_return installedAny;
}

}  // namespace quillary::cloud_sync
