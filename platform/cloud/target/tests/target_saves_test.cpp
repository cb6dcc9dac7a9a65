// What saves leave on the target besides the records: assets of replaced and deleted versions go
// once they are a day old, and a device that finds its own segment written by another (a copied
// library) stops rather than logging over it.

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/sha256.h"
#include "platform/cloud/target/tests/target_sites.h"

namespace quillary::cloud::target::target_saves_test {
namespace {

using test_sites::Devices;
using test_sites::FolderSite;
using test_sites::WebDavSite;
namespace fs = std::filesystem;

constexpr double day = 86'400;

template <class SiteType>
class TargetSaves : public ::testing::Test {
protected:
    TargetSaves() : clock_(Clock::system().now()), device_(devices_.device(site_, "laptop", &clock_)) {
        devices_.wait(db().modifyRecordZones({RecordZone{zone}}, {}));
    }
    Database& db() { return device_->privateCloudDatabase(); }

    // A record whose asset holds `content`; the asset's digest.
    std::pair<Record, std::string> withAsset(Record record, const std::string& content) {
        fs::path file = devices_.scratch() / ("asset-" + std::to_string(++files_));
        files::writePlainFile(file, toBytes(content), files::ExistingFile::truncate);
        record.set("bytes", Asset{file});
        return {std::move(record), Sha256::hex(toBytes(content))};
    }
    bool assetThere(const std::string& digest) const {
        return fs::exists(site_.targetFolder() / "zones" / "Shelf" / "assets" / digest);
    }

    static inline const ZoneID zone{"Shelf"};
    Devices devices_;
    SiteType site_;
    FixedClock clock_;
    std::unique_ptr<TargetContainer> device_;
    int files_ = 0;
};

using Sites = ::testing::Types<FolderSite, WebDavSite>;
TYPED_TEST_SUITE(TargetSaves, Sites);

TYPED_TEST(TargetSaves, AssetsOfOldVersionsGoOnceADayOld) {
    auto [first, a] = this->withAsset(Record("Chunk", RecordID{"c", this->zone}), "first bytes");
    Record saved = this->devices_.wait(this->db().save(first));
    EXPECT_TRUE(this->assetThere(a));

    // Replaced at once: the old asset is younger than a day, and a save under way may name it.
    auto [second, b] = this->withAsset(saved, "second bytes");
    saved = this->devices_.wait(this->db().save(second));
    EXPECT_TRUE(this->assetThere(a));
    EXPECT_TRUE(this->assetThere(b));

    // Two days on: the replaced version's asset goes, the one the new version names stays.
    this->clock_.advance(2 * day);
    auto [third, c] = this->withAsset(saved, "third bytes");
    saved = this->devices_.wait(this->db().save(third));
    EXPECT_FALSE(this->assetThere(b));
    EXPECT_TRUE(this->assetThere(c));

    // A save naming the same asset again keeps it, however old its version.
    this->clock_.advance(2 * day);
    auto [fourth, same] = this->withAsset(saved, "third bytes");
    saved = this->devices_.wait(this->db().save(fourth));
    EXPECT_EQ(same, c);
    EXPECT_TRUE(this->assetThere(c));

    // A deletion takes the asset of the version it deletes once that is a day old.
    this->clock_.advance(2 * day);
    ModifyRecordsResult deleted =
        this->devices_.wait(this->db().modifyRecords({}, {saved.recordID}, SavePolicy::ifServerRecordUnchanged, false));
    EXPECT_TRUE(deleted.deleteResults.at(saved.recordID).succeeded());
    EXPECT_FALSE(this->assetThere(c));
}

TYPED_TEST(TargetSaves, ACopiedLibraryStopsAtTheSegmentItsTwinWrote) {
    // Two devices under one id, as when a library folder was copied to another machine.
    std::unique_ptr<TargetContainer> twin = this->devices_.device(this->site_, "laptop", &this->clock_);
    auto note = [&](const std::string& name) {
        Record record("Note", RecordID{name, this->zone});
        record.set("text", name);
        return record;
    };
    this->devices_.wait(this->db().save(note("one")));
    this->devices_.wait(twin->privateCloudDatabase().save(note("two")));
    EXPECT_FALSE(this->device_->deviceIDInUse());

    // The clock stands still, so the next sequence this device takes is the one its twin used.
    CloudError clash = this->devices_.failure(
        this->db().modifyRecords({note("three")}, {}, SavePolicy::ifServerRecordUnchanged, false));
    EXPECT_EQ(clash.code(), 6);
    EXPECT_TRUE(this->device_->deviceIDInUse());
    // Nothing written is lost: a reader finds all three records, the twin's among them.
    std::optional<ChangeToken> token;
    ZoneChanges seen = this->devices_.wait(
        this->devices_.device(this->site_, "reader")->privateCloudDatabase().zoneChanges(this->zone, token, 100));
    EXPECT_EQ(seen.modifiedRecords.size(), 3u);
}

}  // namespace
}  // namespace quillary::cloud::target::target_saves_test
