// The text builders of xml_builders.h: bodies, paragraphs, paragraph and run properties and
// spacings.

#include <cmath>
#include <variant>

#include "base/uuid.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_pptx/writer/model_validation.h"
#include "presentation/slide_pptx/writer/writer_units.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

std::string_view alignmentText(TextAlignment alignment) {
    switch (alignment) {
        case TextAlignment::left: return "l";
        case TextAlignment::center: return "ctr";
        case TextAlignment::right: return "r";
        case TextAlignment::justified: return "just";
    }
    // Reached only when the value lies outside the listed enumerators, for instance after a cast
    // from an integer; the paragraph then falls back to left alignment instead of writing an empty
    // attribute.
    return "l";
}

std::string_view anchorText(VerticalAlignment alignment) {
    switch (alignment) {
        case VerticalAlignment::top: return "t";
        case VerticalAlignment::center: return "ctr";
        case VerticalAlignment::bottom: return "b";
    }
    return "t";
}

// An absent family writes nothing, which leaves the typeface to be inherited. The element name
// goes out unescaped, so it has to be a literal such as the "latin", "ea" and "cs" that
// runPropertiesXML passes.
void appendTypeface(std::string& out, std::string_view element, const std::optional<std::string>& family) {
    if (!family) return;
    out += "<a:";
    out += element;
    out += " typeface=\"" + xmlAttributeEscaped(*family) + "\"/>";
}

// Whatever is neither numbered nor a character becomes an explicit "no bullet", which switches off
// an inherited one. That differs from a style whose bullet is unset: paragraphPropertiesXML then
// skips this call and the inherited bullet stays.
std::string bulletXML(const Bullet& bullet) {
    if (const auto* numbered = std::get_if<Bullet::Numbered>(&bullet.content))
        return "<a:buAutoNum type=\"" + xmlAttributeEscaped(numbered->scheme) + "\" startAt=\"" +
               std::to_string(numbered->start) + "\"/>";
    if (const auto* character = std::get_if<Bullet::Character>(&bullet.content))
        return "<a:buChar char=\"" + xmlAttributeEscaped(character->character) + "\"/>";
    return "<a:buNone/>";
}

// The id with the braces at both ends taken off ("{…}" is how field ids are usually written).
std::string_view withoutBraces(std::string_view id) {
    while (!id.empty() && (id.front() == '{' || id.front() == '}')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '{' || id.back() == '}')) id.remove_suffix(1);
    // The result is a view into the caller's text and stays valid only as long as that text does.
    return id;
}

// Both checks run before anything is appended, so a refused field leaves no half-written element
// in the output.
void appendFieldRun(std::string& out, const TextRun& run, const TextField& field, const std::string& runProperties) {
    if (containsXMLUnsafeCharacter(field.id) || containsXMLUnsafeCharacter(field.type))
        throw SlideError::invalidModel("XMLに保存できない制御文字");
    // The braces come off only for the parse. The cached text must equal the run's text because a
    // single text element is written for both, and a mismatch would silently drop one of them.
    if (!UUID::parse(withoutBraces(field.id)) || field.type.empty() || run.text != field.cachedText)
        throw SlideError::unsafeEdit("不正なfieldまたはrunとキャッシュが不一致です");
    // The id is written as stored, braces included, so a field keeps the identifier it came with.
    out += "<a:fld id=\"" + xmlAttributeEscaped(field.id) + "\" type=\"" + xmlAttributeEscaped(field.type) + "\">";
    out += runProperties;
    // The schema fixes the order inside a field: run properties, then paragraph properties, then
    // the text.
    if (field.paragraphStyle) out += paragraphPropertiesXML(field.paragraphStyle->paragraph, field.paragraphStyle->text);
    out += "<a:t>" + xmlEscaped(run.text) + "</a:t></a:fld>";
}

