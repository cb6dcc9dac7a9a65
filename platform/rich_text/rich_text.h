#pragma once

// Styled text of documents in place of a desktop text system: paragraphs of runs with their
// fonts and paragraph styles, pictures set in lines, lists and tables, read from RTF by a reader
// of our own and written as HTML. The conversion of text documents into web chapters and the Word
// document pages use it.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"

namespace quillary {

struct RichColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const RichColor&, const RichColor&) = default;
};

// A tab stop, in points from the left edge of the text column.
struct RichTabStop {
    enum class Alignment : std::uint8_t { left, center, right, decimal };

    double position = 0;
    Alignment alignment = Alignment::left;

    friend bool operator==(const RichTabStop&, const RichTabStop&) = default;
};

// A paragraph of a numbered or bulleted list. Its label is the paragraph's first run, marked as
// the list marker, so that every reader of the text sees the number the document shows.
struct RichListItem {
    enum class Format : std::uint8_t { decimal, lowerRoman, upperRoman, lowerLetter, upperLetter, bullet, none };

    std::int64_t list = 0;   // the items of one list share this number
    std::int64_t level = 0;  // 0 for the outermost level
    Format format = Format::decimal;
    std::int64_t number = 1;  // the item's own number at its level

    friend bool operator==(const RichListItem&, const RichListItem&) = default;
};

struct RichParagraphStyle {
    enum class Alignment : std::uint8_t { natural, left, center, right, justified };
    // How lineSpacing is read: a multiple of the font's line height (lineHeightMultiple), or a
    // line pitch in points that is exact or a minimum.
    enum class LineSpacing : std::uint8_t { multiple, exactly, atLeast };

    std::int64_t headerLevel = 0;  // 1…6 for a heading, 0 for body text
    Alignment alignment = Alignment::natural;
    double spaceBefore = 0;         // points
    double spaceAfter = 0;          // points
    double lineHeightMultiple = 0;  // 0: the font's own line height
    double firstLineIndent = 0;     // points, from the left indent
    double leftIndent = 0;          // points
    double rightIndent = 0;         // points
    bool pageBreakBefore = false;   // starts on a new page when the text is paginated
    LineSpacing lineSpacingRule = LineSpacing::multiple;
    double lineSpacing = 0;               // points, for exactly and atLeast
    bool keepWithNext = false;            // on the same page as the next paragraph's first line
    bool keepLinesTogether = false;       // all its lines on one page
    bool widowControl = false;            // neither its first nor its last line alone on a page
    std::vector<RichTabStop> tabStops{};  // in order of position; past them, stops every defaultTabInterval
    double defaultTabInterval = 0;        // points; 0: the reader's own
    std::optional<RichListItem> list{};

    friend bool operator==(const RichParagraphStyle&, const RichParagraphStyle&) = default;
};

struct RichRunStyle {
    std::string fontFamily;  // empty: the reader's default font
    double size = 12;        // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<RichColor> color;  // nothing: the reader's text colour
    bool strikethrough = false;
    std::optional<RichColor> highlight{};  // the background behind the characters

    friend bool operator==(const RichRunStyle&, const RichRunStyle&) = default;
};

// A picture set in a line of text, as its run's only character (U+FFFC).
struct RichPicture {
    // The picture file as the document stores it (PNG, JPEG…); nothing when the document gives
    // none that can be shown (a missing part, an external link, a kind of file no decoder here
    // reads). Shared, since one picture may be shown many times.
    std::shared_ptr<const Bytes> data;
    std::string fileExtension;  // of the stored file, lower-case letters and digits ("png"); may be empty
    double width = 0;           // points, the extent it is drawn at
    double height = 0;
    std::string alternativeText;

    friend bool operator==(const RichPicture& a, const RichPicture& b) {
        const bool sameData = a.data == b.data || (a.data && b.data && *a.data == *b.data);
        return sameData && a.fileExtension == b.fileExtension && a.width == b.width && a.height == b.height &&
               a.alternativeText == b.alternativeText;
    }
};

struct RichRun {
    std::string text;  // UTF-8; a line break inside a paragraph is U+2028
    RichRunStyle style;
    std::optional<RichPicture> picture{};  // set: the run is this picture, its text U+FFFC
    bool listMarker = false;               // the label of a list item (RichParagraphStyle::list)

    friend bool operator==(const RichRun&, const RichRun&) = default;
};

