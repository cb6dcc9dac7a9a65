/*
 * Turns the slide engine's enums into fixed names and back, builds its errors with their Japanese
 * sentences, gathers warnings, and maps those warnings to diagnostics. A finding enters through
 * WarningCollector::record, which merges repeats, and diagnosticsFromWarnings later converts each
 * kept warning into a diagnostic for a given stage. The JSON codecs at the end use the same name
 * tables for writing and reading, so a name spelled here is also the stored form. The tables are
 * indexed by enumerator value, which ties their order to the enum declarations.
 */
#include "presentation/slide_core/slide_error.h"

#include <array>
#include <utility>

#include "base/json_fields.h"
#include "presentation/slide_core/feature_id.h"
#include "presentation/slide_core/presentation_format.h"
#include "presentation/slide_core/slide_diagnostic.h"
#include "presentation/slide_core/slide_warning.h"

namespace quillary::slides {

namespace {

// Scans the table for an exact, case-sensitive match and turns the index into the enumerator with
// that value: "odp" sits at index 2 of formatNames and yields the format whose value is 2. This
// works only while the enumerators count up from zero in table order. Unknown text, including a
// different case, gives nullopt and leaves the reaction to the caller.
template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == raw) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// The order must follow PresentationFormat, because rawValue indexes this table with the enum
// value and fromRaw casts the index back.
constexpr std::array<std::string_view, 4> formatNames{"pptx", "pptm", "odp", "keynote"};
// Entry i names the SlideWarning::Code of value i, so notesOmitted, the fourth case, has value 3
// and finds its name at index 3. A new code needs both a larger array size and an entry at the
// matching place; an array with too few initializers still compiles and leaves an empty name at
// its end.
constexpr std::array<std::string_view, 7> warningCodeNames{
    "unsupportedContent", "uninterpretedFormatting", "unsupportedPart", "notesOmitted",
    "macrosPreserved",    "rewrittenContent",        "orphanedParts",
};
constexpr std::array<std::string_view, 2> stageNames{"read", "write"};
constexpr std::array<std::string_view, 3> severityNames{"information", "warning", "error"};
// The spellings go into JSON through the codec for DiagnosticAction. Renaming an entry makes
// previously written values fail to decode, and reordering entries silently changes which action a
// name means.
constexpr std::array<std::string_view, 6> actionNames{"preserved", "unresolved",           "omitted",
                                                       "rewritten", "retainedUnreferenced", "unverified"};

// Builds the sentence from the payloads the kind uses and ignores the others. The format is
// dereferenced for noCodec and outputFormatMismatch without a check, so the factories for these
// two kinds must supply it.
std::string describe(SlideError::Kind kind, std::optional<PresentationFormat> format, const std::string& text,
                     const std::string& detail) {
    using Kind = SlideError::Kind;
    // There is no default label, which lets compilers that check enum switches point out a kind
    // added without a sentence.
    switch (kind) {
        case Kind::noCodec: return std::string(rawValue(*format)) + " のコーデックは登録されていません。";
        case Kind::unsupportedContainer: return "未対応のコンテナ: " + text;
        case Kind::corruptedPackage: return "破損したパッケージ: " + text;
        case Kind::invalidXML: return "XMLの解析失敗 (" + text + "): " + detail;
        case Kind::missingPart: return "パーツがありません: " + text;
        case Kind::invalidRelationship: return "不正な参照 (" + text + "): " + detail;
        case Kind::limitExceeded: return "制限を超えました: " + text;
        case Kind::invalidModel: return "モデルが不正です: " + text;
        case Kind::slideNotFound: return "スライドがありません: " + text;
        case Kind::elementNotFound: return "要素がありません: " + text;
        // The dot is added here, so the text payload holds the bare extension. A pptx save to a
        // path ending in .key carries the payload "key" and names both pptx and .key in the
        // sentence.
        case Kind::outputFormatMismatch:
            return "保存形式 " + std::string(rawValue(*format)) + " と保存先の拡張子 ." + text + " が一致しません。";
        case Kind::unsafeEdit: return "安全に保存できない編集: " + text;
        case Kind::unknownFormat: return "プレゼンテーションの形式を判定できません。";
        case Kind::stalePlan:
            return "保存計画の作成後に原本・モデル・保存条件・コーデック登録が変わりました。再計画してください。";
    }
    // Reached only by a value outside the declared kinds, since each of them returns above.
    return {};
}

// Folds one more field hash into the seed. The shifted copies of the old seed make the result
// depend on the order of the calls, so swapping the part and element texts normally gives another
// hash.
void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

// An empty optional contributes a fixed number, so an absent field still takes its turn in the
// mix. A present value that happens to hash to the same number does no harm, because the map
// settles matches by comparing whole keys.
template <class T>
std::size_t hashOptional(const std::optional<T>& value) {
    return value ? std::hash<T>()(*value) : 0x51ED270Bu;
}

}  // namespace

