#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/library_store/tests/store_fixture.h"
#include "base/json.h"
#include "base/step_hook.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Book;
using catalog::Catalog;
using catalog::LibrarySyncState;

std::string fileBytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// A library written by an earlier run: books, a collection and a tag, already with a sync state
// and an opened set, so that loading it changes nothing.
Catalog settledLibrary(int books) {
    Catalog catalog;
    for (int n = 1; n <= books; ++n) catalog.books.push_back(makeBook(n));
    catalog.shelves.push_back(catalog::Shelf{});
    catalog.shelves.back().id = bookUUID(500);
    catalog.shelves.back().title = "Shelf";
    catalog.tags.push_back(catalog::BookTag{bookUUID(600), "tag", {}});
    catalog.normalizeArrangements();
    catalog.openedBooks.emplace();
    LibrarySyncState state = LibrarySyncState::create();
    catalog::projectToSync(Catalog(), catalog, state);
    catalog.syncState = std::move(state);
    return catalog;
}

TEST_F(StoreFixture, AnEmptyFolderGetsADatabaseAndASyncStateWrittenOnceBeforeReady) {
    defaults_.set("pageTurnAnimation", "curl");
    Catalog before;
    before.books = {makeBook(1), makeBook(2)};
    before.books[1].lastReadAt = Date(710'000'000.0);
    before.tags.push_back(catalog::BookTag{bookUUID(600), "tag", {}});
    before.normalizeArrangements();
    saveDirectly(before);  // an older library: no sync state, no opened set

    LibraryStore& store = makeStore();
    std::optional<Catalog> onDiskWhenReady;
    Subscription ready = store.isReady().observe([&](bool) { onDiskWhenReady = loadDirectly(); });
    run(store.load());

    ASSERT_TRUE(store.isReady().get());
    EXPECT_FALSE(store.loadFailed().get());
    const Catalog& loaded = store.catalog();
    ASSERT_TRUE(loaded.syncState);
    EXPECT_FALSE(loaded.syncState->deviceID.empty());
    EXPECT_FALSE(loaded.syncState->enabled);
    for (const Book& book : before.books) EXPECT_TRUE(loaded.syncState->documents.contains(catalog::bookDocumentID(book.id)));
    EXPECT_TRUE(loaded.syncState->documents.contains(catalog::tagDocumentID(bookUUID(600))));
    EXPECT_EQ(loaded.openedBooks, std::set<UUID>{bookUUID(2)});  // seeded from the books read
    const catalog::SyncDocument& preferences = loaded.syncState->documents.at(catalog::readerPreferencesDocumentID);
    EXPECT_EQ(asText(preferences.value("pageTurnAnimation")->data), "\"curl\"");
    ASSERT_TRUE(onDiskWhenReady);
    EXPECT_EQ(*onDiskWhenReady, loaded);
    onMain([&] { EXPECT_EQ(store.persistence().savedRevision(), 0); });
}

TEST_F(StoreFixture, AnUnknownPageTurnEffectIsLeftOutAndANewFolderLoads) {
    defaults_.set("pageTurnAnimation", "Page Curl");
    LibraryStore& store = makeStore();
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    EXPECT_TRUE(fs::exists(root_ / "library.sqlite"));
    ASSERT_TRUE(store.catalog().syncState);
    EXPECT_FALSE(store.catalog().syncState->documents.contains(catalog::readerPreferencesDocumentID));
    EXPECT_TRUE(store.availabilityKnown().get());
}

