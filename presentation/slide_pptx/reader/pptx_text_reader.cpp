// DrawingML text: bodies, paragraphs, runs, hyperlinks, fields and list styles, read as written.
// Inheritance from list styles, placeholders, masters and the theme is left to the layout engine.

#include <cmath>
#include <string>
#include <utility>

#include "base/async/cancellation.h"
#include "base/uuid.h"
#include "presentation/slide_core/model/text_fields.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

using pptx::kKeptElementMessage;

// Turns a DrawingML text body into paragraphs of runs. readTextBody drives the work: it reads each
// paragraph's properties, then makes a TextRun from each run, field and line break in document
// order, with readRunProperties for the style and readHyperlink for links on runs and fields.
// readStyleLevel pairs the same paragraph and run readers for list levels and fields. Readers that
// take a node pointer accept null and return an empty style or nullopt, so callers pass an absent
// child straight in. Formatting that the model cannot hold adds a warning, and the text around it
// is still read.
std::optional<std::string> text(std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// A field id is a UUID, usually written in braces.
bool isFieldID(std::string_view id) {
    while (!id.empty() && (id.front() == '{' || id.front() == '}')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '{' || id.back() == '}')) id.remove_suffix(1);
    return UUID::parse(id).has_value();
}

}  // namespace

// ---- Bodies and paragraphs ---------------------------------------------------------------------

TextBody PPTXReader::readTextBody(const MarkupNode& textBody, const RelationshipMap& relationships,
                                  std::string_view part) const {
    TextBody body;
    const MarkupNodePtr bodyProperties = textBody.childNamed("bodyPr");
    for (const MarkupNodePtr& paragraphNode : textBody.childrenNamed("p")) {
        // Needed besides the check per child, because a body of many empty paragraphs would not
        // reach the inner one.
        checkCancellation();
        Paragraph paragraph;
        const MarkupNodePtr paragraphProperties = paragraphNode->childNamed("pPr");
        paragraph.style = readParagraphProperties(paragraphProperties.get(), part);
        for (const auto& entry : paragraphNode->content()) {
            const MarkupNode* child = entry.nodePointer();
            if (!child) continue;
            checkCancellation();
            // Elements from other namespaces get an empty name and so fall to the warning branch,
            // whatever they are called.
            const std::string_view name = child->isDrawingML() ? child->name() : std::string_view();
            if (name == "r" || name == "fld") {
                TextRun run;
                // A run without a t element keeps empty text and is still added, so its style and
                // link are not lost.
                if (const MarkupNodePtr characters = child->childNamed("t")) run.text = characters->textContent();
                const MarkupNodePtr runProperties = child->childNamed("rPr");
                run.style = readRunProperties(runProperties.get(), part);
                run.link = readHyperlink(runProperties.get(), relationships, part);
                if (name == "fld") {
                    TextField field;
                    field.id = std::string(child->attribute("id").value_or(""));
                    field.type = std::string(child->attribute("type").value_or(""));
                    // The text stored in the file is held in the field as well as in the run, so
                    // the last shown value remains available without evaluating the field.
                    field.cachedText = run.text;
                    if (const MarkupNodePtr fieldProperties = child->childNamed("pPr"))
                        field.paragraphStyle = readStyleLevel(*fieldProperties, part);
                    // Either an ID that is no UUID or an unsupported type triggers the warning.
                    // The field is attached to the run in both cases.
                    if (!isFieldID(field.id) || !TextFieldEvaluator::supportedTypes().contains(field.type))
                        warn(SlideWarning::Code::unsupportedContent, part, "fld",
                             "不正または未対応のフィールドをキャッシュ付きで保持します", FeatureID("TXT-020"));
                    run.field = std::move(field);
                }
                paragraph.runs.push_back(std::move(run));
            } else if (name == "br") {
                TextRun run;
                // A line break becomes a run of its own holding a newline, which lets it carry its
                // own character properties, such as a size that differs from the text around it.
                run.text = "\n";
                run.style = readRunProperties(child->childNamed("rPr").get(), part);
                paragraph.runs.push_back(std::move(run));
            } else if (name != "pPr" && name != "endParaRPr") {
                warn(SlideWarning::Code::unsupportedContent, part, child->name(), kKeptElementMessage);
            }
        }
        // Set only if the paragraph has pPr, whereas endTextStyle is assigned for each paragraph
        // and is an empty style when endParaRPr is absent.
        if (paragraphProperties)
            paragraph.defaultTextStyle = readRunProperties(paragraphProperties->childNamed("defRPr").get(), part);
        paragraph.endTextStyle = readRunProperties(paragraphNode->childNamed("endParaRPr").get(), part);
        body.paragraphs.push_back(std::move(paragraph));
    }

    if (bodyProperties) {
        body.insets = pptx::readInsets(*bodyProperties, "lIns", "tIns", "rIns", "bIns");
        for (const auto& attribute : bodyProperties->attributes()) {
            const std::string_view key = attribute.key();
            // The four insets, anchor and wrap are the attributes this function reads; each other
            // attribute gets a warning under its own name.
            if (key != "lIns" && key != "rIns" && key != "tIns" && key != "bIns" && key != "anchor" && key != "wrap")
                warn(SlideWarning::Code::uninterpretedFormatting, part, key,
                     "テキスト領域の追加属性を原本で保持します");
        }
        for (const auto& entry : bodyProperties->content())
            if (const MarkupNode* child = entry.nodePointer())
                warn(SlideWarning::Code::uninterpretedFormatting, part, child->name(), kKeptElementMessage);
        body.verticalAlignment = verticalAlignmentFromRawValue(bodyProperties->attribute("anchor").value_or(""));
        // An absent wrap leaves the field untouched, so "not stated" stays apart from a stated
        // value. "none" gives false and anything else, such as "square", gives true.
        if (const auto wrap = bodyProperties->attribute("wrap")) body.wrap = *wrap != "none";
    }

    const MarkupNodePtr listStyle = textBody.childNamed("lstStyle");
    // An lstStyle without child elements says nothing, so it is treated like a missing one.
    if (listStyle && !listStyle->childElements().empty()) body.listStyle = readListStyle(listStyle.get(), part);
    return body;
}

