/*
 * Works out the text that slide number and date fields display. evaluate checks the field's id and
 * type first, then the locale, date and time zone of the context, and calls formatDate once all of
 * them hold; a check that fails returns the cached text through cached().
 * Presentation::slideNumber also lives here, as it computes the number that a context carries for
 * "slidenum" fields. The codecs at the end store the context and the result as JSON.
 */
#include "presentation/slide_core/model/text_fields.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/uuid.h"
#include "presentation/slide_core/model/model_json_support.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

namespace {

constexpr const char* invalidFieldMessage = "不正なフィールドのキャッシュを使用します";
constexpr const char* unknownTypeMessage = "未知のフィールド種別のキャッシュを使用します: ";
// Shared by all failures of the date path, so the message alone does not tell whether locale,
// calendar, date or time zone was the cause.
constexpr const char* dateContextMessage = "日時・言語・暦・タイムゾーンを評価できません";

// Patterns are ICU date patterns: with an English locale, 14:07 on 5 March 2024 gives "03/05/2024
// 2:07 PM" for "datetime8". Plain "datetime" is left out on purpose of the lookup: evaluate admits
// it by name, and formatDate then takes the locale's own short style.
const std::map<std::string, std::string, std::less<>>& datePatterns() {
    static const std::map<std::string, std::string, std::less<>> patterns{
        {"datetime1", "MM/dd/yyyy"},
        {"datetime2", "EEEE, MMMM dd, yyyy"},
        {"datetime3", "dd MMMM yyyy"},
        {"datetime4", "MMMM dd, yyyy"},
        {"datetime5", "dd-MMM-yy"},
        {"datetime6", "MMMM yy"},
        {"datetime7", "MMM-yy"},
        {"datetime8", "MM/dd/yyyy h:mm a"},
        {"datetime9", "MM/dd/yyyy h:mm:ss a"},
        {"datetime10", "HH:mm"},
        {"datetime11", "HH:mm:ss"},
        {"datetime12", "h:mm a"},
        {"datetime13", "h:mm:ss a"},
        {"datetimeFigureOut", "MM/dd/yyyy"},
    };
    return patterns;
}

// The shared way out for a field that is not evaluated. Callers tell the outcomes apart by the
// diagnostics, which are empty on success, so a new refusal in evaluate has to return through here
// too.
TextFieldEvaluation cached(const TextField& field, std::string reason) {
    SlideDiagnostic diagnostic;
    diagnostic.code = DiagnosticCode("fieldNotEvaluated");
    diagnostic.feature = FeatureID("TXT-020");
    diagnostic.severity = DiagnosticSeverity::warning;
    diagnostic.stage = DiagnosticStage::read;
    diagnostic.action = DiagnosticAction::unresolved;
    diagnostic.location = DiagnosticLocation{"", "fld", std::nullopt, std::nullopt};
    diagnostic.count = 1;
    diagnostic.message = std::move(reason);
    return TextFieldEvaluation{field.cachedText, {std::move(diagnostic)}};
}

// Strips any run of braces at either end before parsing, so an id in braces and the same id
// without them are both accepted. An id made of braces alone becomes empty before it reaches the
// parser.
bool hasUUIDIdentifier(std::string_view id) {
    while (!id.empty() && (id.front() == '{' || id.front() == '}')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '{' || id.back() == '}')) id.remove_suffix(1);
    return UUID::parse(id).has_value();
}

// Accepts ICU identifiers ("ja_JP", "ja_JP@calendar=japanese") and BCP 47 tags ("ja-JP").
std::optional<icu::Locale> makeLocale(const std::string& identifier) {
    if (identifier.empty()) return std::nullopt;
    // A hyphen without "_" or "@" marks a language tag. "ja_JP@calendar=japanese" skips this
    // branch, and a tag that ICU refuses falls through to the plain constructor below.
    if (identifier.find('-') != std::string::npos && identifier.find('_') == std::string::npos &&
        identifier.find('@') == std::string::npos) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale tagged = icu::Locale::forLanguageTag(identifier, status);
        if (U_SUCCESS(status) && !tagged.isBogus()) return tagged;
    }
    icu::Locale locale(identifier.c_str());
    if (locale.isBogus()) return std::nullopt;
    return locale;
}

// Asks ICU which calendar the locale selects. "ja_JP" selects the Gregorian one, while
// "ja_JP@calendar=japanese" does not, and its fields keep their cached text. A calendar that
// cannot be created counts as not Gregorian.
bool usesGregorianCalendar(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
    if (U_FAILURE(status) || !calendar) return false;
    return std::strcmp(calendar->getType(), "gregorian") == 0;
}

