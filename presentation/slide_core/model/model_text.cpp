#include "presentation/slide_core/model/model_text.h"

#include <charconv>

#include "presentation/slide_core/model/model_json_support.h"

namespace quillary::slides {

namespace {

constexpr detail::RawNames<TextAlignment, 4> textAlignmentNames{{
    {TextAlignment::left, "l"},
    {TextAlignment::center, "ctr"},
    {TextAlignment::right, "r"},
    {TextAlignment::justified, "just"},
}};

constexpr detail::RawNames<VerticalAlignment, 3> verticalAlignmentNames{{
    {VerticalAlignment::top, "t"},
    {VerticalAlignment::center, "ctr"},
    {VerticalAlignment::bottom, "b"},
}};

}  // namespace

std::string_view rawValue(TextAlignment alignment) { return detail::rawName(textAlignmentNames, alignment); }
std::optional<TextAlignment> textAlignmentFromRawValue(std::string_view raw) {
    return detail::fromRawName(textAlignmentNames, raw);
}
std::string_view rawValue(VerticalAlignment alignment) { return detail::rawName(verticalAlignmentNames, alignment); }
std::optional<VerticalAlignment> verticalAlignmentFromRawValue(std::string_view raw) {
    return detail::fromRawName(verticalAlignmentNames, raw);
}

std::string_view Link::caseName() const {
    return std::holds_alternative<External>(content) ? "external" : "slide";
}

std::string_view Bullet::caseName() const {
    static constexpr std::string_view names[] = {"character", "numbered", "none"};
    return names[content.index()];
}

std::string_view TextSpacing::caseName() const {
    return std::holds_alternative<Points>(content) ? "points" : "percentage";
}

// ---- Paragraph styles -----------------------------------------------------------------------

std::optional<TextSpacing> ParagraphStyle::effectiveLineSpacing() const {
    if (lineSpacingValue) return lineSpacingValue;
    if (lineSpacing) return TextSpacing::percentage(*lineSpacing);
    return std::nullopt;
}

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
    if (overlaySpacing) {
        spacing = overlaySpacing;
        plain.reset();
    } else if (overlayPlain) {
        spacing = fromPlain(*overlayPlain);
        plain.reset();
    }
}

}  // namespace

ParagraphStyle ParagraphStyle::overlaid(const ParagraphStyle& overlay) const {
    ParagraphStyle result = *this;
    if (overlay.alignment) result.alignment = overlay.alignment;
    if (overlay.level) result.level = overlay.level;
    if (overlay.leftMargin) result.leftMargin = overlay.leftMargin;
    if (overlay.indent) result.indent = overlay.indent;
    if (overlay.bullet) result.bullet = overlay.bullet;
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
    paragraph.runs.push_back(TextRun{std::move(text), std::move(runStyle), std::nullopt, std::nullopt});
    paragraph.style = std::move(paragraphStyle);
    return paragraph;
}

TextBody TextBody::fromText(std::string_view text, const TextStyle& runStyle, std::optional<TextAlignment> alignment,
                            std::optional<Insets> insets, std::optional<VerticalAlignment> verticalAlignment) {
    TextBody body;
    ParagraphStyle paragraphStyle;
    paragraphStyle.alignment = alignment;
    std::size_t start = 0;
    while (true) {
        std::size_t newline = text.find('\n', start);
        std::string_view piece = text.substr(start, newline == std::string_view::npos ? text.npos : newline - start);
        body.paragraphs.push_back(Paragraph::fromText(std::string(piece), runStyle, paragraphStyle));
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    body.insets = insets;
    body.verticalAlignment = verticalAlignment;
    return body;
}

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

Font Codec<Font>::decode(const Json& value) {
    Font font;
    font.family = optional<std::string>(value, "family");
    font.size = optional<double>(value, "size");
    font.eastAsianFamily = optional<std::string>(value, "eastAsianFamily");
    font.complexScriptFamily = optional<std::string>(value, "complexScriptFamily");
    font.supplementalFamilies = required<std::map<std::string, std::string>>(value, "supplementalFamilies");
    return font;
}

Json Codec<Font>::encode(const Font& value) {
    Json object = Json::object();
    putOptional(object, "family", value.family);
    putOptional(object, "size", value.size);
    putOptional(object, "eastAsianFamily", value.eastAsianFamily);
    putOptional(object, "complexScriptFamily", value.complexScriptFamily);
    object["supplementalFamilies"] = json::encode(value.supplementalFamilies);
    return object;
}

TextStyle Codec<TextStyle>::decode(const Json& value) {
    TextStyle style;
    style.font = required<Font>(value, "font");
    style.bold = optional<bool>(value, "bold");
    style.italic = optional<bool>(value, "italic");
    style.underline = optional<bool>(value, "underline");
    style.color = optional<slides::Color>(value, "color");
    style.language = optional<std::string>(value, "language");
    return style;
}

Json Codec<TextStyle>::encode(const TextStyle& value) {
    Json object = Json::object();
    object["font"] = json::encode(value.font);
    putOptional(object, "bold", value.bold);
    putOptional(object, "italic", value.italic);
    putOptional(object, "underline", value.underline);
    putOptional(object, "color", value.color);
    putOptional(object, "language", value.language);
    return object;
}

Link Codec<Link>::decode(const Json& value) {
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
    return slides::detail::decodeRawName(verticalAlignmentNames, value, "VerticalAlignment");
}
Json Codec<VerticalAlignment>::encode(const VerticalAlignment& value) {
    return slides::detail::encodeRawName(verticalAlignmentNames, value);
}

Bullet Codec<Bullet>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"character", "numbered", "none"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "character") return Bullet::character(unlabelled<std::string>(view));
    if (view.name == "numbered")
        return Bullet::numbered(unlabelled<std::string>(view), labelled<std::int64_t>(view, "start"));
    if (view.name == "none") {
        slides::detail::payloadless(view);
        return Bullet::none();
    }
    slides::detail::throwUnknownCase("Bullet", view.name);
}

