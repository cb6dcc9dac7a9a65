// Text bodies and paragraphs as they inherit from the presentation's default text style, the
// master's text styles, the placeholders' list styles, sample paragraphs and theme font references.

#include <limits>
#include <string>
#include <utility>

#include "presentation/presentation_layout/decimal_integer.h"
#include "presentation/presentation_layout/pptx_inheritance.h"
#include "presentation/presentation_layout/text_style_overlay.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::layout {

using slides::Color;
using slides::ParagraphStyle;
using slides::TextSpacing;
using slides::TextStyle;

namespace text_inheritance {

// Converts DrawingML's EMU lengths to points: an inset of 91440 gives 91440 / 12700 = 7.2, which
// is also the left and right default used further down.
constexpr double emuPerPoint = 12'700;
constexpr const char* bodyCode = "layout.textBodyFormatting";


// A null element, a missing attribute and text that is not a strict integer all end as nullopt, so
// callers can pass an unchecked child() result and choose their own default with value_or.
std::optional<std::int64_t> integerAttribute(const InheritanceXML* element, std::string_view key) {
    std::optional<std::string_view> text = element ? element->attribute(key) : std::nullopt;
    return text ? strictDecimalInteger(*text) : std::nullopt;
}

// The match is exact and case-sensitive: "0", "false" and also "True" count as off.
bool isSwitchedOn(std::string_view value) { return value == "1" || value == "true" || value == "on"; }

// Levels count from 0 in the model but from 1 in element names: level 0 gives lvl1pPr and level 8
// gives lvl9pPr. There is no range check here; inheritedParagraph rejects other levels before it
// calls this.
std::string levelElementName(std::int64_t level) { return "lvl" + std::to_string(level + 1) + "pPr"; }

// The level of an XML paragraph: its pPr lvl, 0 when absent or not an integer.
std::int64_t xmlParagraphLevel(const InheritanceXML& paragraph) {
    return integerAttribute(paragraph.child("pPr"), "lvl").value_or(0);
}

bool isAutofitName(std::string_view name) { return name == "noAutofit" || name == "normAutofit" || name == "spAutoFit"; }

}  // namespace text_inheritance

// ---- Text bodies ------------------------------------------------------------------------------------

