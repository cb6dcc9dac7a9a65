// Other machines, and maybe other people, write the target: whatever they leave there fails its
// own record (code 1) and nothing else, on a folder and on WebDAV alike.

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/sha256.h"
#include "platform/cloud/target/target_layout.h"
#include "platform/cloud/target/tests/target_sites.h"

namespace quillary::cloud::target::target_safety_test {
namespace {

using test_sites::Devices;
using test_sites::FolderSite;
using test_sites::WebDavSite;
namespace fs = std::filesystem;

// Runs a device against a target whose files were damaged or planted behind its back, once over a
// folder and once over WebDAV. The fixture opens the device and creates the zone Shelf through the
// database; the tests then write straight into the site's folder and ask the database what it
// sees. Calls run through wait, or through failure where a CloudError is expected. A broken record
// must yield its own error while its neighbours still read.
template <class SiteType>
class TargetSafety : public ::testing::Test {
protected:
    TargetSafety() : device_(devices_.device(site_, "careful")) {
        devices_.wait(db().modifyRecordZones({RecordZone{zone}}, {}));
    }
    Database& db() { return device_->privateCloudDatabase(); }
    fs::path zoneFolder() const { return site_.targetFolder() / "zones" / "Shelf"; }

    // Overwrites a file already there. The path is used as given, so the caller supplies the
    // encoded component. handOver comes after the write so that the server may read and replace
    // the new file; on a folder site it does nothing.
    void plant(const fs::path& relative, const std::string& content) {
        files::writePlainFile(zoneFolder() / relative, toBytes(content), files::ExistingFile::truncate);
        site_.handOver();
    }
    // Builds a well-formed record file whose name, digest and size need not match anything on the
    // target, which lets a test plant a file that is wrong in just one respect.
    static std::string recordWith(const std::string& name, const std::string& digest, std::uint64_t size) {
        StoredRecord stored;
        stored.type = "Chunk";
        stored.name = name;
        stored.writer = "stranger.1";
        stored.fields.emplace("bytes", AssetReference{digest, size});
        std::string text = encodeRecordFile(stored);
        return text;
    }

    static inline const ZoneID zone{"Shelf"};
    // The order of these members matters: device_ is built from the two above it, and being last
    // it is destroyed first, while the site and the executor still exist.
    Devices devices_;
    SiteType site_;
    std::unique_ptr<TargetContainer> device_;
};

using Sites = ::testing::Types<FolderSite, WebDavSite>;
// The tests reach fixture members through this-> because the base class depends on the site type,
// and plain names would not be looked up there.
TYPED_TEST_SUITE(TargetSafety, Sites);

TYPED_TEST(TargetSafety, NamesStayInsideTheirFolder) {
    // Used raw under records/, "../../identity" would climb two levels and end up as
    // zones/identity.json.
    for (std::string name : {"..", "a/b", "../../identity", "."}) {
        Record record("Note", RecordID{name, this->zone});
        record.set("text", name);
        this->devices_.wait(this->db().save(record));
        auto read = this->devices_.wait(this->db().records({record.recordID}, std::nullopt));
        EXPECT_EQ(*read.at(record.recordID).value().template get<std::string>("text"), name);
        EXPECT_TRUE(fs::is_regular_file(this->zoneFolder() / "records" / (encodeName(name) + ".json"))) << name;
    }
    // Nothing was written anywhere but in the zone's own folders.
    for (const auto& entry : fs::directory_iterator(this->zoneFolder()))
        EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "zone.json") << entry.path();
    for (const auto& entry : fs::directory_iterator(this->site_.targetFolder()))
        EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "identity.json") << entry.path();

