#include "core/catalog_db/catalog_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/async/thread_pool.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/json_depth.h"
#include "base/json_cursor.h"
#include "core/sync_state/catalog_error.h"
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

namespace {

// The common case of the rows a load spends most of its time on, read straight into the record
// (json/cursor.h); anything else is left to the parser and the codecs, by answering false.

// With Keep false the same reading only checks the text (a sync load checks every document and
// decodes them later): it answers true exactly when reading with Keep would, keeping nothing.

// Whether sorted names repeat one, as the maps made from them would refuse.
bool repeatsName(std::vector<std::string_view>& names) {
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

template <bool Keep>
bool readClock(json::Cursor& cursor, SyncClock& clock) {
    bool counter = false;
    bool device = false;
    thread_local std::string deviceText;  // the shared id is looked up from here, no copy kept
    return cursor.object([&](std::string_view key) {
        if (key == "counter") return !std::exchange(counter, true) && cursor.integer(clock.counter);
        if (key == "device") {
            if (std::exchange(device, true) || !cursor.string(deviceText)) return false;
            if constexpr (Keep) clock.device = DeviceID(deviceText);
            return true;
        }
        return cursor.skipScalar();
    }) && counter && device;
}

template <bool Keep>
bool readValue(json::Cursor& cursor, SyncValue& value) {
    bool data = false;
    bool clock = false;
    bool predecessor = false;
    bool history = false;
    // The Base64 text of every value and its decoded bytes pass through buffers kept per thread: a
    // load reads hundreds of thousands of them, most short enough to be held inside the value.
    thread_local std::string text;
    thread_local Bytes bytes;
    return cursor.object([&](std::string_view key) {
        if (key == "data") {
            if (std::exchange(data, true) || !cursor.string(text) || !base64Decode(text, bytes)) return false;
            if constexpr (Keep) value.data = SmallBytes(ByteView(bytes));
            return true;
        }
        if (key == "clock") return !std::exchange(clock, true) && readClock<Keep>(cursor, value.clock);
        if (key == "predecessor") {
            if (std::exchange(predecessor, true)) return false;
            if constexpr (Keep) {
                return readClock<Keep>(cursor, value.predecessor.emplace());
            } else {
                return readClock<Keep>(cursor, value.clock);
            }
        }
        if (key == "history") {
            if (std::exchange(history, true)) return false;
            thread_local std::vector<VersionVector::Entry> entries;
            thread_local std::vector<std::string_view> devices;
            entries.clear();
            devices.clear();
            const bool read = cursor.object([&](std::string_view device) {
                std::int64_t counter = 0;
                if (!cursor.integer(counter)) return false;
                if constexpr (Keep) {
                    entries.push_back({DeviceID(device), counter});
                } else {
                    devices.push_back(device);
                }
                return true;
            });
            if (!read) return false;
            // A device named twice is left to the parser, as any other unusual row.
            if constexpr (Keep) {
                auto vector = VersionVector::fromEntries(entries);
                if (!vector) return false;
                value.history = std::move(*vector);
                return true;
            } else {
                return !repeatsName(devices);
            }
        }
        return cursor.skipScalar();
    }) && data && clock;
}

template <bool Keep>
bool readDocument(std::string_view text, SyncDocument& document) {
    json::Cursor cursor(text);
    // Fields are read into a list kept per thread, then moved into the document's array of their
    // exact size.
    thread_local SyncDocument::Fields::Entries fields;
    thread_local std::vector<std::string_view> names;
    thread_local SyncValue scratch;
    fields.clear();
    names.clear();
    bool version = false;
    bool id = false;
    bool hasFields = false;
    bool tombstone = false;
    const bool read = cursor.object([&](std::string_view key) {
        if (key == "version") return !std::exchange(version, true) && cursor.integer(document.version);
        if (key == "id") return !std::exchange(id, true) && cursor.string(document.id);
        if (key == "fields") {
            if (std::exchange(hasFields, true)) return false;
            return cursor.object([&](std::string_view field) {
                if constexpr (Keep) {
                    return readValue<Keep>(cursor,
                                           fields
                                               .emplace_back(std::piecewise_construct, std::forward_as_tuple(field),
                                                             std::forward_as_tuple())
                                               .second);
                } else {
                    names.push_back(field);
                    return readValue<Keep>(cursor, scratch);
                }
            });
        }
        if (key == "tombstone") {
            if (std::exchange(tombstone, true)) return false;
            if constexpr (Keep) {
                return readClock<Keep>(cursor, document.tombstone.emplace());
            } else {
                return readClock<Keep>(cursor, scratch.clock);
            }
        }
        return cursor.skipScalar();
    });
    if (!read || !cursor.atEnd() || !version || !id || !hasFields) return false;
    // A field named twice is left to the parser, as any other unusual row.
    if constexpr (Keep) {
        auto map = SyncDocument::Fields::fromEntries(std::move(fields));
        if (!map) return false;
        document.fields = std::move(*map);
        return true;
    } else {
        return !repeatsName(names);
    }
}

std::optional<SyncDocument> readDocument(std::string_view text) {
    SyncDocument document;
    if (!readDocument<true>(text, document)) return std::nullopt;
    return document;
}

bool readUUID(json::Cursor& cursor, UUID& id) {
    thread_local std::string text;  // books and arrangements hold hundreds of thousands of ids
    if (!cursor.string(text)) return false;
    auto parsed = UUID::parse(text);
    if (!parsed) return false;
    id = *parsed;
    return true;
}

bool readUUIDSet(json::Cursor& cursor, std::set<UUID>& ids) {
    return cursor.array([&] {
        UUID id;
        if (!readUUID(cursor, id)) return false;
        ids.insert(id);
        return true;
    });
}

bool readIntegerSet(json::Cursor& cursor, std::set<std::int64_t>& numbers) {
    return cursor.array([&] {
        std::int64_t number = 0;
        if (!cursor.integer(number)) return false;
        numbers.insert(number);
        return true;
    });
}

template <class E>
bool readRawValue(json::Cursor& cursor, E& value) {
    std::string text;
    if (!cursor.string(text)) return false;
    auto parsed = fromRawValue<E>(text);
    if (!parsed) return false;
    value = *parsed;
    return true;
}

bool readDate(json::Cursor& cursor, Date& date) {
    double seconds = 0;
    if (!cursor.real(seconds)) return false;
    date = Date(seconds);
    return true;
}

bool readTypography(json::Cursor& cursor, ReadingTypography& typography) {
    bool family = false;
    bool size = false;
    return cursor.object([&](std::string_view key) {
        if (key == "fontFamily") {
            if (std::exchange(family, true)) return false;
            return cursor.string(typography.fontFamily.emplace());
        }
        if (key == "fontSize") {
            if (std::exchange(size, true)) return false;
            return cursor.real(typography.fontSize.emplace());
        }
        return cursor.skipScalar();
    });
}

// A book row as our own writer writes it, with the codec's defaults and clamps (book.cpp). Web
// pages and a scroll position inside the row, and anything unusual, are left to the codec.
std::optional<Book> readBook(std::string_view text) {
    json::Cursor cursor(text);
    Book book;
    std::set<std::string_view> seen;
    std::int64_t pageCount = 0;
    std::int64_t currentPage = 0;
    std::optional<std::int64_t> measuredPageCount;
    std::optional<std::string> fileName;
    std::set<std::int64_t> bookmarks;
    std::set<std::int64_t> hiddenPages;
    std::int64_t rating = 0;
    const bool read = cursor.object([&](std::string_view key) {
        if (!seen.insert(key).second) return false;
        if (key == "id") return readUUID(cursor, book.id);
        if (key == "title") return cursor.string(book.title);
        if (key == "titleReading") return cursor.string(book.titleReading);
        if (key == "author") return cursor.string(book.author);
        if (key == "fileName") return cursor.string(fileName.emplace());
        if (key == "pageCount") return cursor.integer(pageCount);
        if (key == "currentPage") return cursor.integer(currentPage);
        if (key == "addedAt") return readDate(cursor, book.addedAt);
        if (key == "lastReadAt") return readDate(cursor, book.lastReadAt.emplace());
        if (key == "deletedAt") return readDate(cursor, book.archivedAt.emplace());
        if (key == "shelfIDs") return readUUIDSet(cursor, book.shelfIDs);
        if (key == "tagIDs") return readUUIDSet(cursor, book.tagIDs);
        if (key == "usesSpread") return cursor.boolean(book.usesSpread);
        if (key == "coverIsSinglePage") return cursor.boolean(book.coverIsSinglePage);
        if (key == "isFlagged") return cursor.boolean(book.isFlagged);
        if (key == "isFinished") return cursor.boolean(book.isFinished);
        if (key == "format") return readRawValue(cursor, book.format);
        if (key == "readingDirection") return readRawValue(cursor, book.readingDirection);
        if (key == "displayMode") return readRawValue(cursor, book.displayMode);
        if (key == "typography") return readTypography(cursor, book.typography);
        if (key == "bookmarks") return readIntegerSet(cursor, bookmarks);
        if (key == "hiddenPages") return readIntegerSet(cursor, hiddenPages);
        if (key == "measuredPageCount") return cursor.integer(measuredPageCount.emplace());
        if (key == "rating") return cursor.integer(rating);
        if (key == "review") return cursor.string(book.review);
        if (key == "webPages" || key == "scrollPosition") return false;
        return cursor.skipScalar();
    });
    if (!read || !cursor.atEnd()) return std::nullopt;
    for (std::string_view key : {"id", "title", "author", "pageCount", "currentPage", "addedAt", "shelfIDs", "usesSpread"}) {
        if (!seen.contains(key)) return std::nullopt;
    }
    book.pageCount = std::clamp<std::int64_t>(pageCount, 1, Book::maximumPageCount);
    book.currentPage = std::clamp<std::int64_t>(currentPage, 0, book.pageCount - 1);
    // Older records lack the file name; the title with the extension of the format stands in.
    book.fileName = fileName ? std::move(*fileName) : book.title + "." + std::string(fileExtension(book.format));
    if (measuredPageCount) book.measuredPageCount = std::clamp<std::int64_t>(*measuredPageCount, 1, Book::maximumPageCount);
    for (std::int64_t page : hiddenPages) {
        if (page >= 0) book.hiddenPages.insert(page);
    }
    book.rating = Book::clampedRating(rating);
    for (std::int64_t page : bookmarks) {
        if (page >= 0 && page < book.pageCount) book.bookmarks.insert(page);
    }
    return book;
}

// A book's pages as our own writer writes them; pages of fixed layout are left to the codec.
std::optional<std::vector<PublicationPage>> readPages(std::string_view text) {
    json::Cursor cursor(text);
    // Read into one list per thread, then moved into a list of the exact size: growing each
    // book's list page by page would move its pages several times.
    thread_local std::vector<PublicationPage> pages;
    thread_local std::string pathText;
    pages.clear();
    const bool read = cursor.array([&] {
        PublicationPage& page = pages.emplace_back();
        bool path = false;
        bool offset = false;
        bool textOffset = false;
        return cursor.object([&](std::string_view key) {
            if (key == "path") {
                if (std::exchange(path, true) || !cursor.string(pathText)) return false;
                page.path = SharedText::sharingRecent(pathText);  // the chapter's pages share one text
                return true;
            }
            if (key == "offset") return !std::exchange(offset, true) && cursor.integer(page.offset);
            if (key == "textOffset") return !std::exchange(textOffset, true) && cursor.integer(page.textOffset);
            if (key == "fixedLayout") return false;
            return cursor.skipScalar();
        }) && path && offset && textOffset;
    });
    if (!read || !cursor.atEnd()) return std::nullopt;
    return std::vector<PublicationPage>(std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
}

// An arrangement as our own writer writes it; one with stacks is left to the codec.
std::optional<BookArrangement> readArrangement(std::string_view text) {
    json::Cursor cursor(text);
    BookArrangement arrangement;
    bool shelf = false;
    bool order = false;
    bool stacks = false;
    bool sortOrder = false;
    bool archiveSortOrder = false;
    const bool read = cursor.object([&](std::string_view key) {
        if (key == "shelfID") return !std::exchange(shelf, true) && readUUID(cursor, arrangement.shelfID.emplace());
        if (key == "order") {
            if (std::exchange(order, true)) return false;
            return cursor.array([&] { return readUUID(cursor, arrangement.order.emplace_back()); });
        }
        if (key == "stacks") return !std::exchange(stacks, true) && cursor.array([] { return false; });
        if (key == "sortOrder") return !std::exchange(sortOrder, true) && readRawValue(cursor, arrangement.sortOrder);
        if (key == "archiveSortOrder") {
            return !std::exchange(archiveSortOrder, true) && readRawValue(cursor, arrangement.archiveSortOrder);
        }
        return cursor.skipScalar();
    });
    if (!read || !cursor.atEnd() || !order || !stacks) return std::nullopt;
    return arrangement;
}

}  // namespace

template <class T>
T decodeRowValue(std::string_view bytes) {
    return json::decode<T>(json::parse(bytes));
}

// Books and their pages are most of an unsynced library's bytes.
template <>
Book decodeRowValue<Book>(std::string_view bytes) {
    if (auto book = readBook(bytes)) return std::move(*book);
    return json::decode<Book>(json::parse(bytes));
}

template <>
std::vector<PublicationPage> decodeRowValue<std::vector<PublicationPage>>(std::string_view bytes) {
    if (auto pages = readPages(bytes)) return std::move(*pages);
    return json::decode<std::vector<PublicationPage>>(json::parse(bytes));
}

// The library's arrangement lists every book, and each collection's its members.
template <>
BookArrangement decodeRowValue<BookArrangement>(std::string_view bytes) {
    if (auto arrangement = readArrangement(bytes)) return std::move(*arrangement);
    return json::decode<BookArrangement>(json::parse(bytes));
}

// Sync documents are most of a synced library's bytes.
template <>
SyncDocument decodeRowValue<SyncDocument>(std::string_view bytes) {
    if (auto document = readDocument(bytes)) return std::move(*document);
    return json::decode<SyncDocument>(json::parse(bytes));
}

const std::string& checkedDocumentID(std::string_view rowID, std::string_view bytes) {
    thread_local SyncDocument checked;
    if (!readDocument<false>(bytes, checked)) {
        checked.id = decodeStoredRow<SyncDocument>(ItemKind::syncDocument, rowID, bytes).id;
    }
    return checked.id;
}

std::string quotedRowID(std::string_view id) {
    constexpr std::size_t keptBytes = 64;
    std::string quotedID = "\"";
    if (id.size() <= keptBytes) {
        quotedID += id;
    } else {
        std::size_t cut = keptBytes;
        while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 sequences
        quotedID += id.substr(0, cut);
        quotedID += "…";
    }
    quotedID += "\"";
    return quotedID;
}

std::string describeRow(std::string_view kind, std::string_view id) {
    return std::string(kind) + " row " + quotedRowID(id);
}

template <class T>
T decodeStoredRow(ItemKind kind, std::string_view id, std::string_view bytes) {
    try {
        return decodeRowValue<T>(bytes);
    } catch (const json::NestingError& error) {
        throw CatalogError::storage(SQLITE_CORRUPT, "The " + describeRow(itemKindName(kind), id) +
                                                        " is damaged: " + error.message());
    } catch (const json::Error& error) {
        throw json::Error(error.kind(), "In the " + describeRow(itemKindName(kind), id) + ": " + error.message(),
                          error.path());
    }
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

template Shelf decodeRowValue<Shelf>(std::string_view);
template BookTag decodeRowValue<BookTag>(std::string_view);
template RemovedDownload decodeRowValue<RemovedDownload>(std::string_view);
template SyncHeader decodeRowValue<SyncHeader>(std::string_view);
template ChunkCollection decodeRowValue<ChunkCollection>(std::string_view);
template CoverBookkeeping decodeRowValue<CoverBookkeeping>(std::string_view);
template std::vector<SyncConflict> decodeRowValue<std::vector<SyncConflict>>(std::string_view);

template Book decodeStoredRow<Book>(ItemKind, std::string_view, std::string_view);
template std::vector<PublicationPage> decodeStoredRow<std::vector<PublicationPage>>(ItemKind, std::string_view,
                                                                                     std::string_view);
template Shelf decodeStoredRow<Shelf>(ItemKind, std::string_view, std::string_view);
template BookArrangement decodeStoredRow<BookArrangement>(ItemKind, std::string_view, std::string_view);
template BookTag decodeStoredRow<BookTag>(ItemKind, std::string_view, std::string_view);
template RemovedDownload decodeStoredRow<RemovedDownload>(ItemKind, std::string_view, std::string_view);
template SyncHeader decodeStoredRow<SyncHeader>(ItemKind, std::string_view, std::string_view);
template ChunkCollection decodeStoredRow<ChunkCollection>(ItemKind, std::string_view, std::string_view);
template CoverBookkeeping decodeStoredRow<CoverBookkeeping>(ItemKind, std::string_view, std::string_view);
template std::vector<SyncConflict> decodeStoredRow<std::vector<SyncConflict>>(ItemKind, std::string_view,
                                                                               std::string_view);
template SyncDocument decodeStoredRow<SyncDocument>(ItemKind, std::string_view, std::string_view);

// ---- Sync documents ---------------------------------------------------------------------------

std::vector<SyncDocument> decodeSyncDocumentChunk(std::size_t index, const std::vector<SyncDocumentRow>& rows,
                                                  std::size_t chunkSize) {
    std::size_t begin = std::min(rows.size(), index * chunkSize);
    std::size_t end = std::min(rows.size(), begin + chunkSize);
    std::vector<SyncDocument> documents;
    documents.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        documents.push_back(decodeStoredRow<SyncDocument>(ItemKind::syncDocument, rows[i].id, rows[i].value));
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