slides::TextBody PPTXInheritance::resolveTextBody(const slides::TextBody& body,
                                                  std::span<const InheritanceXML* const> chain,
                                                  const InheritanceXML* masterRoot,
                                                  const std::optional<std::string>& placeholderType,
                                                  const std::string& elementID) {
    using text_inheritance::bodyCode;
    // Both lists keep the chain's order, least specific entry first, so back() is the most
    // specific. They can differ in length, because a txBody without a bodyPr goes into the first
    // list and not into the second.
    std::vector<const InheritanceXML*> textBodies;
    std::vector<const InheritanceXML*> bodyProperties;
    for (const InheritanceXML* entry : chain) {
        const InheritanceXML* textBody = entry->child("txBody");
        if (!textBody) continue;
        textBodies.push_back(textBody);
        if (const InheritanceXML* properties = textBody->child("bodyPr")) bodyProperties.push_back(properties);
    }
    // Later entries overwrite earlier ones attribute by attribute, so a rot="0" near the shape
    // cancels a rotation set by its master. This merged view only drives the notices on
    // attributes; the values that reach the result are looked up separately below.
    std::map<std::string, std::string> merged;
    for (const InheritanceXML* properties : bodyProperties) {
        for (auto& [key, value] : properties->attributeDictionary()) merged[key] = value;
    }

    // The returned pointer refers into merged, so the map must not change while a result is in
    // use. Null means that no bodyPr in the chain has the attribute.
    auto mergedValue = [&](const char* key) -> const std::string* {
        auto found = merged.find(key);
        return found == merged.end() ? nullptr : &found->second;
    };
    // A rotation of zero passes silently. Text that does not parse as a number compares unequal to
    // 0.0 and is reported as well.
    if (const std::string* rotation = mergedValue("rot"); rotation && inheritanceNumber(*rotation) != 0.0)
        addNotice(bodyCode, "テキスト領域だけの回転は未対応です。図形の回転で表示します。", elementID);
    if (const std::string* vertical = mergedValue("vert"); vertical && *vertical != "horz")
        addNotice(bodyCode, "縦書き・文字方向 " + *vertical + " は未対応です。横書きで近似します。", elementID);
    for (const char* name : {"upright", "rtlCol", "anchorCtr"}) {
        if (const std::string* value = mergedValue(name); value && text_inheritance::isSwitchedOn(*value))
            addNotice(bodyCode, "テキスト領域の属性 " + std::string(name) + " は未対応です。", elementID);
    }
    // A value that is not an integer yields nullopt, which differs from 1, so it is reported just
    // like a real multi-column setting.
    if (const std::string* columns = mergedValue("numCol"); columns && strictDecimalInteger(*columns) != 1)
        addNotice(bodyCode, "複数列のテキスト領域は未対応です。1列で表示します。", elementID);
    // The most specific bodyPr that names an autofit mode decides, and the search stops there. A
    // noAutofit on the slide therefore hides a normAutofit on the master, and no notice is added.
    for (auto it = bodyProperties.rbegin(); it != bodyProperties.rend(); ++it) {
        const InheritanceXML* autofit = nullptr;
        for (const InheritanceXML* child : (*it)->children()) {
            if (child->inDrawingML() && text_inheritance::isAutofitName(child->name())) {
                autofit = child;
                break;
            }
        }
        if (!autofit) continue;
        if (autofit->name() != "noAutofit")
            addNotice(bodyCode, "原本の自動縮小・自動拡張は未対応です。ビューアーの文字配置設定を使います。", elementID);
        break;
    }

    // Starts from the model's body, so whatever is not replaced below keeps its modelled value.
    // The tests below read the untouched original, body, and not this copy.
    slides::TextBody resolved = body;
    if (!bodyProperties.empty()) {
        // Insets: inherited when the model has none, or when it holds exactly the plain reading of
        // the most specific bodyPr (the reader fills in defaults for the insets that bodyPr omits).
        static constexpr std::pair<const char*, double> insetKeys[] = {
            {"tIns", 3.6}, {"lIns", 7.2}, {"bIns", 3.6}, {"rIns", 7.2}};
        // Every bodyPr collected came from a txBody, so a non-empty bodyProperties guarantees that
        // back() exists. That last txBody may itself have no bodyPr, hence the null check on own.
        const InheritanceXML* textBody = textBodies.back();
        const InheritanceXML* own = textBody->child("bodyPr");
        bool inherit = !body.insets;
        // Example: the own bodyPr has only lIns="0", so its plain reading is top 3.6, left 0,
        // bottom 3.6, right 7.2. If the model holds exactly these, the three other sides may be
        // mere defaults, and a tIns="91440" on the master should win with 7.2. Without any inset
        // attribute here, only missing model insets are inherited.
        if (own && (own->attribute("tIns") || own->attribute("lIns") || own->attribute("bIns") || own->attribute("rIns"))) {
            double plain[4];
            for (int side = 0; side < 4; ++side) {
                std::optional<double> value = own->numberAttribute(insetKeys[side].first);
                plain[side] = value ? *value / text_inheritance::emuPerPoint : insetKeys[side].second;
            }
            // The comparison is exact and covers all four sides together; one differing side means
            // the model's insets stay as they are.
            inherit = !body.insets || *body.insets == slides::Insets{plain[0], plain[1], plain[2], plain[3]};
        }
        if (inherit) {
            // Each side is searched on its own, from the most specific bodyPr backwards, so the
            // four values may come from different entries. An attribute that gives no number is
            // passed over, and the default stays if none is found.
            double sides[4];
            for (int side = 0; side < 4; ++side) {
                sides[side] = insetKeys[side].second;
                for (auto it = bodyProperties.rbegin(); it != bodyProperties.rend(); ++it) {
                    if (auto value = (*it)->numberAttribute(insetKeys[side].first)) {
                        sides[side] = *value / text_inheritance::emuPerPoint;
                        break;
                    }
                }
            }
            resolved.insets = slides::Insets{sides[0], sides[1], sides[2], sides[3]};
        }
        if (!body.verticalAlignment) {
            for (auto it = bodyProperties.rbegin(); it != bodyProperties.rend(); ++it) {
                std::optional<std::string_view> anchor = (*it)->attribute("anchor");
                // An anchor value that is not recognised does not end the search; the next less
                // specific bodyPr is tried. Wrap below differs: there the first attribute present
                // decides, whatever its text.
                if (auto alignment = anchor ? slides::verticalAlignmentFromRawValue(*anchor) : std::nullopt) {
                    resolved.verticalAlignment = alignment;
                    break;
                }
            }
        }
        if (!body.wrap) {
            for (auto it = bodyProperties.rbegin(); it != bodyProperties.rend(); ++it) {
                if (auto wrap = (*it)->attribute("wrap")) {
                    // Anything except "none" turns wrapping on, including unknown values.
                    resolved.wrap = *wrap != "none";
                    break;
                }
            }
        }
    }

    // This is also the result when there is no placeholder type, since an empty optional equals
    // none of the names compared below.
    std::string styleName = "otherStyle";
    if (placeholderType == "title" || placeholderType == "ctrTitle") {
        styleName = "titleStyle";
    } else if (placeholderType == "body" || placeholderType == "obj" || placeholderType == "subTitle" ||
               placeholderType == "tbl" || placeholderType == "chart" || placeholderType == "dgm" ||
               placeholderType == "media" || placeholderType == "pic") {
        // The content placeholders follow the master's body, whose text styles they take.
        styleName = "bodyStyle";
    }
    // All paragraphs of this body look into the same txBody elements, so the paragraph lists and
    // samples are kept for the length of the loop. The caches are keyed by element address and
    // must be emptied before those elements can go away.
    paragraphCacheActive_ = true;
    try {
        for (std::size_t index = 0; index < resolved.paragraphs.size(); ++index) {
            // Inheritance starts from the unresolved paragraph in body. The index is passed along
            // because it pairs the paragraph with its XML counterpart.
            resolved.paragraphs[index] =
                inheritedParagraph(body.paragraphs[index], index, elementID, styleName, masterRoot, chain, textBodies);
        }
    } catch (...) {
        // Without this cleanup an exception would leave caching switched on, and a later call
        // could match an old entry whose address has been reused.
        paragraphCacheActive_ = false;
        paragraphCache_.clear();
        sampleCache_.clear();
        throw;
    }
    paragraphCacheActive_ = false;
    paragraphCache_.clear();
    sampleCache_.clear();
    return resolved;
}

