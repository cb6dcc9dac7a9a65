/*
 * Checks record ids, zone ids, change tokens and records as plain values, and the two text forms
 * they are stored in: the system-field archive and JSON. The archive tests start from one tagged
 * record, encode it, and either read it back or first damage one spot in the text. The two readers
 * report trouble differently. fromSystemFields gives an empty optional, while the JSON decoders
 * throw a json::Error whose kind is compared.
 */
#include "platform/cloud/records.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace quillary::cloud {
namespace records_test {
namespace {

Record archivedNote() {
    Record record("LibraryItem", RecordID{"book.7F0C", ZoneID{"QuillaryMetadata"}});
    record.changeTag = "t42";
    return record;
}

// The string owns its characters, so the result outlives the encoded bytes, which are a temporary
// of this expression.
std::string archiveText(const Record& record) { return std::string(asText(encodeSystemFields(record))); }

TEST(CloudRecordsTest, TheUsersOwnZonesHaveTheDefaultOwner) {
    ZoneID zone{"QuillaryMetadata"};
    EXPECT_EQ(zone.ownerName, "__defaultOwner__");
    EXPECT_EQ(zone, (ZoneID{"QuillaryMetadata", "__defaultOwner__"}));
    EXPECT_NE(zone, (ZoneID{"QuillaryMetadata", "_someoneElse"}));
    EXPECT_NE((RecordID{"a", zone}), (RecordID{"a", ZoneID{"QuillaryAssets"}}));
}

TEST(CloudRecordsTest, FieldsAreReadByTheirType) {
    Record record("Note", RecordID{"n", ZoneID{"Z"}});
    record.set("title", std::string("T"));
    record.set("size", std::int64_t{3});
    record.set("data", Bytes{1, 2});
    record.set("file", Asset{"/tmp/file"});
    EXPECT_EQ(*record.get<std::string>("title"), "T");
    EXPECT_EQ(*record.get<std::int64_t>("size"), 3);
    EXPECT_EQ(*record.get<Bytes>("data"), (Bytes{1, 2}));
    EXPECT_EQ(record.get<Asset>("file")->file, "/tmp/file");
    // A value of another type and an absent name both give a null pointer, so get alone cannot
    // tell a caller which of the two it met.
    EXPECT_EQ(record.get<std::int64_t>("title"), nullptr);
    EXPECT_EQ(record.get<std::string>("absent"), nullptr);
    // Setting a name again replaces both value and type. Five set calls over four names leave four
    // fields.
    record.set("size", std::string("replaced"));
    EXPECT_EQ(record.get<std::int64_t>("size"), nullptr);
    EXPECT_EQ(record.fields.size(), 4u);
}

TEST(CloudRecordsTest, AcceptableNames) {
    // Path-like names are accepted, so a name must not be used as a file path as it stands. The
    // last entry is the longest run of n accepted; one more is refused below.
    for (const std::string& name :
         std::vector<std::string>{"a", "book.7F0C", "../x", "a/b", "Grüße", std::string(255, 'n')}) {
        EXPECT_TRUE(isAcceptableName(name)) << name;
    }
    // The explicit length 3 keeps the embedded NUL; without it the string would end at "a", which
    // is acceptable. "\xC3" is a UTF-8 lead byte with nothing after it, and "\xED\xA0\x80" spells
    // a surrogate, which UTF-8 does not allow.
    for (const std::string& name : std::vector<std::string>{
             std::string(), std::string(256, 'n'), std::string("a\0b", 3), "tab\t", "\x7F", "\xC3", "\xED\xA0\x80"}) {
        EXPECT_FALSE(isAcceptableName(name)) << name;
    }
}

TEST(CloudRecordsTest, SystemFieldsComeBackWithTypeIdAndTagOnly) {
    Record record = archivedNote();
    // Without a field set here, the empty field map expected after the round trip would prove
    // nothing.
    record.set("payload", std::string("not archived"));
    std::optional<Record> rebuilt = Record::fromSystemFields(encodeSystemFields(record));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->recordType, "LibraryItem");
    EXPECT_EQ(rebuilt->recordID, record.recordID);
    EXPECT_EQ(rebuilt->changeTag, "t42");
    EXPECT_TRUE(rebuilt->fields.empty());

    // This record has no change tag, and its names hold a quote, a backslash, a slash and a
    // non-ASCII letter, so both the absent tag and the escaping have to survive.
    Record unsaved("OriginalChunk", RecordID{"ä \"quoted\" \\", ZoneID{"Zone/1", "_owner"}});
    rebuilt = Record::fromSystemFields(encodeSystemFields(unsaved));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, unsaved);
    EXPECT_FALSE(rebuilt->changeTag);
}

