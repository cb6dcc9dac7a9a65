// What only a local folder does: a file-sync tool's conflict copies, locks left by writers that
// died, pushes from file monitors, and a folder that goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "base/async/attempt.h"
#include "base/files.h"
#include "base/json.h"
#include "base/step_hook.h"
#include "platform/cloud/target/target_layout.h"
#include "platform/cloud/target/tests/target_sites.h"

namespace quillary::cloud::target::folder_target_test {
namespace {

using test_sites::Devices;
using test_sites::FolderSite;
namespace fs = std::filesystem;

const ZoneID notes{"Notes"};

Record folderNote(const std::string& name, const std::string& text) {
    Record record("Note", RecordID{name, notes});
    record.set("text", text);
    return record;
}

// The tests put files here directly, past the database calls, as another program working on the
// folder would.
fs::path recordsFolder(const FolderSite& site) { return site.targetFolder() / "zones" / "Notes" / "records"; }

// Every test starts with the Notes zone made and one device on a clock the test moves itself. The
// member order matters: device_ is built from the three members above it and is destroyed before
// them.
class FolderTarget : public ::testing::Test {
protected:
    FolderTarget() : clock_(Clock::system().now()), device_(devices_.device(site_, "laptop", &clock_)) {
        devices_.wait(db().modifyRecordZones({RecordZone{notes}}, {}));
    }
    Database& db() { return device_->privateCloudDatabase(); }

    // Writes a version of the record as another machine's device would have.
    static std::string versionBy(const std::string& writer, const std::string& name, const std::string& text) {
        // Only the encoded text is returned. The test picks the file name, so a valid record can
        // pose as a conflict copy or as the target of a link.
        StoredRecord stored;
        stored.type = "Note";
        stored.name = name;
        stored.writer = writer;
        stored.fields.emplace("text", text);
        return encodeRecordFile(stored);
    }

