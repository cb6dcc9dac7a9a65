// A writer removes its own log segments once every other device has read past them; a device
// silent for 30 days is not waited for, and a token that needs a removed segment expires.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/cloud/target/target_layout.h"
#include "platform/cloud/target/tests/target_sites.h"

namespace quillary::cloud::target::compaction_test {
namespace {

using test_sites::Devices;
using test_sites::FolderSite;
using test_sites::WebDavSite;
namespace fs = std::filesystem;

constexpr double day = 86'400;

template <class SiteType>
class Compaction : public ::testing::Test {
protected:
    Compaction()
        : clock_(Clock::system().now()),
          writer_(devices_.device(site_, "writer", &clock_)),
          reader_(devices_.device(site_, "reader", &clock_)),
          slow_(devices_.device(site_, "slow", &clock_)) {
        devices_.wait(writer_->privateCloudDatabase().modifyRecordZones({RecordZone{zone}}, {}));
    }

    void write(const std::string& name) {
        Record record("Note", RecordID{name, zone});
        record.set("text", name);
        devices_.wait(writer_->privateCloudDatabase().save(record));
    }

    // The device's feed from its token on; the names it saw.
    std::vector<std::string> fetch(TargetContainer& device, std::optional<ChangeToken>& token) {
        std::vector<std::string> names;
        for (;;) {
            ZoneChanges page = devices_.wait(device.privateCloudDatabase().zoneChanges(zone, token, 100));
            for (const Record& record : page.modifiedRecords) names.push_back(record.recordID.recordName);
            token = page.changeToken;
            if (!page.moreComing) break;
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The writer's segments on the target, in order.
    std::vector<std::uint64_t> segments() const {
        std::vector<std::uint64_t> sequences;
        fs::path folder = site_.targetFolder() / "zones" / "Notes" / "log" / "writer";
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (auto sequence = segmentSequence(entry.path().filename().string())) sequences.push_back(*sequence);
        }
        std::sort(sequences.begin(), sequences.end());
        return sequences;
    }

    static inline const ZoneID zone{"Notes"};
    Devices devices_;
    SiteType site_;
    FixedClock clock_;
    std::unique_ptr<TargetContainer> writer_;
    std::unique_ptr<TargetContainer> reader_;
    std::unique_ptr<TargetContainer> slow_;
};

using Sites = ::testing::Types<FolderSite, WebDavSite>;
TYPED_TEST_SUITE(Compaction, Sites);

TYPED_TEST(Compaction, SegmentsGoOnceEveryOtherDeviceHasReadPastThem) {
    std::optional<ChangeToken> reader;
    std::optional<ChangeToken> slow;
    this->write("one");
    EXPECT_EQ(this->fetch(*this->slow_, slow), std::vector<std::string>{"one"});
    this->write("two");
    this->write("three");
    EXPECT_EQ(this->fetch(*this->reader_, reader), (std::vector<std::string>{"one", "three", "two"}));
    std::vector<std::uint64_t> before = this->segments();
    ASSERT_EQ(before.size(), 3u);

    // A day on, the next write compacts: the slow device has read the first segment only.
    this->clock_.advance(2 * day);
    this->write("four");
    std::vector<std::uint64_t> after = this->segments();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[1]);

    // The slow device reads on from its token; its token needs nothing removed.
    EXPECT_EQ(this->fetch(*this->slow_, slow), (std::vector<std::string>{"four", "three", "two"}));
    this->clock_.advance(2 * day);
    this->write("five");
    // Both have read "three"'s segment now (the reader no further): it and the older ones go.
    std::vector<std::uint64_t> last = this->segments();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0], after[2]);
    EXPECT_EQ(this->fetch(*this->reader_, reader), (std::vector<std::string>{"five", "four"}));
    EXPECT_EQ(this->fetch(*this->slow_, slow), std::vector<std::string>{"five"});
}

TYPED_TEST(Compaction, ADeviceSilentForThirtyDaysIsNotWaitedForAndItsTokenExpires) {
    std::optional<ChangeToken> reader;
    std::optional<ChangeToken> slow;
    this->write("one");
    this->fetch(*this->reader_, reader);
    this->fetch(*this->slow_, slow);
    this->write("two");
    this->write("three");

    // The reader keeps up; the slow device says nothing for a month.
    this->clock_.advance(31 * day);
    this->fetch(*this->reader_, reader);
    this->write("four");
    EXPECT_EQ(this->segments().size(), 1u);

    CloudError expired = this->devices_.failure(this->slow_->privateCloudDatabase().zoneChanges(this->zone, slow, 100));
    EXPECT_EQ(expired.code(), 21);
    // It fetches everything again.
    std::optional<ChangeToken> fresh;
    EXPECT_EQ(this->fetch(*this->slow_, fresh), (std::vector<std::string>{"four", "one", "three", "two"}));
    EXPECT_EQ(this->fetch(*this->reader_, reader), std::vector<std::string>{"four"});
}

TYPED_TEST(Compaction, ATokenThatNeedsARemovedOrDamagedSegmentIsExpired) {
    std::optional<ChangeToken> reader;
    this->write("one");
    this->fetch(*this->reader_, reader);
    this->write("two");
    this->write("three");
    std::vector<std::uint64_t> sequences = this->segments();
    fs::path log = this->site_.targetFolder() / "zones" / "Notes" / "log" / "writer";

    // The one after the token, damaged: the changes it named are unknown.
    std::optional<ChangeToken> kept = reader;
    fs::path second = log / segmentFileName(sequences[1]);
    std::string text = files::readTextFile(second);
    files::writePlainFile(second, toBytes(text.substr(0, text.size() / 2)), files::ExistingFile::truncate);
    EXPECT_EQ(this->devices_.failure(this->reader_->privateCloudDatabase().zoneChanges(this->zone, kept, 100)).code(),
              21);

    // Removed: the next one's predecessor is missing.
    fs::remove(second);
    EXPECT_EQ(this->devices_.failure(this->reader_->privateCloudDatabase().zoneChanges(this->zone, kept, 100)).code(),
              21);
    // A token from before the oldest kept segment of a device that joined later expires too.
    std::optional<ChangeToken> none;
    EXPECT_EQ(this->fetch(*this->slow_, none), (std::vector<std::string>{"one", "three", "two"}));
}

}  // namespace
}  // namespace quillary::cloud::target::compaction_test
