/*
 * Turns text between its forms: enumerations to raw names, plain strings to paragraphs and back,
 * layered paragraph styles to one style, and the records to and from JSON. Each enumeration has a
 * single name table that serves both the raw-value functions and the codec, so the two cannot
 * drift apart. Payload types are told apart by a case name that must read the same in `caseName`,
 * `decode` and `encode`. Plain records are described by a field list naming each key once, and a
 * body reaches the other codecs through its paragraphs, runs and list style.
 */
#include "presentation/slide_core/model/model_text.h"

#include <charconv>

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

namespace {

// A new enumerator needs a row here and a larger count. Without a row its raw name is an empty
// view. With a count larger than the number of rows, the spare entries pair the zero enumerator
// with an empty name, so an empty string would decode successfully.
constexpr detail::RawNames<TextAlignment, 4> textAlignmentNames{{
    {TextAlignment::left, "l"},
    {TextAlignment::center, "ctr"},
    {TextAlignment::right, "r"},
    {TextAlignment::justified, "just"},
}};

// "ctr" stands in both tables without conflict, since each lookup searches only the table of its
// own enumeration.
constexpr detail::RawNames<VerticalAlignment, 3> verticalAlignmentNames{{
    {VerticalAlignment::top, "t"},
    {VerticalAlignment::center, "ctr"},
    {VerticalAlignment::bottom, "b"},
}};

}  // namespace

// The view points at a string literal in the table, so it stays valid for the whole run of the
// program.
std::string_view rawValue(TextAlignment alignment) { return detail::rawName(textAlignmentNames, alignment); }
// The match is exact and case-sensitive: "ctr" gives center, while "CTR" and "center" give
// nothing. The codec, in contrast, throws on an unknown name.
std::optional<TextAlignment> textAlignmentFromRawValue(std::string_view raw) {
    return detail::fromRawName(textAlignmentNames, raw);
}
std::string_view rawValue(VerticalAlignment alignment) { return detail::rawName(verticalAlignmentNames, alignment); }
std::optional<VerticalAlignment> verticalAlignmentFromRawValue(std::string_view raw) {
    return detail::fromRawName(verticalAlignmentNames, raw);
}

// Whatever is not External is reported as "slide", so a further alternative would need its own
// branch here as well as in the codec.
std::string_view Link::caseName() const {
    return std::holds_alternative<External>(content) ? "external" : "slide";
}

// The names are indexed by the variant's position and must follow the order of its alternatives.
// Reordering those would still compile but return wrong names here, while the codec selects by
// type and would not notice.
std::string_view Bullet::caseName() const {
    static constexpr std::string_view names[] = {"character", "numbered", "none"};
    return names[content.index()];
}

std::string_view TextSpacing::caseName() const {
    return std::holds_alternative<Points>(content) ? "points" : "percentage";
}

// ---- Paragraph styles -----------------------------------------------------------------------

std::optional<TextSpacing> ParagraphStyle::effectiveLineSpacing() const {
    // The typed spacing wins when both forms are set. A plain number counts as a percentage and is
    // passed on unscaled: `lineSpacing` 90 alone gives percentage(90).
    if (lineSpacingValue) return lineSpacingValue;
    if (lineSpacing) return TextSpacing::percentage(*lineSpacing);
    return std::nullopt;
}

// Same precedence as for line spacing, but a plain number here means points: 6 gives points(6).
std::optional<TextSpacing> ParagraphStyle::effectiveSpaceBefore() const {
    if (spaceBeforeValue) return spaceBeforeValue;
    if (spaceBefore) return TextSpacing::points(*spaceBefore);
    return std::nullopt;
}

std::optional<TextSpacing> ParagraphStyle::effectiveSpaceAfter() const {
    if (spaceAfterValue) return spaceAfterValue;
    if (spaceAfter) return TextSpacing::points(*spaceAfter);
    return std::nullopt;
}

namespace {

// A spacing the overlay states in either form replaces both forms of the result.
void overlaySpacing(std::optional<double>& plain, std::optional<TextSpacing>& spacing,
                    const std::optional<double>& overlayPlain, const std::optional<TextSpacing>& overlaySpacing,
                    TextSpacing (*fromPlain)(double)) {
    // If the overlay sets both forms, its typed one wins, as in the effective getters. If it sets
    // neither, both forms of the result stay as inherited.
    if (overlaySpacing) {
        spacing = overlaySpacing;
        plain.reset();
    } else if (overlayPlain) {
        // The plain number is stored in typed form because an inherited typed value would
        // otherwise hide it. With points(12) below and a plain 6 on top, copying just the 6 would
        // leave 12 in effect; converted, the result is points(6).
        spacing = fromPlain(*overlayPlain);
        plain.reset();
    }
}

}  // namespace

