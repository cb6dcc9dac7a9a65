/*
 * Pins the wording, raw values and JSON forms of errors, formats, warnings and diagnostics.
 * WarningCollector merges repeated warnings by their key fields, and SlideDiagnostic::fromWarning
 * combines a warning with a stage and picks an action from the warning's code and, for unsupported
 * parts, its feature. Small checks of write options and the standard part size limit close the
 * set.
 */
#include "presentation/slide_core/slide_error.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "presentation/slide_core/feature_id.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/presentation_format.h"
#include "presentation/slide_core/slide_diagnostic.h"
#include "presentation/slide_core/slide_warning.h"

namespace quillary::slides {
namespace {

// The position of a row is part of the test: row i must hold the error whose kind() has the value
// i. A new kind therefore needs a row at its declared place and a higher count below.
TEST(SlideErrorTest, EveryDescription) {
    struct Row {
        SlideError error;
        std::string description;
    };
    const std::vector<Row> rows = {
        {SlideError::noCodec(PresentationFormat::keynote), "keynote のコーデックは登録されていません。"},
        {SlideError::unsupportedContainer("encrypted ZIP"), "未対応のコンテナ: encrypted ZIP"},
        {SlideError::corruptedPackage("overlapping ZIP entries"), "破損したパッケージ: overlapping ZIP entries"},
        {SlideError::invalidXML("ppt/slides/slide1.xml", "DTDは使えません"),
         "XMLの解析失敗 (ppt/slides/slide1.xml): DTDは使えません"},
        {SlideError::missingPart("ppt/presentation.xml"), "パーツがありません: ppt/presentation.xml"},
        {SlideError::invalidRelationship("ppt/slides/slide1.xml", "rId9"), "不正な参照 (ppt/slides/slide1.xml): rId9"},
        {SlideError::limitExceeded("ZIP entry count"), "制限を超えました: ZIP entry count"},
        {SlideError::invalidModel("不正なパーツ名"), "モデルが不正です: 不正なパーツ名"},
        {SlideError::slideNotFound("256"), "スライドがありません: 256"},
        {SlideError::elementNotFound("7"), "要素がありません: 7"},
        {SlideError::outputFormatMismatch(PresentationFormat::pptm, "pptx"),
         "保存形式 pptm と保存先の拡張子 .pptx が一致しません。"},
        {SlideError::unsafeEdit("署名付き文書は編集保存できません"), "安全に保存できない編集: 署名付き文書は編集保存できません"},
        {SlideError::unknownFormat(), "プレゼンテーションの形式を判定できません。"},
        {SlideError::stalePlan(), "保存計画の作成後に原本・モデル・保存条件・コーデック登録が変わりました。再計画してください。"},
    };
    ASSERT_EQ(rows.size(), 14u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].error.description(), rows[i].description);
        // what() must carry the same text as description(), so a handler that sees a plain
        // std::exception still gets the full message.
        EXPECT_STREQ(rows[i].error.what(), rows[i].description.c_str());
        EXPECT_EQ(static_cast<std::size_t>(rows[i].error.kind()), i) << "declaration order";
    }
}

// Two errors are equal when both the case and the whole payload agree. Tests elsewhere rely on
// this when they compare a caught error with an expected one.
TEST(SlideErrorTest, EqualityIsCaseAndPayload) {
    EXPECT_EQ(SlideError::missingPart("a"), SlideError::missingPart("a"));
    EXPECT_FALSE(SlideError::missingPart("a") == SlideError::missingPart("b"));
    // The same payload "a" under another case is a different error.
    EXPECT_FALSE(SlideError::missingPart("a") == SlideError::slideNotFound("a"));
    // For cases with two values the second one counts too, here the detail after the part name.
    EXPECT_FALSE(SlideError::invalidXML("a", "x") == SlideError::invalidXML("a", "y"));
    EXPECT_FALSE(SlideError::noCodec(PresentationFormat::pptx) == SlideError::noCodec(PresentationFormat::pptm));
}

