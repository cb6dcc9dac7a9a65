/*
 * Turns what a person does to the font and size controls into changes of one stored typography
 * record. Each edit reads the record through the getter, alters a single field and hands the whole
 * record to the setter, so the other field survives; restoring writes a record with neither field.
 * Typed text goes through the parser before it reaches the clamp, and the formatter shares the
 * parser's number format, so a size that is shown can be typed back.
 */
#include "app/web_reader/typography_controls.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/catalog/text_services.h"
#include "platform/ui/model/texts.h"

namespace quillary::web_reader {

namespace {

using catalog::ReadingTypography;

icu::Locale typographyLocale(const std::string& name) {
    return name.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(name.c_str());
}

// Null when ICU has no format to give, which both callers check. Without grouping, 1234 is written
// and read with no separator, and 12.3456 shows as 12.346.
std::unique_ptr<icu::NumberFormat> typographyNumberFormat(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(typographyLocale(locale), status));
    if (U_FAILURE(status)) return nullptr;
    format->setGroupingUsed(false);
    format->setMaximumFractionDigits(3);
    return format;
}

}  // namespace

TypographyControls::TypographyControls(Getter get, Setter set) : get_(std::move(get)), set_(std::move(set)) {}

std::string TypographyControls::selectedFamily() const { return typography().fontFamily.value_or(std::string()); }

void TypographyControls::chooseFamily(std::string_view family) {
    ReadingTypography value = typography();
    value.fontFamily = family.empty() ? std::nullopt : std::optional<std::string>(family);
    store(std::move(value));
}

// Counting down from 9 gives 7, which the clamp brings back to 8.
void TypographyControls::decrease() {
    ReadingTypography value = typography();
    value.fontSize = ReadingTypography::clampedSize(value.effectiveSize() - sizeStep);
    store(std::move(value));
}

void TypographyControls::increase() {
    ReadingTypography value = typography();
    value.fontSize = ReadingTypography::clampedSize(value.effectiveSize() + sizeStep);
    store(std::move(value));
}

void TypographyControls::commitSize(double size) {
    ReadingTypography value = typography();
    value.fontSize = ReadingTypography::clampedSize(size);
    store(std::move(value));
}

bool TypographyControls::commitSizeText(std::string_view text, const std::string& locale) {
    const std::optional<double> size = parsedSize(text, locale);
    if (!size) return false;
    commitSize(*size);
    return true;
}

void TypographyControls::slide(double value) {
    ReadingTypography typography = this->typography();
    // Rounded before the clamp, so a value of 20.4 stores 20.
    typography.fontSize = ReadingTypography::clampedSize(std::round(value));
    store(std::move(typography));
}

void TypographyControls::restore() { store(ReadingTypography()); }

std::string TypographyControls::originalFontTitle() { return ui::text("Original Font"); }

std::vector<std::string> TypographyControls::fontChoices(std::vector<std::string> families) {
    std::erase_if(families, [](const std::string& family) { return family.empty(); });
    std::sort(families.begin(), families.end(), [](const std::string& a, const std::string& b) {
        // The localized order can call two different spellings equal; the byte comparison then
        // decides, so only identical names tie and they end up side by side for unique().
        const std::weak_ordering order = catalog::compareLocalizedStandard(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    families.erase(std::unique(families.begin(), families.end()), families.end());
    // Put in after sorting, so index 0 stands for no family whatever the names are.
    families.insert(families.begin(), originalFontTitle());
    return families;
}

std::string TypographyControls::formattedSize(double size, const std::string& locale) {
    std::string text;
    if (const auto format = typographyNumberFormat(locale)) {
        icu::UnicodeString formatted;
        format->format(size, formatted);
        formatted.toUTF8String(text);
    }
    return text;
}

std::optional<double> TypographyControls::parsedSize(std::string_view text, const std::string& locale) {
    const auto format = typographyNumberFormat(locale);
    if (!format) return std::nullopt;
    icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    input.trim();
    // A failed parse leaves the position at 0, which would equal an empty text's length, so blank
    // input is turned away here.
    if (input.isEmpty()) return std::nullopt;
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(input, result, position);
    // The whole text must be the number: "12abc" is no size.
    if (position.getIndex() != input.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // A text such as 18 parses to an integer, which getDouble() converts.
    const double value = result.getDouble(status);
    if (U_FAILURE(status)) return std::nullopt;
    return value;
}

}  // namespace quillary::web_reader