// Copies this style and lets each property set in the overlay win, so in a chain the last overlay
// has priority. An absent property means "inherit" and cannot clear anything; an inherited bullet
// is switched off with an explicit `Bullet::none()`. A property added to ParagraphStyle needs a
// line here, or overlays setting it have no effect.
ParagraphStyle ParagraphStyle::overlaid(const ParagraphStyle& overlay) const {
    ParagraphStyle result = *this;
    if (overlay.alignment) result.alignment = overlay.alignment;
    if (overlay.level) result.level = overlay.level;
    if (overlay.leftMargin) result.leftMargin = overlay.leftMargin;
    if (overlay.indent) result.indent = overlay.indent;
    if (overlay.bullet) result.bullet = overlay.bullet;
    // The converter fixes the unit of a plain number and must agree with the matching effective
    // getter: percentage for line spacing, points for the space before and after.
    overlaySpacing(result.lineSpacing, result.lineSpacingValue, overlay.lineSpacing, overlay.lineSpacingValue,
                   &TextSpacing::percentage);
    overlaySpacing(result.spaceBefore, result.spaceBeforeValue, overlay.spaceBefore, overlay.spaceBeforeValue,
                   &TextSpacing::points);
    overlaySpacing(result.spaceAfter, result.spaceAfterValue, overlay.spaceAfter, overlay.spaceAfterValue,
                   &TextSpacing::points);
    return result;
}

// ---- Paragraphs and bodies ------------------------------------------------------------------

Paragraph Paragraph::fromText(std::string text, TextStyle runStyle, ParagraphStyle paragraphStyle) {
    Paragraph paragraph;
    // Empty text still yields one run, so `runStyle` is kept even for an empty paragraph. The run
    // has neither link nor field.
    paragraph.runs.push_back(TextRun{std::move(text), std::move(runStyle), std::nullopt, std::nullopt});
    paragraph.style = std::move(paragraphStyle);
    return paragraph;
}

// Yields one paragraph more than there are newlines: "a\n\nb" gives "a", "" and "b", "a\n" gives
// "a" and "", and empty text gives one empty paragraph. Every paragraph gets the same run style
// and alignment. A "\r" is not treated as a separator and stays in the text.
TextBody TextBody::fromText(std::string_view text, const TextStyle& runStyle, std::optional<TextAlignment> alignment,
                            std::optional<Insets> insets, std::optional<VerticalAlignment> verticalAlignment) {
    TextBody body;
    ParagraphStyle paragraphStyle;
    paragraphStyle.alignment = alignment;
    std::size_t start = 0;
    while (true) {
        std::size_t newline = text.find('\n', start);
        // For "ab\ncd" the first pass takes 2 characters from 0, the second takes the rest from 3.
        // After a trailing newline `start` equals the length, which substr accepts and answers
        // with an empty piece.
        std::string_view piece = text.substr(start, newline == std::string_view::npos ? text.npos : newline - start);
        body.paragraphs.push_back(Paragraph::fromText(std::string(piece), runStyle, paragraphStyle));
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    body.insets = insets;
    body.verticalAlignment = verticalAlignment;
    return body;
}

// Reverses `fromText` as far as the characters go; styles are dropped. Separators go between
// paragraphs only, so a body without paragraphs and one with a single empty paragraph both give
// "".
std::string TextBody::plainText() const {
    std::string text;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) text += '\n';
        for (const TextRun& run : paragraphs[i].runs) text += run.text;
    }
    return text;
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;
using slides::detail::labelled;
using slides::detail::unlabelled;

constexpr auto fontFields = fields(field::optional("family", &Font::family), field::optional("size", &Font::size),
                                   field::optional("eastAsianFamily", &Font::eastAsianFamily),
                                   field::optional("complexScriptFamily", &Font::complexScriptFamily),
                                   field::required("supplementalFamilies", &Font::supplementalFamilies));