// One a:r per line of the text, an a:br with the same properties between lines.
void appendPlainRun(std::string& out, std::string_view text, const std::string& runProperties) {
    // "a\nb" gives run a, a break, run b. Empty text still gives one empty run, and "a\n" ends
    // with an empty run after the break, because the loop writes a line before it tests for the
    // end.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // When no newline is left, npos as the length takes the rest of the text; end - start
        // would be meaningless there.
        const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += "<a:r>" + runProperties + "<a:t>" + xmlEscaped(line) + "</a:t></a:r>";
        if (end == std::string_view::npos) break;
        out += "<a:br>" + runProperties + "</a:br>";
        start = end + 1;
    }
}

}  // namespace

std::string textBodyXML(const TextBody& body, bool presentationML, const LinkResolver& links) {
    // The body is written with an empty list style below, so a body that carries its own is
    // refused rather than losing it.
    if (body.listStyle) throw SlideError::unsafeEdit("リスト既定書式の書換えは未対応です");
    // The element is p:txBody inside a presentation shape and a:txBody inside a table cell;
    // tableXML passes false for the latter.
    const std::string_view prefix = presentationML ? "p" : "a";
    std::string out = "<";
    out += prefix;
    out += ":txBody><a:bodyPr";
    if (body.insets) {
        out += " lIns=\"" + emuText(body.insets->left) + "\" tIns=\"" + emuText(body.insets->top) + "\" rIns=\"" +
               emuText(body.insets->right) + "\" bIns=\"" + emuText(body.insets->bottom) + '"';
    }
    if (body.verticalAlignment) {
        out += " anchor=\"";
        out += anchorText(*body.verticalAlignment);
        out += '"';
    }
    // Three states: unset writes no attribute and leaves wrapping to inheritance, while true and
    // false are both spelled out.
    if (body.wrap) out += *body.wrap ? " wrap=\"square\"" : " wrap=\"none\"";
    out += "/><a:lstStyle/>";
    // The schema demands at least one paragraph in a text body, so an empty one gets a default
    // paragraph without runs.
    if (body.paragraphs.empty()) {
        out += paragraphXML(Paragraph{}, links);
    } else {
        for (const Paragraph& paragraph : body.paragraphs) out += paragraphXML(paragraph, links);
    }
    out += "</";
    out += prefix;
    out += ":txBody>";
    return out;
}

// Writes the paragraph properties, then the runs, then the end-of-paragraph properties, the order
// the schema requires. Links are resolved on the way, run by run, so the resolver is called in run
// order.
std::string paragraphXML(const Paragraph& paragraph, const LinkResolver& links) {
    std::string out = "<a:p>";
    out += paragraphPropertiesXML(paragraph.style, paragraph.defaultTextStyle);
    for (const TextRun& run : paragraph.runs) {
        std::optional<std::string> relationshipID;
        bool slideJump = false;
        if (run.link) {
            slideJump = std::holds_alternative<Link::Slide>(run.link->content);
            // The resolver receives the slide id with true, or the external target with false. A
            // link holding neither alternative makes std::get throw. Both views point into the
            // run's own link, so they outlive the call.
            const std::string_view target = slideJump ? std::string_view(std::get<Link::Slide>(run.link->content).slideID)
                                                      : std::string_view(std::get<Link::External>(run.link->content).target);
            relationshipID = links(target, slideJump);
        }
        // Built once per run and reused for each of its lines and breaks, so a linked run of three
        // lines asks the resolver once and repeats the same relationship id.
        const std::string runProperties = runPropertiesXML(run.style, "rPr", relationshipID, slideJump);
        if (run.field) {
            appendFieldRun(out, run, *run.field, runProperties);
        } else {
            appendPlainRun(out, run.text, runProperties);
        }
    }
    out += runPropertiesXML(paragraph.endTextStyle, "endParaRPr", std::nullopt, false);
    out += "</a:p>";
    return out;
}

