// Two devices writing one target at once: on a folder, and on one WebDAV server.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/cloud/target/tests/target_sites.h"

namespace quillary::cloud::target::two_devices_test {
namespace {

using test_sites::Devices;
using test_sites::FolderSite;
using test_sites::WebDavSite;

// Fixture for two containers over one site: both are driven by the same executor and write the
// same stored target, so what one saves the other can meet. Each test below written with
// TYPED_TEST runs once per type in Sites.
template <class SiteType>
class TwoDevices : public ::testing::Test {
protected:
    TwoDevices() : first_(devices_.device(site_, "first")), second_(devices_.device(site_, "second")) {}

    Database& first() { return first_->privateCloudDatabase(); }
    Database& second() { return second_->privateCloudDatabase(); }

    // Builds a record without a change tag, so saving it as it stands is a create. The padding
    // makes each record carry at least 200 bytes.
    static Record note(const std::string& name, const std::string& text) {
        Record record("Note", RecordID{name, zone});
        record.set("text", text);
        record.set("padding", std::string(200, 'p'));
        return record;
    }

    // Both devices' requests at once; each answer.
    std::pair<ModifyRecordsResult, ModifyRecordsResult> together(std::vector<Record> mine, std::vector<Record> theirs) {
        // Both requests are spawned before the executor is run for either, so they overlap instead
        // of following one another. Awaiting the first here would turn every caller into a test of
        // sequential saves.
        auto a = spawn(devices_.executor,
                       first().modifyRecords(std::move(mine), {}, SavePolicy::ifServerRecordUnchanged, false));
        auto b = spawn(devices_.executor,
                       second().modifyRecords(std::move(theirs), {}, SavePolicy::ifServerRecordUnchanged, false));
        devices_.executor.runUntil([&] { return a.isDone() && b.isDone(); });
        return {a.result(), b.result()};
    }

    // The zone's whole feed from a token.
    std::map<std::string, Record> feed(Database& database, std::optional<ChangeToken>& token) {
        // Keyed by name, so a record told twice is kept as it was told last. The caller's token is
        // moved forward page by page, and a second call with it starts where this one ended.
        std::map<std::string, Record> records;
        // The bound ends the test even if a feed keeps announcing more. With 100 asked for per
        // page, 1000 records need about 10 pages, far below it.
        for (int pages = 0; pages < 1000; ++pages) {
            ZoneChanges page = devices_.wait(database.zoneChanges(zone, token, 100));
            for (Record& record : page.modifiedRecords)
                records.insert_or_assign(record.recordID.recordName, std::move(record));
            token = page.changeToken;
            if (!page.moreComing) break;
        }
        return records;
    }

