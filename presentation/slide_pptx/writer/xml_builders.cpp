/*
 * Builds the XML for slide parts as strings: relationships, shapes, colours, fills, lines, tables,
 * theme and core properties. Larger builders append what smaller ones return, so tableXML draws on
 * the text, border and fill builders, and lineXML on colorXML. Fragments use the a, p and r
 * prefixes without declaring them; wrapPresentationPart binds these at the root. Free text is
 * escaped where it enters the output. Content the builders cannot express raises unsafeEdit
 * instead of being dropped. ensureRelationship and nextShapeID are different in kind: they change
 * the relationship tree or id set passed in.
 */
#include "presentation/slide_pptx/writer/xml_builders.h"

#include <cmath>
#include <variant>

#include "base/bytes.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/model_validation.h"
#include "presentation/slide_pptx/writer/writer_units.h"

namespace quillary::slides {

namespace {

// ` name="value"` with the value escaped for an attribute.
void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += xmlAttributeEscaped(value);
    out += '"';
}

const char* flag(bool value) { return value ? "1" : "0"; }

// Only ASCII letters change, independent of the locale: "ff8800" becomes "FF8800".
std::string upperCased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

// ---- Package pieces ------------------------------------------------------------------------

std::string ensureRelationship(MarkupNode& relationships, std::string_view type, std::string_view target, bool external,
                               bool strict) {
    // Internal targets are part names and get percent-encoded; external ones are kept as given.
    // The encoded form is also what the search below compares, so repeated calls find the entry
    // written earlier.
    const std::string writtenTarget = external ? std::string(target) : percentEncodedPartName(target);
    std::string writtenType;
    // A type that is already a full URI is used as it is. A short one such as "slide" is appended
    // to the strict or the transitional base after a slash.
    if (type.starts_with("http")) {
        writtenType = type;
    } else {
        writtenType = strict ? NS::strictOfficeDocumentRelationships : NS::officeDocumentRelationships;
        writtenType += '/';
        writtenType += type;
    }

    const auto children = relationships.childElements();
    for (const auto& child : children) {
        const auto mode = child->attribute("TargetMode");
        // A missing TargetMode means internal, the default of the packaging standard, so it
        // matches only an internal request.
        const bool sameMode = mode ? ((*mode == "External") == external) : !external;
        // Type, target and mode must all agree. The same target under another type is a different
        // relationship and needs its own id.
        if (child->attribute("Type") != writtenType || child->attribute("Target") != writtenTarget || !sameMode) continue;
        if (const auto id = child->attribute("Id")) return std::string(*id);
        break;  // a matching entry without an id is not reused; a new one is made
    }

    // Ids must be unique within a relationships part, so those of all children are collected,
    // whatever their type.
    std::set<std::string, std::less<>> taken;
    for (const auto& child : children)
        if (const auto id = child->attribute("Id")) taken.emplace(*id);
    std::string id;
    // Takes the lowest free number: with tvrId1 and tvrId3 present the new id is tvrId2. The set
    // is finite, so the loop ends.
    for (std::int64_t number = 1;; ++number) {
        id = "tvrId" + std::to_string(number);
        if (!taken.contains(id)) break;
    }

    std::string xml = "<Relationship xmlns=\"";
    xml += NS::packageRelationships;
    xml += "\" Id=\"" + id + '"';
    appendAttribute(xml, "Type", writtenType);
    appendAttribute(xml, "Target", writtenTarget);
    if (external) xml += " TargetMode=\"External\"";
    xml += "/>";
    // The namespace is declared on the generated element because it is parsed on its own before it
    // joins the tree.
    relationships.appendChild(MarkupNode::parse(asBytes(xml), "generated relationship", PackageLimits::standard()));
    return id;
}

// The body is inserted unescaped, so it must be well-formed XML already, and its a, r and p
// prefixes resolve through the declarations made here. The root name appears in both tags and must
// be a plain local name.
std::string wrapPresentationPart(std::string_view rootName, std::string_view body) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    out += "<p:";
    out += rootName;
    out += " xmlns:a=\"";
    out += NS::drawingML;
    out += "\" xmlns:r=\"";
    out += NS::officeDocumentRelationships;
    out += "\" xmlns:p=\"";
    out += NS::presentationML;
    out += "\">";
    out += body;
    out += "</p:";
    out += rootName;
    out += '>';
    return out;
}