// Expects the elements from least to most specific. Each direction takes its own most specific
// attribute, so horizontal and vertical may come from different elements.
LayoutTextOverflow PPTXInheritance::textOverflow(std::span<const InheritanceXML* const> elements, const std::string& key,
                                                 bool tableCell) {
    std::optional<std::string_view> horizontal;
    std::optional<std::string_view> vertical;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        if (!horizontal) horizontal = (*it)->attribute("horzOverflow");
        if (!vertical) vertical = (*it)->attribute("vertOverflow");
    }
    LayoutTextOverflow overflow;
    bool invalid = false;
    if (!horizontal) {
        // Only the horizontal default depends on the table cell flag; a missing vertical attribute
        // means overflow in both cases.
        overflow.horizontal = tableCell ? LayoutHorizontalTextOverflow::clip : LayoutHorizontalTextOverflow::overflow;
    } else if (*horizontal == "clip") {
        overflow.horizontal = LayoutHorizontalTextOverflow::clip;
    } else {
        overflow.horizontal = LayoutHorizontalTextOverflow::overflow;
        // An unknown value keeps overflow and sets a flag shared by both directions, so two bad
        // values still produce a single notice.
        invalid = *horizontal != "overflow";
    }
    overflow.vertical = LayoutVerticalTextOverflow::overflow;
    if (vertical) {
        if (*vertical == "clip") {
            overflow.vertical = LayoutVerticalTextOverflow::clip;
        } else if (*vertical == "ellipsis") {
            overflow.vertical = LayoutVerticalTextOverflow::ellipsis;
        } else if (*vertical != "overflow") {
            invalid = true;
        }
    }
    if (invalid)
        addNotice("layout.textOverflow", "文字のはみ出し設定が不正です。不明な方向はoverflowで表示します。", key);
    return overflow;
}

// ---- Paragraphs -------------------------------------------------------------------------------------

void PPTXInheritance::overlayListStyle(const std::optional<slides::TextListStyle>& listStyle, std::int64_t level,
                                       TextStyle& text, ParagraphStyle& paragraph) {
    // The list style's default is applied before the entry for the level, so the level's settings
    // lie on top. Levels are looked up by the zero-based number, and a level without an entry
    // leaves just the default.
    if (!listStyle) return;
    auto apply = [&](const slides::TextStyleLevel& entry) {
        overlayTextStyle(entry.text, text);
        paragraph = paragraph.overlaid(entry.paragraph);
    };
    if (listStyle->defaultStyle) apply(*listStyle->defaultStyle);
    if (auto entry = listStyle->levels.find(level); entry != listStyle->levels.end()) apply(entry->second);
}