// Keynote is the telling example, because its extension "key" differs from its raw value
// "keynote".
TEST(PresentationFormatTest, RawValuesAndExtensions) {
    EXPECT_EQ(fileExtension(PresentationFormat::keynote), "key");
    EXPECT_EQ(rawValue(PresentationFormat::keynote), "keynote");
    EXPECT_EQ(fileExtension(PresentationFormat::pptm), "pptm");
    EXPECT_EQ(presentationFormatFromRawValue("odp"), PresentationFormat::odp);
    // The lookup respects case and takes raw values, not extensions, so both "PPTX" and "key"
    // yield no format.
    EXPECT_EQ(presentationFormatFromRawValue("PPTX"), std::nullopt);
    EXPECT_EQ(presentationFormatFromRawValue("key"), std::nullopt);
}

// The message is not part of the key. Three records that differ in nothing else become one warning
// with count 3, and the later texts are dropped.
TEST(WarningCollectorTest, RepeatsKeepTheFirstMessageAndCount) {
    WarningCollector collector;
    collector.record(SlideWarning::Code::unsupportedContent, "ppt/slides/slide1.xml", "graphicFrame", "最初", FeatureID("TXT-020"));
    collector.record(SlideWarning::Code::unsupportedContent, "ppt/slides/slide1.xml", "graphicFrame", "二番目", FeatureID("TXT-020"));
    collector.record(SlideWarning::Code::unsupportedContent, "ppt/slides/slide1.xml", "graphicFrame", "三番目", FeatureID("TXT-020"));
    ASSERT_EQ(collector.warnings().size(), 1u);
    EXPECT_EQ(collector.warnings()[0].count, 3);
    EXPECT_EQ(collector.warnings()[0].message, "最初");
}

// Six records leave four warnings. The first and sixth merge, as do the second and fifth; the
// third stands apart by its slide id and the fourth by its feature. A repeat raises the count of
// the existing entry and doesn't move it.
TEST(WarningCollectorTest, KeyFieldsSeparateAndFirstRecordedOrderHolds) {
    WarningCollector collector;
    using Code = SlideWarning::Code;
    collector.record(Code::unsupportedPart, "a", "part", "m");
    collector.record(Code::notesOmitted, "b", "notes", "m", std::nullopt, std::string("256"));
    collector.record(Code::unsupportedPart, "a", "part", "m", std::nullopt, std::string("256"));  // another slide id
    collector.record(Code::unsupportedPart, "a", "part", "m", FeatureID("SEC-006"));                // another feature
    collector.record(Code::notesOmitted, "b", "notes", "other", std::nullopt, std::string("256"));
    // An absent feature and an absent slide id match the absent ones of the first record, so this
    // raises that count to 2.
    collector.record(Code::unsupportedPart, "a", "part", "m");
    const auto& warnings = collector.warnings();
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0].code, Code::unsupportedPart);
    EXPECT_EQ(warnings[0].count, 2);
    EXPECT_EQ(warnings[1].code, Code::notesOmitted);
    EXPECT_EQ(warnings[1].count, 2);
    EXPECT_EQ(warnings[2].slideID, std::optional<std::string>("256"));
    EXPECT_EQ(warnings[3].feature, std::optional<FeatureID>("SEC-006"));
}