TEST_F(StoreFixture, AnUnchangedReloadWritesNothingAndTheFirstSaveWrites) {
    saveDirectly(settledLibrary(3));
    CommitWatch watch(root_ / "library.sqlite");
    LibraryStore& store = makeStore();
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    EXPECT_FALSE(watch.sawCommit());
    onMain([&] { EXPECT_EQ(store.persistence().savedRevision(), -1); });

    // The first save after such a load writes (revision 0 is newer than nothing).
    run(store.save());
    onMain([&] { EXPECT_EQ(store.persistence().savedRevision(), 0); });
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(StoreFixture, APendingRebuildIsAppliedAndNeedsProjectionEndsAbsent) {
    Catalog library = settledLibrary(2);
    // The documents say a third book came from another device; the rows do not have it yet.
    Catalog received = library;
    received.books.push_back(makeBook(3));
    received.normalizeArrangements();
    catalog::projectToSync(library, received, *library.syncState);
    library.syncState->needsProjection = true;
    saveDirectly(library);

    LibraryStore& store = makeStore();
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    ASSERT_EQ(store.catalog().books.size(), 3u);
    EXPECT_EQ(store.catalog().books[2].id, bookUUID(3));
    EXPECT_FALSE(store.catalog().syncState->needsProjection);
    EXPECT_FALSE(loadDirectly().syncState->needsProjection);
    EXPECT_EQ(loadDirectly().books.size(), 3u);
}

// Documents decoded from the chunks a load left undecoded, counted by their decoding's step.
std::atomic<std::size_t> decodedDocuments = 0;
void countDecodedDocuments(catalog::SyncDocumentsDecoded step) { decodedDocuments += step.count; }

// Passes every job on, except the one it is told to hold back, until released.
class HoldingExecutor final : public Executor {
public:
    explicit HoldingExecutor(Executor& target) : target_(target) {}
    void enqueue(Job job) override {
        if (std::exchange(holdNext_, false)) {
            held_.push_back(std::move(job));
        } else {
            target_.enqueue(std::move(job));
        }
    }
    TimerService& timers() override { return target_.timers(); }
    void holdNext() { holdNext_ = true; }
    std::size_t heldCount() const { return held_.size(); }
    void release() {
        for (Job& job : std::exchange(held_, {})) target_.enqueue(std::move(job));
    }

private:
    Executor& target_;
    bool holdNext_ = false;
    std::vector<Job> held_;
};

// Every row of the file: (kind, id) → value.
std::map<std::pair<std::string, std::string>, std::string> fileRows(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind, id, value FROM item", -1, &statement, nullptr);
    std::map<std::pair<std::string, std::string>, std::string> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto text = [&](int column) {
            const void* bytes = sqlite3_column_blob(statement, column);
            return bytes ? std::string(static_cast<const char*>(bytes),
                                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string();
        };
        rows[{text(0), text(1)}] = text(2);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return rows;
}

class DeferredDocumentsTest : public StoreFixture {
protected:
    DeferredDocumentsTest() {
        workers_ = &workers;
        decodedDocuments = 0;
        test_hooks::setStepHook<catalog::SyncDocumentsDecoded>(&countDecodedDocuments);
    }
    ~DeferredDocumentsTest() override { test_hooks::setStepHook<catalog::SyncDocumentsDecoded>(nullptr); }

    // A store loading `library` (sync off unless cloud sync is available), the decoding after
    // ready held back.
    LibraryStore& loadHoldingTheDecoding(const Catalog& library, bool cloudSyncAvailable = false,
                                         cloud_sync::CloudSyncScope scope = cloud_sync::CloudSyncScope()) {
        saveDirectly(library);
        LibraryStore& store = makeStore(cloudSyncAvailable, std::move(scope));
        ready = store.isReady().observe([&](bool isReady) {
            if (!isReady) return;
            decodedWhenReady = decodedDocuments.load();
            unmadeWhenReady = store.catalog().syncState->documents.unmadeChunkCount();
            workers.holdNext();  // the decoding is the next job queued
        });
        run(store.load());
        EXPECT_TRUE(store.isReady().get());
        return store;
    }
    void finishDecoding(LibraryStore& store) {
        EXPECT_EQ(workers.heldCount(), 1u);
        workers.release();
        ASSERT_TRUE(internals(store).documentDecoding);
        main_.runUntil([&] { return internals(store).documentDecoding->isDone(); });
    }

    HoldingExecutor workers{main_};
    Subscription ready;
    std::optional<std::size_t> decodedWhenReady;
    std::size_t unmadeWhenReady = 0;
};

// With sync off the library is ready before its sync documents are decoded; they are decoded
// after ready, each once, to what the file holds.
TEST_F(DeferredDocumentsTest, ALibraryWhoseSyncIsOffBecomesReadyBeforeItsSyncDocumentsAreDecoded) {
    const Catalog library = settledLibrary(300);
    ASSERT_FALSE(library.syncState->enabled);
    const std::size_t documents = library.syncState->documents.size();
    LibraryStore& store = loadHoldingTheDecoding(library);
    ASSERT_TRUE(decodedWhenReady);
    EXPECT_EQ(*decodedWhenReady, 0u);
    EXPECT_GE(unmadeWhenReady, documents / catalog::SyncDocument::Fields::size_type{64});
    EXPECT_EQ(decodedDocuments, 0u);

    finishDecoding(store);
    EXPECT_EQ(decodedDocuments, documents);
    EXPECT_EQ(store.catalog().syncState->documents.unmadeChunkCount(), 0u);
    EXPECT_EQ(store.catalog().syncState, library.syncState);
    EXPECT_EQ(decodedDocuments, documents) << "the comparison decoded nothing again";
}

// Binding the state to another cloud scope at the load makes every document pending by its id:
// nothing needs decoding before ready.
TEST_F(DeferredDocumentsTest, ARebindAtTheLoadDecodesNoDocument) {
    Catalog library = settledLibrary(0);
    for (int n = 0; n < 300; ++n) library.tags.push_back(catalog::BookTag{bookUUID(1000 + n), "t", {}});
    library.syncState = LibrarySyncState::create();
    catalog::projectToSync(Catalog(), library, *library.syncState);
    library.syncState->enabled = true;
    library.syncState->boundScopeID = cloud_sync::CloudSyncScope("Development").scopeID();
    LibraryStore& store = loadHoldingTheDecoding(library, true, cloud_sync::CloudSyncScope("Production"));
    ASSERT_TRUE(decodedWhenReady);
    EXPECT_EQ(*decodedWhenReady, 0u);
    EXPECT_GT(unmadeWhenReady, 1u);
    const LibrarySyncState& state = *store.catalog().syncState;
    EXPECT_EQ(state.boundScopeID, cloud_sync::CloudSyncScope("Production").scopeID());
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.pending.size(), library.syncState->documents.size());
    finishDecoding(store);
    EXPECT_EQ(state.documents, library.syncState->documents);
}

// A save after a sync-off load, with two books edited and the others untouched, writes exactly
// the documents of the edited books and deletes no row, whether the documents were decoded
// meanwhile or not.
TEST_F(DeferredDocumentsTest, ASaveAfterASyncOffLoadWritesExactlyTheDocumentsThatChanged) {
    for (const bool decodedFirst : {false, true}) {
        SCOPED_TRACE(decodedFirst ? "decoded before the edits" : "edited before the decoding");
        fs::remove_all(root_);
        const Catalog library = settledLibrary(300);
        LibraryStore& store = loadHoldingTheDecoding(library);
        if (decodedFirst) finishDecoding(store);
        const auto before = fileRows(root_ / "library.sqlite");

        onMain([&] {
            store.setReadingDirection(bookUUID(7), catalog::ReadingDirection::rightToLeft);
            store.setReadingDirection(bookUUID(250), catalog::ReadingDirection::vertical);
        });
        run(store.save());
        EXPECT_FALSE(store.errorMessage().get());
        const auto after = fileRows(root_ / "library.sqlite");

        std::set<std::pair<std::string, std::string>> changed;
        for (const auto& [key, value] : before) {
            auto found = after.find(key);
            EXPECT_NE(found, after.end()) << "deleted: " << key.first << " " << key.second;
            if (found != after.end() && found->second != value) changed.insert(key);
        }
        for (const auto& [key, value] : after) {
            if (!before.contains(key)) changed.insert(key);
        }
        std::set<std::pair<std::string, std::string>> documentsChanged;
        std::set<std::pair<std::string, std::string>> booksChanged;
        for (const auto& key : changed) {
            if (key.first == "syncDocument") documentsChanged.insert(key);
            if (key.first == "book") booksChanged.insert(key);
        }
        EXPECT_EQ(documentsChanged, (std::set<std::pair<std::string, std::string>>{
                                        {"syncDocument", catalog::bookDocumentID(bookUUID(7))},
                                        {"syncDocument", catalog::bookDocumentID(bookUUID(250))}}));
        EXPECT_EQ(booksChanged, (std::set<std::pair<std::string, std::string>>{{"book", bookUUID(7).uuidString()},
                                                                               {"book", bookUUID(250).uuidString()}}));

        if (!decodedFirst) finishDecoding(store);
        EXPECT_EQ(loadDirectly(), store.catalog());
        store_.reset();
    }
}

// With the duties after a load, the cover bookkeeping waits for the book documents alone: the
// load comes to know the files' availability with every book document decoded while the other
// documents still wait for the held background decoding, which then decodes each of them once.
TEST_F(DeferredDocumentsTest, TheCoverBookkeepingAfterALoadWaitsOnlyForTheBookDocuments) {
    Catalog library = settledLibrary(300);
    for (int n = 0; n < 300; ++n) library.tags.push_back(catalog::BookTag{bookUUID(1000 + n), "t", {}});
    library.syncState = LibrarySyncState::create();
    catalog::projectToSync(Catalog(), library, *library.syncState);
    const std::size_t documents = library.syncState->documents.size();
    dutiesAfterLoad_ = true;
    LibraryStore& store = loadHoldingTheDecoding(library);
    EXPECT_TRUE(store.availabilityKnown().get());
    ASSERT_TRUE(decodedWhenReady);
    EXPECT_EQ(*decodedWhenReady, 0u);

    const LibrarySyncState& state = *store.catalog().syncState;
    const std::size_t decodedByThen = decodedDocuments;
    EXPECT_GE(decodedByThen, library.books.size());
    EXPECT_LT(decodedByThen, documents) << "the tags' documents wait for the background decoding";
    EXPECT_GT(state.documents.unmadeChunkCount(), 0u);
    for (const catalog::Book& book : library.books)
        EXPECT_NE(state.documents.find(catalog::bookDocumentID(book.id)), state.documents.end());
    EXPECT_EQ(decodedDocuments, decodedByThen) << "every book document was decoded already";

    finishDecoding(store);
    EXPECT_EQ(store.catalog().syncState->documents.unmadeChunkCount(), 0u);
    EXPECT_EQ(decodedDocuments, documents) << "each document was decoded once";
}

class ScopeTest : public StoreFixture {
protected:
    // Loads `library` with cloud sync available in `environment`; its books' files are present
    // except those listed.
    const LibrarySyncState& loadWith(Catalog library, const std::string& environment, std::set<int> missing = {}) {
        for (std::size_t index = 0; index < library.books.size(); ++index) {
            if (!missing.contains(static_cast<int>(index))) putBookFile(library.books[index]);
        }
        saveDirectly(library);
        LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope(environment));
        run(store.load());
        EXPECT_TRUE(store.isReady().get());
        EXPECT_EQ(servicesMade_, 0);
        return *store.catalog().syncState;
    }

    static Catalog used(Catalog library) {
        library.syncState->enabled = true;
        library.syncState->accountID = "account";
        return library;
    }

    const std::string production = cloud_sync::CloudSyncScope("Production").scopeID();
    const std::string development = cloud_sync::CloudSyncScope("Development").scopeID();
};

