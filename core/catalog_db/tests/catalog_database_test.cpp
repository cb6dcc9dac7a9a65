// Opening the catalog database file and loading the catalog from its rows.

#include "core/catalog_db/catalog_database.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "base/json.h"
#include "base/json_depth.h"
#include "core/sync_state/catalog_error.h"
#include "core/catalog_db/catalog_rows.h"
#include "core/catalog_db/tests/catalog_database_support.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using testing::book;
using testing::pagesOf;
using testing::RawConnection;
using testing::Row;
using testing::TemporaryFolder;
using testing::uuid;

// Raw connections and `CatalogDatabase` must meet in the same file, so this name has to match the
// one `url()` gives for a folder.
std::filesystem::path databaseFile(const TemporaryFolder& folder) { return folder.path() / "library.sqlite"; }

// Runs the action and hands back its `CatalogError` for the caller to check. An exception of
// another type is not caught here and fails the test by leaving it.
template <class F>
CatalogError catalogErrorOf(F&& action) {
    try {
        action();
    } catch (const CatalogError& error) {
        return error;
    }
    // `FAIL()` would return without a value, which this function can't do. `ADD_FAILURE()` records
    // the failure and goes on, so the caller gets a stand-by error with code -1 instead of a real
    // one.
    ADD_FAILURE() << "no CatalogError was thrown";
    return CatalogError::storage(-1, "none");
}

// The id goes between the quotes of the title's value unescaped, so it must hold no quote or
// backslash. The same id and counter give an equal document, which lets tests build the expected
// one a second time.
SyncDocument documentNamed(const std::string& id, std::int64_t counter) {
    SyncDocument document = SyncDocument::create(id);
    document.fields["title"] = testing::valueOf("\"" + id + "\"", counter, "device-a");
    return document;
}

// ---- Opening ----------------------------------------------------------------------------------

TEST(CatalogDatabaseOpeningTest, CreatesMissingFoldersAndANewSchema) {
    TemporaryFolder folder;
    // None of the three folders exists yet, so the opening has to make the whole chain and not
    // just the last folder.
    std::filesystem::path library = folder.path() / "a" / "b" / "Quillary";
    {
        // The inner scope closes the database before the raw connection looks at the file, so the
        // checks below see what is left on disk.
        CatalogDatabase database(library);
        EXPECT_EQ(database.url(), library / "library.sqlite");
        ASSERT_TRUE(database.saved().has_value());
        EXPECT_EQ(*database.saved(), Catalog());  // a new table is known to be empty
    }
    ASSERT_TRUE(std::filesystem::exists(library / "library.sqlite"));
    RawConnection raw(library / "library.sqlite");
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 1);
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'item'"),
              "CREATE TABLE item(kind TEXT NOT NULL, id TEXT NOT NULL, position INTEGER NOT NULL, value BLOB NOT "
              "NULL, PRIMARY KEY(kind, id))");
    EXPECT_EQ(raw.rowCount(), 0);
}

TEST(CatalogDatabaseOpeningTest, ReopeningKeepsTheRowsAndForgetsTheSavedCatalog) {
    TemporaryFolder folder;
    Catalog catalog;
    catalog.books = {book(1, "One"), book(2, "Two")};
    {
        CatalogDatabase database(folder.path());
        database.save(catalog);
    }
    // The raw connection is a temporary that closes at the end of the statement. Only the copied
    // rows live on, so no second connection is open during the reopening.
    std::vector<Row> before = RawConnection(databaseFile(folder)).rows();

    CatalogDatabase reopened(folder.path());
    // An opened file that already has its schema gives no saved catalog until `load()` has read
    // the rows. That differs from a new file, whose saved catalog is known to be the empty one.
    EXPECT_FALSE(reopened.saved().has_value());
    // Compared before `load()` is called, so this shows that opening alone changes no row.
    EXPECT_EQ(RawConnection(databaseFile(folder)).rows(), before);
    Catalog loaded = reopened.load();
    EXPECT_EQ(loaded.books, catalog.books);
    EXPECT_EQ(reopened.saved()->books, catalog.books);
}

// A file without a schema version whose table holds rows was not left so by us (the schema is
// made in one transaction): it is refused and kept, never emptied. An empty leftover table is
// taken as it is.
TEST(CatalogDatabaseOpeningTest, VersionZeroFileWithRowsIsRefusedAndLeftAsItIs) {
    // The file is built by hand: right table, one row, and `user_version` still at SQLite's
    // default of 0.
    TemporaryFolder folder;
    const std::string createTable =
        "CREATE TABLE item(kind TEXT NOT NULL, id TEXT NOT NULL, position INTEGER NOT NULL, value BLOB NOT NULL, "
        "PRIMARY KEY(kind, id))";
    {
        RawConnection raw(databaseFile(folder));
        raw.execute(createTable);
        raw.insert("tag", uuid(1).uuidString(), 0, R"({"id":"00000000-0000-4000-8000-000000000001","name":"x"})");
    }
    std::vector<Row> before = RawConnection(databaseFile(folder)).rows();
    // The constructor itself has to throw; no `load()` is needed to find the rows.
    CatalogError error = catalogErrorOf([&] { CatalogDatabase database(folder.path()); });
    EXPECT_EQ(error.kind(), CatalogError::Kind::storage);
    // Other damage gives the same kind and code, so the message text checked next is what tells
    // this refusal apart.
    EXPECT_EQ(error.code(), SQLITE_CORRUPT);
    EXPECT_NE(error.message().find("rows but no schema version"), std::string::npos) << error.message();
    {
        RawConnection raw(databaseFile(folder));
        EXPECT_EQ(raw.rows(), before);
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
    }

    TemporaryFolder emptyFolder;
    // The temporary connection leaves the table without rows and without a version, the one
    // leftover form that is accepted.
    RawConnection(databaseFile(emptyFolder)).execute(createTable);
    CatalogDatabase database(emptyFolder.path());
    // With no rows there is nothing to lose: the saved catalog is known to be empty without a
    // load, and the version moves from 0 to 1.
    EXPECT_EQ(database.saved(), Catalog());
    EXPECT_EQ(RawConnection(databaseFile(emptyFolder)).integer("PRAGMA user_version"), 1);
}