// Maps a click link to an external target or to a slide path. Any other relationship, or an ID
// that is not found, gives a warning and nullopt, and the caller keeps the run's text.
std::optional<Link> PPTXReader::readHyperlink(const MarkupNode* runProperties, const RelationshipMap& relationships,
                                              std::string_view part) const {
    if (!runProperties) return std::nullopt;
    const MarkupNodePtr click = runProperties->childNamed("hlinkClick");
    if (!click) return std::nullopt;
    const auto id = click->relationshipAttribute("id");
    // An action-only link (a jump to the next slide, a macro) names no relationship, or names the
    // empty one.
    if (!id || id->empty()) return std::nullopt;
    const Relationship* relationship = relationships.find(*id);
    // A link to nowhere loses the link, never the text.
    if (relationship && relationship->isExternal()) return Link::external(relationship->target);
    // Tested after the external case, so a relationship of type "slide" with an external target
    // has already been returned as an external link.
    if (relationship && relationship->type == "slide") return Link::slide(*relationship->path);
    warn(SlideWarning::Code::unsupportedContent, part, "hlinkClick", kKeptElementMessage);
    return std::nullopt;
}

// ---- Character and paragraph formatting --------------------------------------------------------

TextStyle PPTXReader::readRunProperties(const MarkupNode* node, std::string_view part) const {
    TextStyle style = emptyTextStyle();
    if (!node) return style;

    // A missing font element and one without a typeface both give nullopt. Theme names such as
    // "+mn-lt" pass through as written.
    auto typeface = [&](std::string_view child) -> std::optional<std::string> {
        const MarkupNodePtr font = node->childNamed(child);
        return font ? text(font->attribute("typeface")) : std::nullopt;
    };
    style.font.family = typeface("latin");
    style.font.eastAsianFamily = typeface("ea");
    style.font.complexScriptFamily = typeface("cs");
    bool infiniteSize = false;
    if (const auto size = node->attribute("sz")) {
        if (const auto value = pptx::parseDecimal(*size)) {
            // Sizes are written in hundredths of a point, so 1800 becomes 18. Text that is no
            // number leaves the size unset without a warning.
            const double points = *value / pptx::kHundredthsPerPoint;
            // An overlarge number can parse to infinity, which would upset later layout
            // arithmetic. The size then stays unset and the flag leads to one warning at the end.
            if (std::isfinite(points))
                style.font.size = points;
            else
                infiniteSize = true;
        }
    }

    style.bold = pptx::onUnlessCleared(node->attribute("b"));
    style.italic = pptx::onUnlessCleared(node->attribute("i"));
    const auto underline = node->attribute("u");
    // "none" writes an explicit false, which differs from saying nothing about underlining.
    if (underline) style.underline = *underline != "none";
    style.color = readColor(node->childNamed("solidFill").get(), part);
    style.language = text(node->attribute("lang"));

    // The style holds just whether there is an underline, so "dbl" sets it to true and the warning
    // records that the kind was not carried over.
    if (underline && *underline != "none" && *underline != "sng")
        warn(SlideWarning::Code::uninterpretedFormatting, part, node->name(), "下線の種類を原本で保持します");
    for (const auto& attribute : node->attributes()) {
        const std::string_view key = attribute.key();
        // dirty and smtClean are editing state without effect on the look of the text, so they are
        // passed over silently.
        if (key != "sz" && key != "b" && key != "i" && key != "u" && key != "lang" && key != "dirty" &&
            key != "smtClean")
            warn(SlideWarning::Code::uninterpretedFormatting, part, key, "未対応の文字属性を原本で保持します");
    }
    for (const auto& entry : node->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        const std::string_view name = child->name();
        // hlinkClick counts as known because readTextBody hands the same node to readHyperlink.
        if (name != "latin" && name != "ea" && name != "cs" && name != "solidFill" && name != "hlinkClick")
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, kKeptElementMessage);
    }
    if (infiniteSize) warn(SlideWarning::Code::uninterpretedFormatting, part, node->name(), kKeptElementMessage);
    return style;
}