// The returned id is entered in the set at once, so successive calls with the same set give
// different ids. With "2" and "3" used the result is "4". Callers must put existing ids into the
// set first, otherwise these can be handed out again.
std::string nextShapeID(std::set<std::string, std::less<>>& usedIDs) {
    for (std::int64_t number = 2;; ++number) {
        std::string id = std::to_string(number);
        if (usedIDs.insert(id).second) return id;
    }
}

// ---- Shapes --------------------------------------------------------------------------------

std::string transformXML(const Element& element, bool presentationML) {
    // The transform sits in the p namespace for a graphic frame and in the a namespace within
    // shape properties, hence the choice of prefix. Its children stay in the a namespace either
    // way.
    const std::string_view prefix = presentationML ? "p" : "a";
    // An element without a frame is written with a default Rect rather than refused.
    const Rect frame = element.frame.value_or(Rect{});
    std::string out = "<";
    out += prefix;
    out += ":xfrm rot=\"" + angleText(element.rotation) + "\" flipH=\"" + flag(element.flipHorizontal) +
           "\" flipV=\"" + flag(element.flipVertical) + "\">";
    out += "<a:off x=\"" + emuText(frame.x) + "\" y=\"" + emuText(frame.y) + "\"/>";
    out += "<a:ext cx=\"" + emuText(frame.width) + "\" cy=\"" + emuText(frame.height) + "\"/>";
    // Only groups have a child coordinate space. The child offset and extent must come after the
    // group's own, and a child frame set on another kind of element is ignored.
    if (element.kind == ElementKind::group && element.childFrame) {
        const Rect& child = *element.childFrame;
        out += "<a:chOff x=\"" + emuText(child.x) + "\" y=\"" + emuText(child.y) + "\"/>";
        out += "<a:chExt cx=\"" + emuText(child.width) + "\" cy=\"" + emuText(child.height) + "\"/>";
    }
    out += "</";
    out += prefix;
    out += ":xfrm>";
    return out;
}

// RGB and theme colours are the two forms that can be written. Any other alternative is refused,
// since writing just its base colour would change how it looks.
std::string colorXML(const Color& color) {
    if (const auto* rgb = std::get_if<Color::RGB>(&color.content))
        return "<a:srgbClr val=\"" + xmlAttributeEscaped(upperCased(rgb->hex)) + "\"/>";
    if (const auto* theme = std::get_if<Color::Theme>(&color.content))
        return "<a:schemeClr val=\"" + xmlAttributeEscaped(theme->name) + "\"/>";
    throw SlideError::unsafeEdit("色変換を持つ色の書換えは未対応です");
}

std::string fillXML(const std::optional<Fill>& fill) {
    // An absent fill writes no element, so the fill is inherited; Fill::None writes an explicit
    // noFill that overrides the inherited one. Callers depend on that difference.
    if (!fill) return {};
    if (std::holds_alternative<Fill::None>(fill->content)) return "<a:noFill/>";
    if (const auto* color = std::get_if<Color>(&fill->content)) return "<a:solidFill>" + colorXML(*color) + "</a:solidFill>";
    throw SlideError::unsafeEdit("追加の塗りは読取専用です");
}

