// The differential save: compares the catalog to store with the catalog the file holds, record
// by record, and writes only the rows that differ, inside one immediate transaction.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/chunked_cow_vector.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/catalog_database_sql.h"
#include "core/catalog_db/catalog_rows.h"
#include "core/sync_state/catalog_error.h"

namespace quillary::catalog {

namespace {

ByteView viewOf(const std::string& bytes) { return asBytes(bytes); }
ByteView viewOf(const Bytes& bytes) { return bytes; }

// How the new list of an ordered kind stands against the old one.
struct ListDifference {
    bool equal = false;     // equal element by element: nothing to write
    bool sameKeys = false;  // same length and the same key at every index
    // With sameKeys: the indices whose records differ, without those whose key already came
    // earlier in the list (only the first record of a key has a row).
    std::vector<std::size_t> changed;
};

bool positionsAreIndices(const std::vector<std::int64_t>* positions) {
    if (!positions) return true;
    for (std::size_t i = 0; i < positions->size(); ++i) {
        if ((*positions)[i] != static_cast<std::int64_t>(i)) return false;
    }
    return true;
}

// Calls visit(i) for the indices of two lists of one length whose records may differ, until a
// visit answers false: every index of plain vectors; of chunked lists, those outside the chunks
// both share.
template <class T, class Visit>
void forEachIndexToCompare(const std::vector<T>& old, const std::vector<T>&, Visit visit) {
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (!visit(i)) return;
    }
}
template <class T, class Visit>
void forEachIndexToCompare(const ChunkedCowVector<T>& old, const ChunkedCowVector<T>& next, Visit visit) {
    ChunkedCowVector<T>::forEachDifference(old, next, [&](std::size_t i, const T*, const T*) { return visit(i); });
}

// `oldPositions`: the file positions of the old records, when known to differ from their indices;
// then only a walk by key puts every row in its place. `keysUnique`: no key is twice in `old`, so
// with the same keys at every index each changed record is the first of its key.
template <class List, class KeyOf>
ListDifference compareLists(const List& old, const List& next, KeyOf keyOf,
                            const std::vector<std::int64_t>* oldPositions, bool keysUnique = false) {
    ListDifference difference;
    if (old.size() != next.size() || !positionsAreIndices(oldPositions)) return difference;

    std::vector<std::size_t> differing;
    bool keysDiffer = false;
    forEachIndexToCompare(old, next, [&](std::size_t i) {
        if (old[i] == next[i]) return true;
        keysDiffer = keyOf(old[i]) != keyOf(next[i]);
        differing.push_back(i);
        return !keysDiffer;
    });
    if (keysDiffer) return difference;
    difference.sameKeys = true;
    if (differing.empty()) {
        difference.equal = true;
        return difference;
    }
    if (keysUnique) {
        difference.changed = std::move(differing);
        return difference;
    }

    // The first index of each key that changed, found by one walk up to the last change.
    using Key = std::decay_t<decltype(keyOf(next.front()))>;
    constexpr std::size_t unseen = std::numeric_limits<std::size_t>::max();
    std::unordered_map<Key, std::size_t> firstIndex;
    for (std::size_t i : differing) firstIndex.try_emplace(keyOf(next[i]), unseen);
    for (std::size_t i = 0; i <= differing.back(); ++i) {
        auto found = firstIndex.find(keyOf(next[i]));
        if (found != firstIndex.end() && found->second == unseen) found->second = i;
    }
    for (std::size_t i : differing) {
        if (firstIndex.at(keyOf(next[i])) == i) difference.changed.push_back(i);
    }
    return difference;
}

// The rules of one ordered kind.
struct BookRows {
    static UUID key(const Book& book) { return book.id; }
    static std::string rowID(const UUID& id) { return id.uuidString(); }
    // The pages live in their own row, so a book whose only change is its pages keeps its row.
    static bool unchanged(const Book& a, const Book& b) {
        if (a == b) return true;
        if (a.webPages == b.webPages) return false;
        Book left = a;
        Book right = b;
        left.webPages.reset();
        right.webPages.reset();
        return left == right;
    }
    static std::string encode(const Book& book) { return encodeBookRow(book); }
};

template <class T>
struct IdentifiedRows {
    static UUID key(const T& record) { return record.id; }
    static std::string rowID(const UUID& id) { return id.uuidString(); }
    static bool unchanged(const T& a, const T& b) { return a == b; }
    static std::string encode(const T& record) { return encodeRowValue(record); }
};

struct ArrangementRows {
    static std::optional<UUID> key(const BookArrangement& arrangement) { return arrangement.shelfID; }
    static std::string rowID(const std::optional<UUID>& shelfID) {
        return shelfID ? shelfID->uuidString() : std::string(rowIDs::library);
    }
    static bool unchanged(const BookArrangement& a, const BookArrangement& b) { return a == b; }
    static std::string encode(const BookArrangement& arrangement) { return encodeRowValue(arrangement); }
};

const ChunkedCowMap<std::string, SyncDocument> noDocuments;
const std::map<std::string, Bytes> noSystemFields;
const std::set<std::string> noTexts;
const CowSet<std::string> noPending;
const std::set<UUID> noBooks;

}  // namespace

