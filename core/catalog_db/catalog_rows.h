#pragma once

// The row format of the catalog database: the kinds of rows, their fixed ids, the records that
// hold the scalar parts of the sync state, and the encoding and decoding of row values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "base/json_fwd.h"
#include "core/catalog/publication_page.h"
#include "core/sync_state/sync_records.h"

namespace quillary::catalog {

struct Book;
struct BookArrangement;
struct LibrarySyncState;

// The `kind` column. The numbering is the order in which the kinds are listed, not a stored value.
enum class ItemKind : std::uint8_t {
    book,              // id: book UUID; position: index in books
    pages,             // id: book UUID; a book's web pages
    shelf,             // id: collection UUID; position: index in shelves
    arrangement,       // id: collection UUID or "library"; position: index in arrangements
    removedDownload,   // id: book UUID
    tag,               // id: tag UUID; position: index in tags
    opened,            // id: book UUID or "tracking"; empty value
    sync,              // id: one of the sync row ids below
    syncDocument,      // id: document id
    syncPending,       // id: document id; empty value
    syncSystemFields,  // id: record id; raw bytes
    uploadedChunk,     // id: chunk digest; empty value
};

inline constexpr std::size_t itemKindCount = 12;

std::string_view itemKindName(ItemKind kind);
// None for a text that names no kind (rows of a newer program, skipped on reading).
std::optional<ItemKind> itemKindNamed(std::string_view name);

namespace rowIDs {
inline constexpr std::string_view library = "library";    // the arrangement of the whole library
inline constexpr std::string_view tracking = "tracking";  // present exactly when openedBooks is
inline constexpr std::string_view header = "header";
inline constexpr std::string_view engine = "engine";
inline constexpr std::string_view conflicts = "conflicts";
inline constexpr std::string_view collection = "collection";
inline constexpr std::string_view covers = "covers";
}  // namespace rowIDs

// The scalar fields of the sync state; its row exists exactly when the catalog has a sync state.
struct SyncHeader {
    std::int64_t version = 0;
    bool enabled = false;
    std::string deviceID;
    std::int64_t counter = 0;
    std::optional<std::string> accountID;
    std::optional<std::string> boundScopeID;
    std::optional<Date> lastSuccess;
    std::optional<bool> needsProjection;

    static SyncHeader of(const LibrarySyncState& state);
    void applyTo(LibrarySyncState& state) const;

    friend bool operator==(const SyncHeader&, const SyncHeader&) = default;
};

// The chunk garbage collection's bookkeeping; its row exists when either field is present.
struct ChunkCollection {
    std::optional<std::map<std::string, Date>> unreferencedSince;
    std::optional<std::set<std::string>> collectedChunks;

    static ChunkCollection of(const LibrarySyncState& state);
    void applyTo(LibrarySyncState& state) const;
    bool isEmpty() const { return !unreferencedSince && !collectedChunks; }

    friend bool operator==(const ChunkCollection&, const ChunkCollection&) = default;
};

// The cover bookkeeping, under shorter keys than the state's field names; its row exists when any
// field is present.
struct CoverBookkeeping {
    std::optional<std::map<std::string, std::string>> installed;
    std::optional<std::set<std::string>> uploads;
    std::optional<std::set<std::string>> retired;

    static CoverBookkeeping of(const LibrarySyncState& state);
    void applyTo(LibrarySyncState& state) const;
    bool isEmpty() const { return !installed && !uploads && !retired; }

    friend bool operator==(const CoverBookkeeping&, const CoverBookkeeping&) = default;
};

// ---- Row values -------------------------------------------------------------------------------

// The compact JSON of a record as stored in a row. Throws json::Error (for instance for a number
// that is not finite).
template <class T>
std::string encodeRowValue(const T& record);
// The book without its web pages, which live in the book's "pages" row.
std::string encodeBookRow(const Book& book);
std::string encodePagesRow(const std::vector<PublicationPage>& pages);

// Parses and decodes a row value; throws json::Error.
template <class T>
T decodeRowValue(std::string_view bytes);
// Reads the common form of a document, a book, a book's pages or an arrangement without a tree, and anything else as
// above: the same record or the same error.
template <>
SyncDocument decodeRowValue<SyncDocument>(std::string_view bytes);
template <>
BookArrangement decodeRowValue<BookArrangement>(std::string_view bytes);
template <>
Book decodeRowValue<Book>(std::string_view bytes);
template <>
std::vector<PublicationPage> decodeRowValue<std::vector<PublicationPage>>(std::string_view bytes);

// An id as error texts quote it: cut to a short prefix of whole UTF-8 sequences.
std::string quotedRowID(std::string_view id);
// A row as error texts name it: its kind and its id, quoted, cut to a short prefix.
std::string describeRow(std::string_view kind, std::string_view id);
// decodeRowValue for a stored row: a failure names the row. A value nesting deeper than JSON
// reading allows is damage: CatalogError `storage` (SQLITE_CORRUPT); any other failure is the
// decoder's json::Error, with its kind and path, its message led by the row.
template <class T>
T decodeStoredRow(ItemKind kind, std::string_view id, std::string_view bytes);

// ---- Sync documents ---------------------------------------------------------------------------

// Checks a stored document row as decodeStoredRow<SyncDocument> would decode it, throwing the same
// error, and answers the document's id; the common form is only read, nothing of it is kept (the
// answer lives until the thread's next call). A row it accepts decodes later without failing.
const std::string& checkedDocumentID(std::string_view rowID, std::string_view bytes);

inline constexpr std::size_t syncDocumentChunkSize = 256;

struct SyncDocumentRow {
    std::string id;     // the row id, which is the document's key in the state
    std::string value;  // JSON bytes, not yet decoded
};

// The documents of chunk `index` (rows index × chunkSize up to the next chunk), in row order.
// Throws the first decoding failure of the chunk, naming its row (decodeStoredRow).
std::vector<SyncDocument> decodeSyncDocumentChunk(std::size_t index, const std::vector<SyncDocumentRow>& rows,
                                                  std::size_t chunkSize = syncDocumentChunkSize);
// Every row decoded and keyed by its row id: in one pass up to one chunk's worth of rows, else in
// parallel chunks. The failure of the first failing chunk in chunk order is thrown.
std::map<std::string, SyncDocument> decodeSyncDocumentRows(const std::vector<SyncDocumentRow>& rows);

}  // namespace quillary::catalog

namespace quillary::json {
// Optional keys are written only when present and read missing or null as absent; a missing or
// mistyped required key fails; other keys are ignored.
template <>
struct Codec<catalog::SyncHeader, void> {
    static catalog::SyncHeader decode(const Json& value);
    static Json encode(const catalog::SyncHeader& value);
};
template <>
struct Codec<catalog::ChunkCollection, void> {
    static catalog::ChunkCollection decode(const Json& value);
    static Json encode(const catalog::ChunkCollection& value);
};
template <>
struct Codec<catalog::CoverBookkeeping, void> {
    static catalog::CoverBookkeeping decode(const Json& value);
    static Json encode(const catalog::CoverBookkeeping& value);
};
}  // namespace quillary::json