// Both styles are validated before any text is built. Level, margins and alignment are attributes
// of the start tag; spacing, bullet and default run properties are children and must follow it in
// that order.
std::string paragraphPropertiesXML(const ParagraphStyle& style, const TextStyle& defaultRunStyle) {
    validateParagraphStyle(style);
    validateTextStyle(defaultRunStyle, false);
    std::string out = "<a:pPr";
    if (style.alignment) {
        out += " algn=\"";
        out += alignmentText(*style.alignment);
        out += '"';
    }
    if (style.level) out += " lvl=\"" + std::to_string(*style.level) + '"';
    if (style.leftMargin) out += " marL=\"" + emuText(*style.leftMargin) + '"';
    if (style.indent) out += " indent=\"" + emuText(*style.indent) + '"';
    out += '>';
    // An unset spacing returns an empty string, so these three lines add only what the style sets.
    out += spacingXML(style.effectiveLineSpacing(), "lnSpc");
    out += spacingXML(style.effectiveSpaceBefore(), "spcBef");
    out += spacingXML(style.effectiveSpaceAfter(), "spcAft");
    if (style.bullet) out += bulletXML(*style.bullet);
    out += runPropertiesXML(defaultRunStyle, "defRPr", std::nullopt, false);
    out += "</a:pPr>";
    return out;
}

// Percentages are stored as fractions and points as points: 1.5 becomes spcPct 150000, and 12
// points become spcPts 1200. The bound is a whole number, so rounding a value that passed the
// check cannot push it past the 32-bit maximum.
std::string spacingXML(const std::optional<TextSpacing>& spacing, std::string_view elementName) {
    if (!spacing) return {};
    const bool percentage = std::holds_alternative<TextSpacing::Percentage>(spacing->content);
    const double value = percentage ? std::get<TextSpacing::Percentage>(spacing->content).value * kWriterPercentageUnits
                                    : std::get<TextSpacing::Points>(spacing->content).value * kWriterHundredthsPerPoint;
    // NaN fails the comparisons; -0 passes as zero.
    if (!(value >= 0 && value <= 2'147'483'647.0)) throw SlideError::invalidModel("間隔が範囲外です");
    const std::string name(elementName);
    return "<a:" + name + "><a:" + (percentage ? "spcPct" : "spcPts") + " val=\"" +
           std::to_string(roundedHalfAwayFromZero(value)) + "\"/></a:" + name + ">";
}

// Serves rPr, endParaRPr and defRPr, which share one content model. Unset properties write nothing
// and are inherited, whereas a false bold or italic is written as 0 to override an inherited one.
// A size of 18 points becomes sz 1800.
std::string runPropertiesXML(const TextStyle& style, std::string_view elementName,
                             const std::optional<std::string>& relationshipID, bool slideJump) {
    const std::string name(elementName);
    std::string out = "<a:" + name;
    if (style.font.size) out += " sz=\"" + hundredthsText(*style.font.size) + '"';
    if (style.bold) out += *style.bold ? " b=\"1\"" : " b=\"0\"";
    if (style.italic) out += *style.italic ? " i=\"1\"" : " i=\"0\"";
    if (style.underline) out += *style.underline ? " u=\"sng\"" : " u=\"none\"";
    if (style.language) out += " lang=\"" + xmlAttributeEscaped(*style.language) + '"';
    out += '>';
    // The children follow the schema's sequence: fill, latin, ea, cs, then the link. Moving one
    // would make the part invalid.
    if (style.color) out += "<a:solidFill>" + colorXML(*style.color) + "</a:solidFill>";
    appendTypeface(out, "latin", style.font.family);
    appendTypeface(out, "ea", style.font.eastAsianFamily);
    appendTypeface(out, "cs", style.font.complexScriptFamily);
    if (relationshipID) {
        // The r prefix is not declared here; the root element of the part has to bind it, as
        // wrapPresentationPart does.
        out += "<a:hlinkClick r:id=\"" + xmlAttributeEscaped(*relationshipID) + '"';
        // A slide jump needs this action besides the relationship. The flag has no effect without
        // a relationship id, since it is read only in this branch.
        if (slideJump) out += " action=\"ppaction://hlinksldjump\"";
        out += "/>";
    }
    out += "</a:" + name + ">";
    return out;
}

}  // namespace quillary::slides