// Writes the differences between two catalogs through the database's row statements.
class CatalogRowWriter {
public:
    explicit CatalogRowWriter(CatalogDatabase& database) : database_(database) {}

    // `positions`: where the base's ordered records stand in the file, when not at their indices.
    // `baseBookIDsUnique`: no two books of the base share an id. True when every book kept the id
    // it had at its index.
    bool writeRowDifferences(const Catalog& next, const Catalog& base,
                             const CatalogDatabase::StoredPositions* positions, bool baseBookIDsUnique) {
        using StoredPositions = CatalogDatabase::StoredPositions;
        auto stored = [positions](std::vector<std::int64_t> StoredPositions::*list) {
            return positions ? &(positions->*list) : nullptr;
        };

        ListDifference books = compareLists(base.books, next.books, BookRows::key, stored(&StoredPositions::books),
                                            baseBookIDsUnique);
        writeOrderedRows<BookRows>(ItemKind::book, base.books, next.books, books, stored(&StoredPositions::books));
        writePagesRows(base.books, next.books, books);
        writeOrderedRows<IdentifiedRows<Shelf>>(ItemKind::shelf, base.shelves, next.shelves,
                                                stored(&StoredPositions::shelves));
        writeOrderedRows<ArrangementRows>(ItemKind::arrangement, base.arrangements, next.arrangements,
                                          stored(&StoredPositions::arrangements));
        writeOrderedRows<IdentifiedRows<BookTag>>(ItemKind::tag, base.tags, next.tags, stored(&StoredPositions::tags));
        writeKeyedRows(ItemKind::removedDownload, base.removedDownloads, next.removedDownloads,
                       [](const RemovedDownload& record) { return encodeRowValue(record); });
        writeOpenedRows(base.openedBooks, next.openedBooks);

        const LibrarySyncState* old = base.syncState ? &*base.syncState : nullptr;
        const LibrarySyncState* now = next.syncState ? &*next.syncState : nullptr;
        writeSyncRows(old, now);
        writeKeyedRows(ItemKind::syncDocument, old ? old->documents.get() : noDocuments,
                       now ? now->documents.get() : noDocuments,
                       [](const SyncDocument& document) { return encodeRowValue(document); });
        if (!(old && now && old->pending.sharesStorageWith(now->pending)))
            writeMarkerRows(ItemKind::syncPending, old ? old->pending : noPending, now ? now->pending : noPending);
        writeKeyedRows(ItemKind::syncSystemFields, old ? old->systemFields.get() : noSystemFields,
                       now ? now->systemFields.get() : noSystemFields,
                       [](const Bytes& bytes) -> const Bytes& { return bytes; });
        writeMarkerRows(ItemKind::uploadedChunk, old ? old->uploadedChunks : noTexts,
                        now ? now->uploadedChunks : noTexts);
        return books.sameKeys;
    }

private:
    template <class Rules, class List>
    void writeOrderedRows(ItemKind kind, const List& old, const List& next,
                          const std::vector<std::int64_t>* oldPositions) {
        writeOrderedRows<Rules>(kind, old, next, compareLists(old, next, Rules::key, oldPositions), oldPositions);
    }

