/*
 * Tests lists of fields that tie a record's members to JSON keys, so that one list serves both
 * decoding and encoding. Sample is described twice, by sampleFields and by decodeByHand, and the
 * first test gives both the same inputs and compares values and errors. The other tests hold the
 * list to written-out expectations: error rules, fallbacks, exact bytes, round trips and lists
 * joined from smaller ones. Point has a Codec built on its own list, which brings nested records
 * and their error paths into play.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillary::json {
namespace {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Declared in another order than the list, so that the list's order shows in the bytes.
struct Sample {
    std::optional<std::string> label;
    std::int64_t count = 0;
    std::string name;
    std::vector<Point> points;
    std::optional<Point> anchor;
    // Differs from the 1.5 that sampleFields gives as fallback, so a decoded value shows which of
    // the two was applied.
    double scale = 7;
    std::optional<bool> flag;
    std::set<std::string> tags;
    std::int64_t level = 0;
    // No field names this member, so decoding has to leave "kept" in place and encoding has to
    // omit it.
    std::string unlisted = "kept";
    friend bool operator==(const Sample&, const Sample&) = default;
};

// Integers written as text, to show that a field may name its own codec.
struct TextInteger {
    // The string codec runs first, so the JSON number 4 already fails there as a type mismatch.
    // Only text that is not a number, such as "x", reaches the error below.
    static std::int64_t decode(const Json& value) {
        auto number = parseNumber(Codec<std::string>::decode(value));
        if (!number) throw Error(ErrorKind::dataCorrupted, "Not a number.");
        return static_cast<std::int64_t>(*number);
    }
    static Json encode(std::int64_t value) { return Json(std::to_string(value)); }
};

constexpr auto pointFields = fields(field::required("x", &Point::x), field::required("y", &Point::y));

}  // namespace

// The unnamed namespace is closed around this because a specialization must be declared in a
// namespace that encloses its template. It also has to come before sampleFields, whose points and
// anchor fields need it.
template <>
struct Codec<Point> {
    static Point decode(const Json& value) { return pointFields.decode(value); }
    static Json encode(const Point& point) { return pointFields.encode(point); }
};

namespace {

// The order of this list matters twice: keys are written in it, and when several fields are bad,
// the first one listed is the one reported. A new field must be added to decodeByHand at the same
// position, or the comparison test fails.
const auto sampleFields =
    fields(field::required("name", &Sample::name), field::optional("label", &Sample::label),
           field::required("count", &Sample::count), field::required("points", &Sample::points),
           field::optional("anchor", &Sample::anchor), field::optional("scale", &Sample::scale, 1.5),
           field::lenient("flag", &Sample::flag), field::lenient("tags", &Sample::tags, {"none"}),
           field::required<TextInteger>("level", &Sample::level));

// The same record written out by hand with the helpers of base/json.h: the list must behave alike.
Sample decodeByHand(const Json& value) {
    requireObject(value);
    Sample sample;
    sample.name = required<std::string>(value, "name");
    sample.label = optional<std::string>(value, "label");
    sample.count = required<std::int64_t>(value, "count");
    sample.points = required<std::vector<Point>>(value, "points");
    sample.anchor = optional<Point>(value, "anchor");
    sample.scale = valueOr<double>(value, "scale", 1.5);
    sample.flag = lenient<bool>(value, "flag");
    // A refused value such as [1] reads as nullopt and becomes {"none"}. An empty array is a valid
    // value and stays an empty set.
    sample.tags = lenient<std::set<std::string>>(value, "tags").value_or(std::set<std::string>{"none"});
    // This field uses TextInteger instead of the codec of its member type, so the checks for
    // missing and null are spelled out. The missing key is thrown outside atKey and gets no path,
    // while null and decoding errors are thrown inside it and carry "level".
    const Json* level = member(value, "level");
    if (!level) throw Error(ErrorKind::keyNotFound, "No value associated with key \"level\".");
    sample.level = atKey("level", [&] {
        if (level->is_null()) throw Error(ErrorKind::valueNotFound, "Expected a value but found null instead.");
        return TextInteger::decode(*level);
    });
    return sample;
}

// Holds either a value or an error's kind, path and message. Comparing all four fields therefore
// also catches one decoder accepting what the other refuses.
struct Outcome {
    std::optional<Sample> value;
    std::optional<ErrorKind> kind;
    std::string path;
    std::string message;
};

// Catches the JSON Error type only; another exception escapes and fails the test that called it.
Outcome run(const std::function<Sample()>& decodeSample) {
    try {
        return {decodeSample(), std::nullopt, {}, {}};
    } catch (const Error& error) {
        return {std::nullopt, error.kind(), error.path(), error.message()};
    }
}

// Keys stand in list order and numbers in the writer's own form, because a later test expects
// encoding to return exactly these bytes.
constexpr const char* complete =
    R"({"name":"n","label":"l","count":3,"points":[{"x":1,"y":2}],"anchor":{"x":0,"y":-1},"scale":2,)"
    R"("flag":true,"tags":["a"],"level":"12"})";

TEST(JsonFieldsTest, DecodesEveryInputAsTheHandWrittenHelpersDo) {
    // Each input differs from the complete record in one or two places.
    const std::vector<std::string> inputs = {
        complete,
        R"({"name":"n","count":3,"points":[],"level":"0"})",  // optional keys missing
        R"({"name":"n","label":null,"count":3,"points":[],"anchor":null,"scale":null,"flag":null,"tags":null,"level":"1"})",
        R"({"count":3,"points":[],"level":"1"})",                                  // required key missing
        R"({"name":null,"count":3,"points":[],"level":"1"})",                      // required value null
        R"({"name":5,"count":3,"points":[],"level":"1"})",                         // wrong type
        R"({"name":"n","count":1.5,"points":[],"level":"1"})",                     // not an integer
        R"({"name":"n","count":3,"points":[{"x":1,"y":2},{"x":1}],"level":"1"})",  // nested key missing
        R"({"name":"n","count":3,"points":[{"x":1,"y":"2"}],"level":"1"})",        // nested wrong type
        R"({"name":"n","count":3,"points":[],"anchor":{"x":"a","y":0},"level":"1"})",
        R"({"name":"n","label":7,"count":3,"points":[],"level":"1"})",                // optional of wrong type
        R"({"name":"n","count":3,"points":[],"scale":"big","level":"1"})",            // fallback field of wrong type
        R"({"name":"n","count":3,"points":[],"flag":"yes","tags":[1],"level":"1"})",  // lenient fields refuse
        R"({"name":"n","count":3,"points":[],"tags":{},"level":"1"})",
        R"({"name":"n","count":3,"points":[]})",                              // own codec: missing
        R"({"name":"n","count":3,"points":[],"level":null})",                 // own codec: null
        R"({"name":"n","count":3,"points":[],"level":"x"})",                  // own codec refuses
        R"({"name":"n","count":3,"points":[],"level":4})",                    // own codec: wrong type
        R"({"name":5,"count":"many","level":null})",                          // the first error in list order
        R"({"name":"n","count":3,"points":[],"level":"1","extra":[1,2,3]})",  // unknown key
        R"([])",
        R"(null)",
        R"("text")",
    };
    for (const std::string& text : inputs) {
        SCOPED_TRACE(text);
        // Both decoders get the same parsed value, so a difference between them cannot come from
        // parsing.
        Json value = parse(text);
        Outcome byList = run([&] { return sampleFields.decode(value); });
        Outcome byHand = run([&] { return decodeByHand(value); });
        EXPECT_EQ(byList.value, byHand.value);
        EXPECT_EQ(byList.kind, byHand.kind);
        EXPECT_EQ(byList.path, byHand.path);
        EXPECT_EQ(byList.message, byHand.message);
    }
}

// The comparison above would still pass if both decoders were wrong in the same way, so here the
// kind and path are written out.
TEST(JsonFieldsTest, ReportsTheRuleOfEachFieldWithItsPath) {
    struct Case {
        const char* text;
        ErrorKind kind;
        const char* path;
    };
    // A missing key is reported at the object that lacks it: without "name" the path is empty, and
    // an anchor without "x" gives "anchor". A null or unsuitable value is reported at its own key,
    // as in "points[1].y".
    const Case cases[] = {
        {R"({"count":3,"points":[],"level":"1"})", ErrorKind::keyNotFound, ""},
        {R"({"name":null,"count":3,"points":[],"level":"1"})", ErrorKind::valueNotFound, "name"},
        {R"({"name":"n","count":true,"points":[],"level":"1"})", ErrorKind::typeMismatch, "count"},
        {R"({"name":"n","count":3,"points":[{"x":1,"y":2},{"x":1,"y":null}],"level":"1"})", ErrorKind::valueNotFound,
         "points[1].y"},
        {R"({"name":"n","count":3,"points":[],"anchor":{"y":1},"level":"1"})", ErrorKind::keyNotFound, "anchor"},
        {R"({"name":"n","count":3,"points":[],"level":"x"})", ErrorKind::dataCorrupted, "level"},
        {R"([1])", ErrorKind::typeMismatch, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            sampleFields.decode(parse(c.text));
            ADD_FAILURE() << "decoded";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.path(), c.path);
        }
    }
}

TEST(JsonFieldsTest, AbsentValuesReadAsNulloptOrTheFallback) {
    // Just the four required keys hold usable values here; flag and tags are present but of the
    // wrong type.
    Sample sample =
        sampleFields.decode(parse(R"({"name":"n","count":3,"points":[],"flag":"yes","tags":[2],"level":"5"})"));
    EXPECT_EQ(sample.label, std::nullopt);
    EXPECT_EQ(sample.anchor, std::nullopt);
    EXPECT_EQ(sample.scale, 1.5) << "the list's fallback, not the member's initial value";
    EXPECT_EQ(sample.flag, std::nullopt) << "a lenient field drops a value its codec refuses";
    EXPECT_EQ(sample.tags, std::set<std::string>{"none"});
    EXPECT_EQ(sample.level, 5);
    EXPECT_EQ(sample.unlisted, "kept");
}

TEST(JsonFieldsTest, WritesKeysInListOrderAndLeavesOutAbsentOptionals) {
    Sample sample;
    sample.name = "n";
    sample.count = 3;
    sample.points = {{1, 2.5}};
    sample.scale = 0.1;
    sample.level = 12;
    sample.unlisted = "never written";
    // label, anchor and flag are unset and leave no key behind. tags is empty, not absent, so it
    // is written as []. The level goes through TextInteger and becomes text.
    EXPECT_EQ(writeCompact(sampleFields.encode(sample)),
              R"({"name":"n","count":3,"points":[{"x":1,"y":2.5}],"scale":0.1,"tags":[],"level":"12"})");

    Sample full = sampleFields.decode(parse(complete));
    EXPECT_EQ(writeCompact(sampleFields.encode(full)), complete) << "every byte comes back";
}

TEST(JsonFieldsTest, EveryMixOfPresentAndAbsentValuesRoundTrips) {
    // Each bit makes one member differ from what an absent key reads as.
    for (unsigned mask = 0; mask < 64; ++mask) {
        SCOPED_TRACE(mask);
        Sample sample;
        sample.name = "n";
        sample.count = -3;
        sample.scale = 1.5;
        sample.tags = {"none"};
        // Several of these values are easily mistaken for absent ones: an empty label, false, an
        // empty set and zero. With mask 8, for instance, tags must be written as [] and read back
        // empty, not as the fallback {"none"}.
        if (mask & 1) sample.label = "";
        // 1e21 is written with an exponent, so the round trip covers that notation as well as a
        // negative fraction.
        if (mask & 2) sample.anchor = Point{-0.5, 1e21};
        if (mask & 4) sample.flag = false;
        if (mask & 8) sample.tags = {};
        if (mask & 16) sample.scale = 0;
        if (mask & 32) sample.points = {{1, 2}, {3, 4}};

        std::string bytes = writeCompact(sampleFields.encode(sample));
        Sample decoded = sampleFields.decode(parse(bytes));
        EXPECT_EQ(decoded, sample) << bytes;
        EXPECT_EQ(writeCompact(sampleFields.encode(decoded)), bytes);
        // No text stored in these records contains "null", so a match could only be a written null
        // value.
        EXPECT_EQ(bytes.find("null"), std::string::npos) << "absent optionals are left out, not written as null";
    }
}

TEST(JsonFieldsTest, ListsJoinInOrderAndReadIntoExistingRecords) {
    constexpr auto head = fields(field::required("name", &Sample::name), field::optional("label", &Sample::label));
    // A list may be an argument of another list, at the front or the back. Its fields are merged
    // into the same object and do not form a nested one.
    constexpr auto joined =
        fields(head, field::required("count", &Sample::count), fields(field::optional("anchor", &Sample::anchor)));

    Sample sample;
    sample.name = "a";
    sample.label = "b";
    sample.count = 2;
    sample.anchor = Point{1, 1};
    EXPECT_EQ(writeCompact(joined.encode(sample)), R"({"name":"a","label":"b","count":2,"anchor":{"x":1,"y":1}})");

    Sample existing;
    existing.points = {{4, 4}};
    existing.label = "old";
    // label and anchor are listed but missing from this text, while points is filled in the record
    // but not listed.
    joined.decodeInto(parse(R"({"name":"z","count":9})"), existing);
    EXPECT_EQ(existing.name, "z");
    EXPECT_EQ(existing.label, std::nullopt) << "a listed optional that is missing is cleared";
    EXPECT_EQ(existing.count, 9);
    EXPECT_EQ(existing.points, (std::vector<Point>{{4, 4}})) << "members not in the list are left alone";

    Json object = Json::object();
    object["first"] = 1;
    // encodeInto adds to the object it is given: "first" stays, and the listed keys follow it.
    head.encodeInto(sample, object);
    EXPECT_EQ(writeCompact(object), R"({"first":1,"name":"a","label":"b"})");
}

}  // namespace
}  // namespace quillary::json