// ---- Formats -------------------------------------------------------------------------------

std::string_view rawValue(PresentationFormat format) { return formatNames[static_cast<std::size_t>(format)]; }

std::optional<PresentationFormat> presentationFormatFromRawValue(std::string_view raw) {
    return fromRaw<PresentationFormat>(formatNames, raw);
}

// Keynote is the one format whose extension differs from its raw name: the name is "keynote" but
// files end in "key". Code that builds or compares paths therefore needs this function and not
// rawValue.
std::string_view fileExtension(PresentationFormat format) {
    return format == PresentationFormat::keynote ? std::string_view("key") : rawValue(format);
}

// ---- Errors --------------------------------------------------------------------------------

SlideError::SlideError(Kind kind, std::optional<PresentationFormat> format, std::string text, std::string detail)
    : kind_(kind), format_(format), text_(std::move(text)), detail_(std::move(detail)) {
    // Reads the members and not the parameters, because text and detail have already been moved
    // from by this point. Building the sentence now also lets the noexcept what() return a pointer
    // into a stored string without allocating.
    description_ = describe(kind_, format_, text_, detail_);
}

// The constructor is private, so errors are made through these factories, and each fills just the
// payloads its kind uses. The unused ones stay empty, which keeps operator== meaningful: two
// errors are equal when kind, format, text and detail agree.
SlideError SlideError::noCodec(PresentationFormat format) { return SlideError(Kind::noCodec, format, {}, {}); }
SlideError SlideError::unsupportedContainer(std::string reason) {
    return SlideError(Kind::unsupportedContainer, std::nullopt, std::move(reason), {});
}
SlideError SlideError::corruptedPackage(std::string reason) {
    return SlideError(Kind::corruptedPackage, std::nullopt, std::move(reason), {});
}
SlideError SlideError::invalidXML(std::string part, std::string detail) {
    return SlideError(Kind::invalidXML, std::nullopt, std::move(part), std::move(detail));
}
SlideError SlideError::missingPart(std::string part) {
    return SlideError(Kind::missingPart, std::nullopt, std::move(part), {});
}
SlideError SlideError::invalidRelationship(std::string part, std::string detail) {
    return SlideError(Kind::invalidRelationship, std::nullopt, std::move(part), std::move(detail));
}
SlideError SlideError::limitExceeded(std::string budget) {
    return SlideError(Kind::limitExceeded, std::nullopt, std::move(budget), {});
}
SlideError SlideError::invalidModel(std::string reason) {
    return SlideError(Kind::invalidModel, std::nullopt, std::move(reason), {});
}
SlideError SlideError::slideNotFound(std::string id) {
    return SlideError(Kind::slideNotFound, std::nullopt, std::move(id), {});
}
SlideError SlideError::elementNotFound(std::string id) {
    return SlideError(Kind::elementNotFound, std::nullopt, std::move(id), {});
}
// Together with noCodec, the only factory that sets a format, which describe dereferences for this
// kind.
SlideError SlideError::outputFormatMismatch(PresentationFormat format, std::string fileExtension) {
    return SlideError(Kind::outputFormatMismatch, format, std::move(fileExtension), {});
}
SlideError SlideError::unsafeEdit(std::string reason) {
    return SlideError(Kind::unsafeEdit, std::nullopt, std::move(reason), {});
}
SlideError SlideError::unknownFormat() { return SlideError(Kind::unknownFormat, std::nullopt, {}, {}); }
SlideError SlideError::stalePlan() { return SlideError(Kind::stalePlan, std::nullopt, {}, {}); }

