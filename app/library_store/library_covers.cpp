// Cover sync, the store's side: which covers wait for upload or download, the bytes of a cover
// to upload, recording uploads, checking and installing downloaded and inline covers, and
// forgetting installed-cover records whose file is gone. The sync engine drives the transfers.

#include <exception>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/library_store.h"
#include "app/library_store/store_log.h"
#include "base/async/attempt.h"
#include "base/async/cancellation.h"
#include "base/sha256.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store {

namespace {

constexpr char coverFieldName[] = "cover";
constexpr char inlineCoverFieldName[] = "coverThumbnail";
constexpr char titleFieldName[] = "title";

const catalog::SyncDocument* coverSyncDocument(const catalog::LibrarySyncState& state, const std::string& documentID) {
    auto found = state.documents.find(documentID);
    return found == state.documents.end() ? nullptr : &found->second;
}

const catalog::LibrarySyncState& coverSyncStateOf(const catalog::Catalog& catalog) {
    static const catalog::LibrarySyncState empty;  // no documents: nothing pending, nothing to install
    return catalog.syncState ? *catalog.syncState : empty;
}

LibraryStore::CoverTransfers coverTransfersOf(const ChunkedCowVector<catalog::Book>& books,
                                              const catalog::LibrarySyncState& state) {
    LibraryStore::CoverTransfers transfers;
    for (const catalog::Book& book : books) {
        const std::string documentID = catalog::bookDocumentID(book.id);
        const catalog::SyncDocument* document = coverSyncDocument(state, documentID);
        if (!document || document->isDeleted()) continue;
        if (!document->value(titleFieldName)) continue;
        const std::optional<catalog::SyncAssetChunk> cover =
            document->decodedField<catalog::SyncAssetChunk>(coverFieldName);
        if (!cover) {
            transfers.uploads.push_back(book);
            continue;
        }
        if (state.coverUploads && state.coverUploads->contains(documentID)) {
            transfers.uploads.push_back(book);
            continue;
        }
        if (state.installedCovers) {
            auto installed = state.installedCovers->find(documentID);
            if (installed != state.installedCovers->end() && installed->second == cover->digest) {
                // Here already; the cloud may have lost its copy.
                if (!state.uploadedChunks.contains(cover->digest)) transfers.uploads.push_back(book);
                continue;
            }
        }
        transfers.downloads.emplace_back(book, *cover);
    }
    return transfers;
}

bool catalogHoldsCoverBook(const catalog::Catalog& catalog, const UUID& bookID) {
    for (const catalog::Book& book : catalog.books) {
        if (book.id == bookID) return true;
    }
    return false;
}

}  // namespace

LibraryStore::CoverTransfers LibraryStore::pendingCoverDownloads() const {
    const catalog::Catalog& current = catalog_.get();
    return coverTransfersOf(current.books, coverSyncStateOf(current));
}

std::function<LibraryStore::CoverTransfers()> LibraryStore::pendingCoverScan() const {
    const catalog::Catalog& current = catalog_.get();
    // Only the parts of the state the scan reads: copying the whole of it is what it would save.
    const catalog::LibrarySyncState& state = coverSyncStateOf(current);
    catalog::LibrarySyncState read;
    read.documents = state.documents;
    read.uploadedChunks = state.uploadedChunks;
    read.installedCovers = state.installedCovers;
    read.coverUploads = state.coverUploads;
    return [books = current.books, read = std::move(read)] { return coverTransfersOf(books, read); };
}

Task<std::optional<LibraryStore::CoverUpload>> LibraryStore::coverForUpload(UUID bookID) {
    requireMain();
    std::optional<catalog::Book> book;
    for (const catalog::Book& candidate : catalog_.get().books) {
        if (candidate.id == bookID) {
            book = candidate;
            break;
        }
    }
    std::optional<Bytes> data;
    // Making a cover reads the book's file; never while a reader is open, nor again after it failed.
    if (book && !unavailableBookIDs_.get().contains(bookID) && activeReaderIDs_.get().empty() &&
        !coverFailures_.contains(bookID)) {
        data = co_await worker_.makeCover(std::move(*book));
        if (!data) {
            coverFailures_.insert(bookID);
            co_return std::nullopt;
        }
    } else {
        data = co_await worker_.coverData(bookID);
        if (!data) co_return std::nullopt;
    }
    if (static_cast<std::int64_t>(data->size()) > document_import::LibraryFileWorker::coverByteLimit) {
        co_return std::nullopt;
    }
    catalog::SyncAssetChunk chunk{Sha256::hex(*data), static_cast<std::int64_t>(data->size())};
    co_return CoverUpload{std::move(chunk), std::move(*data)};
}

Task<void> LibraryStore::recordCoverUploads(std::vector<std::pair<UUID, catalog::SyncAssetChunk>> uploads) {
    requireMain();
    std::set<UUID> bookIDs;
    for (const catalog::Book& book : catalog_.get().books) bookIDs.insert(book.id);
    co_await setBookCovers(std::move(uploads), std::move(bookIDs));
}

