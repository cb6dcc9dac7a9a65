#include "core/catalog_db/catalog_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/sync_state/catalog_error.h"
#include "base/async/thread_pool.h"
#include "core/catalog_db/catalog_database_sql.h"
#include "core/catalog_db/catalog_rows.h"

namespace quillary::catalog {

namespace {

std::string_view columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// A zero-length blob reads as no pointer; it stands for empty bytes.
std::string_view columnBytes(sqlite3_stmt* statement, int column) {
    const void* bytes = sqlite3_column_blob(statement, column);
    if (!bytes) return {};
    return {static_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

CatalogError strayRow(ItemKind kind, std::string_view id, std::string_view recordID) {
    return CatalogError::storage(SQLITE_CORRUPT, "The " + describeRow(itemKindName(kind), id) +
                                                     " holds the record of id \"" + std::string(recordID) + "\".");
}

template <class T>
struct PositionedRow {
    std::int64_t position;
    T row;
};

// The rows in position order (a stable sort: equal positions keep their order), their positions
// appended to `positions` when given.
template <class T>
std::vector<T> inPositionOrder(std::vector<PositionedRow<T>> rows, std::vector<std::int64_t>* positions) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PositionedRow<T>& a, const PositionedRow<T>& b) { return a.position < b.position; });
    std::vector<T> ordered;
    ordered.reserve(rows.size());
    for (auto& entry : rows) {
        if (positions) positions->push_back(entry.position);
        ordered.push_back(std::move(entry.row));
    }
    return ordered;
}

// The records of rows of one kind in row order, each passed to `check` with its row id: in one
// pass up to one chunk's worth of rows, else in parallel chunks. The first failure in row order
// is thrown (the first failing chunk's).
template <class T, class Check = void (*)(const T&, const std::string&)>
std::vector<T> decodeStoredRows(ItemKind kind, const std::vector<SyncDocumentRow>& rows,
                                Check check = [](const T&, const std::string&) {}) {
    auto decodeRange = [&](std::size_t begin, std::size_t end) {
        std::vector<T> records;
        records.reserve(end - begin);
        for (std::size_t index = begin; index < end; ++index) {
            records.push_back(decodeStoredRow<T>(kind, rows[index].id, rows[index].value));
            check(records.back(), rows[index].id);
        }
        return records;
    };
    if (rows.size() <= syncDocumentChunkSize) return decodeRange(0, rows.size());
    auto chunks = parallelChunkMap<std::vector<T>>(rows.size(), syncDocumentChunkSize,
                                                   [&](ChunkRange chunk) { return decodeRange(chunk.begin, chunk.end); });
    std::vector<T> records;
    records.reserve(rows.size());
    for (auto& chunk : chunks) std::move(chunk.begin(), chunk.end(), std::back_inserter(records));
    return records;
}

}  // namespace

// ---- Opening ----------------------------------------------------------------------------------

CatalogDatabase::Connection::~Connection() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}

CatalogDatabase::CatalogDatabase(const std::filesystem::path& libraryFolder)
    : CatalogDatabase(FileTag{}, libraryFolder / fileName) {}

std::unique_ptr<CatalogDatabase> CatalogDatabase::openDatabase(const std::filesystem::path& file) {
    return std::unique_ptr<CatalogDatabase>(new CatalogDatabase(FileTag{}, file));
}

CatalogDatabase::CatalogDatabase(FileTag, std::filesystem::path file)
    : url_(std::move(file)), owningThread_(std::this_thread::get_id()) {
    if (std::filesystem::path folder = url_.parent_path(); !folder.empty()) {
        std::filesystem::create_directories(folder);
    }

    int result = sqlite3_open_v2(url_.c_str(), &connection_.db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) throwStorage(result);
    sqlite3_busy_timeout(connection_.db, busyTimeoutMilliseconds);

    execute(sql::journalModeWAL);
    execute(sql::synchronousFull);
    execute(sql::journalSizeLimit);

    std::int64_t version = readIntegerPragma(sql::userVersion);
    if (version != 0 && version != schemaVersion) throw CatalogError::unsupportedVersion();
    // Read before the schema is made: a commit by another connection after this point then
    // shows as a new data version, so the empty saved catalog below is never trusted wrongly.
    std::int64_t dataVersion = readIntegerPragma(sql::dataVersion);
    if (version == 0 && createCatalogSchema()) saved_ = Catalog();  // the new table is known to be empty
    dataVersion_ = dataVersion;
}

CatalogDatabase::~CatalogDatabase() = default;