// ---- Warnings ------------------------------------------------------------------------------

std::string_view rawValue(SlideWarning::Code code) { return warningCodeNames[static_cast<std::size_t>(code)]; }

// Inverse of rawValue for warning codes; nullopt means the text names no code, which the JSON
// decoder turns into an error.
std::optional<SlideWarning::Code> warningCodeFromRawValue(std::string_view raw) {
    return fromRaw<SlideWarning::Code>(warningCodeNames, raw);
}

// Mixes every field that Key's equality compares, starting from the code. The message is in
// neither, which is why findings that differ only in wording merge. A field added to Key changes
// equality by itself, and leaving it out here would cost extra collisions but not wrong merges.
std::size_t WarningCollector::KeyHash::operator()(const Key& key) const noexcept {
    std::size_t seed = static_cast<std::size_t>(key.code);
    hashCombine(seed, std::hash<std::string>()(key.part));
    hashCombine(seed, std::hash<std::string>()(key.element));
    hashCombine(seed, hashOptional(key.feature));
    hashCombine(seed, hashOptional(key.slideID));
    hashCombine(seed, hashOptional(key.elementID));
    return seed;
}

// Uses indices_ to map a finding to its position in warnings_, so a repeat is found by hash and
// not by scanning. Recording the same code for part p1, then p2, then p1 again leaves two
// warnings: p1 at position 0 with count 2 and p2 at position 1 with count 1.
void WarningCollector::record(SlideWarning::Code code, std::string part, std::string element, std::string message,
                              std::optional<FeatureID> feature, std::optional<std::string> slideID,
                              std::optional<std::string> elementID) {
    // The key takes copies, because the parameters are moved into the warning further down when
    // the finding is new.
    Key key{code, part, element, feature, slideID, elementID};
    // The current size is the position the new warning will take, as push_back below appends
    // exactly one. When the key already exists, try_emplace changes nothing and returns the stored
    // position.
    auto [position, inserted] = indices_.try_emplace(std::move(key), warnings_.size());
    if (!inserted) {
        // The first message recorded for a finding is the one kept.
        ++warnings_[position->second].count;
        return;
    }
    SlideWarning warning;
    warning.code = code;
    warning.part = std::move(part);
    warning.element = std::move(element);
    warning.message = std::move(message);
    // The first occurrence counts as one, so the counts of all warnings add up to the number of
    // findings recorded.
    warning.count = 1;
    warning.feature = std::move(feature);
    warning.slideID = std::move(slideID);
    warning.elementID = std::move(elementID);
    // Warnings are only ever appended, never removed or reordered, and the positions held in
    // indices_ depend on that.
    warnings_.push_back(std::move(warning));
}

// ---- Diagnostics ---------------------------------------------------------------------------

std::string_view rawValue(DiagnosticStage stage) { return stageNames[static_cast<std::size_t>(stage)]; }
std::string_view rawValue(DiagnosticSeverity severity) { return severityNames[static_cast<std::size_t>(severity)]; }
std::string_view rawValue(DiagnosticAction action) { return actionNames[static_cast<std::size_t>(action)]; }

std::optional<DiagnosticStage> diagnosticStageFromRawValue(std::string_view raw) {
    return fromRaw<DiagnosticStage>(stageNames, raw);
}
std::optional<DiagnosticSeverity> diagnosticSeverityFromRawValue(std::string_view raw) {
    return fromRaw<DiagnosticSeverity>(severityNames, raw);
}
std::optional<DiagnosticAction> diagnosticActionFromRawValue(std::string_view raw) {
    return fromRaw<DiagnosticAction>(actionNames, raw);
}

