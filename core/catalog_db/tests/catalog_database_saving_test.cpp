// The differential save: which rows a save writes, and that the file always holds what the
// connection believes it holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "base/chunked_cow_map.h"
#include "base/json.h"
#include "base/step_hook.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/catalog_rows.h"
#include "core/catalog_db/sync_projection.h"
#include "core/catalog_db/tests/catalog_database_support.h"
#include "core/sync_state/catalog_error.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using testing::book;
using testing::pagesOf;
using testing::RawConnection;
using testing::Row;
using testing::TemporaryFolder;
using testing::uuid;

std::string idOf(int n) { return uuid(n).uuidString(); }

// Books 1–3 (book 2 with web pages), a collection, two tags, normalised arrangements, an opened
// book, a removed download and a sync state with a row of every kind.
Catalog savingCatalog() {
    Catalog catalog;
    catalog.books = {book(1, "One"), book(2, "Two"), book(3, "Three")};
    catalog.books[1].format = BookFormat::epub;
    catalog.books[1].webPages = pagesOf({"a.xhtml", "b.xhtml"});
    Shelf shelf;
    shelf.id = uuid(100);
    shelf.title = "Shelf";
    catalog.shelves = {shelf};
    catalog.books[0].shelfIDs = {shelf.id};
    catalog.tags = {BookTag::make(uuid(200), "red"), BookTag::make(uuid(201), "blue")};
    catalog.normalizeArrangements();
    catalog.openedBooks = std::set<UUID>{uuid(1)};
    catalog.removedDownloads[uuid(3)] = RemovedDownload::make("account", BookFormat::pdf);

    LibrarySyncState state;
    state.deviceID = "device-a";
    state.counter = 9;
    state.documents["book." + idOf(1)] = SyncDocument::create("book." + idOf(1));
    state.documents["book." + idOf(1)].fields["title"] = testing::valueOf("\"One\"", 1, "device-a");
    state.documents["book." + idOf(2)] = SyncDocument::create("book." + idOf(2));
    state.pending = {"book." + idOf(2)};
    state.systemFields["book." + idOf(1)] = Bytes{1, 2, 3};
    state.engineState = Bytes{9, 9};
    state.uploadedChunks = {"chunk-a"};
    state.conflicts = {SyncConflict{"book." + idOf(1), "title", testing::valueOf("\"Uno\"", 1, "device-b")}};
    state.collectedChunks = std::set<std::string>{"chunk-old"};
    state.coverUploads = std::set<std::string>{"cover-a"};
    catalog.syncState = state;
    return catalog;
}

class CatalogDatabaseSavingTest : public ::testing::Test {
protected:
    void SetUp() override {
        { CatalogDatabase create(folder.path()); }
        raw = std::make_unique<RawConnection>(file());
        // Every insert, value write and delete the saves make, in order.
        raw->execute("CREATE TABLE log(entry TEXT)");
        raw->execute(
            "CREATE TRIGGER logInsert AFTER INSERT ON item BEGIN "
            "INSERT INTO log VALUES('insert ' || new.kind || ' ' || new.id); END");
        raw->execute(
            "CREATE TRIGGER logValue AFTER UPDATE OF value ON item BEGIN "
            "INSERT INTO log VALUES('value ' || new.kind || ' ' || new.id); END");
        raw->execute(
            "CREATE TRIGGER logDelete AFTER DELETE ON item BEGIN "
            "INSERT INTO log VALUES('delete ' || old.kind || ' ' || old.id); END");
        database = std::make_unique<CatalogDatabase>(folder.path());
    }

    std::filesystem::path file() const { return folder.path() / "library.sqlite"; }

    // Saves and answers the values written and rows deleted, in order.
    std::vector<std::string> saveLogged(const Catalog& catalog) {
        std::int64_t mark = raw->integer("SELECT coalesce(max(rowid), 0) FROM log");
        database->save(catalog);
        return raw->texts("SELECT entry FROM log WHERE rowid > " + std::to_string(mark) + " ORDER BY rowid");
    }

    std::int64_t positionOf(std::string_view kind, std::string_view id) { return raw->row(kind, id)->position; }

    Catalog reload() {
        CatalogDatabase fresh(folder.path());
        return fresh.load();
    }

    TemporaryFolder folder;
    std::unique_ptr<RawConnection> raw;
    std::unique_ptr<CatalogDatabase> database;
};