std::unique_ptr<icu::TimeZone> makeTimeZone(const std::string& identifier) {
    if (identifier.empty()) return nullptr;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
    if (!zone) return nullptr;
    icu::UnicodeString id;
    zone->getID(id);
    // Unknown identifiers come back as the unknown zone instead of failing.
    if (id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
    return zone;
}

std::optional<std::string> formatDate(const std::string& type, const icu::Locale& locale, const icu::TimeZone& zone,
                                      Date date) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter;
    auto pattern = datePatterns().find(type);
    if (pattern != datePatterns().end()) {
        // The pattern fixes the order of the parts, while the locale still supplies month names,
        // weekday names and the AM/PM marks.
        formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern->second), locale,
                                                            status);
    } else {
        // Reached for "datetime" alone, since evaluate has turned away other types without a
        // pattern. This factory takes no status and reports failure by a null result, hence the
        // null test below.
        formatter.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort,
                                                                locale));
    }
    if (U_FAILURE(status) || !formatter) return std::nullopt;
    // The clone is owned by the new calendar, so the caller's zone is left untouched.
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.clone(), locale, status);
    if (U_FAILURE(status)) return std::nullopt;
    // adoptCalendar takes ownership, which is why the unique_ptr is released here and not before
    // the status check.
    formatter->adoptCalendar(calendar.release());
    formatter->setTimeZone(zone);

    icu::UnicodeString text;
    // ICU counts milliseconds since 1970 and unixTime gives seconds, so 1.5 becomes 1500.
    formatter->format(static_cast<UDate>(date.unixTime() * 1000.0), text, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

// Lists 16 types: thirteen numbered ones and three more. evaluate does not consult this set but
// decides by datePatterns and two literal names, so a new type has to be added in both places.
const std::set<std::string, std::less<>>& TextFieldEvaluator::supportedTypes() {
    static const std::set<std::string, std::less<>> types = [] {
        std::set<std::string, std::less<>> result;
        for (int i = 1; i <= 13; ++i) result.insert("datetime" + std::to_string(i));
        result.insert("slidenum");
        result.insert("datetime");
        result.insert("datetimeFigureOut");
        return result;
    }();
    return types;
}

TextFieldEvaluation TextFieldEvaluator::evaluate(const TextField& field, const TextFieldContext& context) {
    // The identifier is checked first: a malformed field is never evaluated.
    if (!hasUUIDIdentifier(field.id)) return cached(field, invalidFieldMessage);
    if (field.type.empty()) return cached(field, invalidFieldMessage);
    // Decided before the locale and zone are looked at, so a slide number is evaluated even when
    // the context has neither.
    if (field.type == "slidenum") return TextFieldEvaluation{std::to_string(context.slideNumber), {}};
    if (field.type != "datetime" && !datePatterns().contains(field.type))
        return cached(field, unknownTypeMessage + field.type);

    std::optional<icu::Locale> locale = makeLocale(context.localeIdentifier);
    // Order matters: the locale is dereferenced by the calendar test, which the first half
    // protects.
    if (!locale || !usesGregorianCalendar(*locale)) return cached(field, dateContextMessage);
    // NaN and the infinities name no moment in time, so they are stopped before formatting.
    if (!std::isfinite(context.date.secondsSinceReferenceDate)) return cached(field, dateContextMessage);
    std::unique_ptr<icu::TimeZone> zone = makeTimeZone(context.timeZoneIdentifier);
    if (!zone) return cached(field, dateContextMessage);

    std::optional<std::string> text = formatDate(field.type, *locale, *zone, context.date);
    if (!text) return cached(field, dateContextMessage);
    return TextFieldEvaluation{std::move(*text), {}};
}

// Scans the whole list instead of stopping at the first match, because a repeated id has to be
// noticed. The position counts from 0: the third slide has position 2 and shows 3 by default, or 7
// when firstSlideNumber is 5.
std::int64_t Presentation::slideNumber(std::string_view slideID) const {
    std::size_t matches = 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        if (slides[i].id == slideID) {
            ++matches;
            position = i;
        }
    }
    if (matches != 1) throw SlideError::invalidModel("番号対象のスライドIDが不在または重複しています");
    std::int64_t number = 0;
    // firstSlideNumber may be any 64-bit value, and signed overflow is undefined in C++, so the
    // addition is checked rather than tested afterwards.
    if (__builtin_add_overflow(static_cast<std::int64_t>(position), firstSlideNumber.value_or(1), &number))
        throw SlideError::invalidModel("スライド番号の範囲外");
    return number;
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

constexpr auto textFieldContextFields = fields(
    field::required("slideNumber", &TextFieldContext::slideNumber), field::required("date", &TextFieldContext::date),
    field::required("localeIdentifier", &TextFieldContext::localeIdentifier),
    field::required("timeZoneIdentifier", &TextFieldContext::timeZoneIdentifier));
QUILLARY_JSON_FIELD_CODEC(TextFieldContext, textFieldContextFields)

constexpr auto textFieldEvaluationFields = fields(field::required("text", &TextFieldEvaluation::text),
                                                  field::required("diagnostics", &TextFieldEvaluation::diagnostics));
// Both keys are required; an evaluated field is expressed by an empty diagnostics list.
QUILLARY_JSON_FIELD_CODEC(TextFieldEvaluation, textFieldEvaluationFields)

}  // namespace quillary::json