TEST_F(ScopeTest, ANeverUsedStateIsBoundToTheCurrentScope) {
    const LibrarySyncState& state = loadWith(settledLibrary(2), "Production");
    EXPECT_EQ(state.boundScopeID, production);
    EXPECT_FALSE(store_->cloudScopeBlocked().get());
    EXPECT_EQ(store_->cloudStatus().get(), cloud_sync::CloudSyncStatus::off);
    EXPECT_EQ(loadDirectly().syncState->boundScopeID, production);  // written
}

TEST_F(ScopeTest, AUsedUnboundStateUnderProductionIsReboundWithEveryFilePresent) {
    const LibrarySyncState& state = loadWith(used(settledLibrary(2)), "Production");
    EXPECT_EQ(state.boundScopeID, production);
    EXPECT_FALSE(state.accountID);
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(store_->cloudScopeBlocked().get());
}

TEST_F(ScopeTest, AUsedUnboundStateUnderDevelopmentAlreadyMatches) {
    const LibrarySyncState& state = loadWith(used(settledLibrary(2)), "Development");
    EXPECT_EQ(state.boundScopeID, development);
    EXPECT_EQ(state.accountID, "account");
    EXPECT_TRUE(state.enabled);
}

TEST_F(ScopeTest, BoundElsewhereWithAFileMissingIsBlockedAndKeepsItsBinding) {
    Catalog library = used(settledLibrary(3));
    library.syncState->boundScopeID = development;
    const LibrarySyncState& state = loadWith(library, "Production", {1});
    EXPECT_EQ(state.boundScopeID, development);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.accountID, "account");
    EXPECT_TRUE(store_->cloudScopeBlocked().get());
    EXPECT_EQ(store_->cloudStatus().get(), cloud_sync::CloudSyncStatus::environmentChange);
    EXPECT_EQ(store_->unavailableBookIDs().get(), std::set<UUID>{bookUUID(2)});
    EXPECT_FALSE(loadDirectly().syncState->enabled);
}