// Takes a paragraph properties element: its defRPr child feeds the text style, the element itself
// the paragraph style. A null source changes nothing, which lets callers hand over child() results
// directly.
void PPTXInheritance::overlayTextSource(const InheritanceXML* source, const std::string& elementID, TextStyle& text,
                                        ParagraphStyle& paragraph) {
    if (!source) return;
    if (const InheritanceXML* defaults = source->child("defRPr")) overlayTextStyle(runProperties(defaults, elementID), text);
    paragraph = paragraph.overlaid(paragraphProperties(source, elementID));
}

// Builds two accumulators, text and style, by laying sources over them from the most general to
// the most specific. The order of the blocks is the precedence, so moving one changes which
// setting wins. The last entry of textBodies is taken as the body that holds this paragraph.
slides::Paragraph PPTXInheritance::inheritedParagraph(const slides::Paragraph& paragraph, std::size_t index,
                                                      const std::string& elementID, const std::string& masterStyleName,
                                                      const InheritanceXML* masterRoot,
                                                      std::span<const InheritanceXML* const> chain,
                                                      std::span<const InheritanceXML* const> textBodies) {
    // The level comes from the model and not from the XML. Outside 0 to 8 the paragraph is
    // returned untouched, so its runs receive no inherited formatting either.
    const std::int64_t level = paragraph.style.level.value_or(0);
    if (level < 0 || level > 8) {
        addNotice("layout.textLevel", "段落レベルが範囲外のため継承できません。", elementID);
        return paragraph;
    }
    const std::string levelName = text_inheritance::levelElementName(level);
    TextStyle text;
    ParagraphStyle style;

    // Model list styles: the presentation's default, then the master's.
    overlayListStyle(presentation_->defaultTextStyle, level, text, style);
    if (auto master = masterTextStyles_.find(masterStyleName); master != masterTextStyles_.end())
        overlayListStyle(master->second, level, text, style);

    // The same read again from the package XML.
    if (const InheritanceXML* defaults = main_ ? main_->child("defaultTextStyle") : nullptr) {
        // In each XML source defPPr comes first and the level's element second, so that the level
        // can override the defaults.
        overlayTextSource(defaults->child("defPPr"), elementID, text, style);
        overlayTextSource(defaults->child(levelName), elementID, text, style);
    }
    if (const InheritanceXML* styles = masterRoot ? masterRoot->child("txStyles") : nullptr) {
        if (const InheritanceXML* named = styles->child(masterStyleName)) {
            overlayTextSource(named->child("defPPr"), elementID, text, style);
            overlayTextSource(named->child(levelName), elementID, text, style);
        }
    }

    // The chain: theme fonts, list styles, and the placeholders' sample paragraphs.
    for (std::size_t position = 0; position < chain.size(); ++position) {
        const InheritanceXML* entry = chain[position];
        // Within one entry the font reference comes first, then the list style, then the sample
        // paragraph. A list style can therefore override the theme font named by the same shape.
        const InheritanceXML* styleElement = entry->child("style");
        if (const InheritanceXML* fontReference = styleElement ? styleElement->child("fontRef") : nullptr) {
            std::optional<std::string_view> which = fontReference->attribute("idx");
            // An idx other than major or minor skips the whole reference, its colour included. For
            // "major" the families become +mj-lt, +mj-ea and +mj-cs, DrawingML's names for theme
            // fonts, which stay unresolved here.
            if (which == "major" || which == "minor") {
                const std::string prefix = *which == "major" ? "+mj-" : "+mn-";
                TextStyle fonts;
                fonts.font.family = prefix + "lt";
                fonts.font.eastAsianFamily = prefix + "ea";
                fonts.font.complexScriptFamily = prefix + "cs";
                fonts.color = InheritanceXML::color(fontReference);
                // A missing or unreadable colour is reported, but the font families are still
                // applied.
                if (!fonts.color) addNotice("layout.color", "未対応または不正な色指定があります。", elementID);
                overlayTextStyle(fonts, text);
            }
        }
        const InheritanceXML* textBody = entry->child("txBody");
        if (!textBody) continue;
        if (const InheritanceXML* listStyle = textBody->child("lstStyle")) {
            overlayTextSource(listStyle->child("defPPr"), elementID, text, style);
            overlayTextSource(listStyle->child(levelName), elementID, text, style);
        }
        // The last entry is left out because its paragraphs are the actual content, not samples;
        // the matching one is read by index below. A chain with one entry thus uses no samples.
        if (position + 1 < chain.size()) {
            if (const InheritanceXML* sample = sampleParagraph(*textBody, level))
                overlayTextSource(sample->child("pPr"), elementID, text, style);
        }
    }

    // The paragraph's own XML, then its model.
    const InheritanceXML* xmlParagraph = nullptr;
    // Model and XML paragraphs are paired by position. If the XML has fewer paragraphs,
    // xmlParagraph stays null and the steps below work from the model alone.
    if (!textBodies.empty()) {
        const std::vector<const InheritanceXML*>& paragraphs = xmlParagraphs(*textBodies.back());
        if (index < paragraphs.size()) xmlParagraph = paragraphs[index];
    }
    const InheritanceXML* ownProperties = xmlParagraph ? xmlParagraph->child("pPr") : nullptr;
    overlayTextSource(ownProperties, elementID, text, style);
    // A copy, so that a colour from the XML can fill a gap without touching the input. A colour
    // already in the model wins.
    TextStyle ownDefaults = paragraph.defaultTextStyle;
    if (!ownDefaults.color && ownProperties) {
        if (auto color = textFillColor(ownProperties->child("defRPr"), elementID)) ownDefaults.color = color;
    }
    overlayTextStyle(ownDefaults, text);
    style = style.overlaid(paragraph.style);

    slides::Paragraph resolved = paragraph;
    // Runs are also paired by position, so fields and line breaks must be collected along with
    // plain runs. For r, br, r the second text run is at position 2; leaving out the break would
    // give it no XML at all.
    std::vector<const InheritanceXML*> xmlRuns;
    if (xmlParagraph) {
        for (const InheritanceXML* child : xmlParagraph->children()) {
            if (child->inDrawingML() && (child->name() == "r" || child->name() == "fld" || child->name() == "br"))
                xmlRuns.push_back(child);
        }
    }
    for (std::size_t position = 0; position < resolved.runs.size(); ++position) {
        slides::TextRun& run = resolved.runs[position];
        const InheritanceXML* runXML = position < xmlRuns.size() ? xmlRuns[position]->child("rPr") : nullptr;
        // Called for the notices it adds about unsupported formatting; the returned style is
        // dropped because the run's own values come from the model.
        runProperties(runXML, elementID);
        if (!run.style.color) {
            if (auto color = textFillColor(runXML, elementID)) run.style.color = color;
        }
        // Each run starts from a fresh copy of the paragraph's text style, so one run's formatting
        // cannot leak into the next.
        TextStyle accumulated = text;
        overlayTextStyle(run.style, accumulated);
        run.style = std::move(accumulated);
    }

    // Starts empty and not from text: the end style holds what endParaRPr and the model state,
    // while inherited values travel in defaultTextStyle.
    TextStyle end;
    overlayTextStyle(runProperties(xmlParagraph ? xmlParagraph->child("endParaRPr") : nullptr, elementID), end);
    overlayTextStyle(paragraph.endTextStyle, end);

    // The moves come last because every run above still copies from text.
    resolved.style = std::move(style);
    resolved.defaultTextStyle = std::move(text);
    resolved.endTextStyle = std::move(end);
    return resolved;
}

