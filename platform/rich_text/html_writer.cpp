// Styled text as an HTML page: style rules by class, one <p> per paragraph.

#include <charconv>
#include <map>
#include <string>

#include "platform/rich_text/rich_text.h"

namespace quillary {

namespace {

// A length or factor with one decimal, the same in every locale.
void appendRichNumber(std::string& out, double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    out.append(buffer, result.ptr);
}

std::string paragraphRules(const RichParagraphStyle& style) {
    std::string rules = "margin:";
    appendRichNumber(rules, style.spaceBefore);
    rules += "px ";
    appendRichNumber(rules, style.rightIndent);
    rules += "px ";
    appendRichNumber(rules, style.spaceAfter);
    rules += "px ";
    appendRichNumber(rules, style.leftIndent);
    rules += "px";
    if (style.firstLineIndent != 0) {
        rules += ";text-indent:";
        appendRichNumber(rules, style.firstLineIndent);
        rules += "px";
    }
    switch (style.alignment) {
        case RichParagraphStyle::Alignment::natural: break;
        case RichParagraphStyle::Alignment::left: rules += ";text-align:left"; break;
        case RichParagraphStyle::Alignment::center: rules += ";text-align:center"; break;
        case RichParagraphStyle::Alignment::right: rules += ";text-align:right"; break;
        case RichParagraphStyle::Alignment::justified: rules += ";text-align:justify"; break;
    }
    if (style.lineHeightMultiple > 0) {
        rules += ";line-height:";
        appendRichNumber(rules, style.lineHeightMultiple);
    }
    if (style.headerLevel > 0) rules += ";font-weight:bold";
    return rules;
}

// Font names go into a quoted CSS string; characters that could end it or the style element go.
std::string cssFontName(std::string_view name) {
    std::string result;
    for (char c : name) {
        if (c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' || c == '{' || c == '}' ||
            (static_cast<unsigned char>(c) < 0x20))
            continue;
        result.push_back(c);
    }
    return result;
}

std::string runRules(const RichRunStyle& style) {
    std::string rules;
    const std::string font = cssFontName(style.fontFamily);
    if (!font.empty()) rules += "font-family:'" + font + "';";
    rules += "font-size:";
    appendRichNumber(rules, style.size);
    rules += "px";
    if (style.bold) rules += ";font-weight:bold";
    if (style.italic) rules += ";font-style:italic";
    if (style.underline) rules += ";text-decoration:underline";
    // Black is the text colour the reader picks anyway (and turns light in the dark).
    if (style.color && *style.color != RichColor{}) {
        static constexpr char digits[] = "0123456789abcdef";
        rules += ";color:#";
        for (std::uint8_t component : {style.color->red, style.color->green, style.color->blue}) {
            rules.push_back(digits[component >> 4]);
            rules.push_back(digits[component & 15]);
        }
    }
    return rules;
}

void appendRichEscaped(std::string& out, std::string_view text) {
    std::size_t copied = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        std::string_view replacement;
        switch (text[index]) {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            case '>': replacement = "&gt;"; break;
            case '"': replacement = "&quot;"; break;
            case '\xE2':
                // U+2028, the line break inside a paragraph.
                if (text.substr(index, 3) == "\xE2\x80\xA8") {
                    out.append(text.substr(copied, index - copied));
                    out += "<br>";
                    index += 2;
                    copied = index + 1;
                }
                continue;
            default: continue;
        }
        out.append(text.substr(copied, index - copied));
        out += replacement;
        copied = index + 1;
    }
    out.append(text.substr(copied));
}

// Class numbers by rule text, in order of first use.
class RichClassTable {
public:
    std::size_t number(std::string rules) {
        const auto [found, added] = numbers_.emplace(std::move(rules), order_.size() + 1);
        if (added) order_.push_back(&found->first);
        return found->second;
    }
    void appendRules(std::string& out, std::string_view element, std::string_view prefix) const {
        for (std::size_t index = 0; index < order_.size(); ++index) {
            out += element;
            out += '.';
            out += prefix;
            out += std::to_string(index + 1);
            out += " {";
            out += *order_[index];
            out += "}\n";
        }
    }

private:
    std::map<std::string, std::size_t> numbers_;
    std::vector<const std::string*> order_;
};

}  // namespace

std::string rich_text::writeHTML(const RichText& text) {
    RichClassTable paragraphClasses;
    RichClassTable runClasses;
    std::string body;
    for (const RichText::Paragraph& paragraph : text.paragraphs) {
        body += "<p class=\"p";
        body += std::to_string(paragraphClasses.number(paragraphRules(paragraph.style)));
        body += "\">";
        bool empty = true;
        for (const RichText::Run& run : paragraph.runs) {
            if (run.text.empty()) continue;
            empty = false;
            body += "<span class=\"s";
            body += std::to_string(runClasses.number(runRules(run.style)));
            body += "\">";
            appendRichEscaped(body, run.text);
            body += "</span>";
        }
        if (empty) body += "<br>";
        body += "</p>\n";
    }
    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<meta name=\"generator\" content=\"Quillary\">\n"
        "<style type=\"text/css\">\n";
    paragraphClasses.appendRules(page, "p", "p");
    runClasses.appendRules(page, "span", "s");
    page += "</style>\n</head>\n<body>\n";
    page.reserve(page.size() + body.size() + 20);
    page += body;
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace quillary
