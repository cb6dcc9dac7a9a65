#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "app/library_store/tests/store_fixture.h"
#include "base/json.h"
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