// Two processes open a new library at once; one of them saves 50 books at once. The other one's
// opening must never empty what the first saved, however the two interleave.
TEST(CatalogDatabaseOpeningTest, RacingFirstOpenersNeverEmptyTheFirstOnesSave) {
    Catalog fifty;
    for (int index = 1; index <= 50; ++index) fifty.books.push_back(book(index, "Book " + std::to_string(index)));
    // Which process gets ahead depends on the scheduler, so one trial proves little. Each trial
    // starts with a new folder and so with a missing database file.
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        TemporaryFolder folder;
        int start[2];
        // The pipe is the starting gate. Both children block in `read` until the parent writes, so
        // the time taken by the forks doesn't give the first child a head start.
        ASSERT_EQ(pipe(start), 0);
        auto spawn = [&](bool saves) {
            // Separate processes are needed, not threads, because the race is between two openers
            // that share nothing but the file.
            const pid_t child = fork();
            // The parent returns here with the child's pid, or with -1 if the fork failed, which
            // the `ASSERT_GT` checks catch. The child goes on below and never returns from the
            // lambda.
            if (child != 0) return child;
            char go = 0;
            int code = 0;
            // Exit code 3 means that no start byte was read. The other codes are 0 for success, 4
            // for a lock that stayed busy and 2 for any other error.
            if (read(start[0], &go, 1) != 1) _exit(3);
            // A lock held past the busy timeout (a loaded machine) is a clear error, not a loss:
            // the saver tries again, as its owner would.
            for (int attempt = 0; attempt < 5; ++attempt) {
                try {
                    CatalogDatabase database(folder.path());
                    if (saves) {
                        // If the other process has already made the schema, this one opens an
                        // existing file and has no saved catalog, so it loads first to learn what
                        // the file holds. If it made the schema itself, the saved catalog is the
                        // empty one and the load is skipped.
                        if (!database.saved()) database.load();
                        database.save(fifty);
                    }
                    // Sets the code back, since an earlier busy attempt may have left it at 4.
                    code = 0;
                    break;
                } catch (const CatalogError& error) {
                    std::fprintf(stderr, "attempt %d: %s\n", attempt, error.what());
                    // Only a busy database is worth another attempt. After five busy ones the loop
                    // ends with the code still 4, and the parent reports the child as failed.
                    code = error.code() == SQLITE_BUSY ? 4 : 2;
                    if (code != 4) break;
                } catch (...) {
                    code = 2;
                    break;
                }
            }
            // `_exit` skips the exit handlers and static destructors that the child has inherited,
            // and the child must not go on into the rest of the test.
            _exit(code);
        };
        const pid_t saver = spawn(true);
        const pid_t opener = spawn(false);
        ASSERT_GT(saver, 0);
        ASSERT_GT(opener, 0);
        const char go[2] = {1, 1};
        // One byte for each child: both read a single byte, so neither can use up the other's
        // start signal.
        ASSERT_EQ(write(start[1], go, 2), 2);
        close(start[0]);
        close(start[1]);
        // Both children have to be finished before the parent opens the file; otherwise the check
        // could run before the save.
        for (pid_t child : {saver, opener}) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // A child killed by a signal has no exit code, so `WIFEXITED` has to hold before
            // `WEXITSTATUS` means anything.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child << " status " << status;
        }
        CatalogDatabase database(folder.path());
        // Only the books are compared, because loading also normalises the arrangements and
        // `fifty` was never normalised.
        EXPECT_EQ(database.load().books, fifty.books);
    }
}

TEST(CatalogDatabaseOpeningTest, NewerSchemaIsRefusedAndLeftUntouched) {
    TemporaryFolder folder;
    {
        RawConnection raw(databaseFile(folder));
        raw.execute(
            "CREATE TABLE item(kind TEXT NOT NULL, id TEXT NOT NULL, position INTEGER NOT NULL, "
            "value BLOB NOT NULL, PRIMARY KEY(kind, id))");
        // The row has a kind that no other test uses, so a change to it would show that the newer
        // file was touched before its version was respected.
        raw.insert("future", "x", 0, "{}");
        // Version 2 is one above the version 1 that a new file gets.
        raw.execute("PRAGMA user_version = 2");
    }
    CatalogError error = catalogErrorOf([&] { CatalogDatabase database(folder.path()); });
    EXPECT_EQ(error, CatalogError::unsupportedVersion());

    RawConnection raw(databaseFile(folder));
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
    EXPECT_EQ(raw.rows(), (std::vector<Row>{{"future", "x", 0, "{}"}}));
}

TEST(CatalogDatabaseOpeningTest, FileThatIsNoDatabaseFailsWithSQLitesCode) {
    TemporaryFolder folder;
    // The stream is a temporary, so the 4096 bytes are flushed and the file closed before the
    // database is opened. A file this long without SQLite's header is no new database, unlike an
    // empty one.
    std::ofstream(databaseFile(folder)) << std::string(4096, 'x');
    CatalogError error = catalogErrorOf([&] { CatalogDatabase database(folder.path()); });
    EXPECT_EQ(error.kind(), CatalogError::Kind::storage);
    EXPECT_EQ(error.code(), SQLITE_NOTADB);
    EXPECT_FALSE(error.message().empty());
}

// Another connection holding the write lock for longer than the busy timeout stops the schema
// creation; the next opening tries again.
TEST(CatalogDatabaseOpeningTest, WriteLockOfAnotherConnectionFailsSchemaCreationUntilReleased) {
    TemporaryFolder folder;
    RawConnection other(databaseFile(folder));
    // In WAL mode readers aren't blocked by a writer, so the opening can still read the file and
    // meets the lock when it has to write the schema.
    other.execute("PRAGMA journal_mode = WAL");
    // `BEGIN IMMEDIATE` takes the write lock at once, where a plain `BEGIN` would wait for the
    // first write.
    other.execute("BEGIN IMMEDIATE");

    // This statement takes as long as the busy timeout, since the lock isn't released while it
    // runs.
    CatalogError error = catalogErrorOf([&] { CatalogDatabase database(folder.path()); });
    EXPECT_EQ(error.kind(), CatalogError::Kind::storage);
    EXPECT_EQ(error.code(), SQLITE_BUSY);
    EXPECT_EQ(other.integer("PRAGMA user_version"), 0);

    // Frees the lock and writes nothing. The other connection stays open, which doesn't hinder the
    // second opening, and it then sees version 1 as well.
    other.execute("ROLLBACK");
    CatalogDatabase database(folder.path());
    EXPECT_EQ(database.saved(), Catalog());
    EXPECT_EQ(other.integer("PRAGMA user_version"), 1);
}

// GoogleTest runs suites whose names end in `DeathTest` before the others, so keep the ending if
// the suite is renamed.
TEST(CatalogDatabaseDeathTest, UseFromAnotherThreadStopsTheProgram) {
    // The statement starts a thread. The "threadsafe" style runs the test program anew for the
    // death test instead of carrying on in a bare fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryFolder folder;
    // The block runs in a child process, where the database is opened on one thread and loaded on
    // another. The child must die, and the text below must match what it wrote to stderr.
    EXPECT_DEATH(
        {
            CatalogDatabase database(folder.path());
            std::thread other([&] { database.load(); });
            other.join();
        },
        "other than the one that opened it");
}