QUILLARY_JSON_FIELD_CODEC(Font, fontFields)

constexpr auto textStyleFields =
    fields(field::required("font", &TextStyle::font), field::optional("bold", &TextStyle::bold),
           field::optional("italic", &TextStyle::italic), field::optional("underline", &TextStyle::underline),
           field::optional("color", &TextStyle::color), field::optional("language", &TextStyle::language));
QUILLARY_JSON_FIELD_CODEC(TextStyle, textStyleFields)

Link Codec<Link>::decode(const Json& value) {
    // A new case must be added to this list, to a branch below, to `encode` and to `caseName`.
    static constexpr std::string_view cases[] = {"external", "slide"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "external") return Link::external(unlabelled<std::string>(view));
    if (view.name == "slide") return Link::slide(unlabelled<std::string>(view));
    slides::detail::throwUnknownCase("Link", view.name);
}

Json Codec<Link>::encode(const Link& value) {
    if (auto* external = std::get_if<Link::External>(&value.content))
        return encodeCaseValue("external", external->target);
    return encodeCaseValue("slide", std::get<Link::Slide>(value.content).slideID);
}

TextAlignment Codec<TextAlignment>::decode(const Json& value) {
    return slides::detail::decodeRawName(textAlignmentNames, value, "TextAlignment");
}
Json Codec<TextAlignment>::encode(const TextAlignment& value) {
    return slides::detail::encodeRawName(textAlignmentNames, value);
}

VerticalAlignment Codec<VerticalAlignment>::decode(const Json& value) {
    // Expects a JSON string and throws a dataCorrupted error for a name missing from the table.
    return slides::detail::decodeRawName(verticalAlignmentNames, value, "VerticalAlignment");
}
Json Codec<VerticalAlignment>::encode(const VerticalAlignment& value) {
    return slides::detail::encodeRawName(verticalAlignmentNames, value);
}

// A numbered bullet: its scheme unlabelled, its first number labelled.
constexpr auto numberedBulletFields =
    fields(field::required("_0", &Bullet::Numbered::scheme), field::required("start", &Bullet::Numbered::start));

Bullet Codec<Bullet>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"character", "numbered", "none"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "character") return Bullet::character(unlabelled<std::string>(view));
    // This case carries two values, "_0" and "start", so it is read through a field list instead
    // of `unlabelled`.
    if (view.name == "numbered") return {labelled(view, numberedBulletFields)};
    if (view.name == "none") {
        // Called purely for its check that the payload is an object; the case has no value to
        // read.
        slides::detail::payloadless(view);
        return Bullet::none();
    }
    slides::detail::throwUnknownCase("Bullet", view.name);
}

Json Codec<Bullet>::encode(const Bullet& value) {
    if (auto* character = std::get_if<Bullet::Character>(&value.content))
        return encodeCaseValue("character", character->character);
    if (auto* numbered = std::get_if<Bullet::Numbered>(&value.content))
        return encodeCase("numbered", numberedBulletFields.encode(*numbered));
    return encodeCase("none");
}

TextSpacing Codec<TextSpacing>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"points", "percentage"};
    CaseView view = decodeCase(value, cases);
    // Both cases hold a bare double, so the case name alone tells 12 points from 12 percent.
    if (view.name == "points") return TextSpacing::points(unlabelled<double>(view));
    if (view.name == "percentage") return TextSpacing::percentage(unlabelled<double>(view));
    slides::detail::throwUnknownCase("TextSpacing", view.name);
}

Json Codec<TextSpacing>::encode(const TextSpacing& value) {
    if (auto* points = std::get_if<TextSpacing::Points>(&value.content)) return encodeCaseValue("points", points->value);
    return encodeCaseValue("percentage", std::get<TextSpacing::Percentage>(value.content).value);
}

// Plain and typed spacings have separate keys, so a style keeps the form it was given; only
// `overlaid` turns one into the other.
constexpr auto paragraphStyleFields = fields(
    field::optional("alignment", &ParagraphStyle::alignment), field::optional("level", &ParagraphStyle::level),
    field::optional("leftMargin", &ParagraphStyle::leftMargin), field::optional("indent", &ParagraphStyle::indent),
    field::optional("spaceBefore", &ParagraphStyle::spaceBefore),
    field::optional("spaceAfter", &ParagraphStyle::spaceAfter),
    field::optional("lineSpacing", &ParagraphStyle::lineSpacing),
    field::optional("lineSpacingValue", &ParagraphStyle::lineSpacingValue),
    field::optional("spaceBeforeValue", &ParagraphStyle::spaceBeforeValue),
    field::optional("spaceAfterValue", &ParagraphStyle::spaceAfterValue),
    field::optional("bullet", &ParagraphStyle::bullet));
