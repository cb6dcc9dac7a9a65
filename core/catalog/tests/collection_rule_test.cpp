/*
 * Pins down the tables behind collection conditions and the JSON form of conditions and rules. The
 * field decides which operators are listed and which number a condition starts with; make fills a
 * new condition from these tables, and decoding takes the same number when the key is absent.
 * Decoding is strict for some keys and lenient for others, and the tests draw that line key by
 * key. A rule adds a mode, a match and an ordered list of conditions, and a single unreadable
 * condition makes the whole rule fail.
 */
#include "core/catalog/collection_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/catalog/tests/test_support.h"

namespace quillary::catalog {
namespace {

using Field = CollectionCondition::Field;
using Operator = CollectionCondition::Operator;
using TimeUnit = CollectionCondition::TimeUnit;
using testing::idNumber;

TEST(CollectionConditionTest, OperatorsAndDefaultNumbersOfEveryField) {
    struct Row {
        Field field;
        const char* raw;
        std::vector<Operator> operators;
        std::int64_t defaultNumber;
    };
    const std::vector<Operator> text = {Operator::contains, Operator::doesNotContain, Operator::is,
                                        Operator::isNot,    Operator::beginsWith,     Operator::endsWith};
    const std::vector<Operator> flag = {Operator::isTrue, Operator::isFalse};
    // The rows stand in enumerator order, because the loop compares each index with the field's
    // value. The order of the operators counts too: new conditions start with the first one
    // listed, such as contains for title and isNotEmpty for review. The default number is 7 except
    // for rating, with 4, and pages and progress, with 100.
    const Row rows[] = {
        {Field::title, "title", text, 7},
        {Field::author, "author",
         {Operator::contains, Operator::doesNotContain, Operator::is, Operator::isNot, Operator::beginsWith,
          Operator::endsWith, Operator::isEmpty, Operator::isNotEmpty},
         7},
        {Field::fileName, "fileName", text, 7},
        {Field::tag, "tag", {Operator::has, Operator::doesNotHave, Operator::hasAny, Operator::hasNone}, 7},
        {Field::kind, "kind", {Operator::is, Operator::isNot}, 7},
        {Field::format, "format", {Operator::is, Operator::isNot}, 7},
        {Field::flagged, "flagged", flag, 7},
        {Field::unread, "unread", flag, 7},
        {Field::finished, "finished", flag, 7},
        {Field::rating, "rating", {Operator::atLeast, Operator::is, Operator::atMost, Operator::isEmpty}, 4},
        {Field::review, "review", {Operator::isNotEmpty, Operator::isEmpty, Operator::contains, Operator::doesNotContain}, 7},
        {Field::dateAdded, "dateAdded", {Operator::inLast, Operator::notInLast, Operator::after, Operator::before}, 7},
        {Field::lastOpened, "lastOpened",
         {Operator::inLast, Operator::notInLast, Operator::after, Operator::before, Operator::never},
         7},
        {Field::pages, "pages", {Operator::atLeast, Operator::atMost}, 100},
        {Field::progress, "progress", {Operator::atLeast, Operator::atMost}, 100},
        {Field::bookmarks, "bookmarks", flag, 7},
        {Field::collection, "collection", {Operator::isIn, Operator::isNotIn}, 7},
        {Field::unsupported, "unsupported", {Operator::unsupported}, 7},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(static_cast<std::size_t>(row.field), i) << "case order";
        EXPECT_EQ(rawValue(row.field), row.raw);
        auto operators = CollectionCondition::operators(row.field);
        // Copied into a vector so that one comparison covers both the contents and their order.
        EXPECT_EQ(std::vector<Operator>(operators.begin(), operators.end()), row.operators);
        EXPECT_EQ(CollectionCondition::defaultNumber(row.field), row.defaultNumber);
    }
    auto listed = allCases<Field>();
    // The table above has 18 rows, since unsupported has operators and a number of its own, but
    // allCases leaves it out and so ends with collection.
    EXPECT_EQ(listed.size(), 17u) << "the field picker never offers unsupported";
    EXPECT_EQ(listed.back(), Field::collection);
}

TEST(CollectionConditionTest, OperatorTextsAndWhichTakeAValue) {
    // Also in enumerator order, since each index is cast to an Operator below. An operator takes
    // no value when it says everything by itself: hasAny asks for no particular tag, while has
    // needs one. A new operator needs its row at the matching position, or the texts after it no
    // longer line up.
    const std::pair<const char*, bool> rows[] = {
        {"contains", true},  {"doesNotContain", true}, {"is", true},        {"isNot", true},      {"beginsWith", true},
        {"endsWith", true},  {"isEmpty", false},       {"isNotEmpty", false}, {"has", true},      {"doesNotHave", true},
        {"hasAny", false},   {"hasNone", false},       {"isTrue", false},   {"isFalse", false},   {"atLeast", true},
        {"atMost", true},    {"inLast", true},         {"notInLast", true}, {"before", true},     {"after", true},
        {"never", false},    {"isIn", true},           {"isNotIn", true},   {"unsupported", false},
    };
    // Must stop on a mismatch, as the loop would otherwise cast indices that may have no text.
    ASSERT_EQ(RawValues<Operator>::texts.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto op = static_cast<Operator>(i);
        EXPECT_EQ(rawValue(op), rows[i].first);
        EXPECT_EQ(CollectionCondition::takesValue(op), rows[i].second) << rows[i].first;
    }
    EXPECT_EQ(allCases<TimeUnit>(), (std::array{TimeUnit::days, TimeUnit::weeks, TimeUnit::months, TimeUnit::years}));
    EXPECT_EQ(rawValue(TimeUnit::months), "months");
    EXPECT_EQ(allCases<CollectionRuleMode>(), (std::array{CollectionRuleMode::addMatching, CollectionRuleMode::onlyMatching}));
    EXPECT_EQ(allCases<CollectionRuleMatch>(), (std::array{CollectionRuleMatch::all, CollectionRuleMatch::any}));
}

TEST(CollectionConditionTest, NewConditionsTakeTheFieldDefaults) {
    // New conditions take their date from the clock, so a fixed one makes the date predictable.
    FixedClock clock(Date(790000000));
    auto title = CollectionCondition::make(Field::title, clock);
    EXPECT_FALSE(title.id.isNil());
    EXPECT_EQ(title.op, Operator::contains);
    EXPECT_EQ(title.number, 7);
    EXPECT_EQ(title.unit, TimeUnit::days);
    EXPECT_EQ(title.date, Date(790000000));
    EXPECT_EQ(title.text, "");
    // One check for four optional members: the expression is true as soon as any of them holds a
    // value.
    EXPECT_FALSE(title.tagID || title.kind || title.format || title.shelfID);
    EXPECT_NE(CollectionCondition::make(Field::title, clock).id, title.id) << "each condition gets a new id";

    EXPECT_EQ(CollectionCondition::make(Field::review, clock).op, Operator::isNotEmpty);
    EXPECT_EQ(CollectionCondition::make(Field::review, clock).number, 7);
    EXPECT_EQ(CollectionCondition::make(Field::lastOpened, clock).op, Operator::inLast);
    EXPECT_EQ(CollectionCondition::make(Field::lastOpened, clock).number, 7);
    EXPECT_EQ(CollectionCondition::make(Field::collection, clock).op, Operator::isIn);
    EXPECT_EQ(CollectionCondition::make(Field::rating, clock).number, 4);
    EXPECT_EQ(CollectionCondition::make(Field::pages, clock).number, 100);

    // This form takes no clock, since the date comes with the given values. What is given wins
    // over the field's defaults: number stays -3 and does not become the 7 of tag.
    auto given = CollectionCondition::make(
        Field::tag, {.id = idNumber(4), .op = Operator::hasNone, .number = -3, .unit = TimeUnit::years,
                     .date = Date(5), .tagID = idNumber(8)});
    EXPECT_EQ(given.id, idNumber(4));
    EXPECT_EQ(given.op, Operator::hasNone);
    EXPECT_EQ(given.number, -3) << "records accept any integer";
    EXPECT_EQ(given.unit, TimeUnit::years);
    EXPECT_EQ(given.date, Date(5));
    EXPECT_EQ(given.tagID, idNumber(8));
}

// Errors from parsing and from decoding both reach the caller, so texts meant to test decoding
// must be well-formed JSON.
CollectionCondition readCondition(const char* text) { return json::decode<CollectionCondition>(json::parse(text)); }

TEST(CollectionConditionJsonTest, MissingKeysFallBack) {
    // The absent number becomes 100, the default of pages, not a common 7. The absent date becomes
    // Date(0), unlike in make, where it comes from the clock, so decoding does not depend on the
    // time.
    auto pages = readCondition(R"({"field":"pages","op":"atLeast"})");
    EXPECT_FALSE(pages.id.isNil());
    // Reading the same text twice therefore gives two unequal conditions; an id stays the same
    // only once it is written into the JSON.
    EXPECT_NE(readCondition(R"({"field":"pages","op":"atLeast"})").id, pages.id) << "a new random id each time";
    EXPECT_EQ(pages.field, Field::pages);
    EXPECT_EQ(pages.op, Operator::atLeast);
    EXPECT_EQ(pages.text, "");
    EXPECT_EQ(pages.number, 100);
    EXPECT_EQ(pages.unit, TimeUnit::days);
    EXPECT_EQ(pages.date, Date(0)) << "2001-01-01 00:00:00 UTC";
    EXPECT_FALSE(pages.tagID || pages.kind || pages.format || pages.shelfID);

    EXPECT_EQ(readCondition(R"({"field":"rating","op":"is"})").number, 4);
    // For these four keys null counts as absent, so the number is again the 4 of rating.
    EXPECT_EQ(readCondition(R"({"field":"rating","op":"is","number":null,"text":null,"date":null,"id":null})").number, 4);

    struct Row {
        const char* text;
        std::optional<TimeUnit> unit;
        std::optional<BookKind> kind;
        std::optional<BookFormat> format;
    };
    // unit, kind and format never make a condition fail here: an unknown text, a wrong type and
    // null all fall back, unit to days and the other two to no value. The last row shows that
    // known texts are still read, and that kind and format are kept side by side.
    const Row fallbacks[] = {
        {R"({"field":"kind","op":"is","unit":"fortnights","kind":"novel","format":"mobi"})", TimeUnit::days, std::nullopt, std::nullopt},
        {R"({"field":"kind","op":"is","unit":3,"kind":5,"format":true})", TimeUnit::days, std::nullopt, std::nullopt},
        {R"({"field":"kind","op":"is","unit":null,"kind":null,"format":null})", TimeUnit::days, std::nullopt, std::nullopt},
        {R"({"field":"kind","op":"is","unit":"weeks","kind":"comic","format":"cbz"})", TimeUnit::weeks, BookKind::comic, BookFormat::cbz},
    };
    for (const Row& row : fallbacks) {
        auto condition = readCondition(row.text);
        EXPECT_EQ(condition.unit, row.unit) << row.text;
        EXPECT_EQ(condition.kind, row.kind) << row.text;
        EXPECT_EQ(condition.format, row.format) << row.text;
    }
}

TEST(CollectionConditionJsonTest, UnreadableConditions) {
    // field and op are required and must be texts; null does not count as a default for them. The
    // remaining keys may be absent, but a value of the wrong type or a malformed id throws instead
    // of falling back. Numbers are not rounded, so 7.5 is refused, and a date must be a number,
    // not a calendar text. An unknown operator text is a different case from an absent one: it is
    // read as unsupported.
    for (const char* text : {
             R"({"op":"is"})",
             R"({"field":null,"op":"is"})",
             R"({"field":3,"op":"is"})",
             R"({"field":"title"})",
             R"({"field":"title","op":null})",
             R"({"field":"title","op":["is"]})",
             R"({"field":"title","op":"is","text":5})",
             R"({"field":"title","op":"is","number":"7"})",
             R"({"field":"title","op":"is","number":7.5})",
             R"({"field":"title","op":"is","date":"2024-01-01"})",
             R"({"field":"title","op":"is","id":"not-a-uuid"})",
             R"({"field":"title","op":"is","id":12})",
             R"({"field":"tag","op":"has","tagID":"x"})",
             R"({"field":"collection","op":"isIn","shelfID":7})",
             R"("title")",
         }) {
        EXPECT_THROW(readCondition(text), json::Error) << text;
    }
}

TEST(CollectionConditionJsonTest, ConditionsOfANewerVersionReadAsUnsupported) {
    auto condition = readCondition(R"({"id":"00000000-0000-0000-0000-000000000005","field":"narrator",)"
                                   R"("op":"soundsLike","number":3,"text":"Kate"})");
    EXPECT_EQ(condition.field, Field::unsupported);
    EXPECT_EQ(condition.op, Operator::unsupported);
    EXPECT_EQ(condition.number, 3);
    EXPECT_EQ(condition.text, "Kate") << "every other key is read as usual";
    // The texts "narrator" and "soundsLike" are not kept: encoding writes "unsupported" in place
    // of both.
    Json written = json::encode(condition);
    EXPECT_EQ(written["field"], "unsupported");
    EXPECT_EQ(written["op"], "unsupported");

    // Once read, an unsupported condition survives decode → encode unchanged.
    const std::string bytes = json::writeCompact(written);
    // For this to hold, "unsupported" must itself be readable as a field and as an operator,
    // although allCases does not offer the field. Comparing bytes also catches a change in key
    // order or number format, which comparing conditions would miss.
    EXPECT_EQ(json::writeCompact(json::encode(json::decode<CollectionCondition>(json::parse(bytes)))), bytes);
    // A known field with an unknown operator keeps its field.
    EXPECT_EQ(readCondition(R"({"field":"title","op":"soundsLike"})").field, Field::title);
    EXPECT_EQ(readCondition(R"({"field":"title","op":"soundsLike"})").op, Operator::unsupported);
}

TEST(CollectionConditionJsonTest, KeysAndTheirOrder) {
    // op and number are not given and come from the title defaults, contains and 7. The four
    // optional keys are left out of the JSON while they hold no value, not written as null. The
    // date is written as seconds since the start of 2001, so 86400 is one day later.
    auto condition = CollectionCondition::make(Field::title, {.id = idNumber(1), .text = "Dune", .date = Date(86400)});
    EXPECT_EQ(json::writeCompact(json::encode(condition)),
              R"({"id":"00000000-0000-0000-0000-000000000001","field":"title","op":"contains","text":"Dune",)"
              R"("number":7,"unit":"days","date":86400})");

    condition.tagID = idNumber(2);
    condition.kind = BookKind::office;
    condition.format = BookFormat::key;
    condition.shelfID = idNumber(3);
    Json full = json::encode(condition);
    std::vector<std::string> keys;
    // Walks the keys in the order the Json holds them. With sorted keys the list would begin with
    // date, so this also checks that insertion order is kept.
    for (auto it = full.begin(); it != full.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "field", "op", "text", "number", "unit", "date", "tagID", "kind",
                                              "format", "shelfID"}));
    EXPECT_EQ(json::decode<CollectionCondition>(full), condition);
}