Json Codec<Bullet>::encode(const Bullet& value) {
    if (auto* character = std::get_if<Bullet::Character>(&value.content))
        return encodeCaseValue("character", character->character);
    if (auto* numbered = std::get_if<Bullet::Numbered>(&value.content)) {
        Json payload = Json::object();
        payload["_0"] = numbered->scheme;
        payload["start"] = numbered->start;
        return encodeCase("numbered", std::move(payload));
    }
    return encodeCase("none");
}

TextSpacing Codec<TextSpacing>::decode(const Json& value) {
    static constexpr std::string_view cases[] = {"points", "percentage"};
    CaseView view = decodeCase(value, cases);
    if (view.name == "points") return TextSpacing::points(unlabelled<double>(view));
    if (view.name == "percentage") return TextSpacing::percentage(unlabelled<double>(view));
    slides::detail::throwUnknownCase("TextSpacing", view.name);
}

Json Codec<TextSpacing>::encode(const TextSpacing& value) {
    if (auto* points = std::get_if<TextSpacing::Points>(&value.content)) return encodeCaseValue("points", points->value);
    return encodeCaseValue("percentage", std::get<TextSpacing::Percentage>(value.content).value);
}

ParagraphStyle Codec<ParagraphStyle>::decode(const Json& value) {
    requireObject(value);
    ParagraphStyle style;
    style.alignment = optional<TextAlignment>(value, "alignment");
    style.level = optional<std::int64_t>(value, "level");
    style.leftMargin = optional<double>(value, "leftMargin");
    style.indent = optional<double>(value, "indent");
    style.spaceBefore = optional<double>(value, "spaceBefore");
    style.spaceAfter = optional<double>(value, "spaceAfter");
    style.lineSpacing = optional<double>(value, "lineSpacing");
    style.lineSpacingValue = optional<TextSpacing>(value, "lineSpacingValue");
    style.spaceBeforeValue = optional<TextSpacing>(value, "spaceBeforeValue");
    style.spaceAfterValue = optional<TextSpacing>(value, "spaceAfterValue");
    style.bullet = optional<Bullet>(value, "bullet");
    return style;
}

Json Codec<ParagraphStyle>::encode(const ParagraphStyle& value) {
    Json object = Json::object();
    putOptional(object, "alignment", value.alignment);
    putOptional(object, "level", value.level);
    putOptional(object, "leftMargin", value.leftMargin);
    putOptional(object, "indent", value.indent);
    putOptional(object, "spaceBefore", value.spaceBefore);
    putOptional(object, "spaceAfter", value.spaceAfter);
    putOptional(object, "lineSpacing", value.lineSpacing);
    putOptional(object, "lineSpacingValue", value.lineSpacingValue);
    putOptional(object, "spaceBeforeValue", value.spaceBeforeValue);
    putOptional(object, "spaceAfterValue", value.spaceAfterValue);
    putOptional(object, "bullet", value.bullet);
    return object;
}

TextStyleLevel Codec<TextStyleLevel>::decode(const Json& value) {
    return TextStyleLevel{required<ParagraphStyle>(value, "paragraph"), required<TextStyle>(value, "text")};
}

