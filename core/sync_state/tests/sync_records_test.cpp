/*
 * Holds the sync records to fixed JSON texts, and checks how clocks order, which bytes field
 * values encode to and how locators hash. The JSON tests mostly compare whole records with ==, so
 * a member lost between encode and decode fails the comparison, while recordKeys shows which keys
 * were written. The field tests work one level down: encodeFieldValue turns a typed value into
 * JSON bytes, and decodedField reads such bytes back out of a document.
 */
#include "core/sync_state/sync_records.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "core/sync_state/sync_field_values.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using testing::jsonBytes;

// Keys come back in the object's own iteration order, so comparing with a literal list checks the
// written order too. The expected lists, such as version, id, fields, are not alphabetical.
std::vector<std::string> recordKeys(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// ---- Clocks -----------------------------------------------------------------------------------

TEST(SyncClockTest, OrdersByCounterThenByDeviceText) {
    struct Case {
        SyncClock lower;
        SyncClock higher;
    };
    // The first and third rows give the lower clock the greater device text, so an order that
    // looked at the device first would fail. Putting -1 below 0 also needs the counters compared
    // as signed numbers.
    const Case cases[] = {
        {{5, "B"}, {7, "A"}},                  // the counter decides first
        {{5, "A"}, {5, "B"}},                  // equal counters: the device text
        {{-1, "Z"}, {0, "A"}},
        {{9, "0F1A-B"}, {9, "0F1A-C"}},
        {{3, "E621E1F8-C36C"}, {3, "F621E1F8-C36C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower.device.str() + " " + c.higher.device.str());
        EXPECT_LT(c.lower, c.higher);
        EXPECT_GT(c.higher, c.lower);
        EXPECT_LE(c.lower, c.higher);
        EXPECT_FALSE(c.higher < c.lower);
        EXPECT_NE(c.lower, c.higher);
    }
    const SyncClock a{5, "A"};
    const SyncClock same{5, "A"};
    // Equal clocks must be unordered in both directions, or sorted containers would treat them as
    // two different keys.
    EXPECT_EQ(a, same);
    EXPECT_FALSE(a < same);
    EXPECT_FALSE(same < a);
    EXPECT_LE(a, same);
    EXPECT_GE(a, same);
}

// ---- JSON forms -------------------------------------------------------------------------------

TEST(SyncRecordJsonTest, ValueWithoutPredecessorAndHistoryRoundTripsWithoutThoseKeys) {
    // The data member travels as Base64 and decodes to the four bytes of `true`. The unknown key
    // "extra" must be ignored, not rejected.
    Json object = json::parse(R"({"data":"dHJ1ZQ==","clock":{"counter":4,"device":"D"},"extra":1})");
    SyncValue value = json::decode<SyncValue>(object);
    EXPECT_EQ(value.data, jsonBytes("true"));
    EXPECT_EQ(value.clock, (SyncClock{4, "D"}));
    EXPECT_EQ(value.predecessor, std::nullopt);
    EXPECT_EQ(value.history, std::nullopt);
    // An absent optional is left out of the output, not written as null.
    EXPECT_EQ(recordKeys(json::encode(value)), (std::vector<std::string>{"data", "clock"}));

    // An explicit null must read the same as a missing key, so the result equals the value decoded
    // above.
    object["predecessor"] = nullptr;
    object["history"] = nullptr;
    EXPECT_EQ(json::decode<SyncValue>(object), value);
}

TEST(SyncRecordJsonTest, FullValueRoundTrips) {
    SyncValue value;
    value.data = jsonBytes(R"({"a":1})");
    value.clock = {7, "B"};
    value.predecessor = SyncClock{3, "A"};
    value.history = VersionVector{{"A", 3}, {"B", 7}};
    Json encoded = json::encode(value);
    EXPECT_EQ(encoded["history"], json::parse(R"({"A":3,"B":7})"));
    EXPECT_EQ(encoded["data"], "eyJhIjoxfQ==");
    // Goes through written text, not just the Json tree, so number formatting and string escaping
    // are part of the round trip.
    EXPECT_EQ(json::decode<SyncValue>(json::parse(json::writeCompact(encoded))), value);
}

TEST(SyncRecordJsonTest, DocumentWithoutTombstoneIsLiveAndFieldsAreRequired) {
    SyncDocument live = json::decode<SyncDocument>(json::parse(R"({"version":1,"id":"tag.X","fields":{}})"));
    EXPECT_FALSE(live.isDeleted());
    // Ties the JSON form to the factory: create must yield version 1, no fields and no tombstone
    // for this to hold.
    EXPECT_EQ(live, SyncDocument::create("tag.X"));
    EXPECT_EQ(recordKeys(json::encode(live)), (std::vector<std::string>{"version", "id", "fields"}));

    // Unlike the optional members of SyncValue, fields may be neither missing nor null, and the
    // text "1" is not converted to a version number.
    EXPECT_THROW(json::decode<SyncDocument>(json::parse(R"({"version":1,"id":"tag.X"})")), json::Error);
    EXPECT_THROW(json::decode<SyncDocument>(json::parse(R"({"version":1,"id":"tag.X","fields":null})")),
                 json::Error);
    EXPECT_THROW(json::decode<SyncDocument>(json::parse(R"({"version":"1","id":"tag.X","fields":{}})")),
                 json::Error);

    SyncDocument deleted = json::decode<SyncDocument>(json::parse(
        R"({"version":2,"id":"tag.X","fields":{},"tombstone":{"counter":3,"device":"A"},"other":[]})"));
    EXPECT_EQ(deleted.version, 2);
    EXPECT_EQ(deleted.tombstone, (SyncClock{3, "A"}));
}

TEST(SyncRecordJsonTest, MissingOrMistypedRequiredKeysFailTheirRecord) {
    // Both texts are well-formed JSON, so the error has to come from decoding the clock. A counter
    // of 1.5 must fail, not be cut down to 1.
    const char* broken[] = {
        R"({"counter":1})",                               // clock without device
        R"({"counter":1.5,"device":"A"})",                // counter not an integer
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW(json::decode<SyncClock>(json::parse(text)), json::Error);
    }
    // The clock is good here; the decode fails because "!!" is not Base64.
    EXPECT_THROW(json::decode<SyncValue>(json::parse(R"({"data":"!!","clock":{"counter":1,"device":"A"}})")),
                 json::Error);
    // The conflict lacks its candidate, the chunk its size, and the asset spells its format in
    // upper case where the encoder writes lower case.
    EXPECT_THROW(json::decode<SyncConflict>(json::parse(R"({"record":"r","field":"f"})")), json::Error);
    EXPECT_THROW(json::decode<SyncAssetChunk>(json::parse(R"({"digest":"ab"})")), json::Error);
    EXPECT_THROW(json::decode<SyncAsset>(json::parse(R"({"digest":"ab","size":1,"format":"PDF","chunks":[]})")),
                 json::Error);
}

TEST(SyncRecordJsonTest, AssetAndChunksRoundTripWithAnyNumberOfChunks) {
    // An asset without chunks still writes the key, as an empty array.
    SyncAsset empty{"aa", 0, BookFormat::epub, {}};
    Json encoded = json::encode(empty);
    EXPECT_EQ(json::writeCompact(encoded), R"({"digest":"aa","size":0,"format":"epub","chunks":[]})");
    EXPECT_EQ(json::decode<SyncAsset>(encoded), empty);

    // The asset is five bytes longer than one chunk, so it splits into a full chunk and one of 5,
    // whose sizes add up to the asset's.
    SyncAsset two{"ff", SyncAsset::chunkSize + 5, BookFormat::pdf, {{"c1", SyncAsset::chunkSize}, {"c2", 5}}};
    EXPECT_EQ(json::decode<SyncAsset>(json::parse(json::writeCompact(json::encode(two)))), two);
}

TEST(SyncRecordJsonTest, ConflictRoundTrips) {
    // The candidate carries a history of {"B": 3} from valueOf, so the comparison also covers an
    // optional nested inside the conflict.
    SyncConflict conflict{"book.B", "title", testing::valueOf(R"("Old")", 3, "B")};
    EXPECT_EQ(recordKeys(json::encode(conflict)), (std::vector<std::string>{"record", "field", "candidate"}));
    EXPECT_EQ(json::decode<SyncConflict>(json::encode(conflict)), conflict);
}

TEST(SyncRecordJsonTest, LocatorKeysAreAllOptional) {
    EXPECT_EQ(json::decode<SyncLocator>(json::parse("{}")), SyncLocator());
    EXPECT_EQ(json::writeCompact(json::encode(SyncLocator())), "{}");
    SyncLocator full{1, "c.xhtml", 20, 3};
    EXPECT_EQ(json::decode<SyncLocator>(json::encode(full)), full);
    EXPECT_EQ(json::decode<SyncLocator>(json::parse(R"({"page":null,"path":"p"})")), (SyncLocator{{}, "p", {}, {}}));
    // Optional covers a missing or null key; a page of the wrong type still fails the whole
    // locator.
    EXPECT_THROW(json::decode<SyncLocator>(json::parse(R"({"page":"1"})")), json::Error);
}

// ---- Field values -----------------------------------------------------------------------------

TEST(SyncFieldValueTest, EncodingIsCanonical) {
    EXPECT_EQ(encodeFieldValue(true), jsonBytes("true"));
    // Absent members of a locator are dropped, whereas an empty optional that is the whole field
    // value becomes `null`, as the date below shows.
    EXPECT_EQ(encodeFieldValue(SyncLocator{{}, "c2", 500, {}}), jsonBytes(R"({"path":"c2","textOffset":500})"));
    EXPECT_EQ(encodeFieldValue(SyncAssetChunk{"ab", 12}), jsonBytes(R"({"digest":"ab","size":12})"));
    EXPECT_EQ(encodeFieldValue(std::optional<Date>()), jsonBytes("null"));
    EXPECT_EQ(encodeFieldValue(std::optional<Date>(Date(750000000.5))), jsonBytes("750000000.5"));
    EXPECT_EQ(encodeFieldValue(0.5), jsonBytes("0.5"));
    EXPECT_EQ(encodeFieldValue(std::string("タイトル")), jsonBytes("\"タイトル\""));
    EXPECT_EQ(encodeFieldValue(std::optional<Bytes>(jsonBytes("hi"))), jsonBytes(R"("aGk=")"));
    // JSON has no number for infinity, so encoding throws instead of producing bytes that could
    // not be read back.
    EXPECT_THROW(encodeFieldValue(std::numeric_limits<double>::infinity()), json::Error);
}

TEST(SyncFieldValueTest, DecodedFieldAnswersNoneForMissingNullAndMistypedValues) {
    SyncDocument document = SyncDocument::create("book.X");
    // Stores the text as raw bytes without parsing it, which lets "broken" hold malformed JSON.
    auto put = [&](const char* field, const char* data) { document.fields[field] = testing::valueOf(data, 1, "A"); };
    put("cover", "null");
    put("coverThumbnail", "null");
    put("flag", "true");
    put("title", R"("Notes")");
    put("names", R"(["a","b"])");
    put("readAt", "12.5");
    put("location", R"({"page":3})");
    put("broken", "{");
    put("thumbnail", R"("aGk=")");

    EXPECT_EQ(document.decodedField<Bytes>("coverThumbnail"), std::nullopt);
    EXPECT_EQ(document.decodedField<SyncAssetChunk>("cover"), std::nullopt);
    EXPECT_EQ(document.decodedField<bool>("missing"), std::nullopt);
    EXPECT_EQ(document.decodedField<bool>("flag"), true);
    EXPECT_EQ(document.decodedField<std::string>("flag"), std::nullopt);
    EXPECT_EQ(document.decodedField<std::string>("title"), "Notes");
    EXPECT_EQ(document.decodedField<std::vector<std::string>>("names"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(document.decodedField<Date>("readAt"), Date(12.5));
    EXPECT_EQ(document.decodedField<double>("readAt"), 12.5);
    // The same bytes serve as a Date and a double above, but 12.5 has a fraction and so answers
    // none as an integer.
    EXPECT_EQ(document.decodedField<std::int64_t>("readAt"), std::nullopt);
    EXPECT_EQ(document.decodedField<SyncLocator>("location"), (SyncLocator{3, {}, {}, {}}));
    // Malformed JSON also answers none; the parse error does not reach the caller.
    EXPECT_EQ(document.decodedField<SyncLocator>("broken"), std::nullopt);
    EXPECT_EQ(document.decodedField<Bytes>("thumbnail"), jsonBytes("hi"));
    // The generic form reads an optional: null is a present, empty value.
    EXPECT_EQ(document.decodedField<std::optional<Date>>("cover"), std::optional<std::optional<Date>>(std::in_place));
}

// ---- Locators ---------------------------------------------------------------------------------

TEST(SyncLocatorTest, HashingTellsAbsentFromZero) {
    // The locator with page 0 is listed twice, so five initializers leave four elements: nothing
    // set, page 0, text offset 0 and the last member 0.
    std::unordered_set<SyncLocator> locators = {SyncLocator(), SyncLocator{0, {}, {}, {}},
                                                SyncLocator{{}, {}, {}, 0}, SyncLocator{{}, {}, 0, {}},
                                                SyncLocator{0, {}, {}, {}}};
    EXPECT_EQ(locators.size(), 4u);
    EXPECT_EQ(std::hash<SyncLocator>()(SyncLocator{{}, "p", 4, {}}), std::hash<SyncLocator>()(SyncLocator{{}, "p", 4, {}}));
}

}  // namespace
}  // namespace quillary::catalog