CollectionRule readRule(const char* text) { return json::decode<CollectionRule>(json::parse(text)); }

TEST(CollectionRuleJsonTest, ModeIsRequiredMatchAndConditionsFallBack) {
    auto only = readRule(R"({"mode":"onlyMatching"})");
    EXPECT_EQ(only.mode, CollectionRuleMode::onlyMatching);
    EXPECT_EQ(only.match, CollectionRuleMatch::all);
    EXPECT_TRUE(only.conditions.empty());

    // match is lenient like unit: a wrong case, an unknown text, a number and null all give all.
    // "ANY" is not read as any, because texts must match exactly. Null conditions count as an
    // empty list.
    for (const char* text : {R"({"mode":"addMatching","match":"sometimes"})", R"({"mode":"addMatching","match":"ANY"})",
                             R"({"mode":"addMatching","match":1})", R"({"mode":"addMatching","match":null})",
                             R"({"mode":"addMatching","conditions":null})"}) {
        auto rule = readRule(text);
        EXPECT_EQ(rule.match, CollectionRuleMatch::all) << text;
        EXPECT_TRUE(rule.conditions.empty()) << text;
    }
    EXPECT_EQ(readRule(R"({"mode":"addMatching","match":"any"})").match, CollectionRuleMatch::any);

    // mode has no fallback, so an absent, null or unknown one throws. conditions may be null but
    // not an object. In the last text the first condition is fine and the second lacks its field;
    // the bad one is not dropped, and the whole rule is refused.
    for (const char* text : {R"({})", R"({"match":"all"})", R"({"mode":null})", R"({"mode":"sometimes"})",
                             R"({"mode":0})", R"({"mode":"addMatching","conditions":{}})",
                             R"({"mode":"addMatching","conditions":[{"field":"title","op":"is"},{"op":"is"}]})"}) {
        EXPECT_THROW(readRule(text), json::Error) << text;
    }
}