QUILLARY_JSON_FIELD_CODEC(ParagraphStyle, paragraphStyleFields)

constexpr auto textStyleLevelFields =
    fields(field::required("paragraph", &TextStyleLevel::paragraph), field::required("text", &TextStyleLevel::text));
QUILLARY_JSON_FIELD_CODEC(TextStyleLevel, textStyleLevelFields)

namespace {

// Level keys are the decimal text of the level, written the one way std::to_string writes it,
// so that every level has exactly one key.
std::int64_t decodeLevelKey(const std::string& key) {
    std::int64_t level = 0;
    auto result = std::from_chars(key.data(), key.data() + key.size(), level);
    // from_chars stops at the first character it cannot use, so the end check rejects "1a"; its
    // error code covers empty and overflowing keys. Comparing with to_string then rejects "01" and
    // "-0", which parse but are not canonical. Negative levels such as "-1" pass.
    if (result.ec != std::errc() || result.ptr != key.data() + key.size() || std::to_string(level) != key) {
        throw Error(ErrorKind::dataCorrupted, "Level key \"" + key + "\" is not a decimal integer.");
    }
    return level;
}

// The styles of the levels as an object keyed by level.
struct LevelStylesCodec {
    static std::map<std::int64_t, TextStyleLevel> decode(const Json& value) {
        requireObject(value);
        std::map<std::int64_t, TextStyleLevel> levels;
        for (auto it = value.begin(); it != value.end(); ++it) {
            atKey(it.key(), [&] {
                // emplace would silently keep the first of two equal levels, which the strict key
                // check rules out for differently spelled keys. The 0 returned below is a dummy
                // result for `atKey`.
                levels.emplace(decodeLevelKey(it.key()), json::decode<TextStyleLevel>(it.value()));
                return 0;
            });
        }
        return levels;
    }
    static Json encode(const std::map<std::int64_t, TextStyleLevel>& levels) {
        Json object = Json::object();
        // Writes exactly the spelling that `decodeLevelKey` accepts, so each encoded level can be
        // read back.
        for (const auto& [level, style] : levels) object[std::to_string(level)] = json::encode(style);
        return object;
    }
};

}  // namespace

// The codec is named explicitly because the map has integer keys, while JSON object keys are
// strings. It must be defined before this list.
constexpr auto textListStyleFields = fields(field::optional("defaultStyle", &TextListStyle::defaultStyle),
                                            field::required<LevelStylesCodec>("levels", &TextListStyle::levels));
QUILLARY_JSON_FIELD_CODEC(TextListStyle, textListStyleFields)

constexpr auto textFieldFields =
    fields(field::required("id", &TextField::id), field::required("type", &TextField::type),
           field::required("cachedText", &TextField::cachedText),
           field::optional("paragraphStyle", &TextField::paragraphStyle));
QUILLARY_JSON_FIELD_CODEC(TextField, textFieldFields)

constexpr auto textRunFields =
    fields(field::required("text", &TextRun::text), field::required("style", &TextRun::style),
           field::optional("link", &TextRun::link), field::optional("field", &TextRun::field));
QUILLARY_JSON_FIELD_CODEC(TextRun, textRunFields)

constexpr auto paragraphFields =
    fields(field::required("runs", &Paragraph::runs), field::required("style", &Paragraph::style),
           field::required("defaultTextStyle", &Paragraph::defaultTextStyle),
           field::required("endTextStyle", &Paragraph::endTextStyle));
QUILLARY_JSON_FIELD_CODEC(Paragraph, paragraphFields)

constexpr auto textBodyFields =
    fields(field::required("paragraphs", &TextBody::paragraphs), field::optional("insets", &TextBody::insets),
           field::optional("verticalAlignment", &TextBody::verticalAlignment), field::optional("wrap", &TextBody::wrap),
           field::optional("listStyle", &TextBody::listStyle));
QUILLARY_JSON_FIELD_CODEC(TextBody, textBodyFields)

}  // namespace quillary::json