    template <class Rules, class List>
    void writeOrderedRows(ItemKind kind, const List& old, const List& next, const ListDifference& difference,
                          const std::vector<std::int64_t>* oldPositions) {
        using T = typename List::value_type;
        if (difference.equal) return;
        if (difference.sameKeys) {
            // Same keys in the same places: rewrite the changed records where they stand.
            for (std::size_t i : difference.changed) {
                if (!Rules::unchanged(old[i], next[i]))
                    write(kind, Rules::rowID(Rules::key(next[i])), i, Rules::encode(next[i]));
            }
            return;
        }

        using Key = std::decay_t<decltype(Rules::key(next.front()))>;
        struct OldRow {
            std::int64_t position;
            const T* record;
            bool seen = false;
        };
        // The first record of a key is the one the file holds.
        std::unordered_map<Key, OldRow> oldRows;
        oldRows.reserve(old.size());
        for (std::size_t i = 0; i < old.size(); ++i) {
            std::int64_t stored = oldPositions ? (*oldPositions)[i] : position(i);
            oldRows.try_emplace(Rules::key(old[i]), OldRow{stored, &old[i]});
        }

        std::unordered_set<Key> newKeys;  // keys of the new list without an old row
        for (std::size_t i = 0; i < next.size(); ++i) {
            Key key = Rules::key(next[i]);
            auto found = oldRows.find(key);
            if (found != oldRows.end()) {
                if (found->second.seen) continue;  // a later record of a key is not stored
                found->second.seen = true;
                if (Rules::unchanged(*found->second.record, next[i])) {
                    if (found->second.position != position(i)) {
                        database_.updateRowPosition(kind, Rules::rowID(key), position(i));
                    }
                    continue;
                }
            } else if (!newKeys.insert(key).second) {
                continue;
            }
            write(kind, Rules::rowID(key), i, Rules::encode(next[i]));
        }
        for (const auto& [key, row] : oldRows) {
            if (!row.seen) database_.deleteRow(kind, Rules::rowID(key));
        }
    }

    // A book's pages follow the first book with its id, like its book row.
    void writePagesRows(const ChunkedCowVector<Book>& old, const ChunkedCowVector<Book>& next,
                        const ListDifference& books) {
        if (books.equal) return;  // equal books have equal pages
        if (books.sameKeys) {
            for (std::size_t i : books.changed) writePages(next[i].id, old[i].webPages, next[i].webPages);
            return;
        }

        using Pages = decltype(Book::webPages);
        struct OldPages {
            const Pages* pages;
            bool seen = false;
        };
        std::unordered_map<UUID, OldPages> oldPages;
        oldPages.reserve(old.size());
        for (const Book& book : old) oldPages.try_emplace(book.id, OldPages{&book.webPages});

        static const Pages none;
        std::unordered_set<UUID> newIDs;
        for (const Book& book : next) {
            auto found = oldPages.find(book.id);
            if (found != oldPages.end()) {
                if (found->second.seen) continue;
                found->second.seen = true;
                writePages(book.id, *found->second.pages, book.webPages);
            } else if (newIDs.insert(book.id).second) {
                writePages(book.id, none, book.webPages);
            }
        }
        for (const auto& [id, row] : oldPages) {
            if (!row.seen && *row.pages) database_.deleteRow(ItemKind::pages, id.uuidString());
        }
    }

    void writePages(const UUID& bookID, const std::optional<std::vector<PublicationPage>>& old,
                    const std::optional<std::vector<PublicationPage>>& next) {
        if (!next) {
            if (old) database_.deleteRow(ItemKind::pages, bookID.uuidString());
        } else if (!old || *old != *next) {
            write(ItemKind::pages, bookID.uuidString(), 0, encodePagesRow(*next));
        }
    }

    // Both maps are sorted by key, so one walk through both finds every difference.
    template <class Map, class Encode>
    void writeKeyedRows(ItemKind kind, const Map& old, const Map& next, Encode encode) {
        if (&old == &next) return;  // copies that share one map hold the same rows
        auto less = next.key_comp();
        auto o = old.begin();
        auto n = next.begin();
        while (o != old.end() || n != next.end()) {
            if (n == next.end() || (o != old.end() && less(o->first, n->first))) {
                database_.deleteRow(kind, rowID(o->first));
                ++o;
            } else if (o == old.end() || less(n->first, o->first)) {
                write(kind, rowID(n->first), 0, encode(n->second));
                ++n;
            } else {
                if (!(o->second == n->second)) write(kind, rowID(n->first), 0, encode(n->second));
                ++o;
                ++n;
            }
        }
    }