// The reference lasts until the cache is cleared. While a body is being resolved that is the end
// of its loop; otherwise it is the very next call, so a caller must not hold two results at once.
const std::vector<const InheritanceXML*>& PPTXInheritance::xmlParagraphs(const InheritanceXML& textBody) {
    if (paragraphCacheActive_) {
        auto cached = paragraphCache_.find(&textBody);
        if (cached == paragraphCache_.end()) cached = paragraphCache_.emplace(&textBody, textBody.childrenNamed("p")).first;
        return cached->second;
    }
    // Outside a body resolution nothing is kept: the one entry is replaced each time.
    paragraphCache_.clear();
    return paragraphCache_.emplace(&textBody, textBody.childrenNamed("p")).first->second;
}

// The first paragraph at the wanted level wins; one without lvl counts as level 0. While the cache
// is active a null result is stored too, so a missing sample is not searched for again.
const InheritanceXML* PPTXInheritance::sampleParagraph(const InheritanceXML& textBody, std::int64_t level) {
    auto find = [&]() -> const InheritanceXML* {
        for (const InheritanceXML* sample : textBody.children()) {
            if (sample->inDrawingNamespaces() && sample->name() == "p" &&
                text_inheritance::xmlParagraphLevel(*sample) == level)
                return sample;
        }
        return nullptr;
    };
    if (!paragraphCacheActive_) return find();
    auto key = std::pair(&textBody, level);
    auto cached = sampleCache_.find(key);
    if (cached == sampleCache_.end()) cached = sampleCache_.emplace(key, find()).first;
    return cached->second;
}

