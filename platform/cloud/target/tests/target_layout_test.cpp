// Names, files and tokens of a sync target, as other machines may have written them.

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "platform/cloud/cloud_error.h"
#include "platform/cloud/target/target_layout.h"

namespace quillary::cloud::target::target_layout_test {
namespace {

// Checks, without any transport, how names become path components and how record, segment, zone,
// identity, device, subscription and token texts are written and read back. Valid values must come
// through an encode and a decode unchanged. Bad input is answered in three ways: name and token
// decoders return nullopt, file decoders throw a CloudError of kind internalError, and path
// builders throw a standard exception. sampleRecord supplies the record both record tests start
// from. The tests share no state, so they can run in any order.
TEST(TargetNames, EncodeIntoOneComponentAndDecodeBackToTheSameBytes) {
    struct Case {
        std::string name;
        std::string component;
    };
    // Only a leading dot is escaped: "../a" becomes "%2E.%2Fa", where the first dot turns into
    // %2E, the second stays and the slash turns into %2F. That is enough to keep a component from
    // being "." or "..". Escapes work on UTF-8 bytes, not characters, so é gives two of them,
    // %C3%A9.
    const Case cases[] = {
        {"book.E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "book.E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"..", "%2E."},
        {".", "%2E"},
        {"a/b", "a%2Fb"},
        {"../a", "%2E.%2Fa"},
        {"b c é", "b%20c%20%C3%A9"},
        {"100%", "100%25"},
        {"under_score-dash", "under_score-dash"},
        {"A", "A"},
        {"\\", "%5C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeName(c.name), c.component) << c.name;
        EXPECT_EQ(decodeName(c.component), c.name) << c.component;
        // Without a slash a name adds exactly one level to a path, even when the name itself is
        // "a/b".
        EXPECT_EQ(c.component.find('/'), std::string::npos);
    }
}

TEST(TargetNames, ComponentsThatAreNotOursAreRefused) {
    // A name has one valid spelling, and decodeName takes no other. If "%41" were read as "A", the
    // files "%41" and "A" would both claim the same record.
    for (std::string component : {
             std::string(),           // empty
             std::string("%41"),      // "A" written the long way
             std::string("%2e."),     // lower-case digits
             std::string(".hidden"),  // a leading dot is always encoded
             std::string("a%2"),      // cut short
             std::string("%ZZ"),      // not digits
             std::string("%00"),      // a control character
             std::string("%FF%FE"),   // not UTF-8
             std::string("a b"),      // a byte that is always encoded
             std::string(300, 'n'),   // longer than any name
         }) {
        EXPECT_EQ(decodeName(component), std::nullopt) << component;
    }
}

TEST(TargetNames, DevicesAssetsAndSegments) {
    EXPECT_TRUE(isDeviceID("A1_b-2"));
    EXPECT_FALSE(isDeviceID(""));
    // A record's writer, such as "device-1.1700000000000", puts a dot between the device and a
    // number, so a device ID may not hold one itself.
    EXPECT_FALSE(isDeviceID("a.b"));
    EXPECT_FALSE(isDeviceID(std::string(65, 'd')));

    // A SHA-256 digest is 256 bits, which makes 64 hex digits, and only lower case counts. The
    // last check below keeps the length at 62 + 2 = 64, so nothing but the two dots can cause the
    // refusal.
    std::string digest(64, 'a');
    EXPECT_TRUE(isAssetName(digest));
    EXPECT_FALSE(isAssetName(std::string(63, 'a')));
    EXPECT_FALSE(isAssetName(std::string(64, 'A')));
    EXPECT_FALSE(isAssetName(std::string(62, 'a') + ".."));

    // The sequence is padded to 16 digits, so sorting file names as text also sorts them by
    // number.
    EXPECT_EQ(segmentFileName(42), "0000000000000042.json");
    EXPECT_EQ(segmentSequence("0000000000000042.json"), 42u);
    // In turn: sequence zero, 15 digits instead of 16, a character that is no digit, the suffix in
    // the wrong case, and a longer name that merely starts like a segment.
    for (const char* name : {"0000000000000000.json", "000000000000042.json", "000000000000004x.json",
                             "0000000000000042.JSON", "0000000000000042.json.lock"}) {
        EXPECT_EQ(segmentSequence(name), std::nullopt) << name;
    }
    // Zero is no sequence in either direction: reading its file name gives nullopt, and asking for
    // its file name throws.
    EXPECT_THROW(segmentFileName(0), std::out_of_range);
}

TEST(TargetNames, ConflictCopiesOfFileSyncToolsNameTheirRecord) {
    // The base is everything before the tool's marker, so dots in the record's own component
    // survive, as "a.b" shows.
    EXPECT_EQ(conflictCopyBase("note.sync-conflict-20240102-030405-ABCDEF7.json"), "note");
    EXPECT_EQ(conflictCopyBase("a.b.sync-conflict-20240102-030405-ABCDEF7.json"), "a.b");
    EXPECT_EQ(conflictCopyBase("note (conflicted copy 2024-01-02 030405).json"), "note");
    EXPECT_EQ(conflictCopyBase("note (Ann's conflicted copy 2024-01-02).json"), "note");
    // A near miss must not count as a conflict copy, or an ordinary file would be taken for
    // another record's. The last name has a complete marker but nothing in front of it, so there
    // is no record to name.
    for (const char* name :
         {"note.json", "note.sync-conflict-2024.json", "note.sync-conflict-20240102-030405-abcdef7.json",
          "note (copy).json", "note.sync-conflict-20240102-030405-ABCDEF7.txt",
          ".sync-conflict-20240102-030405-ABCDEF7.json"}) {
        EXPECT_EQ(conflictCopyBase(name), std::nullopt) << name;
    }
}

TEST(TargetLayout, EverythingLiesUnderTheContainerAndEnvironment) {
    TargetLayout layout("org.quillary.library", "Production");
    EXPECT_EQ(layout.root(), (TargetPath{"org.quillary.library", "Production"}));
    // record() takes a component that is already encoded and only adds ".json"; passing the raw
    // name "a/b" would skip the escaping. The constructor, in contrast, escapes the environment
    // itself, as the "../Production" case below shows.
    EXPECT_EQ(layout.record("Books", "a%2Fb"),
              (TargetPath{"org.quillary.library", "Production", "zones", "Books", "records", "a%2Fb.json"}));
    EXPECT_EQ(layout.segment("Books", "dev", 7), (TargetPath{"org.quillary.library", "Production", "zones", "Books",
                                                             "log", "dev", "0000000000000007.json"}));
    // Another environment is another folder, escaped like any name.
    EXPECT_EQ(TargetLayout("org.quillary.library", "../Production").root(),
              (TargetPath{"org.quillary.library", "%2E.%2FProduction"}));
    // The asset name is checked before it becomes part of a path, so a name taken from a file
    // cannot lead out of the assets folder.
    EXPECT_THROW(layout.asset("Books", "../../identity.json"), std::invalid_argument);
    EXPECT_THROW(TargetLayout("", "Production"), std::invalid_argument);
}

// Holds one field each of string, int64, bytes and asset, with values that careless encoding would
// change: quotes and non-ASCII letters in the text, and the bytes 0 and 255.
// DamagedRecordsFailWithInternalError edits these fields by name, so renaming one here means
// changing the cases there.
StoredRecord sampleRecord() {
    StoredRecord record;
    record.type = "Note";
    record.name = "n/1";
    record.writer = "device-1.1700000000000";
    record.fields.emplace("text", std::string("Grüße \"quoted\""));
    // This is -(2^53 + 1), which a double cannot hold: it would round to -9007199254740992. The
    // round trip therefore fails if the number passes through floating point on its way.
    record.fields.emplace("count", std::int64_t{-9'007'199'254'740'993});
    record.fields.emplace("bytes", Bytes{0, 1, 255});
    record.fields.emplace("file", AssetReference{std::string(64, 'c'), 70'001});
    return record;
}

TEST(TargetFiles, ARecordComesBackAsWritten) {
    StoredRecord record = sampleRecord();
    std::string text = encodeRecordFile(record);
    EXPECT_EQ(decodeRecordFile(text), record);
    // The writer taken straight from the text must agree with the one in the decoded record.
    EXPECT_EQ(recordFileWriter(text), record.writer);
}

TEST(TargetFiles, DamagedRecordsFailWithInternalError) {
    std::string good = encodeRecordFile(sampleRecord());
    // Parses the good text afresh on each call and applies one change, so every edited case
    // differs from a valid file by a single defect.
    auto edited = [&](const std::function<void(Json&)>& change) {
        Json object = json::parse(good);
        change(object);
        return json::writeCompact(object);
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // The deep nesting would exhaust the stack of a parser that recurses without a limit. The
    // int64 case uses 2^64 - 1, which is valid JSON but more than the int64 maximum of 2^63 - 1,
    // so it has to be refused and not wrapped to -1.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"empty", ""},
        {"not an object", "[1,2]"},
        {"nested 10,000 deep", std::string(10'000, '[') + std::string(10'000, ']')},
        {"3 MiB", edited([](Json& o) { o["fields"]["text"]["string"] = std::string(3 << 20, 'x'); })},
        {"format 2", edited([](Json& o) { o["format"] = 2; })},
        {"no writer", edited([](Json& o) { o.erase("writer"); })},
        {"a writer that is no device", edited([](Json& o) { o["writer"] = "../x.1"; })},
        {"an empty name", edited([](Json& o) { o["name"] = ""; })},
        {"a name of 10,000 bytes", edited([](Json& o) { o["name"] = std::string(10'000, 'n'); })},
        {"an asset that is not a digest",
         edited([](Json& o) { o["fields"]["file"]["asset"]["sha256"] = "../../identity.json"; })},
        {"an asset of 63 digits",
         edited([](Json& o) { o["fields"]["file"]["asset"]["sha256"] = std::string(63, 'c'); })},
        {"an asset in upper case",
         edited([](Json& o) { o["fields"]["file"]["asset"]["sha256"] = std::string(64, 'C'); })},
        {"a negative asset size", edited([](Json& o) { o["fields"]["file"]["asset"]["size"] = -1; })},
        {"two kinds in a field", edited([](Json& o) { o["fields"]["text"]["int64"] = 1; })},
        {"an unknown kind", edited([](Json& o) {
             // Replaces the whole field rather than adding to it; with "string" still present this
             // would only repeat the case of two kinds.
             o["fields"]["text"] = Json::object({{"double", 1.5}});
         })},
        {"bytes that are not Base64", edited([](Json& o) { o["fields"]["bytes"]["bytes"] = "!!"; })},
        {"an int64 out of range",
         edited([](Json& o) { o["fields"]["count"]["int64"] = 18'446'744'073'709'551'615ull; })},
    };
    for (const Case& c : cases) {
        try {
            // The result is dropped because only the throw matters. An exception of another type,
            // such as one from the JSON parser, is not caught here and fails the test.
            decodeRecordFile(c.text);
            ADD_FAILURE() << c.what << " was read";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.kind(), CloudError::Kind::internalError) << c.what;
        }
    }
}

TEST(TargetFiles, SegmentsZonesDevicesAndSubscriptionsComeBackAsWritten) {
    // Sequence 12 follows 9, so numbers may be skipped as long as they rise. The half second
    // checks that fractions of the time survive, and the saved entries cover the optional string
    // both set, with quotes inside, and absent.
    Segment segment{"dev",
                    12,
                    9,
                    Date(700'000'000.5),
                    {{"a", "Note", std::string("\"1-2\"")}, {"b", "Note", std::nullopt}},
                    {{"c", "Book"}}};
    EXPECT_EQ(decodeSegment(encodeSegment(segment)), segment);

    ZoneFile zone{"Books", randomHexID()};
    EXPECT_EQ(decodeZoneFile(encodeZoneFile(zone)), zone);

    std::string id = randomHexID();
    EXPECT_TRUE(isHexID(id));
    EXPECT_NE(randomHexID(), id);
    EXPECT_EQ(decodeIdentity(encodeIdentity(id)), id);

    DeviceFile device;
    device.device = "dev";
    device.time = Date(700'000'000);
    device.sequence = 12;
    device.compacted = Date(699'000'000);
    // A read state pairs the zone's incarnation with one position per device, here 12 for "dev"
    // and 3 for "other".
    device.zones.emplace("Books", ZoneReadState{zone.incarnation, {{"dev", 12}, {"other", 3}}});
    EXPECT_EQ(decodeDeviceFile(encodeDeviceFile(device)), device);

    DatabaseSubscription subscription{"changes", DatabaseSubscription::Kind::database, true};
    EXPECT_EQ(decodeSubscription(encodeSubscription(subscription)), subscription);
}

TEST(TargetFiles, DamagedSmallFilesFailWithInternalError) {
    // The decoders return different types, so each call is wrapped in a function returning nothing
    // to fit one table. Apart from the nested text, the inputs are well-formed JSON, so it is a
    // rule of the format that must refuse them, not the parser.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"segment out of order",
         [] {
             // The previous sequence has to be strictly lower than the segment's own; 3 after 3 is
             // refused.
             decodeSegment(R"({"format":1,"device":"d","sequence":3,"previous":3,"time":0,"saved":[],"deleted":[]})");
         }},
        {"segment of another device id",
         [] {
             decodeSegment(R"({"format":1,"device":"a/b","sequence":3,"previous":0,"time":0,"saved":[],"deleted":[]})");
         }},
        {"segment with a bad name",
         [] {
             decodeSegment(
                 R"({"format":1,"device":"d","sequence":3,"previous":0,"time":0,"saved":[{"name":"","type":"T"}],"deleted":[]})");
         }},
        {"segment nested deep", [] { decodeSegment(std::string(10'000, '{')); }},
        {"identity of 31 digits", [] { decodeIdentity(R"({"format":1,"id":"0123456789abcdef0123456789abcde"})"); }},
        {"identity in upper case", [] { decodeIdentity(R"({"format":1,"id":"0123456789ABCDEF0123456789ABCDEF"})"); }},
        {"zone without incarnation", [] { decodeZoneFile(R"({"format":1,"zone":"Books"})"); }},
        {"device with a bad position",
         [] {
             decodeDeviceFile(
                 R"({"format":1,"device":"d","time":0,"sequence":1,"zones":{"Z":{"incarnation":"0123456789abcdef0123456789abcdef","read":{"e":-1}}}})");
         }},
        {"subscription of an unknown kind",
         [] { decodeSubscription(R"({"format":1,"id":"s","kind":"everything","contentAvailable":true})"); }},
    };
    for (const auto& [what, decode] : cases) {
        try {
            decode();
            ADD_FAILURE() << what << " was read";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.kind(), CloudError::Kind::internalError) << what;
        }
    }
}

TEST(TargetTokens, ComeBackAsWrittenAndAnythingElseIsNoToken) {
    // Three shapes of a zone token: read positions alone, with a record name and the flag set, and
    // with a second set of positions and a number. Between them both optionals are tested present
    // and absent.
    ZoneToken plain{randomHexID(), {{"a", 4}, {"b", 9}}, std::nullopt, false, std::nullopt, 0};
    EXPECT_EQ(decodeZoneToken(encodeZoneToken(plain)), plain);
    ZoneToken listing{randomHexID(), {{"a", 4}}, std::string("n/1"), true, std::nullopt, 0};
    EXPECT_EQ(decodeZoneToken(encodeZoneToken(listing)), listing);
    ZoneToken paging{randomHexID(), {{"a", 4}}, std::nullopt, false, ReadPositions{{"a", 8}}, 400};
    EXPECT_EQ(decodeZoneToken(encodeZoneToken(paging)), paging);
    DatabaseToken database{randomHexID(), {{"Books", ZoneReadState{randomHexID(), {{"a", 1}}}}}};
    EXPECT_EQ(decodeDatabaseToken(encodeDatabaseToken(database)), database);

    // Callers hand tokens back as plain text, so a bad one gives nullopt instead of an exception.
    // Both decoders get each text, among them a version other than 1 and a device key, "../a",
    // that is no device ID.
    for (std::string text :
         {std::string("not a token"), std::string("{}"), std::string(R"({"v":2,"i":"x","r":{}})"),
          std::string(R"({"v":1,"i":"0123456789abcdef0123456789abcdef","r":{"../a":1}})"),
          std::string(R"({"v":1,"i":"0123456789abcdef0123456789abcdef","r":{},"a":"x"})"), std::string(10'000, '[')}) {
        EXPECT_EQ(decodeZoneToken(ChangeToken{text}), std::nullopt) << text.substr(0, 40);
        EXPECT_EQ(decodeDatabaseToken(ChangeToken{text}), std::nullopt) << text.substr(0, 40);
    }
    // A zone token is no database token.
    EXPECT_EQ(decodeDatabaseToken(encodeZoneToken(plain)), std::nullopt);
}

}  // namespace
}  // namespace quillary::cloud::target::target_layout_test