    // Chunks both maps share hold the same rows: only the others are compared.
    template <class T, class Encode>
    void writeKeyedRows(ItemKind kind, const ChunkedCowMap<std::string, T>& old,
                        const ChunkedCowMap<std::string, T>& next, Encode encode) {
        using Entry = typename ChunkedCowMap<std::string, T>::value_type;
        ChunkedCowMap<std::string, T>::forEachDifference(old, next, [&](const Entry* before, const Entry* after) {
            if (!after) {
                database_.deleteRow(kind, before->first);
            } else if (!before || !(before->second == after->second)) {
                write(kind, after->first, 0, encode(after->second));
            }
        });
    }

    template <class Set>
    void writeMarkerRows(ItemKind kind, const Set& old, const Set& next) {
        static const std::string empty;
        auto less = next.key_comp();
        auto o = old.begin();
        auto n = next.begin();
        while (o != old.end() || n != next.end()) {
            if (n == next.end() || (o != old.end() && less(*o, *n))) {
                database_.deleteRow(kind, rowID(*o));
                ++o;
            } else if (o == old.end() || less(*n, *o)) {
                write(kind, rowID(*n), 0, empty);
                ++n;
            } else {
                ++o;
                ++n;
            }
        }
    }

    // One row per opened book, plus the marker row that says the set exists at all.
    void writeOpenedRows(const std::optional<CowSet<UUID>>& old, const std::optional<CowSet<UUID>>& next) {
        if (!(old && next && old->sharesStorageWith(*next)))
            writeMarkerRows(ItemKind::opened, old ? old->get() : noBooks, next ? next->get() : noBooks);
        if (old && !next) database_.deleteRow(ItemKind::opened, rowIDs::tracking);
        if (next && !old) write(ItemKind::opened, rowIDs::tracking, 0, std::string());
    }

    void writeSyncRows(const LibrarySyncState* old, const LibrarySyncState* next) {
        writeSingleRow(
            rowIDs::header, old != nullptr, next != nullptr,
            [&] { return SyncHeader::of(*old) == SyncHeader::of(*next); },
            [&] { return encodeRowValue(SyncHeader::of(*next)); });

        auto hasEngine = [](const LibrarySyncState* state) { return state && state->engineState.has_value(); };
        writeSingleRow(
            rowIDs::engine, hasEngine(old), hasEngine(next), [&] { return *old->engineState == *next->engineState; },
            [&]() -> const Bytes& { return *next->engineState; });

        auto hasConflicts = [](const LibrarySyncState* state) { return state && !state->conflicts.empty(); };
        writeSingleRow(
            rowIDs::conflicts, hasConflicts(old), hasConflicts(next), [&] { return old->conflicts == next->conflicts; },
            [&] { return encodeRowValue(next->conflicts); });

        auto hasCollection = [](const LibrarySyncState* state) {
            return state && (state->unreferencedSince || state->collectedChunks);
        };
        writeSingleRow(
            rowIDs::collection, hasCollection(old), hasCollection(next),
            [&] {
                return old->unreferencedSince == next->unreferencedSince &&
                       old->collectedChunks == next->collectedChunks;
            },
            [&] { return encodeRowValue(ChunkCollection::of(*next)); });

        auto hasCovers = [](const LibrarySyncState* state) {
            return state && (state->installedCovers || state->coverUploads || state->retiredCovers);
        };
        writeSingleRow(
            rowIDs::covers, hasCovers(old), hasCovers(next),
            [&] {
                return old->installedCovers == next->installedCovers && old->coverUploads == next->coverUploads &&
                       old->retiredCovers == next->retiredCovers;
            },
            [&] { return encodeRowValue(CoverBookkeeping::of(*next)); });
    }

    template <class Equal, class Encode>
    void writeSingleRow(std::string_view id, bool oldPresent, bool newPresent, Equal equal, Encode encode) {
        if (!newPresent) {
            if (oldPresent) database_.deleteRow(ItemKind::sync, id);
            return;
        }
        if (oldPresent && equal()) return;
        write(ItemKind::sync, id, 0, encode());
    }

    // The value is encoded before the statement is touched, so an encoding failure leaves it alone.
    template <class Value>
    void write(ItemKind kind, std::string_view id, std::size_t index, const Value& value) {
        database_.upsertRow(kind, id, position(index), viewOf(value));
    }

    static std::int64_t position(std::size_t index) { return static_cast<std::int64_t>(index); }

