#include "core/catalog_db/catalog_database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/sync_state/catalog_error.h"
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
    if (version == 0) {
        createCatalogSchema();
        saved_ = Catalog();  // the table was just emptied
    }
    dataVersion_ = dataVersion;
}

CatalogDatabase::~CatalogDatabase() = default;

void CatalogDatabase::createCatalogSchema() {
    execute(sql::beginImmediate);
    try {
        execute(sql::createItemTable);
        execute(sql::deleteAllItems);  // a table left by an unfinished attempt starts empty
        execute(sql::setUserVersion);
        execute(sql::commit);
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

        switch (*kind) {
            case ItemKind::book:
                catalog.books.push_back(decodeRowValue<Book>(value));
                if (positions) positions->books.push_back(position);
                break;
            case ItemKind::pages:
                pages.insert_or_assign(std::string(id), decodeRowValue<std::vector<PublicationPage>>(value));
                break;
            case ItemKind::shelf:
                catalog.shelves.push_back(decodeRowValue<Shelf>(value));
                if (positions) positions->shelves.push_back(position);
                break;
            case ItemKind::arrangement:
                catalog.arrangements.push_back(decodeRowValue<BookArrangement>(value));
                if (positions) positions->arrangements.push_back(position);
                break;
            case ItemKind::removedDownload: {
                std::optional<UUID> bookID = UUID::parse(id);
                // The key is always written from a UUID, so anything else is a damaged row.
                if (!bookID) {
                    throw CatalogError::storage(SQLITE_CORRUPT,
                                                "removedDownload row id is not a UUID: \"" + std::string(id) + "\"");
                }
                catalog.removedDownloads.insert_or_assign(*bookID, decodeRowValue<RemovedDownload>(value));
                break;
            }
            case ItemKind::tag:
                catalog.tags.push_back(decodeRowValue<BookTag>(value));
                if (positions) positions->tags.push_back(position);
                break;
            case ItemKind::opened: {
                if (!catalog.openedBooks) catalog.openedBooks.emplace();
                // "tracking" and any other text only make the set present.
                if (std::optional<UUID> bookID = UUID::parse(id)) catalog.openedBooks->insert(*bookID);
                break;
            }
            case ItemKind::sync:
                if (id == rowIDs::header) {
                    header = decodeRowValue<SyncHeader>(value);
                } else if (id == rowIDs::engine) {
                    state.engineState = toBytes(value);
                } else if (id == rowIDs::conflicts) {
                    state.conflicts = decodeRowValue<std::vector<SyncConflict>>(value);
                } else if (id == rowIDs::collection) {
                    decodeRowValue<ChunkCollection>(value).applyTo(state);
                } else if (id == rowIDs::covers) {
                    decodeRowValue<CoverBookkeeping>(value).applyTo(state);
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
