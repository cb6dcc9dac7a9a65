/*
 * Fixes the exact bytes the JSON layer writes, what it refuses to read or write, and the kind and
 * key path of its errors. The write tests compare whole strings, because a text that is parsed and
 * written again has to stay the same. The read tests go through decode and the key helpers, which
 * keep missing, null and wrongly typed values apart. The parse tests turn to repeated keys and to
 * very deep or very long input, where recursion and the length of error messages must stay
 * bounded.
 */
#include "base/json.h"
#include "base/json_depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillary::json {
namespace {

TEST(JsonWriteTest, CanonicalBytesAreSortedAndCompact) {
    Json value = Json::object();
    value["title"] = "Dune";
    value["author"] = "Herbert";
    // Sorting applies to keys alone: both writers must leave the elements as 3, 1, 2.
    value["pages"] = Json::array({3, 1, 2});
    // Here b is put before a, so the output shows that sorting reaches nested objects too.
    value["nested"] = Json::object({{"b", true}, {"a", nullptr}});
    EXPECT_EQ(writeCanonical(value), R"({"author":"Herbert","nested":{"a":null,"b":true},"pages":[3,1,2],"title":"Dune"})");
    // The insertion-order writer keeps the order the encoder chose.
    EXPECT_EQ(writeCompact(value), R"({"title":"Dune","author":"Herbert","pages":[3,1,2],"nested":{"b":true,"a":null}})");
}

TEST(JsonWriteTest, NumbersRoundTripUnchanged) {
    struct Case {
        Json value;
        const char* text;
    };
    // Doubles get the shortest digits that read back as the same value. Plain notation runs from
    // 0.000001 to just below 1e21, with an exponent outside that range. A whole double loses its
    // fraction, so 12.0 becomes 12, but -0.0 keeps it, since the integer 0 has no sign. The 64-bit
    // limits would be rounded if they passed through a double.
    const Case cases[] = {
        {Json(0.1), "0.1"},
        {Json(1e300), "1e+300"},
        {Json(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(12.0), "12"},
        {Json(-0.0), "-0.0"},
        {Json(5), "5"},
        {Json(2.5e-8), "2.5e-8"},
        {Json(800000000.0), "800000000"},
        {Json(1e21), "1e+21"},
        {Json(123456789012345680000.0), "123456789012345680000"},
        {Json(0.000001), "0.000001"},
        {Json(1e-7), "1e-7"},
        {Json(-1.5), "-1.5"},
        {Json(5e-324), "5e-324"},
        {Json(1.7976931348623157e308), "1.7976931348623157e+308"},
        {Json(1.0 / 3.0), "0.3333333333333333"},
    };
    for (const auto& c : cases) {
        std::string text = writeCanonical(c.value);
        EXPECT_EQ(text, c.text);
        Json back = parse(text);
        EXPECT_EQ(writeCanonical(back), text) << "bytes are stable";
        // The double 12.0 is written as 12 and comes back as an integer, so this branch compares
        // numeric values and not stored types.
        if (c.value.is_number_float()) {
            EXPECT_EQ(back.get<double>(), c.value.get<double>()) << text;
        } else {
            EXPECT_TRUE(back.is_number_integer()) << "an integer stays an integer: " << text;
            EXPECT_EQ(back, c.value);
        }
    }
    EXPECT_EQ(decode<std::int64_t>(parse("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
}

TEST(JsonWriteTest, NonFiniteNumbersAndInvalidUtf8AreRefused) {
    EXPECT_THROW(writeCanonical(Json(std::nan(""))), Error);
    EXPECT_THROW(writeCompact(Json::array({std::numeric_limits<double>::infinity()})), Error);
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
    EXPECT_THROW(writeCanonical(Json(std::string("\xC3\x28"))), Error);
    EXPECT_THROW(writeCanonical(Json(std::string("\xED\xA0\x80"))), Error) << "an encoded surrogate";
    // formatNumber signals a number it cannot write through an empty result, where the writers
    // throw.
    EXPECT_FALSE(formatNumber(INFINITY));
}

TEST(JsonWriteTest, StringEscaping) {
    EXPECT_EQ(writeCanonical(Json("a\"b\\c\n\t\x01/é日本")), "\"a\\\"b\\\\c\\n\\t\\u0001/é日本\"");
    EXPECT_EQ(parse(writeCanonical(Json("a\"b\\c\n\t\x01/é"))).get<std::string>(), "a\"b\\c\n\t\x01/é");
}

TEST(JsonParseTest, NumberTextInCLocale) {
    EXPECT_EQ(parseNumber("1.5"), 1.5);
    EXPECT_EQ(parseNumber("-2"), -2.0);
    EXPECT_EQ(parseNumber("1e3"), 1000.0);
    // The whole text has to be a number in JSON style. strtod would skip the leading space, accept
    // the plus sign and the hexadecimal form, and follow the locale's decimal sign.
    for (const char* bad : {"", "+1", "1,5", " 1", "1 ", "0x10", "abc", "1.5.2"}) EXPECT_FALSE(parseNumber(bad)) << bad;
}

TEST(JsonReadTest, MissingNullAndWrongTypeAreDistinct) {
    Json object = parse(R"({"present":"text","nothing":null,"number":7})");
    EXPECT_EQ(presence(object, "absent"), Presence::missing);
    EXPECT_EQ(presence(object, "nothing"), Presence::null);
    EXPECT_EQ(presence(object, "present"), Presence::present);

    // Runs f and returns the kind of the Error it throws. When nothing is thrown a value must
    // still be returned; none of the calls below expects dataCorrupted, so their comparison fails
    // as well.
    auto kindOf = [](auto&& f) {
        try {
            f();
        } catch (const Error& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no error";
        return ErrorKind::dataCorrupted;
    };
    EXPECT_EQ(kindOf([&] { required<std::string>(object, "absent"); }), ErrorKind::keyNotFound);
    EXPECT_EQ(kindOf([&] { required<std::string>(object, "nothing"); }), ErrorKind::valueNotFound);
    EXPECT_EQ(kindOf([&] { required<std::string>(object, "number"); }), ErrorKind::typeMismatch);
    // optional forgives a missing or null value but not a wrong type; lenient, below, turns the
    // wrong type into nullopt too.
    EXPECT_EQ(kindOf([&] { optional<std::string>(object, "number"); }), ErrorKind::typeMismatch);
    EXPECT_EQ(optional<std::string>(object, "nothing"), std::nullopt);
    EXPECT_EQ(optional<std::string>(object, "absent"), std::nullopt);
    EXPECT_EQ(lenient<std::string>(object, "number"), std::nullopt);
    EXPECT_EQ(valueOr<std::int64_t>(object, "absent", 18), 18);
    EXPECT_EQ(required<std::int64_t>(object, "number"), 7);
    // Asking an array for a key is a type mismatch and not a missing key.
    EXPECT_EQ(kindOf([&] { required<std::string>(Json::array(), "x"); }), ErrorKind::typeMismatch);
}

TEST(JsonReadTest, IntegersAndDoublesStayApart) {
    // A fraction of zero is accepted for an integer, while 1.5 is refused and not rounded.
    EXPECT_EQ(decode<std::int64_t>(parse("2.0")), 2);
    EXPECT_THROW(decode<std::int64_t>(parse("1.5")), Error);
    // This is 2^63, one more than the largest std::int64_t.
    EXPECT_THROW(decode<std::int64_t>(parse("9223372036854775808")), Error);
    EXPECT_THROW(decode<std::uint32_t>(parse("-1")), Error);
    // 2^32 does not fit a 32-bit int; plain narrowing would turn it into 0 without notice.
    EXPECT_THROW(decode<int>(parse("4294967296")), Error);
    EXPECT_EQ(decode<double>(parse("3")), 3.0);
    EXPECT_THROW(decode<double>(parse("\"3\"")), Error);
    EXPECT_THROW(decode<bool>(parse("1")), Error);
}

TEST(JsonReadTest, ErrorsCarryKeyPaths) {
    Json doc = parse(R"({"slides":[{"nodes":[{"size":1},{"size":"big"}]}]})");
    try {
        auto slides = required<std::vector<Json>>(doc, "slides");
        // The path is put together from the nested calls: required supplies "size", and the
        // wrappers around it place "nodes", [1], "slides" and [0] where they belong. Leaving out a
        // wrapper would lose that step.
        atKey("slides", [&] {
            return atIndex(0, [&] {
                auto nodes = required<std::vector<Json>>(slides[0], "nodes");
                return atKey("nodes", [&] { return atIndex(1, [&] { return required<int>(nodes[1], "size"); }); });
            });
        });
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::typeMismatch);
        EXPECT_EQ(e.path(), "slides[0].nodes[1].size");
        EXPECT_NE(std::string(e.what()).find("slides[0].nodes[1].size: "), std::string::npos);
    }
    try {
        // The vector codecs add indexes without help: "x" is element 1 of the inner array at index
        // 1.
        decode<std::vector<std::vector<int>>>(parse("[[1],[2,\"x\"]]"));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.path(), "[1][1]");
    }
}

TEST(JsonReadTest, BuiltInCodecsRoundTrip) {
    UUID id = UUID::random();
    EXPECT_EQ(decode<UUID>(encode(id)), id);
    // Lower-case text is accepted, but the text form is upper case.
    EXPECT_EQ(decode<UUID>(Json("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")).uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_THROW(decode<UUID>(Json("not-a-uuid")), Error);
    EXPECT_EQ(decode<Date>(encode(Date(12.5))), Date(12.5));
    Bytes bytes{0, 1, 2, 255};
    EXPECT_EQ(encode(bytes), Json("AAEC/w=="));
    EXPECT_EQ(decode<Bytes>(Json("AAEC/w==")), bytes);
    // Four bytes take eight characters, AAEC for 0, 1, 2 and /w== for 255. With one padding sign
    // dropped, the length is no longer a multiple of four.
    EXPECT_THROW(decode<Bytes>(Json("AAEC/w=")), Error);
    std::map<std::string, std::set<std::string>> map{{"b", {"y", "x"}}, {"a", {}}};
    EXPECT_EQ(writeCanonical(encode(map)), R"({"a":[],"b":["x","y"]})");
    EXPECT_EQ((decode<std::map<std::string, std::set<std::string>>>(encode(map))), map);
}

TEST(JsonCaseTest, EnumerationsWithPayloads) {
    EXPECT_EQ(writeCanonical(encodeCase("none")), R"({"none":{}})");
    EXPECT_EQ(writeCanonical(encodeCaseValue("page", 4)), R"({"page":{"_0":4}})");
    // The index in the decoded view is the position in this list, so "page" gives 1.
    static constexpr std::string_view cases[] = {"none", "page"};
    Json page = parse(R"({"page":{"_0":4}})");
    auto view = decodeCase(page, cases);
    EXPECT_EQ(view.name, "page");
    EXPECT_EQ(view.index, 1u);
    EXPECT_EQ(unlabelledPayload(view), Json(4));
    // Keys that name no case are ignored.
    Json noted = parse(R"({"note":1,"page":{"_0":5}})");
    EXPECT_EQ(unlabelledPayload(decodeCase(noted, cases)), Json(5));

    // One error kind for every object that does not hold exactly one case.
    for (const char* text : {R"({"none":{},"page":{}})", "{}", R"({"pages":{}})"}) {
        // The texts hold two known cases, no key, and one unknown key. "pages" must not match
        // "page" by its prefix.
        SCOPED_TRACE(text);
        try {
            decodeCase(parse(text), cases);
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::typeMismatch);
            EXPECT_EQ(e.message(), "Invalid number of keys found, expected one.");
            EXPECT_EQ(e.path(), "");
        }
    }
    try {
        // Here the case itself is recognised, so the error carries its name as path, unlike the
        // errors above.
        decodeCase(parse(R"({"page":null})"), cases);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::typeMismatch);
        EXPECT_EQ(e.path(), "page");
    }
    Json empty = parse(R"({"page":{}})");
    // The case is found, but its object lacks the "_0" key that holds the payload.
    EXPECT_THROW(unlabelledPayload(decodeCase(empty, cases)), Error);
}

TEST(JsonParseTest, InvalidBytesAreDataCorrupted) {
    // Covers empty input, an unclosed object, trailing commas, a cut-off literal, invalid UTF-8
    // and a second value after the first.
    for (const char* text : {"", "{", "[1,]", "{\"a\":1,}", "nul", "\"\xC3\x28\"", "1 2"}) {
        EXPECT_FALSE(tryParse(text)) << text;
        try {
            parse(text);
            ADD_FAILURE() << text;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::dataCorrupted);
        }
    }
}

TEST(JsonParseTest, ObjectsKeepOrderAndTheLastOfRepeatedKeys) {
    // A repeated key takes its last value but keeps its first position, so k is 3 and still comes
    // before j.
    EXPECT_EQ(writeCompact(parse(R"({"k":1,"j":[2,{"z":0,"a":1}],"k":3,"m":null})")), R"({"k":3,"j":[2,{"z":0,"a":1}],"m":null})");
    // Above the size where members are looked up by hash.
    std::string text = "{";
    // The keys run from k0 to k29, then k0 to k9 come again with values 30 to 39. So k0 ends as 30
    // and k9 as 39, while k10 stays 10.
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
    // Turns the comma after the last member into the closing brace.
    text.back() = '}';
    Json object = parse(text);
    ASSERT_EQ(object.size(), 30u);
    auto it = object.begin();
    EXPECT_EQ(it.key(), "k0");
    EXPECT_EQ(it.value(), 30);
    std::string last;
    for (auto member = object.begin(); member != object.end(); ++member) last = member.key();
    EXPECT_EQ(last, "k29");
    EXPECT_EQ(object["k9"], 39);
    EXPECT_EQ(object["k10"], 10);
    EXPECT_EQ(parse("7"), Json(7));
    EXPECT_EQ(parse(R"("a")"), Json("a"));
}

// Nesting up to maxDepth parses, with keys after each nested value, and is copied and freed
// without trouble; one level more is refused with a clear error, however deep the input goes (a
// value nested 100,000 levels would overflow the stack of whatever walks it recursively).
TEST(JsonParseTest, NestingIsLimited) {
    // Every step opens an object and an array, so nested(n) is 2n levels deep and maxDepth / 2
    // lands exactly on the limit. nested(1) gives {"a":[null],"b":1}. With broken set, the final
    // brace is missing.
    auto nested = [](std::size_t levels, bool broken = false) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += R"({"a":[)";
        text += "null";
        for (std::size_t i = 0; i < levels; ++i) text += R"(],"b":1})";
        if (broken) text.pop_back();
        return text;
    };
    Json value = parse(nested(maxDepth / 2));
    EXPECT_EQ(value["b"], 1);
    Json copy = value;
    EXPECT_EQ(copy, value);
    EXPECT_EQ(parse(writeCompact(value)), value);
    EXPECT_EQ(parse(std::string(maxDepth, '[') + std::string(maxDepth, ']')).size(), 1u);

    // The brackets go one level over the limit and nested(maxDepth / 2 + 1) goes two over. The
    // last text also lacks its final brace, yet the nesting error must win, as the limit is passed
    // long before the end.
    for (const std::string& text : {std::string(maxDepth + 1, '[') + std::string(maxDepth + 1, ']'),
                                    nested(maxDepth / 2 + 1), nested(100'000), nested(100'000, true)}) {
        EXPECT_FALSE(tryParse(text).has_value());
        try {
            parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const NestingError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::dataCorrupted);
            EXPECT_NE(std::string(error.what()).find("nest deeper than 512 levels"), std::string::npos) << error.what();
        }
    }
    // Twenty levels are well within the limit, so it is the missing brace that is refused here.
    EXPECT_THROW(parse(nested(10, true)), Error);
}

