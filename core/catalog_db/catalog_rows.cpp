#include "core/catalog_db/catalog_rows.h"

#include "base/async/thread_pool.h"
#include "core/catalog/book.h"
#include "core/catalog/book_arrangement.h"
#include "core/catalog/book_tag.h"
#include "core/catalog/removed_download.h"
#include "core/catalog/shelf.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/library_sync_state_fields.h"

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

constexpr auto syncHeaderFields =
    fields(catalog::syncFields::identity<SyncHeader>(), catalog::syncFields::progress<SyncHeader>());
QUILLARY_JSON_FIELD_CODEC(SyncHeader, syncHeaderFields)

constexpr auto chunkCollectionFields = catalog::syncFields::chunkCollection<ChunkCollection>();
QUILLARY_JSON_FIELD_CODEC(ChunkCollection, chunkCollectionFields)

// The cover bookkeeping under shorter keys than the state's.
constexpr auto coverBookkeepingFields = fields(field::optional("installed", &CoverBookkeeping::installed),
                                               field::optional("uploads", &CoverBookkeeping::uploads),
                                               field::optional("retired", &CoverBookkeeping::retired));
QUILLARY_JSON_FIELD_CODEC(CoverBookkeeping, coverBookkeepingFields)

}  // namespace quillary::json