TEST(CloudRecordsTest, OnlyAWholeArchiveOfThisVersionIsRead) {
    const std::string good = archiveText(archivedNote());
    ASSERT_TRUE(Record::fromSystemFields(asBytes(good)));
    // Edits a copy, so good stays whole for the next entry. Just the first match changes:
    // replacing "{" touches the outermost brace alone.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The reader is stricter than a JSON parser. A space after a comma, 1.0 in place of 1 or an
    // unknown key is still valid JSON, yet each makes the archive unreadable.
    const std::vector<std::string> unreadable = {
        "",
        good.substr(0, good.size() - 1),
        good + " ",
        good + "{}",
        " " + good,
        replaced("\"version\":1", "\"version\":2"),
        replaced("\"version\":1", "\"version\":\"1\""),
        replaced("\"version\":1", "\"version\":1.0"),
        replaced("quillary.cloud.system-fields", "quillary.cloud.other"),
        replaced("\"changeTag\":\"t42\"", "\"changeTag\":42"),
        replaced("\"changeTag\":\"t42\"", "\"changeTag\":\"\""),
        replaced("\"recordName\":\"book.7F0C\"", "\"recordName\":\"\""),
        replaced("\"recordName\":\"book.7F0C\"", "\"recordName\":\"a\\u0000b\""),
        replaced("\"recordName\":\"book.7F0C\",", ""),
        replaced("{", "{\"extra\":true,"),
        replaced("\"changeTag\":\"t42\"", "\"changeTag\":\"t42\",\"changeTag\":\"t43\""),
        replaced(",\"recordType\"", ", \"recordType\""),
        "[" + good + "]",
        "null",
        std::string("\xFF\xFE") + good,
        // Every value right, but longer than any archive may be.
        replaced("\"book.7F0C\"", "\"" + std::string(5000, 'n') + "\""),
    };
    for (const std::string& text : unreadable) {
        EXPECT_FALSE(Record::fromSystemFields(asBytes(text))) << text.substr(0, 120);
    }
    // Deeply nested input never reaches a recursive walk.
    EXPECT_FALSE(Record::fromSystemFields(asBytes(std::string(4000, '['))));
}

TEST(CloudRecordsTest, ARecordWithoutAcceptableNamesIsNotArchived) {
    Record record = archivedNote();
    // Encoding throws for a name the reader would refuse, so the mistake shows when the archive is
    // written and not when it is read back.
    record.recordID.recordName.clear();
    EXPECT_THROW(encodeSystemFields(record), std::invalid_argument);
    record = archivedNote();
    record.recordType = "bad\ntype";
    EXPECT_THROW(encodeSystemFields(record), std::invalid_argument);
}

TEST(CloudRecordsTest, IdsAndTokensReadFromJSONOnlyWithAcceptableValues) {
    RecordID id{"book.1", ZoneID{"Z", "_owner"}};
    Json encoded = json::encode(id);
    EXPECT_EQ(json::writeCompact(encoded), R"({"recordName":"book.1","zoneName":"Z","ownerName":"_owner"})");
    EXPECT_EQ(json::decode<RecordID>(encoded), id);
    EXPECT_EQ(json::decode<ChangeToken>(json::encode(ChangeToken{"z1.2"})), ChangeToken{"z1.2"});

    // The kind of the error, or nothing when the value reads.
    auto refused = [](std::string_view text, auto decode) -> std::optional<json::ErrorKind> {
        // The parse sits inside the try as well, so text that is not JSON would also come back as
        // an error kind.
        try {
            decode(json::parse(text));
        } catch (const json::Error& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    auto asRecordID = [](const Json& value) { return json::decode<RecordID>(value); };
    // Three faults, three kinds: a string that breaks the naming rules is corrupted data, an
    // absent key is keyNotFound, and a number in place of a string is a type mismatch.
    EXPECT_EQ(refused(R"({"recordName":"","zoneName":"Z","ownerName":"o"})", asRecordID),
              json::ErrorKind::dataCorrupted);
    EXPECT_EQ(refused(R"({"recordName":"a","ownerName":"o"})", asRecordID), json::ErrorKind::keyNotFound);
    EXPECT_EQ(refused(R"({"recordName":"a","zoneName":7,"ownerName":"o"})", asRecordID), json::ErrorKind::typeMismatch);
    EXPECT_EQ(refused(R"("")", [](const Json& value) { return json::decode<ChangeToken>(value); }),
              json::ErrorKind::dataCorrupted);
}

TEST(CloudRecordsTest, AccountStatusNames) {
    EXPECT_STREQ(accountStatusName(AccountStatus::available), "available");
    EXPECT_STREQ(accountStatusName(AccountStatus::temporarilyUnavailable), "temporarilyUnavailable");
}

}  // namespace
}  // namespace records_test
}  // namespace quillary::cloud