    static std::string rowID(const UUID& id) { return id.uuidString(); }
    static const std::string& rowID(const std::string& id) { return id; }

    CatalogDatabase& database_;
};

// ---- Saving -----------------------------------------------------------------------------------

void CatalogDatabase::save(Catalog catalog) {
    requireOwningThread();
    rowsWritten_ = 0;
    execute(sql::beginImmediate);
    bool idsKept = false;
    try {
        idsKept = writeCatalogChanges(catalog);
        execute(sql::commit);
    } catch (...) {
        sqlite3_exec(connection_.db, sql::rollback, nullptr, nullptr, nullptr);
        throw;
    }
    saved_ = std::move(catalog);
    savedPositions_.reset();  // every stored record now stands at its index
    if (!idsKept) savedBookIDsUnique_.reset();
}

namespace {
bool bookIDsUnique(const ChunkedCowVector<Book>& books) {
    std::unordered_set<UUID> seen;
    seen.reserve(books.size());
    for (const Book& book : books) {
        if (!seen.insert(book.id).second) return false;
    }
    return true;
}
}  // namespace

bool CatalogDatabase::writeCatalogChanges(const Catalog& catalog) {
    std::int64_t version = readIntegerPragma(sql::dataVersion);
    if (version != dataVersion_) {
        // Another connection committed: what this connection remembers may be stale.
        saved_.reset();
        savedPositions_.reset();
        savedBookIDsUnique_.reset();
        dataVersion_ = version;
    }
    CatalogRowWriter writer(*this);
    if (saved_) {
        if (!savedBookIDsUnique_) savedBookIDsUnique_ = bookIDsUnique(saved_->books);
        return writer.writeRowDifferences(catalog, *saved_, savedPositions_ ? &*savedPositions_ : nullptr,
                                          *savedBookIDsUnique_);
    }
    // Read inside the write transaction, so this is exactly what the file holds.
    StoredPositions positions;
    Catalog current = readCatalogRows(&positions);
    writer.writeRowDifferences(catalog, current, &positions, false);
    return false;  // the file's ids are not known to be unique
}

// ---- Row statements ---------------------------------------------------------------------------

void CatalogDatabase::bindKindAndID(sqlite3_stmt* statement, ItemKind kind, std::string_view id) {
    std::string_view kindName = itemKindName(kind);
    // Bound with their lengths, so an id holding a zero byte is stored whole.
    int result = sqlite3_bind_text64(statement, 1, kindName.data(), kindName.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (result != SQLITE_OK) throwStorage(result);
    result = sqlite3_bind_text64(statement, 2, id.data(), id.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (result != SQLITE_OK) throwStorage(result);
}

void CatalogDatabase::runRowStatement(sqlite3_stmt* statement) {
    int result = sqlite3_step(statement);
    if (result != SQLITE_DONE) throwStorage(result);
    ++rowsWritten_;
}

void CatalogDatabase::upsertRow(ItemKind kind, std::string_view id, std::int64_t position, ByteView value) {
    sqlite3_stmt* statement = preparedStatement(sql::upsertItem);
    StatementReset reset{statement, true};
    bindKindAndID(statement, kind, id);
    int result = sqlite3_bind_int64(statement, 3, position);
    if (result != SQLITE_OK) throwStorage(result);
    // The column is NOT NULL: no bytes are stored as a zero-length blob, never as null.
    result = value.empty() ? sqlite3_bind_zeroblob(statement, 4, 0)
                           : sqlite3_bind_blob64(statement, 4, value.data(), value.size(), SQLITE_TRANSIENT);
    if (result != SQLITE_OK) throwStorage(result);
    runRowStatement(statement);
}

void CatalogDatabase::deleteRow(ItemKind kind, std::string_view id) {
    sqlite3_stmt* statement = preparedStatement(sql::deleteItem);
    StatementReset reset{statement, true};
    bindKindAndID(statement, kind, id);
    runRowStatement(statement);
}

void CatalogDatabase::updateRowPosition(ItemKind kind, std::string_view id, std::int64_t position) {
    sqlite3_stmt* statement = preparedStatement(sql::moveItem);
    StatementReset reset{statement, true};
    bindKindAndID(statement, kind, id);
    int result = sqlite3_bind_int64(statement, 3, position);
    if (result != SQLITE_OK) throwStorage(result);
    runRowStatement(statement);
}

}  // namespace quillary::catalog