bool CatalogDatabase::createCatalogSchema() {
    execute(sql::beginImmediate);
    try {
        // The version read before may be stale: another connection can have made the schema (and
        // saved) since. Read under the write lock, it is the truth.
        const std::int64_t version = readIntegerPragma(sql::userVersion);
        if (version == schemaVersion) {
            execute(sql::commit);
            return false;
        }
        if (version != 0) throw CatalogError::unsupportedVersion();
        execute(sql::createItemTable);
        // Schema creation is one transaction, so a table without a version never holds rows that
        // we wrote; rows there come from elsewhere and are not ours to delete.
        if (readIntegerPragma(sql::anyItem) != 0) {
            throw CatalogError::storage(SQLITE_CORRUPT,
                                        "The catalog file holds rows but no schema version; it is left as it is.");
        }
        execute(sql::setUserVersion);
        execute(sql::commit);
        return true;
    } catch (const CatalogError&) {
        sqlite3_exec(connection_.db, sql::rollback, nullptr, nullptr, nullptr);
        throw;
    }
}

// ---- Connection helpers -----------------------------------------------------------------------

void CatalogDatabase::requireOwningThread() const {
    if (std::this_thread::get_id() == owningThread_) return;
    std::fputs(
        "CatalogDatabase: used from a thread other than the one that opened it; "
        "its SQLite connection has no mutex of its own.\n",
        stderr);
    std::abort();
}

void CatalogDatabase::throwStorage(int code) const {
    throw CatalogError::storage(code, connection_.db ? sqlite3_errmsg(connection_.db) : "");
}

void CatalogDatabase::execute(const char* statementText) {
    int result = sqlite3_exec(connection_.db, statementText, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) throwStorage(result);
}

sqlite3_stmt* CatalogDatabase::preparedStatement(std::string_view statementText) {
    auto found = connection_.statements.find(statementText);
    if (found != connection_.statements.end()) return found->second;

    std::string text(statementText);
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v3(connection_.db, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (result != SQLITE_OK) throwStorage(result);
    if (!statement) throwStorage(SQLITE_ERROR);  // a text without a statement
    connection_.statements.emplace(std::move(text), statement);
    return statement;
}

std::int64_t CatalogDatabase::readIntegerPragma(std::string_view statementText) {
    sqlite3_stmt* statement = preparedStatement(statementText);
    StatementReset reset{statement, false};
    int result = sqlite3_step(statement);
    if (result != SQLITE_ROW) throwStorage(result);
    return sqlite3_column_int64(statement, 0);
}

// ---- Loading ----------------------------------------------------------------------------------

Catalog CatalogDatabase::load() {
    requireOwningThread();
    // Read before the rows: a commit that lands in between makes the next save read afresh,
    // whereas a version read after the rows could cover a commit the rows do not show.
    std::int64_t version = readIntegerPragma(sql::dataVersion);
    StoredPositions positions;
    Catalog catalog = readCatalogRows(&positions);
    saved_ = catalog;
    savedPositions_.reset();
    if (!positions.matchIndices()) savedPositions_ = std::move(positions);
    dataVersion_ = version;
    catalog.normalizeArrangements();
    return catalog;
}

namespace {

bool positionsAreIndices(const std::vector<std::int64_t>& positions) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] != static_cast<std::int64_t>(i)) return false;
    }
    return true;
}

}  // namespace

bool CatalogDatabase::StoredPositions::matchIndices() const {
    return positionsAreIndices(books) && positionsAreIndices(shelves) && positionsAreIndices(arrangements) &&
           positionsAreIndices(tags);
}