// ---- Loading ----------------------------------------------------------------------------------

class CatalogDatabaseLoadingTest : public ::testing::Test {
protected:
    // The members are ready before this body runs, so `raw` is already connected when the schema
    // is made. The database closes again at once, leaving the tests an empty table to fill through
    // `raw`.
    CatalogDatabaseLoadingTest() { CatalogDatabase create(folder.path()); }

    // Opens a new database for every load, so the result comes from the rows as they now stand in
    // the file and not from something an earlier object remembered. Tests that check `saved()`
    // need a database of their own instead.
    Catalog loadFresh() {
        CatalogDatabase database(folder.path());
        return database.load();
    }

    // Must stay declared before `raw`: members are built in this order, and the connection needs
    // the folder's path.
    TemporaryFolder folder;
    RawConnection raw{databaseFile(folder)};
};

TEST_F(CatalogDatabaseLoadingTest, EmptyTableLoadsTheEmptyCatalog) {
    CatalogDatabase database(folder.path());
    Catalog loaded = database.load();
    EXPECT_EQ(database.saved(), Catalog());  // as read
    EXPECT_FALSE(loaded.openedBooks.has_value());
    EXPECT_FALSE(loaded.syncState.has_value());
    // `load()` normalises what it returns, so the expected value is an empty catalog put through
    // the same step. The saved catalog above stays as read and equals a plain `Catalog()`.
    Catalog normalised;
    normalised.normalizeArrangements();
    EXPECT_EQ(loaded, normalised);
}

TEST_F(CatalogDatabaseLoadingTest, OpenedRowsMakeTheSetPresent) {
    EXPECT_FALSE(loadFresh().openedBooks.has_value());

    // This row names no book. It alone makes the set present, so an empty set can be told from a
    // set that was never kept.
    raw.insert("opened", "tracking", 0, "");
    EXPECT_EQ(loadFresh().openedBooks, std::set<UUID>());

    raw.insert("opened", uuid(7).uuidString(), 0, "");
    // An id that isn't a UUID is passed over here, while for a removed download it makes the whole
    // load fail.
    raw.insert("opened", "not-a-book", 0, "");
    EXPECT_EQ(loadFresh().openedBooks, std::set<UUID>{uuid(7)});
}

TEST_F(CatalogDatabaseLoadingTest, SyncRowsWithoutAHeaderLoadNoSyncState) {
    // Four kinds of sync row are there, but the header decides whether there is a state at all, so
    // all of them together still give none.
    raw.insert("sync", "engine", 0, "\x01\x02");
    raw.insert("syncPending", "book.X", 0, "");
    raw.insert("uploadedChunk", "abc", 0, "");
    raw.insert("syncDocument", "book.X", 0, encodeRowValue(SyncDocument::create("book.X")));
    EXPECT_FALSE(loadFresh().syncState.has_value());
}

TEST_F(CatalogDatabaseLoadingTest, HeaderAloneGivesAFreshStateWithItsFields) {
    SyncHeader header{1, true, "device-a", 42, "account", std::nullopt, Date(5), std::nullopt};
    raw.insert("sync", "header", 0, encodeRowValue(header));
    std::optional<LibrarySyncState> state = loadFresh().syncState;
    ASSERT_TRUE(state.has_value());

    // The header is applied to a default state, so everything the header doesn't carry must come
    // back with its default value.
    LibrarySyncState expected;
    header.applyTo(expected);
    EXPECT_EQ(*state, expected);
}

TEST_F(CatalogDatabaseLoadingTest, SyncRowsAreReassembledIntoTheState) {
    LibrarySyncState expected;
    expected.deviceID = "device-a";
    expected.engineState = Bytes{};  // present but empty
    expected.conflicts = {SyncConflict{"book.X", "title", testing::valueOf("\"a\"", 3, "device-b")}};
    expected.collectedChunks = std::set<std::string>{"c1"};
    expected.installedCovers = std::map<std::string, std::string>{{"book.X", "d1"}};
    expected.documents["book.X"] = documentNamed("book.X", 1);
    expected.pending = {"book.X"};
    // The zero bytes at both ends would be lost if the value were handled as a C string anywhere
    // on its way.
    expected.systemFields["book.X"] = Bytes{0, 1, 2, 0};
    expected.uploadedChunks = {"c0"};

    raw.insert("sync", "header", 0, encodeRowValue(SyncHeader::of(expected)));
    // An empty value has to come back as present and empty. If it were taken for a missing row,
    // `engineState` would differ from the expected `Bytes{}`.
    raw.insert("sync", "engine", 0, "");
    raw.insert("sync", "conflicts", 0, encodeRowValue(expected.conflicts));
    // One row carries two fields of the state. The null leaves `unreferencedSince` unset, as it is
    // in `expected`.
    raw.insert("sync", "collection", 0, R"({"collectedChunks":["c1"],"unreferencedSince":null})");
    raw.insert("sync", "covers", 0, R"({"installed":{"book.X":"d1"}})");
    raw.insert("syncDocument", "book.X", 0, encodeRowValue(expected.documents["book.X"]));
    raw.insert("syncPending", "book.X", 0, "");
    // The length is given because the text begins with a zero byte; without it the string would
    // end there and be empty.
    raw.insert("syncSystemFields", "book.X", 0, std::string("\0\1\2\0", 4));
    raw.insert("uploadedChunk", "c0", 0, "");

    EXPECT_EQ(loadFresh().syncState, expected);
}

TEST_F(CatalogDatabaseLoadingTest, UnknownKindsIdsAndOrphanPagesAreSkipped) {
    Book one = book(1, "One");
    raw.insert("book", one.id.uuidString(), 0, encodeBookRow(one));
    raw.insert("pages", one.id.uuidString(), 0, encodePagesRow(pagesOf({"a.xhtml", "b.xhtml"})));
    // No book row has this id, so the pages belong to nothing and must neither fail the load nor
    // create a book.
    raw.insert("pages", uuid(99).uuidString(), 0, encodePagesRow(pagesOf({"orphan.xhtml"})));
    // The value can't be parsed, so the load succeeds only if unknown kinds are passed over before
    // their values are decoded. The row `sync`/`extra` below checks the same for an unknown id
    // within a known kind.
    raw.insert("note", "x", 0, "not json at all");
    raw.insert("sync", "header", 0, encodeRowValue(SyncHeader{1, false, "device-a", 0, {}, {}, {}, {}}));
    raw.insert("sync", "extra", 0, "not json either");

    Catalog loaded = loadFresh();
    ASSERT_EQ(loaded.books.size(), 1u);
    // A book's pages are kept in a row of their own under the book's id, and the load joins the
    // two.
    EXPECT_EQ(loaded.books[0].webPages, pagesOf({"a.xhtml", "b.xhtml"}));
    EXPECT_TRUE(loaded.syncState.has_value());
}