TEST_F(CatalogDatabaseSavingTest, FirstSaveWritesEveryRowAndASecondWritesNothing) {
    Catalog catalog = savingCatalog();
    database->save(catalog);
    // 3 books, 1 pages, 1 shelf, 2 arrangements, 2 tags, 1 removed download, 2 opened, 5 sync,
    // 2 documents, 1 pending, 1 system fields, 1 chunk.
    EXPECT_EQ(database->rowsWritten(), 22);
    EXPECT_EQ(raw->rowCount(), 22);
    EXPECT_EQ(database->saved(), catalog);

    database->save(catalog);
    EXPECT_EQ(database->rowsWritten(), 0);

    // The same holds on a new connection that loaded the file.
    CatalogDatabase other(folder.path());
    Catalog loaded = other.load();
    EXPECT_EQ(loaded, catalog);
    other.save(loaded);
    EXPECT_EQ(other.rowsWritten(), 0);
}

TEST_F(CatalogDatabaseSavingTest, OneChangedTitleWritesOneBookRow) {
    Catalog catalog = savingCatalog();
    database->save(catalog);
    catalog.books[1].title = "Deux";
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"value book " + idOf(2)});
    EXPECT_EQ(database->rowsWritten(), 1);
    EXPECT_EQ(reload(), catalog);
}

TEST_F(CatalogDatabaseSavingTest, PagesChangeOnlyThePagesRow) {
    Catalog catalog = savingCatalog();
    database->save(catalog);

    catalog.books[1].webPages = pagesOf({"a.xhtml", "b.xhtml", "c.xhtml"});
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"value pages " + idOf(2)});

    catalog.books[0].webPages = pagesOf({"x.xhtml"});
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"insert pages " + idOf(1)});

    catalog.books[1].webPages.reset();
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"delete pages " + idOf(2)});
    EXPECT_EQ(database->rowsWritten(), 1);
    EXPECT_EQ(reload(), catalog);
}

TEST_F(CatalogDatabaseSavingTest, MovingTheLastBookToTheFrontMovesRowsWithoutWritingValues) {
    Catalog catalog = savingCatalog();
    database->save(catalog);
    Book last = catalog.books.back();
    catalog.books.pop_back();
    catalog.books.insert(catalog.books.begin(), std::move(last));

    EXPECT_TRUE(saveLogged(catalog).empty());  // no value written, nothing inserted or deleted
    EXPECT_EQ(database->rowsWritten(), 3);
    EXPECT_EQ(positionOf("book", idOf(3)), 0);
    EXPECT_EQ(positionOf("book", idOf(1)), 1);
    EXPECT_EQ(positionOf("book", idOf(2)), 2);
    EXPECT_EQ(reload(), catalog);
}

TEST_F(CatalogDatabaseSavingTest, RemovingABookDeletesItsRowsAndMovesTheRestDown) {
    Catalog catalog = savingCatalog();
    catalog.books.push_back(book(4, "Four"));
    catalog.normalizeArrangements();
    database->save(catalog);

    catalog.books.erase(catalog.books.begin() + 1);  // book 2, with pages
    std::vector<std::string> log = saveLogged(catalog);
    EXPECT_EQ(log, (std::vector<std::string>{"delete book " + idOf(2), "delete pages " + idOf(2)}));
    EXPECT_EQ(database->rowsWritten(), 4);  // two deletes, two moves
    EXPECT_EQ(positionOf("book", idOf(3)), 1);
    EXPECT_EQ(positionOf("book", idOf(4)), 2);
    EXPECT_EQ(reload().books, catalog.books);
}

TEST_F(CatalogDatabaseSavingTest, LibraryArrangementIsStoredAsLibraryAndMovesBehindANewOne) {
    Catalog catalog;
    catalog.normalizeArrangements();
    database->save(catalog);
    EXPECT_EQ(positionOf("arrangement", "library"), 0);

    BookArrangement collection;
    collection.shelfID = uuid(100);
    catalog.arrangements.insert(catalog.arrangements.begin(), collection);
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"insert arrangement " + idOf(100)});
    EXPECT_EQ(database->rowsWritten(), 2);
    EXPECT_EQ(positionOf("arrangement", idOf(100)), 0);
    EXPECT_EQ(positionOf("arrangement", "library"), 1);
}

