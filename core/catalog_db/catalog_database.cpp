#include "core/catalog_db/catalog_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/async/thread_pool.h"
#include "base/chunked_cow_map.h"
#include "base/step_hook.h"
#include "core/catalog_db/catalog_database_sql.h"
#include "core/catalog_db/catalog_rows.h"
#include "core/sync_state/catalog_error.h"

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
                                                     " holds the record of id " + quotedRowID(recordID) + ".");
}

// The order that puts records read in id order into position order (a stable order: equal
// positions keep their id order), their positions appended to `positions` when given.
std::vector<std::size_t> positionOrder(const std::vector<std::int64_t>& storedPositions,
                                       std::vector<std::int64_t>* positions) {
    std::vector<std::size_t> order(storedPositions.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return storedPositions[a] < storedPositions[b]; });
    if (positions) {
        positions->reserve(positions->size() + order.size());
        for (std::size_t index : order) positions->push_back(storedPositions[index]);
    }
    return order;
}

// Where each record of a list read in id order stands in the file. Only indices are sorted; each
// record moves once.
template <class T>
std::vector<T> inPositionOrder(std::vector<T> records, const std::vector<std::int64_t>& storedPositions,
                               std::vector<std::int64_t>* positions) {
    std::vector<T> ordered;
    ordered.reserve(records.size());
    for (std::size_t index : positionOrder(storedPositions, positions)) ordered.push_back(std::move(records[index]));
    return ordered;
}

// Sync document rows are checked while the pass reads on and decoded only when first used: their
// batches keep the text.
struct CheckedDocumentRow {};

// The rows of one kind, decoded while the pass reads on: every full batch of rows goes to the
// shared pool at once, so decoding overlaps reading, and a batch's text is freed as soon as it is
// decoded rather than held until the pass ends. finish() decodes on the calling thread whatever no
// worker has taken yet (so it never waits on a busy pool, also when called on one), waits for the
// batches under way, and answers the records in row order, or throws the failure of the first
// failing batch: the first failing row in row order. For CheckedDocumentRow a batch is checked as
// decoding would check it (the same failures) and keeps its text; it has no records.
template <class T>
class PipelinedRowDecoder {
    static constexpr bool checksOnly = std::is_same_v<T, CheckedDocumentRow>;

public:
    using Check = void (*)(const T&, const std::string&);

    explicit PipelinedRowDecoder(ItemKind kind, Check check = nullptr)
        : shared_(std::make_shared<Shared>(kind, check)) {}
    ~PipelinedRowDecoder() {
        // A pass that failed: workers not yet started find nothing to do.
        std::lock_guard lock(shared_->mutex);
        shared_->nextBatch = shared_->batches.size();
    }
    PipelinedRowDecoder(const PipelinedRowDecoder&) = delete;
    PipelinedRowDecoder& operator=(const PipelinedRowDecoder&) = delete;

    void add(std::string_view id, std::string_view value) {
        if (!filling_) {
            filling_ = std::make_unique<Batch>();
            filling_->ids.reserve(syncDocumentChunkSize);
            filling_->valueEnds.reserve(syncDocumentChunkSize);
            filling_->values = shared_->spareText();
            // Batches that keep their text have no spare one: each starts at the size of the one
            // before, rather than growing (and copying) its way there.
            if (filling_->values.capacity() < lastBatchBytes_)
                filling_->values.reserve(lastBatchBytes_ + lastBatchBytes_ / 8);
        }
        filling_->ids.emplace_back(id);
        filling_->valueEnds.push_back(filling_->values.size() + value.size());
        filling_->values.append(value);
        if (filling_->ids.size() == syncDocumentChunkSize) submit(true);
    }

    class Decoded;

    // Every record in row order, left where its batch decoded it (moving hundreds of thousands of
    // records into one list costs more than reading them from their batches).
    Decoded finish() {
        submit(false);
        while (shared_->decodeNext()) {
        }
        std::unique_lock lock(shared_->mutex);
        shared_->idle.wait(lock, [&] { return shared_->running == 0; });
        for (const auto& batch : shared_->batches) {
            if (batch->error) std::rethrow_exception(batch->error);
        }
        Decoded decoded(std::move(shared_->batches));
        shared_->batches.clear();
        shared_->nextBatch = 0;
        return decoded;
    }