    // The refusal belongs to the record, not the call: wait returns normally and the error sits in
    // saveResults under the record's ID.
    Record huge("Note", RecordID{std::string(10'000, 'n'), this->zone});
    ModifyRecordsResult refused =
        this->devices_.wait(this->db().modifyRecords({huge}, {}, SavePolicy::ifServerRecordUnchanged, false));
    EXPECT_EQ(refused.saveResults.at(huge.recordID).error()->code(), 12);
}

TYPED_TEST(TargetSafety, WhatOthersLeftFailsItsRecordAlone) {
    Bytes twenty(20, 'z');
    std::string digestOfTwenty = Sha256::hex(twenty);
    Bytes right = toBytes("the right bytes");
    std::string digestOfRight = Sha256::hex(right);
    // The first asset matches its name; the second holds bytes that do not hash to its name. Both
    // are written without plant, but its later calls hand over the whole site root, these files
    // included.
    files::writePlainFile(this->zoneFolder() / "assets" / digestOfTwenty, twenty, files::ExistingFile::refuse);
    files::writePlainFile(this->zoneFolder() / "assets" / digestOfRight, toBytes("other bytes"),
                          files::ExistingFile::refuse);
    std::string good = this->recordWith("good", digestOfTwenty, 20);
    // Each entry leaves one check to catch it. "huge" is valid JSON followed by 3 MiB of spaces,
    // so only its size is wrong. "longer" claims 10 bytes for an asset of 20. "mismatch" gives the
    // true size, 11 for "other bytes", so only the digest can expose it. "elsewhere" lies in a
    // file that does not fit the name inside.
    const std::pair<std::string, std::string> planted[] = {
        {"traversal", this->recordWith("traversal", std::string(64, 'a'), 1)},
        {"truncated", good.substr(0, good.size() - 5)},
        {"deep", std::string(10'000, '[') + std::string(10'000, ']')},
        {"huge", this->recordWith("huge", digestOfTwenty, 20) + std::string(3 << 20, ' ')},
        {"longer", this->recordWith("longer", digestOfTwenty, 10)},
        {"mismatch", this->recordWith("mismatch", digestOfRight, 11)},
        {"elsewhere", this->recordWith("somebody-else", digestOfTwenty, 20)},
        {"missing-asset", this->recordWith("missing-asset", std::string(64, 'b'), 5)},
    };
    // An asset named as no digest, and a record that names it.
    std::string traversal = planted[0].second;
    // The entry was built with a proper digest of 64 letters, which is now swapped in the finished
    // text. The changed text is planted on its own, which is why the loops over planted start at
    // 1.
    std::size_t at = traversal.find(std::string(64, 'a'));
    traversal.replace(at, 64, "../../identity.json");
    this->plant("records/good.json", good);
    this->plant("records/traversal.json", traversal);
    for (std::size_t i = 1; i < std::size(planted); ++i)
        this->plant("records/" + planted[i].first + ".json", planted[i].second);

    // ids[0] is the good record and ids[1] the traversal; planted[i] follows at ids[i + 1]. The
    // check from index 1 on therefore covers all the bad ones.
    std::vector<RecordID> ids{RecordID{"good", this->zone}, RecordID{"traversal", this->zone}};
    for (std::size_t i = 1; i < std::size(planted); ++i) ids.push_back(RecordID{planted[i].first, this->zone});
    auto answers = this->devices_.wait(this->db().records(ids, std::nullopt));
    ASSERT_TRUE(answers.at(ids[0]).succeeded()) << answers.at(ids[0]).error()->what();
    EXPECT_EQ(files::readFile(answers.at(ids[0]).value().template get<Asset>("bytes")->file), twenty);
    for (std::size_t i = 1; i < ids.size(); ++i) {
        ASSERT_NE(answers.at(ids[i]).error(), nullptr) << ids[i].recordName;
        EXPECT_EQ(answers.at(ids[i]).error()->code(), 1)
            << ids[i].recordName << ": " << answers.at(ids[i]).error()->what();
    }
    // Asked for alone, a bad record fails the whole call, with the same code it gets inside a
    // batch.
    EXPECT_EQ(this->devices_.failure(this->db().record(RecordID{"mismatch", this->zone}, true)).code(), 1);

    // A feed passes over them and goes on.
    ZoneChanges all = this->devices_.wait(this->db().zoneChanges(this->zone, std::nullopt, 100));
    // Nine record files lie in the folder and eight are bad, so one remains. The ASSERT stops the
    // test before an empty list is indexed.
    ASSERT_EQ(all.modifiedRecords.size(), 1u);
    EXPECT_EQ(all.modifiedRecords[0].recordID.recordName, "good");
    // Files that are not ours at all go unnoticed.
    this->plant("records/%41.json", good);
    // Planted around this line are "%41", a second spelling of "A", a file without the .json
    // suffix, and a name with an unescaped leading dot. Two of them hold the good record's text,
    // so only their names can rule them out.
    this->plant("records/notes.txt", "hello");
    this->plant("records/.hidden.json", good);
    EXPECT_EQ(this->devices_.wait(this->db().zoneChanges(this->zone, std::nullopt, 100)).modifiedRecords.size(), 1u);
}

TYPED_TEST(TargetSafety, ARecordTooLargeIsRefusedBeforeAnythingIsWritten) {
    Record large("Note", RecordID{"large", this->zone});
    // 3 << 20 is 3,145,728 bytes, the same size that decodeRecordFile refuses to read.
    large.set("text", std::string(3 << 20, 'x'));
    CloudError refused = this->devices_.failure(this->db().save(large));
    EXPECT_EQ(refused.code(), 27);
    EXPECT_FALSE(fs::exists(this->zoneFolder() / "records" / "large.json"));
}

TYPED_TEST(TargetSafety, DamagedIdentityOrZoneFiles) {
    // Shows that the target answers properly before the damage, so the changed status below comes
    // from the identity file.
    EXPECT_EQ(this->devices_.wait(this->device_->accountStatus()), AccountStatus::available);
    files::writePlainFile(this->site_.targetFolder() / "identity.json", toBytes(std::string(10'000, '{')),
                          files::ExistingFile::truncate);
    // A damaged identity is reported as a status, not thrown. The file is not restored, so the
    // checks below run with both files damaged.
    EXPECT_EQ(this->devices_.wait(this->device_->accountStatus()), AccountStatus::couldNotDetermine);

    files::writePlainFile(this->zoneFolder() / "zone.json", toBytes("{\"format\":1,\"zone\":\"Shelf\""),
                          files::ExistingFile::truncate);
    // One damaged zone file shows in three ways: the feed fails as a whole, a save reports the
    // error under its record, and the list of zones leaves the zone out without failing.
    EXPECT_EQ(this->devices_.failure(this->db().zoneChanges(this->zone, std::nullopt, 10)).code(), 1);
    Record note("Note", RecordID{"n", this->zone});
    ModifyRecordsResult result =
        this->devices_.wait(this->db().modifyRecords({note}, {}, SavePolicy::ifServerRecordUnchanged, false));
    EXPECT_EQ(result.saveResults.at(note.recordID).error()->code(), 1);
    EXPECT_TRUE(this->devices_.wait(this->db().allRecordZones()).empty());
}

}  // namespace
}  // namespace quillary::cloud::target::target_safety_test
