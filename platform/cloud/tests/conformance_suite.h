#pragma once

// The answers every transport of the cloud database gives, as one typed test suite over a
// container maker. A test program instantiates it for its maker:
//
//     INSTANTIATE_TYPED_TEST_SUITE_P(Memory, CloudDatabaseConformance, ::testing::Types<MemoryMaker>);
//
// A maker M gives each test a database of its own:
//     M()                                      a new, empty database of a signed-in account
//     cloud::Container& container()            the container over it
//     Executor& executor()                     where the suite starts its calls
//     void runUntil(const std::function<bool()>& done)   runs the calls until `done()` holds
//     std::filesystem::path scratchFolder()    an empty folder for the suite's own files
//
// The suite times nothing and waits for nothing but the calls' answers, so a real server fits.
// It asks only for what the interface promises: pages of at most the limit (not exactly it),
// tokens as opaque values, fetched assets as files with the saved bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/task_handle.h"
#include "base/files.h"
#include "platform/cloud/database.h"

namespace quillary::cloud::conformance {

template <class Maker>
class CloudDatabaseConformance : public ::testing::Test {
protected:
    Database& db() { return maker_.container().privateCloudDatabase(); }

    template <class T>
    T wait(Task<T> task) {
        TaskHandle<T> handle = spawn(maker_.executor(), std::move(task));
        maker_.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    // The CloudError the call fails with; a test failure when it does not fail so.
    template <class T>
    CloudError failure(Task<T> task) {
        try {
            wait(std::move(task));
        } catch (const CloudError& error) {
            return error;
        }
        ADD_FAILURE() << "the call did not fail with a CloudError";
        return CloudError::internalError("no failure");
    }

    static ZoneID zone(std::string name) { return ZoneID{std::move(name)}; }
    static RecordID id(std::string name, const ZoneID& zone) { return RecordID{std::move(name), zone}; }
    static Record note(const RecordID& id, std::string text) {
        Record record("Note", id);
        record.set("text", std::move(text));
        return record;
    }

    void makeZones(const std::vector<ZoneID>& zones) {
        std::vector<RecordZone> saving;
        for (const ZoneID& zone : zones) saving.push_back(RecordZone{zone});
        ModifyRecordZonesResult result = wait(db().modifyRecordZones(saving, {}));
        for (const ZoneID& zone : zones) {
            auto found = result.saveResults.find(zone);
            ASSERT_NE(found, result.saveResults.end()) << zone.zoneName;
            ASSERT_TRUE(found->second.succeeded()) << found->second.error()->what();
        }
    }

    Record saved(Record record) { return wait(db().save(std::move(record))); }

    // The whole record as the server has it now, or its error.
    ItemResult<Record> current(const RecordID& id) {
        auto answers = wait(db().records({id}, std::nullopt));
        auto found = answers.find(id);
        if (found == answers.end()) return CloudError::internalError("no entry");
        return found->second;
    }

    std::vector<ZoneID> zoneIDs() {
        std::vector<ZoneID> ids;
        for (const RecordZone& zone : wait(db().allRecordZones())) ids.push_back(zone.zoneID);
        return ids;
    }

    // Every change of the zone since the token, page by page; the pages' count and last token.
    struct Feed {
        std::vector<Record> modified;
        std::vector<RecordDeletion> deletions;
        ChangeToken token;
        std::size_t pages = 0;
    };
    Feed feed(const ZoneID& zone, std::optional<ChangeToken> since, std::size_t limit = 100) {
        Feed result;
        for (;;) {
            ZoneChanges page = wait(db().zoneChanges(zone, since, limit));
            ++result.pages;
            EXPECT_LE(page.modifiedRecords.size() + page.deletions.size(), limit);
            result.modified.insert(result.modified.end(), page.modifiedRecords.begin(), page.modifiedRecords.end());
            result.deletions.insert(result.deletions.end(), page.deletions.begin(), page.deletions.end());
            result.token = page.changeToken;
            since = page.changeToken;
            if (!page.moreComing) break;
            if (result.pages > 1000) {
                ADD_FAILURE() << "the feed never ends";
                break;
            }
        }
        return result;
    }

    static std::set<std::string> namesOf(const std::vector<Record>& records) {
        std::set<std::string> names;
        for (const Record& record : records) names.insert(record.recordID.recordName);
        return names;
    }
    static std::set<std::string> namesOf(const std::vector<RecordDeletion>& deletions) {
        std::set<std::string> names;
        for (const RecordDeletion& deletion : deletions) names.insert(deletion.recordID.recordName);
        return names;
    }

    std::filesystem::path scratch(const std::string& name, const Bytes& content) {
        std::filesystem::path folder = maker_.scratchFolder();
        std::filesystem::create_directories(folder);
        std::filesystem::path file = folder / name;
        files::writePlainFile(file, content, files::ExistingFile::truncate);
        return file;
    }

    Maker maker_;
};

TYPED_TEST_SUITE_P(CloudDatabaseConformance);

TYPED_TEST_P(CloudDatabaseConformance, TheAccountIsSignedIn) {
    EXPECT_EQ(this->wait(this->maker_.container().accountStatus()), AccountStatus::available);
    EXPECT_FALSE(this->wait(this->maker_.container().userRecordID()).recordName.empty());
}

TYPED_TEST_P(CloudDatabaseConformance, AZoneSavedTwiceKeepsItsRecordsAndAMissingOneCannotBeDeleted) {
    ZoneID books = this->zone("Books");
    this->makeZones({books});
    Record first = this->saved(this->note(this->id("first", books), "kept"));
    this->makeZones({books});
    std::vector<ZoneID> zones = this->zoneIDs();
    EXPECT_EQ(std::count(zones.begin(), zones.end(), books), 1);
    ItemResult<Record> after = this->current(first.recordID);
    ASSERT_TRUE(after.succeeded());
    EXPECT_EQ(after.value().changeTag, first.changeTag);

    ZoneID missing = this->zone("Missing");
    ModifyRecordZonesResult deleted = this->wait(this->db().modifyRecordZones({}, {missing, books}));
    ASSERT_EQ(deleted.deleteResults.count(missing), 1u);
    ASSERT_NE(deleted.deleteResults.at(missing).error(), nullptr);
    EXPECT_EQ(deleted.deleteResults.at(missing).error()->code(), 26);
    ASSERT_EQ(deleted.deleteResults.count(books), 1u);
    EXPECT_TRUE(deleted.deleteResults.at(books).succeeded());
    std::vector<ZoneID> left = this->zoneIDs();
    EXPECT_EQ(std::count(left.begin(), left.end(), books), 0);
    ASSERT_NE(this->current(first.recordID).error(), nullptr);
    EXPECT_EQ(this->current(first.recordID).error()->kind(), CloudError::Kind::zoneNotFound);
}

TYPED_TEST_P(CloudDatabaseConformance, AMissingSubscriptionIsUnknownUntilSaved) {
    EXPECT_EQ(this->failure(this->db().subscription("conformance-changes")).code(), 11);
    DatabaseSubscription subscription{"conformance-changes", DatabaseSubscription::Kind::database, true};
    EXPECT_EQ(this->wait(this->db().saveSubscription(subscription)), subscription);
    EXPECT_EQ(this->wait(this->db().subscription("conformance-changes")), subscription);
}

TYPED_TEST_P(CloudDatabaseConformance, FieldsComeBackAsSaved) {
    ZoneID zone = this->zone("Fields");
    this->makeZones({zone});
    Record record("Item", this->id("item", zone));
    record.set("text", std::string("Grüße, \"quoted\"\n"));
    record.set("empty", std::string());
    record.set("count", std::int64_t{-9'007'199'254'740'993});
    record.set("largest", std::numeric_limits<std::int64_t>::max());
    record.set("bytes", Bytes{0, 1, 0xFF, 0, '{'});
    Record answer = this->saved(record);
    ASSERT_TRUE(answer.changeTag);
    EXPECT_FALSE(answer.changeTag->empty());
    ItemResult<Record> fetched = this->current(record.recordID);
    ASSERT_TRUE(fetched.succeeded());
    EXPECT_EQ(fetched.value().recordType, "Item");
    EXPECT_EQ(fetched.value().fields, record.fields);
    EXPECT_EQ(fetched.value().changeTag, answer.changeTag);
}

TYPED_TEST_P(CloudDatabaseConformance, SavesMeetTheServersCopyByItsTag) {
    ZoneID zone = this->zone("Tags");
    this->makeZones({zone});
    RecordID noteID = this->id("note", zone);
    Record first = this->saved(this->note(noteID, "one"));

    // Without a tag over a record: refused with the server's copy.
    CloudError untagged = this->failure(this->db().save(this->note(noteID, "blind")));
    EXPECT_EQ(untagged.code(), 14);
    ASSERT_NE(untagged.serverRecord(), nullptr);
    EXPECT_EQ(untagged.serverRecord()->changeTag, first.changeTag);
    EXPECT_EQ(*untagged.serverRecord()->template get<std::string>("text"), "one");

    // With the current tag: saved, with a new tag.
    Record edited = first;
    edited.set("text", std::string("two"));
    Record second = this->saved(edited);
    ASSERT_TRUE(second.changeTag);
    EXPECT_NE(second.changeTag, first.changeTag);

    // With a stale tag, alone or in a batch: refused with the newer copy.
    Record stale = first;
    stale.set("text", std::string("stale"));
    CloudError refused = this->failure(this->db().save(stale));
    EXPECT_EQ(refused.kind(), CloudError::Kind::serverRecordChanged);
    ASSERT_NE(refused.serverRecord(), nullptr);
    EXPECT_EQ(refused.serverRecord()->changeTag, second.changeTag);
    EXPECT_EQ(*refused.serverRecord()->template get<std::string>("text"), "two");
    ModifyRecordsResult batch =
        this->wait(this->db().modifyRecords({stale}, {}, SavePolicy::ifServerRecordUnchanged, false));
    ASSERT_EQ(batch.saveResults.count(noteID), 1u);
    ASSERT_NE(batch.saveResults.at(noteID).error(), nullptr);
    EXPECT_EQ(batch.saveResults.at(noteID).error()->code(), 14);
    ASSERT_NE(batch.saveResults.at(noteID).error()->serverRecord(), nullptr);
    EXPECT_EQ(batch.saveResults.at(noteID).error()->serverRecord()->changeTag, second.changeTag);
    EXPECT_EQ(*this->current(noteID).value().template get<std::string>("text"), "two");

    // A deleted record's tag is unknown; so is deleting it again.
    ModifyRecordsResult deleted =
        this->wait(this->db().modifyRecords({}, {noteID}, SavePolicy::ifServerRecordUnchanged, false));
    ASSERT_EQ(deleted.deleteResults.count(noteID), 1u);
    EXPECT_TRUE(deleted.deleteResults.at(noteID).succeeded());
    EXPECT_EQ(this->failure(this->db().save(second)).code(), 11);
    ModifyRecordsResult again =
        this->wait(this->db().modifyRecords({}, {noteID}, SavePolicy::ifServerRecordUnchanged, false));
    ASSERT_EQ(again.deleteResults.count(noteID), 1u);
    ASSERT_NE(again.deleteResults.at(noteID).error(), nullptr);
    EXPECT_EQ(again.deleteResults.at(noteID).error()->code(), 11);

    // Without a tag the id can be made again; into a missing zone it cannot.
    EXPECT_TRUE(this->saved(this->note(noteID, "anew")).changeTag);
    EXPECT_EQ(this->failure(this->db().save(this->note(this->id("note", this->zone("Nowhere")), "x"))).code(), 26);
}

TYPED_TEST_P(CloudDatabaseConformance, FetchesAnswerPresentAndMissingIdsApart) {
    ZoneID zone = this->zone("Fetch");
    this->makeZones({zone});
    Record book("Book", this->id("present", zone));
    book.set("title", std::string("Title"));
    book.set("size", std::int64_t{42});
    Record kept = this->saved(book);
    RecordID missing = this->id("missing", zone);
    RecordID elsewhere = this->id("present", this->zone("NoSuchZone"));

    auto answers = this->wait(this->db().records({kept.recordID, missing, elsewhere}, std::nullopt));
    ASSERT_EQ(answers.size(), 3u);
    ASSERT_TRUE(answers.at(kept.recordID).succeeded());
    EXPECT_EQ(answers.at(kept.recordID).value().fields, book.fields);
    ASSERT_NE(answers.at(missing).error(), nullptr);
    EXPECT_EQ(answers.at(missing).error()->code(), 11);
    ASSERT_NE(answers.at(elsewhere).error(), nullptr);
    EXPECT_EQ(answers.at(elsewhere).error()->code(), 26);

    auto sized = this->wait(this->db().records({kept.recordID}, std::vector<std::string>{"size", "absent"}));
    ASSERT_TRUE(sized.at(kept.recordID).succeeded());
    const Record& part = sized.at(kept.recordID).value();
    EXPECT_EQ(part.fields.size(), 1u);
    EXPECT_EQ(*part.template get<std::int64_t>("size"), 42);
    EXPECT_EQ(part.changeTag, kept.changeTag);

    EXPECT_EQ(this->wait(this->db().record(kept.recordID, true)).fields, book.fields);
    EXPECT_EQ(this->failure(this->db().record(missing, true)).code(), 11);
}

TYPED_TEST_P(CloudDatabaseConformance, ABatchAnswersEachChange) {
    ZoneID zone = this->zone("Batch");
    ZoneID other = this->zone("Other");
    this->makeZones({zone, other});
    Record old = this->saved(this->note(this->id("old", zone), "old"));
    Record stale = old;
    stale.set("text", std::string("stale"));
    this->saved([&] {
        Record newer = old;
        newer.set("text", std::string("newer"));
        return newer;
    }());
    Record fresh = this->note(this->id("fresh", zone), "fresh");
    RecordID gone = this->id("gone", zone);

    ModifyRecordsResult partial =
        this->wait(this->db().modifyRecords({fresh, stale}, {gone}, SavePolicy::ifServerRecordUnchanged, false));
    ASSERT_TRUE(partial.saveResults.at(fresh.recordID).succeeded());
    EXPECT_TRUE(partial.saveResults.at(fresh.recordID).value().changeTag);
    EXPECT_EQ(partial.saveResults.at(old.recordID).error()->code(), 14);
    EXPECT_EQ(partial.deleteResults.at(gone).error()->code(), 11);
    EXPECT_TRUE(this->current(fresh.recordID).succeeded());

    // Atomically, a zone with a failure changes nothing; another zone of the request does.
    Record blocked = this->note(this->id("blocked", zone), "blocked");
    Record apart = this->note(this->id("apart", other), "apart");
    ModifyRecordsResult atomic = this->wait(
        this->db().modifyRecords({blocked, stale, apart}, {fresh.recordID}, SavePolicy::ifServerRecordUnchanged, true));
    EXPECT_EQ(atomic.saveResults.at(old.recordID).error()->code(), 14);
    ASSERT_NE(atomic.saveResults.at(blocked.recordID).error(), nullptr);
    EXPECT_EQ(atomic.saveResults.at(blocked.recordID).error()->code(), 22);
    ASSERT_NE(atomic.deleteResults.at(fresh.recordID).error(), nullptr);
    EXPECT_EQ(atomic.deleteResults.at(fresh.recordID).error()->code(), 22);
    EXPECT_TRUE(atomic.saveResults.at(apart.recordID).succeeded());
    EXPECT_EQ(this->current(blocked.recordID).error()->code(), 11);
    EXPECT_TRUE(this->current(fresh.recordID).succeeded());
    EXPECT_TRUE(this->current(apart.recordID).succeeded());

    // Naming an id twice is a malformed request.
    Record twice = this->note(this->id("twice", zone), "x");
    EXPECT_EQ(
        this->failure(this->db().modifyRecords({twice}, {twice.recordID}, SavePolicy::ifServerRecordUnchanged, false))
            .code(),
        12);
    EXPECT_EQ(this->current(twice.recordID).error()->code(), 11);
}

TYPED_TEST_P(CloudDatabaseConformance, NamesAreOnlyNames) {
    ZoneID plain = this->zone("a");
    ZoneID nested = this->zone("a/b");
    ZoneID dots = this->zone("..");
    this->makeZones({plain, nested, dots});
    std::vector<RecordID> ids;
    for (const ZoneID& zone : {plain, nested, dots}) {
        for (std::string name : {"a", "../a", "a/../../b", ".", "b c é", "A"}) ids.push_back(this->id(name, zone));
    }
    for (const RecordID& id : ids) this->saved(this->note(id, id.zoneID.zoneName + "|" + id.recordName));
    auto answers = this->wait(this->db().records(ids, std::nullopt));
    for (const RecordID& id : ids) {
        ASSERT_TRUE(answers.at(id).succeeded()) << id.zoneID.zoneName << " " << id.recordName;
        EXPECT_EQ(*answers.at(id).value().template get<std::string>("text"), id.zoneID.zoneName + "|" + id.recordName);
    }
    EXPECT_EQ(this->feed(nested, std::nullopt).modified.size(), 6u);

    ModifyRecordsResult refused = this->wait(this->db().modifyRecords(
        {this->note(this->id("", plain), "x"), this->note(this->id(std::string(256, 'n'), plain), "x")}, {},
        SavePolicy::ifServerRecordUnchanged, false));
    for (const auto& [id, result] : refused.saveResults) {
        ASSERT_NE(result.error(), nullptr);
        EXPECT_EQ(result.error()->code(), 12);
    }
}

TYPED_TEST_P(CloudDatabaseConformance, TheDatabaseFeedGivesOnlyLaterZoneChanges) {
    ZoneID kept = this->zone("Kept");
    ZoneID quiet = this->zone("Quiet");
    ZoneID doomed = this->zone("Doomed");
    this->makeZones({kept, quiet, doomed});
    DatabaseChanges start = this->wait(this->db().databaseChanges(std::nullopt));
    for (const ZoneID& zone : {kept, quiet, doomed}) {
        EXPECT_EQ(std::count(start.modifiedZoneIDs.begin(), start.modifiedZoneIDs.end(), zone), 1) << zone.zoneName;
    }
    ChangeToken token = start.changeToken;
    while (start.moreComing) token = this->wait(this->db().databaseChanges(token)).changeToken;

    ZoneID added = this->zone("Added");
    this->saved(this->note(this->id("n", kept), "x"));
    this->makeZones({added});
    this->wait(this->db().modifyRecordZones({}, {doomed}));
    DatabaseChanges later = this->wait(this->db().databaseChanges(token));
    EXPECT_EQ(std::set<ZoneID>(later.modifiedZoneIDs.begin(), later.modifiedZoneIDs.end()),
              (std::set<ZoneID>{kept, added}));
    EXPECT_EQ(later.deletedZoneIDs, std::vector<ZoneID>{doomed});
    EXPECT_FALSE(later.moreComing);

    DatabaseChanges none = this->wait(this->db().databaseChanges(later.changeToken));
    EXPECT_TRUE(none.modifiedZoneIDs.empty());
    EXPECT_TRUE(none.deletedZoneIDs.empty());
}

TYPED_TEST_P(CloudDatabaseConformance, TheZoneFeedGivesOnlyLaterRecordChanges) {
    ZoneID zone = this->zone("Feed");
    this->makeZones({zone});
    Record edited = this->saved(this->note(this->id("edited", zone), "v1"));
    Record removed = this->saved(this->note(this->id("removed", zone), "v1"));
    this->saved(this->note(this->id("untouched", zone), "v1"));
    auto first = this->feed(zone, std::nullopt);
    EXPECT_EQ(this->namesOf(first.modified), (std::set<std::string>{"edited", "removed", "untouched"}));
    EXPECT_TRUE(first.deletions.empty());

    edited.set("text", std::string("v2"));
    this->saved(edited);
    this->saved(this->note(this->id("added", zone), "v1"));
    this->wait(this->db().modifyRecords({}, {removed.recordID}, SavePolicy::ifServerRecordUnchanged, false));
    auto later = this->feed(zone, first.token);
    EXPECT_EQ(this->namesOf(later.modified), (std::set<std::string>{"edited", "added"}));
    for (const Record& record : later.modified) {
        if (record.recordID.recordName == "edited") {
            EXPECT_EQ(*record.template get<std::string>("text"), "v2");
        }
    }
    ASSERT_EQ(later.deletions.size(), 1u);
    EXPECT_EQ(later.deletions[0].recordID, removed.recordID);
    EXPECT_EQ(later.deletions[0].recordType, "Note");

    auto none = this->feed(zone, later.token);
    EXPECT_TRUE(none.modified.empty());
    EXPECT_TRUE(none.deletions.empty());
}

TYPED_TEST_P(CloudDatabaseConformance, TheZoneFeedComesInPagesOfAtMostTheLimit) {
    ZoneID zone = this->zone("Pages");
    this->makeZones({zone});
    std::set<std::string> names;
    for (int i = 0; i < 7; ++i) {
        names.insert("r" + std::to_string(i));
        this->saved(this->note(this->id("r" + std::to_string(i), zone), "x"));
    }
    auto paged = this->feed(zone, std::nullopt, 3);
    EXPECT_GE(paged.pages, 3u);
    EXPECT_EQ(paged.modified.size(), 7u);
    EXPECT_EQ(this->namesOf(paged.modified), names);
}

TYPED_TEST_P(CloudDatabaseConformance, AnExpiredTokenIsRefused) {
    ZoneID zone = this->zone("Expiring");
    this->makeZones({zone});
    this->saved(this->note(this->id("n", zone), "x"));
    ChangeToken before = this->feed(zone, std::nullopt).token;

    // The zone made again: its old tokens are expired, and its feed starts over.
    this->wait(this->db().modifyRecordZones({}, {zone}));
    this->makeZones({zone});
    EXPECT_EQ(this->failure(this->db().zoneChanges(zone, before, 100)).code(), 21);
    EXPECT_TRUE(this->feed(zone, std::nullopt).modified.empty());

    ChangeToken made{"not a token of this server"};
    EXPECT_EQ(this->failure(this->db().zoneChanges(zone, made, 100)).code(), 21);
    EXPECT_EQ(this->failure(this->db().databaseChanges(made)).code(), 21);
    EXPECT_EQ(this->failure(this->db().zoneChanges(this->zone("Absent"), std::nullopt, 100)).code(), 26);
}

TYPED_TEST_P(CloudDatabaseConformance, AssetsTravelByteIdentical) {
    ZoneID zone = this->zone("Assets");
    this->makeZones({zone});
    Bytes content(70'001);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    std::filesystem::path original = this->scratch("original.bin", content);
    Record record("Chunk", this->id("chunk", zone));
    record.set("bytes", Asset{original});
    record.set("size", static_cast<std::int64_t>(content.size()));
    this->saved(record);

    Record whole = this->wait(this->db().record(record.recordID, true));
    const Asset* asset = whole.template get<Asset>("bytes");
    ASSERT_NE(asset, nullptr);
    EXPECT_NE(asset->file, original);
    EXPECT_EQ(files::readFile(asset->file), content);

    // The fetched file is the caller's: changing it changes nothing on the server.
    files::writePlainFile(asset->file, toBytes("changed"), files::ExistingFile::truncate);
    auto fetched = this->wait(this->db().records({record.recordID}, std::vector<std::string>{"bytes"}));
    ASSERT_TRUE(fetched.at(record.recordID).succeeded());
    EXPECT_EQ(files::readFile(fetched.at(record.recordID).value().template get<Asset>("bytes")->file), content);

    auto changes = this->feed(zone, std::nullopt);
    ASSERT_EQ(changes.modified.size(), 1u);
    EXPECT_EQ(files::readFile(changes.modified[0].template get<Asset>("bytes")->file), content);
    EXPECT_EQ(files::readFile(original), content);
}

TYPED_TEST_P(CloudDatabaseConformance, AnArchivedRecordSavesOverItsVersionOnly) {
    ZoneID zone = this->zone("Archive");
    this->makeZones({zone});
    Record first = this->saved(this->note(this->id("archived", zone), "one"));
    Bytes archive = encodeSystemFields(first);

    std::optional<Record> rebuilt = Record::fromSystemFields(archive);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->recordID, first.recordID);
    EXPECT_EQ(rebuilt->recordType, "Note");
    EXPECT_EQ(rebuilt->changeTag, first.changeTag);
    EXPECT_TRUE(rebuilt->fields.empty());
    rebuilt->set("text", std::string("two"));
    Record second = this->saved(*rebuilt);
    EXPECT_EQ(*this->current(first.recordID).value().template get<std::string>("text"), "two");

    // The same archive once more: the server's copy is newer now.
    std::optional<Record> outdated = Record::fromSystemFields(archive);
    ASSERT_TRUE(outdated);
    outdated->set("text", std::string("three"));
    CloudError refused = this->failure(this->db().save(*outdated));
    EXPECT_EQ(refused.code(), 14);
    ASSERT_NE(refused.serverRecord(), nullptr);
    EXPECT_EQ(refused.serverRecord()->changeTag, second.changeTag);

    Bytes garbage(1024);
    std::uint32_t state = 2463534242u;
    for (std::uint8_t& byte : garbage) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    EXPECT_FALSE(Record::fromSystemFields(garbage));
}

REGISTER_TYPED_TEST_SUITE_P(CloudDatabaseConformance, TheAccountIsSignedIn,
                            AZoneSavedTwiceKeepsItsRecordsAndAMissingOneCannotBeDeleted,
                            AMissingSubscriptionIsUnknownUntilSaved, FieldsComeBackAsSaved,
                            SavesMeetTheServersCopyByItsTag, FetchesAnswerPresentAndMissingIdsApart,
                            ABatchAnswersEachChange, NamesAreOnlyNames, TheDatabaseFeedGivesOnlyLaterZoneChanges,
                            TheZoneFeedGivesOnlyLaterRecordChanges, TheZoneFeedComesInPagesOfAtMostTheLimit,
                            AnExpiredTokenIsRefused, AssetsTravelByteIdentical,
                            AnArchivedRecordSavesOverItsVersionOnly);

}  // namespace quillary::cloud::conformance
