#pragma once

// Styled text of documents in place of a desktop text system: paragraphs of runs with their
// fonts and paragraph styles, read from RTF by a reader of our own and written as HTML. The
// conversion of text documents into web chapters uses it, and so will the Word document pages.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quillary {

struct RichColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const RichColor&, const RichColor&) = default;
};

struct RichParagraphStyle {
    enum class Alignment : std::uint8_t { natural, left, center, right, justified };

    std::int64_t headerLevel = 0;  // 1…6 for a heading, 0 for body text
    Alignment alignment = Alignment::natural;
    double spaceBefore = 0;        // points
    double spaceAfter = 0;         // points
    double lineHeightMultiple = 0; // 0: the font's own line height
    double firstLineIndent = 0;    // points, from the left indent
    double leftIndent = 0;         // points
    double rightIndent = 0;        // points
    bool pageBreakBefore = false;  // starts on a new page when the text is paginated

    friend bool operator==(const RichParagraphStyle&, const RichParagraphStyle&) = default;
};

struct RichRunStyle {
    std::string fontFamily;  // empty: the reader's default font
    double size = 12;        // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<RichColor> color;  // nothing: the reader's text colour

    friend bool operator==(const RichRunStyle&, const RichRunStyle&) = default;
};

struct RichText {
    struct Run {
        std::string text;  // UTF-8; a line break inside a paragraph is U+2028
        RichRunStyle style;

        friend bool operator==(const Run&, const Run&) = default;
    };

    struct Paragraph {
        std::vector<Run> runs;
        RichParagraphStyle style;
        bool ended = true;  // closed by a paragraph mark; only the last paragraph may lack one

        std::string text() const;
        friend bool operator==(const Paragraph&, const Paragraph&) = default;
    };

    std::vector<Paragraph> paragraphs;

    // The text of the paragraphs, each closed paragraph followed by a line feed.
    std::string plainText() const;
};

class RichTextError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        notRTF,           // the data does not start with "{\rtf"
        nestingTooDeep,   // groups nested deeper than maximumGroupDepth
        truncatedBinary,  // a \binN whose N bytes are not all there
    };

    explicit RichTextError(Kind kind) noexcept : kind_(kind) {}
    static RichTextError notRTF() noexcept { return RichTextError(Kind::notRTF); }
    static RichTextError nestingTooDeep() noexcept { return RichTextError(Kind::nestingTooDeep); }
    static RichTextError truncatedBinary() noexcept { return RichTextError(Kind::truncatedBinary); }

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

namespace rich_text {

// Deepest group nesting an RTF document may have.
inline constexpr std::size_t maximumGroupDepth = 512;

// Bytes [begin, end) of a document.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The text of an RTF document. Ignorable destinations and those that hold no body text (font and
// colour tables, style sheets, document information, pictures, objects, headers, footers,
// footnotes, field instructions…) are skipped; \uN is read with the \ucN fallback count; \'hh
// bytes are decoded through the code page of the font in use (its \fcharset or \cpg) or the
// document's (\ansicpg, \ansi, \mac, \pc, \pca); table cells become paragraphs; control words
// not known here are ignored. No paragraph has a header level: RTF has none. A document missing
// its closing braces is read as far as it goes; what follows the outermost group is ignored.
// `ignoredGroups`, when given, receives the groups skipped as destinations without body text,
// braces included, in document order and never nested. Fails with RichTextError.
RichText readRTF(ByteView data, std::vector<ByteRange>* ignoredGroups = nullptr);

// A complete HTML page (UTF-8) of the text: a head with the style rules of the paragraph and run
// styles in use, then exactly one <p …> element per paragraph, in order, whose runs are <span>
// elements. Empty paragraphs hold a <br>.
std::string writeHTML(const RichText& text);

}  // namespace rich_text

}  // namespace quillary