TEST_F(CatalogDatabaseLoadingTest, ListsComeBackInPositionOrder) {
    Book c = book(3, "C"), a = book(1, "A"), b = book(2, "B");
    // Rows go in as A, B, C, which is also the order of their ids, with positions 1, 2 and 0. The
    // result C, A, B can therefore come only from the positions.
    raw.insert("book", a.id.uuidString(), 1, encodeBookRow(a));
    raw.insert("book", b.id.uuidString(), 2, encodeBookRow(b));
    raw.insert("book", c.id.uuidString(), 0, encodeBookRow(c));
    Catalog loaded = loadFresh();
    ASSERT_EQ(loaded.books.size(), 3u);
    EXPECT_EQ(loaded.books[0].title, "C");
    EXPECT_EQ(loaded.books[1].title, "A");
    EXPECT_EQ(loaded.books[2].title, "B");
}

// A removed-download key is always written from a UUID: anything else is a damaged file, and the
// load fails as storage corruption rather than claiming a newer version.
TEST_F(CatalogDatabaseLoadingTest, RemovedDownloadWithoutUUIDIsCorruption) {
    // The record itself is valid and decodes; only the key "x" is wrong.
    RemovedDownload removed = RemovedDownload::make("account", BookFormat::epub);
    raw.insert("removedDownload", "x", 0, encodeRowValue(removed));
    CatalogDatabase database(folder.path());
    CatalogError error = catalogErrorOf([&] { database.load(); });
    EXPECT_EQ(error.kind(), CatalogError::Kind::storage);
    EXPECT_EQ(error.code(), SQLITE_CORRUPT);
    // A failed load must not leave a saved catalog behind, since `save()` works out what to write
    // from it.
    EXPECT_FALSE(database.saved().has_value());
}

TEST_F(CatalogDatabaseLoadingTest, UndecodableRowFailsWithTheDecodersError) {
    // The tag has an id but no name. The value is well-formed JSON, so this comes out as the
    // decoder's own `json::Error` and not as a `CatalogError`.
    raw.insert("tag", uuid(1).uuidString(), 0, R"({"id":"00000000-0000-4000-8000-000000000001"})");
    CatalogDatabase database(folder.path());
    try {
        database.load();
        FAIL() << "the load succeeded";
    } catch (const json::Error& error) {
        EXPECT_EQ(error.kind(), json::ErrorKind::keyNotFound);
    }
    EXPECT_FALSE(database.saved().has_value());
}

// Every failing row is named in the error, and a failed load writes nothing.
TEST_F(CatalogDatabaseLoadingTest, DecodingFailuresNameTheirRow) {
    raw.insert("tag", uuid(1).uuidString(), 0, R"({"id":"00000000-0000-4000-8000-000000000001"})");
    CatalogDatabase database(folder.path());
    try {
        database.load();
        FAIL() << "the load succeeded";
    } catch (const json::Error& error) {
        EXPECT_EQ(error.kind(), json::ErrorKind::keyNotFound);
        // The kind and the quoted id together identify one row, since they form the table's
        // primary key.
        EXPECT_NE(error.message().find("tag row \"" + uuid(1).uuidString() + "\""), std::string::npos)
            << error.message();
    }
}

