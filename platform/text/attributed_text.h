#pragma once

// Text with attribute runs, as the text layout takes it. The text is UTF-16 (the unit of ICU and of
// the ranges callers keep); runs cover it without gaps, each with one set of attributes: font,
// colour, language, underline, strikethrough, background, boxes in place of characters and
// paragraph style.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/font.h"

namespace quillary {

// An sRGB colour, each component 0…1.
struct TextColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const TextColor&) const = default;
};

enum class TextAlignment { left, centre, right, justified };

// A tab stop, in points from the frame's left edge: left, centred, right or decimal (the first
// '.' of the text after the tab sits at the stop).
struct TextTabStop {
    enum class Alignment { left, centre, right, decimal };

    double position = 0;
    Alignment alignment = Alignment::left;

    bool operator==(const TextTabStop&) const = default;
};

// How a paragraph is set. Per paragraph (taken from its first character): alignment, wrapping,
// indents, tab stops and the spacing before and after. Per line (taken from the line's first
// character): the line height multiple, the minimum and maximum line height and the adjustment.
struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::left;
    bool wrap = true;  // false: lines end only at line breaks and are clipped by the caller
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double tailIndent = 0;  // from the frame's right edge: lines end that far before it
    double spacingBefore = 0;
    double spacingAfter = 0;
    double lineHeightMultiple = 0;  // 0: none
    double minimumLineHeight = 0;   // 0: none
    double maximumLineHeight = 0;   // 0: none
    double lineSpacingAdjustment = 0;
    // Stops in order of position; past the last one, stops every defaultTabInterval points from
    // the frame's left edge (0: every 28 points).
    std::vector<TextTabStop> tabStops{};
    double defaultTabInterval = 0;

    bool operator==(const ParagraphStyle&) const = default;
};

// A box set in the line in place of one character (U+FFFC), standing on the baseline; the layout
// draws nothing there, the caller draws into it (TextLayoutLine::objects).
struct TextObject {
    double width = 0;    // points
    double ascent = 0;   // above the baseline
    double descent = 0;  // below it

    bool operator==(const TextObject&) const = default;
};

struct TextAttributes {
    std::optional<Font> font;        // absent: the layout's default font
    std::optional<TextColor> color;  // absent: the drawing context's source
    std::optional<std::string> language;
    bool underline = false;
    std::optional<ParagraphStyle> paragraphStyle;  // absent: the default style
    bool strikethrough = false;
    std::optional<TextColor> background{};  // filled behind the characters
    std::optional<TextObject> object{};     // the characters are boxes of this size

    bool operator==(const TextAttributes&) const = default;
};

class AttributedText {
public:
    struct Run {
        std::size_t start = 0;
        std::size_t length = 0;
        TextAttributes attributes;
    };

    AttributedText() = default;

    const std::u16string& text() const { return text_; }
    std::size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    // The runs in text order; none for an empty text.
    const std::vector<Run>& runs() const { return runs_; }

    // Appends text with the attributes; an empty text adds nothing. UTF-8 input that is not valid
    // has its bad bytes replaced by U+FFFD.
    void append(std::u16string_view text, const TextAttributes& attributes);
    void append(std::string_view utf8, const TextAttributes& attributes);

    // The attributes of the character at `index`; the default attributes past the end.
    const TextAttributes& attributesAt(std::size_t index) const;

    // Sets one attribute over a range (clamped to the text).
    void setFont(std::size_t start, std::size_t length, const Font& font);
    void setParagraphStyle(std::size_t start, std::size_t length, const ParagraphStyle& style);

    // A copy of a range (clamped to the text) with its attributes.
    AttributedText substring(std::size_t start, std::size_t length) const;

private:
    // Splits the run holding `index` so a run starts there; returns that run's position.
    std::size_t splitAt(std::size_t index);
    template <class Change>
    void change(std::size_t start, std::size_t length, Change&& apply);

    std::u16string text_;
    std::vector<Run> runs_;
};

// UTF-16 from UTF-8 (bad bytes become U+FFFD) and back (lone surrogates become U+FFFD).
std::u16string utf16FromUTF8(std::string_view utf8);
std::string utf8FromUTF16(std::u16string_view utf16);

}  // namespace quillary