    struct Batch {
        std::vector<std::string> ids;
        // The values one after another, each ending where valueEnds says: one buffer per batch
        // instead of one per row. Dropped once decoded.
        std::string values;
        std::vector<std::size_t> valueEnds;
        std::vector<T> records;
        std::exception_ptr error;

        std::string_view value(std::size_t index) const {
            const std::size_t start = index == 0 ? 0 : valueEnds[index - 1];
            return std::string_view(values).substr(start, valueEnds[index] - start);
        }
    };

private:
    struct Shared {
        Shared(ItemKind rowKind, Check rowCheck) : kind(rowKind), check(rowCheck) {}

        const ItemKind kind;
        const Check check;
        std::mutex mutex;
        std::condition_variable idle;
        std::vector<std::unique_ptr<Batch>> batches;  // in row order; those before nextBatch are taken
        std::size_t nextBatch = 0;
        std::size_t running = 0;
        // Text buffers of decoded batches, for the batches still to fill.
        static constexpr std::size_t maximumSpareTexts = 8;
        std::vector<std::string> spareTexts;

        std::string spareText() {
            std::lock_guard lock(mutex);
            if (spareTexts.empty()) return {};
            std::string text = std::move(spareTexts.back());
            spareTexts.pop_back();
            return text;
        }

        // Decodes the next batch nobody has taken; false when there is none.
        bool decodeNext() {
            Batch* batch = nullptr;
            {
                std::lock_guard lock(mutex);
                if (nextBatch == batches.size()) return false;
                batch = batches[nextBatch++].get();
                ++running;
            }
            try {
                if constexpr (checksOnly) {
                    for (std::size_t index = 0; index < batch->ids.size(); ++index) {
                        const std::string& id = batch->ids[index];
                        const std::string& documentID = checkedDocumentID(id, batch->value(index));
                        if (documentID != id) throw strayRow(kind, id, documentID);
                    }
                } else {
                    batch->records.reserve(batch->ids.size());
                    for (std::size_t index = 0; index < batch->ids.size(); ++index) {
                        batch->records.push_back(decodeStoredRow<T>(kind, batch->ids[index], batch->value(index)));
                        if (check) check(batch->records.back(), batch->ids[index]);
                    }
                }
            } catch (...) {
                batch->error = std::current_exception();
            }
            if constexpr (checksOnly) {
                // The text is kept in a copy of its exact size, made here rather than by the
                // reading thread, which takes the buffer back already touched for a later batch.
                std::string kept(batch->values);
                {
                    std::lock_guard lock(mutex);
                    --running;
                    batch->values.clear();
                    if (spareTexts.size() < maximumSpareTexts) spareTexts.push_back(std::move(batch->values));
                    batch->values = std::move(kept);
                }
                idle.notify_all();
                return true;
            }
            batch->valueEnds = std::vector<std::size_t>();
            {
                std::lock_guard lock(mutex);
                --running;
                // The text buffer goes back for a later batch: memory already touched, and no
                // holes of a size the next batch does not quite fit.
                batch->values.clear();
                if (spareTexts.size() < maximumSpareTexts) spareTexts.push_back(std::move(batch->values));
                batch->values = std::string();
            }
            idle.notify_all();
            return true;
        }
    };

    // Hands the batch being filled over; `toPool` also asks a pool worker to take one batch.
    void submit(bool toPool) {
        if (!filling_) return;
        lastBatchBytes_ = filling_->values.size();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->batches.push_back(std::move(filling_));
        }
        if (toPool) {
            ThreadPool::shared().enqueue(Job::function([shared = shared_] { shared->decodeNext(); }));
        }
    }

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Batch> filling_;
    std::size_t lastBatchBytes_ = 0;

