/*
 * Turns paragraphs, headings and lists into paragraphs of styled text runs. parseTextBody hands
 * each paragraph to parseParagraph, which takes its base style from textStyle and lets appendRuns
 * walk the inline content recursively, passing style and link down to nested elements. Formatting
 * is read from the automatic styles of content.xml without inheritance. Text is charged through
 * spendText before its run is stored, against the same textBytes_ count that table expansion uses.
 */
#include <algorithm>
#include <utility>

#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"

namespace quillary::slides {

namespace {

bool isTextElement(const MarkupNode& node, std::string_view localName) {
    return node.namespaceURI() == ODFNS::text && node.name() == localName;
}

// Start and end are mapped to left and right whatever the writing direction. An unknown value is
// treated like a missing one and leaves the alignment unset.
std::optional<TextAlignment> alignment(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    if (*value == "left" || *value == "start") return TextAlignment::left;
    if (*value == "center") return TextAlignment::center;
    if (*value == "right" || *value == "end") return TextAlignment::right;
    if (*value == "justify") return TextAlignment::justified;
    return std::nullopt;
}

// The style of a span's content: the span's family, size, bold, italic and colour where it sets
// them; everything else (the language too) as around it.
TextStyle spanStyle(TextStyle outer, const TextStyle& span) {
    // Works on a copy, so text after the span keeps the surrounding style. In 18 pt bold text, a
    // span that sets just a size of 12 gives 12 pt bold.
    if (span.font.family) outer.font.family = span.font.family;
    if (span.font.size) outer.font.size = span.font.size;
    if (span.bold) outer.bold = span.bold;
    if (span.italic) outer.italic = span.italic;
    if (span.color) outer.color = span.color;
    return outer;
}

}  // namespace

// The returned view points into the map, so the map must outlive it; callers keep the properties
// in a local variable rather than passing a temporary.
std::optional<std::string_view> foProperty(std::string_view name, const ODPProperties& properties) {
    auto found = properties.find(ODFNS::key(ODFNS::fo, name));
    if (found == properties.end()) return std::nullopt;
    return std::string_view(found->second);
}

std::int64_t ODPPageParser::textBudget() const {
    return std::min(options_.limits.maxExpandedBytes, options_.limits.maxPartBytes);
}

void ODPPageParser::spendText(std::int64_t bytes) {
    // Comparing against the remainder avoids overflow in the sum. On failure textBytes_ is
    // unchanged, and on success it never passes the budget, which the divisions in parseTable rely
    // on.
    if (textBudget() - textBytes_ < bytes) throw SlideError::limitExceeded("ODP表示文字の展開予算");
    textBytes_ += bytes;
}

void ODPPageParser::ParagraphRuns::append(TextRun run) {
    // The size has to be read before the run is moved away.
    bytes += static_cast<std::int64_t>(run.text.size());
    runs.push_back(std::move(run));
}

TextBody ODPPageParser::parseTextBody(const MarkupNode& container) {
    TextBody body;
    for (const MarkupNodePtr& child : container.childElements()) {
        if (isTextElement(*child, "p") || isTextElement(*child, "h")) {
            body.paragraphs.push_back(parseParagraph(*child));
        } else if (isTextElement(*child, "list")) {
            // One warning stands for the whole list. Paragraphs of nested lists are taken as well
            // and end up on the same level as the others.
            warn(SlideWarning::Code::uninterpretedFormatting, child->name(), "listの箇条書き書式を保持します");
            // Items' paragraphs as plain paragraphs; a heading inside a list is not taken.
            for (const MarkupNodePtr& paragraph : child->descendantsNamed("p", ODFNS::text))
                body.paragraphs.push_back(parseParagraph(*paragraph));
        } else {
            warn(SlideWarning::Code::unsupportedContent, child->name(), "未対応テキスト内容を原本に保持します");
        }
    }
    return body;
}

Paragraph ODPPageParser::parseParagraph(const MarkupNode& paragraph) {
    const TextStyle style = textStyle(paragraph);
    ParagraphRuns runs;
    appendRuns(paragraph, style, std::nullopt, runs);

    // Alignment belongs to the paragraph, not to its runs, so it is looked up separately from
    // textStyle, which returns character formatting.
    const ODPProperties properties = automaticStyleProperties(odfAttribute(paragraph, ODFNS::text, "style-name"),
                                                              "paragraph", "content.xml", styles_.automatic);
    Paragraph result;
    result.runs = std::move(runs.runs);
    result.style.alignment = alignment(foProperty("text-align", properties));
    return result;
}

TextStyle ODPPageParser::textStyle(const MarkupNode& node) {
    // The family is part of the lookup key, so a paragraph style and a text style with the same
    // name stay apart.
    const std::string_view family = isTextElement(node, "p") || isTextElement(node, "h") ? "paragraph" : "text";
    const auto styleName = odfAttribute(node, ODFNS::text, "style-name");
    const ODPProperties properties = automaticStyleProperties(styleName, family, "content.xml", styles_.automatic);

    TextStyle style;
    if (auto size = foProperty("font-size", properties)) {
        // Has to be tested before odfLength, which throws on a percent sign. The size stays unset,
        // so a span with a relative size keeps the size around it.
        if (size->ends_with('%')) {
            warn(SlideWarning::Code::uninterpretedFormatting, node.name(), "相対font-sizeは未解決です");
        } else {
            const double points = odfLength(*size);
            if (!(points > 0)) throw SlideError::corruptedPackage("不正なODP文字サイズ");
            style.font.size = points;
        }
    }
    if (auto fontFamily = foProperty("font-family", properties)) style.font.family = std::string(*fontFamily);
    if (auto weight = foProperty("font-weight", properties)) {
        // Other weights, such as "600", match neither test and leave bold unset.
        if (*weight == "bold") style.bold = true;
        if (*weight == "normal") style.bold = false;
    }
    if (auto fontStyle = foProperty("font-style", properties)) {
        if (*fontStyle == "italic") style.italic = true;
        if (*fontStyle == "normal") style.italic = false;
    }
    if (auto color = foProperty("color", properties)) style.color = odpColor(*color);
    if (auto language = foProperty("language", properties)) style.language = std::string(*language);

    if (styleName)
        warn(SlideWarning::Code::uninterpretedFormatting, node.name(), "文字style参照は原本とstyle索引に保持します");
    return style;
}

// Appends runs in document order, depth first. Style and link describe the surroundings of this
// node, and a nested call gets its own values, so formatting ends with the element that set it.
void ODPPageParser::appendRuns(const MarkupNode& node, const TextStyle& style, const std::optional<Link>& link,
                               ParagraphRuns& runs) {
    const std::int64_t partLimit = options_.limits.maxPartBytes;
    for (const MarkupNode::Content& piece : node.content()) {
        const MarkupNode* child = piece.nodePointer();
        if (!child) {
            const std::string_view text = piece.text();
            spendText(static_cast<std::int64_t>(text.size()));
            runs.append(TextRun{std::string(text), style, link, std::nullopt});
            continue;
        }
        // Skips the element with everything inside it, so its text does not appear, unlike unknown
        // elements of the text namespace, whose text is kept.
        if (child->namespaceURI() != ODFNS::text) {
            warn(SlideWarning::Code::unsupportedContent, child->name(), "未知inlineを原本に保持します");
            continue;
        }

        const std::string_view name = child->name();
        if (name == "s") {
            // Checked against every limit before a single space is made.
            std::int64_t count = 1;
            if (auto written = odfAttribute(*child, ODFNS::text, "c")) {
                auto parsed = odfInteger(*written);
                if (!parsed || *parsed < 1 || *parsed > partLimit) throw SlideError::limitExceeded("ODP text:s");
                count = *parsed;
            } else if (partLimit < 1) {
                throw SlideError::limitExceeded("ODP text:s");
            }
            // Limits the text of one paragraph, while spendText limits the running total. Because
            // text is charged before it is appended, runs.bytes cannot exceed the part limit and
            // the difference stays non-negative.
            if (partLimit - runs.bytes < count) throw SlideError::limitExceeded("ODP展開文字数");
            spendText(count);
            runs.append(TextRun{std::string(static_cast<std::size_t>(count), ' '), style, link, std::nullopt});
        } else if (name == "tab") {
            spendText(1);
            runs.append(TextRun{"\t", style, link, std::nullopt});
        } else if (name == "line-break") {
            spendText(1);
            runs.append(TextRun{"\n", style, link, std::nullopt});
        } else if (name == "span") {
            // The link is passed on unchanged, so a span inside a link stays clickable.
            appendRuns(*child, spanStyle(style, textStyle(*child)), link, runs);
        } else if (name == "a") {
            auto href = odfAttribute(*child, ODFNS::xlink, "href");
            if (!href) throw SlideError::corruptedPackage("ODPリンク参照がありません");
            // A leading "#" marks a target inside the document: "#page2" becomes a slide link to
            // "page2", and anything else is kept whole as an external link.
            const Link target =
                href->starts_with('#') ? Link::slide(std::string(href->substr(1))) : Link::external(std::string(*href));
            // The new target replaces any outer link for this content. The surrounding style is
            // handed on as it is; a style name on the link element is not read.
            appendRuns(*child, style, target, runs);
        } else {
            // Bookmarks, notes, fields, soft page breaks: what they show, with the formatting around them.
            warn(SlideWarning::Code::unsupportedContent, name, "未対応inlineの表示文字だけを投影します");
            appendRuns(*child, style, link, runs);
        }
    }
}

}  // namespace quillary::slides
