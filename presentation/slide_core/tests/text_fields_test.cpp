/*
 * Checks how a text field is turned into its displayed text and how a presentation numbers its
 * slides. Builders supply a valid field and context, so a test replaces just the input it is
 * about. A field that can be evaluated yields its text with no diagnostics, while one that cannot
 * yields its stored text and one diagnostic. Slide numbering reports trouble differently, by
 * throwing a SlideError, and the last test covers it with decks made of ids alone.
 */
#include "presentation/slide_core/model/text_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {
namespace {

// The default id is well formed because identifiers are checked first; a bad one would hide the
// type and date failures under test.
constexpr const char* braceID = "{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}";
// One message stands for a bad locale, calendar, zone or date, so a test cannot tell from it which
// input was refused.
constexpr const char* dateFailure = "日時・言語・暦・タイムゾーンを評価できません";

// 5 March 2024, 14:07:09 in Tokyo (05:07:09 UTC).
const Date tokyoAfternoon = Date::fromUnixTime(1709615229);

// The stored text "cached" equals no evaluated result expected here, so seeing it proves that the
// evaluator fell back.
TextField field(std::string type, std::string id = braceID) { return TextField{std::move(id), std::move(type), "cached", std::nullopt}; }

// The slide number is 3 unless a test overwrites it, which is where the expected "3" for slidenum
// comes from.
TextFieldContext context(std::string locale = "en_US", std::string zone = "Asia/Tokyo", Date date = tokyoAfternoon) {
    return TextFieldContext{3, date, std::move(locale), std::move(zone)};
}

// The ASSERT guards the index below it. It leaves only this helper, so the calling test carries on
// with its next case.
void expectCached(const TextFieldEvaluation& evaluation, const std::string& message) {
    EXPECT_EQ(evaluation.text, "cached");
    ASSERT_EQ(evaluation.diagnostics.size(), 1u);
    EXPECT_EQ(evaluation.diagnostics[0].message, message);
}

TEST(TextFieldsTest, DatePatternsInThePinnedZone) {
    struct Row {
        const char* type;
        const char* locale;
        const char* expected;
    };
    // All rows format the same instant, so 14:07:09 appears as 14:07 in 24-hour patterns and 2:07
    // PM in 12-hour ones. The locale translates the day-half marker but does not reorder the
    // pattern: ja_JP still puts it last, and datetime1 stays month/day/year. Hyphen and underscore
    // locale spellings are both accepted.
    const Row rows[] = {
        {"datetime1", "en_US", "03/05/2024"},
        {"datetimeFigureOut", "en_US", "03/05/2024"},
        {"datetime2", "en_US", "Tuesday, March 05, 2024"},
        {"datetime4", "en_US", "March 05, 2024"},
        {"datetime5", "en_US", "05-Mar-24"},
        {"datetime7", "en_US", "Mar-24"},
        {"datetime8", "en_US", "03/05/2024 2:07 PM"},
        {"datetime9", "en_US", "03/05/2024 2:07:09 PM"},
        {"datetime10", "en_US", "14:07"},
        {"datetime11", "en_US", "14:07:09"},
        {"datetime12", "en_US", "2:07 PM"},
        {"datetime13", "en_US", "2:07:09 PM"},
        {"datetime12", "ja_JP", "2:07 午後"},
        {"datetime1", "ja-JP", "03/05/2024"},
    };
    for (const Row& row : rows) {
        TextFieldEvaluation evaluation = TextFieldEvaluator::evaluate(field(row.type), context(row.locale));
        EXPECT_EQ(evaluation.text, row.expected) << row.type << " " << row.locale;
        EXPECT_TRUE(evaluation.diagnostics.empty()) << row.type;
    }

    TextFieldEvaluation plain = TextFieldEvaluator::evaluate(field("datetime"), context());
    EXPECT_TRUE(plain.diagnostics.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It pins the date, without leading zeros, and leaves the rest of the text open.
    EXPECT_EQ(plain.text.rfind("3/5/24", 0), 0u) << plain.text;
}

TEST(TextFieldsTest, TheContextZoneDecidesTheDay) {
    // The same instant is still 4 March in Los Angeles.
    EXPECT_EQ(TextFieldEvaluator::evaluate(field("datetime1"), context("en_US", "America/Los_Angeles")).text, "03/04/2024");
    // 05:07 UTC less eight hours is 21:07 on the previous day.
    EXPECT_EQ(TextFieldEvaluator::evaluate(field("datetime10"), context("en_US", "America/Los_Angeles")).text, "21:07");
    EXPECT_EQ(TextFieldEvaluator::evaluate(field("datetime10"), context("en_US", "UTC")).text, "05:07");
}

TEST(TextFieldsTest, UnusableDateContexts) {
    // Calendars other than the Gregorian are refused whether a keyword asks for them or the locale
    // implies them. The non-finite dates matter because they cannot be converted to a calendar
    // day.
    const TextFieldContext contexts[] = {
        context("ja_JP@calendar=japanese"),
        context("th_TH"),  // Buddhist by default
        context("th_TH@calendar=buddhist"),
        context(""),
        context("en_US", "Mars/Olympus_Mons"),
        context("en_US", ""),
        context("en_US", "Asia/Tokyo", Date(std::numeric_limits<double>::quiet_NaN())),
        context("en_US", "Asia/Tokyo", Date(std::numeric_limits<double>::infinity())),
    };
    for (const TextFieldContext& bad : contexts) {
        // Failures inside expectCached are reported at the helper's own lines, so the trace is
        // what identifies the context.
        SCOPED_TRACE(bad.localeIdentifier + " / " + bad.timeZoneIdentifier);
        expectCached(TextFieldEvaluator::evaluate(field("datetime1"), bad), dateFailure);
        expectCached(TextFieldEvaluator::evaluate(field("datetime"), bad), dateFailure);
    }
    // Slide numbers do not need a usable date context.
    TextFieldContext noLocale = context("");
    EXPECT_EQ(TextFieldEvaluator::evaluate(field("slidenum"), noLocale).text, "3");
}

TEST(TextFieldsTest, TypesAndIdentifiers) {
    // The unknown type is quoted after the colon, so the message differs for each type.
    expectCached(TextFieldEvaluator::evaluate(field("datetime14"), context()),
                 "未知のフィールド種別のキャッシュを使用します: datetime14");
    expectCached(TextFieldEvaluator::evaluate(field("footer"), context()),
                 "未知のフィールド種別のキャッシュを使用します: footer");
    expectCached(TextFieldEvaluator::evaluate(field(""), context()), "不正なフィールドのキャッシュを使用します");

    // The identifier is checked before anything else.
    for (const char* id : {"", "not-a-uuid", "{B6F15528-21DE-4FAA-801E-634DDDAF4B2}", "B6F1552821DE4FAA801E634DDDAF4B2B"}) {
        // One of these ids is a digit short in its last group and another has all 32 digits but no
        // hyphens.
        expectCached(TextFieldEvaluator::evaluate(field("slidenum", id), context()), "不正なフィールドのキャッシュを使用します");
        // An unknown type with a bad id must give the malformed-field message, not the
        // unknown-type one; this pins the order of the checks.
        expectCached(TextFieldEvaluator::evaluate(field("datetime14", id), context()), "不正なフィールドのキャッシュを使用します");
    }

    TextFieldContext seventh = context();
    seventh.slideNumber = 7;
    // Braces may be absent or doubled, and the hex digits may be lower case.
    for (const char* id : {braceID, "B6F15528-21DE-4FAA-801E-634DDDAF4B2B", "{{b6f15528-21de-4faa-801e-634dddaf4b2b}}"}) {
        TextFieldEvaluation evaluation = TextFieldEvaluator::evaluate(field("slidenum", id), seventh);
        EXPECT_EQ(evaluation.text, "7") << id;
        EXPECT_TRUE(evaluation.diagnostics.empty());
    }
    // Negative numbers are written with their sign, not clamped.
    seventh.slideNumber = -12;
    EXPECT_EQ(TextFieldEvaluator::evaluate(field("slidenum"), seventh).text, "-12");
}

TEST(TextFieldsTest, DiagnosticOfACachedField) {
    TextFieldEvaluation evaluation = TextFieldEvaluator::evaluate(field("datetime14"), context());
    ASSERT_EQ(evaluation.diagnostics.size(), 1u);
    const SlideDiagnostic& diagnostic = evaluation.diagnostics[0];
    EXPECT_EQ(diagnostic.code, DiagnosticCode("fieldNotEvaluated"));
    EXPECT_EQ(diagnostic.feature, FeatureID("TXT-020"));
    EXPECT_EQ(diagnostic.severity, DiagnosticSeverity::warning);
    EXPECT_EQ(diagnostic.stage, DiagnosticStage::read);
    EXPECT_EQ(diagnostic.action, DiagnosticAction::unresolved);
    EXPECT_EQ(diagnostic.location, (DiagnosticLocation{"", "fld", std::nullopt, std::nullopt}));
    EXPECT_EQ(diagnostic.count, 1);
}

TEST(TextFieldsTest, SupportedTypes) {
    const auto& types = TextFieldEvaluator::supportedTypes();
    // Thirteen numbered types, datetime1 to datetime13, plus slidenum, datetime and
    // datetimeFigureOut make 16. Supporting another type means changing this count.
    EXPECT_EQ(types.size(), 16u);
    for (const char* type : {"datetime1", "datetime13", "slidenum", "datetime", "datetimeFigureOut"}) {
        EXPECT_TRUE(types.contains(type)) << type;
    }
    // These two names lie just outside the numbered range, one at each end.
    EXPECT_FALSE(types.contains("datetime14"));
    EXPECT_FALSE(types.contains("datetime0"));
}

// Ids are taken as given, duplicates included, because the numbering test needs a deck with a
// repeated id.
Presentation deck(std::vector<std::string> ids) {
    std::vector<Slide> slides;
    for (auto& id : ids) slides.emplace_back(std::move(id), "", std::vector<Element>{});
    return Presentation(720, 540, std::move(slides), Metadata{}, Theme{});
}

// Compares the whole error, reason included. An exception of another type is not caught here and
// fails the test.
void expectInvalidModel(const Presentation& presentation, const std::string& id, const std::string& reason) {
    try {
        presentation.slideNumber(id);
        ADD_FAILURE() << "numbered " << id;
    } catch (const SlideError& error) {
        EXPECT_EQ(error, SlideError::invalidModel(reason)) << id;
    }
}

TEST(TextFieldsTest, SlideNumbers) {
    // "257" is both second and fourth, so it has no single number; "258" is third and gets 3 while
    // numbering starts at 1.
    Presentation presentation = deck({"256", "257", "258", "257"});
    EXPECT_EQ(presentation.slideNumber("256"), 1);
    EXPECT_EQ(presentation.slideNumber("258"), 3);
    presentation.firstSlideNumber = 10;
    // The number is the first number plus the zero-based position: 10 + 2 = 12.
    EXPECT_EQ(presentation.slideNumber("258"), 12);
    presentation.firstSlideNumber = -5;
    EXPECT_EQ(presentation.slideNumber("256"), -5);

    expectInvalidModel(presentation, "257", "番号対象のスライドIDが不在または重複しています");
    expectInvalidModel(presentation, "999", "番号対象のスライドIDが不在または重複しています");
    expectInvalidModel(deck({}), "256", "番号対象のスライドIDが不在または重複しています");

    // Position 0 adds nothing, so the largest value still fits. Position 2 would overflow the
    // signed 64-bit sum and must be reported instead of wrapping.
    presentation.firstSlideNumber = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(presentation.slideNumber("256"), std::numeric_limits<std::int64_t>::max());
    expectInvalidModel(presentation, "258", "スライド番号の範囲外");
}

}  // namespace
}  // namespace quillary::slides