// A value nesting beyond what JSON reading takes is damage to the row: a storage error naming it,
// never a crash, and the file is left as it is. At the limit, the row loads.
TEST_F(CatalogDatabaseLoadingTest, RowsNestedTooDeeplyFailTheLoadNamingTheRow) {
    // Adds a key holding `depth` arrays inside each other to an encoded object. The object is a
    // level too, so the value nests `depth` + 1 deep. The key after it makes the reader go on
    // correctly once the arrays are closed.
    auto withNestedKey = [](std::string row, std::size_t depth) {
        row.pop_back();  // the closing brace
        return row + ",\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"more\":1}";
    };
    const Book one = book(1, "One");
    const Book two = book(2, "Two");
    // With a limit of 512 this gives 511 arrays plus the book object, exactly 512 levels. The
    // added keys are unknown to the book, so the book loads equal to `one`.
    raw.insert("book", one.id.uuidString(), 0, withNestedKey(encodeBookRow(one), json::maxDepth - 1));
    EXPECT_EQ(loadFresh().books, std::vector<Book>{one});  // the book object and 511 arrays: at the limit

    // The first depth gives 513 levels, one more than allowed. The second is deep enough that a
    // reader calling itself for every level could run out of stack.
    for (std::size_t depth : {std::size_t{json::maxDepth}, std::size_t{100'000}}) {
        SCOPED_TRACE(depth);
        // A kind and id can be in the table only once, so the row of the round before has to go
        // first. In the first round nothing matches.
        raw.execute("DELETE FROM item WHERE id = '" + two.id.uuidString() + "'");
        raw.insert("book", two.id.uuidString(), 1, withNestedKey(encodeBookRow(two), depth));
        const std::vector<Row> before = raw.rows();
        CatalogDatabase database(folder.path());
        CatalogError error = catalogErrorOf([&] { database.load(); });
        EXPECT_EQ(error.kind(), CatalogError::Kind::storage);
        EXPECT_EQ(error.code(), SQLITE_CORRUPT);
        // The first book also nests deeply but loads, so the error must name the second one.
        EXPECT_NE(error.message().find("book row \"" + two.id.uuidString() + "\""), std::string::npos)
            << error.message();
        EXPECT_FALSE(database.saved().has_value());
        EXPECT_EQ(raw.rows(), before);
    }

    // A received document kept in the file fails the same way.
    raw.execute("DELETE FROM item");
    raw.insert("syncDocument", "book.deep", 0,
               R"({"version":1,"id":"book.deep","fields":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    // Sync rows without a header give no state, so the header is there to make the document count.
    raw.insert("sync", "header", 0, encodeRowValue(SyncHeader{1, true, "device", 1, {}, {}, {}, {}}));
    CatalogError error = catalogErrorOf([&] { loadFresh(); });
    EXPECT_EQ(error.code(), SQLITE_CORRUPT);
    EXPECT_NE(error.message().find("syncDocument row \"book.deep\""), std::string::npos) << error.message();
}

// Saves key every row by its record's id in canonical form. A row under any other id would load
// and then be duplicated by the next save or outlive its record's removal: the load refuses it.
TEST_F(CatalogDatabaseLoadingTest, RowsWhoseIDIsNotTheirRecordsFailTheLoad) {
    Book one = book(1, "One");
    one.id = *UUID::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");  // letters, so that case matters
    const Book two = book(2, "Two");
    // The same UUID in small letters: it still parses as the same id but isn't the form that
    // `uuidString()` writes.
    std::string lower = one.id.uuidString();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Without a `shelfID` an arrangement belongs under the key "library"; with one it belongs
    // under that shelf's id. The cases below swap the two.
    BookArrangement library;
    BookArrangement ofShelf;
    ofShelf.shelfID = uuid(7);
    Shelf shelf;
    shelf.id = uuid(8);
    shelf.title = "S";
    // `id` is the key the row is stored under, and `value` is a record that belongs under another
    // key.
    struct Case {
        const char* kind;
        std::string id;
        std::string value;
    };
    // The keys go wrong in different ways: no UUID at all, the right UUID in small letters, or the
    // id of another record. A removed download is given no UUID in its value, so there only the
    // spelling of the key can be at fault. Document ids are plain text, so one that differs in
    // case, is empty or merely starts like the key is a mismatch too.
    const std::vector<Case> cases = {
        {"book", "not-a-uuid", encodeBookRow(one)},
        {"book", lower, encodeBookRow(one)},
        {"book", two.id.uuidString(), encodeBookRow(one)},
        {"tag", lower, encodeRowValue(BookTag::make(one.id, "Red"))},
        {"shelf", uuid(9).uuidString(), encodeRowValue(shelf)},
        {"arrangement", uuid(7).uuidString(), encodeRowValue(library)},
        {"arrangement", "library", encodeRowValue(ofShelf)},
        {"removedDownload", lower, encodeRowValue(RemovedDownload::make("account", BookFormat::epub))},
        {"syncDocument", "book.two", encodeRowValue(documentNamed("book.one", 1))},
        {"syncDocument", "Book.one", encodeRowValue(documentNamed("book.one", 1))},
        {"syncDocument", "book.one", encodeRowValue(documentNamed("", 1))},
        {"syncDocument", "book.one", encodeRowValue(documentNamed("book.one" + std::string(5000, 'x'), 1))},
        // Not the usual form, so read by the codec rather than straight from the text.
        {"syncDocument", "book.one", R"({"version":1,"id":"book.two","fields":{},"extra":[1]})"},
    };
    raw.insert("book", two.id.uuidString(), 0, encodeBookRow(two));
    raw.insert("sync", "header", 0, encodeRowValue(SyncHeader{1, true, "device", 1, {}, {}, {}, {}}));
    for (const Case& rowCase : cases) {
        SCOPED_TRACE(std::string(rowCase.kind) + " " + rowCase.id);
        raw.insert(rowCase.kind, rowCase.id, 5, rowCase.value);
        const std::vector<Row> before = raw.rows();
        CatalogDatabase database(folder.path());
        CatalogError error = catalogErrorOf([&] { database.load(); });
        EXPECT_EQ(error.kind(), CatalogError::Kind::storage);
        EXPECT_EQ(error.code(), SQLITE_CORRUPT);
        EXPECT_NE(error.message().find(std::string(rowCase.kind) + " row \"" + rowCase.id + "\""), std::string::npos)
            << error.message();
        // One document's id is over 5000 characters long, so the message stays this short only if
        // ids are cut before they are quoted.
        EXPECT_LT(error.message().size(), 300u);  // both ids quoted short
        EXPECT_EQ(raw.rows(), before);
        // Takes the bad row out again, so that the next case fails because of its own row and not
        // this one.
        raw.execute("DELETE FROM item WHERE kind = '" + std::string(rowCase.kind) + "' AND id = '" + rowCase.id + "'");
    }
    // Starts over from an empty table. One case is stored under the second book's id, and its
    // cleanup also removes the good row of that book.
    raw.execute("DELETE FROM item");
    raw.insert("book", two.id.uuidString(), 0, encodeBookRow(two));
    raw.insert("sync", "header", 0, encodeRowValue(SyncHeader{1, true, "device", 1, {}, {}, {}, {}}));
    raw.insert("syncDocument", "book.one", 0, encodeRowValue(documentNamed("book.one", 1)));
    // The counterpart to the failures: rows of these kinds load once their keys fit their records.
    const Catalog loaded = loadFresh();
    EXPECT_EQ(loaded.books, std::vector<Book>{two});
    ASSERT_TRUE(loaded.syncState.has_value());
    EXPECT_EQ(loaded.syncState->documents.get().at("book.one"), documentNamed("book.one", 1));
}

// nlohmann quotes the whole token it stopped in; a huge unterminated text must not make a huge
// error, nor a huge row id.
TEST_F(CatalogDatabaseLoadingTest, ErrorTextsStaySmall) {
    // The text opens a string of 10 MiB and never closes it, so the parser stops with all of it as
    // its current token.
    const std::string unterminated = "{\"id\":\"" + std::string(10 * 1024 * 1024, 'a');
    try {
        json::parse(unterminated);
        FAIL() << "parsed";
    } catch (const json::Error& error) {
        EXPECT_LT(std::string(error.what()).size(), 1024u);
        // The message is cut, not emptied: a piece of the token has to remain as a hint.
        EXPECT_NE(std::string(error.what()).find("aaaa"), std::string::npos) << error.what();
    }
    // Now both parts of the message could be huge, the row's id and the parser's quotation, and
    // the limit of 1024 bytes holds for them together.
    raw.insert("tag", std::string(100'000, 'x'), 0, unterminated);
    try {
        loadFresh();
        FAIL() << "loaded";
    } catch (const json::Error& error) {
        EXPECT_EQ(error.kind(), json::ErrorKind::dataCorrupted);
        EXPECT_LT(std::string(error.what()).size(), 1024u);
        EXPECT_NE(error.message().find("tag row \"xxxx"), std::string::npos) << error.message();
    }
}

TEST_F(CatalogDatabaseLoadingTest, RepairedArrangementsAreTheOnlyDifferenceFromTheSavedCatalog) {
    Book one = book(1, "One");
    BookArrangement library;
    library.order = {uuid(1), uuid(1), uuid(50)};  // a repeat and a book that does not exist
    raw.insert("book", one.id.uuidString(), 0, encodeBookRow(one));
    raw.insert("arrangement", "library", 0, encodeRowValue(library));

    CatalogDatabase database(folder.path());
    Catalog loaded = database.load();
    ASSERT_TRUE(database.saved().has_value());
    // The saved catalog keeps the order as the file has it, repeat and missing book included. That
    // is what lets the next `save()` notice the repair as a change.
    EXPECT_EQ(database.saved()->arrangements, std::vector<BookArrangement>{library});
    // From 1, 1, 50 the second 1 is dropped as a repeat and 50 because there is no such book,
    // leaving just 1.
    EXPECT_EQ(loaded.arrangements[0].order, std::vector<UUID>{uuid(1)});
    // Puts the unrepaired arrangements into a copy of the loaded catalog. If the two are then
    // equal, nothing but the arrangements was changed.
    Catalog withoutArrangements = loaded;
    withoutArrangements.arrangements = database.saved()->arrangements;
    EXPECT_EQ(withoutArrangements, *database.saved());

    database.save(loaded);  // the repair is written, nothing else
    EXPECT_EQ(database.rowsWritten(), 1);
}

// ---- Sync documents in chunks -----------------------------------------------------------------

std::vector<SyncDocumentRow> documentRows(int count) {
    // Ids are padded to four digits so that their text order is their number order, which keeps
    // the rows in the same order as a map keyed by id. Counters start at 1, so row 0 has counter
    // 1.
    std::vector<SyncDocumentRow> rows;
    for (int i = 0; i < count; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "doc.%04d", i);
        rows.push_back(SyncDocumentRow{id, encodeRowValue(documentNamed(id, i + 1))});
    }
    return rows;
}

TEST(CatalogDatabaseDocumentsTest, MoreThanOneChunkDecodesInChunksLikeOneThread) {
    // With 256 rows to a chunk, 257 is the smallest count that needs two: rows 0 to 255 go into
    // chunk 0 and row 256 alone into chunk 1.
    std::vector<SyncDocumentRow> rows = documentRows(257);
    EXPECT_EQ(decodeSyncDocumentChunk(0, rows).size(), 256u);
    EXPECT_EQ(decodeSyncDocumentChunk(1, rows).size(), 1u);
    EXPECT_EQ(decodeSyncDocumentChunk(1, rows)[0].id, "doc.0256");

    std::map<std::string, SyncDocument> oneThread;
    // The expected map is made by decoding row after row on this thread; splitting the work must
    // not change the result.
    for (const SyncDocumentRow& row : rows) oneThread.emplace(row.id, decodeRowValue<SyncDocument>(row.value));
    EXPECT_EQ(decodeSyncDocumentRows(rows), oneThread);
}

// decodeRowValue gives what the codecs give for the parsed text: the same record, or an error of
// the same kind and path.
template <class T>
void expectReadAsTheCodecsReadIt(const std::string& text) {
    SCOPED_TRACE(text);
    std::optional<T> expected;
    std::optional<json::Error> expectedError;
    try {
        // The reference goes through a parsed tree and the codecs. Afterwards exactly one of
        // `expected` and `expectedError` is set.
        expected = json::decode<T>(json::parse(text));
    } catch (const json::Error& error) {
        expectedError = error;
    }
    try {
        T record = decodeRowValue<T>(text);
        // The text after `<<` is built only when the check fails. Then the codecs gave no record,
        // so `expectedError` is set and may be read.
        ASSERT_TRUE(expected.has_value()) << "read although the codecs fail: " << expectedError->what();
        EXPECT_TRUE(record == *expected);
    } catch (const json::Error& error) {
        ASSERT_TRUE(expectedError.has_value()) << "failed although the codecs read it: " << error.what();
        // Kind and path must agree, but the messages aren't compared, so the two ways of reading
        // may word an error differently.
        EXPECT_EQ(error.kind(), expectedError->kind());
        EXPECT_EQ(error.path(), expectedError->path());
    }
}

// Documents are read without a tree when they have the form our writer gives them; whatever the
// text, the result (document or error kind and path) is the codecs'.
TEST(CatalogDatabaseDocumentsTest, DocumentsReadWithoutATreeAsTheCodecsReadThem) {
    const std::string value = R"({"data":"dHJ1ZQ==","clock":{"counter":3,"device":"D"},"predecessor":{"counter":2,"device":"D"},"history":{"D":2,"E":7}})";
    // Besides the writer's form there are texts with other spacing and key order, escapes, unknown
    // and repeated keys, and nulls. Some sit at the edge of a type: 9223372036854775808 is one
    // above the largest signed 64-bit number, -9223372036854775808 is the smallest, and 1e999 is
    // too big for a double. `01` isn't a JSON number, and the byte C3 starts a UTF-8 sequence that
    // the next quote breaks off. None has its result written down; the codecs supply it.
    const std::vector<std::string> texts = {
        encodeRowValue(documentNamed("book.1", 4)),
        R"({"version":1,"id":"a","fields":{}})",
        R"( { "version" : 1 , "id" : "a\u00e9\n\"", "fields" : { "t" : )" + value + R"( } , "tombstone" : {"counter":9,"device":"\u0044"} } )",
        R"({"extra":[1],"version":1,"id":"a","fields":{}})",
        R"({"extra":"x","more":-1.5e3,"flag":true,"version":1,"id":"é","fields":{"t":)" + value + "}}",
        R"({"version":1.0,"id":"a","fields":{}})",
        R"({"version":1,"version":2,"id":"a","fields":{}})",
        R"({"version":1,"id":"a","fields":{"t":)" + value + R"(,"t":{"data":"","clock":{"counter":1,"device":"E"}}}})",
        R"({"version":1,"id":"a","fields":{},"tombstone":null})",
        R"({"version":1,"id":"a","fields":{"t":{"data":"!!","clock":{"counter":1,"device":"E"}}}})",
        R"({"version":1,"id":"a","fields":{"t":{"data":"","clock":{"counter":1}}}})",
        R"({"version":1,"id":"a","fields":{"t":{"data":"","clock":{"counter":1,"device":"E"},"history":{"D":"2"}}}})",
        R"({"version":1,"id":"a","fields":{"t":{"data":"","clock":{"counter":9223372036854775808,"device":"E"}}}})",
        R"({"version":-9223372036854775808,"id":"a","fields":{}})",
        R"({"version":01,"id":"a","fields":{}})",
        R"({"version":1,"id":"a","fields":{}} x)",
        R"({"version":1,"id":"a","fields":{},"x":1e999})",
        R"({"version":1,"id":"\ud83d\ude00","fields":{}})",
        R"({"version":1,"id":"a\u0000b","fields":{}})",
        "{\"version\":1,\"id\":\"a\xC3\",\"fields\":{}}",
        R"({"version":1,"id":"a"})",
        R"([])",
    };
    for (const std::string& text : texts) expectReadAsTheCodecsReadIt<SyncDocument>(text);
}

// Books and their pages too: the tree-less reading takes our writer's form, the codecs' defaults
// and clamps, and leaves everything else to the codecs.
TEST(CatalogDatabaseDocumentsTest, BooksAndPagesReadWithoutATreeAsTheCodecsReadThem) {
    // Sets many optional fields, so that the encoded row shows the writer's form with far more
    // keys than the required ones.
    Book full = Book::create(UUID::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301").value(), "T\u00e9 \"x\"", "A", 40,
                             {UUID::parse("0A2504E0-4F89-41D3-9A0C-0305E82C3301").value()}, BookFormat::epub);
    // A fraction here and a tiny negative number below: both ways of reading must arrive at the
    // same double, as the records are compared with `==`.
    full.lastReadAt = Date(712'345'678.25);
    full.archivedAt = Date(-3.5e-7);
    full.bookmarks = {0, 3, 39};
    full.hiddenPages = {1, 2};
    full.tagIDs = {UUID::parse("1B2504E0-4F89-41D3-9A0C-0305E82C3301").value()};
    full.typography = ReadingTypography("Georgia", 21.5);
    full.measuredPageCount = 77;
    full.rating = 4;
    full.review = "line\nbreak ✓";
    full.isFlagged = true;
    full.readingDirection = ReadingDirection::rightToLeft;
    full.displayMode = ReadingDisplayMode::scroll;
    const std::string id = R"("id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301")";
    // Has no braces, so a case can add keys before closing the object. Adding a key that is
    // already here, such as `title` or `pageCount`, makes a repeated key on purpose.
    const std::string required = id + R"(,"title":"T","author":"A","pageCount":10,"currentPage":2,"addedAt":7e8,"shelfIDs":[],"usesSpread":true)";
    // With 10 pages, the bookmarks -1, 0, 9, 10, 10 lie on both sides of the range and include a
    // repeat, and a rating of 99 is there for the clamps. `-0` and `-0.0` differ as JSON numbers,
    // one integral and one not, and 12345678901234567890 fits only an unsigned 64-bit integer. The
    // last texts lack a required key or give one the wrong type.
    const std::vector<std::string> books = {
        encodeBookRow(full),
        "{" + required + "}",
        "{" + required + R"(,"fileName":null})",
        "{" + required + R"(,"format":"cbz"})",
        "{" + required + R"(,"format":"PDF"})",
        "{" + required + R"(,"extra":[1,2],"more":{"a":1}})",
        "{" + required + R"(,"x":"y","n":-0.5,"b":false})",
        "{" + required + R"(,"bookmarks":[-1,0,9,10,10],"hiddenPages":[-3,4]})",
        "{" + required + R"(,"rating":99,"measuredPageCount":0})",
        "{" + required + R"(,"rating":2.0})",
        "{" + required + R"(,"lastReadAt":-0})",
        "{" + required + R"(,"lastReadAt":-0.0,"deletedAt":12345678901234567890})",
        "{" + required + R"(,"lastReadAt":1e999})",
        "{" + required + R"(,"lastReadAt":"yesterday"})",
        "{" + required + R"(,"typography":{"fontSize":500,"fontFamily":"é"}})",
        "{" + required + R"(,"typography":{"fontSize":null}})",
        "{" + required + R"(,"typography":{"fontSize":1,"fontSize":2}})",
        "{" + required + R"(,"typography":[]})",
        "{" + required + R"(,"webPages":[{"path":"a","offset":0,"textOffset":0}]})",
        "{" + required + R"(,"scrollPosition":{"path":"a","offset":0,"textOffset":0}})",
        "{" + required + R"(,"title":"again"})",
        "{" + required + R"(,"shelfIDs":["3f2504e0-4f89-41d3-9a0c-0305e82c3301","3F2504E0-4F89-41D3-9A0C-0305E82C3301"]})",
        "{" + required + R"(,"tagIDs":["not a uuid"]})",
        "{" + required + R"(,"pageCount":0,"currentPage":-5})",
        "{" + required + R"(,"pageCount":9223372036854775808})",
        "{" + required + "} x",
        R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","title":"T","author":"A","pageCount":10,"currentPage":2,"addedAt":7e8,"shelfIDs":[]})",
        R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","title":"T","author":"A","pageCount":"10","currentPage":2,"addedAt":7e8,"shelfIDs":[],"usesSpread":true})",
        R"({"id":null,"title":"T","author":"A","pageCount":10,"currentPage":2,"addedAt":7e8,"shelfIDs":[],"usesSpread":true})",
        "{\"id\":\"3F2504E0-4F89-41D3-9A0C-0305E82C3301\",\"title\":\"T\xC3\",\"author\":\"A\"}",
        R"([])",
    };
    for (const std::string& text : books) expectReadAsTheCodecsReadIt<Book>(text);

    // In the text that ends in `7`, a good page comes before an element that is no object, so the
    // error's path has to point to the right place in the list.
    const std::vector<std::string> pages = {
        encodePagesRow({PublicationPage{"OEBPS/a.xhtml", 0, 0, std::nullopt}, PublicationPage{"é", 3, 1800, std::nullopt}}),
        R"([])",
        R"( [ { "textOffset" : 5 , "offset" : 1 , "path" : "p" , "x" : true } ] )",
        R"([{"path":"p","offset":1}])",
        R"([{"path":"p","offset":1,"textOffset":2,"fixedLayout":null}])",
        R"([{"path":"p","offset":1.0,"textOffset":2}])",
        R"([{"path":"p","offset":1,"textOffset":2,"offset":3}])",
        R"([{"path":"p","offset":1,"textOffset":2},7])",
        R"({})",
    };
    for (const std::string& text : pages) expectReadAsTheCodecsReadIt<std::vector<PublicationPage>>(text);

    // Either way, the consecutive pages of a chapter share one copy of its path.
    const std::string chapters = R"([{"path":"OEBPS/chapter-one.xhtml","offset":0,"textOffset":0},)"
                                 R"({"path":"OEBPS/chapter-one.xhtml","offset":1,"textOffset":900},)"
                                 R"({"path":"OEBPS/chapter-two.xhtml","offset":0,"textOffset":0},)"
                                 R"({"path":"OEBPS/chapter-two.xhtml","offset":1,"textOffset":800}])";
    // Runs the same checks on both ways of reading, first the direct one and then the one through
    // a parsed tree.
    for (const std::vector<PublicationPage>& read :
         {decodeRowValue<std::vector<PublicationPage>>(chapters), json::decode<std::vector<PublicationPage>>(json::parse(chapters))}) {
        ASSERT_EQ(read.size(), 4u);
        // Asks whether the text is shared, not whether it is equal, which would also hold for two
        // copies. Pages 0 and 1 share, 2 and 3 share, and at the change of chapter from 1 to 2
        // sharing stops.
        EXPECT_TRUE(read[0].path.sharesTextWith(read[1].path));
        EXPECT_FALSE(read[1].path.sharesTextWith(read[2].path));
        EXPECT_TRUE(read[2].path.sharesTextWith(read[3].path));
        EXPECT_EQ(read[3].path, "OEBPS/chapter-two.xhtml");
    }
}

// Arrangements list every book of the library or of a collection: read without a tree in our
// writer's form, with the codecs' defaults, and the codecs have the rest.
TEST(CatalogDatabaseDocumentsTest, ArrangementsReadWithoutATreeAsTheCodecsReadThem) {
    BookArrangement library;
    library.order = {UUID::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301").value(),
                     UUID::parse("0A2504E0-4F89-41D3-9A0C-0305E82C3301").value()};
    library.sortOrder = BookSortOrder::reading;
    // Copies the library's order and sort order, then adds a shelf and a stack, so the two encoded
    // rows differ only in those fields.
    BookArrangement stacked = library;
    stacked.shelfID = UUID::parse("1B2504E0-4F89-41D3-9A0C-0305E82C3301").value();
    stacked.stacks = {BookStack{UUID::parse("2C2504E0-4F89-41D3-9A0C-0305E82C3301").value(), {library.order[0]}, "S"}};
    // Without braces, like `required` for the books, so that the cases can put other keys around
    // it or repeat it.
    const std::string order = R"("order":["3F2504E0-4F89-41D3-9A0C-0305E82C3301"])";
    // The cases cover a shelf id in small letters, null and unknown sort orders, and repeated
    // keys. One order list has a number as its second element, and another has a UUID that is one
    // digit short.
    const std::vector<std::string> texts = {
        encodeRowValue(library),
        encodeRowValue(stacked),
        "{" + order + R"(,"stacks":[]})",
        R"( { "shelfID" : "1b2504e0-4f89-41d3-9a0c-0305e82c3301" , )" + order + R"( , "stacks" : [ ] , "x" : 1 } )",
        "{" + order + R"(,"stacks":[],"sortOrder":null,"archiveSortOrder":null})",
        "{" + order + R"(,"stacks":[],"sortOrder":"noSuchOrder"})",
        "{" + order + R"(,"stacks":[],"archiveSortOrder":"newest","archiveSortOrder":"rating"})",
        "{" + order + R"(,"stacks":[],"shelfID":null})",
        "{" + order + R"(,"stacks":[],"shelfID":"not a uuid"})",
        "{" + order + R"(,"stacks":{}})",
        "{" + order + R"(,"stacks":[],"order":[]})",
        R"({"order":["3F2504E0-4F89-41D3-9A0C-0305E82C3301",7],"stacks":[]})",
        R"({"order":["3F2504E0-4F89-41D3-9A0C-0305E82C330"],"stacks":[]})",
        R"({"order":[],"stacks":[]})",
        R"({"stacks":[]})",
        "{" + order + "}",
        "{" + order + R"(,"stacks":[]} x)",
        R"([])",
    };
    for (const std::string& text : texts) expectReadAsTheCodecsReadIt<BookArrangement>(text);
}

TEST(CatalogDatabaseDocumentsTest, MapIsKeyedByRowIDNotDocumentID) {
    // Row id and document id differ on purpose. This function doesn't compare them; the load of
    // the whole catalog is what refuses such a row.
    std::vector<SyncDocumentRow> rows{{"row.id", encodeRowValue(documentNamed("document.id", 1))}};
    std::map<std::string, SyncDocument> documents = decodeSyncDocumentRows(rows);
    ASSERT_EQ(documents.count("row.id"), 1u);
    EXPECT_EQ(documents.at("row.id").id, "document.id");
}

TEST(CatalogDatabaseDocumentsTest, FirstFailingChunkInChunkOrderWins) {
    // 700 rows make three chunks: rows 0 to 255, 256 to 511 and 512 to 699. Rows 300 and 600
    // therefore fail in different chunks and with different error kinds.
    std::vector<SyncDocumentRow> rows = documentRows(700);
    rows[300].value = "not json";                   // chunk 1: dataCorrupted
    rows[600].value = R"({"version":1,"id":"x"})";  // chunk 2: keyNotFound
    // Repeated because the chunks may finish in a different order each time. The error of chunk 1
    // has to win even when chunk 2 has failed earlier.
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            decodeSyncDocumentRows(rows);
            FAIL() << "decoding succeeded";
        } catch (const json::Error& error) {
            EXPECT_EQ(error.kind(), json::ErrorKind::dataCorrupted);
        }
    }
}