// The parser's message quotes the token it stopped in: an unterminated text of megabytes must not
// make an error of megabytes.
TEST(JsonParseTest, ErrorTextsQuoteOnlyAShortPrefix) {
    // The parser stops in a different kind of token each time: an unterminated string, a string
    // with a control character, one with a two-byte character near its start, and a long number
    // followed by a letter.
    for (const std::string& text : {"[\"" + std::string(10'000'000, 'x'), "\"" + std::string(100'000, 'x') + "\x01\"",
                                    "\"\xC3\xA9" + std::string(5'000, 'x'), std::string(5'000, '1') + "x"}) {
        try {
            parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::dataCorrupted);
            // The bound is the same for all four texts, from about 5,000 bytes to 10 million, so
            // the message length cannot depend on the input.
            EXPECT_LT(std::string(error.what()).size(), 400u) << error.what();
        }
    }
    // Keys come from the input too.
    try {
        decode<std::map<std::string, int>>(parse("{\"" + std::string(1'000'000, 'k') + "\":\"x\"}"));
        ADD_FAILURE() << "decoded";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::typeMismatch);
        // The path keeps the first 64 characters of the key and marks the cut with an ellipsis.
        EXPECT_EQ(error.path(), std::string(64, 'k') + "…");
    }
    try {
        parse("[1,]");
        ADD_FAILURE() << "parsed";
    } catch (const Error& error) {
        // Shortening must not cost the useful part: for a short text the message still names the
        // unexpected token.
        EXPECT_NE(std::string(error.what()).find("unexpected ']'"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace quillary::json