    Devices devices_;
    FolderSite site_;
    FixedClock clock_;
    std::unique_ptr<TargetContainer> device_;
};

TEST_F(FolderTarget, AConflictCopyReachesTheCallerAsASecondServerVersion) {
    // Two naming styles of conflict copies. The record inside is named "n" in both, whatever the
    // file is called.
    for (std::string copyName : {std::string("n.sync-conflict-20240102-030405-ABCDEF7.json"),
                                 std::string("n (conflicted copy 2024-01-02 030405).json")}) {
        SCOPED_TRACE(copyName);
        // Clears the last round's record, so the second name is not tried on top of what the first
        // one left.
        devices_.wait(db().modifyRecords({}, {RecordID{"n", notes}}, SavePolicy::ifServerRecordUnchanged, false));
        Record mine = devices_.wait(db().save(folderNote("n", "mine")));
        // The file-sync tool kept the other machine's version beside ours.
        files::writePlainFile(recordsFolder(site_) / copyName, toBytes(versionBy("desktop.5", "n", "theirs")),
                              files::ExistingFile::refuse);

        // It is no record of its own.
        ZoneChanges all = devices_.wait(db().zoneChanges(notes, std::nullopt, 100));
        // Two files now hold a version of "n"; a copy taken for a record would make this 2.
        ASSERT_EQ(all.modifiedRecords.size(), 1u);
        EXPECT_EQ(all.modifiedRecords[0].recordID.recordName, "n");

        // A save over our version meets theirs first.
        Record edited = mine;
        // The edit carries the tag of our own save, which is still the version in n.json. The
        // refusal therefore comes from the copy beside it.
        edited.set("text", std::string("mine, edited"));
        CloudError refused = devices_.failure(db().save(edited));
        EXPECT_EQ(refused.code(), 14);
        ASSERT_NE(refused.serverRecord(), nullptr);
        EXPECT_EQ(*refused.serverRecord()->get<std::string>("text"), "theirs");
        // The merge below is saved over this tag; without one it could not show that it has seen
        // the other version.
        ASSERT_TRUE(refused.serverRecord()->changeTag);

        // Merged over the tag it came with, the save covers both versions and the copy goes.
        Record merged = *refused.serverRecord();
        merged.set("text", std::string("mine, edited + theirs"));
        Record saved = devices_.wait(db().save(merged));
        EXPECT_FALSE(fs::exists(recordsFolder(site_) / copyName));
        auto now = devices_.wait(db().records({saved.recordID}, std::nullopt));
        EXPECT_EQ(*now.at(saved.recordID).value().get<std::string>("text"), "mine, edited + theirs");
        // The tag a save returns is the one a later read gives, so a caller can go on editing from
        // the saved record.
        EXPECT_EQ(now.at(saved.recordID).value().changeTag, saved.changeTag);
    }
}

// Each refusal hands over one copy's version, and saving that version meets the next copy. Two
// copies take two refusals and then a save that passes, hence three rounds at most. The texts are
// gathered in a set because the order in which the copies are met is not part of the test.
TEST_F(FolderTarget, TwoConflictCopiesComeOneAfterTheOther) {
    Record mine = devices_.wait(db().save(folderNote("n", "mine")));
    files::writePlainFile(recordsFolder(site_) / "n.sync-conflict-20240102-030405-AAAAAAA.json",
                          toBytes(versionBy("desktop.5", "n", "desktop's")), files::ExistingFile::refuse);
    files::writePlainFile(recordsFolder(site_) / "n (Ann's conflicted copy).json",
                          toBytes(versionBy("phone.9", "n", "phone's")), files::ExistingFile::refuse);
    std::set<std::string> met;
    Record saving = mine;
    for (int round = 0; round < 3; ++round) {
        // A refusal is expected here, so it is taken as an outcome and does not end the test as an
        // exception.
        Outcome<Record> saved = devices_.wait(attempt(db().save(saving)));
        if (saved) break;
        // The outcome gives its failure back only by throwing, so it is rethrown to get at the
        // CloudError and its server record.
        CloudError refused = [&] {
            try {
                saved.rethrow();
            } catch (const CloudError& error) {
                return error;
            }
            return CloudError::internalError("not a cloud error");
        }();
        ASSERT_EQ(refused.code(), 14);
        met.insert(*refused.serverRecord()->get<std::string>("text"));
        saving = *refused.serverRecord();
    }
    EXPECT_EQ(met, (std::set<std::string>{"desktop's", "phone's"}));
    int left = 0;
    // Adds one for every file but n.json, so a leftover copy or lock would show.
    for (const auto& entry : fs::directory_iterator(recordsFolder(site_))) left += entry.path().filename() != "n.json";
    EXPECT_EQ(left, 0);
}

// The lock is a file beside the record, named after it, holding its writer and the time it was
// taken. The save is refused at 0 and at 59 seconds and passes at 59 + 2 = 61.
TEST_F(FolderTarget, ALockLeftByADeadWriterIsBrokenAfterAMinute) {
    Record saved = devices_.wait(db().save(folderNote("locked", "one")));
    Json lock = Json::object();
    lock["writer"] = "gone.1";
    // Taken from the device's own clock, so the lock's age starts at exactly 0 and grows only with
    // advance().
    lock["time"] = clock_.now().secondsSinceReferenceDate;
    files::writePlainFile(recordsFolder(site_) / "locked.json.lock", toBytes(json::writeCompact(lock)),
                          files::ExistingFile::refuse);

    Record edited = saved;
    edited.set("text", std::string("two"));
    CloudError held = devices_.failure(db().save(edited));
    EXPECT_EQ(held.kind(), CloudError::Kind::serviceUnavailable);
    // The caller is told when to try again: a held lock is a passing state and not a conflict to
    // merge.
    EXPECT_TRUE(held.retryAfterSeconds());
    clock_.advance(59);
    EXPECT_EQ(devices_.failure(db().save(edited)).kind(), CloudError::Kind::serviceUnavailable);

    clock_.advance(2);
    // The refused saves changed nothing, so the tag from the first save still fits.
    Record after = devices_.wait(db().save(edited));
    EXPECT_NE(after.changeTag, saved.changeTag);
    EXPECT_FALSE(fs::exists(recordsFolder(site_) / "locked.json.lock"));
}

TEST_F(FolderTarget, ALinkPlacedInsideIsNeverFollowed) {
    test_support::TemporaryFolder outside("quillary-target-outside");
    // The file outside is a valid version of the very record asked for. If the link were followed,
    // the read would succeed, so the error can only come from the link itself.
    outside.write("secret.json", versionBy("desktop.1", "linked", "outside the target"));
    fs::create_symlink(outside.path() / "secret.json", recordsFolder(site_) / "linked.json");
    auto read = devices_.wait(db().records({RecordID{"linked", notes}}, std::nullopt));
    // The call as a whole succeeds and the error belongs to the one record.
    ASSERT_NE(read.at(RecordID{"linked", notes}).error(), nullptr);
    EXPECT_EQ(read.at(RecordID{"linked", notes}).error()->code(), 1);
    // The zone's feed has to leave the link out as well, not just the lookup by name.
    EXPECT_TRUE(devices_.wait(db().zoneChanges(notes, std::nullopt, 100)).modifiedRecords.empty());
}

// Renaming the site's folder stands for a disk or share that is no longer there. Writing, reading
// the feed and the account status must each notice it.
TEST_F(FolderTarget, AFolderThatGoesAwayIsUnreachableUntilItComesBack) {
    Record saved = devices_.wait(db().save(folderNote("n", "one")));
    EXPECT_EQ(devices_.wait(device_->accountStatus()), AccountStatus::available);
    fs::path away = site_.folder().string() + "-away";
    fs::rename(site_.folder(), away);

    Record edited = saved;
    edited.set("text", std::string("two"));
    EXPECT_EQ(devices_.failure(db().save(edited)).code(), 3);
    EXPECT_EQ(devices_.failure(db().zoneChanges(notes, std::nullopt, 10)).code(), 3);
    EXPECT_EQ(devices_.wait(device_->accountStatus()), AccountStatus::temporarilyUnavailable);
    EXPECT_FALSE(fs::exists(site_.folder()));  // never made again by us

    // This works only if nothing was made at the old path meanwhile: a rename onto a directory
    // with files in it fails.
    fs::rename(away, site_.folder());
    EXPECT_EQ(devices_.wait(device_->accountStatus()), AccountStatus::available);
    // The same edit that was refused now passes with its old tag, so the failed attempt left
    // nothing behind.
    EXPECT_TRUE(devices_.wait(db().save(edited)).changeTag);
}

// Counts what the folder's monitors see, from their thread.
std::atomic<int> ownSegmentsSeen{0};
std::atomic<int> otherSegmentsSeen{0};
// The hook is a plain function with no object to count in, so the counters are globals. They are
// atomic because the monitors' thread adds to them while the test reads.
void countSegmentsSeen(TargetWatchStep step) { (step.fromThisDevice ? ownSegmentsSeen : otherSegmentsSeen)++; }

// Adds a second device on the same folder and counts the pushes the first one gets. The counters
// are reset before the hook is set, since they outlive each test, and the hook is removed before
// either device is destroyed.
class FolderPushes : public FolderTarget {
protected:
    FolderPushes() : other_(devices_.device(site_, "desktop")) {
        ownSegmentsSeen = 0;
        otherSegmentsSeen = 0;
        test_hooks::setStepHook<TargetWatchStep>(&countSegmentsSeen);
        subscription_ = device_->onRemoteNotification([this](const RemoteNotification& push) {
            ++pushes_;
            lastSubscription_ = push.subscriptionID;
        });
    }
    ~FolderPushes() override { test_hooks::setStepHook<TargetWatchStep>(nullptr); }