TEST_F(CatalogDatabaseSavingTest, OpenedBooksMarkerFollowsThePresenceOfTheSet) {
    Catalog catalog;
    database->save(catalog);

    catalog.openedBooks = std::set<UUID>();
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"insert opened tracking"});
    catalog.openedBooks->insert(uuid(5));
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"insert opened " + idOf(5)});
    catalog.openedBooks.reset();
    std::vector<std::string> log = saveLogged(catalog);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"delete opened " + idOf(5), "delete opened tracking"}));
    EXPECT_EQ(raw->rowCount(), 0);
}

TEST_F(CatalogDatabaseSavingTest, SyncRowsComeAndGoWithTheirFields) {
    Catalog catalog = savingCatalog();
    database->save(catalog);

    catalog.syncState->conflicts.clear();
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"delete sync conflicts"});

    catalog.syncState->counter = 10;
    catalog.syncState->documents["book." + idOf(2)].fields["title"] = testing::valueOf("\"Two\"", 10, "device-a");
    EXPECT_EQ(saveLogged(catalog),
              (std::vector<std::string>{"value sync header", "value syncDocument book." + idOf(2)}));

    catalog.syncState.reset();
    std::vector<std::string> log = saveLogged(catalog);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log,
              (std::vector<std::string>{"delete sync collection", "delete sync covers", "delete sync engine",
                                        "delete sync header", "delete syncDocument book." + idOf(1),
                                        "delete syncDocument book." + idOf(2), "delete syncPending book." + idOf(2),
                                        "delete syncSystemFields book." + idOf(1), "delete uploadedChunk chunk-a"}));
    EXPECT_FALSE(reload().syncState.has_value());
}

TEST_F(CatalogDatabaseSavingTest, ZeroByteValuesAreStoredAsEmptyBlobs) {
    Catalog catalog;
    catalog.syncState.emplace();
    catalog.syncState->engineState = Bytes{};
    catalog.syncState->systemFields["record"] = Bytes{};
    database->save(catalog);
    EXPECT_EQ(raw->integer("SELECT count(*) FROM item WHERE value IS NULL"), 0);
    EXPECT_EQ(raw->text("SELECT typeof(value) FROM item WHERE kind = 'sync' AND id = 'engine'"), "blob");
    EXPECT_EQ(reload().syncState, catalog.syncState);
}

// Record text never becomes SQL: ids and values with quotes and zero bytes are stored whole.
TEST_F(CatalogDatabaseSavingTest, IdsAndValuesAreBoundNotSpliced) {
    Catalog catalog;
    catalog.syncState.emplace();
    std::string hostile = "x'); DROP TABLE item; --";
    std::string withZero("a\0b", 3);
    catalog.syncState->pending = {hostile, withZero, "a"};
    catalog.syncState->systemFields[hostile] = toBytes(hostile);
    database->save(catalog);
    EXPECT_EQ(database->rowsWritten(), 5);
    EXPECT_EQ(reload().syncState, catalog.syncState);
}

// Duplicate keys: only the first record of a key is stored, whichever path the save takes, so
// a reload answers the records that were stored.
TEST_F(CatalogDatabaseSavingTest, FirstRecordOfARepeatedKeyWinsOnEveryPath) {
    Catalog catalog;
    Book first = book(1, "First");
    first.webPages = pagesOf({"first.xhtml"});
    Book second = book(1, "Second");
    second.webPages = pagesOf({"second.xhtml"});
    catalog.books = {first, book(2, "Other"), second};
    database->save(catalog);  // new rows
    EXPECT_EQ(reload().books, (std::vector<Book>{first, book(2, "Other")}));

    // Same length and keys: only the later duplicate changed, so nothing is written.
    catalog.books[2].title = "Second again";
    catalog.books[2].webPages = pagesOf({"again.xhtml"});
    EXPECT_TRUE(saveLogged(catalog).empty());
    EXPECT_EQ(reload().books, (std::vector<Book>{first, book(2, "Other")}));

    // The first changes, the duplicate stays: the first is written.
    catalog.books[0].title = "First changed";
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"value book " + idOf(1)});
    EXPECT_EQ(reload().books[0].title, "First changed");

    // General path: a reordered list with the duplicate in front of nothing new.
    Book third = book(3, "Third");
    catalog.books.insert(catalog.books.begin(), third);
    database->save(catalog);
    std::vector<Book> expected = {third, catalog.books[1], book(2, "Other")};
    EXPECT_EQ(reload().books, expected);
}