Catalog CatalogDatabase::readCatalogRows(StoredPositions* positions) {
    Catalog catalog;
    std::unordered_map<std::string, std::vector<PublicationPage>> pages;
    std::optional<SyncHeader> header;
    std::vector<SyncDocumentRow> documentRows;
    // Books and their pages are most of an unsynced library's bytes: decoded after the pass, in
    // parallel chunks as the documents are.
    std::vector<PositionedRow<SyncDocumentRow>> bookRows;
    std::vector<SyncDocumentRow> pagesRows;
    // The rows come in (kind, id) order, which the primary key gives without sorting the values;
    // the ordered lists are put in position order here (equal positions stay in id order).
    std::vector<PositionedRow<Shelf>> shelves;
    std::vector<PositionedRow<BookArrangement>> arrangements;
    std::vector<PositionedRow<BookTag>> tags;
    LibrarySyncState state;

    sqlite3_stmt* select = preparedStatement(sql::selectItems);
    StatementReset reset{select, false};
    for (;;) {
        int result = sqlite3_step(select);
        if (result == SQLITE_DONE) break;
        if (result != SQLITE_ROW) throwStorage(result);

        std::optional<ItemKind> kind = itemKindNamed(columnText(select, 0));
        if (!kind) continue;  // a kind of a newer program
        std::string_view id = columnText(select, 1);
        std::int64_t position = sqlite3_column_int64(select, 2);
        std::string_view value = columnBytes(select, 3);

        // Saves key every row by its record's own id in canonical form; a row stored under any
        // other id would load, then be duplicated by the next save or outlive its record's removal.
        auto requireOwnID = [&](std::string_view recordID) {
            if (id != recordID) throw strayRow(*kind, id, recordID);
        };
        auto decode = [&]<class T>(std::type_identity<T>) { return decodeStoredRow<T>(*kind, id, value); };

        switch (*kind) {
            case ItemKind::book:
                bookRows.push_back({position, SyncDocumentRow{std::string(id), std::string(value)}});
                break;
            case ItemKind::pages:
                pagesRows.push_back(SyncDocumentRow{std::string(id), std::string(value)});
                break;
            case ItemKind::shelf: {
                Shelf shelf = decode(std::type_identity<Shelf>());
                requireOwnID(shelf.id.uuidString());
                shelves.push_back({position, std::move(shelf)});
                break;
            }
            case ItemKind::arrangement: {
                BookArrangement arrangement = decode(std::type_identity<BookArrangement>());
                requireOwnID(arrangement.shelfID ? arrangement.shelfID->uuidString() : std::string(rowIDs::library));
                arrangements.push_back({position, std::move(arrangement)});
                break;
            }
            case ItemKind::removedDownload: {
                std::optional<UUID> bookID = UUID::parse(id);
                // The key is always written from a UUID, so anything else is a damaged row.
                if (!bookID) {
                    throw CatalogError::storage(SQLITE_CORRUPT,
                                                "The " + describeRow(itemKindName(*kind), id) + " is not keyed by a UUID.");
                }
                requireOwnID(bookID->uuidString());
                catalog.removedDownloads.insert_or_assign(*bookID, decode(std::type_identity<RemovedDownload>()));
                break;
            }
            case ItemKind::tag: {
                BookTag tag = decode(std::type_identity<BookTag>());
                requireOwnID(tag.id.uuidString());
                tags.push_back({position, std::move(tag)});
                break;
            }
            case ItemKind::opened: {
                if (!catalog.openedBooks) catalog.openedBooks.emplace();
                // "tracking" and any other text only make the set present.
                if (std::optional<UUID> bookID = UUID::parse(id)) catalog.openedBooks->insert(*bookID);
                break;
            }
            case ItemKind::sync:
                if (id == rowIDs::header) {
                    header = decode(std::type_identity<SyncHeader>());
                } else if (id == rowIDs::engine) {
                    state.engineState = toBytes(value);
                } else if (id == rowIDs::conflicts) {
                    state.conflicts = decode(std::type_identity<std::vector<SyncConflict>>());
                } else if (id == rowIDs::collection) {
                    decode(std::type_identity<ChunkCollection>()).applyTo(state);
                } else if (id == rowIDs::covers) {
                    decode(std::type_identity<CoverBookkeeping>()).applyTo(state);
                }
                break;
            case ItemKind::syncDocument:
                documentRows.push_back(SyncDocumentRow{std::string(id), std::string(value)});
                break;
            case ItemKind::syncPending:
                state.pending.emplace_hint(state.pending.end(), id);
                break;
            case ItemKind::syncSystemFields:
                state.systemFields.insert_or_assign(std::string(id), toBytes(value));
                break;
            case ItemKind::uploadedChunk:
                state.uploadedChunks.emplace_hint(state.uploadedChunks.end(), id);
                break;
        }
    }
    // The decoding below does not need the statement; let the read end now.
    sqlite3_reset(select);

    catalog.shelves = inPositionOrder(std::move(shelves), positions ? &positions->shelves : nullptr);
    catalog.arrangements = inPositionOrder(std::move(arrangements), positions ? &positions->arrangements : nullptr);
    catalog.tags = inPositionOrder(std::move(tags), positions ? &positions->tags : nullptr);
    {
        const std::vector<SyncDocumentRow> rows = inPositionOrder(std::move(bookRows), positions ? &positions->books : nullptr);
        catalog.books = decodeStoredRows<Book>(ItemKind::book, rows, [](const Book& book, const std::string& id) {
            if (id != book.id.uuidString()) throw strayRow(ItemKind::book, id, book.id.uuidString());
        });
    }
    {
        auto decodedPages = decodeStoredRows<std::vector<PublicationPage>>(ItemKind::pages, pagesRows);
        for (std::size_t index = 0; index < pagesRows.size(); ++index)
            pages.insert_or_assign(std::move(pagesRows[index].id), std::move(decodedPages[index]));
        pagesRows = {};
    }
    state.documents = decodeSyncDocumentRows(documentRows);

    for (Book& book : catalog.books) {
        auto found = pages.find(book.id.uuidString());
        if (found != pages.end()) {
            book.webPages = std::move(found->second);
        } else {
            book.webPages.reset();
        }
    }

    // Without a header the state was never stored whole; its other rows are dropped.
    if (header) {
        header->applyTo(state);
        catalog.syncState = std::move(state);
    }
    return catalog;
}

}  // namespace quillary::catalog