TEST_F(ScopeTest, AnEmptyLibraryIsReboundWithoutLookingForFiles) {
    Catalog library = used(settledLibrary(0));
    library.syncState->boundScopeID = development;
    const LibrarySyncState& state = loadWith(library, "Production");
    EXPECT_EQ(state.boundScopeID, production);
    EXPECT_FALSE(state.accountID);
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(store_->cloudScopeBlocked().get());
}

TEST_F(StoreFixture, WithoutCloudSyncTheScopeIsNotChecked) {
    Catalog library = settledLibrary(2);
    library.syncState->boundScopeID = "elsewhere";
    saveDirectly(library);
    CommitWatch watch(root_ / "library.sqlite");
    LibraryStore& store = makeStore(false);
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    EXPECT_EQ(store.catalog().syncState->boundScopeID, "elsewhere");
    EXPECT_FALSE(store.cloudScopeBlocked().get());
    EXPECT_FALSE(watch.sawCommit());
}

// Unreadable, damaged and newer files fail the load with its message and stay as they were.
TEST_F(StoreFixture, BadFilesFailTheLoadAndAreLeftAsTheyWere) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const fs::path file = root_ / "library.sqlite";
    auto rawSQL = [&](const char* statement) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close_v2(db);
    };
    const Case cases[] = {
        {"not a database", [&] { std::ofstream(file, std::ios::binary) << std::string(4096, 'x'); }},
        {"damaged row", [&] {
             saveDirectly(settledLibrary(2));
             rawSQL("UPDATE item SET value = CAST('{\"id\":' AS BLOB) WHERE kind = 'book'");
         }},
        {"newer schema", [&] {
             saveDirectly(settledLibrary(2));
             rawSQL("PRAGMA user_version = 2");
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        testCase.spoil();
        const std::string bytes = fileBytes(file);

        LibraryStore& store = makeStore();
        run(store.load());
        EXPECT_FALSE(store.isReady().get());
        EXPECT_TRUE(store.loadFailed().get());
        EXPECT_EQ(store.errorMessage().get(), "The library could not be loaded. Your saved files have been kept.");
        EXPECT_EQ(store.catalog(), Catalog());
        store_.reset();
        EXPECT_EQ(fileBytes(file), bytes);
    }
}

TEST_F(StoreFixture, ARetryAfterRepairLoadsAndLoadFailedStaysTrue) {
    fs::create_directories(root_);
    std::ofstream(root_ / "library.sqlite", std::ios::binary) << std::string(4096, 'x');
    LibraryStore& store = makeStore();
    run(store.load());
    ASSERT_TRUE(store.loadFailed().get());

    fs::remove(root_ / "library.sqlite");
    saveDirectly(settledLibrary(2));
    run(store.load());
    EXPECT_TRUE(store.isReady().get());
    EXPECT_TRUE(store.loadFailed().get());
    EXPECT_EQ(store.catalog().books.size(), 2u);
}

TEST_F(StoreFixture, OverlappingCallsInstallOnceAndWriteAtMostOnce) {
    saveDirectly(Catalog{});  // a file without sync state: the load writes
    LibraryStore& store = makeStore();
    int catalogNotices = 0;
    int readyNotices = 0;
    Subscription catalogSubscription = store.observeCatalog([&](const Catalog&) { ++catalogNotices; });
    Subscription readySubscription = store.isReady().observe([&](bool) { ++readyNotices; });
    catalog::CatalogDatabase* databaseWhenReady = nullptr;
    Subscription databaseSubscription =
        store.isReady().observe([&](bool) { databaseWhenReady = store.persistence().database(); });

    auto first = spawn(main_, store.load());
    auto second = spawn(main_, store.load());
    auto third = spawn(main_, store.load());
    main_.runUntil([&] { return first.isDone() && second.isDone() && third.isDone(); });

    EXPECT_TRUE(store.isReady().get());
    EXPECT_EQ(catalogNotices, 1);
    EXPECT_EQ(readyNotices, 1);
    EXPECT_EQ(store.persistence().database(), databaseWhenReady);  // opened once
    onMain([&] { EXPECT_EQ(store.persistence().savedRevision(), 0); });

    // Once ready, a call returns at once and reads nothing.
    run(store.load());
    EXPECT_EQ(store.persistence().database(), databaseWhenReady);
    EXPECT_EQ(catalogNotices, 1);
}

TEST_F(StoreFixture, AvailabilityListsTheBooksWithoutTheirFiles) {
    Catalog library = settledLibrary(4);
    putBookFile(library.books[0]);
    putBookFile(library.books[2]);
    saveDirectly(library);
    LibraryStore& store = makeStore();
    std::vector<std::set<UUID>> seen;
    bool knownBeforeLast = true;
    Subscription subscription = store.unavailableBookIDs().observe([&](const std::set<UUID>& ids) {
        seen.push_back(ids);
        knownBeforeLast = store.availabilityKnown().get();
    });
    run(store.load());
    EXPECT_EQ(store.unavailableBookIDs().get(), (std::set<UUID>{bookUUID(2), bookUUID(4)}));
    EXPECT_EQ(seen.size(), 2u);  // one notice per insertion
    EXPECT_FALSE(knownBeforeLast);
    EXPECT_TRUE(store.availabilityKnown().get());
}

}  // namespace
}  // namespace quillary::library_store::testing