public:
    // The decoded rows by their index in row order: every batch but the last is full.
    class Decoded {
    public:
        explicit Decoded(std::vector<std::unique_ptr<Batch>> batches) : batches_(std::move(batches)) {
            for (const auto& batch : batches_) size_ += checksOnly ? batch->ids.size() : batch->records.size();
        }
        std::size_t size() const { return size_; }
        std::string& id(std::size_t index) {
            return batches_[index / syncDocumentChunkSize]->ids[index % syncDocumentChunkSize];
        }
        T& record(std::size_t index) {
            return batches_[index / syncDocumentChunkSize]->records[index % syncDocumentChunkSize];
        }
        std::vector<std::unique_ptr<Batch>> takeBatches() { return std::move(batches_); }

    private:
        std::vector<std::unique_ptr<Batch>> batches_;
        std::size_t size_ = 0;
    };
};

void requireBookOwnID(const Book& book, const std::string& id) {
    if (id != book.id.uuidString()) throw strayRow(ItemKind::book, id, book.id.uuidString());
}

using DocumentMap = ChunkedCowMap<std::string, SyncDocument>;
using DocumentBatch = PipelinedRowDecoder<CheckedDocumentRow>::Batch;

// The checked document rows as the state's documents, each chunk decoded when first used. A
// document is merged, sent and deleted by its own id, while the state finds it by the row's: the
// check refused any row holding another id.
DocumentMap deferredDocuments(std::vector<std::unique_ptr<DocumentBatch>> owned) {
    std::vector<std::shared_ptr<const DocumentBatch>> batches(std::make_move_iterator(owned.begin()),
                                                              std::make_move_iterator(owned.end()));
    auto decode = [](const DocumentBatch& batch, std::size_t index) {
        return decodeStoredRow<SyncDocument>(ItemKind::syncDocument, batch.ids[index], batch.value(index));
    };
    // The rows come sorted by id; a file whose ids do not read in that order (ids stored as
    // numbers or blobs by another program) is decoded whole, the first row of an id kept.
    const std::string* previous = nullptr;
    bool ordered = true;
    for (const auto& batch : batches) {
        for (const std::string& id : batch->ids) {
            if (previous && !(*previous < id)) ordered = false;
            previous = &id;
        }
    }
    if (!ordered) {
        std::map<std::string, SyncDocument> byID;
        for (const auto& batch : batches) {
            for (std::size_t index = 0; index < batch->ids.size(); ++index)
                byID.emplace(batch->ids[index], decode(*batch, index));
        }
        return DocumentMap(std::move(byID));
    }

    constexpr std::size_t rowsPerChunk = DocumentMap::maxChunkSize / 2;  // as a map built whole fills them
    std::vector<DocumentMap::DeferredChunk> chunks;
    for (const auto& batch : batches) {
        for (std::size_t begin = 0; begin < batch->ids.size(); begin += rowsPerChunk) {
            const std::size_t end = std::min(batch->ids.size(), begin + rowsPerChunk);
            DocumentMap::DeferredChunk chunk;
            chunk.keys.assign(batch->ids.begin() + static_cast<std::ptrdiff_t>(begin),
                              batch->ids.begin() + static_cast<std::ptrdiff_t>(end));
            // The batch's text lives until its last chunk is decoded.
            chunk.make = [batch, begin, end, decode] {
                DocumentMap::Chunk documents;
                for (std::size_t index = begin; index < end; ++index)
                    documents.emplace_hint(documents.end(), batch->ids[index], decode(*batch, index));
                reachedStep(SyncDocumentsDecoded{batch->ids[begin], end - begin});
                return documents;
            };
            chunks.push_back(std::move(chunk));
        }
    }
    return DocumentMap::fromDeferredChunks(std::move(chunks));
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

    enterWALMode();
    execute(sql::synchronousFull);
    execute(sql::journalSizeLimit);

    std::int64_t version = readIntegerPragma(sql::userVersion);
    if (version != 0 && version != schemaVersion) throw CatalogError::unsupportedVersion();
    // Read before the schema is made: a commit by another connection after this point then
    // shows as a new data version, so the empty saved catalog below is never trusted wrongly.
    std::int64_t dataVersion = readIntegerPragma(sql::dataVersion);
    if (version == 0 && createCatalogSchema()) {
        saved_ = Catalog();  // the new table is known to be empty
        savedBookIDsUnique_ = true;
    }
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

// Switching a new file to WAL takes it for a moment alone, and SQLite answers busy at once rather
// than wait through the busy timeout: another connection opening the same new library at the same
// moment would make this opening fail. The switch is tried again until the busy timeout passes.
void CatalogDatabase::enterWALMode() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMilliseconds);
    for (;;) {
        const int result = sqlite3_exec(connection_.db, sql::journalModeWAL, nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return;
        if (result != SQLITE_BUSY || std::chrono::steady_clock::now() >= end) throwStorage(result);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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
    savedBookIDsUnique_.reset();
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
    std::optional<SyncHeader> header;
    // Books, their pages and the sync documents are nearly all of a library's bytes: decoded on
    // the pool while the pass reads on.
    PipelinedRowDecoder<Book> books(ItemKind::book, &requireBookOwnID);
    PipelinedRowDecoder<std::vector<PublicationPage>> pages(ItemKind::pages);
    PipelinedRowDecoder<CheckedDocumentRow> documents(ItemKind::syncDocument);
    // The rows come in (kind, id) order, which the primary key gives without sorting the values;
    // the ordered lists are put in position order after the pass (equal positions stay in id order).
    std::vector<std::int64_t> bookPositions;
    std::vector<Shelf> shelves;
    std::vector<std::int64_t> shelfPositions;
    std::vector<BookArrangement> arrangements;
    std::vector<std::int64_t> arrangementPositions;
    std::vector<BookTag> tags;
    std::vector<std::int64_t> tagPositions;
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
                books.add(id, value);
                bookPositions.push_back(position);
                break;
            case ItemKind::pages:
                pages.add(id, value);
                break;
            case ItemKind::shelf: {
                Shelf shelf = decode(std::type_identity<Shelf>());
                requireOwnID(shelf.id.uuidString());
                shelves.push_back(std::move(shelf));
                shelfPositions.push_back(position);
                break;
            }
            case ItemKind::arrangement: {
                BookArrangement arrangement = decode(std::type_identity<BookArrangement>());
                requireOwnID(arrangement.shelfID ? arrangement.shelfID->uuidString() : std::string(rowIDs::library));
                arrangements.push_back(std::move(arrangement));
                arrangementPositions.push_back(position);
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
                tags.push_back(std::move(tag));
                tagPositions.push_back(position);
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
                documents.add(id, value);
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
    // What is left to decode does not need the statement; let the read end now.
    sqlite3_reset(select);

    catalog.shelves = inPositionOrder(std::move(shelves), shelfPositions, positions ? &positions->shelves : nullptr);
    catalog.arrangements = inPositionOrder(std::move(arrangements), arrangementPositions,
                                           positions ? &positions->arrangements : nullptr);
    catalog.tags = inPositionOrder(std::move(tags), tagPositions, positions ? &positions->tags : nullptr);
    {
        auto decodedBooks = books.finish();
        catalog.books.reserve(decodedBooks.size());
        for (std::size_t index : positionOrder(bookPositions, positions ? &positions->books : nullptr))
            catalog.books.push_back(std::move(decodedBooks.record(index)));
    }
    {
        auto decodedPages = pages.finish();
        std::unordered_map<std::string_view, std::vector<PublicationPage>*> pagesByID;
        pagesByID.reserve(decodedPages.size());
        for (std::size_t index = 0; index < decodedPages.size(); ++index)
            pagesByID.insert_or_assign(decodedPages.id(index), &decodedPages.record(index));
        for (std::size_t position = 0; position < catalog.books.size(); ++position) {
            Book& book = catalog.books.mutate(position);
            auto found = pagesByID.find(book.id.uuidString());
            if (found != pagesByID.end()) {
                book.webPages = std::move(*found->second);
            } else {
                book.webPages.reset();
            }
        }
    }
    state.documents = deferredDocuments(documents.finish().takeBatches());

    // Without a header the state was never stored whole; its other rows are dropped.
    if (header) {
        header->applyTo(state);
        catalog.syncState = std::move(state);
    }
    return catalog;
}

}  // namespace quillary::catalog
