// Outgoing LibraryItem batches, send readiness, record building and decoding, and the original
// transfer test; against a real store through StoreSyncHost (FailingSyncHost where a store call
// must fail) and the memory cloud.

#include <gtest/gtest.h>

#include "app/cloud_sync/cloud_record_coders.h"
#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/pass_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/json.h"
#include "core/sync_state/catalog_error.h"

namespace quillary::cloud_sync {
namespace {

using catalog::LibrarySyncState;
using catalog::SyncAsset;
using catalog::SyncAssetChunk;
using catalog::SyncDocument;
using library_store::LibraryStore;
using library_store::testing::bookUUID;

std::string digestOf(char c) { return std::string(64, c); }

class CloudSyncBatchTest : public testing::PassFixture {
protected:
    void SetUp() override {
        PassFixture::SetUp();
        countedPasses_ = true;
    }

    // A started controller (passes counted, not run) over a library without books, whose sync
    // state holds only what `shape` puts in it.
    CloudSyncController& controllerWith(const std::function<void(LibrarySyncState&)>& shape) {
        LibraryStore& store = syncStore(syncLibrary(0, true));
        CloudSyncController& controller = startedController(store);
        changeState([&](LibrarySyncState& state) {
            state.documents = {};
            state.pending = {};
            shape(state);
        });
        return controller;
    }

    std::optional<cloud::RecordZoneChangeBatch> nextBatch(CloudSyncController& controller) {
        cloud::SendChangesContext context{
            cloud::SendChangesOptions{cloud::ZoneScope::zoneIDs({controller.scope().metadataZone})}};
        return run(controller.nextRecordZoneChangeBatch(context, *controller.engine()));
    }
    static std::vector<std::string> names(const std::optional<cloud::RecordZoneChangeBatch>& batch) {
        std::vector<std::string> result;
        if (batch) {
            for (const cloud::Record& record : batch->recordsToSave) result.push_back(record.recordID.recordName);
        }
        return result;
    }