std::string lineXML(const std::optional<Stroke>& stroke, std::string_view elementName) {
    const std::string name(elementName);
    // Unlike fillXML, an absent stroke is written out as "no line", so a line from a style or
    // layout does not show through.
    if (!stroke) return "<a:" + name + "><a:noFill/></a:" + name + ">";
    // The width is in EMU, so 1.5 points become 19050. Fill, dash, head end and tail end follow in
    // schema order, with the start arrow as head and the end arrow as tail.
    std::string out = "<a:" + name + " w=\"" + emuText(stroke->width) + "\">";
    out += "<a:solidFill>" + colorXML(stroke->color) + "</a:solidFill>";
    out += "<a:prstDash val=\"";
    out += rawValue(stroke->dash);
    out += "\"/><a:headEnd type=\"";
    out += rawValue(stroke->startArrow);
    out += "\"/><a:tailEnd type=\"";
    out += rawValue(stroke->endArrow);
    out += "\"/></a:" + name + ">";
    return out;
}

// ---- Tables --------------------------------------------------------------------------------

std::string cellBordersXML(const Stroke& stroke) {
    // One stroke serves all four sides. The sequence left, right, top, bottom is the one the
    // schema prescribes.
    return lineXML(stroke, "lnL") + lineXML(stroke, "lnR") + lineXML(stroke, "lnT") + lineXML(stroke, "lnB");
}

std::string tableXML(const Table& table, const LinkResolver& links) {
    // Validation refuses this before any builder runs; a direct call must not read past the heights.
    if (table.rowHeights.size() != table.rows.size()) throw SlideError::invalidModel("表の行列数・寸法数が不整合です");
    std::string out = "<a:tbl><a:tblPr>";
    if (table.styleID) out += "<a:tableStyleId>" + xmlEscaped(*table.styleID) + "</a:tableStyleId>";
    out += "</a:tblPr><a:tblGrid>";
    // The grid defines the columns once for the whole table, so cells carry no width of their own;
    // heights are written per row instead.
    for (double width : table.columnWidths) out += "<a:gridCol w=\"" + emuText(width) + "\"/>";
    out += "</a:tblGrid>";
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
        out += "<a:tr h=\"" + emuText(table.rowHeights[row]) + "\">";
        for (const TableCell& cell : table.rows[row]) {
            // Refused because nothing below writes these three, and saving would lose them without
            // notice. The single border shared by all sides is a separate field and is supported.
            if (cell.borders || cell.value || cell.formula)
                throw SlideError::unsafeEdit("個別罫線・型付きセル値・式の新規保存は未対応です");
            out += "<a:tc";
            // A span of 1 is the default in the format, so only larger ones are written.
            if (cell.rowSpan > 1) out += " rowSpan=\"" + std::to_string(cell.rowSpan) + '"';
            if (cell.columnSpan > 1) out += " gridSpan=\"" + std::to_string(cell.columnSpan) + '"';
            if (cell.isMergeContinuation) out += " hMerge=\"1\"";
            out += '>';
            out += textBodyXML(cell.text, false, links);
            out += "<a:tcPr";
            // The cell margins belong to the cell properties, not to the text body written above.
            // Without insets the attributes are left out and the format's defaults apply.
            if (cell.insets) {
                out += " marL=\"" + emuText(cell.insets->left) + "\" marR=\"" + emuText(cell.insets->right) +
                       "\" marT=\"" + emuText(cell.insets->top) + "\" marB=\"" + emuText(cell.insets->bottom) + '"';
            }
            out += '>';
            // Borders must precede the fill inside the cell properties. A cell without a fill adds
            // nothing here, so the table style can still supply one.
            if (cell.border) out += cellBordersXML(*cell.border);
            out += fillXML(cell.fill);
            out += "</a:tcPr></a:tc>";
        }
        out += "</a:tr>";
    }
    out += "</a:tbl>";
    return out;
}

// ---- Theme and document properties ---------------------------------------------------------

std::string themeFontXML(const Font& font, std::string_view elementName) {
    const std::string name(elementName);
    // The schema requires latin, ea and cs in a theme font, so all three are written even when the
    // model leaves a family unset.
    std::string out = "<a:" + name + "><a:latin typeface=\"" + xmlAttributeEscaped(font.family.value_or("Aptos")) +
                      "\"/><a:ea typeface=\"" + xmlAttributeEscaped(font.eastAsianFamily.value_or("")) +
                      "\"/><a:cs typeface=\"" + xmlAttributeEscaped(font.complexScriptFamily.value_or("")) + "\"/>";
    // The map keeps its keys in ascending byte order, which is the order written.
    for (const auto& [script, family] : font.supplementalFamilies)
        out += "<a:font script=\"" + xmlAttributeEscaped(script) + "\" typeface=\"" + xmlAttributeEscaped(family) + "\"/>";
    out += "</a:" + name + ">";
    return out;
}

