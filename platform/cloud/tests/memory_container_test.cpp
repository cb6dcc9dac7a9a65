// The fake's own promises beyond the conformance table: its faults, its accounts and its pushes.

#include "platform/cloud/testing/memory_container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"

namespace quillary::cloud {
namespace memory_container_test {
namespace {

class MemoryContainerTest : public ::testing::Test {
protected:
    template <class T>
    T wait(Task<T> task) {
        TaskHandle<T> handle = spawn(main_, std::move(task));
        main_.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }
    template <class T>
    CloudError failure(Task<T> task) {
        try {
            wait(std::move(task));
        } catch (const CloudError& error) {
            return error;
        }
        ADD_FAILURE() << "the call did not fail";
        return CloudError::internalError("no failure");
    }

    Database& db() { return alice_.privateCloudDatabase(); }
    RecordID id(std::string name) { return RecordID{std::move(name), zone_}; }
    Record note(std::string name) {
        Record record("Note", id(std::move(name)));
        record.set("text", std::string("x"));
        return record;
    }
    void SetUp() override { wait(db().modifyRecordZones({RecordZone{zone_}}, {})); }

    test_support::TemporaryFolder folder_{"quillary-memory-cloud"};
    ManualExecutor main_;
    MemoryStore store_{folder_.path() / "server"};
    MemoryContainer alice_{store_, main_, "_alice"};
    ZoneID zone_{"Notes"};
};

TEST_F(MemoryContainerTest, TheNthCallOfAnOperationFailsAsInjected) {
    alice_.failCall(CloudOperation::save, CloudError::requestRateLimited("slow down").withRetryAfter(12), 2);
    EXPECT_TRUE(wait(db().save(note("first"))).changeTag);
    CloudError limited = failure(db().save(note("second")));
    EXPECT_EQ(limited.kind(), CloudError::Kind::requestRateLimited);
    EXPECT_EQ(limited.retryAfterSeconds(), 12.0);
    EXPECT_EQ(failure(db().record(id("second"), true)).code(), 11) << "the failed call changed nothing";
    EXPECT_TRUE(wait(db().save(note("second"))).changeTag) << "only the second call fails";

    // Two failures for one operation count the same calls.
    alice_.failCall(CloudOperation::allRecordZones, CloudError::networkFailure(), 1);
    alice_.failCall(CloudOperation::allRecordZones, CloudError::serviceUnavailable(), 2);
    EXPECT_EQ(failure(db().allRecordZones()).code(), 4);
    EXPECT_EQ(failure(db().allRecordZones()).code(), 6);
    EXPECT_EQ(wait(db().allRecordZones()).size(), 1u);
    EXPECT_THROW(alice_.failCall(CloudOperation::save, CloudError::internalError(), 0), std::invalid_argument);
}

TEST_F(MemoryContainerTest, ARecordsFailureReachesEveryCallAboutIt) {
    wait(db().save(note("fine")));
    Record stuck = wait(db().save(note("stuck")));
    alice_.failRecord(stuck.recordID, CloudError::quotaExceeded());
    auto answers = wait(db().records({id("fine"), stuck.recordID}, std::nullopt));
    EXPECT_TRUE(answers.at(id("fine")).succeeded());
    EXPECT_EQ(answers.at(stuck.recordID).error()->code(), 25);
    EXPECT_EQ(failure(db().record(stuck.recordID, true)).code(), 25);
    EXPECT_EQ(failure(db().save(stuck)).code(), 25);
    ModifyRecordsResult result =
        wait(db().modifyRecords({note("other")}, {stuck.recordID}, SavePolicy::ifServerRecordUnchanged, false));
    EXPECT_TRUE(result.saveResults.at(id("other")).succeeded());
    EXPECT_EQ(result.deleteResults.at(stuck.recordID).error()->code(), 25);

    alice_.clearFaults();
    EXPECT_TRUE(wait(db().record(stuck.recordID, true)).changeTag);
}

TEST_F(MemoryContainerTest, AZoneFailureLeavesThatZoneAndLetsTheOthersChange) {
    const ZoneID other{"Other"};
    wait(db().modifyRecordZones({RecordZone{other}}, {}));
    wait(db().save(note("kept")));
    alice_.failZone(zone_, CloudError::networkFailure());
    ModifyRecordZonesResult result = wait(db().modifyRecordZones({RecordZone{zone_}}, {other, zone_}));
    EXPECT_EQ(result.saveResults.at(zone_).error()->code(), 4);
    EXPECT_TRUE(result.deleteResults.at(other).succeeded());
    EXPECT_EQ(result.deleteResults.at(zone_).error()->code(), 4);
    EXPECT_EQ(wait(db().allRecordZones()), std::vector<RecordZone>{RecordZone{zone_}});
    EXPECT_TRUE(wait(db().record(id("kept"), true)).changeTag) << "the failed zone kept its records";

    alice_.clearFaults();
    alice_.omitFromAnswers(zone_);
    EXPECT_TRUE(wait(db().modifyRecordZones({}, {zone_})).deleteResults.empty());
    EXPECT_TRUE(wait(db().allRecordZones()).empty()) << "deleted all the same";
}

TEST_F(MemoryContainerTest, AnAnswerMayLackAnEntryForWhatItDid) {
    alice_.omitFromAnswers(id("quiet"));
    ModifyRecordsResult result =
        wait(db().modifyRecords({note("quiet"), note("told")}, {}, SavePolicy::ifServerRecordUnchanged, false));
    EXPECT_EQ(result.saveResults.count(id("quiet")), 0u);
    EXPECT_EQ(result.saveResults.count(id("told")), 1u);
    EXPECT_TRUE(wait(db().record(id("quiet"), true)).changeTag) << "saved all the same";
    EXPECT_EQ(wait(db().records({id("quiet"), id("told")}, std::nullopt)).size(), 1u);

    alice_.untagInAnswers(id("told"));
    EXPECT_FALSE(wait(db().record(id("told"), true)).changeTag);
    EXPECT_TRUE(wait(db().record(id("quiet"), true)).changeTag);
    alice_.clearFaults();
    EXPECT_TRUE(wait(db().record(id("told"), true)).changeTag);
}

TEST_F(MemoryContainerTest, AFetchThatMayNotUseCellularFailsOnIt) {
    wait(db().save(note("n")));
    alice_.setCellular(true);
    EXPECT_EQ(failure(db().record(id("n"), false)).code(), 3);
    EXPECT_TRUE(wait(db().record(id("n"), true)).changeTag);
    alice_.setCellular(false);
    EXPECT_TRUE(wait(db().record(id("n"), false)).changeTag);
}

TEST_F(MemoryContainerTest, AGateHoldsACallUntilReleasedOrCancelled) {
    CallGate gate = alice_.hold(CloudOperation::save);
    TaskHandle<Record> held = spawn(main_, db().save(note("held")));
    main_.runReady();
    EXPECT_TRUE(gate.isHolding());
    EXPECT_FALSE(held.isDone());
    EXPECT_EQ(wait(db().records({id("held")}, std::nullopt)).at(id("held")).error()->code(), 11);
    EXPECT_TRUE(wait(db().save(note("passing"))).changeTag) << "a gate holds one call";
    gate.release();
    main_.runUntil([&] { return held.isDone(); });
    EXPECT_FALSE(gate.isHolding());
    EXPECT_TRUE(held.result().changeTag);

    CallGate second = alice_.hold(CloudOperation::save);
    TaskHandle<Record> cancelled = spawn(main_, db().save(note("cancelled")));
    main_.runReady();
    ASSERT_TRUE(second.isHolding());
    cancelled.cancel();
    main_.runUntil([&] { return cancelled.isDone(); });
    EXPECT_THROW(cancelled.result(), Cancelled);
    EXPECT_EQ(failure(db().record(id("cancelled"), true)).code(), 11);

    // Released before the call comes: the call passes.
    CallGate open = alice_.hold(CloudOperation::save);
    open.release();
    EXPECT_TRUE(wait(db().save(note("late"))).changeTag);
}

TEST_F(MemoryContainerTest, TheCallLogNamesEachCallsItems) {
    alice_.clearCalls();
    wait(db().modifyRecords({note("a")}, {}, SavePolicy::ifServerRecordUnchanged, false));
    wait(db().modifyRecords({note("b")}, {id("a")}, SavePolicy::ifServerRecordUnchanged, false));
    wait(db().zoneChanges(zone_, std::nullopt, 10));
    std::vector<LoggedCall> calls = alice_.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].operation, CloudOperation::modifyRecords);
    EXPECT_EQ(calls[1].recordIDs, std::vector<RecordID>{id("b")});
    EXPECT_EQ(calls[1].deletedRecordIDs, std::vector<RecordID>{id("a")});
    EXPECT_EQ(calls[2].zoneIDs, std::vector<ZoneID>{zone_});
    EXPECT_EQ(alice_.callCount(CloudOperation::modifyRecords), 2u);
    EXPECT_STREQ(cloudOperationName(CloudOperation::zoneChanges), "zoneChanges");
}

TEST_F(MemoryContainerTest, EachAccountHasADatabaseOfItsOwn) {
    wait(db().save(note("alices")));
    std::vector<int> told;
    Subscription changed = alice_.onAccountChanged([&] { told.push_back(1); });

    alice_.signIn("_bob");
    EXPECT_TRUE(told.empty()) << "handlers run as jobs, not inside the change";
    main_.runReady();
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(wait(alice_.userRecordID()).recordName, "_bob");
    EXPECT_TRUE(wait(db().allRecordZones()).empty());

    alice_.signOut();
    EXPECT_EQ(wait(alice_.accountStatus()), AccountStatus::noAccount);
    EXPECT_EQ(failure(alice_.userRecordID()).code(), 9);
    EXPECT_EQ(failure(db().allRecordZones()).code(), 9);

    alice_.signIn("_alice");
    alice_.setAccountStatus(AccountStatus::temporarilyUnavailable);
    EXPECT_EQ(failure(db().record(id("alices"), true)).code(), 9);
    alice_.setAccountStatus(AccountStatus::available);
    EXPECT_TRUE(wait(db().record(id("alices"), true)).changeTag);
    main_.runReady();
    EXPECT_EQ(told.size(), 5u);
    changed.reset();
    alice_.signOut();
    main_.runReady();
    EXPECT_EQ(told.size(), 5u);
    EXPECT_THROW(alice_.setAccountStatus(AccountStatus::available), std::logic_error);
}

TEST_F(MemoryContainerTest, ChangesPushToTheAccountsOtherDevices) {
    MemoryContainer tablet(store_, main_, "_alice");
    MemoryContainer stranger(store_, main_, "_carol");
    std::vector<std::string> ownPushes, tabletPushes, strangerPushes;
    Subscription own = alice_.onRemoteNotification([&](const auto& push) { ownPushes.push_back(push.subscriptionID); });
    Subscription onTablet =
        tablet.onRemoteNotification([&](const auto& push) { tabletPushes.push_back(push.subscriptionID); });
    Subscription onStranger =
        stranger.onRemoteNotification([&](const auto& push) { strangerPushes.push_back(push.subscriptionID); });
    wait(stranger.privateCloudDatabase().saveSubscription({"changes", DatabaseSubscription::Kind::database, true}));

    wait(db().save(note("unannounced")));
    main_.runReady();
    EXPECT_TRUE(tabletPushes.empty()) << "no subscription of the account asks for pushes";

    wait(db().saveSubscription({"quiet", DatabaseSubscription::Kind::database, false}));
    wait(db().saveSubscription({"changes", DatabaseSubscription::Kind::database, true}));
    wait(db().save(note("announced")));
    main_.runReady();
    EXPECT_EQ(tabletPushes, std::vector<std::string>{"changes"});
    EXPECT_TRUE(ownPushes.empty());
    EXPECT_TRUE(strangerPushes.empty());

    // A request that changes nothing pushes nothing.
    wait(db().modifyRecords({note("announced")}, {}, SavePolicy::ifServerRecordUnchanged, false));
    main_.runReady();
    EXPECT_EQ(tabletPushes.size(), 1u);
}

TEST_F(MemoryContainerTest, ASaveWhoseAssetIsGoneFailsForThatRecord) {
    Record chunk("Chunk", id("chunk"));
    chunk.set("bytes", Asset{folder_.path() / "never-written"});
    ModifyRecordsResult result =
        wait(db().modifyRecords({chunk, note("beside")}, {}, SavePolicy::ifServerRecordUnchanged, false));
    EXPECT_EQ(result.saveResults.at(id("chunk")).error()->code(), 16);
    EXPECT_TRUE(result.saveResults.at(id("beside")).succeeded());
}

}  // namespace
}  // namespace memory_container_test
}  // namespace quillary::cloud