// Copies the finding and adds what a warning lacks. The stage comes from the caller, the severity
// is fixed to warning, and the action follows from the code, with the feature deciding in one
// case.
SlideDiagnostic SlideDiagnostic::fromWarning(const SlideWarning& warning, DiagnosticStage stage) {
    using Code = SlideWarning::Code;
    SlideDiagnostic diagnostic;
    // Warning and diagnostic share one spelling: a notesOmitted warning becomes a diagnostic whose
    // code is the text "notesOmitted".
    diagnostic.code = DiagnosticCode(std::string(rawValue(warning.code)));
    diagnostic.feature = warning.feature;
    diagnostic.severity = DiagnosticSeverity::warning;
    diagnostic.stage = stage;
    // Covers all seven codes without a default label, so a new code also needs its action chosen
    // here.
    switch (warning.code) {
        case Code::unsupportedContent: diagnostic.action = DiagnosticAction::preserved; break;
        case Code::uninterpretedFormatting: diagnostic.action = DiagnosticAction::unresolved; break;
        // The only code whose action depends on the feature: SEC-006 gives unverified, while
        // another feature or none gives preserved. The optional is tested before it is
        // dereferenced, so a warning without a feature takes the second branch.
        case Code::unsupportedPart:
            // A digital signature is carried but never verified.
            diagnostic.action = warning.feature && warning.feature->rawValue == "SEC-006"
                                    ? DiagnosticAction::unverified
                                    : DiagnosticAction::preserved;
            break;
        case Code::notesOmitted: diagnostic.action = DiagnosticAction::omitted; break;
        case Code::macrosPreserved: diagnostic.action = DiagnosticAction::preserved; break;
        case Code::rewrittenContent: diagnostic.action = DiagnosticAction::rewritten; break;
        case Code::orphanedParts: diagnostic.action = DiagnosticAction::retainedUnreferenced; break;
    }
    // Filled by position, so the order has to follow the member order of DiagnosticLocation. Part
    // and element are both strings, and swapping them would still compile.
    diagnostic.location = DiagnosticLocation{warning.part, warning.element, warning.slideID, warning.elementID};
    diagnostic.count = warning.count;
    diagnostic.message = warning.message;
    return diagnostic;
}

// Gives one diagnostic per warning in the same order, all with the same stage. Repeats stay folded
// in the count, so a warning with count 3 becomes one diagnostic with count 3, and an empty list
// gives an empty result.
std::vector<SlideDiagnostic> diagnosticsFromWarnings(const std::vector<SlideWarning>& warnings, DiagnosticStage stage) {
    std::vector<SlideDiagnostic> diagnostics;
    diagnostics.reserve(warnings.size());
    for (const SlideWarning& warning : warnings) diagnostics.push_back(SlideDiagnostic::fromWarning(warning, stage));
    return diagnostics;
}

}  // namespace quillary::slides

// ---- JSON ----------------------------------------------------------------------------------