// Saves remember that the stored ids are unique only while the ids stay at their indices: a book
// that takes another's id in place makes the next saves look for earlier books of its id again.
TEST_F(CatalogDatabaseSavingTest, ABookTakingAnotherBooksIDInPlaceStaysUnstored) {
    Catalog catalog;
    catalog.books = {book(1, "First"), book(2, "Second"), book(3, "Third")};
    database->save(catalog);
    catalog.books[2].title = "Third changed";  // ids in place: only that row
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"value book " + idOf(3)});

    catalog.books[1].id = catalog.books[0].id;  // same length, another id at one index
    database->save(catalog);
    EXPECT_EQ(reload().books, (std::vector<Book>{book(1, "First"), catalog.books[2]}));

    // The repeated id changes again where it stands: still not stored, the first keeps its row.
    catalog.books[1].title = "Second, renamed";
    EXPECT_TRUE(saveLogged(catalog).empty());
    EXPECT_EQ(reload().books, (std::vector<Book>{book(1, "First"), catalog.books[2]}));
    catalog.books[0].title = "First, renamed";
    EXPECT_EQ(saveLogged(catalog), std::vector<std::string>{"value book " + idOf(1)});
    EXPECT_EQ(reload().books[0].title, "First, renamed");
}

// A file whose positions have gaps (a skipped repeated key leaves one): the saves that follow
// a load or a fresh reading still put every row where its record stands.
TEST_F(CatalogDatabaseSavingTest, PositionsWithGapsAreTakenAsTheyAreStored) {
    Book a = book(5, "A"), b = book(9, "B"), c = book(1, "C");
    raw->insert("book", a.id.uuidString(), 0, encodeBookRow(a));
    raw->insert("book", b.id.uuidString(), 2, encodeBookRow(b));

    CatalogDatabase loaded(folder.path());
    Catalog catalog = loaded.load();
    ASSERT_EQ(catalog.books, (std::vector<Book>{a, b}));
    catalog.books.push_back(c);
    loaded.save(catalog);
    EXPECT_EQ(reload().books, (std::vector<Book>{a, b, c}));

    raw->execute("UPDATE item SET position = 7 WHERE kind = 'book' AND id = '" + c.id.uuidString() + "'");
    raw->insert("book", book(8, "D").id.uuidString(), 5, encodeBookRow(book(8, "D")));
    catalog.books.push_back(book(3, "E"));  // read afresh: D goes, E comes last
    loaded.save(catalog);
    EXPECT_EQ(reload().books, catalog.books);
    EXPECT_EQ(positionOf("book", c.id.uuidString()), 2);
}

// ---- Other connections and failures -----------------------------------------------------------

TEST_F(CatalogDatabaseSavingTest, CommitByAnotherConnectionForcesAFreshReading) {
    Catalog catalog = savingCatalog();
    database->save(catalog);
    std::int64_t versionBefore = database->dataVersion();

    {
        CatalogDatabase other(folder.path());
        Catalog theirs = other.load();
        theirs.books[0].title = "Theirs";
        theirs.tags.push_back(BookTag::make(uuid(300), "green"));
        theirs.syncState->pending.insert("book." + idOf(3));
        other.save(theirs);
    }
    // Rows the reading skips are not the save's to delete.
    raw->insert("note", "n", 0, "{}");
    raw->insert("sync", "extra", 0, "{}");
    raw->insert("pages", idOf(77), 0, "[]");

    catalog.books[1].title = "Mine";
    std::vector<std::string> log = saveLogged(catalog);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"delete syncPending book." + idOf(3), "delete tag " + idOf(300),
                                             "value book " + idOf(1), "value book " + idOf(2)}));
    EXPECT_NE(database->dataVersion(), versionBefore);
    EXPECT_EQ(database->saved(), catalog);
    EXPECT_EQ(reload(), catalog);
    EXPECT_TRUE(raw->row("note", "n").has_value());
    EXPECT_TRUE(raw->row("sync", "extra").has_value());
    EXPECT_TRUE(raw->row("pages", idOf(77)).has_value());
}