// Attributes that are absent stay unset in the result, so it can be laid over an inherited style
// as a set of stated changes. Unsupported attributes become notices along the way.
TextStyle PPTXInheritance::runProperties(const InheritanceXML* properties, const std::string& elementID) {
    TextStyle style;
    if (!properties) return style;
    constexpr const char* code = "layout.textFormatting";
    for (const char* name : {"spc", "baseline"}) {
        // As with rotation, an explicit zero is silent and text that is not a number is reported.
        if (auto value = properties->attribute(name); value && inheritanceNumber(*value) != 0.0)
            addNotice(code, "文字属性 " + std::string(name) + " は未対応です。通常の文字間隔・位置で近似します。", elementID);
    }
    if (auto strike = properties->attribute("strike"); strike && *strike != "noStrike")
        addNotice(code, "取り消し線 " + std::string(*strike) + " は未対応です。", elementID);
    if (auto capitals = properties->attribute("cap"); capitals && *capitals != "none")
        addNotice(code, "大文字・小型大文字指定 " + std::string(*capitals) + " は未対応です。保存された文字を表示します。",
                  elementID);
    std::optional<std::string_view> underline = properties->attribute("u");
    if (underline && *underline != "none" && *underline != "sng")
        addNotice(code, "下線の種類 " + std::string(*underline) + " は単線で近似します。", elementID);

    auto typeface = [&](std::string_view child) -> std::optional<std::string> {
        const InheritanceXML* font = properties->child(child);
        std::optional<std::string_view> name = font ? font->attribute("typeface") : std::nullopt;
        return name ? std::optional<std::string>(std::string(*name)) : std::nullopt;
    };
    style.font.family = typeface("latin");
    style.font.eastAsianFamily = typeface("ea");
    style.font.complexScriptFamily = typeface("cs");
    // DrawingML gives sizes in hundredths of a point: sz="1800" becomes 18.
    if (auto size = properties->numberAttribute("sz")) style.font.size = *size / 100;
    style.bold = properties->boolAttribute("b");
    style.italic = properties->boolAttribute("i");
    // Any kind except "none" becomes a plain underline, so a wavy one is shown as a single line
    // after its notice. Without the attribute the value stays unset and not false.
    if (underline) style.underline = *underline != "none";
    style.color = textFillColor(properties, elementID);
    if (auto language = properties->attribute("lang")) style.language = std::string(*language);
    return style;
}