namespace quillary::json {

namespace {

// Shared by the five enum codecs, each passing its own parser and the type name to show. Text the
// parser rejects raises dataCorrupted; "pdf" for a format reads "Cannot initialize
// PresentationFormat from invalid String value pdf".
template <class Enum>
Enum decodeEnum(const Json& value, std::optional<Enum> (*parse)(std::string_view), std::string_view typeName) {
    std::string raw = Codec<std::string>::decode(value);
    if (auto result = parse(raw)) return *result;
    throw Error(ErrorKind::dataCorrupted,
                "Cannot initialize " + std::string(typeName) + " from invalid String value " + raw);
}

}  // namespace

// Wraps the decoded string without checking it against a list of known ids, unlike the enum
// codecs, where unknown text is an error.
slides::FeatureID Codec<slides::FeatureID, void>::decode(const Json& value) {
    return slides::FeatureID(Codec<std::string>::decode(value));
}
Json Codec<slides::FeatureID, void>::encode(const slides::FeatureID& value) { return Json(value.rawValue); }

slides::PresentationFormat Codec<slides::PresentationFormat, void>::decode(const Json& value) {
    return decodeEnum<slides::PresentationFormat>(value, slides::presentationFormatFromRawValue, "PresentationFormat");
}
Json Codec<slides::PresentationFormat, void>::encode(slides::PresentationFormat value) {
    return Json(std::string(slides::rawValue(value)));
}

slides::SlideWarning::Code Codec<slides::SlideWarning::Code, void>::decode(const Json& value) {
    return decodeEnum<slides::SlideWarning::Code>(value, slides::warningCodeFromRawValue, "SlideWarning.Code");
}
Json Codec<slides::SlideWarning::Code, void>::encode(slides::SlideWarning::Code value) {
    return Json(std::string(slides::rawValue(value)));
}

// The strings are the JSON keys and the pointers say which member each one fills. The three
// std::optional members are declared optional and the rest required, including count, although the
// struct gives it a default of 1.
constexpr auto slideWarningFields = fields(
    field::required("code", &slides::SlideWarning::code), field::required("part", &slides::SlideWarning::part),
    field::required("element", &slides::SlideWarning::element),
    field::required("message", &slides::SlideWarning::message), field::required("count", &slides::SlideWarning::count),
    field::optional("feature", &slides::SlideWarning::feature),
    field::optional("slideID", &slides::SlideWarning::slideID),
    field::optional("elementID", &slides::SlideWarning::elementID));
// Supplies the decode and encode that the header declares for this struct, so the field list has
// to be defined before it.
QUILLARY_JSON_FIELD_CODEC(slides::SlideWarning, slideWarningFields)

slides::DiagnosticCode Codec<slides::DiagnosticCode, void>::decode(const Json& value) {
    // Takes the text as it is, with no lookup among the warning codes, so a diagnostic code need
    // not be one of the names above.
    return slides::DiagnosticCode(Codec<std::string>::decode(value));
}
Json Codec<slides::DiagnosticCode, void>::encode(const slides::DiagnosticCode& value) { return Json(value.rawValue); }

slides::DiagnosticStage Codec<slides::DiagnosticStage, void>::decode(const Json& value) {
    return decodeEnum<slides::DiagnosticStage>(value, slides::diagnosticStageFromRawValue, "DiagnosticStage");
}
Json Codec<slides::DiagnosticStage, void>::encode(slides::DiagnosticStage value) {
    return Json(std::string(slides::rawValue(value)));
}

slides::DiagnosticSeverity Codec<slides::DiagnosticSeverity, void>::decode(const Json& value) {
    return decodeEnum<slides::DiagnosticSeverity>(value, slides::diagnosticSeverityFromRawValue, "DiagnosticSeverity");
}
Json Codec<slides::DiagnosticSeverity, void>::encode(slides::DiagnosticSeverity value) {
    return Json(std::string(slides::rawValue(value)));
}

slides::DiagnosticAction Codec<slides::DiagnosticAction, void>::decode(const Json& value) {
    return decodeEnum<slides::DiagnosticAction>(value, slides::diagnosticActionFromRawValue, "DiagnosticAction");
}
Json Codec<slides::DiagnosticAction, void>::encode(slides::DiagnosticAction value) {
    return Json(std::string(slides::rawValue(value)));
}

// The third key is "sourceElement", whereas a warning stores the same kind of text under
// "element". The two forms are therefore not interchangeable in JSON.
constexpr auto diagnosticLocationFields =
    fields(field::required("part", &slides::DiagnosticLocation::part),
           field::required("sourceElement", &slides::DiagnosticLocation::sourceElement),
           field::optional("slideID", &slides::DiagnosticLocation::slideID),
           field::optional("elementID", &slides::DiagnosticLocation::elementID));
QUILLARY_JSON_FIELD_CODEC(slides::DiagnosticLocation, diagnosticLocationFields)

constexpr auto slideDiagnosticFields = fields(field::required("code", &slides::SlideDiagnostic::code),
                                              field::optional("feature", &slides::SlideDiagnostic::feature),
                                              field::required("severity", &slides::SlideDiagnostic::severity),
                                              field::required("stage", &slides::SlideDiagnostic::stage),
                                              field::required("action", &slides::SlideDiagnostic::action),
                                              field::required("location", &slides::SlideDiagnostic::location),
                                              field::required("count", &slides::SlideDiagnostic::count),
                                              field::required("message", &slides::SlideDiagnostic::message));
// The members go through their own codecs: the location is written by the field codec above, while
// severity, stage and action become their raw names.
QUILLARY_JSON_FIELD_CODEC(slides::SlideDiagnostic, slideDiagnosticFields)

}  // namespace quillary::json
