// The sync-state update family and saveBeforeSync, on real database files.

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"
#include "core/sync_state/catalog_error.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Catalog;
using catalog::LibrarySyncState;
using catalog::SyncAssetChunk;

std::string coverDigest(char fill) { return std::string(64, fill); }

class SyncStateHandoverTest : public SyncFixture {};

// The store is made but not opened, and readiness is not set by hand as a later test does, so each
// member has to return early. The checks at the end cover memory, the revision, the error message
// and the disk.
TEST_F(SyncStateHandoverTest, BeforeTheLibraryIsReadyNothingChangesAndNothingIsThrown) {
    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    bool ran = false;
    run(store.updateSyncState([&](LibrarySyncState&) {
        // Set before the throw, so a call to the change is recorded even if the exception were
        // swallowed on its way out.
        ran = true;
        throw std::logic_error("must not run");
    }));
    run(store.resetSyncState());
    run(store.setSyncAccountID("account"));
    run(store.forgetSyncAccount());
    run(store.rebindSyncAccount());
    run(store.setSyncEnabled(true));
    run(store.clearSyncEnabled());
    run(store.markSyncSucceeded());
    run(store.setEngineState(toBytes("engine")));
    run(store.requeueDocuments({"book.X"}));
    run(store.recordSavedDocuments({}));
    run(store.recordBookAsset(catalog::SyncAsset{}, "book.X"));
    run(store.markChunksUploaded({SyncAssetChunk{coverDigest('a'), 1}}));
    run(store.queueCoverUpload("book.X"));
    run(store.forgetInstalledCover("book.X"));
    run(store.setBookCovers({{bookUUID(1), SyncAssetChunk{coverDigest('a'), 1}}}, {bookUUID(1)}));
    run(store.recordInstalledCover("book.X", coverDigest('a')));
    EXPECT_FALSE(run(store.saveBeforeSync()));
    EXPECT_FALSE(ran);
    EXPECT_EQ(store.catalog(), Catalog());
    EXPECT_EQ(store.revision().get(), 0);
    EXPECT_FALSE(store.errorMessage().get());
    // Not even the library's directory may be created by the calls above.
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(SyncStateHandoverTest, EnablingACatalogWithoutSyncStateCreatesOneRaisesTheRevisionOnceAndWrites) {
    LibraryStore& store = syncStore(syncLibrary(2, false));
    // Copied as a string, because the next step destroys the sync state that holds it. The copy
    // later shows that the recreated state has a new device ID instead of the old one.
    const std::string previousDevice = store.catalog().syncState->deviceID;
    changeInMemory([](Catalog& catalog) { catalog.syncState.reset(); });
    const std::int64_t revision = store.revision().get();
    int told = 0;
    // The subscription is held in a local so that it lasts through the call below. Since exactly
    // one notification is expected, subscribing itself must not count as one.
    Subscription seen = store.observeCatalog([&](const Catalog&) { ++told; });
    const std::int64_t generation = store.listGeneration().get();

    run(store.setSyncEnabled(true));
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(store.catalog().syncState);
    const LibrarySyncState& state = *store.catalog().syncState;
    EXPECT_TRUE(state.enabled);
    EXPECT_FALSE(state.deviceID.empty());
    EXPECT_NE(state.deviceID, previousDevice);
    EXPECT_EQ(state.counter, 0);
    EXPECT_TRUE(state.documents.empty());
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(store.listGeneration().get(), generation);  // the listing shows no sync state
    // The file carries the raised revision as soon as the member has finished, so the write is
    // part of the awaited call and not left for later.
    EXPECT_EQ(savedRevision(), revision + 1);
    EXPECT_EQ(loadDirectly().syncState, state);
    EXPECT_FALSE(store.errorMessage().get());
}

// Each named member behaves as updateSyncState with its fixed change: the same state as the
// change applied by hand, one revision more, written.
TEST_F(SyncStateHandoverTest, EachNamedMemberIsItsFixedChangeStoredAndWritten) {
    LibraryStore& store = syncStore(syncLibrary(2));
    const std::string book1 = catalog::bookDocumentID(bookUUID(1));
    const std::string book2 = catalog::bookDocumentID(bookUUID(2));
    // Bookkeeping for the members to change: system fields, chunks, covers, a last success.
    changeInMemory([&](Catalog& catalog) {
        LibrarySyncState& state = *catalog.syncState;
        state.systemFields.mutate()[book1] = toBytes("fields");
        state.uploadedChunks.insert(coverDigest('c'));
        state.lastSuccess = Date(1000.0);
        // Emptied so that a member which queues documents again produces a state that differs from
        // the one before it.
        state.pending.mutate().clear();
    });
    catalog::SyncAsset asset{coverDigest('d'), 10, catalog::BookFormat::pdf, {SyncAssetChunk{coverDigest('e'), 10}}};
    // A copy taken before the cases run, because the catalog's own document may change under them.
    // The member and the change by hand both receive this same value.
    catalog::SyncDocument saved = store.catalog().syncState->documents.at(book2);

    // Pairs a store member with the edit it should amount to. The member is a function returning a
    // task, not a task made up front, so each call starts only when the loop reaches it and sees
    // the state left by the earlier cases.
    struct Case {
        const char* name;
        std::function<Task<void>()> member;
        std::function<void(LibrarySyncState&)> change;
    };
    // The order matters, because all cases run on one store and build on each other.
    // "queueCoverUpload (set created)" expects exactly {book1}, and the "added" case then
    // dereferences that set. In the same way the "replaced" and "forgetInstalledCover" cases need
    // the map that "map created" made.
    const std::vector<Case> cases = {
        {"resetSyncState", [&] { return store.resetSyncState(); }, [](LibrarySyncState& s) { s.disable(); }},
        {"setSyncAccountID", [&] { return store.setSyncAccountID("other"); },
         [](LibrarySyncState& s) { s.accountID = "other"; }},
        {"setSyncEnabled", [&] { return store.setSyncEnabled(true); }, [](LibrarySyncState& s) { s.enabled = true; }},
        {"markSyncSucceeded", [&] { return store.markSyncSucceeded(); },
         [&](LibrarySyncState& s) { s.lastSuccess = clock_.now(); }},
        {"setEngineState", [&] { return store.setEngineState(toBytes("engine")); },
         [](LibrarySyncState& s) { s.engineState = toBytes("engine"); }},
        {"recordSavedDocuments",
         [&] {
             return store.recordSavedDocuments({{book2, saved, toBytes("saved")}});
         },
         [&](LibrarySyncState& s) {
             s.recordSavedDocuments({{book2, saved, toBytes("saved")}});
         }},
        {"requeueDocuments",
         [&] {
             // The list mixes a document of the library with an id that the setup does not add, so
             // the member must treat an unknown id just as the state's own requeueDocuments does.
             return store.requeueDocuments({book2, "book.gone"});
         },
         [&](LibrarySyncState& s) {
             s.requeueDocuments({book2, "book.gone"});
         }},
        {"recordBookAsset", [&] { return store.recordBookAsset(asset, book1); },
         [&](LibrarySyncState& s) { s.setDocumentAsset(asset, book1); }},
        {"markChunksUploaded",
         [&] {
             return store.markChunksUploaded({{coverDigest('1'), 1}, {coverDigest('2'), 2}});
         },
         [](LibrarySyncState& s) {
             // Only the digest goes into the state; the sizes 1 and 2 passed to the member leave
             // no trace here.
             s.markChunkUploaded(coverDigest('1'));
             s.markChunkUploaded(coverDigest('2'));
         }},
        {"queueCoverUpload (set created)", [&] { return store.queueCoverUpload(book1); },
         [&](LibrarySyncState& s) { s.coverUploads = std::set<std::string>{book1}; }},
        {"queueCoverUpload (added)", [&] { return store.queueCoverUpload(book2); },
         [&](LibrarySyncState& s) { s.coverUploads->insert(book2); }},
        {"recordInstalledCover (map created)", [&] { return store.recordInstalledCover(book1, coverDigest('f')); },
         [&](LibrarySyncState& s) {
             s.installedCovers = std::map<std::string, std::string>{{book1, coverDigest('f')}};
             // Recording an installed cover also counts its digest as an uploaded chunk, so the
             // member has to change both fields in one step.
             s.uploadedChunks.insert(coverDigest('f'));
         }},
        {"recordInstalledCover (replaced)", [&] { return store.recordInstalledCover(book1, coverDigest('9')); },
         [&](LibrarySyncState& s) {
             (*s.installedCovers)[book1] = coverDigest('9');
             // Replacing adds the new digest without taking out the old one: the map now gives '9'
             // for book1, while uploadedChunks holds both 'f' and '9'.
             s.uploadedChunks.insert(coverDigest('9'));
         }},
        {"forgetInstalledCover", [&] { return store.forgetInstalledCover(book1); },
         [&](LibrarySyncState& s) { s.installedCovers->erase(book1); }},
        {"setBookCovers",
         [&] {
             return store.setBookCovers({{bookUUID(2), {coverDigest('b'), 5}}}, {bookUUID(2)});
         },
         [&](LibrarySyncState& s) {
             // The member takes book UUIDs while the state is keyed by document id, so bookUUID(2)
             // must end up as book2 here.
             s.setCover({coverDigest('b'), 5}, book2);
         }},
        {"clearSyncEnabled", [&] { return store.clearSyncEnabled(); }, [](LibrarySyncState& s) { s.enabled = false; }},
        {"forgetSyncAccount", [&] { return store.forgetSyncAccount(); },
         [](LibrarySyncState& s) {
             // The account is cleared in addition to disable(), which is all that the
             // resetSyncState case does.
             s.accountID.reset();
             s.disable();
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Copied before the member runs, so the edit by hand and the member start from the same
        // state. For markSyncSucceeded the comparison also relies on clock_ giving the same time
        // to both.
        LibrarySyncState expected = *store.catalog().syncState;
        each.change(expected);
        const std::int64_t revision = store.revision().get();
        run(each.member());
        EXPECT_EQ(*store.catalog().syncState, expected);
        EXPECT_EQ(store.revision().get(), revision + 1);
        EXPECT_EQ(savedRevision(), revision + 1);
    }
    EXPECT_EQ(loadDirectly().syncState, store.catalog().syncState);
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(SyncStateHandoverTest, MembersInterleavedAtTheirWritesLoseNoChange) {
    LibraryStore& store = syncStore(syncLibrary(2));
    const std::int64_t revision = store.revision().get();
    // Three members started in one turn: each changes memory at once and writes later.
    onMain([&] {
        // The task handles are dropped on purpose; the tasks are driven to their end by
        // main_.run() after this block.
        auto first = spawn(main_, store.setSyncAccountID("other"));
        auto second = spawn(main_, store.markChunksUploaded({{coverDigest('1'), 1}}));
        auto third = spawn(main_, store.setEngineState(toBytes("engine")));
        (void)first;
        (void)second;
        (void)third;
    });
    main_.run();
    EXPECT_EQ(store.revision().get(), revision + 3);
    // Three changes from revision R must leave R + 3 in the file, so the last write to take effect
    // has to carry the newest revision.
    EXPECT_EQ(savedRevision(), revision + 3);
    // Read from the file and not from memory, because a write based on a stale copy would lack one
    // of the three fields there while memory still looked complete.
    const std::optional<LibrarySyncState> written = loadDirectly().syncState;
    ASSERT_TRUE(written);
    EXPECT_EQ(written->accountID, std::optional<std::string>("other"));
    EXPECT_TRUE(written->uploadedChunks.contains(coverDigest('1')));
    EXPECT_EQ(written->engineState, toBytes("engine"));
    EXPECT_EQ(written, store.catalog().syncState);
}

TEST_F(SyncStateHandoverTest, ChangesThatChangeNothingStillRaiseTheRevisionAndWrite) {
    LibraryStore& store = syncStore(syncLibrary(2));
    const LibrarySyncState before = *store.catalog().syncState;
    // Three ways to change nothing: an empty list, an id to forget when no cover is recorded, and
    // a cover for book 1 when the set names only book 2.
    const std::vector<std::pair<const char*, std::function<Task<void>()>>> members = {
        {"markChunksUploaded of nothing", [&] { return store.markChunksUploaded({}); }},
        {"forgetInstalledCover without a map", [&] { return store.forgetInstalledCover("book.absent"); }},
        {"setBookCovers of books outside the set",
         [&] {
             return store.setBookCovers({{bookUUID(1), {coverDigest('a'), 1}}}, {bookUUID(2)});
         }},
    };
    for (const auto& [name, member] : members) {
        SCOPED_TRACE(name);
        const std::int64_t revision = store.revision().get();
        run(member());
        // Forgetting must not create an empty map on the way, since a present but empty map is not
        // equal to an absent one.
        EXPECT_EQ(*store.catalog().syncState, before);
        EXPECT_EQ(store.revision().get(), revision + 1);
        EXPECT_EQ(savedRevision(), revision + 1);
    }
    // An id the map lacks leaves the map alone.
    run(store.recordInstalledCover("book.kept", coverDigest('k')));
    run(store.forgetInstalledCover("book.absent"));
    EXPECT_EQ(store.catalog().syncState->installedCovers,
              (std::map<std::string, std::string>{{"book.kept", coverDigest('k')}}));
}

TEST_F(SyncStateHandoverTest, SetBookCoversSkipsBooksOutsideTheSet) {
    LibraryStore& store = syncStore(syncLibrary(3));
    // Covers are offered for books 1, 2 and 3, but the second argument admits only 1 and 3, so
    // book 2 must be passed over without an error.
    run(store.setBookCovers({{bookUUID(1), {coverDigest('1'), 11}},
                             {bookUUID(2), {coverDigest('2'), 22}},
                             {bookUUID(3), {coverDigest('3'), 33}}},
                            {bookUUID(1), bookUUID(3)}));
    const LibrarySyncState& state = *store.catalog().syncState;
    // Decodes the cover from the book's document, which shows that the value reached the synced
    // document and not only the local bookkeeping checked below.
    auto cover = [&](int n) {
        return state.documents.at(catalog::bookDocumentID(bookUUID(n))).decodedField<SyncAssetChunk>("cover");
    };
    EXPECT_EQ(cover(1), (SyncAssetChunk{coverDigest('1'), 11}));
    EXPECT_FALSE(cover(2));
    EXPECT_EQ(cover(3), (SyncAssetChunk{coverDigest('3'), 33}));
    // Setting a cover also records it as installed, so the two admitted books give two entries.
    EXPECT_EQ(state.installedCovers->size(), 2u);
    EXPECT_FALSE(state.uploadedChunks.contains(coverDigest('2')));
    EXPECT_EQ(loadDirectly().syncState, state);
}

TEST_F(SyncStateHandoverTest, AThrowingChangeLeavesTheCatalogTheRevisionAndTheFile) {
    LibraryStore& store = syncStore(syncLibrary(2));
    const Catalog before = store.catalog();
    const std::int64_t revision = store.revision().get();
    const std::int64_t saved = savedRevision();
    // Starts watching before the first failing call, so a commit made by either failure would be
    // seen.
    CommitWatch watch(root_ / "library.sqlite");

    // Two fields are edited before the throw, so a change run directly on the stored catalog would
    // leave them behind. The test holds only if the change works on a copy that is dropped on
    // failure.
    const std::exception_ptr error = failureOf(store.updateSyncState([](LibrarySyncState& state) {
        state.enabled = false;
        state.uploadedChunks.insert("partial");
        throw std::invalid_argument("refused change");
    }));
    // Rethrowing a null exception_ptr is undefined, so the test must stop here if nothing was
    // thrown.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::invalid_argument& thrown) {
        EXPECT_STREQ(thrown.what(), "refused change");
    } catch (...) {
        ADD_FAILURE() << "another error";
    }

    // setBookCovers whose second cover cannot be written: the first goes with the copy.
    changeInMemory([](Catalog& catalog) { catalog.syncState->counter = std::numeric_limits<std::int64_t>::max() - 1; });
    // Taken after the counter was set one below its maximum, because memory no longer equals the
    // earlier copy. The first cover can take the last remaining counter value, and the second
    // finds none left.
    const Catalog nearlyFull = store.catalog();
    const std::exception_ptr coverError = failureOf(store.setBookCovers(
        {{bookUUID(1), {coverDigest('1'), 1}}, {bookUUID(2), {coverDigest('2'), 2}}}, {bookUUID(1), bookUUID(2)}));
    ASSERT_TRUE(coverError);
    try {
        std::rethrow_exception(coverError);
    } catch (const catalog::CatalogError& thrown) {
        EXPECT_EQ(thrown.kind(), catalog::CatalogError::Kind::unsupportedVersion);
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    EXPECT_EQ(store.catalog(), nearlyFull);
    // Still the value read at the start: both failures left it alone, and changeInMemory edits the
    // catalog without raising it.
    EXPECT_EQ(store.revision().get(), revision);
    // Lets queued work finish first; otherwise a write that was merely waiting would look like no
    // write at all.
    main_.run();
    EXPECT_EQ(savedRevision(), saved);
    EXPECT_FALSE(watch.sawCommit());
    // Compared with the first copy and not with nearlyFull, because the counter edit was made in
    // memory only.
    EXPECT_EQ(loadDirectly().syncState, before.syncState);
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(SyncStateHandoverTest, WithoutADatabaseTheNotLoadedErrorIsThrownAndTheChangeStays) {
    // Ready, but the library was never opened: the persistence actor holds no database.
    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    // Setting the flag by hand gets the call past the readiness check, so it changes memory and
    // fails only at the write.
    onMain([&] { internals(store).isReady = true; });
    const std::exception_ptr error = failureOf(store.setSyncEnabled(true));
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const catalog::CatalogError& thrown) {
        EXPECT_EQ(thrown, catalog::CatalogError::storage(0, "The library is not loaded."));
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    // Unlike a change that throws, a failed write does not undo the change: sync stays enabled in
    // memory and the revision has gone from 0 to 1.
    ASSERT_TRUE(store.catalog().syncState);
    EXPECT_TRUE(store.catalog().syncState->enabled);
    EXPECT_EQ(store.revision().get(), 1);
    // The failure reaches the caller as an exception and is not also published as the store's
    // error message.
    EXPECT_FALSE(store.errorMessage().get());
    EXPECT_FALSE(fs::exists(root_ / "library.sqlite"));
}

TEST_F(SyncStateHandoverTest, SaveBeforeSyncWritesTheCatalogAsItStandsOnceAndAnswersItsSyncState) {
    LibraryStore& store = syncStore(syncLibrary(2));
    // A change in memory whose write has not run yet.
    changeInMemory([](Catalog& catalog) { catalog.syncState->uploadedChunks.insert(coverDigest('n')); });
    // Raised by hand because changeInMemory leaves the revision alone. With the revision equal to
    // the saved one, saveBeforeSync would find nothing to write, as the second call below shows.
    onMain([&] { internals(store).revision = store.revision().get() + 1; });
    const std::int64_t revision = store.revision().get();

    // While a deletion runs: absent, nothing written.
    onMain([&] { internals(store).deletingIDs = std::set<UUID>{bookUUID(1)}; });
    CommitWatch watch(root_ / "library.sqlite");
    EXPECT_FALSE(run(store.saveBeforeSync()));
    EXPECT_FALSE(watch.sawCommit());
    onMain([&] { internals(store).deletingIDs = std::set<UUID>{}; });

    const std::optional<LibrarySyncState> first = run(store.saveBeforeSync());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, *store.catalog().syncState);
    EXPECT_TRUE(watch.sawCommit());
    EXPECT_EQ(loadDirectly().syncState, first);
    // The write stores the current revision as it is. Saving is not a change, so unlike the update
    // members it adds nothing to the number.
    EXPECT_EQ(savedRevision(), revision);
    EXPECT_EQ(store.revision().get(), revision);  // not raised

    watch.reset();
    // The file already holds this revision, so the state is answered again without a commit.
    const std::optional<LibrarySyncState> second = run(store.saveBeforeSync());
    EXPECT_EQ(second, first);
    EXPECT_FALSE(watch.sawCommit());

    // Sync off: absent.
    run(store.setSyncEnabled(false));
    // Turning sync off commits a write of its own, which must be cleared from the watch before the
    // next check.
    watch.reset();
    EXPECT_FALSE(run(store.saveBeforeSync()));
    EXPECT_FALSE(watch.sawCommit());
}

TEST_F(SyncStateHandoverTest, SaveBeforeSyncThrowsTheWriteError) {
    LibraryStore& store = syncStore(syncLibrary(1));
    // The bad record sits outside the sync state, so the failure comes from saving the catalog as
    // a whole.
    changeInMemory([](Catalog& catalog) { catalog.removedDownloads[bookUUID(1)] = unwritableRecord(); });
    // Makes memory newer than the file, so that the save really attempts the write and meets the
    // bad record.
    onMain([&] { internals(store).revision = store.revision().get() + 1; });
    EXPECT_TRUE(failureOf(store.saveBeforeSync()));
    EXPECT_FALSE(store.errorMessage().get());
}

TEST_F(SyncStateHandoverTest, RebindingABoundLibraryLeavesSyncOnWithoutAccountAndEverythingPending) {
    LibraryStore& store = syncStore(syncLibrary(3));
    changeInMemory([](Catalog& catalog) {
        LibrarySyncState& state = *catalog.syncState;
        state.engineState = toBytes("engine");
        for (const auto& [id, document] : state.documents) state.systemFields.mutate()[id] = toBytes("fields");
        state.uploadedChunks = {coverDigest('a'), coverDigest('b')};
        // Starts with nothing pending, so the full list checked at the end can come only from the
        // rebind.
        state.pending.mutate().clear();
        state.lastSuccess = Date(5.0);
    });
    run(store.rebindSyncAccount());
    const LibrarySyncState& state = *store.catalog().syncState;
    EXPECT_FALSE(state.accountID);
    // Rebinding drops the account and the engine's bookkeeping but leaves sync switched on.
    EXPECT_TRUE(state.enabled);
    EXPECT_FALSE(state.engineState);
    EXPECT_TRUE(state.systemFields.empty());
    EXPECT_TRUE(state.uploadedChunks.empty());
    EXPECT_FALSE(state.lastSuccess);
    // Without documents the comparison below would match two empty sets and prove nothing.
    ASSERT_FALSE(state.documents.empty());
    std::set<std::string> everyDocument;
    for (const auto& [id, document] : state.documents) everyDocument.insert(id);
    // Both sides are turned into sets, so the order in which documents were queued does not
    // matter, only that none is left out and no other id is added.
    EXPECT_EQ(std::set<std::string>(state.pending.begin(), state.pending.end()), everyDocument);
    EXPECT_EQ(loadDirectly().syncState, state);
}

}  // namespace
}  // namespace quillary::library_store::testing