Task<void> LibraryStore::installDownloadedCover(Bytes data, catalog::SyncAssetChunk chunk, UUID bookID) {
    requireMain();
    if (static_cast<std::int64_t>(data.size()) != chunk.size) throw cloud_sync::CloudFileError::invalidAsset();
    if (Sha256::hex(data) != chunk.digest) throw cloud_sync::CloudFileError::invalidAsset();

    // The document may have moved on while the chunk was downloading: then the chunk is stale.
    const std::string documentID = catalog::bookDocumentID(bookID);
    const catalog::SyncDocument* document = coverSyncDocument(coverSyncStateOf(catalog_.get()), documentID);
    if (!document) co_return;
    const std::optional<catalog::SyncAssetChunk> named =
        document->decodedField<catalog::SyncAssetChunk>(coverFieldName);
    if (!named || *named != chunk) co_return;

    co_await worker_.installCover(std::move(data), bookID);
    co_await recordInstalledCover(documentID, chunk.digest);
}

void LibraryStore::noteCoversInstalled() {
    requireMain();
    coverGeneration_ = coverGeneration_.get() + 1;
}

Task<void> LibraryStore::installSyncedThumbnails() {
    requireMain();
    std::vector<UUID> bookIDs;
    for (const catalog::Book& book : catalog_.get().books) bookIDs.push_back(book.id);
    bool installed = false;
    bool suspended = false;
    for (const UUID& bookID : bookIDs) {
        // Read again for every book: the catalog may have changed while the last one installed.
        // Until an install suspended, the list is the catalog's own, so a book needs no search
        // (which, for every book of a large library, would cost the square of its size).
        const catalog::Catalog& current = catalog_.get();
        if (suspended && !catalogHoldsCoverBook(current, bookID)) continue;
        const catalog::LibrarySyncState& state = coverSyncStateOf(current);
        const std::string documentID = catalog::bookDocumentID(bookID);
        const catalog::SyncDocument* document = coverSyncDocument(state, documentID);
        if (!document) continue;
        if (document->decodedField<catalog::SyncAssetChunk>(coverFieldName)) continue;  // the chunk form wins
        if (state.coverUploads && state.coverUploads->contains(documentID)) continue;   // ours waits for upload
        const catalog::SyncValue* value = document->value(inlineCoverFieldName);
        if (!value) continue;
        auto recorded = installedCoverVersions_.find(bookID);
        if (recorded != installedCoverVersions_.end() && recorded->second == value->clock) continue;
        std::optional<Bytes> bytes = document->decodedField<Bytes>(inlineCoverFieldName);
        if (!bytes || bytes->empty()) continue;
        catalog::SyncClock clock = value->clock;

        suspended = true;
        const Outcome<void> stored = co_await attempt(worker_.installCover(std::move(*bytes), bookID));
        stored.rethrowIfCancelled();
        if (!stored) {
            log::failure(storeLog, log::Level::info, "The synced cover was not installed; the next run tries again",
                         stored.error(), {log::operation("installSyncedThumbnails"), log::book(bookID)});
            continue;
        }
        installedCoverVersions_[bookID] = std::move(clock);
        installed = true;
    }
    if (installed) coverGeneration_ = coverGeneration_.get() + 1;
}

Task<std::vector<std::string>> LibraryStore::missingCoverKeys(std::vector<std::pair<std::string, UUID>> keys) {
    co_await hopTo(worker_.actor());
    std::vector<std::string> missing;
    for (const auto& [key, bookID] : keys) {
        std::error_code error;
        if (!std::filesystem::exists(worker_.thumbnailFile(bookID), error)) missing.push_back(key);
    }
    co_return missing;
}

Task<void> LibraryStore::pruneInstalledCovers() {
    requireMain();
    const catalog::LibrarySyncState& state = coverSyncStateOf(catalog_.get());
    if (!state.installedCovers || state.installedCovers->empty()) co_return;
    std::vector<std::pair<std::string, UUID>> keys;
    for (const auto& entry : *state.installedCovers) {
        const std::string& key = entry.first;
        // Only "book." and a UUID names a cover file; any other key stays.
        if (!catalog::hasIDPrefix(key, catalog::bookDocumentPrefix)) continue;
        if (std::optional<UUID> bookID =
                UUID::parse(std::string_view(key).substr(catalog::bookDocumentPrefix.size()))) {
            keys.emplace_back(key, *bookID);
        }
    }
    if (keys.empty()) co_return;
    std::vector<std::string> missing = co_await missingCoverKeys(std::move(keys));
    if (missing.empty()) co_return;
    // Named before the await: GCC 12 mishandles a capturing lambda made inside a co_await.
    std::function<void(catalog::LibrarySyncState&)> forget =
        [missing = std::move(missing)](catalog::LibrarySyncState& changed) {
            if (!changed.installedCovers) return;
            for (const std::string& key : missing) changed.installedCovers->erase(key);
        };
    const Outcome<void> forgotten = co_await attempt(updateSyncState(std::move(forget)));
    forgotten.rethrowIfCancelled();
    if (!forgotten) {
        log::failure(storeLog, log::Level::info, "Missing covers were not forgotten; the next load does it",
                     forgotten.error(), {log::operation("pruneInstalledCovers")});
    }
}

}  // namespace quillary::library_store
