#include "app/web_reader/typography_style.h"

#include <charconv>

#include "base/json.h"
#include "base/utf8.h"

namespace quillary::web_reader {

namespace {

// A CSS string ends at an unescaped quote or at any newline: LF, CR and FF.
std::string escapedFamily(std::string_view family) {
    std::string escaped;
    escaped.reserve(family.size());
    for (const char c : family) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '"': escaped += "\\\""; break;
            case '\n':
            case '\r':
            case '\f': escaped += ' '; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string cssNumber(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("18");
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string typographyStyleSheet(const catalog::ReadingTypography& typography) {
    std::string sheet;
    if (typography.fontFamily) {
        sheet += "body,body *:not(code):not(pre):not(pre *) {font-family:\"";
        sheet += escapedFamily(utf8::repaired(*typography.fontFamily));
        sheet += "\"!important;}";
    }
    if (typography.fontSize) {
        sheet += "body{font-size:";
        sheet += cssNumber(typography.effectiveSize());
        sheet +=
            "px!important;}body :is(p,li,div,span,a,td,th,blockquote,article,section){font-size:inherit!important;}"
            "h1{font-size:1.8em!important;}h2{font-size:1.35em!important;}h3{font-size:1.12em!important;}"
            "h4,h5,h6{font-size:1em!important;}";
    }
    return sheet;
}

std::string typographyUserScript(const catalog::ReadingTypography& typography, const PageScripts& scripts) {
    const std::string literal = json::writeCompact(Json(typographyStyleSheet(typography)));
    std::string escaped;
    escaped.reserve(literal.size() + 8);
    // No JSON escape holds a "/", so every one is the text's own.
    for (const char c : literal) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped += c;
    }
    std::string_view function = scripts.typography;
    while (!function.empty() && (function.back() == '\n' || function.back() == ' ')) function.remove_suffix(1);
    return std::string(function) + "(" + escaped + ");";
}

}  // namespace quillary::web_reader