TEST_F(CatalogDatabaseSavingTest, DamagedRowFoundByAFreshReadingFailsTheSaveAndDeletesNothing) {
    Catalog catalog = savingCatalog();
    database->save(catalog);
    raw->insert("removedDownload", "x", 0, encodeRowValue(RemovedDownload::make("account", BookFormat::pdf)));
    std::vector<Row> before = raw->rows();

    catalog.books.clear();
    try {
        database->save(catalog);
        FAIL() << "the save succeeded";
    } catch (const CatalogError& error) {
        EXPECT_EQ(error.kind(), CatalogError::Kind::storage);
        EXPECT_EQ(error.code(), SQLITE_CORRUPT);
    }
    EXPECT_EQ(raw->rows(), before);
}

TEST_F(CatalogDatabaseSavingTest, EncodingFailureRollsBackAndTheNextSaveWritesTheSameDifferences) {
    Catalog catalog = savingCatalog();
    database->save(catalog);
    std::vector<Row> before = raw->rows();

    Catalog changed = catalog;
    changed.books[0].title = "Changed";
    changed.books[1].addedAt = Date(std::numeric_limits<double>::quiet_NaN());  // no JSON for that
    EXPECT_THROW(database->save(changed), json::Error);
    EXPECT_EQ(database->rowsWritten(), 1);  // the first book, rolled back
    EXPECT_EQ(raw->rows(), before);
    EXPECT_EQ(database->saved(), catalog);

    changed.books[1].addedAt = Date(1);
    database->save(changed);
    EXPECT_EQ(database->rowsWritten(), 2);
    EXPECT_EQ(reload(), changed);
}

TEST_F(CatalogDatabaseSavingTest, BusyFileRollsBackAndTheSaveSucceedsOnceItIsFree) {
    Catalog catalog = savingCatalog();
    database->save(catalog);
    std::vector<Row> before = raw->rows();

    RawConnection other(file());
    other.execute("BEGIN IMMEDIATE");
    Catalog changed = catalog;
    changed.books[0].title = "Changed";
    try {
        database->save(changed);
        FAIL() << "the save succeeded";
    } catch (const CatalogError& error) {
        EXPECT_EQ(error.kind(), CatalogError::Kind::storage);
        EXPECT_EQ(error.code(), SQLITE_BUSY);
        EXPECT_FALSE(error.message().empty());
    }
    EXPECT_EQ(database->rowsWritten(), 0);
    EXPECT_EQ(database->saved(), catalog);
    other.execute("ROLLBACK");
    EXPECT_EQ(raw->rows(), before);

    database->save(changed);
    EXPECT_EQ(database->rowsWritten(), 1);
    EXPECT_EQ(reload(), changed);
}

// Documents decoded from deferred chunks, counted by the step their decoding reaches.
std::atomic<std::size_t> decodedDocuments = 0;
void countDecodedDocuments(SyncDocumentsDecoded step) { decodedDocuments += step.count; }

// A load leaves the sync documents undecoded. A save after books were edited, their documents
// projected, decodes only the chunks of the edited documents, writes exactly those documents and
// deletes none; the file then holds the edited catalog whole.
TEST_F(CatalogDatabaseSavingTest, AfterALoadASaveWritesExactlyTheChangedDocumentsAndDecodesOnlyTheirChunks) {
    Catalog catalog;
    for (int n = 1; n <= 600; ++n) catalog.books.push_back(book(n, "Book " + std::to_string(n)));
    catalog.normalizeArrangements();
    LibrarySyncState state;
    state.deviceID = "device-a";
    projectToSync(Catalog(), catalog, state);
    catalog.syncState = std::move(state);
    database->save(catalog);

    decodedDocuments = 0;
    test_hooks::setStepHook<SyncDocumentsDecoded>(&countDecodedDocuments);
    database = std::make_unique<CatalogDatabase>(folder.path());
    const Catalog loaded = database->load();
    EXPECT_EQ(decodedDocuments, 0u);
    ASSERT_TRUE(loaded.syncState);
    EXPECT_EQ(loaded.syncState->documents.size(), catalog.syncState->documents.size());
    EXPECT_GT(loaded.syncState->documents.unmadeChunkCount(), 8u);
    EXPECT_TRUE(loaded.syncState->documents.contains(bookDocumentID(uuid(600))));

    Catalog edited = loaded;
    edited.books.mutate(9).title = "Edited";  // book 10
    edited.books.mutate(399).rating = 4;      // book 400
    projectToSync(loaded, edited, *edited.syncState);
    std::vector<std::string> documentRows;
    for (const std::string& entry : saveLogged(edited)) {
        EXPECT_NE(entry.rfind("delete ", 0), 0u) << entry;
        if (entry.find(" syncDocument ") != std::string::npos) documentRows.push_back(entry);
    }
    std::sort(documentRows.begin(), documentRows.end());
    EXPECT_EQ(documentRows, (std::vector<std::string>{"value syncDocument " + bookDocumentID(uuid(10)),
                                                      "value syncDocument " + bookDocumentID(uuid(400))}));
    EXPECT_GT(decodedDocuments, 0u);
    EXPECT_LE(decodedDocuments, (2 * ChunkedCowMap<std::string, SyncDocument>::maxChunkSize));
    test_hooks::setStepHook<SyncDocumentsDecoded>(nullptr);

    EXPECT_EQ(reload(), edited);
    EXPECT_EQ(database->saved(), edited);
    database->save(edited);
    EXPECT_EQ(database->rowsWritten(), 0);
}

