// The stored form of a sync engine's state: read whole or refused, never half used.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "platform/cloud/sync_engine.h"

namespace quillary::cloud {
namespace sync_engine_state_test {
namespace {

// A state as an engine writes it: a user, a database token, a zone fetched and one still due,
// a zone save and two record changes.
const std::string storedState =
    R"({"version":1,"user":{"recordName":"_alice","zoneName":"_defaultZone","ownerName":"__defaultOwner__"},)"
    R"("databaseChangeToken":"d1.9","zones":[)"
    R"({"zoneName":"QuillaryMetadata","ownerName":"__defaultOwner__","changeToken":"z2.8","needsFetch":false},)"
    R"({"zoneName":"QuillaryAssets","ownerName":"__defaultOwner__","needsFetch":true}],)"
    R"("pendingZoneSaves":[{"zoneName":"Later","ownerName":"__defaultOwner__"}],)"
    R"("pendingRecordChanges":[)"
    R"({"change":"save","recordName":"book.2","zoneName":"QuillaryMetadata","ownerName":"__defaultOwner__"},)"
    R"({"change":"delete","recordName":"book.1","zoneName":"QuillaryMetadata","ownerName":"__defaultOwner__"}]})";

// Returns the stored state with the first match of one snippet replaced. A snippet that is not
// found fails the expectation and gives the state back unchanged. Removing a key has to take its
// comma along, as in "\"version\":1,", or the text would fail as broken JSON and not for the
// absent key.
std::string with(std::string_view from, std::string_view to) {
    std::string text = storedState;
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Fills the delegate slot of the configuration. The tests here build an engine and look at its
// state without starting a fetch or a send, so empty answers are enough.
class UnusedDelegate final : public SyncEngineDelegate {
public:
    Task<void> handleEvent(SyncEvent, SyncEngine&) override { co_return; }
    Task<std::optional<RecordZoneChangeBatch>> nextRecordZoneChangeBatch(SendChangesContext, SyncEngine&) override {
        co_return std::nullopt;
    }
};

// A database the test never reaches.
class UnreachableDatabase final : public Database {
public:
    // A reference has no empty value to return, so this method throws where the others co_return
    // default results.
    Container& container() override { throw std::logic_error("unreachable"); }
    Task<std::vector<RecordZone>> allRecordZones() override { co_return std::vector<RecordZone>(); }
    Task<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone>, std::vector<ZoneID>) override {
        co_return ModifyRecordZonesResult();
    }
    Task<DatabaseSubscription> subscription(std::string) override { co_return DatabaseSubscription(); }
    Task<DatabaseSubscription> saveSubscription(DatabaseSubscription s) override { co_return s; }
    Task<std::map<RecordID, ItemResult<Record>>> records(std::vector<RecordID>,
                                                         std::optional<std::vector<std::string>>) override {
        co_return std::map<RecordID, ItemResult<Record>>();
    }
    Task<Record> record(RecordID, bool) override { co_return Record(); }
    Task<Record> save(Record r) override { co_return r; }
    Task<ModifyRecordsResult> modifyRecords(std::vector<Record>, std::vector<RecordID>, SavePolicy, bool) override {
        co_return ModifyRecordsResult();
    }
    Task<DatabaseChanges> databaseChanges(std::optional<ChangeToken>) override { co_return DatabaseChanges(); }
    Task<ZoneChanges> zoneChanges(ZoneID, std::optional<ChangeToken>, std::size_t) override { co_return ZoneChanges(); }
};

TEST(SyncEngineStateTest, AStoredStateReadsBackToTheSameBytes) {
    StateSerialization state = StateSerialization::fromJSONBytes(asBytes(storedState));
    // The comparison is byte for byte, so storedState has to keep the key order and spacing of the
    // writer. The second zone has no changeToken key at all, which shows that an absent token is
    // left out and not written as null.
    EXPECT_EQ(std::string(asText(state.toJSONBytes())), storedState);
    EXPECT_EQ(StateSerialization::fromJSONBytes(state.toJSONBytes()), state);
    EXPECT_EQ(json::decode<StateSerialization>(json::encode(state)), state);
    // Guards the equalities above: they would also hold if comparison ignored the contents.
    EXPECT_NE(state, StateSerialization());
    EXPECT_EQ(StateSerialization::fromJSONBytes(StateSerialization().toJSONBytes()), StateSerialization());
}

TEST(SyncEngineStateTest, AnEngineTakesUpTheStoredPendingChangesInOrder) {
    // The delegate and the database are declared before the engine, so they are destroyed after
    // it.
    UnusedDelegate delegate;
    UnreachableDatabase unreachable;
    StateSerialization state = StateSerialization::fromJSONBytes(asBytes(storedState));
    SyncEngine engine(SyncEngine::Configuration{unreachable, state, delegate, "changes"});
    ZoneID metadata{"QuillaryMetadata"};
    // The save of book.2 comes before the delete of book.1, as in the stored text; sorting by name
    // would turn them round.
    EXPECT_EQ(
        engine.state().pendingRecordZoneChanges(),
        (std::vector<PendingRecordZoneChange>{PendingRecordZoneChange::saveRecord(RecordID{"book.2", metadata}),
                                              PendingRecordZoneChange::deleteRecord(RecordID{"book.1", metadata})}));
    EXPECT_EQ(engine.state().pendingDatabaseChanges(),
              std::vector<PendingDatabaseChange>{PendingDatabaseChange::saveZone(ZoneID{"Later"})});
    // Stored changes count as present: adding one again keeps one.
    engine.state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(RecordID{"book.2", metadata})});
    // Two, not three: the save just added equals one that was read from the stored state.
    EXPECT_EQ(engine.state().pendingRecordZoneChanges().size(), 2u);
    EXPECT_EQ(engine.subscriptionID(), "changes");
}

TEST(SyncEngineStateTest, AnUndecodableStateIsRefusedWhole) {
    // Pairs a damaged text with the error kind it must raise, so a case cannot pass by failing for
    // some other reason.
    struct Case {
        std::string text;
        json::ErrorKind kind;
    };
    // Some of these are well-formed JSON that breaks a rule between values. Turning the delete of
    // book.1 into a save of book.2 lists one change twice, renaming the second zone lists one zone
    // twice, and needsFetch false on a zone without a token would claim a fetch that left no
    // trace. The 600 nested brackets are refused as corrupted, whereas the shallow "[]" is a type
    // mismatch, so depth is judged before shape.
    const std::vector<Case> cases = {
        {"", json::ErrorKind::dataCorrupted},
        {"garbage", json::ErrorKind::dataCorrupted},
        {storedState.substr(0, storedState.size() / 2), json::ErrorKind::dataCorrupted},
        {"[]", json::ErrorKind::typeMismatch},
        {with("\"version\":1", "\"version\":2"), json::ErrorKind::dataCorrupted},
        {with("\"version\":1,", ""), json::ErrorKind::keyNotFound},
        {with("\"change\":\"delete\"", "\"change\":\"rename\""), json::ErrorKind::dataCorrupted},
        {with("\"recordName\":\"book.1\"", "\"recordName\":\"\""), json::ErrorKind::dataCorrupted},
        {with(R"({"change":"delete","recordName":"book.1")", R"({"change":"save","recordName":"book.2")"),
         json::ErrorKind::dataCorrupted},
        {with("\"zoneName\":\"QuillaryAssets\"", "\"zoneName\":\"QuillaryMetadata\""), json::ErrorKind::dataCorrupted},
        {with("\"needsFetch\":true", "\"needsFetch\":false"), json::ErrorKind::dataCorrupted},
        {with("\"needsFetch\":true", "\"needsFetch\":1"), json::ErrorKind::typeMismatch},
        {with("\"databaseChangeToken\":\"d1.9\"", "\"databaseChangeToken\":\"\""), json::ErrorKind::dataCorrupted},
        {with("\"pendingZoneSaves\":[", "\"pendingZoneSaves\":[7,"), json::ErrorKind::typeMismatch},
        {with(R"("pendingZoneSaves":[{"zoneName":"Later","ownerName":"__defaultOwner__"}],)", ""),
         json::ErrorKind::keyNotFound},
        {std::string(600, '[') + std::string(600, ']'), json::ErrorKind::dataCorrupted},
    };
    for (const Case& test : cases) {
        try {
            StateSerialization::fromJSONBytes(asBytes(test.text));
            // Reached when the damaged text was read without an error. The start of the text
            // identifies the case, as the loop goes on to the next one.
            ADD_FAILURE() << "read: " << test.text.substr(0, 160);
        } catch (const json::Error& error) {
            // Other exception types are not caught here, so they fail the test instead of passing
            // for a refusal.
            EXPECT_EQ(error.kind(), test.kind) << error.what() << "\n" << test.text.substr(0, 160);
        }
    }
}

}  // namespace
}  // namespace sync_engine_state_test
}  // namespace quillary::cloud
