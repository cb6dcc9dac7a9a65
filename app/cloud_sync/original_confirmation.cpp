// Confirming a book's original in the cloud before its local copy is removed: the book's record
// and every chunk record of its asset fetched whole, each chunk's bytes verified, then the
// account, the zones and the book's record looked at a second time, since a sign-in, a teardown
// or another device's edit may land while the chunks are read. Reads only.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::cloud_sync {

namespace {

using catalog::SyncAsset;

bool lists(const std::vector<cloud::RecordZone>& zones, const cloud::ZoneID& zone) {
    return std::any_of(zones.begin(), zones.end(), [&](const cloud::RecordZone& each) { return each.zoneID == zone; });
}

// The book's record as the cloud holds it now, and whether it still describes `local`.
bool describes(const catalog::SyncDocument& document, const cloud::Record& record, const SyncAsset& local) {
    if (document.tombstone || !record.changeTag) return false;
    const std::optional<SyncAsset> asset = document.decodedField<SyncAsset>("asset");
    return asset && *asset == local;
}

Task<void> verifyChunk(std::filesystem::path file, std::string digest, std::int64_t size) {
    verifyChunkFile(file, digest, size);
    co_return;
}

}  // namespace

Task<SyncAsset> CloudSyncController::confirmOriginalInCloud(catalog::Book book) {
    requireMain();
    const auto unconfirmed = [] { return CloudFileError::unconfirmedOriginal(); };
    const std::int64_t noted = generation_;
    const Life life = self_;
    const std::shared_ptr<LibrarySyncHost> host = library_;
    if (!host->isAlive() || !host->isCloudSyncEnabled() || !container_ || !engine_) throw unconfirmed();
    // The container stays with this check even when a teardown drops it from the controller:
    // the generation test after each wait tells.
    const std::shared_ptr<cloud::Container> container = container_;
    const cloud::ZoneID metadataZone = scope_.metadataZone;
    const cloud::ZoneID assetsZone = scope_.assetsZone;
    const auto current = [&] {
        CloudSyncController* controller = resolve(life);
        return controller && controller->isCurrent(noted);
    };

    const std::string documentID = catalog::bookDocumentID(book.id);
    std::string account;
    SyncAsset local;
    {
        const catalog::LibrarySyncState state = host->syncState();
        if (!state.accountID) throw unconfirmed();
        account = *state.accountID;
        const auto document = state.documents.find(documentID);
        if (document == state.documents.end()) throw unconfirmed();
        std::optional<SyncAsset> asset = document->second.decodedField<SyncAsset>("asset");
        if (!asset) throw unconfirmed();
        local = std::move(*asset);
    }

    if (co_await container->accountStatus() != cloud::AccountStatus::available) throw unconfirmed();
    if ((co_await container->userRecordID()).recordName != account) throw unconfirmed();
    if (!current()) throw unconfirmed();

    cloud::Database& database = container->privateCloudDatabase();
    const std::vector<cloud::RecordZone> zones = co_await database.allRecordZones();
    if (!current() || !lists(zones, metadataZone) || !lists(zones, assetsZone)) throw unconfirmed();

    // A missing book record is the fetch's unknownItem, passed on.
    cloud::RecordID bookRecordID{documentID, metadataZone};
    const cloud::Record bookRecord = co_await database.record(bookRecordID, true);
    const catalog::SyncDocument document = decodeLibraryItem(bookRecord);
    if (!current() || !describes(document, bookRecord, local)) throw unconfirmed();

    CloudAssetFiles& files = host->cloudFiles();
    co_await files.validateAsset(local);
    // One chunk at a time, each record whole: its bytes are what is confirmed.
    for (const catalog::SyncAssetChunk& chunk : local.chunks) {
        if (!current()) throw unconfirmed();
        cloud::RecordID chunkID = resolve(life)->chunkRecordID(chunk.digest);
        const cloud::Record record = co_await database.record(std::move(chunkID), true);
        if (!current()) throw unconfirmed();
        const cloud::Asset* bytes = record.get<cloud::Asset>("bytes");
        if (record.recordType != originalChunkType || !record.changeTag ||
            !holdsChunk(record, chunk.digest, chunk.size) || !bytes || bytes->file.empty()) {
            throw unconfirmed();
        }
        co_await files.actor().run(verifyChunk(bytes->file, chunk.digest, chunk.size));
    }

    // Again, for what changed while the chunks were read.
    const std::vector<cloud::RecordZone> zonesAfter = co_await database.allRecordZones();
    const cloud::RecordID userAfter = co_await container->userRecordID();
    const cloud::Record bookAfter = co_await database.record(bookRecordID, true);
    const catalog::SyncDocument documentAfter = decodeLibraryItem(bookAfter);
    if (!current()) throw unconfirmed();
    const std::optional<std::string> accountAfter = host->syncState().accountID;
    if (!accountAfter || *accountAfter != account || userAfter.recordName != account ||
        !lists(zonesAfter, metadataZone) || !lists(zonesAfter, assetsZone) ||
        !describes(documentAfter, bookAfter, local)) {
        throw unconfirmed();
    }
    co_return local;
}

}  // namespace quillary::cloud_sync