    // A document with one field, pending.
    static void add(LibrarySyncState& state, const std::string& id, const std::string& field = "title") {
        state.setEncodedField(std::string("value"), field, id);
    }
    // A document whose payload, as our encoder writes it, is exactly `bytes` long; pending.
    static void addSized(LibrarySyncState& state, const std::string& id, std::size_t bytes) {
        const auto make = [&](std::size_t data, std::size_t pad) {
            LibrarySyncState scratch = LibrarySyncState::create();
            scratch.counter = 100;
            // 0xff bytes are "////" in Base64: a writer escaping solidus would double them.
            scratch.setFieldData(Bytes(data, 0xff), "f" + std::string(pad, 'g'), id);
            return scratch.documents.at(id);
        };
        const std::size_t base = encodeCloudPayload(make(0, 0)).size();
        ASSERT_GE(bytes, base);
        const std::size_t groups = (bytes - base) / 4;
        const SyncDocument document = make(groups * 3, bytes - base - groups * 4);
        ASSERT_EQ(encodeCloudPayload(document).size(), bytes);
        state.documents.insert_or_assign(id, document);
        state.pending.mutate().insert(id);
    }
    static std::string book(int n) { return catalog::bookDocumentID(bookUUID(n)); }
    static std::string tag(int n) { return catalog::tagDocumentID(bookUUID(100 + n)); }
    static void setCover(LibrarySyncState& state, const std::string& id, const std::string& digest) {
        state.setEncodedField(SyncAssetChunk{digest, 10}, "cover", id);
    }
    static void setAsset(LibrarySyncState& state, const std::string& id, std::vector<std::string> digests) {
        SyncAsset asset{digestOf('a'), 20, catalog::BookFormat::pdf, {}};
        for (std::string& digest : digests) asset.chunks.push_back({std::move(digest), 10});
        state.setEncodedField(asset, "asset", id);
    }
};

TEST_F(CloudSyncBatchTest, BooksGoFirstThenLibraryPreferencesThenTags) {
    CloudSyncController& controller = controllerWith([](LibrarySyncState& state) {
        add(state, tag(1));
        state.setEncodedField(Bytes{1}, "coverThumbnail", book(1));
        add(state, catalog::libraryPreferencesDocumentID);
    });
    const auto batch = nextBatch(controller);
    EXPECT_EQ(names(batch), (std::vector<std::string>{book(1), "preferences.library", tag(1)}));
    ASSERT_TRUE(batch);
    EXPECT_FALSE(batch->atomicByZone);
    EXPECT_TRUE(batch->recordIDsToDelete.empty());
    for (const cloud::Record& record : batch->recordsToSave) {
        EXPECT_EQ(record.recordType, "LibraryItem");
        EXPECT_EQ(record.recordID.zoneID, controller.scope().metadataZone);
        ASSERT_TRUE(record.get<std::int64_t>("version"));
        EXPECT_EQ(*record.get<std::int64_t>("version"), 1);
        EXPECT_EQ(record.fields.size(), 2U);
        // The payload reads back as the document.
        EXPECT_EQ(CloudSyncController::decodeLibraryItem(record), state().documents.at(record.recordID.recordName));
    }
}

TEST_F(CloudSyncBatchTest, ABatchHoldsAtMostAHundredRecordsAndTheByteBudget) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        std::int64_t budget;  // 0: the default
        std::size_t taken;
    };
    const std::vector<Case> cases = {
        {"150 small", std::vector<std::size_t>(150, 0), 0, 100},
        {"three of 800,000", {800'000, 800'000, 800'000}, 0, 1},
        {"899,999 alone under the floor, the next waits", {899'999, 300}, CloudSyncController::batchByteFloor, 1},
        {"small ones up to the floor", {30'000, 30'000, 30'000}, CloudSyncController::batchByteFloor, 2},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (controller_) onMain([&] { controller_.reset(); });
        CloudSyncController& controller = controllerWith([&](LibrarySyncState& state) {
            for (std::size_t n = 0; n < each.sizes.size(); ++n) {
                const std::string id = catalog::tagDocumentID(bookUUID(static_cast<int>(n) + 1));
                if (each.sizes[n] == 0) {
                    add(state, id);
                } else {
                    addSized(state, id, each.sizes[n]);
                }
            }
        });
        // The budget shrinks through the error policy, as a refused request does.
        while (each.budget && controller.batchByteLimit() > each.budget) {
            onMain([&] { controller.handleSyncError(std::make_exception_ptr(cloud::CloudError::limitExceeded())); });
        }
        const auto batch = nextBatch(controller);
        const std::vector<std::string> sent = names(batch);
        ASSERT_EQ(sent.size(), each.taken);
        std::vector<std::string> expected(state().pending.begin(), state().pending.end());
        expected.resize(each.taken);
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(state().pending.size(), each.sizes.size());
    }
}

// A walk that stopped at a payload over the limit sent nothing: no document before or
// after it ever went out. Now it is skipped, and the pass is marked failed.
TEST_F(CloudSyncBatchTest, ATooLargeDocumentIsSkippedAndTheOthersStillGo) {
    CloudSyncController& controller = controllerWith([&](LibrarySyncState& state) {
        add(state, tag(1));
        addSized(state, tag(2), 900'000);
        add(state, tag(3));
    });
    const auto batch = nextBatch(controller);
    EXPECT_EQ(names(batch), (std::vector<std::string>{tag(1), tag(3)}));
    EXPECT_TRUE(read([&] { return controller.failureInPass(); }));
    EXPECT_EQ(host_->cloudStatus(), CloudSyncStatus::newerVersion);
    EXPECT_TRUE(state().pending.contains(tag(2)));
}

// Answering no batch and leaving failureInPass clear let the pass record a success.
TEST_F(CloudSyncBatchTest, ADocumentThatDoesNotEncodeIsSkippedAndFailsThePass) {
    failing_ = Failing{{}, nullptr};
    CloudSyncController& controller = controllerWith([&](LibrarySyncState& state) {
        add(state, tag(1));
        add(state, tag(3));
    });
    // A text that is not UTF-8 cannot be written as JSON (nor stored: it reaches the builder only
    // in the state the save answers).
    failingHost_->changeSaved = [&](LibrarySyncState& state) {
        const std::string broken = tag(2) + "\xff\xfe";
        SyncDocument document = SyncDocument::create(broken);
        state.documents.insert_or_assign(broken, document);
        state.pending.mutate().insert(broken);
    };
    const auto batch = nextBatch(controller);
    EXPECT_EQ(names(batch), (std::vector<std::string>{tag(1), tag(3)}));
    EXPECT_TRUE(read([&] { return controller.failureInPass(); }));
    EXPECT_EQ(host_->cloudStatus(), CloudSyncStatus::storageError);
}

TEST_F(CloudSyncBatchTest, AFailingSaveBeforeSyncGivesNoBatchAndFailsThePass) {
    failing_ = Failing{{"saveBeforeSync"}, std::make_exception_ptr(catalog::CatalogError::storage(5, "busy"))};
    CloudSyncController& controller = controllerWith([&](LibrarySyncState& state) { add(state, tag(1)); });
    EXPECT_FALSE(nextBatch(controller));
    EXPECT_EQ(failingHost_->failures(), std::vector<std::string>{"saveBeforeSync"});
    EXPECT_TRUE(read([&] { return controller.failureInPass(); }));
    EXPECT_EQ(host_->cloudStatus(), CloudSyncStatus::storageError);
}

TEST_F(CloudSyncBatchTest, NoBatchWhileSyncIsOffOrForAnotherEngine) {
    CloudSyncController& controller = controllerWith([&](LibrarySyncState& state) { add(state, tag(1)); });
    cloud::SyncEngine other({deviceA().privateCloudDatabase(), std::nullopt, controller, "other"});
    cloud::SendChangesContext context;
    EXPECT_FALSE(run(controller.nextRecordZoneChangeBatch(context, other)));
    // Outside the send's scope.
    cloud::SendChangesContext elsewhere{cloud::SendChangesOptions{cloud::ZoneScope::zoneIDs({cloud::ZoneID{"Other"}})}};
    EXPECT_FALSE(run(controller.nextRecordZoneChangeBatch(elsewhere, *controller.engine())));
    run(host_->setSyncEnabled(false));
    EXPECT_FALSE(nextBatch(controller));
}

TEST_F(CloudSyncBatchTest, ReadinessOfBookDocuments) {
    const std::string uploaded = digestOf('1');
    const std::string missing = digestOf('2');
    CloudSyncController& controller = controllerWith([&](LibrarySyncState& state) {
        state.uploadedChunks = {uploaded};
        // New books: the cover chunk must be up, else a thumbnail must be there.
        setCover(state, book(1), uploaded);
        setCover(state, book(2), missing);
        state.setEncodedField(Bytes{7}, "coverThumbnail", book(3));
        add(state, book(4));  // neither
        // Saved before: a new cover not yet up does not hold it back.
        setCover(state, book(5), missing);
        state.systemFields.mutate()[book(5)] = Bytes{1};
        // Assets: every chunk must be up, for new and saved books alike.
        state.setEncodedField(Bytes{7}, "coverThumbnail", book(6));
        setAsset(state, book(6), {uploaded, missing});
        setAsset(state, book(7), {uploaded, missing});
        state.systemFields.mutate()[book(7)] = Bytes{1};
        state.setEncodedField(Bytes{7}, "coverThumbnail", book(8));
        setAsset(state, book(8), {uploaded});
        // A tombstone goes whatever its chunks.
        setAsset(state, book(9), {missing});
        state.deleteDocument(book(9));
        // A vanished document is skipped and stays pending.
        state.pending.mutate().insert(book(10));
    });
    EXPECT_EQ(names(nextBatch(controller)), (std::vector<std::string>{book(1), book(3), book(5), book(8), book(9)}));
    EXPECT_TRUE(state().pending.contains(book(10)));
    // Not after the cover transfers of a pass: no report.
    EXPECT_FALSE(read([&] { return controller.failureInPass(); }));

    // Once its digest is recorded, the held-back book goes out.
    changeState([&](LibrarySyncState& state) { state.markChunkUploaded(missing); });
    EXPECT_EQ(names(nextBatch(controller)),
              (std::vector<std::string>{book(1), book(2), book(3), book(5), book(6), book(7), book(8), book(9)}));
}

// A book whose cover cannot be made waited for good, and every pass failed on its report. It
// goes without a cover; its original must still be up.
TEST_F(CloudSyncBatchTest, ABookWhoseCoverCannotBeMadeGoesWithoutOne) {
    const std::string missing = digestOf('2');
    LibraryStore& store = syncStore(syncLibrary(0, true));
    CloudSyncController& controller = startedController(store);
    changeState([&](LibrarySyncState& state) {
        state.documents = {};
        state.pending = {};
        add(state, book(1));
        add(state, book(2));
        setAsset(state, book(2), {missing});
        add(state, book(3));
    });
    onMain([&] { library_store::testing::internals(store).coverFailures = {bookUUID(1), bookUUID(2)}; });
    EXPECT_EQ(names(nextBatch(controller)), std::vector<std::string>{book(1)});
    const LibrarySyncState saved = state();
    EXPECT_TRUE(CloudSyncController::isReadyToSend(saved.documents.at(book(1)), saved, {bookUUID(1)}));
    EXPECT_FALSE(CloudSyncController::isReadyToSend(saved.documents.at(book(1)), saved, {}));
}

TEST_F(CloudSyncBatchTest, ThePassReportsAMissingCoverOncePerPass) {
    countedPasses_ = false;
    // The books' files are not here: no cover can be made yet, and none has failed.
    saveDirectly(syncLibrary(2, true));
    LibraryStore& store = makeStore(true, CloudSyncScope("Production"));
    run(store.load());
    CloudSyncController& controller = makeController(store);
    run(controller.start());
    main_.runReady();
    // Both new books lack any cover; the second send reports it once.
    EXPECT_EQ(store.cloudStatus().get(), CloudSyncStatus::waiting);
    EXPECT_FALSE(state().lastSuccess);
    onMain([&] {
        EXPECT_TRUE(controller.failureInPass());
        EXPECT_EQ(controller.retryDelay(), 2 * CloudSyncController::initialRetryDelay);
        EXPECT_TRUE(controller.hasRetryTask());
    });
    // The books never went out.
    for (const std::vector<std::string>& sent : savedNames(deviceA())) {
        for (const std::string& name : sent) EXPECT_FALSE(name.starts_with("book.")) << name;
    }
}

TEST_F(CloudSyncBatchTest, ARecordKeepsItsArchivedSystemFields) {
    const cloud::ZoneID zone{"Library"};
    cloud::Record saved("LibraryItem", cloud::RecordID{book(1), zone});
    saved.changeTag = "tag-7";
    LibrarySyncState state = LibrarySyncState::create();
    state.systemFields.mutate()[book(1)] = cloud::encodeSystemFields(saved);
    cloud::Record other("LibraryItem", cloud::RecordID{book(3), zone});
    other.changeTag = "tag-9";
    state.systemFields.mutate()[book(2)] = cloud::encodeSystemFields(other);
    state.systemFields.mutate()[book(4)] = Bytes{'n', 'o'};

    const cloud::Record restored = CloudSyncController::makeLibraryItem({book(1), zone}, Bytes{'{', '}'}, state);
    EXPECT_EQ(restored.changeTag, "tag-7");
    EXPECT_EQ(*restored.get<Bytes>("payload"), (Bytes{'{', '}'}));
    EXPECT_EQ(*restored.get<std::int64_t>("version"), 1);
    // Fields of another record, or bytes that are no archive: a new record.
    for (int n : {2, 4, 5}) {
        const cloud::Record made = CloudSyncController::makeLibraryItem({book(n), zone}, Bytes{}, state);
        EXPECT_FALSE(made.changeTag) << n;
        EXPECT_EQ(made.recordID, (cloud::RecordID{book(n), zone}));
        EXPECT_EQ(made.recordType, "LibraryItem");
    }
}

TEST_F(CloudSyncBatchTest, DecodingRefusesWhatThisVersionCannotRead) {
    const cloud::ZoneID zone{"Library"};
    SyncDocument document = SyncDocument::create(book(1));
    const auto record = [&](std::string type, std::string name, std::optional<cloud::FieldValue> version,
                            std::optional<cloud::FieldValue> payload) {
        cloud::Record made(std::move(type), cloud::RecordID{std::move(name), zone});
        if (version) made.set("version", *version);
        if (payload) made.set("payload", *payload);
        return made;
    };
    const Bytes good = encodeCloudPayload(document);
    EXPECT_EQ(CloudSyncController::decodeLibraryItem(record("LibraryItem", book(1), std::int64_t{1}, good)), document);

    SyncDocument newer = document;
    newer.version = 2;
    struct Case {
        const char* name;
        cloud::Record record;
    };
    const std::vector<Case> refused = {
        {"version 2", record("LibraryItem", book(1), std::int64_t{2}, good)},
        {"version as text", record("LibraryItem", book(1), std::string("1"), good)},
        {"no version", record("LibraryItem", book(1), std::nullopt, good)},
        {"OriginalChunk", record("OriginalChunk", book(1), std::int64_t{1}, good)},
        {"foreign id", record("LibraryItem", book(2), std::int64_t{1}, good)},
        {"payload as text", record("LibraryItem", book(1), std::int64_t{1}, std::string("{}"))},
        {"no payload", record("LibraryItem", book(1), std::int64_t{1}, std::nullopt)},
        {"document version 2", record("LibraryItem", book(1), std::int64_t{1}, encodeCloudPayload(newer))},
    };
    for (const Case& each : refused) {
        SCOPED_TRACE(each.name);
        try {
            CloudSyncController::decodeLibraryItem(each.record);
            ADD_FAILURE() << "decoded";
        } catch (const catalog::CatalogError& error) {
            EXPECT_EQ(error.kind(), catalog::CatalogError::Kind::unsupportedVersion);
        }
    }

    const std::string text(asText(good));
    const std::vector<std::pair<const char*, std::string>> malformed = {
        {"truncated", text.substr(0, text.size() / 2)},
        {"empty", ""},
        {"wrong types", R"({"version":"1","id":7,"fields":[]})"},
        {"fields not an object", R"({"version":1,"id":")" + book(1) + R"(","fields":[1,2]})"},
        {"nested 10,000 deep", std::string(10'000, '[') + std::string(10'000, ']')},
        {"nested inside fields", R"({"version":1,"id":")" + book(1) + R"(","fields":)" + std::string(10'000, '{') +
                                     std::string(10'000, '}') + "}"},
    };
    for (const auto& [name, payload] : malformed) {
        SCOPED_TRACE(name);
        EXPECT_THROW(
            CloudSyncController::decodeLibraryItem(record("LibraryItem", book(1), std::int64_t{1}, toBytes(payload))),
            json::Error);
    }
}

TEST_F(CloudSyncBatchTest, AnOriginalIsSettledWhenNothingMustMove) {
    const std::string up = digestOf('1');
    const std::string down = digestOf('2');
    struct Case {
        const char* name;
        bool present;
        std::optional<std::vector<std::string>> chunks;
        bool settled;
    };
    const std::vector<Case> cases = {
        {"present, no asset", true, std::nullopt, false},
        {"present, all chunks up", true, std::vector<std::string>{up}, true},
        {"present, a chunk not up", true, std::vector<std::string>{up, down}, false},
        {"present, no chunks", true, std::vector<std::string>{}, true},
        {"absent, no asset", false, std::nullopt, true},
        {"absent, an asset", false, std::vector<std::string>{up}, false},
    };
    LibraryStore& store = syncStore(syncLibrary(1, true));
    makeController(store);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        LibrarySyncState state = LibrarySyncState::create();
        state.uploadedChunks = {up};
        add(state, book(1));
        if (each.chunks) setAsset(state, book(1), *each.chunks);
        onMain([&] {
            library_store::testing::internals(store).unavailableBookIDs.set(each.present ? std::set<UUID>{}
                                                                                         : std::set<UUID>{bookUUID(1)});
            EXPECT_EQ(CloudSyncController::originalIsSettled(bookUUID(1), *host_, state), each.settled);
        });
    }
    EXPECT_TRUE(CloudSyncController::originalNeedsTransfer(true, std::nullopt, {}));
    EXPECT_FALSE(CloudSyncController::originalNeedsTransfer(false, std::nullopt, {}));
}

}  // namespace
}  // namespace quillary::cloud_sync