std::string themeXML(const Theme& theme) {
    // phClr is a placeholder that takes the colour of whichever shape refers to the style, so one
    // fill string can serve every slot of the format scheme.
    static constexpr std::string_view schemeFill = R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><a:theme xmlns:a=")";
    out += NS::drawingML;
    out += "\" name=\"" + xmlAttributeEscaped(theme.name) + "\"><a:themeElements><a:clrScheme name=\"Tavrel\">";
    // The colour scheme is a fixed sequence in the schema, so the order comes from
    // requiredThemeColorNames and not from the map. Extra colours in the map are not written.
    for (std::string_view name : requiredThemeColorNames) {
        // Colour values are written as stored and unescaped, so they must be what validation
        // guarantees: present and six hexadecimal digits.
        const auto entry = theme.colors.find(std::string(name));
        if (entry == theme.colors.end()) throw SlideError::invalidModel("テーマ色 " + std::string(name) + " がありません");
        if (!isRGBText(entry->second)) throw SlideError::invalidModel("RGBは6桁の16進数です");
        out += "<a:";
        out += name;
        out += "><a:srgbClr val=\"" + entry->second + "\"/></a:";
        out += name;
        out += '>';
    }
    out += "</a:clrScheme><a:fontScheme name=\"Tavrel\">";
    out += themeFontXML(theme.titleFont, "majorFont");
    out += themeFontXML(theme.bodyFont, "minorFont");
    out += "</a:fontScheme><a:fmtScheme name=\"Tavrel\"><a:fillStyleLst>";
    // The schema asks for at least three entries in each of the four style lists, which is why
    // fills, lines, effects and background fills all come in threes.
    for (int i = 0; i < 3; ++i) out += schemeFill;
    out += "</a:fillStyleLst><a:lnStyleLst>";
    // Widths are in EMU at 12,700 per point, so the three lines are 1, 2 and 3 points wide.
    for (const char* width : {"12700", "25400", "38100"}) {
        out += "<a:ln w=\"";
        out += width;
        out += "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">";
        out += schemeFill;
        out += R"(<a:prstDash val="solid"/><a:miter lim="800000"/></a:ln>)";
    }
    out += "</a:lnStyleLst><a:effectStyleLst>";
    for (int i = 0; i < 3; ++i) out += "<a:effectStyle><a:effectLst/></a:effectStyle>";
    out += "</a:effectStyleLst><a:bgFillStyleLst>";
    for (int i = 0; i < 3; ++i) out += schemeFill;
    out += "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
    return out;
}

std::string corePropertiesXML(const Metadata& metadata) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties xmlns:cp=")";
    out += NS::coreProperties;
    out += "\" xmlns:dc=\"";
    out += NS::dublinCore;
    out += "\">";
    // The table holds pointers into the metadata, so no text is copied; they are used only during
    // this call.
    const std::pair<const char*, const std::optional<std::string>*> items[] = {
        {"dc:title", &metadata.title},
        {"dc:subject", &metadata.subject},
        {"dc:creator", &metadata.creator},
        {"dc:description", &metadata.description},
        {"cp:keywords", &metadata.keywords},
    };
    for (const auto& [name, value] : items) {
        // Tests whether the optional is set, not whether its text is empty: an unset property is
        // left out, while a set but empty one still writes an empty element.
        if (!*value) continue;
        out += '<';
        out += name;
        out += '>';
        out += xmlEscaped(**value);
        out += "</";
        out += name;
        out += '>';
    }
    out += "</cp:coreProperties>";
    return out;
}

}  // namespace quillary::slides