    void otherWrites(const std::string& name) {
        devices_.wait(other_->privateCloudDatabase().save(folderNote(name, "from the desktop")));
    }

    std::unique_ptr<TargetContainer> other_;
    Subscription subscription_;
    int pushes_ = 0;
    std::string lastSubscription_;
};

TEST_F(FolderPushes, AnotherDevicesWriteIsAPushAndOurOwnIsNot) {
    DatabaseSubscription subscription{"library-changes", DatabaseSubscription::Kind::database, true};
    devices_.wait(db().saveSubscription(subscription));

    otherWrites("from-desktop");
    // The monitors report from another thread, so the executor is run until the push has arrived;
    // no fixed wait is needed.
    devices_.executor.runUntil([&] { return pushes_ >= 1; });
    EXPECT_EQ(lastSubscription_, "library-changes");

    // Our own write: seen by the monitors, and no push.
    devices_.wait(db().save(folderNote("from-laptop", "ours")));
    // The order makes the check for no push meaningful: first wait until the monitors have seen
    // our segment, then run what that queued. Checking the count earlier would pass even if a push
    // were still on its way.
    devices_.executor.runUntil([&] { return ownSegmentsSeen >= 1; });
    devices_.executor.runReady();
    EXPECT_EQ(pushes_, 1);

    otherWrites("again");
    devices_.executor.runUntil([&] { return pushes_ >= 2; });
    // The count is exactly 2, so our own write did not cause a late push either.
    EXPECT_EQ(pushes_, 2);
}

TEST_F(FolderPushes, NoPushWithoutAContentAvailableSubscription) {
    // Nothing saved: nothing watches.
    otherWrites("unheard");
    devices_.executor.runReady();
    // The zero shows that no monitor was running, which is more than no push being delivered.
    EXPECT_EQ(otherSegmentsSeen, 0);

    DatabaseSubscription subscription{"library-changes", DatabaseSubscription::Kind::database, true};
    devices_.wait(db().saveSubscription(subscription));
    // Saved again under the same name with the flag off. The monitors started by the first save
    // still see the next write, so the missing push is due to the flag and not to nobody watching.
    subscription.contentAvailable = false;
    devices_.wait(db().saveSubscription(subscription));
    otherWrites("quiet");
    devices_.executor.runUntil([&] { return otherSegmentsSeen >= 1; });
    devices_.executor.runReady();
    EXPECT_EQ(pushes_, 0);

    // A subscription found saved, by another device too, starts them.
    subscription.contentAvailable = true;
    devices_.wait(other_->privateCloudDatabase().saveSubscription(subscription));
    // The other device saved the change, so this device learns of it by reading the subscription.
    devices_.wait(db().subscription("library-changes"));
    otherWrites("heard");
    devices_.executor.runUntil([&] { return pushes_ >= 1; });
    // Exactly 1: the writes made while pushes were off are not reported afterwards.
    EXPECT_EQ(pushes_, 1);
}

}  // namespace
}  // namespace quillary::cloud::target::folder_target_test