ParagraphStyle PPTXReader::readParagraphProperties(const MarkupNode* node, std::string_view part) const {
    ParagraphStyle style;
    if (!node) return style;
    style.alignment = textAlignmentFromRawValue(node->attribute("algn").value_or(""));
    style.level = pptx::parseInteger(node->attribute("lvl"));
    style.leftMargin = pptx::emuToPoints(node->attribute("marL"));
    style.indent = pptx::emuToPoints(node->attribute("indent"));

    // The three Value fields keep the spacing in whichever unit was written.
    style.lineSpacingValue = readSpacing(node->childNamed("lnSpc").get(), part);
    style.spaceBeforeValue = readSpacing(node->childNamed("spcBef").get(), part);
    style.spaceAfterValue = readSpacing(node->childNamed("spcAft").get(), part);
    // The plain fields hold one unit each: a fraction for line spacing, points for the space
    // before and after. A line spacing of 90000 gives 0.9 in lineSpacing, while one in points is
    // found in lineSpacingValue alone.
    if (style.lineSpacingValue)
        if (const auto* percentage = std::get_if<TextSpacing::Percentage>(&style.lineSpacingValue->content))
            style.lineSpacing = percentage->value;
    if (style.spaceBeforeValue)
        if (const auto* points = std::get_if<TextSpacing::Points>(&style.spaceBeforeValue->content))
            style.spaceBefore = points->value;
    if (style.spaceAfterValue)
        if (const auto* points = std::get_if<TextSpacing::Points>(&style.spaceAfterValue->content))
            style.spaceAfter = points->value;

    // buNone wins over the others. A buChar without its char falls through to buAutoNum, and if
    // nothing fits the bullet stays unset, which differs from an explicit none.
    if (node->childNamed("buNone")) {
        style.bullet = Bullet::none();
    } else if (const MarkupNodePtr character = node->childNamed("buChar"); character && character->attribute("char")) {
        style.bullet = Bullet::character(std::string(*character->attribute("char")));
    } else if (const MarkupNodePtr numbered = node->childNamed("buAutoNum"); numbered && numbered->attribute("type")) {
        style.bullet = Bullet::numbered(std::string(*numbered->attribute("type")),
                                        pptx::parseInteger(numbered->attribute("startAt")).value_or(1));
    }

    for (const auto& entry : node->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        const std::string_view name = child->name();
        // defRPr holds character properties, which the callers read themselves, so it is not
        // reported here.
        if (name != "defRPr" && name != "lnSpc" && name != "spcBef" && name != "spcAft" && name != "buNone" &&
            name != "buChar" && name != "buAutoNum")
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, kKeptElementMessage);
    }
    for (const auto& attribute : node->attributes()) {
        const std::string_view key = attribute.key();
        if (key != "algn" && key != "lvl" && key != "marL" && key != "indent")
            warn(SlideWarning::Code::uninterpretedFormatting, part, key, "段落属性を原本に保持します");
    }
    return style;
}