    static inline const ZoneID zone{"Library"};
    // The order of these members matters: the containers are built from devices_ and site_, so
    // those two must be declared first, which also destroys them last.
    Devices devices_;
    SiteType site_;
    std::unique_ptr<TargetContainer> first_;
    std::unique_ptr<TargetContainer> second_;
};

using Sites = ::testing::Types<FolderSite, WebDavSite>;
TYPED_TEST_SUITE(TwoDevices, Sites);

TYPED_TEST(TwoDevices, SaveAThousandRecordsAtOnceAndSeeEachOthers) {
    this->devices_.wait(this->first().modifyRecordZones({RecordZone{this->zone}}, {}));
    std::optional<ChangeToken> firstToken;
    std::optional<ChangeToken> secondToken;
    // Reading the empty zone leaves each device a token from before the saves, so the later feeds
    // have to tell all that was saved since.
    EXPECT_TRUE(this->feed(this->first(), firstToken).empty());
    EXPECT_TRUE(this->feed(this->second(), secondToken).empty());

    // 500 records each, in requests of 50, side by side; then all of them once more.
    std::map<std::string, std::vector<std::string>> tags;  // record → the tag of each version
    std::map<std::string, Record> saved;
    // Version 1 creates the records, version 2 saves over them. All requests of version 1 are
    // finished before version 2 begins.
    for (int version = 1; version <= 2; ++version) {
        for (int request = 0; request < 10; ++request) {
            std::vector<Record> mine;
            std::vector<Record> theirs;
            // Request 3, for example, covers 150 to 199: a-150 to a-199 from one device and b-150
            // to b-199 from the other. The names never overlap, so no save has a reason to be
            // refused.
            for (int i = request * 50; i < request * 50 + 50; ++i) {
                for (auto [owner, batch] : {std::pair("a", &mine), std::pair("b", &theirs)}) {
                    std::string name = std::string(owner) + "-" + std::to_string(i);
                    // The second version starts from the record the first save answered with, as
                    // that one carries the change tag the save is checked against.
                    Record record = version == 1 ? this->note(name, "") : saved.at(name);
                    record.set("text", name + " v" + std::to_string(version));
                    batch->push_back(std::move(record));
                }
            }
            auto [a, b] = this->together(std::move(mine), std::move(theirs));
            for (const ModifyRecordsResult* result : {&a, &b}) {
                EXPECT_EQ(result->saveResults.size(), 50u);
                for (const auto& [id, outcome] : result->saveResults) {
                    ASSERT_TRUE(outcome.succeeded()) << id.recordName << ": " << outcome.error()->what();
                    ASSERT_TRUE(outcome.value().changeTag);
                    // Requests are awaited in version order, so index 0 is the tag of version 1
                    // and index 1 that of version 2.
                    tags[id.recordName].push_back(*outcome.value().changeTag);
                    saved.insert_or_assign(id.recordName, outcome.value());
                }
            }
        }
    }
    // Every version has a tag of its own.
    ASSERT_EQ(tags.size(), 1000u);
    for (const auto& [name, versions] : tags) {
        ASSERT_EQ(versions.size(), 2u) << name;
        EXPECT_NE(versions[0], versions[1]) << name;
    }

    // Nothing lost, and each feed shows the other's records as they are now.
    for (auto [database, token] : {std::pair(&this->first(), &firstToken), std::pair(&this->second(), &secondToken)}) {
        // 2000 saves give 1000 entries, because the map keeps one record per name; the checks
        // below require it to be version 2 with the last tag answered.
        std::map<std::string, Record> seen = this->feed(*database, *token);
        ASSERT_EQ(seen.size(), 1000u);
        for (const auto& [name, record] : seen) {
            EXPECT_EQ(*record.template get<std::string>("text"), name + " v2");
            EXPECT_EQ(record.changeTag, saved.at(name).changeTag) << name;
        }
        // The call above moved the token past everything, so nothing may be told again, the
        // device's own saves included.
        EXPECT_TRUE(this->feed(*database, *token).empty());
    }
    // Without a token the feed starts from the beginning and must still hold both devices'
    // records.
    std::optional<ChangeToken> fresh;
    EXPECT_EQ(this->feed(this->second(), fresh).size(), 1000u);
}

TYPED_TEST(TwoDevices, ASaveRightAfterASaveGoesOverTheCurrentTagAndAStaleOneIsRefused) {
    this->devices_.wait(this->first().modifyRecordZones({RecordZone{this->zone}}, {}));
    // Within a second of each other: Apache calls the file's tag weak all the while.
    Record one = this->devices_.wait(this->first().save(this->note("quick", "one")));
    Record two = one;
    two.set("text", std::string("two"));
    two = this->devices_.wait(this->first().save(two));
    Record three = two;
    three.set("text", std::string("three"));
    // The second device has never fetched this record; the tag answered to the first device is
    // enough for its save to pass.
    three = this->devices_.wait(this->second().save(three));
    EXPECT_NE(one.changeTag, two.changeTag);
    EXPECT_NE(two.changeTag, three.changeTag);

    // This copy still has the tag of "two", while the stored record is at "three".
    Record stale = two;
    stale.set("text", std::string("stale"));
    CloudError refused = this->devices_.failure(this->first().save(stale));
    EXPECT_EQ(refused.code(), 14);
    ASSERT_NE(refused.serverRecord(), nullptr);
    EXPECT_EQ(refused.serverRecord()->changeTag, three.changeTag);
    EXPECT_EQ(*refused.serverRecord()->template get<std::string>("text"), "three");

    // The tag the refusal carries is the current one.
    Record merged = *refused.serverRecord();
    // Changing the refusal's own record keeps its tag, so the save passes with no fetch in
    // between.
    merged.set("text", std::string("merged"));
    Record four = this->devices_.wait(this->first().save(merged));
    auto fetched = this->devices_.wait(this->second().records({four.recordID}, std::nullopt));
    EXPECT_EQ(fetched.at(four.recordID).value().changeTag, four.changeTag);
    EXPECT_EQ(*fetched.at(four.recordID).value().template get<std::string>("text"), "merged");
}

// A folder creates without replacing in one step. (Apache checks If-None-Match and writes apart:
// two creates at once may both pass, and only a GET right after tells the loser, mostly.)
using FolderDevices = TwoDevices<FolderSite>;
TEST_F(FolderDevices, BothCreatingOneRecordLeavesOneAndRefusesTheOtherWithIt) {
    this->devices_.wait(this->first().modifyRecordZones({RecordZone{this->zone}}, {}));
    // Neither note has a change tag, so both requests are creates of the same name.
    auto [a, b] = this->together({this->note("same", "first's")}, {this->note("same", "second's")});
    RecordID id{"same", this->zone};
    const ItemResult<Record>& fromFirst = a.saveResults.at(id);
    const ItemResult<Record>& fromSecond = b.saveResults.at(id);
    // Two bools that differ mean exactly one device succeeded; which one is left open, as it
    // depends on timing.
    ASSERT_NE(fromFirst.succeeded(), fromSecond.succeeded());
    const ItemResult<Record>& won = fromFirst.succeeded() ? fromFirst : fromSecond;
    const CloudError* lost = fromFirst.succeeded() ? fromSecond.error() : fromFirst.error();
    EXPECT_EQ(lost->code(), 14);
    ASSERT_NE(lost->serverRecord(), nullptr);
    // The loser is handed the winner's record, tag included, and could merge and save again from
    // it.
    EXPECT_EQ(lost->serverRecord()->changeTag, won.value().changeTag);
}

}  // namespace
}  // namespace quillary::cloud::target::two_devices_test