// Besides the action, each row checks that the remaining fields of the warning reach the
// diagnostic and that the severity is warning.
TEST(SlideDiagnosticTest, ActionsFollowTheWarningCode) {
    using Code = SlideWarning::Code;
    struct Row {
        Code code;
        std::optional<FeatureID> feature;
        DiagnosticAction action;
    };
    // unsupportedPart is listed three times because its action depends on the feature: SEC-006
    // gives unverified, while SEC-005 and no feature give preserved.
    const std::vector<Row> rows = {
        {Code::unsupportedContent, std::nullopt, DiagnosticAction::preserved},
        {Code::uninterpretedFormatting, std::nullopt, DiagnosticAction::unresolved},
        {Code::unsupportedPart, FeatureID("SEC-006"), DiagnosticAction::unverified},
        {Code::unsupportedPart, FeatureID("SEC-005"), DiagnosticAction::preserved},
        {Code::unsupportedPart, std::nullopt, DiagnosticAction::preserved},
        {Code::notesOmitted, std::nullopt, DiagnosticAction::omitted},
        {Code::macrosPreserved, std::nullopt, DiagnosticAction::preserved},
        {Code::rewrittenContent, std::nullopt, DiagnosticAction::rewritten},
        {Code::orphanedParts, std::nullopt, DiagnosticAction::retainedUnreferenced},
    };
    for (const Row& row : rows) {
        SlideWarning warning;
        warning.code = row.code;
        warning.part = "ppt/x.xml";
        warning.element = "sp";
        warning.message = "メッセージ";
        // A value other than 1 shows that the count is carried over and not started afresh.
        warning.count = 4;
        warning.feature = row.feature;
        warning.slideID = "256";
        SlideDiagnostic diagnostic = SlideDiagnostic::fromWarning(warning, DiagnosticStage::write);
        // Adds the warning code to failure messages, since the rows share the same assertions.
        SCOPED_TRACE(std::string(rawValue(row.code)));
        EXPECT_EQ(diagnostic.action, row.action);
        EXPECT_EQ(diagnostic.code.rawValue, rawValue(row.code));
        EXPECT_EQ(diagnostic.severity, DiagnosticSeverity::warning);
        EXPECT_EQ(diagnostic.stage, DiagnosticStage::write);
        EXPECT_EQ(diagnostic.count, 4);
        EXPECT_EQ(diagnostic.feature, row.feature);
        // Part, element and slide id move into the location. The warning has no element id, and
        // the last field stays absent.
        EXPECT_EQ(diagnostic.location, (DiagnosticLocation{"ppt/x.xml", "sp", std::string("256"), std::nullopt}));
    }
}

// Optional fields without a value are omitted instead of written as null, and decoding must still
// restore an equal object.
TEST(SlideDiagnosticTest, JsonLeavesAbsentFieldsOut) {
    SlideWarning warning;
    warning.code = SlideWarning::Code::orphanedParts;
    warning.part = "ppt/media/image9.png";
    warning.element = "part";
    warning.message = "参照されていないパーツ";
    SlideDiagnostic diagnostic = SlideDiagnostic::fromWarning(warning, DiagnosticStage::read);
    // No feature, slide id or element id was set, so no such key appears. The count was not set
    // either and comes out as 1.
    EXPECT_EQ(json::writeCompact(json::encode(diagnostic)),
              R"({"code":"orphanedParts","severity":"warning","stage":"read","action":"retainedUnreferenced",)"
              R"("location":{"part":"ppt/media/image9.png","sourceElement":"part"},"count":1,)"
              R"("message":"参照されていないパーツ"})");
    EXPECT_EQ(json::decode<SlideDiagnostic>(json::encode(diagnostic)), diagnostic);

    // With the feature and element id set but the slide id still absent, the feature key appears
    // and slideID stays out.
    warning.feature = FeatureID("SEC-006");
    warning.elementID = "12";
    Json encoded = json::encode(warning);
    EXPECT_EQ(encoded["feature"], "SEC-006");
    EXPECT_FALSE(encoded.contains("slideID"));
    EXPECT_EQ(json::decode<SlideWarning>(encoded), warning);
    // Raw values are matched with case, so "notesomitted" is not accepted for notesOmitted.
    EXPECT_THROW(json::decode<SlideWarning::Code>(Json("notesomitted")), json::Error);
}

TEST(WriteOptionsTest, JsonForm) {
    WriteOptions options{true, false};
    // Two different values make a swap of the fields visible, both in the constructor order and in
    // the JSON order.
    EXPECT_EQ(json::writeCompact(json::encode(options)), R"({"strict":true,"compress":false})");
    EXPECT_EQ(json::decode<WriteOptions>(json::encode(options)), options);
    // 128 times 1,048,576 bytes, that is 128 MiB.
    EXPECT_EQ(PackageLimits::standard().maxPartBytes, 134'217'728);
}

}  // namespace
}  // namespace quillary::slides