std::optional<Color> PPTXInheritance::textFillColor(const InheritanceXML* properties, const std::string& elementID) {
    if (!properties) return std::nullopt;
    // Direct children are examined in order and the first fill element decides. Others are passed
    // over, so a solidFill nested inside a text outline is not mistaken for the text colour.
    for (const InheritanceXML* child : properties->children()) {
        if (!child->inDrawingML()) continue;
        const std::string_view name = child->name();
        if (name == "noFill") {
            slides::ColorTransform transparent{"alpha", "0", std::string(slides::NS::drawingML)};
            // No fill is expressed as black with alpha 0. Returning nullopt would mean that
            // nothing was stated, and the inherited colour would show through.
            return Color::value(slides::ColorValue{slides::ColorBase::sRGB("000000"), {std::move(transparent)}});
        }
        if (name == "solidFill") {
            std::optional<Color> color = InheritanceXML::color(child);
            if (!color) addNotice("layout.color", "未対応または不正な色指定があります。", elementID);
            return color;
        }
        if (name == "gradFill" || name == "pattFill" || name == "blipFill" || name == "grpFill") {
            addNotice("layout.textFill", "文字のグラデーション・パターンなどの塗りは未対応です。継承した単色で代替します。",
                      elementID);
            // An empty result leaves the inherited solid colour in place as the substitute.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

ParagraphStyle PPTXInheritance::paragraphProperties(const InheritanceXML* properties, const std::string& elementID) {
    ParagraphStyle style;
    if (!properties) return style;
    constexpr const char* code = "layout.paragraphFormatting";
    for (const char* name : {"marR", "rtl", "defTabSz", "fontAlgn", "hangingPunct", "eaLnBrk", "latinLnBrk"}) {
        // Presence alone triggers the notice, so even rtl="0" is reported, unlike the zero values
        // in runProperties.
        if (properties->attribute(name))
            addNotice(code, "段落属性 " + std::string(name) + " は未対応です。対応する揃え・余白で近似します。", elementID);
    }
    if (properties->child("tabLst"))
        addNotice(code, "段落の個別タブ位置 tabLst は未対応です。既定のタブ位置で近似します。", elementID);
    if (auto alignment = properties->attribute("algn")) {
        style.alignment = slides::textAlignmentFromRawValue(*alignment);
        if (!style.alignment)
            addNotice(code, "段落の揃え " + std::string(*alignment) + " は未対応です。対応する揃えで近似します。", elementID);
    }
    style.level = text_inheritance::integerAttribute(properties, "lvl");
    // Negative values are kept, as hanging indents need them: marL="457200" gives 36 points and
    // indent="-228600" gives -18.
    if (auto margin = properties->numberAttribute("marL")) style.leftMargin = *margin / text_inheritance::emuPerPoint;
    if (auto indent = properties->numberAttribute("indent")) style.indent = *indent / text_inheritance::emuPerPoint;
    style.lineSpacingValue = textSpacing(*properties, "lnSpc");
    style.spaceBeforeValue = textSpacing(*properties, "spcBef");
    style.spaceAfterValue = textSpacing(*properties, "spcAft");
    // The order sets the precedence: buNone beats buChar, which beats buAutoNum. A buChar without
    // its char attribute falls through to the numbering test. If nothing matches, the bullet stays
    // unset, which is different from an explicit none. Numbering starts at 1 unless startAt holds
    // an integer.
    if (properties->child("buNone")) {
        style.bullet = slides::Bullet::none();
    } else if (const InheritanceXML* character = properties->child("buChar"); character && character->attribute("char")) {
        style.bullet = slides::Bullet::character(std::string(*character->attribute("char")));
    } else if (const InheritanceXML* numbered = properties->child("buAutoNum"); numbered && numbered->attribute("type")) {
        std::optional<std::int64_t> start = text_inheritance::integerAttribute(numbered, "startAt");
        style.bullet = slides::Bullet::numbered(std::string(*numbered->attribute("type")), start.value_or(1));
    }
    return style;
}

std::optional<TextSpacing> PPTXInheritance::textSpacing(const InheritanceXML& properties, std::string_view childName) {
    const InheritanceXML* spacing = properties.child(childName);
    if (!spacing) return std::nullopt;
    // Points are given in hundredths, so val="600" is 6 points. If spcPts has no usable number,
    // the code goes on to look for a percentage.
    if (const InheritanceXML* points = spacing->child("spcPts")) {
        if (auto value = points->numberAttribute("val")) return TextSpacing::points(*value / 100);
    }
    const InheritanceXML* percent = spacing->child("spcPct");
    std::optional<std::string_view> value = percent ? percent->attribute("val") : std::nullopt;
    if (!value) return std::nullopt;
    // A percentage comes in two spellings with different scales: "90%" is divided by 100 and
    // "90000" by 100000, and both give 0.9. The sign is cut off before parsing. Text that does not
    // parse gives nullopt, so the spacing counts as not stated.
    if (value->ends_with('%')) {
        std::optional<double> number = inheritanceNumber(value->substr(0, value->size() - 1));
        return number ? std::optional<TextSpacing>(TextSpacing::percentage(*number / 100)) : std::nullopt;
    }
    std::optional<double> number = inheritanceNumber(*value);
    return number ? std::optional<TextSpacing>(TextSpacing::percentage(*number / 100'000)) : std::nullopt;
}

}  // namespace quillary::layout