// A document row is checked at the load as its decoding would be: a damaged row fails the load
// with the decoding's own error, and a row in a form only the parser reads (other key order,
// white space, an extra key) loads, undecoded until used, as the same document.
TEST_F(CatalogDatabaseSavingTest, DocumentRowsAreCheckedAtTheLoadAsDecodingWouldCheckThem) {
    const std::string id = bookDocumentID(uuid(1));
    SyncDocument document = SyncDocument::create(id);
    document.fields["title"] = testing::valueOf("\"One\"", 3, "device-a");
    Catalog catalog;
    catalog.syncState.emplace();
    catalog.syncState->deviceID = "device-a";
    catalog.syncState->documents[id] = document;
    database->save(catalog);
    const std::string stored = raw->row("syncDocument", id)->value;
    const Json parsed = json::parse(stored);
    Json fieldsFirst = Json::object();
    fieldsFirst["fields"] = parsed.at("fields");
    fieldsFirst["id"] = id;
    fieldsFirst["version"] = 1;
    const std::string value = json::writeCompact(parsed.at("fields").at("title"));

    struct Case {
        const char* name;
        std::string value;
        std::optional<json::ErrorKind> error;  // none: loads as its decoding reads it
    };
    const std::string head = R"({"version":1,"id":")" + id + R"(","fields":)";
    const std::vector<Case> cases = {
        {"as stored", stored, std::nullopt},
        {"spaced", " " + stored + " ", std::nullopt},
        {"extra key", R"({"extra":[1,2],)" + stored.substr(1), std::nullopt},
        {"fields first", json::writeCompact(fieldsFirst), std::nullopt},
        {"field twice", head + R"({"a":)" + value + R"(,"a":)" + value + "}}", std::nullopt},
        {"no fields", R"({"version":1,"id":")" + id + R"("})", json::ErrorKind::keyNotFound},
        {"not Base64", head + R"({"a":{"data":"*","clock":{"counter":1,"device":"d"}}}})",
         json::ErrorKind::dataCorrupted},
    };
    for (const Case& rowCase : cases) {
        SCOPED_TRACE(rowCase.name);
        raw->execute("DELETE FROM item WHERE kind = 'syncDocument'");
        raw->insert("syncDocument", id, 0, rowCase.value);
        CatalogDatabase fresh(folder.path());
        std::optional<Catalog> loaded;
        std::optional<json::ErrorKind> error;
        try {
            loaded = fresh.load();
        } catch (const json::Error& failure) {
            error = failure.kind();
        }
        if (!rowCase.error) {
            ASSERT_TRUE(loaded) << "the load failed";
            // What the full decoding of the row reads, the deferred one reads too.
            EXPECT_EQ(loaded->syncState->documents.at(id),
                      decodeStoredRow<SyncDocument>(ItemKind::syncDocument, id, rowCase.value));
        } else {
            EXPECT_EQ(error, rowCase.error);
            EXPECT_THROW(decodeStoredRow<SyncDocument>(ItemKind::syncDocument, id, rowCase.value), json::Error);
        }
    }
}

}  // namespace
}  // namespace quillary::catalog
