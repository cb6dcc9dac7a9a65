// Our own DOCX reader: the package's parts through the book archive, each parsed once by the
// streaming XML parser with a stack of element frames (no recursion, so nesting costs no stack).
// Elements and attributes are matched by local name: documents written by other programs use
// other prefixes for the same namespace.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/document_pages/word_readers.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import_log.h"
#include "platform/image/image.h"
#include "platform/xml/xml_event_parser.h"

namespace quillary::document_import {

namespace {

using Alignment = RichParagraphStyle::Alignment;
using LineSpacing = RichParagraphStyle::LineSpacing;

// Strips the namespace prefix: "w:val" gives "val", and a name without a colon comes back whole.
// The result is a view into the argument, so it is valid just as long as the text it was cut from.
std::string_view docxLocalName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The value of the attribute whose local name is `name` (w:val and val alike).
std::optional<std::string_view> docxAttribute(const XMLAttributes& attributes, std::string_view name) {
    for (std::size_t index = 0; index < attributes.size(); ++index) {
        std::string_view attribute = attributes.nameAt(index);
        // Namespace declarations are passed over because their local part is a prefix the writer
        // chose: "xmlns:val" would otherwise answer to a search for "val".
        if (attribute.starts_with("xmlns")) continue;
        if (docxLocalName(attribute) == name) return attributes.valueAt(index);
    }
    return std::nullopt;
}

// Reads a leading number and ignores what follows it, so "120abc" gives 120. Missing text, text
// that does not start with a number, and values out of range for a double give nothing, which
// callers treat like an absent attribute.
std::optional<double> docxNumber(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    // std::from_chars accepts neither leading spaces nor a plus sign, so both are removed before
    // the call.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    // Lengths are whole twips in Word's files, but other writers put fractions.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The finite check is needed because std::from_chars also reads "inf" and "nan" as numbers;
    // they would pass through the later clamps and divisions as NaN or reach an integer cast.
    if (error != std::errc() || end == digits.data() || !std::isfinite(value)) return std::nullopt;
    // The bound keeps the cast in docxInteger within 64 bits and leaves later sums of lengths far
    // from overflow.
    return std::clamp(value, -1e9, 1e9);
}

// Goes through docxNumber so that fractions are accepted, then cuts them towards zero: "15.9"
// gives 15 and "-0.5" gives 0.
std::optional<std::int64_t> docxInteger(std::optional<std::string_view> text) {
    auto value = docxNumber(text);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// An on/off property: present without a value means on.
bool docxToggle(const XMLAttributes& attributes) {
    auto value = docxAttribute(attributes, "val");
    return !value || !(*value == "0" || *value == "false" || *value == "off" || *value == "none");
}

// Twips are twentieths of a point, so "720" gives 36 points. Fractions of a twip are cut off first
// by docxInteger.
std::optional<double> docxTwips(const XMLAttributes& attributes, std::string_view name) {
    auto value = docxInteger(docxAttribute(attributes, name));
    if (!value) return std::nullopt;
    return static_cast<double>(*value) / 20.0;
}

// Accepts exactly six hexadecimal digits. "FF8000" reads as 0xFF8000, whose three bytes give 255,
// 128 and 0. The word "auto", short forms and stray characters give nothing, so each caller
// chooses what stands in for a missing colour.
std::optional<RichColor> docxColor(std::string_view text) {
    if (text.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + 6, value, 16);
    // The end check rejects text such as "12G456", where the conversion succeeds but stops at the
    // first character that is no hex digit.
    if (error != std::errc() || end != text.data() + 6) return std::nullopt;
    return RichColor{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                     static_cast<std::uint8_t>(value)};
}

// The colours of w:highlight.
std::optional<RichColor> docxHighlight(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, RichColor>, 16> colors{{
        {"black", {0, 0, 0}},
        {"blue", {0, 0, 255}},
        {"cyan", {0, 255, 255}},
        {"green", {0, 255, 0}},
        {"magenta", {255, 0, 255}},
        {"red", {255, 0, 0}},
        {"yellow", {255, 255, 0}},
        {"white", {255, 255, 255}},
        {"darkBlue", {0, 0, 128}},
        {"darkCyan", {0, 128, 128}},
        {"darkGreen", {0, 128, 0}},
        {"darkMagenta", {128, 0, 128}},
        {"darkRed", {128, 0, 0}},
        {"darkYellow", {128, 128, 0}},
        {"darkGray", {128, 128, 128}},
        {"lightGray", {192, 192, 192}},
    }};
    // The names are compared with their case, and "none" is not in the table, so it comes back as
    // nothing like an unknown name does.
    for (const auto& [known, color] : colors)
        if (known == name) return color;
    return std::nullopt;
}

// The colour a w:shd element fills with: its fill, or for a solid pattern its pattern colour.
std::optional<RichColor> docxShading(const XMLAttributes& attributes) {
    const std::string_view pattern = docxAttribute(attributes, "val").value_or("clear");
    if (pattern == "nil") return std::nullopt;
    if (pattern == "solid") {
        // A solid pattern covers its background completely, so the fill is irrelevant here; an
        // automatic pattern colour becomes the default RichColor instead of no shading.
        if (auto color = docxColor(docxAttribute(attributes, "color").value_or("auto"))) return color;
        return RichColor{};
    }
    return docxColor(docxAttribute(attributes, "fill").value_or("auto"));
}

// ---- Properties -----------------------------------------------------------------------------------

struct DocxTab {
    double position = 0;
    RichTabStop::Alignment alignment = RichTabStop::Alignment::left;
    // Marks a request to remove an inherited stop at this position. It stays in the list until
    // applyOver meets it, because the stops it removes belong to another layer.
    bool clear = false;
};

// One layer of character formatting, as a style, a list level or a run states it. An unset member
// means that the layer says nothing, so the value beneath shows through; an explicit false is set,
// and can therefore switch off an inherited bold.
struct DocxRunProperties {
    std::optional<std::string> fontFamily;
    std::optional<std::string> themeFont;  // "major" or "minor", ahead of fontFamily
    std::optional<double> size;
    std::optional<bool> bold, italic, underline, hidden, strikethrough;
    // The outer optional tells whether the layer mentions the property at all, the inner one
    // whether it names a colour. An automatic colour is thus engaged outside and empty inside, and
    // replaces an inherited red instead of leaving it.
    std::optional<std::optional<RichColor>> color;      // an inner nothing: "auto"
    std::optional<std::optional<RichColor>> highlight;  // an inner nothing: none
    std::optional<std::optional<RichColor>> shading;
    // Id of a character style. applyOver leaves it alone: finishParagraph looks the style up,
    // applies its chain first and then lays these properties over it.
    std::string style;

    void applyOver(const DocxRunProperties& over) {
        auto take = [](auto& mine, const auto& theirs) {
            if (theirs) mine = theirs;
        };
        // The two font members move as a pair. If they were taken one by one, a plain family laid
        // over an inherited theme font would leave both set, and richStyle would go on choosing
        // the theme font.
        if (over.themeFont || over.fontFamily) {
            themeFont = over.themeFont;
            fontFamily = over.fontFamily;
        }
        take(size, over.size);
        take(bold, over.bold);
        take(italic, over.italic);
        take(underline, over.underline);
        take(hidden, over.hidden);
        take(strikethrough, over.strikethrough);
        take(color, over.color);
        take(highlight, over.highlight);
        take(shading, over.shading);
    }
};

// One layer of paragraph formatting with the same convention as the run properties: unset means
// inherited. Lengths are in points. The layers come from document defaults, table style, paragraph
// styles, list level and the paragraph itself.
struct DocxParagraphProperties {
    std::optional<Alignment> alignment;
    std::optional<double> spaceBefore, spaceAfter;
    std::optional<std::pair<LineSpacing, double>> line;  // the rule with a multiple or points
    std::optional<double> leftIndent, rightIndent, firstLineIndent;
    std::optional<std::int64_t> outlineLevel;
    std::optional<std::int64_t> numberingID, numberingLevel;
    std::optional<bool> pageBreakBefore, keepNext, keepLines, widowControl, contextualSpacing;
    std::vector<DocxTab> tabs;
    DocxRunProperties mark;  // of the paragraph mark
    // Id of the paragraph style, read by finishParagraph to find the chain; like the run's style
    // id it takes no part in applyOver.
    std::string style;

    void applyOver(const DocxParagraphProperties& over) {
        auto take = [](auto& mine, const auto& theirs) {
            if (theirs) mine = theirs;
        };
        take(alignment, over.alignment);
        take(spaceBefore, over.spaceBefore);
        take(spaceAfter, over.spaceAfter);
        take(line, over.line);
        take(leftIndent, over.leftIndent);
        take(rightIndent, over.rightIndent);
        take(firstLineIndent, over.firstLineIndent);
        take(outlineLevel, over.outlineLevel);
        take(numberingID, over.numberingID);
        take(numberingLevel, over.numberingLevel);
        take(pageBreakBefore, over.pageBreakBefore);
        take(keepNext, over.keepNext);
        take(keepLines, over.keepLines);
        take(widowControl, over.widowControl);
        take(contextualSpacing, over.contextualSpacing);
        // Tab stops merge by position instead of replacing the whole list. Stops closer than 0.05
        // points, which is one twip, count as the same one: a new stop at 72 replaces an inherited
        // stop at 72, and a clearing one removes it and adds nothing.
        for (const DocxTab& tab : over.tabs) {
            std::erase_if(tabs, [&](const DocxTab& mine) { return std::abs(mine.position - tab.position) < 0.05; });
            if (!tab.clear) tabs.push_back(tab);
        }
        mark.applyOver(over.mark);
    }
};

// The lines of a table or a cell. An unset side inherits, while a side set to an empty RichBorder
// is an explicit "no line" that hides the one beneath it. The two inside members are used by
// buildTable from the table's layer.
struct DocxBorders {
    std::optional<RichBorder> top, left, bottom, right, insideH, insideV;

    void applyOver(const DocxBorders& over) {
        for (auto member : {&DocxBorders::top, &DocxBorders::left, &DocxBorders::bottom, &DocxBorders::right,
                            &DocxBorders::insideH, &DocxBorders::insideV}) {
            if (over.*member) this->*member = over.*member;
        }
    }
};

struct DocxCellMargins {
    std::optional<double> top, left, bottom, right;

    void applyOver(const DocxCellMargins& over) {
        for (auto member :
             {&DocxCellMargins::top, &DocxCellMargins::left, &DocxCellMargins::bottom, &DocxCellMargins::right}) {
            if (over.*member) this->*member = over.*member;
        }
    }
};

// What a table style or a table's own tblPr states. The style id is not merged, since
// resolveTableStyle uses it to pick the chain that these properties are then laid over.
struct DocxTableProperties {
    std::string style;
    DocxBorders borders;
    DocxCellMargins margins;
    std::optional<double> indent;
    std::optional<RichTable::Alignment> alignment;
    std::optional<std::optional<RichColor>> shading;

    void applyOver(const DocxTableProperties& over) {
        borders.applyOver(over.borders);
        margins.applyOver(over.margins);
        if (over.indent) indent = over.indent;
        if (over.alignment) alignment = over.alignment;
        if (over.shading) shading = over.shading;
    }
};

enum class DocxMerge : std::uint8_t { none, restart, continued };

// Formatting and merge data of one cell, also used for the cell part of a table style. Width is in
// points and stays unset when the file gives none or gives it in another unit than twips.
struct DocxCellProperties {
    std::optional<double> width;
    std::int64_t columnSpan = 1;
    DocxMerge verticalMerge = DocxMerge::none;
    bool mergedAcross = false;  // a legacy w:hMerge continuation
    DocxBorders borders;
    DocxCellMargins margins;
    std::optional<std::optional<RichColor>> shading;
    std::optional<RichTable::Cell::VerticalAlignment> verticalAlignment;
};

struct DocxRowProperties {
    double height = 0;
    bool exactHeight = false;
    bool header = false;
    bool cantSplit = false;
    // Number of grid columns left free before the row's first cell; finishCell starts its column
    // count there.
    std::int64_t gridBefore = 0;
};

// A border element (w:top, w:insideH…): its line, or no line for nil and none.
std::optional<RichBorder> docxBorder(const XMLAttributes& attributes) {
    const std::string_view kind = docxAttribute(attributes, "val").value_or("single");
    if (kind == "nil" || kind == "none") return RichBorder{};
    RichBorder border;
    // Eighths of a point; Word draws its thinnest line at a quarter point.
    const double eighths = docxNumber(docxAttribute(attributes, "sz")).value_or(4);
    // A size of 24 eighths gives 3 points, and the default of 4 gives half a point. The bounds
    // also turn a zero or negative size into the thinnest line.
    border.width = std::clamp(eighths / 8.0, 0.25, 12.0);
    // A double line needs room for two strokes and the gap between them, so its width is tripled:
    // a size of 4 gives 0.5 and then 1.5 points.
    if (kind == "double") border.width = std::min(12.0, border.width * 3);
    border.color = docxColor(docxAttribute(attributes, "color").value_or("auto")).value_or(RichColor{});
    return border;
}

// Stores a border on the side its element names; other names change nothing. "start" and "end" are
// treated as left and right. Since docxBorder returns a value even for "nil", a side that is named
// is set and overrides the inherited one.
void readBorder(std::string_view name, const XMLAttributes& attributes, DocxBorders& into) {
    std::optional<RichBorder>* target = nullptr;
    if (name == "top") target = &into.top;
    if (name == "left" || name == "start") target = &into.left;
    if (name == "bottom") target = &into.bottom;
    if (name == "right" || name == "end") target = &into.right;
    if (name == "insideH") target = &into.insideH;
    if (name == "insideV") target = &into.insideV;
    if (target) *target = docxBorder(attributes);
}

void readMargin(std::string_view name, const XMLAttributes& attributes, DocxCellMargins& into) {
    // Only widths in twips ("dxa", or no type) are lengths; percentages of nothing are not.
    const std::string_view type = docxAttribute(attributes, "type").value_or("dxa");
    if (type != "dxa") return;
    auto width = docxTwips(attributes, "w");
    if (!width) return;
    // Negative padding becomes zero. A value of 108 twips gives 5.4 points, the same as the side
    // padding that buildTable assumes when nothing is stated.
    const double value = std::clamp(*width, 0.0, 500.0);
    if (name == "top") into.top = value;
    if (name == "left" || name == "start") into.left = value;
    if (name == "bottom") into.bottom = value;
    if (name == "right" || name == "end") into.right = value;
}

// A property element inside w:pPr.
void readParagraphProperty(std::string_view name, const XMLAttributes& attributes, DocxParagraphProperties& into) {
    // The style id is just recorded here. It is resolved when the paragraph ends, when its direct
    // properties are complete and can be laid over the style's.
    if (name == "pStyle") {
        into.style = std::string(docxAttribute(attributes, "val").value_or(""));
    } else if (name == "jc") {
        // An alignment value outside the known ones leaves the member unset, so the paragraph
        // keeps what its styles say.
        std::string_view value = docxAttribute(attributes, "val").value_or("");
        if (value == "left" || value == "start")
            into.alignment = Alignment::left;
        else if (value == "center")
            into.alignment = Alignment::center;
        else if (value == "right" || value == "end")
            into.alignment = Alignment::right;
        else if (value == "both" || value == "distribute")
            into.alignment = Alignment::justified;
    } else if (name == "spacing") {
        // Each attribute is taken separately, so an element that names just the space after leaves
        // the inherited space before in force. The cap of 1584 points is 22 inches, as for the
        // other lengths here.
        if (auto before = docxTwips(attributes, "before")) into.spaceBefore = std::clamp(*before, 0.0, 1584.0);
        if (auto after = docxTwips(attributes, "after")) into.spaceAfter = std::clamp(*after, 0.0, 1584.0);
        auto line = docxNumber(docxAttribute(attributes, "line"));
        std::string_view rule = docxAttribute(attributes, "lineRule").value_or("auto");
        // The unit depends on the rule. For "exact" and "atLeast" the value is in twips, so 240
        // gives 12 points; otherwise it is in 240ths of a line, so 276 gives a multiple of 1.15.
        // Zero or negative values are ignored.
        if (line && *line > 0) {
            if (rule == "exact")
                into.line = std::pair(LineSpacing::exactly, std::min(1584.0, *line / 20.0));
            else if (rule == "atLeast")
                into.line = std::pair(LineSpacing::atLeast, std::min(1584.0, *line / 20.0));
            else
                into.line = std::pair(LineSpacing::multiple, std::min(10.0, *line / 240.0));
        }
    } else if (name == "ind") {
        auto left = docxTwips(attributes, "left");
        if (!left) left = docxTwips(attributes, "start");
        auto right = docxTwips(attributes, "right");
        if (!right) right = docxTwips(attributes, "end");
        if (left) into.leftIndent = std::clamp(*left, -1584.0, 1584.0);
        if (right) into.rightIndent = std::clamp(*right, -1584.0, 1584.0);
        if (auto hanging = docxTwips(attributes, "hanging"))
            into.firstLineIndent = -std::clamp(*hanging, 0.0, 1584.0);
        else if (auto first = docxTwips(attributes, "firstLine"))
            into.firstLineIndent = std::clamp(*first, -1584.0, 1584.0);
    } else if (name == "outlineLvl") {
        into.outlineLevel = docxInteger(docxAttribute(attributes, "val"));
    } else if (name == "ilvl") {
        into.numberingLevel = docxInteger(docxAttribute(attributes, "val"));
    } else if (name == "numId") {
        // An id of 0 is kept as a value of its own: laid over a style's numbering it makes
        // finishParagraph treat the paragraph as not in a list.
        into.numberingID = docxInteger(docxAttribute(attributes, "val"));
    } else if (name == "pageBreakBefore") {
        into.pageBreakBefore = docxToggle(attributes);
    } else if (name == "keepNext") {
        into.keepNext = docxToggle(attributes);
    } else if (name == "keepLines") {
        into.keepLines = docxToggle(attributes);
    } else if (name == "widowControl") {
        into.widowControl = docxToggle(attributes);
    } else if (name == "contextualSpacing") {
        into.contextualSpacing = docxToggle(attributes);
    }
}

// A w:tab inside w:tabs.
void readTab(const XMLAttributes& attributes, DocxParagraphProperties& into) {
    auto position = docxTwips(attributes, "pos");
    // A stop without a position cannot be placed. The limit of 64 bounds what one layer holds and
    // so the cost of applyOver, which compares every new stop with those already there.
    if (!position || into.tabs.size() >= 64) return;
    const std::string_view kind = docxAttribute(attributes, "val").value_or("left");
    DocxTab tab;
    // Negative positions are kept at this stage so that a clearing entry can still match;
    // finishParagraph drops stops that are not to the right of zero.
    tab.position = std::clamp(*position, -1584.0, 1584.0);
    if (kind == "clear") {
        tab.clear = true;
    } else if (kind == "center") {
        tab.alignment = RichTabStop::Alignment::center;
    } else if (kind == "right" || kind == "end") {
        tab.alignment = RichTabStop::Alignment::right;
    } else if (kind == "decimal") {
        tab.alignment = RichTabStop::Alignment::decimal;
    } else if (kind == "bar") {
        return;  // a vertical line, no stop
    }
    into.tabs.push_back(tab);
}

// A property element inside w:rPr.
void readRunProperty(std::string_view name, const XMLAttributes& attributes, DocxRunProperties& into) {
    if (name == "rStyle") {
        into.style = std::string(docxAttribute(attributes, "val").value_or(""));
    } else if (name == "rFonts") {
        // A theme font wins over the name beside it.
        for (std::string_view which : {"asciiTheme", "hAnsiTheme"}) {
            if (auto theme = docxAttribute(attributes, which); theme && !theme->empty()) {
                into.themeFont = theme->starts_with("major") ? "major" : "minor";
                // Clearing the other member keeps the two exclusive, also when an element is read
                // into properties that already hold a family name.
                into.fontFamily.reset();
                return;
            }
        }
        // The East Asian and complex-script faces are for those scripts: fontconfig finds faces
        // for their characters.
        for (std::string_view which : {"ascii", "hAnsi"}) {
            if (auto family = docxAttribute(attributes, which); family && !family->empty()) {
                into.fontFamily = std::string(*family);
                into.themeFont.reset();
                break;
            }
        }
    } else if (name == "sz") {
        // Sizes are in half points: 22 gives 11 points. A zero, negative or unreadable size is
        // ignored, so the inherited size stays.
        if (auto halfPoints = docxInteger(docxAttribute(attributes, "val")); halfPoints && *halfPoints > 0)
            into.size = std::clamp(static_cast<double>(*halfPoints) / 2.0, 1.0, 1638.0);
    } else if (name == "b") {
        into.bold = docxToggle(attributes);
    } else if (name == "i") {
        into.italic = docxToggle(attributes);
    } else if (name == "u") {
        into.underline = docxToggle(attributes);
    } else if (name == "strike" || name == "dstrike") {
        into.strikethrough = docxToggle(attributes);
    } else if (name == "vanish" || name == "specVanish") {
        into.hidden = docxToggle(attributes);
    } else if (name == "color") {
        std::string_view value = docxAttribute(attributes, "val").value_or("auto");
        // Assigning an empty std::optional<RichColor> engages the outer optional with nothing
        // inside, which is how "auto" overrides an inherited colour. A value that docxColor cannot
        // read ends up the same way.
        into.color = value == "auto" ? std::optional<RichColor>() : docxColor(value);
    } else if (name == "highlight") {
        // "none" yields an engaged outer value without a colour, which removes a highlight
        // inherited from a style.
        into.highlight = docxHighlight(docxAttribute(attributes, "val").value_or("none"));
    } else if (name == "shd") {
        into.shading = docxShading(attributes);
    }
}

// What the frames of the element stack are doing.
enum class DocxMode : std::uint8_t {
    // The children of such an element are interpreted by their own names. In the body reader this
    // also holds for unknown wrappers, so that content inside them is still reached.
    open,
    // The whole subtree is ignored: the readers that use this mode give the children of a skipped
    // element the same mode again, so nothing below it is interpreted until its end tag.
    skip,
    paragraphProperties,
    runProperties,
    numberingProperties,
    tabs,
    text,
    tableProperties,
    tableBorders,
    tableMargins,
    tableGrid,
    rowProperties,
    cellProperties,
    cellBorders,
    cellMargins,
    sectionProperties,
    drawing,
    vml,
};

// One open element. The mode decides how its children are read, and the name is an owned copy that
// the end-tag handling and the parent checks use later.
struct DocxFrame {
    DocxMode mode = DocxMode::open;
    std::string name;  // the local name
};

// What one document may make the reader hold: paragraphs, runs, table rows and cells, styles and
// list levels, each counted when it is made.
class DocxBudget {
public:
    void spend(std::size_t items) {
        // The counter only grows and the check follows each addition, so the import stops at the
        // first item beyond the limit instead of after a part has been read.
        spent_ += items;
        if (spent_ > maximumDocumentItems) throw ImportFailure::archiveTooLarge();
    }

private:
    std::size_t spent_ = 0;
};

// Elements nested deeper than this are no document's.
constexpr std::size_t docxMaximumDepth = 100'000;

// A delegate that keeps the stack of open elements.
class DocxPartReader : public XMLEventDelegate {
public:
    // The budget is held by reference and has to outlive the reader.
    explicit DocxPartReader(DocxBudget& budget) : budget_(budget) {}

protected:
    DocxBudget& budget_;
    std::vector<DocxFrame> frames_;

    DocxMode parentMode() const { return frames_.empty() ? DocxMode::open : frames_.back().mode; }
    // The view points into the innermost frame. It must not be used after push or pop, because
    // both can move or destroy the string behind it; the readers therefore use it before they push
    // the new element.
    std::string_view parentName() const { return frames_.empty() ? std::string_view() : frames_.back().name; }

    // Has to be called once for each start tag, skipped ones included, because each end tag pops
    // one frame. Leaving it out for an ignored element would shift every later mode by one level.
    void push(std::string_view name, DocxMode mode) {
        if (frames_.size() >= docxMaximumDepth) throw ImportFailure::invalidArchive();
        frames_.push_back({mode, std::string(name)});
    }
    // Needs an open frame. The frame is moved out before the vector shrinks, so the caller can
    // still look at its mode and name.
    DocxFrame pop() {
        DocxFrame frame = std::move(frames_.back());
        frames_.pop_back();
        return frame;
    }
};

// The table, row and cell property elements shared by styles and the body; the mode of the
// element's children.
DocxMode readTableProperty(std::string_view name, const XMLAttributes& attributes, DocxTableProperties& into) {
    if (name == "tblStyle") {
        into.style = std::string(docxAttribute(attributes, "val").value_or(""));
    } else if (name == "tblBorders") {
        return DocxMode::tableBorders;
    } else if (name == "tblCellMar") {
        return DocxMode::tableMargins;
    } else if (name == "tblInd") {
        // Only an indent in twips is a length that can be used here; a percentage or automatic one
        // leaves the member unset.
        if (docxAttribute(attributes, "type").value_or("dxa") == "dxa") {
            if (auto indent = docxTwips(attributes, "w")) into.indent = std::clamp(*indent, -1584.0, 1584.0);
        }
    } else if (name == "jc") {
        const std::string_view value = docxAttribute(attributes, "val").value_or("left");
        into.alignment = value == "center"                    ? RichTable::Alignment::center
                         : value == "right" || value == "end" ? RichTable::Alignment::right
                                                              : RichTable::Alignment::left;
    } else if (name == "shd") {
        into.shading = docxShading(attributes);
    }
    return DocxMode::skip;
}

DocxMode readCellProperty(std::string_view name, const XMLAttributes& attributes, DocxCellProperties& into) {
    if (name == "tcW") {
        if (docxAttribute(attributes, "type").value_or("dxa") == "dxa") {
            // A width of zero carries no information, so it counts as absent; buildTable then
            // looks to another cell of that column for a width.
            if (auto width = docxTwips(attributes, "w"); width && *width > 0) into.width = std::min(*width, 1584.0);
        }
    } else if (name == "gridSpan") {
        // A cell covers at least one column, even when the file says 0 or a negative number.
        // finishCell relies on this for its conversion to an unsigned count and for moving on to
        // the next column.
        into.columnSpan = std::clamp<std::int64_t>(docxInteger(docxAttribute(attributes, "val")).value_or(1), 1, 1001);
    } else if (name == "vMerge") {
        // The element without a value means "continue", so a bare vMerge joins the cell above and
        // just "restart" opens a new merge.
        into.verticalMerge = docxAttribute(attributes, "val").value_or("continue") == "restart" ? DocxMerge::restart
                                                                                                : DocxMerge::continued;
    } else if (name == "hMerge") {
        into.mergedAcross = docxAttribute(attributes, "val").value_or("continue") != "restart";
    } else if (name == "tcBorders") {
        return DocxMode::cellBorders;
    } else if (name == "tcMar") {
        return DocxMode::cellMargins;
    } else if (name == "shd") {
        into.shading = docxShading(attributes);
    } else if (name == "vAlign") {
        const std::string_view value = docxAttribute(attributes, "val").value_or("top");
        into.verticalAlignment = value == "center"   ? RichTable::Cell::VerticalAlignment::center
                                 : value == "bottom" ? RichTable::Cell::VerticalAlignment::bottom
                                                     : RichTable::Cell::VerticalAlignment::top;
    }
    return DocxMode::skip;
}

void readRowProperty(std::string_view name, const XMLAttributes& attributes, DocxRowProperties& into) {
    if (name == "trHeight") {
        into.height = std::clamp(docxTwips(attributes, "val").value_or(0), 0.0, 1584.0);
        // Without a rule the height is a minimum; "exact" makes it fixed, and buildTable honours
        // that only for a height above zero.
        into.exactHeight = docxAttribute(attributes, "hRule").value_or("atLeast") == "exact";
    } else if (name == "tblHeader") {
        into.header = docxToggle(attributes);
    } else if (name == "cantSplit") {
        into.cantSplit = docxToggle(attributes);
    } else if (name == "gridBefore") {
        into.gridBefore = std::clamp<std::int64_t>(docxInteger(docxAttribute(attributes, "val")).value_or(0), 0, 1001);
    }
}

// ---- Styles ---------------------------------------------------------------------------------------

struct DocxStyle {
    // Id of the parent style, empty at the root of a chain. The members below hold only what this
    // style states itself; the values it inherits are added by walking the chain.
    std::string basedOn;
    std::string name;
    DocxParagraphProperties paragraph;
    DocxRunProperties run;
    DocxTableProperties table;
    DocxCellProperties cell;
};

struct DocxStyleSheet {
    DocxParagraphProperties defaultParagraph;
    DocxRunProperties defaultRun;
    // The transparent comparison lets chain search with a string_view without building a string
    // for each lookup. Pointers to entries stay valid as others are added, which the styles reader
    // relies on for its current style.
    std::map<std::string, DocxStyle, std::less<>> styles;
    std::string defaultParagraphStyle;
    std::string defaultCharacterStyle;
    std::string defaultTableStyle;

    // The style's chain from its farthest basedOn down to itself (a loop or a chain longer than 64
    // stops where it is).
    std::vector<const DocxStyle*> chain(std::string_view id) const {
        // Callers apply the result from front to back, so nearer styles override farther ones. If
        // "Heading2" is based on "Normal", the loop collects Heading2 and Normal, and the reversal
        // gives Normal, then Heading2. An unknown or empty id gives an empty chain.
        std::vector<const DocxStyle*> result;
        while (!id.empty() && result.size() < 64) {
            auto found = styles.find(id);
            if (found == styles.end()) break;
            // A style already collected means the basedOn links form a loop; the chain ends before
            // the repetition.
            if (std::find(result.begin(), result.end(), &found->second) != result.end()) break;
            result.push_back(&found->second);
            id = found->second.basedOn;
        }
        std::reverse(result.begin(), result.end());
        return result;
    }
};

// Fills the style sheet from the styles part. The parent's mode picks the property function, and
// three pointers name the structure being filled: the current style and the paragraph and run
// properties that the last pPr or rPr opened.
class DocxStylesReader final : public DocxPartReader {
public:
    DocxStylesReader(DocxStyleSheet& sheet, DocxBudget& budget) : DocxPartReader(budget), sheet_(sheet) {}

    void startElement(XMLEventParser&, std::string_view qualified, const XMLAttributes& attributes) override {
        const std::string_view name = docxLocalName(qualified);
        const DocxMode parent = parentMode();
        DocxMode mode = DocxMode::skip;
        if (parent == DocxMode::paragraphProperties) {
            // The pointer is set whenever paragraphProperties mode is entered, so it needs no null
            // check here; the same holds for the run pointer in runProperties mode.
            readParagraphProperty(name, attributes, *paragraph_);
            mode = name == "numPr" ? DocxMode::numberingProperties : name == "tabs" ? DocxMode::tabs : DocxMode::skip;
        } else if (parent == DocxMode::numberingProperties) {
            readParagraphProperty(name, attributes, *paragraph_);
        } else if (parent == DocxMode::tabs) {
            if (name == "tab") readTab(attributes, *paragraph_);
        } else if (parent == DocxMode::runProperties) {
            readRunProperty(name, attributes, *run_);
        } else if (parent == DocxMode::tableProperties && current_) {
            mode = readTableProperty(name, attributes, current_->table);
        } else if (parent == DocxMode::tableBorders && current_) {
            readBorder(name, attributes, current_->table.borders);
        } else if (parent == DocxMode::tableMargins && current_) {
            readMargin(name, attributes, current_->table.margins);
        } else if (parent == DocxMode::cellProperties && current_) {
            mode = readCellProperty(name, attributes, current_->cell);
        } else if (parent == DocxMode::cellBorders && current_) {
            readBorder(name, attributes, current_->cell.borders);
        } else if (parent == DocxMode::cellMargins && current_) {
            readMargin(name, attributes, current_->cell.margins);
        } else if (parent == DocxMode::open) {
            const std::string_view container = parentName();
            // The root and the containers of the defaults stay open so that their children are
            // looked at. Other unknown elements keep the skip mode set above.
            if (frames_.empty() || name == "docDefaults" || name == "rPrDefault" || name == "pPrDefault") {
                mode = DocxMode::open;
            } else if (name == "style" && container == "styles") {
                const std::string id(docxAttribute(attributes, "styleId").value_or(""));
                budget_.spend(4);  // a style holds about as much as four paragraphs
                // If an id occurs twice, the later style starts from empty properties and replaces
                // the earlier one completely, instead of mixing with it.
                current_ = &sheet_.styles[id];
                *current_ = DocxStyle();
                if (docxToggle(attributes) && docxAttribute(attributes, "default")) {
                    std::string_view type = docxAttribute(attributes, "type").value_or("");
                    if (type == "paragraph") sheet_.defaultParagraphStyle = id;
                    if (type == "character") sheet_.defaultCharacterStyle = id;
                    if (type == "table") sheet_.defaultTableStyle = id;
                }
                mode = DocxMode::open;
            } else if (container == "style" && current_) {
                if (name == "basedOn") current_->basedOn = docxAttribute(attributes, "val").value_or("");
                if (name == "name") current_->name = docxAttribute(attributes, "val").value_or("");
                if (name == "pPr") {
                    paragraph_ = &current_->paragraph;
                    mode = DocxMode::paragraphProperties;
                }
                if (name == "rPr") {
                    run_ = &current_->run;
                    mode = DocxMode::runProperties;
                }
                if (name == "tblPr") mode = DocxMode::tableProperties;
                if (name == "tcPr") mode = DocxMode::cellProperties;
            } else if (container == "pPrDefault" && name == "pPr") {
                // The defaults use the same reading code as styles; just the target differs.
                // finishParagraph starts from these values before it applies any style.
                paragraph_ = &sheet_.defaultParagraph;
                mode = DocxMode::paragraphProperties;
            } else if (container == "rPrDefault" && name == "rPr") {
                run_ = &sheet_.defaultRun;
                mode = DocxMode::runProperties;
            }
        }
        push(name, mode);
    }

    void endElement(XMLEventParser&, std::string_view) override {
        // Dropping the pointer at the end of a style makes table and cell properties that turn up
        // outside one have no target.
        if (pop().name == "style") current_ = nullptr;
    }

private:
    DocxStyleSheet& sheet_;
    DocxStyle* current_ = nullptr;
    DocxParagraphProperties* paragraph_ = nullptr;
    DocxRunProperties* run_ = nullptr;
};

// ---- Numbering ------------------------------------------------------------------------------------

struct DocxNumberingLevel {
    std::int64_t start = 1;
    std::string format = "decimal";
    std::string text;
    std::string suffix = "tab";
    DocxParagraphProperties paragraph;
    DocxRunProperties run;
};

// What a paragraph's numId refers to: a link to a shared definition plus the start values this
// instance changes. Several instances may point to one definition, and then they share its
// counters.
struct DocxNumberingInstance {
    std::int64_t abstract = -1;
    std::map<std::int64_t, std::int64_t> startOverrides;  // level → start
};

struct DocxNumbering {
    std::map<std::int64_t, std::map<std::int64_t, DocxNumberingLevel>> abstracts;  // id → level → definition
    std::map<std::int64_t, DocxNumberingInstance> instances;                       // numId → instance
};

// Reads list definitions and the instances that use them. Definitions and instances are joined by
// id when a paragraph is numbered, so neither has to come first in the part.
class DocxNumberingReader final : public DocxPartReader {
public:
    DocxNumberingReader(DocxNumbering& numbering, DocxBudget& budget) : DocxPartReader(budget), numbering_(numbering) {}

    void startElement(XMLEventParser&, std::string_view qualified, const XMLAttributes& attributes) override {
        const std::string_view name = docxLocalName(qualified);
        const DocxMode parent = parentMode();
        const std::string_view container = parentName();
        DocxMode mode = DocxMode::skip;
        if (parent == DocxMode::paragraphProperties) {
            if (level_) readParagraphProperty(name, attributes, level_->paragraph);
            if (name == "tabs") mode = DocxMode::tabs;
        } else if (parent == DocxMode::tabs) {
            if (level_ && name == "tab") readTab(attributes, level_->paragraph);
        } else if (parent == DocxMode::runProperties) {
            if (level_) readRunProperty(name, attributes, level_->run);
        } else if (parent == DocxMode::open) {
            mode = DocxMode::open;
            // The root keeps the open mode and needs nothing else; this empty branch only stops it
            // from reaching the final branch, which would skip the whole part.
            if (frames_.empty()) {
            } else if (name == "abstractNum" && container == "numbering") {
                // Remembered for the lvl elements that follow, which do not repeat the id. A
                // definition without a readable id is filed under -1.
                abstract_ = docxInteger(docxAttribute(attributes, "abstractNumId")).value_or(-1);
            } else if (name == "lvl" && container == "abstractNum") {
                auto index = docxInteger(docxAttribute(attributes, "ilvl")).value_or(0);
                budget_.spend(4);
                // Levels run from 0 to 8, which matches the nine counters that numberLabel keeps
                // for a definition. The clamp makes every stored level index usable there. The
                // pointer stays good while other levels are added, since map entries do not move.
                level_ = &numbering_.abstracts[abstract_][std::clamp<std::int64_t>(index, 0, 8)];
            } else if (container == "lvl" && level_) {
                if (name == "start") level_->start = docxInteger(docxAttribute(attributes, "val")).value_or(1);
                if (name == "numFmt") level_->format = docxAttribute(attributes, "val").value_or("decimal");
                if (name == "lvlText") level_->text = docxAttribute(attributes, "val").value_or("");
                if (name == "suff") level_->suffix = docxAttribute(attributes, "val").value_or("tab");
                // Formatting elements of the level open a property mode; its plain values have
                // been taken from the attributes above and have no children of interest.
                mode = name == "pPr"   ? DocxMode::paragraphProperties
                       : name == "rPr" ? DocxMode::runProperties
                                       : DocxMode::skip;
            } else if (name == "num" && container == "numbering") {
                budget_.spend(1);
                // Kept for the children of num, which hold the definition's id and the overrides
                // but not the instance's own id.
                instance_ = docxInteger(docxAttribute(attributes, "numId")).value_or(-1);
            } else if (name == "abstractNumId" && container == "num") {
                numbering_.instances[instance_].abstract = docxInteger(docxAttribute(attributes, "val")).value_or(-1);
                mode = DocxMode::skip;
            } else if (name == "lvlOverride" && container == "num") {
                overrideLevel_ =
                    std::clamp<std::int64_t>(docxInteger(docxAttribute(attributes, "ilvl")).value_or(0), 0, 8);
            } else if (name == "startOverride" && container == "lvlOverride") {
                // Without a readable value no override is recorded, so the level's own start stays
                // in force and the instance does not count as overriding it.
                if (auto start = docxInteger(docxAttribute(attributes, "val")))
                    numbering_.instances[instance_].startOverrides[overrideLevel_] = *start;
                mode = DocxMode::skip;
            } else if (!(name == "abstractNum" || name == "num")) {
                mode = DocxMode::skip;
            }
        }
        push(name, mode);
    }

    void endElement(XMLEventParser&, std::string_view) override {
        // After the level ends, formatting elements elsewhere in the part find no target and are
        // ignored.
        if (pop().name == "lvl") level_ = nullptr;
    }

private:
    DocxNumbering& numbering_;
    std::int64_t abstract_ = -1;
    std::int64_t instance_ = -1;
    std::int64_t overrideLevel_ = 0;
    DocxNumberingLevel* level_ = nullptr;
};

std::string docxRoman(std::int64_t value, bool upper) {
    // Roman numerals are written for 1 to 3999; other values fall back to decimal digits, so a
    // label never comes out empty or absurdly long.
    if (value <= 0 || value >= 4000) return std::to_string(value);
    static constexpr std::array<std::pair<int, const char*>, 13> numerals{{{1000, "m"},
                                                                           {900, "cm"},
                                                                           {500, "d"},
                                                                           {400, "cd"},
                                                                           {100, "c"},
                                                                           {90, "xc"},
                                                                           {50, "l"},
                                                                           {40, "xl"},
                                                                           {10, "x"},
                                                                           {9, "ix"},
                                                                           {5, "v"},
                                                                           {4, "iv"},
                                                                           {1, "i"}}};
    std::string result;
    for (auto [amount, letters] : numerals) {
        // Greedy subtraction from the largest amount down works because the pairs such as 900 and
        // 4 are in the table. 1994 takes m, cm, xc and iv in turn and gives "mcmxciv".
        while (value >= amount) {
            result += letters;
            value -= amount;
        }
    }
    if (upper) std::transform(result.begin(), result.end(), result.begin(), [](char c) { return c - 'a' + 'A'; });
    return result;
}

std::string docxLetters(std::int64_t value, bool upper) {
    if (value <= 0) return std::to_string(value);
    // Word repeats the letter: a … z, aa … zz, aaa …
    const char letter = static_cast<char>((upper ? 'A' : 'a') + (value - 1) % 26);
    // The repeat count is the number of full alphabets passed plus one: 27 gives 26 / 26 + 1 = 2,
    // hence "aa", and 28 gives "bb". The cap of 32 keeps a huge number from producing a huge
    // label.
    return std::string(static_cast<std::size_t>(std::min<std::int64_t>((value - 1) / 26 + 1, 32)), letter);
}

// Turns a counter into text. Formats without a case of their own are shown in decimal, which keeps
// the numbers readable for numbering systems that are not handled here.
std::string docxNumberText(std::int64_t value, std::string_view format) {
    if (format == "lowerLetter") return docxLetters(value, false);
    if (format == "upperLetter") return docxLetters(value, true);
    if (format == "lowerRoman") return docxRoman(value, false);
    if (format == "upperRoman") return docxRoman(value, true);
    // Only one-digit values get the leading zero: 7 gives "07" and 12 stays "12".
    if (format == "decimalZero") return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
    if (format == "none") return "";
    return std::to_string(value);
}

// The format stored with the list item, beside the label text that numberLabel builds. Formats
// without a counterpart, decimalZero among them, count as decimal.
RichListItem::Format docxListFormat(std::string_view format) {
    using Format = RichListItem::Format;
    if (format == "bullet") return Format::bullet;
    if (format == "lowerLetter") return Format::lowerLetter;
    if (format == "upperLetter") return Format::upperLetter;
    if (format == "lowerRoman") return Format::lowerRoman;
    if (format == "upperRoman") return Format::upperRoman;
    if (format == "none") return Format::none;
    return Format::decimal;
}

// Bullet characters in the symbol fonts' private-use area, shown with a font that has them.
std::string docxBullet(std::string_view text) {
    // A bullet level without text still gets a visible mark.
    if (text.empty()) return "\u2022";
    const unsigned char lead = static_cast<unsigned char>(text.front());
    if (lead == 0xEF) return "\u2022";  // U+F000…U+FFFF: Symbol and Wingdings glyphs
    return std::string(text);
}

// ---- Theme and settings -----------------------------------------------------------------------------

struct DocxThemeFonts {
    std::string major;
    std::string minor;
};

// The Latin typefaces of the theme's major and minor fonts.
class DocxThemeReader final : public DocxPartReader {
public:
    DocxThemeReader(DocxThemeFonts& fonts, DocxBudget& budget) : DocxPartReader(budget), fonts_(fonts) {}

    void startElement(XMLEventParser&, std::string_view qualified, const XMLAttributes& attributes) override {
        const std::string_view name = docxLocalName(qualified);
        // Only the latin element directly inside a font group counts. All other elements are
        // opened without being read, since names and parents are enough to find the two typefaces.
        if (name == "latin" && (parentName() == "majorFont" || parentName() == "minorFont")) {
            std::string& target = parentName() == "majorFont" ? fonts_.major : fonts_.minor;
            // The first non-empty typeface wins; an empty one leaves the target free for a later
            // element.
            if (target.empty()) target = std::string(docxAttribute(attributes, "typeface").value_or(""));
        }
        push(name, DocxMode::open);
    }
    void endElement(XMLEventParser&, std::string_view) override { pop(); }

private:
    DocxThemeFonts& fonts_;
};

// The default tab interval of the settings part, and the version of Word whose layout the
// document keeps.
class DocxSettingsReader final : public DocxPartReader {
public:
    using DocxPartReader::DocxPartReader;

    std::optional<double> defaultTabStop;
    std::int64_t compatibilityMode = 12;  // Word 2007's, when the settings name none

    void startElement(XMLEventParser&, std::string_view qualified, const XMLAttributes& attributes) override {
        const std::string_view name = docxLocalName(qualified);
        // A stack of one frame means that the element is a direct child of the root, so the same
        // name deeper in the part is not taken.
        if (name == "defaultTabStop" && frames_.size() == 1) {
            // Intervals under one point are ignored, which leaves the member unset, and the body
            // reader then uses its own default of 36 points. This keeps tab stops from being
            // placed almost on top of each other.
            if (auto interval = docxTwips(attributes, "val"); interval && *interval >= 1)
                defaultTabStop = std::min(*interval, 1584.0);
        }
        if (name == "compatSetting" && parentName() == "compat" &&
            docxAttribute(attributes, "name") == std::optional<std::string_view>("compatibilityMode")) {
            // An unreadable value keeps the one held so far. The body reader compares it with 15,
            // the mode of Word 2013, to decide how a table's indent is measured.
            compatibilityMode = docxInteger(docxAttribute(attributes, "val")).value_or(compatibilityMode);
        }
        push(name, DocxMode::open);
    }
    void endElement(XMLEventParser&, std::string_view) override { pop(); }
};

// ---- Pictures -----------------------------------------------------------------------------------------

// The picture files of one document, each read once, within one budget for all of them.
class DocxPictureFiles {
public:
    explicit DocxPictureFiles(const BookArchive& archive) : archive_(archive) {}

    // The file of a part, when it is an image the decoders read; nothing otherwise.
    std::shared_ptr<const Bytes> file(const std::string& part) {
        auto found = files_.find(part);
        if (found != files_.end()) return found->second;
        std::shared_ptr<const Bytes> data;
        // The size is compared with what remains of the budget instead of adding first, so the sum
        // cannot overflow. The check comes before the read, so a picture that would exceed the
        // total is not unpacked at all.
        if (std::optional<BookArchive::Item> item = archive_.archiveEntry(part);
            item && item->size <= maximumPictureBytes - usedBytes_) {
            // The size is charged before reading and stays charged if the picture turns out to be
            // damaged or no image, because the work of unpacking it has been spent.
            usedBytes_ += item->size;
            Bytes bytes;
            try {
                bytes = archive_.readEntry(*item);
            } catch (const ImportFailure&) {
                // A damaged picture is shown as its box; the text around it stays readable.
                log::caught(importLog, log::Level::info, "A picture of a Word document was not read",
                            {log::operation("readDOCX"), log::field("PART", part), log::file(archive_.url())});
            }
            // After a failed read the buffer is empty, so it is inspected like any other data and
            // is kept only if the result is a usable image.
            const std::optional<ImageFileInfo> info = images::inspect(bytes);
            if (info && info->storedSize.width > 0 && info->storedSize.height > 0 &&
                info->storedSize.pixelCount() <= images::maximumThumbnailSourcePixels) {
                data = std::make_shared<const Bytes>(std::move(bytes));
                // Sizes are filed by the address of the shared bytes, so finishPicture can ask
                // with just the pointer it holds. The upright size is stored because that is how
                // the picture is shown.
                sizes_[data.get()] = info->uprightSize();
            }
        }
        // Failures are stored too, as a null pointer. A broken picture used on many pages is thus
        // read and logged once.
        files_.emplace(part, data);
        return data;
    }

    // Gives nothing for a pointer that did not come from this object. The addresses stay unique
    // because files_ keeps its share of each picture for as long as this object lives.
    std::optional<PixelSize> pixelSize(const Bytes* data) const {
        auto found = sizes_.find(data);
        if (found == sizes_.end()) return std::nullopt;
        return found->second;
    }

private:
    const BookArchive& archive_;
    std::map<std::string, std::shared_ptr<const Bytes>> files_;
    std::map<const Bytes*, PixelSize> sizes_;
    std::int64_t usedBytes_ = 0;
};

// The lower-case letters and digits of a part name's extension.
std::string docxExtension(std::string_view part) {
    const std::size_t dot = part.rfind('.');
    // A dot followed by a slash belongs to a folder name, as in "a.b/picture", so such a part has
    // no extension.
    if (dot == std::string_view::npos || part.find('/', dot) != std::string_view::npos) return std::string();
    std::string extension;
    for (char c : part.substr(dot + 1)) {
        // Eight characters are enough for an image extension and bound what a strange part name
        // can pass on. "image1.PNG" gives "png"; characters other than letters and digits are left
        // out.
        if (extension.size() == 8) break;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) extension.push_back(c);
    }
    return extension;
}

// A length of VML's style attribute ("width:120pt", "1.5in", "96px"), in points.
std::optional<double> docxVMLLength(std::string_view style, std::string_view property) {
    std::size_t at = 0;
    while (at < style.size()) {
        std::size_t end = style.find(';', at);
        if (end == std::string_view::npos) end = style.size();
        std::string_view declaration = style.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = declaration.substr(0, colon);
        while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        // The whole key is compared, so "mso-width-percent" is not taken for "width".
        if (key != property) continue;
        std::string_view value = declaration.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        double number = 0;
        auto [unitStart, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The first declaration of the property decides. If its value cannot be read, the search
        // ends with nothing instead of trying a later one.
        if (error != std::errc() || !std::isfinite(number)) return std::nullopt;
        std::string_view unit(unitStart, static_cast<std::size_t>(value.data() + value.size() - unitStart));
        while (!unit.empty() && unit.back() == ' ') unit.remove_suffix(1);
        // The factor turns the unit into points: "1.5in" gives 108 and "96px" gives 72, at 96
        // pixels to the inch. A bare number is divided by 12700, so 914400 gives 72. Unknown
        // units, percentages among them, give nothing.
        double factor = 1;
        if (unit == "in")
            factor = 72;
        else if (unit == "cm")
            factor = 72 / 2.54;
        else if (unit == "mm")
            factor = 72 / 25.4;
        else if (unit == "px")
            factor = 0.75;
        else if (unit == "pc")
            factor = 12;
        else if (unit.empty())
            factor = 1.0 / 12700;  // EMU
        else if (unit != "pt")
            return std::nullopt;
        return number * factor;
    }
    return std::nullopt;
}

// ---- Document body --------------------------------------------------------------------------------

struct DocxRelationship {
    std::string type;
    std::string target;
    bool external = false;
};

using DocxRelationships = std::map<std::string, DocxRelationship, std::less<>>;

// A picture as the markup gives it, before its file is looked up.
struct DocxPictureReference {
    std::string relationship;  // the id of the image's relationship
    bool linked = false;       // r:link: a file outside the package, never fetched
    double width = 0, height = 0;
    std::string description, title, name;
    // Set once an image element has been read; later ones in the same drawing are then ignored,
    // and a drawing that ends without it produces no picture.
    bool found = false;
};

// A stretch of a paragraph with its direct properties: text, a picture or a page break. Styles are
// applied when the paragraph ends, so a piece holds only what the markup said.
struct DocxPiece {
    DocxRunProperties properties;
    std::string text;
    bool pageBreak = false;
    std::optional<RichPicture> picture;
};

// A paragraph between its start and end tags. Its pieces are held back because paragraph style,
// numbering and mark have to be known before the output runs can be made.
struct DocxParagraph {
    DocxParagraphProperties properties;
    DocxRunProperties runProperties;  // of the run being read
    std::vector<DocxPiece> pieces;
};

struct DocxCellBuilder {
    DocxCellProperties properties;
    RichTable::Cell cell;
};

struct DocxRowBuilder {
    DocxRowProperties properties;
    std::vector<DocxCellBuilder> cells;
    // The grid column at which the next finished cell begins; finishCell moves it on by each
    // cell's span.
    std::size_t nextColumn = 0;
    bool columnsStarted = false;  // the row's cells count from gridBefore once its first cell ends
};

// A table being read. Tables nested deeper than maximumTableDepth are read flat: their
// paragraphs go where the table stands, as do those of a table wider than maximumTableColumns.
struct DocxTableBuilder {
    // Decided once when the table starts. A flat table gets no rows or cells, and its paragraphs
    // go to the nearest enclosing cell read as a table, or to the body.
    bool flat = false;
    bool tooWide = false;
    DocxTableProperties properties;
    // Column widths in points from tblGrid. It can be shorter than the real number of columns;
    // buildTable widens it.
    std::vector<double> grid;
    std::vector<DocxRowBuilder> rows;
    // The cell each column's vertical merge started in: row and cell index.
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> merges;
    DocxTableProperties resolved;  // style under direct properties, set when the first row starts
    DocxCellProperties styleCell;
    DocxParagraphProperties styleParagraph;
    DocxRunProperties styleRun;
};

class DocxBodyReader final : public DocxPartReader {
public:
    // All arguments but the folder and the settings are kept as references and must outlive the
    // reader. Styles, numbering and theme have to be complete by now, because paragraphs are
    // resolved against them as soon as they end.
    DocxBodyReader(const DocxStyleSheet& styles, const DocxNumbering& numbering, const DocxThemeFonts& theme,
                   const DocxSettingsReader& settings, const DocxRelationships& relationships, std::string_view folder,
                   DocxPictureFiles& pictures, DocxBudget& budget, RichText& output)
        : DocxPartReader(budget),
          styles_(styles),
          numbering_(numbering),
          theme_(theme),
          defaultTabStop_(settings.defaultTabStop.value_or(36)),
          textAlignedTables_(settings.compatibilityMode < 15),
          relationships_(relationships),
          folder_(folder),
          pictures_(pictures),
          output_(output) {}

    void startElement(XMLEventParser&, std::string_view qualified, const XMLAttributes& attributes) override {
        const std::string_view name = docxLocalName(qualified);
        const DocxMode parent = parentMode();
        DocxMode mode = DocxMode::skip;
        switch (parent) {
            // A skipped element passes skip on to its children, and markup inside a text element
            // is ignored in the same way.
            case DocxMode::skip:
            case DocxMode::text: break;
            case DocxMode::paragraphProperties:
                // The guards on paragraphs_ and tables_ throughout this switch cover markup in
                // which a property element stands without the structure it should describe; it is
                // then ignored.
                if (!paragraphs_.empty()) {
                    DocxParagraphProperties& properties = paragraphs_.back().properties;
                    readParagraphProperty(name, attributes, properties);
                    if (name == "numPr") mode = DocxMode::numberingProperties;
                    if (name == "tabs") mode = DocxMode::tabs;
                    if (name == "rPr") mode = DocxMode::runProperties;
                    if (name == "sectPr") {
                        // A section that starts on a new page after this paragraph.
                        sectionBreak_ = true;
                        mode = DocxMode::sectionProperties;
                    }
                }
                break;
            case DocxMode::numberingProperties:
                if (!paragraphs_.empty()) readParagraphProperty(name, attributes, paragraphs_.back().properties);
                break;
            case DocxMode::tabs:
                if (!paragraphs_.empty() && name == "tab") readTab(attributes, paragraphs_.back().properties);
                break;
            case DocxMode::runProperties:
                if (!paragraphs_.empty()) {
                    DocxParagraph& paragraph = paragraphs_.back();
                    // Inside w:pPr the properties are the paragraph mark's.
                    readRunProperty(name, attributes,
                                    parentFrameName(1) == "pPr" ? paragraph.properties.mark : paragraph.runProperties);
                }
                break;
            case DocxMode::tableProperties:
                if (!tables_.empty()) mode = readTableProperty(name, attributes, tables_.back().properties);
                break;
            case DocxMode::tableBorders:
                if (!tables_.empty()) readBorder(name, attributes, tables_.back().properties.borders);
                break;
            case DocxMode::tableMargins:
                if (!tables_.empty()) readMargin(name, attributes, tables_.back().properties.margins);
                break;
            case DocxMode::tableGrid:
                if (name == "gridCol" && !tables_.empty()) {
                    DocxTableBuilder& table = tables_.back();
                    // Columns beyond the limit are not stored but mark the table as too wide,
                    // which makes finishTable put its content into the surrounding text.
                    if (table.grid.size() < maximumTableColumns)
                        table.grid.push_back(std::clamp(docxTwips(attributes, "w").value_or(0), 0.0, 1584.0));
                    else
                        table.tooWide = true;
                }
                break;
            case DocxMode::rowProperties:
                if (DocxRowBuilder* row = currentRow()) readRowProperty(name, attributes, row->properties);
                break;
            case DocxMode::cellProperties:
                if (DocxCellBuilder* cell = currentCell()) mode = readCellProperty(name, attributes, cell->properties);
                break;
            case DocxMode::cellBorders:
                if (DocxCellBuilder* cell = currentCell()) readBorder(name, attributes, cell->properties.borders);
                break;
            case DocxMode::cellMargins:
                if (DocxCellBuilder* cell = currentCell()) readMargin(name, attributes, cell->properties.margins);
                break;
            case DocxMode::sectionProperties: readSectionProperty(name, attributes); break;
            case DocxMode::drawing: mode = readDrawing(name, attributes); break;
            case DocxMode::vml: mode = readVML(name, attributes); break;
            case DocxMode::open: mode = openElement(name, attributes); break;
        }
        push(name, mode);
    }

    void characters(XMLEventParser&, std::string_view text) override {
        // Character data counts only inside a text element; the white space between other elements
        // is dropped here. Text in the instruction part of a field is a command and not shown.
        if (parentMode() == DocxMode::text && !paragraphs_.empty() && !inFieldInstruction()) appendText(text);
    }

    void endElement(XMLEventParser&, std::string_view) override {
        // The frame is removed first so that the finishing functions work with the enclosing
        // element on top of the stack.
        const DocxFrame frame = pop();
        // Ends of skipped elements do nothing. Without this, the end of a paragraph inside an
        // ignored text box would finish the paragraph that contains the box.
        if (frame.mode == DocxMode::skip) return;
        if (frame.name == "p" && frame.mode == DocxMode::open && paragraphOpen()) {
            finishParagraph(std::move(paragraphs_.back()));
            paragraphs_.pop_back();
        } else if (frame.name == "tbl" && frame.mode == DocxMode::open && !tables_.empty()) {
            // A flat table has to come here as well, or it would stay on tables_ and swallow the
            // structure of the tables around it.
            finishTable();
        } else if (frame.name == "tr" && frame.mode == DocxMode::open && currentRow()) {
            finishRow();
        } else if (frame.name == "tc" && frame.mode == DocxMode::open && currentCell()) {
            finishCell();
        } else if ((frame.name == "drawing" && frame.mode == DocxMode::drawing) ||
                   ((frame.name == "pict" || frame.name == "object") && frame.mode == DocxMode::vml)) {
            finishPicture();
        } else if (frame.name == "sectPr" && frame.mode == DocxMode::sectionProperties) {
            finishSection();
        }
    }

    // After the parse: what a truncated structure left open is closed, in order.
    void finish() {
        // Paragraphs go first because finishParagraph writes into the open cell of a table, which
        // has to exist still; the innermost comes first, as in a complete document.
        while (!paragraphs_.empty()) {
            finishParagraph(std::move(paragraphs_.back()));
            paragraphs_.pop_back();
        }
        while (!tables_.empty()) finishTable();
    }

private:
    // Counts outwards from the innermost open element: 0 is that element, 1 the one around it.
    // While a property inside pPr/rPr is being started, 1 gives "pPr"; inside r/rPr it gives "r".
    // Beyond the root the result is empty.
    std::string_view parentFrameName(std::size_t above) const {
        return frames_.size() > above ? std::string_view(frames_[frames_.size() - 1 - above].name) : std::string_view();
    }

    bool paragraphOpen() const { return !paragraphs_.empty(); }

    // Handles elements whose parent is open and returns the mode for their children. The order
    // matters: ignored elements are sorted out first, then block structure, then the content of a
    // run, so the later tests can assume that a paragraph is open.
    DocxMode openElement(std::string_view name, const XMLAttributes& attributes) {
        const std::string_view container = parentName();
        // The fallback repeats the choice in older markup; deleted text shows nothing, nor do
        // text boxes, comments and notes, which stay out of the body.
        if (name == "Fallback" || name == "delText" || name == "instrText" || name == "delInstrText" ||
            name == "footnoteReference" || name == "endnoteReference" || name == "commentReference" ||
            name == "moveFrom" || name == "txbxContent" || name == "sdtPr" || name == "sdtEndPr") {
            return DocxMode::skip;
        }
        if (name == "sectPr") {
            // The body's own section, after its last paragraph.
            return DocxMode::sectionProperties;
        }
        if (name == "p") {
            // Charged at the start tag, before the paragraph is stored, so that a flood of empty
            // paragraphs is stopped too.
            budget_.spend(1);
            paragraphs_.emplace_back();
            return DocxMode::open;
        }
        if (name == "tbl") {
            startTable();
            return DocxMode::open;
        }
        // Rows and cells are looked for only while no paragraph is open; inside a paragraph these
        // names have no place in the table's structure.
        if (!tables_.empty() && paragraphs_.empty()) {
            DocxTableBuilder& table = tables_.back();
            if (name == "tblPr" && container == "tbl") return DocxMode::tableProperties;
            if (name == "tblGrid" && container == "tbl") return DocxMode::tableGrid;
            if (name == "tr") {
                startRow();
                return DocxMode::open;
            }
            // In a table read flat no row was made, so the row properties have no target and are
            // skipped.
            if (name == "trPr" && container == "tr")
                return table.rows.empty() ? DocxMode::skip : DocxMode::rowProperties;
            if (name == "tc") {
                startCell();
                return DocxMode::open;
            }
            if (name == "tcPr" && container == "tc") return currentCell() ? DocxMode::cellProperties : DocxMode::skip;
        }
        // Outside a paragraph, unknown containers such as content controls are looked through, so
        // that the paragraphs and tables in them are found.
        if (paragraphs_.empty()) return DocxMode::open;
        DocxParagraph& paragraph = paragraphs_.back();
        if (name == "pPr" && container == "p") return DocxMode::paragraphProperties;
        if (name == "r") {
            // Properties belong to one run. Resetting them here keeps the bold of one run from
            // carrying over to a following run that has no rPr.
            paragraph.runProperties = DocxRunProperties();
            newRun_ = true;
            return DocxMode::open;
        }
        if (name == "rPr" && container == "r") return DocxMode::runProperties;
        if (name == "t" && container == "r") return DocxMode::text;
        if (name == "drawing" && container == "r") {
            // The picture's data is collected in one member shared by the drawing and VML readers,
            // so it has to be emptied before each picture; finishPicture uses it at the end tag.
            picture_ = DocxPictureReference();
            return inFieldInstruction() ? DocxMode::skip : DocxMode::drawing;
        }
        if ((name == "pict" || name == "object") && container == "r") {
            picture_ = DocxPictureReference();
            return inFieldInstruction() ? DocxMode::skip : DocxMode::vml;
        }
        // Wrappers inside a paragraph, such as a hyperlink or an insertion, are looked through to
        // reach the runs they hold.
        if (container != "r") return DocxMode::open;
        if (name == "fldChar") {
            std::string_view type = docxAttribute(attributes, "fldCharType").value_or("");
            // A field begins with its instruction, then "separate" introduces the stored result,
            // and "end" closes it. The entry goes from true to false to removed, so for a page
            // number the command is dropped and the number Word last computed is kept.
            if (type == "begin" && fields_.size() < 64) fields_.push_back(true);
            if (type == "separate" && !fields_.empty()) fields_.back() = false;
            if (type == "end" && !fields_.empty()) fields_.pop_back();
        } else if (!inFieldInstruction()) {
            if (name == "tab" || name == "ptab") {
                appendText("\t");
            } else if (name == "br") {
                // Without a type this is a line break within the paragraph, written as U+2028 so
                // that it stays in the text and does not end the paragraph.
                std::string_view type = docxAttribute(attributes, "type").value_or("textWrapping");
                // A column break in a single column goes to the next page, as Word sets it.
                if (type == "page" || type == "column") {
                    DocxPiece piece;
                    // The break is stored as a piece of its own, in order with the text.
                    // finishParagraph splits the paragraph there if visible content follows.
                    piece.pageBreak = true;
                    addPiece(paragraph, std::move(piece));
                } else {
                    appendText("\u2028");
                }
            } else if (name == "cr") {
                appendText("\u2028");
            } else if (name == "noBreakHyphen") {
                appendText("\u2011");
            } else if (name == "softHyphen") {
                appendText("\u00AD");
            }
        }
        // What the run holds directly has been handled from its attributes; whatever else is in
        // it, and the content of these elements, is not shown.
        return DocxMode::skip;
    }

    // Looks at the innermost open field. Outside a field the stack is empty and the answer is
    // false.
    bool inFieldInstruction() const { return !fields_.empty() && fields_.back(); }

    // The runs a paragraph's pieces become are counted when they are made; the pieces of one
    // paragraph, held until it ends, may be as many as a document's items.
    void addPiece(DocxParagraph& paragraph, DocxPiece piece) {
        // Checked before the piece is stored, so the list cannot pass the limit even by one.
        if (paragraph.pieces.size() >= maximumDocumentItems) throw ImportFailure::archiveTooLarge();
        paragraph.pieces.push_back(std::move(piece));
    }

    // Needs an open paragraph. Text is added to the last piece while the run lasts: "a", a tab and
    // "b" in one run become the single piece "a<tab>b". Breaks and pictures close a piece, since
    // they cannot share it with text.
    void appendText(std::string_view text) {
        DocxParagraph& paragraph = paragraphs_.back();
        if (paragraph.pieces.empty() || paragraph.pieces.back().pageBreak || paragraph.pieces.back().picture || newRun_)
            addPiece(paragraph, {paragraph.runProperties, std::string(), false, std::nullopt});
        paragraph.pieces.back().text.append(text);
        // The next text of the same run joins this piece; the flag is raised again at the next run
        // or picture.
        newRun_ = false;
    }

    // ---- Sections

    void readSectionProperty(std::string_view name, const XMLAttributes& attributes) {
        if (name == "type") {
            // A section without a type starts on a new page, so only "continuous" switches the
            // break off.
            section_.continuous = docxAttribute(attributes, "val").value_or("nextPage") == "continuous";
        } else if (name == "pgSz") {
            section_.width = docxTwips(attributes, "w");
            section_.height = docxTwips(attributes, "h");
            section_.landscape = docxAttribute(attributes, "orient") == std::optional<std::string_view>("landscape");
        } else if (name == "pgMar") {
            section_.top = docxTwips(attributes, "top");
            section_.bottom = docxTwips(attributes, "bottom");
            section_.left = docxTwips(attributes, "left");
            section_.right = docxTwips(attributes, "right");
        }
    }

    void finishSection() {
        // The last section's page is the document's.
        RichPageSetup page;
        // The defaults are US Letter, 612 by 792 points. The bounds are 2 and 22 inches, which
        // also gives the margin limits below a sensible page to work from.
        const double width = std::clamp(section_.width.value_or(612), 144.0, 1584.0);
        const double height = std::clamp(section_.height.value_or(792), 144.0, 1584.0);
        // Word usually writes the sides of a landscape page already exchanged. They are swapped
        // only if the page is marked landscape but still higher than wide: 612 by 792 becomes 792
        // by 612, while 792 by 612 stays.
        page.width = section_.landscape && width < height ? height : width;
        page.height = section_.landscape && width < height ? width : height;
        // A negative top or bottom margin is an exact one in Word: the same distance.
        page.marginTop = std::min(std::abs(section_.top.value_or(72)), page.height / 3);
        // Each margin takes at most a third of its side, so at least a third of the page is left
        // for text whatever the file says. On a page 792 points high the limit is 264.
        page.marginBottom = std::min(std::abs(section_.bottom.value_or(72)), page.height / 3);
        page.marginLeft = std::clamp(section_.left.value_or(72), 0.0, page.width / 3);
        page.marginRight = std::clamp(section_.right.value_or(72), 0.0, page.width / 3);
        // Each section overwrites the page of the one before, so the section read last stays.
        output_.page = page;
        // The section properties stand inside the paragraph's own properties, so this runs before
        // that paragraph is finished. The request is held in a second flag, which finishParagraph
        // turns into a page break for the paragraph that follows.
        if (!section_.continuous && sectionBreak_) pendingSectionBreak_ = true;
        sectionBreak_ = false;
        // Sizes and margins left out by the next section must come from the defaults, not from
        // this one.
        section_ = DocxSection();
    }

    // ---- Pictures

    DocxMode readDrawing(std::string_view name, const XMLAttributes& attributes) {
        // The text of a drawn box stays out of the body, so nothing below it is looked at.
        if (name == "txbx" || name == "txbxContent") return DocxMode::skip;
        const std::string_view container = parentName();
        // The parent is checked so that only the size of the whole drawing is used. Its unit is
        // the EMU, 12700 to a point: 1905000 gives 150 points.
        if (name == "extent" && (container == "inline" || container == "anchor")) {
            picture_.width = docxNumber(docxAttribute(attributes, "cx")).value_or(0) / 12700.0;
            picture_.height = docxNumber(docxAttribute(attributes, "cy")).value_or(0) / 12700.0;
        } else if (name == "docPr" || name == "cNvPr") {
            // The drawing and the picture inside it both carry these attributes. The first
            // non-empty value wins, so the inner element only fills what the outer one left empty.
            if (picture_.description.empty())
                picture_.description = std::string(docxAttribute(attributes, "descr").value_or(""));
            if (picture_.title.empty()) picture_.title = std::string(docxAttribute(attributes, "title").value_or(""));
            if (picture_.name.empty()) picture_.name = std::string(docxAttribute(attributes, "name").value_or(""));
        } else if (name == "blip" && !picture_.found) {
            // An embedded image is preferred when both ids are present, because its data is in the
            // package. A linked one is remembered as such, and finishPicture shows its box without
            // data.
            if (auto embedded = docxAttribute(attributes, "embed"); embedded && !embedded->empty()) {
                picture_.relationship = std::string(*embedded);
            } else if (auto linked = docxAttribute(attributes, "link"); linked && !linked->empty()) {
                picture_.relationship = std::string(*linked);
                picture_.linked = true;
            }
            picture_.found = true;
        }
        return DocxMode::drawing;
    }

    DocxMode readVML(std::string_view name, const XMLAttributes& attributes) {
        if (name == "textbox") return DocxMode::skip;
        if (name == "shape" || name == "rect" || name == "image") {
            const std::string_view style = docxAttribute(attributes, "style").value_or("");
            // A size that is missing or cannot be read leaves the value from an earlier shape
            // element, or zero, and finishPicture then falls back to the image's pixels.
            if (auto width = docxVMLLength(style, "width")) picture_.width = *width;
            if (auto height = docxVMLLength(style, "height")) picture_.height = *height;
            if (auto alternative = docxAttribute(attributes, "alt"); alternative && picture_.description.empty())
                picture_.description = std::string(*alternative);
        } else if (name == "imagedata" && !picture_.found) {
            auto id = docxAttribute(attributes, "id");
            if (!id || id->empty()) id = docxAttribute(attributes, "pict");
            // Without an id the picture is not marked as found, so a later imagedata element may
            // still supply one.
            if (id && !id->empty()) {
                picture_.relationship = std::string(*id);
                picture_.found = true;
            }
            if (auto title = docxAttribute(attributes, "title"); title && picture_.title.empty())
                picture_.title = std::string(*title);
        }
        return DocxMode::vml;
    }

    void finishPicture() {
        // A drawing without an image, such as a chart or a plain shape, adds nothing to the text.
        if (!picture_.found || paragraphs_.empty()) return;
        RichPicture picture;
        // The alternative text is the first of description, title and name that is not empty.
        picture.alternativeText = !picture_.description.empty() ? picture_.description
                                  : !picture_.title.empty()     ? picture_.title
                                                                : picture_.name;
        auto relationship = relationships_.find(picture_.relationship);
        // If the relationship is unknown, external or linked, the picture keeps its size and
        // alternative text but has no data, so its place in the text is not lost.
        if (relationship != relationships_.end() && !relationship->second.external && !picture_.linked) {
            if (auto part = resolvePart(relationship->second.target)) {
                picture.data = pictures_.file(*part);
                picture.fileExtension = docxExtension(*part);
            }
        }
        double width = std::isfinite(picture_.width) ? picture_.width : 0;
        double height = std::isfinite(picture_.height) ? picture_.height : 0;
        // One missing side is enough to take both from the image, which keeps its proportions. 400
        // by 200 pixels give 300 by 150 points.
        if ((width <= 0 || height <= 0) && picture.data) {
            // No extent: the pixels at 96 per inch.
            if (auto pixels = pictures_.pixelSize(picture.data.get())) {
                width = static_cast<double>(pixels->width) * 0.75;
                height = static_cast<double>(pixels->height) * 0.75;
            }
        }
        // This also catches a picture without a size whose file could not be used, as there are no
        // pixels to measure.
        if (width <= 0 || height <= 0) return;  // nothing to show
        picture.width = std::min(width, 1e5);
        picture.height = std::min(height, 1e5);
        DocxParagraph& paragraph = paragraphs_.back();
        DocxPiece piece;
        piece.properties = paragraph.runProperties;
        // The object replacement character holds the picture's place in the text. It also must not
        // be empty, because finishParagraph drops pieces without text.
        piece.text = "\uFFFC";
        piece.picture = std::move(picture);
        addPiece(paragraph, std::move(piece));
        // Text that follows in the same run has to start a new piece after the picture.
        newRun_ = true;
    }

    std::optional<std::string> resolvePart(std::string_view target) const;

    // ---- Tables

    void startTable() {
        DocxTableBuilder table;
        // Flat tables are not counted, since they add no nesting to the result.
        const std::size_t structured =
            std::count_if(tables_.begin(), tables_.end(), [](const DocxTableBuilder& open) { return !open.flat; });
        table.flat = structured >= maximumTableDepth;
        tables_.push_back(std::move(table));
    }

    // The innermost table if it is read as a table, else null. While a flat table is innermost,
    // its rows and cells must not be mistaken for those of the table around it.
    DocxTableBuilder* structuredTable() { return !tables_.empty() && !tables_.back().flat ? &tables_.back() : nullptr; }

    // The flag is needed because the last row stays in the vector after it ends; without it, stray
    // markup between two rows would change the finished one. The pointer is valid until another
    // row or table is added, so it is fetched anew for each element.
    DocxRowBuilder* currentRow() {
        DocxTableBuilder* table = structuredTable();
        return table && !table->rows.empty() && openRow_ ? &table->rows.back() : nullptr;
    }

    // Like currentRow, this needs the flag as well as a last entry: after a cell has ended, it is
    // still the last one in its row.
    DocxCellBuilder* currentCell() {
        DocxRowBuilder* row = currentRow();
        return row && !row->cells.empty() && openCell_ ? &row->cells.back() : nullptr;
    }

    void startRow() {
        DocxTableBuilder* table = structuredTable();
        if (!table) return;
        // The table's properties stand before its rows, so they are complete when the first row
        // starts. The style has to be resolved now, because paragraphs in the cells use it when
        // they end.
        if (table->rows.empty()) resolveTableStyle(*table);
        budget_.spend(1);
        table->rows.emplace_back();
        openRow_ = true;
    }

    void startCell() {
        DocxRowBuilder* row = currentRow();
        if (!row) return;
        budget_.spend(1);
        row->cells.emplace_back();
        openCell_ = true;
    }

    // The table's style under its direct properties, and what the style gives its cells and
    // paragraphs.
    void resolveTableStyle(DocxTableBuilder& table) {
        const std::string& styleID =
            table.properties.style.empty() ? styles_.defaultTableStyle : table.properties.style;
        // Layers go from the farthest style to the nearest, and the table's own properties come
        // last. The cell, paragraph and run parts of the style are kept apart in the builder,
        // since they are combined with cell and paragraph properties later.
        DocxTableProperties resolved;
        for (const DocxStyle* style : styles_.chain(styleID)) {
            resolved.applyOver(style->table);
            table.styleCell.borders.applyOver(style->cell.borders);
            table.styleCell.margins.applyOver(style->cell.margins);
            if (style->cell.shading) table.styleCell.shading = style->cell.shading;
            if (style->cell.verticalAlignment) table.styleCell.verticalAlignment = style->cell.verticalAlignment;
            table.styleParagraph.applyOver(style->paragraph);
            table.styleRun.applyOver(style->run);
        }
        resolved.applyOver(table.properties);
        table.resolved = std::move(resolved);
    }

    void finishCell() {
        // endElement calls this only with an open cell, so the last table, row and cell exist.
        DocxTableBuilder& table = tables_.back();
        DocxRowBuilder& row = table.rows.back();
        DocxCellBuilder& builder = row.cells.back();
        openCell_ = false;
        const DocxCellProperties& properties = builder.properties;
        if (!row.columnsStarted) {
            // Read at the end of the first cell, because the row's properties may arrive after the
            // row was created. With a gridBefore of 1, cells spanning 2 and 1 columns land in
            // columns 1 and 3.
            row.nextColumn = static_cast<std::size_t>(row.properties.gridBefore);
            row.columnsStarted = true;
        }
        const std::size_t column = row.nextColumn;
        const std::size_t span = static_cast<std::size_t>(properties.columnSpan);
        row.nextColumn += span;
        if (row.nextColumn > maximumTableColumns) table.tooWide = true;

        if (properties.mergedAcross && row.cells.size() >= 2) {
            // A legacy horizontal merge: the cell widens the one before it.
            DocxCellBuilder& before = row.cells[row.cells.size() - 2];
            // The new cell's span is added to its left neighbour, and its blocks move there. The
            // neighbour's column stays the same, and nextColumn has already been advanced, so
            // later cells keep their places.
            before.cell.columnSpan += span;
            appendMergedBlocks(before.cell, builder.cell);
            row.cells.pop_back();
            return;
        }
        RichTable::Cell& cell = builder.cell;
        cell.column = column;
        cell.columnSpan = span;
        if (properties.verticalMerge == DocxMerge::continued) {
            auto merge = table.merges.find(column);
            // The start has to lie in an earlier row. Without this test, a malformed row could
            // merge a cell with one beside it.
            if (merge != table.merges.end() && merge->second.first < table.rows.size() - 1) {
                // The start is stored as row and cell index and not as a pointer, because the
                // vectors move their elements when rows and cells are added.
                DocxCellBuilder& start = table.rows[merge->second.first].cells[merge->second.second];
                ++start.cell.rowSpan;
                appendMergedBlocks(start.cell, cell);
                // The continued cell vanishes from its row, since the starting cell now covers its
                // place. The references to it are dead after this line, hence the return.
                row.cells.pop_back();
                return;
            }
        }
        // A restart records this cell for the rows below. Any other cell that gets here ends the
        // merge in its column, so a later continuation cannot reach past it. A continuation
        // without a start is kept as an ordinary cell.
        if (properties.verticalMerge == DocxMerge::restart)
            table.merges[column] = {table.rows.size() - 1, row.cells.size() - 1};
        else
            table.merges.erase(column);
        // A cell kept in the table holds at least one block, even if the file gave it no
        // paragraph.
        if (cell.blocks.empty()) cell.blocks.push_back({RichParagraph()});
    }

    // The blocks of a merged cell go to the cell it joins, unless it holds only empty paragraphs.
    static void appendMergedBlocks(RichTable::Cell& into, RichTable::Cell& from) {
        // Continued cells usually hold one empty paragraph, which would add a blank line to the
        // merged cell for each row. A nested table is not a paragraph, so it counts as content and
        // is kept.
        const bool empty = std::all_of(from.blocks.begin(), from.blocks.end(), [](const RichBlock& block) {
            const RichParagraph* paragraph = block.paragraph();
            return paragraph && std::all_of(paragraph->runs.begin(), paragraph->runs.end(),
                                            [](const RichRun& run) { return run.text.empty(); });
        });
        if (empty) return;
        for (RichBlock& block : from.blocks) into.blocks.push_back(std::move(block));
    }

    void finishRow() {
        openRow_ = false;
        openCell_ = false;
        DocxTableBuilder& table = tables_.back();
        // A row that names no cell of its own adds nothing.
        if (table.rows.back().cells.empty()) table.rows.pop_back();
    }

    void finishTable() {
        // The builder leaves the stack before its result is placed, so that currentBlocks finds
        // the enclosing cell or the body and not the table itself.
        DocxTableBuilder table = std::move(tables_.back());
        tables_.pop_back();
        // The two flags describe the innermost table and were cleared by the rows of the one just
        // ended. They are set again for the outer table, whose row and cell are still open around
        // it.
        openRow_ = !tables_.empty() && structuredTable() && !structuredTable()->rows.empty();
        openCell_ = openRow_ && !structuredTable()->rows.back().cells.empty();
        if (table.flat) return;  // its paragraphs went where it stands
        std::vector<RichBlock>& target = currentBlocks();
        // A table over the column limit is dissolved: the blocks of its cells go into the
        // surrounding text row by row, from left to right, so no content is lost.
        if (table.tooWide || table.rows.empty()) {
            for (DocxRowBuilder& row : table.rows)
                for (DocxCellBuilder& cell : row.cells)
                    for (RichBlock& block : cell.cell.blocks) target.push_back(std::move(block));
            return;
        }
        target.push_back({buildTable(table)});
        // The paragraph finished last lies inside the table, so contextual spacing must not treat
        // it as the neighbour of the next one.
        lastParagraphStyle_.reset();
    }

    RichTable buildTable(DocxTableBuilder& builder) {
        RichTable table;
        const DocxTableProperties& properties = builder.resolved;
        table.indent = properties.indent.value_or(0);
        // The text and not the edge stands at the indent, so the edge moves out by the left
        // padding: an indent of 0 with the usual 5.4 points gives -5.4.
        if (textAlignedTables_) {
            DocxCellMargins margins;
            margins.left = 5.4;
            margins.applyOver(properties.margins);
            table.indent -= *margins.left;
        }
        table.alignment = properties.alignment.value_or(RichTable::Alignment::left);
        std::size_t columns = builder.grid.size();
        // Rows can reach past the grid the file declares. Cells are stored from left to right, so
        // the end of the last one is the row's width; the largest of these and the grid's size is
        // used.
        for (const DocxRowBuilder& row : builder.rows)
            if (!row.cells.empty())
                columns = std::max(columns, row.cells.back().cell.column + row.cells.back().cell.columnSpan);
        table.columnWidths = builder.grid;
        // Added columns get a width of 0, which marks them as unknown for the loop below. After
        // this every cell's column is a valid index.
        table.columnWidths.resize(columns, 0);
        // Columns the grid leaves without a width take them from the cells that start there.
        for (const DocxRowBuilder& row : builder.rows) {
            for (const DocxCellBuilder& cell : row.cells) {
                // A spanning cell is passed over, because its width cannot be divided among its
                // columns without guessing.
                if (cell.cell.columnSpan != 1 || !cell.properties.width) continue;
                double& width = table.columnWidths[cell.cell.column];
                // The first row that gives a width decides; the grid's own positive widths are
                // left as they are.
                if (width <= 0) width = *cell.properties.width;
            }
        }
        const std::size_t rowCount = builder.rows.size();
        for (std::size_t rowIndex = 0; rowIndex < rowCount; ++rowIndex) {
            DocxRowBuilder& rowBuilder = builder.rows[rowIndex];
            RichTable::Row row;
            row.height = rowBuilder.properties.height;
            row.exactHeight = rowBuilder.properties.exactHeight && row.height > 0;
            row.header = rowBuilder.properties.header;
            row.cantSplit = rowBuilder.properties.cantSplit;
            for (DocxCellBuilder& cellBuilder : rowBuilder.cells) {
                // Only the cell's content is moved out. The builder's properties are still needed
                // below for borders, padding, shading and alignment.
                RichTable::Cell cell = std::move(cellBuilder.cell);
                // The last row the cell covers, limited to the table. In a table of 3 rows, a cell
                // in row 1 with a row span of 2 ends in row 2, so its lower edge takes the table's
                // outer bottom line.
                const std::size_t lastRow = std::min(rowCount - 1, rowIndex + cell.rowSpan - 1);
                const std::size_t lastColumn = cell.column + cell.columnSpan - 1;
                DocxBorders borders;
                // The table's lines: its outer edges outside, the inner lines between cells.
                const DocxBorders& outer = properties.borders;
                borders.top = rowIndex == 0 ? outer.top : outer.insideH;
                borders.bottom = lastRow + 1 == rowCount ? outer.bottom : outer.insideH;
                borders.left = cell.column == 0 ? outer.left : outer.insideV;
                borders.right = lastColumn + 1 >= columns ? outer.right : outer.insideV;
                // The cell's lines from the table style lie over the table's lines, and the cell's
                // own lie over both. An explicit "none" in a cell therefore removes a line that
                // the table would draw.
                DocxBorders own = builder.styleCell.borders;
                own.applyOver(cellBuilder.properties.borders);
                borders.applyOver(own);
                // The sides are given in the order top, left, bottom, right. A side that no layer
                // mentions has no line.
                cell.borders = {borders.top.value_or(RichBorder{}), borders.left.value_or(RichBorder{}),
                                borders.bottom.value_or(RichBorder{}), borders.right.value_or(RichBorder{})};
                DocxCellMargins margins;
                margins.left = 5.4;  // Word's 0.075 inch on either side
                margins.right = 5.4;
                margins.top = 0;
                margins.bottom = 0;
                // From here the nearer layer wins: table, then the style's cell part, then the
                // cell. All four sides were given a value first, so reading them below without a
                // check is allowed.
                margins.applyOver(properties.margins);
                margins.applyOver(builder.styleCell.margins);
                margins.applyOver(cellBuilder.properties.margins);
                cell.marginTop = *margins.top;
                cell.marginLeft = *margins.left;
                cell.marginBottom = *margins.bottom;
                cell.marginRight = *margins.right;
                // The last layer that mentions shading decides, also when it says that there is
                // none: the inner empty value then leaves the cell unshaded over a shaded table.
                std::optional<std::optional<RichColor>> shading = properties.shading;
                if (builder.styleCell.shading) shading = builder.styleCell.shading;
                if (cellBuilder.properties.shading) shading = cellBuilder.properties.shading;
                if (shading) cell.shading = *shading;
                cell.verticalAlignment = cellBuilder.properties.verticalAlignment.value_or(
                    builder.styleCell.verticalAlignment.value_or(RichTable::Cell::VerticalAlignment::top));
                row.cells.push_back(std::move(cell));
            }
            table.rows.push_back(std::move(row));
        }
        return table;
    }

    // Where blocks go now: the open cell of the innermost table read as a table, else the body.
    std::vector<RichBlock>& currentBlocks() {
        // Searches from the innermost table outwards and passes over flat ones. It stops at the
        // first real table, so content that stands before that table's first cell goes to the
        // body. The reference is valid until a row, cell or table is added.
        for (auto table = tables_.rbegin(); table != tables_.rend(); ++table) {
            if (table->flat) continue;
            if (!table->rows.empty() && !table->rows.back().cells.empty())
                return table->rows.back().cells.back().cell.blocks;
            break;
        }
        return output_.blocks;
    }

    // The table whose style applies to a paragraph. Text in a flat table takes the style of the
    // real table around it, in whose cell it ends up.
    const DocxTableBuilder* styledTable() const {
        for (auto table = tables_.rbegin(); table != tables_.rend(); ++table)
            if (!table->flat) return &*table;
        return nullptr;
    }

    // ---- Paragraphs

    void finishParagraph(DocxParagraph paragraph) {
        // Paragraph properties: defaults, the table's style, the style's chain, the list level,
        // the paragraph's own.
        const std::string& styleID =
            paragraph.properties.style.empty() ? styles_.defaultParagraphStyle : paragraph.properties.style;
        const std::vector<const DocxStyle*> chain = styles_.chain(styleID);
        const DocxTableBuilder* table = styledTable();
        // Paragraph and run properties are built side by side through the same layers. The run
        // part becomes the base for the paragraph mark, the list label and each piece of text.
        DocxParagraphProperties resolved = styles_.defaultParagraph;
        DocxRunProperties base = styles_.defaultRun;
        if (table) {
            resolved.applyOver(table->styleParagraph);
            base.applyOver(table->styleRun);
        }
        std::int64_t headingFromName = 0;
        for (const DocxStyle* style : chain) {
            resolved.applyOver(style->paragraph);
            base.applyOver(style->run);
        }
        // Only the paragraph's own style is asked for its name, not the styles it is based on, so
        // a style derived from a heading does not become one by name. Its outline level is
        // inherited in the usual way.
        if (!chain.empty()) headingFromName = headingLevelOfStyleName(chain.back()->name);
        resolved.applyOver(paragraph.properties);

        std::string label;
        DocxRunProperties labelRun;
        std::optional<RichListItem> listItem;
        // The layers have to be merged once before this test, because the list may be named by a
        // style and not by the paragraph. An id of 0 switches an inherited list off.
        if (resolved.numberingID && *resolved.numberingID > 0) {
            // If the id leads to no definition, the paragraph stays plain and takes no number, so
            // the counters are untouched.
            if (const DocxNumberingLevel* level = numberingLevel(resolved)) {
                listItem = RichListItem();
                label = numberLabel(resolved, *level, *listItem);
                labelRun = level->run;
                // The separator is added only to a visible label. A suffix other than these two
                // puts the text directly after it.
                if (!label.empty()) {
                    if (level->suffix == "tab") label += "\t";
                    if (level->suffix == "space") label += " ";
                }
                // The level's indents belong between the styles and the paragraph's own
                // properties, and they cannot be slipped in under values already merged. So all
                // layers are applied again, now with the level in its place.
                DocxParagraphProperties withLevel = styles_.defaultParagraph;
                if (table) withLevel.applyOver(table->styleParagraph);
                for (const DocxStyle* style : chain) withLevel.applyOver(style->paragraph);
                withLevel.applyOver(level->paragraph);
                withLevel.applyOver(paragraph.properties);
                resolved = withLevel;
            }
        }

        RichText::Paragraph out;
        out.style.alignment = resolved.alignment.value_or(Alignment::natural);
        out.style.spaceBefore = resolved.spaceBefore.value_or(0);
        out.style.spaceAfter = resolved.spaceAfter.value_or(0);
        if (resolved.line) {
            out.style.lineSpacingRule = resolved.line->first;
            if (resolved.line->first == LineSpacing::multiple)
                out.style.lineHeightMultiple = resolved.line->second;
            else
                out.style.lineSpacing = resolved.line->second;
        }
        out.style.leftIndent = resolved.leftIndent.value_or(0);
        out.style.rightIndent = resolved.rightIndent.value_or(0);
        out.style.firstLineIndent = resolved.firstLineIndent.value_or(0);
        // Outline levels count from 0, so level 0 becomes header level 1 and level 5 becomes 6. A
        // stated level outside that range also rules out the guess from the style's name, which is
        // used only when no level is given.
        if (resolved.outlineLevel && *resolved.outlineLevel >= 0 && *resolved.outlineLevel < 6)
            out.style.headerLevel = *resolved.outlineLevel + 1;
        else if (!resolved.outlineLevel)
            out.style.headerLevel = headingFromName;
        out.style.keepWithNext = resolved.keepNext.value_or(false);
        out.style.keepLinesTogether = resolved.keepLines.value_or(false);
        out.style.widowControl = resolved.widowControl.value_or(false);
        // The stops come from several layers, and applyOver appends, so they have to be put in
        // order of position.
        std::sort(resolved.tabs.begin(), resolved.tabs.end(),
                  [](const DocxTab& a, const DocxTab& b) { return a.position < b.position; });
        for (const DocxTab& tab : resolved.tabs)
            if (tab.position > 0) out.style.tabStops.push_back({tab.position, tab.alignment});
        out.style.defaultTabInterval = defaultTabStop_;
        out.style.list = listItem;
        // A break left over from the paragraph before is taken up here and cleared at once, so
        // that it moves one paragraph only.
        out.style.pageBreakBefore = resolved.pageBreakBefore.value_or(false) || pendingPageBreak_;
        pendingPageBreak_ = false;

        // Word sets no space between paragraphs of one style that both ask for contextual spacing.
        const bool contextual = resolved.contextualSpacing.value_or(false);
        std::vector<RichBlock>& target = currentBlocks();
        // The neighbour has to be in the same list of blocks, which the check on target ensures:
        // the first paragraph of a cell does not touch the last one of another cell.
        if (contextual && lastParagraphStyle_ == styleID && lastContextual_ && !target.empty()) {
            if (RichParagraph* previous = target.back().paragraph()) {
                // The paragraph before has already been written, so its space is removed there;
                // both sides are needed to close the gap.
                previous->style.spaceAfter = 0;
                out.style.spaceBefore = 0;
            }
        }

        DocxRunProperties mark = base;
        mark.applyOver(resolved.mark);
        out.markStyle = richStyle(mark);

        if (!label.empty()) {
            // The label starts from the paragraph mark's formatting, and the list level's own run
            // properties lie over it. Colour and size of the mark therefore reach the number
            // unless the level sets them.
            DocxRunProperties run = mark;
            run.applyOver(labelRun);
            RichRunStyle style = richStyle(run);
            // A bullet of a symbol font is drawn as U+2022 in the text's own font.
            if (docxBullet(level0Text(label)) != level0Text(label)) style.fontFamily = richStyle(mark).fontFamily;
            // The last value marks the run as a list marker, which keeps appendRun from joining
            // the paragraph's first text to it.
            RichRun marker{docxBulletLabel(label), style, std::nullopt, true};
            budget_.spend(1);
            out.runs.push_back(std::move(marker));
        }
        std::vector<RichBlock> pageBlocks;  // paragraphs split at page breaks, in order
        for (DocxPiece& piece : paragraph.pieces) {
            if (piece.pageBreak) {
                // Text after the break starts the next page; a break at the paragraph's end moves
                // the next paragraph.
                pendingPageBreak_ = true;
                continue;
            }
            DocxRunProperties run = base;
            const std::string& characterStyle =
                piece.properties.style.empty() ? styles_.defaultCharacterStyle : piece.properties.style;
            // For a run the order is the base from the paragraph, the chain of its character
            // style, and its direct properties last.
            for (const DocxStyle* style : styles_.chain(characterStyle)) run.applyOver(style->run);
            run.applyOver(piece.properties);
            // Hidden and empty pieces are dropped before the page break is looked at, so a break
            // followed only by such pieces stays pending and moves the next paragraph.
            if (run.hidden.value_or(false) || piece.text.empty()) continue;
            if (pendingPageBreak_) {
                // Style and mark are copied before the paragraph is moved out, since the second
                // part continues with the same formatting.
                RichParagraphStyle style = out.style;
                std::optional<RichRunStyle> markStyle = out.markStyle;
                budget_.spend(1);
                pageBlocks.push_back({std::move(out)});
                out = RichText::Paragraph();
                out.style = style;
                // The second part is the continuation of one list item. Without this it would
                // count as an item of its own, though its number stands in the first part.
                out.style.list.reset();
                out.style.spaceBefore = 0;
                out.style.pageBreakBefore = true;
                out.markStyle = markStyle;
                pendingPageBreak_ = false;
            }
            // A picture keeps a run to itself, so it is added directly and not through appendRun.
            if (piece.picture) {
                budget_.spend(1);
                out.runs.push_back({std::move(piece.text), richStyle(run), std::move(piece.picture), false});
                continue;
            }
            appendRun(out, piece.text, richStyle(run));
        }
        // Added even without runs, so that an empty paragraph still takes up its line. No charge
        // is made here, because the start tag has paid for this one; only the extra parts of a
        // split are charged.
        pageBlocks.push_back({std::move(out)});
        if (pendingSectionBreak_) {
            // Set after the pieces have been handled, so the section's break acts on the next
            // paragraph and does not split this one.
            pendingPageBreak_ = true;
            pendingSectionBreak_ = false;
        }
        for (RichBlock& block : pageBlocks) target.push_back(std::move(block));
        // Kept for the contextual spacing test of the next paragraph. The id after the default has
        // been filled in is used, so a paragraph naming the default style matches one that names
        // none.
        lastParagraphStyle_ = styleID;
        lastContextual_ = contextual;
    }

    // The label without its separator, so that the bullet itself can be compared with what
    // docxBullet makes of it.
    static std::string_view level0Text(std::string_view label) {
        while (!label.empty() && (label.back() == '\t' || label.back() == ' ')) label.remove_suffix(1);
        return label;
    }

    static std::string docxBulletLabel(const std::string& label) {
        std::string_view text = level0Text(label);
        std::string mapped = docxBullet(text);
        // When nothing was replaced the label is returned as it is. Otherwise the new bullet is
        // put before the old separator, so a tab after a symbol-font glyph is kept.
        if (mapped == text) return label;
        return mapped + label.substr(text.size());
    }

    static std::int64_t headingLevelOfStyleName(std::string_view name) {
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (lower == "title") return 1;
        // The length check makes the digit the last character: "heading 3" gives 3, while "heading
        // 10" and "heading 3 bold" give 0. Case does not matter because the name was lowered
        // first.
        if (lower.size() == 9 && lower.starts_with("heading ") && lower[8] >= '1' && lower[8] <= '6')
            return lower[8] - '0';
        return 0;
    }

    // Needs a numberingID that is set. It goes from the instance to its definition and on to the
    // level, and gives null as soon as one of them is absent. Without a level the first one, 0, is
    // used.
    const DocxNumberingLevel* numberingLevel(const DocxParagraphProperties& properties) const {
        auto instance = numbering_.instances.find(*properties.numberingID);
        if (instance == numbering_.instances.end()) return nullptr;
        auto abstract = numbering_.abstracts.find(instance->second.abstract);
        if (abstract == numbering_.abstracts.end()) return nullptr;
        auto level = abstract->second.find(std::clamp<std::int64_t>(properties.numberingLevel.value_or(0), 0, 8));
        return level == abstract->second.end() ? nullptr : &level->second;
    }

    std::string numberLabel(const DocxParagraphProperties& properties, const DocxNumberingLevel& level,
                            RichListItem& item) {
        const std::int64_t levelIndex = std::clamp<std::int64_t>(properties.numberingLevel.value_or(0), 0, 8);
        // The two at() calls in this function cannot fail, because the caller has already found
        // the level through numberingLevel with the same properties.
        const DocxNumberingInstance& instance = numbering_.instances.at(*properties.numberingID);
        const std::int64_t abstractID = instance.abstract;
        item.list = abstractID;
        item.level = levelIndex;
        item.format = docxListFormat(level.format);
        // Counters belong to the definition and not to the instance, so two instances of one
        // definition go on counting together unless one overrides its start. A new entry begins
        // with nine zeros.
        std::array<std::int64_t, 9>& counters = counters_[abstractID];
        const auto& levels = numbering_.abstracts.at(abstractID);
        auto startOf = [&](std::int64_t index) {
            // The instance's override comes first, then the definition's start, and 1 if the level
            // is not defined.
            if (auto found = instance.startOverrides.find(index); found != instance.startOverrides.end())
                return found->second;
            auto found = levels.find(index);
            return found == levels.end() ? 1 : found->second.start;
        };
        // An instance that overrides its start begins its levels afresh where it is first used.
        if (!instance.startOverrides.empty() && startedInstances_.insert(*properties.numberingID).second) {
            // Done on the first paragraph of the instance only; repeating it would give every item
            // the same number.
            for (const auto& [overridden, start] : instance.startOverrides)
                counters[static_cast<std::size_t>(overridden)] = 0;
        }
        if (counters[static_cast<std::size_t>(levelIndex)] == 0)
            counters[static_cast<std::size_t>(levelIndex)] = startOf(levelIndex) - 1;
        ++counters[static_cast<std::size_t>(levelIndex)];
        // An item ends the numbering below it: after 1, 1.1 and 1.2 comes 2, and the next item of
        // the second level is 2.1 again.
        for (std::int64_t deeper = levelIndex + 1; deeper < 9; ++deeper) counters[static_cast<std::size_t>(deeper)] = 0;
        item.number = counters[static_cast<std::size_t>(levelIndex)];
        // The counter has advanced for a bullet too, so numbered levels deeper in the same list
        // restart after it.
        if (level.format == "bullet") return level.text.empty() ? std::string("\u2022") : level.text;

        std::string label;
        const std::string& pattern = level.text;
        for (std::size_t index = 0; index < pattern.size(); ++index) {
            // A percent sign followed by 1 to 9 is a reference to a level, and anything else is
            // copied. With counters 2 and 3, the pattern "%1.%2)" gives "2.3)".
            if (pattern[index] == '%' && index + 1 < pattern.size() && pattern[index + 1] >= '1' &&
                pattern[index + 1] <= '9') {
                const std::int64_t referenced = pattern[index + 1] - '1';
                auto found = levels.find(referenced);
                // Each number is written in the format of the level it comes from, so an outer
                // roman number stays roman in the label of an inner level.
                const std::string format = found == levels.end() ? "decimal" : found->second.format;
                std::int64_t value = counters[static_cast<std::size_t>(referenced)];
                // An outer level that has had no item yet is shown with its start value, so a list
                // that begins on its second level reads "1.1" and not "0.1". The counter itself is
                // not changed.
                if (value == 0) value = startOf(referenced);
                label += docxNumberText(value, format);
                // Steps over the digit as well; the loop's own increment passes the percent sign.
                ++index;
            } else {
                label.push_back(pattern[index]);
            }
        }
        return label;
    }

    RichRunStyle richStyle(const DocxRunProperties& run) const {
        RichRunStyle style;
        // A theme font whose typeface the theme part did not give results in an empty family name,
        // as does a run that names no font at all.
        if (run.themeFont)
            style.fontFamily = *run.themeFont == "major" ? theme_.major : theme_.minor;
        else
            style.fontFamily = run.fontFamily.value_or("");
        // Ten points is the size when neither the defaults nor a style nor the run states one.
        style.size = run.size.value_or(10);
        style.bold = run.bold.value_or(false);
        style.italic = run.italic.value_or(false);
        style.underline = run.underline.value_or(false);
        style.strikethrough = run.strikethrough.value_or(false);
        // An automatic colour passes an empty value on, so the style names no colour of its own.
        if (run.color) style.color = *run.color;
        // The result has one background for text, so highlight and shading share it, with the
        // highlight first. A highlight of "none" does not hide the shading.
        if (run.highlight && *run.highlight)
            style.highlight = *run.highlight;
        else if (run.shading && *run.shading)
            style.highlight = *run.shading;
        return style;
    }

    void appendRun(RichText::Paragraph& paragraph, const std::string& text, const RichRunStyle& style) {
        // Neighbouring text of equal formatting becomes one run, since Word often splits a
        // sentence into many runs that look the same. Pictures and list markers are excluded
        // because their text has to stay separate.
        if (!paragraph.runs.empty() && paragraph.runs.back().style == style && !paragraph.runs.back().picture &&
            !paragraph.runs.back().listMarker) {
            paragraph.runs.back().text += text;
            return;
        }
        budget_.spend(1);
        paragraph.runs.push_back({text, style, std::nullopt, false});
    }

    struct DocxSection {
        // In points, and unset when the section does not give them; finishSection puts in the
        // defaults.
        std::optional<double> width, height, top, bottom, left, right;
        bool landscape = false;
        bool continuous = false;
    };

    const DocxStyleSheet& styles_;
    const DocxNumbering& numbering_;
    const DocxThemeFonts& theme_;
    const double defaultTabStop_;
    // Before Word 2013 a table's indent is that of its first cell's text: its edge stands out by
    // the cell's padding.
    const bool textAlignedTables_;
    const DocxRelationships& relationships_;
    const std::string folder_;
    DocxPictureFiles& pictures_;
    RichText& output_;
    std::vector<DocxParagraph> paragraphs_;  // nested only in malformed markup
    std::vector<DocxTableBuilder> tables_;
    bool openRow_ = false;
    bool openCell_ = false;
    std::vector<bool> fields_;  // open complex fields: true while in the instruction
    // Numbers reached so far, by definition id and level. They depend on paragraphs being finished
    // in document order.
    std::map<std::int64_t, std::array<std::int64_t, 9>> counters_;
    std::set<std::int64_t> startedInstances_;
    // The drawing being read; there is one at a time, since nothing inside a drawing can open
    // another one.
    DocxPictureReference picture_;
    DocxSection section_;
    bool sectionBreak_ = false;         // the section being read ends at a paragraph
    bool pendingSectionBreak_ = false;  // the paragraph being finished ends a section
    // The next visible content starts a new page. It outlives a paragraph, so that a break at the
    // end of one can move the next.
    bool pendingPageBreak_ = false;
    // Tells appendText to begin a new piece even if the last one holds text, because the run's
    // properties may have changed.
    bool newRun_ = false;
    std::optional<std::string> lastParagraphStyle_;
    bool lastContextual_ = false;
};

// ---- Package ----------------------------------------------------------------------------------------

void parseDocxPart(ByteView data, XMLEventDelegate& delegate) {
    XMLEventParser parser(data);
    // Malformed XML ends the import, also in a part that may be absent, such as the styles: a
    // missing part falls back to defaults, but a broken one is not used half read.
    if (!parser.parse(delegate)) throw ImportFailure::invalidArchive();
}

// A relationship target resolved against the folder of its source part; nothing when it climbs
// out of the package.
std::optional<std::string> docxResolvePart(std::string_view folder, std::string_view target) {
    std::vector<std::string> pieces;
    // Works like a walk through folders: names are added, ".." removes the last one, and empty
    // pieces and "." are passed over. From "word", the target "../customXml/item.xml" gives
    // "customXml/item.xml". The result is false when ".." finds nothing to remove.
    auto addPieces = [&](std::string_view path) {
        std::size_t start = 0;
        // Includes the end position so that the loop also handles empty text and a trailing slash,
        // each as one empty piece; the next start then lies past the end and stops it.
        while (start <= path.size()) {
            std::size_t slash = path.find('/', start);
            if (slash == std::string_view::npos) slash = path.size();
            std::string_view piece = path.substr(start, slash - start);
            if (piece == "..") {
                if (pieces.empty()) return false;
                pieces.pop_back();
            } else if (!piece.empty() && piece != ".") {
                pieces.emplace_back(piece);
            }
            start = slash + 1;
        }
        return true;
    };
    // Part names use forward slashes. A backslash would get past the handling of "..", so such a
    // target is refused.
    if (target.find('\\') != std::string_view::npos) return std::nullopt;
    // A target with a leading slash counts from the root of the package, so the source's folder is
    // left out.
    if (!target.starts_with('/') && !addPieces(folder)) return std::nullopt;
    if (!addPieces(target)) return std::nullopt;
    std::string result;
    for (const std::string& piece : pieces) result += (result.empty() ? "" : "/") + piece;
    if (result.empty()) return std::nullopt;
    return result;
}

std::optional<std::string> DocxBodyReader::resolvePart(std::string_view target) const {
    return docxResolvePart(folder_, target);
}

// Collects relationships in file order, because docxRelatedPart takes the first of a kind. The
// file is a flat list, so no element stack is kept.
class DocxRelationshipsReader final : public XMLEventDelegate {
public:
    std::vector<std::pair<std::string, DocxRelationship>> relationships;  // id, relationship

    void startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) override {
        if (docxLocalName(name) != "Relationship") return;
        auto type = attributes.value("Type");
        auto target = attributes.value("Target");
        // An entry without type or target leads nowhere and is dropped. The count is limited here
        // because this reader does not draw on the document's budget.
        if (!type || !target || relationships.size() >= 100'000) return;
        const bool external = attributes.value("TargetMode") == std::optional<std::string_view>("External");
        relationships.emplace_back(std::string(attributes.value("Id").value_or("")),
                                   DocxRelationship{std::string(*type), std::string(*target), external});
    }
};

std::string docxFolderOf(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : part.substr(0, slash));
}

// The relationships of a part, in the order written.
std::vector<std::pair<std::string, DocxRelationship>> docxRelationshipsOf(const BookArchive& archive,
                                                                          std::string_view part) {
    const std::size_t slash = part.rfind('/');
    const std::string folder = docxFolderOf(part);
    const std::string name(slash == std::string_view::npos ? part : part.substr(slash + 1));
    // For "word/document.xml" this gives "word/_rels/document.xml.rels". An empty part name stands
    // for the package itself and gives "_rels/.rels".
    const std::string relationshipsPart = (folder.empty() ? "" : folder + "/") + "_rels/" + name + ".rels";
    std::optional<Bytes> data = archive.entryData(relationshipsPart);
    // A part need not have relationships, so a missing file is an empty list and not an error.
    if (!data) return {};
    DocxRelationshipsReader reader;
    parseDocxPart(*data, reader);
    // The explicit move is needed, because returning a member of a local object would copy the
    // list.
    return std::move(reader.relationships);
}

// The target of the first relationship whose type ends with `/<kind>`, resolved.
std::optional<std::string> docxRelatedPart(const std::vector<std::pair<std::string, DocxRelationship>>& relationships,
                                           std::string_view part, std::string_view kind) {
    // Only the end of the type is compared, since the strict and the transitional form of the
    // standard use different addresses before it. The slash keeps a longer name with the same
    // ending from matching.
    const std::string suffix = "/" + std::string(kind);
    for (const auto& [id, relationship] : relationships) {
        const std::string& type = relationship.type;
        // An external target is not in the package and cannot be read as a part, so the search
        // goes on to the next one.
        if (relationship.external) continue;
        if (type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0)
            return docxResolvePart(docxFolderOf(part), relationship.target);
    }
    return std::nullopt;
}

}  // namespace

RichText readDOCX(const std::filesystem::path& file) {
    const BookArchive archive = BookArchive::openArchive(file);
    // The package's own relationships name the main part; the usual path is used if they do not.
    std::string mainPart =
        docxRelatedPart(docxRelationshipsOf(archive, ""), "", "officeDocument").value_or("word/document.xml");
    std::optional<Bytes> document = archive.entryData(mainPart);
    // The main part is the one thing a document cannot do without; the parts read below may be
    // missing.
    if (!document) throw ImportFailure::invalidArchive();
    const auto relationshipList = docxRelationshipsOf(archive, mainPart);

    // Shared by all the readers below, so the limit holds for the document and not for each part.
    DocxBudget budget;
    DocxStyleSheet styles;
    if (auto part = docxRelatedPart(relationshipList, mainPart, "styles")) {
        // A relationship may name a file that is not in the archive; the style sheet then stays
        // empty and paragraphs get the built-in defaults.
        if (std::optional<Bytes> data = archive.entryData(*part)) {
            DocxStylesReader reader(styles, budget);
            parseDocxPart(*data, reader);
        }
    }
    DocxNumbering numbering;
    if (auto part = docxRelatedPart(relationshipList, mainPart, "numbering")) {
        if (std::optional<Bytes> data = archive.entryData(*part)) {
            DocxNumberingReader reader(numbering, budget);
            parseDocxPart(*data, reader);
        }
    }
    DocxThemeFonts theme;
    if (auto part = docxRelatedPart(relationshipList, mainPart, "theme")) {
        if (std::optional<Bytes> data = archive.entryData(*part)) {
            DocxThemeReader reader(theme, budget);
            parseDocxPart(*data, reader);
        }
    }
    // Unlike the other readers, this one holds its results itself, so it is created even without a
    // settings part and then carries its defaults to the body reader.
    DocxSettingsReader settings(budget);
    if (auto part = docxRelatedPart(relationshipList, mainPart, "settings")) {
        if (std::optional<Bytes> data = archive.entryData(*part)) parseDocxPart(*data, settings);
    }
    DocxRelationships relationships;
    // If an id occurs twice the first entry is kept, since emplace does not replace an existing
    // one.
    for (const auto& [id, relationship] : relationshipList) relationships.emplace(id, relationship);

    RichText text;
    DocxPictureFiles pictures(archive);
    // Comes after all the other parts, because the body reader turns each paragraph into its final
    // form as it ends and does not return to it. The objects it refers to are locals of this
    // function and outlive it.
    DocxBodyReader reader(styles, numbering, theme, settings, relationships, docxFolderOf(mainPart), pictures, budget,
                          text);
    parseDocxPart(*document, reader);
    reader.finish();
    return text;
}

}  // namespace quillary::document_import
