/*
 * Checks that StoreSyncHost acts on a LibraryStore just as direct calls do, and that
 * FailingSyncHost throws only from the members it is given. members() is a table of calls, each
 * held in two forms made from one generic lambda: one for the host and one for the store. runOn()
 * runs a form in a StoreSide, which has its own library folder, and gathers what the store then
 * holds into an Outcome; the two Outcomes are compared field by field. The failing host is driven
 * from the same table. Separate tests cover reads, status notifications and a host that outlives
 * its store.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/cloud_sync/cloud_sync_error.h"
#include "app/cloud_sync/library_sync_host.h"
#include "app/cloud_sync/tests/support/failing_sync_host.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "app/library_store/tests/sync_fixture.h"
#include "core/sync_state/catalog_error.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::cloud_sync {
namespace {

using catalog::SyncAssetChunk;
using library_store::LibraryStore;
using library_store::testing::bookUUID;

// One library folder with a store that loaded a synced library; the table runs each member once
// through the host on one side and directly on another, and compares what the two stores hold.
class StoreSide : public library_store::testing::SyncFixture {
public:
    // Makes the fixture concrete, so that a test can create several as plain objects. GoogleTest
    // does not run SetUp or TearDown on such objects, which is why close() has to be called by
    // hand.
    void TestBody() override {}
    static catalog::Catalog library() { return syncLibrary(3, true); }
    LibraryStore& open(const catalog::Catalog& from = library()) { return syncStore(from); }
    void close() { TearDown(); }
    template <class T>
    T runTask(Task<T> task) {
        return run(std::move(task));
    }
    void onMainThread(const std::function<void()>& body) { onMain(body); }
    std::int64_t written() { return savedRevision(); }
    catalog::Catalog onDisk() { return loadDirectly(); }
};

// The key under which a book's document is stored. remoteEdit looks it up with at(), so a key of
// another form throws instead of passing unnoticed.
std::string bookRecord(int n) { return "book." + bookUUID(n).uuidString(); }

// A write of another device to book 1's title.
catalog::SyncDocument remoteEdit(const catalog::Catalog& library) {
    // The device id and counter are fixed, so two calls on equal libraries make equal edits; with
    // differing ones the outcomes of the two stores could not be compared. Book 1's existing
    // document is copied in first, so the new title is laid over its other fields. The library
    // must have a sync state that holds that document.
    catalog::LibrarySyncState other = catalog::LibrarySyncState::create();
    other.deviceID = "0A0A0A0A-0000-4000-8000-000000000001";
    other.counter = 1'000;
    other.documents.insert_or_assign(bookRecord(1), library.syncState->documents.at(bookRecord(1)));
    other.setEncodedField(std::string("Renamed elsewhere"), "title", bookRecord(1));
    return other.documents.at(bookRecord(1));
}

// A made-up digest with a size of 5, for rows that only record a chunk and never read its bytes.
const SyncAssetChunk chunk{std::string(64, 'a'), 5};

// A member's call, written once for the host and for the store: the same generic lambda.
struct Member {
    // The text up to the first space must be the member's exact name, because the failing-host
    // test cuts it there to know which member to fail. Anything after the space only tells
    // variants apart.
    std::string name;
    std::function<Task<void>(LibrarySyncHost&)> throughHost;
    std::function<Task<void>(LibraryStore&)> direct;
    // The call changes the store or fails; the others (saveBeforeSync with nothing new, a cover
    // that cannot be made, a claim given back) leave it as it was.
    bool changes = true;
};

// The one lambda is converted to both function types, so its body is compiled once against
// LibrarySyncHost and once against LibraryStore. A call that either of them does not offer fails
// to compile.
template <class F>
Member member(std::string name, F call, bool changes = true) {
    // The coroutine keeps `on` as a reference, so the target must outlive the returned task.
    return {std::move(name), call, call, changes};
}

// A row serves two tests: it is run through the host and directly for comparison, and again with
// its member made to fail. A new member needs one row here. If its call fails by itself, the last
// loop of the failing-host test must also skip it by name.
std::vector<Member> members() {
    // Arguments are made before each co_await: GCC 12 miscompiles temporaries made from string
    // literals inside a co_await expression of a generic lambda.
    return {
        member("setSyncAccountID",
               [](auto& on) -> Task<void> {
                   std::string account = "another";
                   co_await on.setSyncAccountID(std::move(account));
               }),
        member("setSyncEnabled", [](auto& on) -> Task<void> { co_await on.setSyncEnabled(false); }),
        member("clearSyncEnabled", [](auto& on) -> Task<void> { co_await on.clearSyncEnabled(); }),
        member("forgetSyncAccount", [](auto& on) -> Task<void> { co_await on.forgetSyncAccount(); }),
        member("resetSyncState", [](auto& on) -> Task<void> { co_await on.resetSyncState(); }),
        member("updateSyncState",
               [](auto& on) -> Task<void> {
                   std::function<void(catalog::LibrarySyncState&)> change = [](catalog::LibrarySyncState& state) {
                       state.forgetSystemFields({bookRecord(1)});
                   };
                   co_await on.updateSyncState(std::move(change));
               }),
        member("updateSyncState (failing change)",
               [](auto& on) -> Task<void> {
                   std::function<void(catalog::LibrarySyncState&)> change = [](catalog::LibrarySyncState& state) {
                       // The state is edited before the throw, so the comparison also covers what
                       // becomes of a half-done change.
                       state.uploadedChunks.insert("dropped");
                       throw catalog::CatalogError::unsupportedVersion();
                   };
                   co_await on.updateSyncState(std::move(change));
               }),
        member(
            "saveBeforeSync", [](auto& on) -> Task<void> { (void)co_await on.saveBeforeSync(); }, false),
        member("setEngineState",
               [](auto& on) -> Task<void> {
                   Bytes state = toBytes("{\"engine\":1}");
                   co_await on.setEngineState(std::move(state));
               }),
        member("mergeFetchedDocuments",
               [](auto& on) -> Task<void> {
                   // Both sides hold the same document, so the edit reads the same on either.
                   std::vector<catalog::SyncDocument> documents{remoteEdit(on.catalog())};
                   // The fields are for book 2 while the document is book 1's: the two arguments
                   // are keyed independently.
                   std::map<std::string, Bytes> fields{{bookRecord(2), toBytes("fields of 2")}};
                   co_await on.mergeFetchedDocuments(std::move(documents), std::move(fields));
               }),
        member("mergeServerDocuments",
               [](auto& on) -> Task<void> {
                   std::vector<catalog::SyncDocument> documents{remoteEdit(on.catalog())};
                   std::map<std::string, Bytes> fields{{bookRecord(3), toBytes("fields of 3")}};
                   co_await on.mergeServerDocuments(std::move(documents), std::move(fields));
               }),
        member("requeueDocuments",
               [](auto& on) -> Task<void> {
                   // "gone" names no document, so the row also covers an unknown name beside a
                   // known one.
                   std::vector<std::string> names{bookRecord(1), std::string("gone")};
                   co_await on.requeueDocuments(std::move(names));
               }),
        member("recordSavedDocuments",
               [](auto& on) -> Task<void> {
                   // The document is copied from the catalog as it stands when the task runs, so
                   // what is reported as saved matches what the store holds.
                   std::vector<catalog::SavedDocumentRecord> saved{
                       {bookRecord(2), on.catalog().syncState->documents.at(bookRecord(2)), toBytes("saved fields")}};
                   co_await on.recordSavedDocuments(std::move(saved));
               }),
        member("refreshFromSyncState",
               [](auto& on) -> Task<void> {
                   // The rebuild still owed after a fetched batch.
                   std::function<void(catalog::LibrarySyncState&)> owed = [](catalog::LibrarySyncState& state) {
                       state.needsProjection = true;
                   };
                   // This update raises the revision by itself, before the rebuild starts. The
                   // failing-host test counts on that when it expects exactly one more revision
                   // for this row.
                   co_await on.updateSyncState(std::move(owed));
                   co_await on.refreshFromSyncState();
               }),
        member("markSyncSucceeded", [](auto& on) -> Task<void> { co_await on.markSyncSucceeded(); }),
        member("recordCoverUploads",
               [](auto& on) -> Task<void> {
                   // Book 9 is not in the library of three, so one upload has a book to belong to
                   // and the other does not.
                   std::vector<std::pair<UUID, SyncAssetChunk>> uploads{{bookUUID(1), chunk}, {bookUUID(9), chunk}};
                   co_await on.recordCoverUploads(std::move(uploads));
               }),
        member("installDownloadedCover (wrong bytes)",
               [](auto& on) -> Task<void> {
                   // Three bytes against a chunk of size 5 whose digest is 64 times 'a': neither
                   // the size nor the digest can match, so the call fails by itself.
                   Bytes data = toBytes("abc");
                   co_await on.installDownloadedCover(std::move(data), chunk, bookUUID(1));
               }),
        member(
            "coverForUpload", [](auto& on) -> Task<void> { (void)co_await on.coverForUpload(bookUUID(1)); }, false),
        member("recordBookAsset",
               [](auto& on) -> Task<void> {
                   catalog::SyncAsset asset{std::string(64, 'b'), 5, catalog::BookFormat::pdf, {chunk}};
                   std::string record = bookRecord(1);
                   co_await on.recordBookAsset(std::move(asset), std::move(record));
               }),
        member("markChunksUploaded",
               [](auto& on) -> Task<void> {
                   std::vector<SyncAssetChunk> chunks{chunk};
                   co_await on.markChunksUploaded(std::move(chunks));
               }),
        member("beginTransfer",
               [](auto& on) -> Task<void> {
                   // The second claim is refused while the first is held. The claim is left in
                   // place on purpose: it is the only trace by which this row shows that it did
                   // something.
                   EXPECT_TRUE(on.canStartTransfer(bookUUID(2)));
                   EXPECT_TRUE(on.beginTransfer(bookUUID(2)));
                   EXPECT_FALSE(on.beginTransfer(bookUUID(2)));
                   // Nothing is awaited here, so this co_return is what makes the lambda a
                   // coroutine. A throw from beginTransfer then reaches whoever runs the task.
                   co_return;
               }),
        member(
            "endTransfer",
            [](auto& on) -> Task<void> {
                // Taking and giving back the claim cancel out, so the row is marked as leaving no
                // change.
                on.beginTransfer(bookUUID(2));
                on.endTransfer(bookUUID(2));
                co_return;
            },
            false),
        member(
            "markFileAvailable",
            [](auto& on) -> Task<void> {
                on.markFileAvailable(bookUUID(3));
                co_return;
            },
            false),
    };
}

// What a call left in a store.
struct Outcome {
    std::string error;  // the error's text, empty when the call succeeded
    catalog::Catalog catalog;
    std::int64_t revision = 0;
    // The revision saved, beside the live store's own above. Comparing both catches a call that
    // leaves memory right but saves something else.
    std::int64_t written = 0;
    catalog::Catalog onDisk;
    std::set<UUID> transferring;
    std::set<UUID> unavailable;
    CloudSyncStatus status = CloudSyncStatus::off;
};

// `target` is what gets called and `store` is what gets read afterwards; for the host these are
// different objects over the same data. A failure is turned into text instead of passed on, so the
// state it left behind can be compared too.
template <class Target>
Outcome runOn(StoreSide& side, LibraryStore& store, Target& target, const std::function<Task<void>(Target&)>& call) {
    Outcome outcome;
    try {
        side.runTask(call(target));
    } catch (const std::exception& error) {
        outcome.error = error.what();
        // An error without a message is recorded by its type name, because an empty text stands
        // for success.
        if (outcome.error.empty()) outcome.error = typeid(error).name();
    }
    outcome.catalog = store.catalog();
    outcome.revision = store.revision().get();
    outcome.written = side.written();
    outcome.onDisk = side.onDisk();
    outcome.transferring = store.transferringBookIDs().get();
    outcome.unavailable = store.unavailableBookIDs().get();
    outcome.status = store.cloudStatus().get();
    return outcome;
}

TEST(StoreSyncHostTest, EveryMemberLeavesTheStoreAsADirectCallDoes) {
    for (const Member& entry : members()) {
        SCOPED_TRACE(entry.name);
        // Both sides are new for each row, so a row's effects cannot reach the next.
        StoreSide viaHost;
        StoreSide direct;
        const catalog::Catalog library = StoreSide::library();
        LibraryStore& hostStore = viaHost.open(library);
        LibraryStore& directStore = direct.open(library);
        // Two libraries written from one catalog: the same device id and documents.
        ASSERT_EQ(hostStore.catalog(), directStore.catalog());
        const catalog::Catalog before = directStore.catalog();
        const std::int64_t revisionBefore = directStore.revision().get();
        StoreSyncHost host(hostStore);
        // runOn deduces Target from the object and from the function, and the two must agree.
        // Passing the StoreSyncHost itself would deduce two different types and not compile.
        LibrarySyncHost& asHost = host;
        const Outcome throughHost = runOn(viaHost, hostStore, asHost, entry.throughHost);
        const Outcome directly = runOn(direct, directStore, directStore, entry.direct);
        EXPECT_EQ(throughHost.error, directly.error);
        EXPECT_EQ(throughHost.catalog, directly.catalog);
        EXPECT_EQ(throughHost.revision, directly.revision);
        EXPECT_EQ(throughHost.written, directly.written);
        EXPECT_EQ(throughHost.onDisk, directly.onDisk);
        EXPECT_EQ(throughHost.transferring, directly.transferring);
        EXPECT_EQ(throughHost.unavailable, directly.unavailable);
        EXPECT_EQ(throughHost.status, directly.status);
        // Not two untouched stores compared: the call did something.
        if (entry.changes) {
            // One sign is enough. The wrong-bytes cover shows by its error, a state update by its
            // revision, and beginTransfer only by the claim it leaves.
            EXPECT_TRUE(!directly.error.empty() || directly.revision != revisionBefore || directly.catalog != before ||
                        !directly.transferring.empty());
        }
        viaHost.close();
        direct.close();
    }
}

TEST(StoreSyncHostTest, ReadsAreTheStoresAndAnEqualStatusNotifiesNoOne) {
    StoreSide side;
    LibraryStore& store = side.open();
    StoreSyncHost host(store);
    side.onMainThread([&] {
        EXPECT_TRUE(host.isAlive());
        EXPECT_TRUE(host.isReady());
        EXPECT_TRUE(host.isCloudSyncEnabled());
        // Addresses are compared, not values: the host must hand out the store's own objects, not
        // copies.
        EXPECT_EQ(&host.catalog(), &store.catalog());
        EXPECT_EQ(host.syncState(), *store.catalog().syncState);
        EXPECT_EQ(host.unreferencedChunkDigests(), store.catalog().syncState->unreferencedChunkDigests());
        EXPECT_EQ(&host.cellularDownloads(), &store.cellularDownloads());
        EXPECT_EQ(&host.cloudFiles(), &store.cloudFiles());
        EXPECT_EQ(&host.worker(), &store.worker());

        // Counts notifications: the first `syncing` makes it 1, the repeated one leaves it at 1,
        // and `current` makes it 2.
        int told = 0;
        Subscription watch = store.cloudStatus().observe([&](const CloudSyncStatus&) { ++told; });
        host.setCloudStatus(CloudSyncStatus::syncing);
        EXPECT_EQ(told, 1);
        host.setCloudStatus(CloudSyncStatus::syncing);
        EXPECT_EQ(told, 1);
        EXPECT_EQ(host.cloudStatus(), CloudSyncStatus::syncing);
        host.setCloudStatus(CloudSyncStatus::current);
        EXPECT_EQ(told, 2);
    });
    side.close();
}

TEST(StoreSyncHostTest, AHostWhoseStoreIsGoneSaysSo) {
    // Held by pointer so that the side and its store can be destroyed while the host lives on.
    auto side = std::make_unique<StoreSide>();
    LibraryStore& store = side->open();
    StoreSyncHost host(store);
    Task<void> made = host.setEngineState(toBytes("{}"));  // made while the store lives, run after
    side->close();
    side.reset();
    // isAlive() still answers when the store is gone; the calls below it throw.
    EXPECT_FALSE(host.isAlive());
    EXPECT_THROW(host.isReady(), CloudSyncError);
    EXPECT_THROW(host.catalog(), CloudSyncError);
    EXPECT_THROW(host.setCloudStatus(CloudSyncStatus::current), CloudSyncError);
    // The side's executors went with it, so the task gets one of its own. It must notice the
    // missing store when it runs, since the store was still there when it was made.
    ManualExecutor main;
    auto handle = spawn(main, std::move(made));
    main.runUntil([&] { return handle.isDone(); });
    try {
        handle.result();
        ADD_FAILURE() << "the task of a gone store succeeded";
    } catch (const CloudSyncError& error) {
        EXPECT_EQ(error.kind(), CloudSyncError::Kind::storeGone);
    }
}

TEST(FailingSyncHostTest, ThrowsOnlyFromTheMembersItNames) {
    const std::vector<Member> table = members();
    for (const Member& failing : table) {
        SCOPED_TRACE(failing.name);
        // "updateSyncState (failing change)" becomes "updateSyncState". A name without a space is
        // kept whole, because find() then returns npos and substr takes everything.
        const std::string name = failing.name.substr(0, failing.name.find(' '));
        StoreSide side;
        LibraryStore& store = side.open();
        StoreSyncHost inner(store);
        testing::FailingSyncHost host(inner, {name}, std::make_exception_ptr(CloudFileError::invalidAsset()));
        const catalog::Catalog before = store.catalog();
        const std::int64_t revision = store.revision().get();
        EXPECT_THROW(side.runTask(failing.throughHost(host)), CloudFileError);
        // The exception type alone does not show who threw, so the host's own list is consulted.
        // ASSERT stops here if it is empty, because front() needs an element.
        ASSERT_FALSE(host.failures().empty());
        // The first failure is the named member's and it came before the store changed (the
        // rebuild's row writes the owed rebuild first, through a member that does not fail).
        EXPECT_EQ(host.failures().front(), name);
        if (name != "refreshFromSyncState") {
            // Only the catalog and revision are compared. The endTransfer row takes its claim
            // before the refused call, and a claim changes neither of them.
            EXPECT_EQ(store.catalog(), before);
            EXPECT_EQ(store.revision().get(), revision);
        } else {
            EXPECT_EQ(store.revision().get(), revision + 1);
        }
        side.close();
    }
    // Every other member goes through untouched.
    StoreSide side;
    LibraryStore& store = side.open();
    StoreSyncHost inner(store);
    testing::FailingSyncHost host(inner, {"setEngineState"}, std::make_exception_ptr(CloudFileError::invalidAsset()));
    // These rows share one store and meet each other's effects. beginTransfer expects book 2 to be
    // free, so no earlier row may leave it claimed, and the endTransfer row gives that claim back.
    // Rows after resetSyncState still look up the documents of books 1 and 2.
    for (const Member& other : table) {
        // Skips the member that is set to fail and the two rows that throw by themselves whichever
        // host they run on.
        if (other.name == "setEngineState" || other.name.find("failing change") != std::string::npos ||
            other.name.find("wrong bytes") != std::string::npos)
            continue;
        SCOPED_TRACE(other.name);
        EXPECT_NO_THROW(side.runTask(other.throughHost(host)));
    }
    EXPECT_TRUE(host.failures().empty());
    side.close();
}

}  // namespace
}  // namespace quillary::cloud_sync