Json Codec<TextStyleLevel>::encode(const TextStyleLevel& value) {
    Json object = Json::object();
    object["paragraph"] = json::encode(value.paragraph);
    object["text"] = json::encode(value.text);
    return object;
}

namespace {

// Level keys are the decimal text of the level, written the one way std::to_string writes it,
// so that every level has exactly one key.
std::int64_t decodeLevelKey(const std::string& key) {
    std::int64_t level = 0;
    auto result = std::from_chars(key.data(), key.data() + key.size(), level);
    if (result.ec != std::errc() || result.ptr != key.data() + key.size() || std::to_string(level) != key) {
        throw Error(ErrorKind::dataCorrupted, "Level key \"" + key + "\" is not a decimal integer.");
    }
    return level;
}

}  // namespace

TextListStyle Codec<TextListStyle>::decode(const Json& value) {
    TextListStyle style;
    style.defaultStyle = optional<TextStyleLevel>(value, "defaultStyle");
    const Json levels = required<Json>(value, "levels");
    atKey("levels", [&] {
        requireObject(levels);
        for (auto it = levels.begin(); it != levels.end(); ++it) {
            atKey(it.key(), [&] {
                style.levels.emplace(decodeLevelKey(it.key()), json::decode<TextStyleLevel>(it.value()));
                return 0;
            });
        }
        return 0;
    });
    return style;
}

Json Codec<TextListStyle>::encode(const TextListStyle& value) {
    Json object = Json::object();
    putOptional(object, "defaultStyle", value.defaultStyle);
    Json levels = Json::object();
    for (const auto& [level, style] : value.levels) levels[std::to_string(level)] = json::encode(style);
    object["levels"] = std::move(levels);
    return object;
}

TextField Codec<TextField>::decode(const Json& value) {
    TextField field;
    field.id = required<std::string>(value, "id");
    field.type = required<std::string>(value, "type");
    field.cachedText = required<std::string>(value, "cachedText");
    field.paragraphStyle = optional<TextStyleLevel>(value, "paragraphStyle");
    return field;
}

Json Codec<TextField>::encode(const TextField& value) {
    Json object = Json::object();
    object["id"] = value.id;
    object["type"] = value.type;
    object["cachedText"] = value.cachedText;
    putOptional(object, "paragraphStyle", value.paragraphStyle);
    return object;
}

TextRun Codec<TextRun>::decode(const Json& value) {
    TextRun run;
    run.text = required<std::string>(value, "text");
    run.style = required<TextStyle>(value, "style");
    run.link = optional<Link>(value, "link");
    run.field = optional<TextField>(value, "field");
    return run;
}

Json Codec<TextRun>::encode(const TextRun& value) {
    Json object = Json::object();
    object["text"] = value.text;
    object["style"] = json::encode(value.style);
    putOptional(object, "link", value.link);
    putOptional(object, "field", value.field);
    return object;
}

Paragraph Codec<Paragraph>::decode(const Json& value) {
    Paragraph paragraph;
    paragraph.runs = required<std::vector<TextRun>>(value, "runs");
    paragraph.style = required<ParagraphStyle>(value, "style");
    paragraph.defaultTextStyle = required<TextStyle>(value, "defaultTextStyle");
    paragraph.endTextStyle = required<TextStyle>(value, "endTextStyle");
    return paragraph;
}

Json Codec<Paragraph>::encode(const Paragraph& value) {
    Json object = Json::object();
    object["runs"] = json::encode(value.runs);
    object["style"] = json::encode(value.style);
    object["defaultTextStyle"] = json::encode(value.defaultTextStyle);
    object["endTextStyle"] = json::encode(value.endTextStyle);
    return object;
}

TextBody Codec<TextBody>::decode(const Json& value) {
    TextBody body;
    body.paragraphs = required<std::vector<Paragraph>>(value, "paragraphs");
    body.insets = optional<Insets>(value, "insets");
    body.verticalAlignment = optional<VerticalAlignment>(value, "verticalAlignment");
    body.wrap = optional<bool>(value, "wrap");
    body.listStyle = optional<TextListStyle>(value, "listStyle");
    return body;
}

Json Codec<TextBody>::encode(const TextBody& value) {
    Json object = Json::object();
    object["paragraphs"] = json::encode(value.paragraphs);
    putOptional(object, "insets", value.insets);
    putOptional(object, "verticalAlignment", value.verticalAlignment);
    putOptional(object, "wrap", value.wrap);
    putOptional(object, "listStyle", value.listStyle);
    return object;
}

}  // namespace quillary::json