struct RichParagraph {
    std::vector<RichRun> runs;
    RichParagraphStyle style;
    bool ended = true;  // closed by a paragraph mark; only the last paragraph may lack one
    // The style of the paragraph mark, which sets the height of an empty paragraph; nothing: the
    // last run's.
    std::optional<RichRunStyle> markStyle{};

    std::string text() const;
    friend bool operator==(const RichParagraph&, const RichParagraph&) = default;
};

// One edge of a table cell.
struct RichBorder {
    double width = 0;  // points; 0: no line
    RichColor color;

    friend bool operator==(const RichBorder&, const RichBorder&) = default;
};

struct RichBorders {
    RichBorder top, left, bottom, right;

    friend bool operator==(const RichBorders&, const RichBorders&) = default;
};

struct RichBlock;

// A table: a grid of columns and rows of cells, each cell a sequence of blocks.
struct RichTable {
    enum class Alignment : std::uint8_t { left, center, right };

    struct Cell {
        enum class VerticalAlignment : std::uint8_t { top, center, bottom };

        std::vector<RichBlock> blocks;
        std::size_t column = 0;      // its first grid column; the cells of a row in increasing order
        std::size_t columnSpan = 1;  // grid columns it covers
        std::size_t rowSpan = 1;     // rows it covers downwards; the rows below list no cell there
        std::optional<RichColor> shading;
        RichBorders borders;
        VerticalAlignment verticalAlignment = VerticalAlignment::top;
        // Space between the edges and the content, points.
        double marginTop = 0, marginLeft = 0, marginBottom = 0, marginRight = 0;
    };

    struct Row {
        std::vector<Cell> cells;
        double height = 0;         // points: the least height, or the exact one
        bool exactHeight = false;  // content beyond the height is cut off
        bool header = false;       // repeated at the top of each page the table continues on
        bool cantSplit = false;    // kept whole on one page where it fits on one
    };

    std::vector<double> columnWidths;  // points, one per grid column; the widths of the page when wider
    std::vector<Row> rows;
    double indent = 0;  // points from the left edge of the text column
    Alignment alignment = Alignment::left;
};

// A paragraph or a table.
struct RichBlock {
    std::variant<RichParagraph, RichTable> content;

    const RichParagraph* paragraph() const { return std::get_if<RichParagraph>(&content); }
    RichParagraph* paragraph() { return std::get_if<RichParagraph>(&content); }
    const RichTable* table() const { return std::get_if<RichTable>(&content); }
    RichTable* table() { return std::get_if<RichTable>(&content); }
};

// The page a document asks for, points.
struct RichPageSetup {
    double width = 612;
    double height = 792;
    double marginTop = 72, marginBottom = 72, marginLeft = 72, marginRight = 72;

    friend bool operator==(const RichPageSetup&, const RichPageSetup&) = default;
};

struct RichText {
    using Run = RichRun;
    using Paragraph = RichParagraph;

    std::vector<RichBlock> blocks;
    std::optional<RichPageSetup> page;  // nothing: the reader's own page

    // Appends a paragraph block.
    void append(RichParagraph paragraph) { blocks.push_back({std::move(paragraph)}); }

    // Every paragraph in document order, those of table cells included (row by row, cell by cell).
    std::vector<const RichParagraph*> paragraphs() const;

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

// A file the HTML page refers to by a relative name, to be stored beside it.
struct HTMLAttachment {
    std::string name;  // "picture-1.png": letters, digits, '-' and '.'
    std::shared_ptr<const Bytes> data;
};

// A complete HTML page (UTF-8) of the text: a head with the style rules of the paragraph, run and
// cell styles in use, then exactly one <p …> element per paragraph, in document order, whose runs
// are <span> elements. Empty paragraphs hold a <br>. List items stand in <ol> or <ul> lists by
// level, each <li> holding its paragraph, whose first span is the label the document shows (the
// lists draw none of their own); tables are <table> elements, their cells holding their blocks.
// A picture is an <img> of its extent with its alternative text: named after an attachment when
// `attachments` is given (which receives each picture file once, in order of first use), else
// with the file inline as a data: URL; a picture without a file is a grey box of its extent
// holding its alternative text.
std::string writeHTML(const RichText& text, std::vector<HTMLAttachment>* attachments = nullptr);

struct HTMLOptions {
    // A paragraph that starts a new page gets "break-before:page" in its style rule, so that a
    // page shown as one scroll can still mark where the paginated text breaks. Off for web
    // chapters, which have no pages of their own.
    bool pageBreaks = false;
};
std::string writeHTML(const RichText& text, std::vector<HTMLAttachment>* attachments, const HTMLOptions& options);

}  // namespace rich_text

}  // namespace quillary
