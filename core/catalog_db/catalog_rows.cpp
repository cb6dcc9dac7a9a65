#include "core/catalog_db/catalog_rows.h"

#include "base/async/thread_pool.h"
#include "base/json.h"
#include "core/catalog/book.h"
#include "core/catalog/book_arrangement.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/removed_download.h"
#include "core/catalog/shelf.h"
#include "core/sync_state/library_sync_state.h"

namespace quillary::catalog {

namespace {

constexpr std::array<std::string_view, itemKindCount> itemKindNames = {
    "book",   "pages", "shelf",        "arrangement", "removedDownload",  "tag",
    "opened", "sync",  "syncDocument", "syncPending", "syncSystemFields", "uploadedChunk",
};

}  // namespace

std::string_view itemKindName(ItemKind kind) { return itemKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ItemKind> itemKindNamed(std::string_view name) {
    for (std::size_t i = 0; i < itemKindNames.size(); ++i) {
        if (itemKindNames[i] == name) return static_cast<ItemKind>(i);
    }
    return std::nullopt;
}

// ---- Sync state records -----------------------------------------------------------------------

SyncHeader SyncHeader::of(const LibrarySyncState& state) {
    return SyncHeader{state.version,   state.enabled,      state.deviceID,    state.counter,
                      state.accountID, state.boundScopeID, state.lastSuccess, state.needsProjection};
}

void SyncHeader::applyTo(LibrarySyncState& state) const {
    state.version = version;
    state.enabled = enabled;
    state.deviceID = deviceID;
    state.counter = counter;
    state.accountID = accountID;
    state.boundScopeID = boundScopeID;
    state.lastSuccess = lastSuccess;
    state.needsProjection = needsProjection;
}

ChunkCollection ChunkCollection::of(const LibrarySyncState& state) {
    return ChunkCollection{state.unreferencedSince, state.collectedChunks};
}

void ChunkCollection::applyTo(LibrarySyncState& state) const {
    state.unreferencedSince = unreferencedSince;
    state.collectedChunks = collectedChunks;
}

CoverBookkeeping CoverBookkeeping::of(const LibrarySyncState& state) {
    return CoverBookkeeping{state.installedCovers, state.coverUploads, state.retiredCovers};
}

void CoverBookkeeping::applyTo(LibrarySyncState& state) const {
    state.installedCovers = installed;
    state.coverUploads = uploads;
    state.retiredCovers = retired;
}

// ---- Row values -------------------------------------------------------------------------------

template <class T>
std::string encodeRowValue(const T& record) {
    return json::writeCompact(json::encode(record));
}

std::string encodeBookRow(const Book& book) {
    if (!book.webPages) return encodeRowValue(book);
    Book withoutPages = book;
    withoutPages.webPages.reset();
    return encodeRowValue(withoutPages);
}

std::string encodePagesRow(const std::vector<PublicationPage>& pages) { return encodeRowValue(pages); }

template <class T>
T decodeRowValue(std::string_view bytes) {
    return json::decode<T>(json::parse(bytes));
}

template std::string encodeRowValue<Book>(const Book&);
template std::string encodeRowValue<Shelf>(const Shelf&);
template std::string encodeRowValue<BookArrangement>(const BookArrangement&);
template std::string encodeRowValue<BookTag>(const BookTag&);
template std::string encodeRowValue<RemovedDownload>(const RemovedDownload&);
template std::string encodeRowValue<SyncHeader>(const SyncHeader&);
template std::string encodeRowValue<ChunkCollection>(const ChunkCollection&);
template std::string encodeRowValue<CoverBookkeeping>(const CoverBookkeeping&);
template std::string encodeRowValue<std::vector<SyncConflict>>(const std::vector<SyncConflict>&);
template std::string encodeRowValue<SyncDocument>(const SyncDocument&);

template Book decodeRowValue<Book>(std::string_view);
template std::vector<PublicationPage> decodeRowValue<std::vector<PublicationPage>>(std::string_view);
template Shelf decodeRowValue<Shelf>(std::string_view);
template BookArrangement decodeRowValue<BookArrangement>(std::string_view);
template BookTag decodeRowValue<BookTag>(std::string_view);
template RemovedDownload decodeRowValue<RemovedDownload>(std::string_view);
template SyncHeader decodeRowValue<SyncHeader>(std::string_view);
template ChunkCollection decodeRowValue<ChunkCollection>(std::string_view);
template CoverBookkeeping decodeRowValue<CoverBookkeeping>(std::string_view);
template std::vector<SyncConflict> decodeRowValue<std::vector<SyncConflict>>(std::string_view);
template SyncDocument decodeRowValue<SyncDocument>(std::string_view);

// ---- Sync documents ---------------------------------------------------------------------------

std::vector<SyncDocument> decodeSyncDocumentChunk(std::size_t index, const std::vector<SyncDocumentRow>& rows,
                                                  std::size_t chunkSize) {
    std::size_t begin = std::min(rows.size(), index * chunkSize);
    std::size_t end = std::min(rows.size(), begin + chunkSize);
    std::vector<SyncDocument> documents;
    documents.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) documents.push_back(decodeRowValue<SyncDocument>(rows[i].value));
    return documents;
}

std::map<std::string, SyncDocument> decodeSyncDocumentRows(const std::vector<SyncDocumentRow>& rows) {
    std::vector<std::vector<SyncDocument>> chunks;
    if (rows.size() <= syncDocumentChunkSize) {
        chunks.push_back(decodeSyncDocumentChunk(0, rows));
    } else {
        // Each chunk decodes on its own and fills its own slot; the rows are only read.
        chunks = parallelChunkMap<std::vector<SyncDocument>>(
            rows.size(), syncDocumentChunkSize,
            [&rows](ChunkRange chunk) { return decodeSyncDocumentChunk(chunk.index, rows); });
    }

    // The rows come sorted by id, so each entry goes in at the end.
    std::map<std::string, SyncDocument> documents;
    std::size_t row = 0;
    for (auto& chunk : chunks) {
        for (auto& document : chunk) documents.emplace_hint(documents.end(), rows[row++].id, std::move(document));
    }
    return documents;
}

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::ChunkCollection;
using catalog::CoverBookkeeping;
using catalog::SyncHeader;

SyncHeader Codec<SyncHeader, void>::decode(const Json& value) {
    requireObject(value);
    SyncHeader header;
    header.version = required<std::int64_t>(value, "version");
    header.enabled = required<bool>(value, "enabled");
    header.deviceID = required<std::string>(value, "deviceID");
    header.counter = required<std::int64_t>(value, "counter");
    header.accountID = optional<std::string>(value, "accountID");
    header.boundScopeID = optional<std::string>(value, "boundScopeID");
    header.lastSuccess = optional<Date>(value, "lastSuccess");
    header.needsProjection = optional<bool>(value, "needsProjection");
    return header;
}

Json Codec<SyncHeader, void>::encode(const SyncHeader& value) {
    Json object = Json::object();
    object["version"] = value.version;
    object["enabled"] = value.enabled;
    object["deviceID"] = value.deviceID;
    object["counter"] = value.counter;
    putOptional(object, "accountID", value.accountID);
    putOptional(object, "boundScopeID", value.boundScopeID);
    putOptional(object, "lastSuccess", value.lastSuccess);
    putOptional(object, "needsProjection", value.needsProjection);
    return object;
}

ChunkCollection Codec<ChunkCollection, void>::decode(const Json& value) {
    requireObject(value);
    ChunkCollection collection;
    collection.unreferencedSince = optional<std::map<std::string, Date>>(value, "unreferencedSince");
    collection.collectedChunks = optional<std::set<std::string>>(value, "collectedChunks");
    return collection;
}

Json Codec<ChunkCollection, void>::encode(const ChunkCollection& value) {
    Json object = Json::object();
    putOptional(object, "unreferencedSince", value.unreferencedSince);
    putOptional(object, "collectedChunks", value.collectedChunks);
    return object;
}

CoverBookkeeping Codec<CoverBookkeeping, void>::decode(const Json& value) {
    requireObject(value);
    CoverBookkeeping covers;
    covers.installed = optional<std::map<std::string, std::string>>(value, "installed");
    covers.uploads = optional<std::set<std::string>>(value, "uploads");
    covers.retired = optional<std::set<std::string>>(value, "retired");
    return covers;
}

Json Codec<CoverBookkeeping, void>::encode(const CoverBookkeeping& value) {
    Json object = Json::object();
    putOptional(object, "installed", value.installed);
    putOptional(object, "uploads", value.uploads);
    putOptional(object, "retired", value.retired);
    return object;
}

}  // namespace quillary::json