TEST_F(CatalogDatabaseLoadingTest, TwoHundredFiftySevenDocumentsRoundTripThroughTheFile) {
    Catalog catalog;
    // The sync state is optional and has to be made first; without one there would be neither a
    // header row nor documents to save.
    catalog.syncState.emplace();
    catalog.syncState->deviceID = "device-a";
    for (const SyncDocumentRow& row : documentRows(257)) {
        catalog.syncState->documents[row.id] = decodeRowValue<SyncDocument>(row.value);
    }
    {
        CatalogDatabase database(folder.path());
        database.save(catalog);
        // 257 documents and one header make 258. The other parts of the state are unset or empty
        // and get no row.
        EXPECT_EQ(database.rowsWritten(), 258);  // the header and one row per document
    }
    EXPECT_EQ(loadFresh().syncState, catalog.syncState);

    // A broken value in the second chunk fails the whole load with its decoding error.
    raw.execute("UPDATE item SET value = X'7B7D' WHERE kind = 'syncDocument' AND id = 'doc.0256'");
    // A new database is opened after the change, so the broken row is read from the file.
    CatalogDatabase database(folder.path());
    try {
        database.load();
        FAIL() << "the load succeeded";
    } catch (const json::Error& error) {
        // The broken value still parses as JSON but lacks a required key, hence this kind. It sits
        // in row 256, the only one of the second chunk, so its error has to come through from
        // there.
        EXPECT_EQ(error.kind(), json::ErrorKind::keyNotFound);
    }
}

}  // namespace
}  // namespace quillary::catalog