TEST(CollectionRuleJsonTest, RulesRoundTripToTheSameCanonicalBytes) {
    // The text has its keys sorted and no spaces, as the canonical writer puts them out, so input
    // and output can be compared directly. Each condition must state its id, because an absent one
    // would be replaced by a random id and the bytes would differ. Empty texts and zero dates are
    // spelled out because encoding writes them too. The half second in 750000000.5 must survive,
    // and the third condition carries all the optional keys.
    const char* text = R"({"conditions":[)"
                       R"({"date":750000000.5,"field":"dateAdded","id":"00000000-0000-0000-0000-000000000001",)"
                       R"("number":30,"op":"inLast","text":"","unit":"months"},)"
                       R"({"date":0,"field":"unsupported","id":"00000000-0000-0000-0000-000000000002",)"
                       R"("number":3,"op":"unsupported","text":"x","unit":"days"},)"
                       R"({"date":0,"field":"kind","format":"key","id":"00000000-0000-0000-0000-000000000003",)"
                       R"("kind":"office","number":7,"op":"isNot","shelfID":"00000000-0000-0000-0000-000000000004",)"
                       R"("tagID":"00000000-0000-0000-0000-000000000005","text":"","unit":"years"}],)"
                       R"("match":"any","mode":"onlyMatching"})";
    CollectionRule rule = readRule(text);
    ASSERT_EQ(rule.conditions.size(), 3u);
    EXPECT_EQ(json::writeCanonical(json::encode(rule)), text);
    EXPECT_EQ(json::decode<CollectionRule>(json::encode(rule)), rule);

    std::vector<std::string> keys;
    // Plain encoding keeps its own order with mode first, while the canonical text above sorts
    // conditions to the front.
    Json encoded = json::encode(rule);
    for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "match", "conditions"}));
}

TEST(CollectionRuleTest, EqualityComparesConditionsInOrder) {
    // Ids and dates are fixed, since a new random id in either condition would make later
    // comparisons depend on more than what the test changes.
    auto a = CollectionCondition::make(Field::title, {.id = idNumber(1), .date = Date(0)});
    auto b = CollectionCondition::make(Field::author, {.id = idNumber(2), .date = Date(0)});
    CollectionRule first{CollectionRuleMode::addMatching, CollectionRuleMatch::all, {a, b}};
    CollectionRule second{CollectionRuleMode::addMatching, CollectionRuleMatch::all, {b, a}};
    // The same two conditions in reverse order make a different rule, even though the match is all
    // in both.
    EXPECT_NE(first, second);
    second.conditions = {a, b};
    EXPECT_EQ(first, second);
    // The author condition started with the default 7, so this changes one member of one
    // condition, and equality has to look that deep.
    second.conditions[1].number = 8;
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace quillary::catalog