// Tries points first, then percentage, and moves on if the first value is unreadable. A missing
// node is silent; a node that yields neither unit gives a warning.
std::optional<TextSpacing> PPTXReader::readSpacing(const MarkupNode* node, std::string_view part) const {
    if (!node) return std::nullopt;
    if (const MarkupNodePtr points = node->childNamed("spcPts"))
        if (auto value = pptx::hundredthsToPoints(points->attribute("val"))) return TextSpacing::points(*value);
    if (const MarkupNodePtr percentage = node->childNamed("spcPct"))
        if (auto value = pptx::percentageToFraction(percentage->attribute("val")))
            return TextSpacing::percentage(*value);
    warn(SlideWarning::Code::uninterpretedFormatting, part, node->name(), "間隔の値または単位が未解決です",
         FeatureID("TXT-009"));
    return std::nullopt;
}

TextStyleLevel PPTXReader::readStyleLevel(const MarkupNode& paragraphProperties, std::string_view part) const {
    TextStyleLevel level;
    level.paragraph = readParagraphProperties(&paragraphProperties, part);
    level.text = readRunProperties(paragraphProperties.childNamed("defRPr").get(), part);
    return level;
}

std::optional<TextListStyle> PPTXReader::readListStyle(const MarkupNode* node, std::string_view part) const {
    if (!node) return std::nullopt;
    TextListStyle listStyle;
    for (int level = 1; level <= 9; ++level) {
        // Element names count from 1 but keys from 0, in line with the lvl attribute of a
        // paragraph: lvl1pPr is stored under 0 and lvl9pPr under 8. Levels that are not written
        // get no entry.
        if (const MarkupNodePtr properties = node->childNamed("lvl" + std::to_string(level) + "pPr"))
            listStyle.levels.emplace(level - 1, readStyleLevel(*properties, part));
    }
    for (const auto& entry : node->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        const std::string_view name = child->name();
        // The length test comes first, so name[3] is within range. "lvl3pPr" has seven characters
        // and passes; "lvl10pPr" has eight and is reported.
        const bool isLevel =
            name.size() == 7 && name.starts_with("lvl") && name.ends_with("pPr") && name[3] >= '1' && name[3] <= '9';
        if (name != "defPPr" && !isLevel)
            warn(SlideWarning::Code::uninterpretedFormatting, part, name, kKeptElementMessage);
    }
    if (const MarkupNodePtr defaults = node->childNamed("defPPr"))
        listStyle.defaultStyle = readStyleLevel(*defaults, part);
    return listStyle;
}

}  // namespace quillary::slides
