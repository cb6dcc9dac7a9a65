// The text path of document pages: a loaded Word document set by the text layout of platform/text
// (pango and HarfBuzz) and laid down pages of cairo's PDF surface.
//
// The blocks become a flow: consecutive paragraphs one attributed text and its lines, a table
// its rows, each cell a flow of its own at the cell's width. Paging walks the flow's items: a line
// goes to the next page when it would cross the bottom margin, a paragraph that asks for it
// starts one, lines kept together (or with the next paragraph) move as one, and a row that does
// not fit is split between its cells' lines, the table's header rows repeated above the rest.

#include <cairo-pdf.h>
#include <cairo.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import_log.h"
#include "base/async/cancellation.h"
#include "platform/image/image.h"
#include "platform/text/attributed_text.h"
#include "platform/text/font_catalog.h"
#include "platform/text/text_layout.h"
#include "presentation/presentation_rendering/picture_surface.h"

namespace quillary::document_import {

namespace {

// The faces of one rendering, looked up once per family, size and traits.
class TextPagesFonts {
public:
    // The catalog is kept by reference, so it has to outlive this object. The cache below belongs
    // to one rendering and is shared by the composer and the writer.
    explicit TextPagesFonts(const FontCatalog& catalog) : catalog_(catalog) {}

    // The family is tried by name first, then the catalog's interface face at the same size, then
    // the traits are laid over whichever was found. The key is the style as asked for, not the
    // face that was found, so two styles that end in the same substitute have an entry each. An
    // empty result means that neither lookup gave a face; callers pass it on as it is.
    std::optional<Font> face(const RichRunStyle& style) {
        auto key = std::make_tuple(style.fontFamily, style.size, style.bold, style.italic);
        auto found = faces_.find(key);
        if (found != faces_.end()) return found->second;
        // Word's own default faces are seldom installed here; fontconfig's substitute for the
        // name (or for Times New Roman, Word's face when none is given: a metric-compatible one
        // where the system has it) stands in, as it would in any reader.
        std::optional<Font> face =
            catalog_.named(style.fontFamily.empty() ? "Times New Roman" : style.fontFamily, style.size);
        if (!face) face = catalog_.userInterface("", style.size);
        // When no face has both traits, bold alone is tried, and the plain face stays if that
        // fails too. Italic asked for alone has no second try and leaves the upright face.
        if (face && (style.bold || style.italic)) {
            if (auto styled = catalog_.withTraits(*face, FontTraits{style.bold, style.italic}))
                face = styled;
            else if (style.bold && style.italic)
                face = catalog_.withTraits(*face, FontTraits{true, false}).value_or(*face);
        }
        // A failed lookup is stored as well, as an empty optional, so a missing family is searched
        // for once and not again at each run that names it.
        faces_.emplace(std::move(key), face);
        return face;
    }

private:
    const FontCatalog& catalog_;
    std::map<std::tuple<std::string, double, bool, bool>, std::optional<Font>> faces_;
};

TextColor textPagesColor(const RichColor& color) {
    return TextColor{color.red / 255.0, color.green / 255.0, color.blue / 255.0, 1};
}

// The page's paper and the box the text is set in.
struct TextPagesGeometry {
    double paperWidth = 0, paperHeight = 0;
    double left = 0, top = 0;
    double width = 0, height = 0;  // of the text box
};

// The document's own page setup wins over the one passed in. From the setup, the text width is
// taken as given and the right margin is what remains: paper 595 with margin 72 and text width 451
// leaves 72 on the right.
TextPagesGeometry textPagesGeometry(const RichText& text, const TextPageSetup& setup) {
    TextPagesGeometry geometry;
    if (text.page) {
        const RichPageSetup& page = *text.page;
        geometry = {page.width,
                    page.height,
                    page.marginLeft,
                    page.marginTop,
                    page.width - page.marginLeft - page.marginRight,
                    page.height - page.marginTop - page.marginBottom};
    } else {
        geometry = {setup.paperWidth, setup.paperHeight, setup.margin,
                    setup.margin,     setup.textWidth,   setup.paperHeight - 2 * setup.margin};
    }
    // Margins that leave no room are the document's fault, not a reason to draw nothing.
    if (!(geometry.width >= 36)) {
        // The negated comparison above also takes in NaN, which a plain "less than 36" would let
        // through. The margins are given up for a centred box of 36 points: paper 100 wide with
        // margins of 40 has only 20 left, so left becomes 32 and the width 36. Paper narrower than
        // 36 gets left 0 and a box wider than itself, which keeps the width given to the layout
        // positive.
        geometry.left = std::max(0.0, (geometry.paperWidth - 36) / 2);
        geometry.width = std::max(36.0, geometry.paperWidth - 2 * geometry.left);
    }
    if (!(geometry.height >= 36)) {
        geometry.top = std::max(0.0, (geometry.paperHeight - 36) / 2);
        geometry.height = std::max(36.0, geometry.paperHeight - 2 * geometry.top);
    }
    return geometry;
}

// ---- The flow ---------------------------------------------------------------------------------------

struct TextPagesRow;

// One laid-out run of paragraphs, and the pictures its object boxes stand for.
struct TextPagesBlock {
    std::unique_ptr<TextLayout> layout;
    std::map<std::size_t, const RichPicture*> pictures;  // by UTF-16 index of their character
};

// An item of a flow: a line of a block, or a table row. Its top and bottom are in the flow's own
// coordinates (down from its start); the gaps between items are paragraph spacing.
struct TextPagesItem {
    double top = 0, bottom = 0;
    bool breakBefore = false;
    bool keepWithNext = false;
    // Not owning: it points into the composer's blocks_, so the composer must live until the flow
    // has been drawn. It is set for a line and null for a table row; the writer tells the two
    // kinds apart by whether row is set.
    const TextPagesBlock* block = nullptr;
    std::size_t line = 0;
    double x = 0;  // of the block's frame, from the flow's left
    std::shared_ptr<TextPagesRow> row;
};

struct TextPagesFlow {
    std::vector<TextPagesItem> items;
    double height = 0;
};

struct TextPagesCell {
    double x = 0, width = 0;  // from the row's left
    double marginTop = 0, marginBottom = 0, marginLeft = 0, marginRight = 0;
    TextPagesFlow content;
    std::optional<RichColor> shading;
    RichBorders borders;
    RichTable::Cell::VerticalAlignment verticalAlignment = RichTable::Cell::VerticalAlignment::top;
    std::size_t rowSpan = 1;
    double spannedHeight = 0;  // of all the rows it covers, when more than one

    double contentHeight() const { return content.height + marginTop + marginBottom; }
};

struct TextPagesRow {
    double x = 0;  // of the table's left edge, from the flow's left
    double height = 0;
    bool exactHeight = false;
    bool header = false;
    bool cantSplit = false;
    std::vector<TextPagesCell> cells;
    // Of its table; not owning, as a header row is one of them (the flow's items hold the rows).
    std::shared_ptr<std::vector<const TextPagesRow*>> headerRows;
};

// Tables nested deeper are set as their paragraphs alone.
constexpr std::size_t textPagesTableDepth = 32;
// Pictures are drawn from at most this many pixels a point, and never more than they hold.
constexpr double textPagesPicturePixelsPerPoint = 200.0 / 72.0;
// A limit on the longer edge, in pixels, whatever the size of the box. At 200 pixels an inch it
// takes hold for boxes longer than about 1475 points.
constexpr std::int64_t textPagesPictureEdge = 4096;
// Decoded pictures kept for the pages still to be drawn.
constexpr std::int64_t textPagesPictureCacheBytes = 201'326'592;  // 192 MiB

// How far tables may reach out of a flow's frame: into the page's margins, or a cell's padding.
struct TextPagesReach {
    double left = 0, right = 0;
};

class TextPagesComposer {
public:
    TextPagesComposer(TextPagesFonts& fonts, const TextPagesGeometry& page) : fonts_(fonts), page_(page) {}

    // Paragraphs are gathered until a table interrupts them, so that neighbours share one text
    // layout. It calls itself through addTable for the cells. The depth is 0 for the document and
    // grows by one with each table entered, so 32 levels of tables are set as tables and a table
    // inside the last of them joins the pending paragraphs instead.
    TextPagesFlow flow(const std::vector<RichBlock>& blocks, double width, std::size_t depth, TextPagesReach reach) {
        TextPagesFlow result;
        std::vector<const RichParagraph*> paragraphs;
        auto flush = [&] {
            if (paragraphs.empty()) return;
            addParagraphs(result, paragraphs, width);
            paragraphs.clear();
        };
        for (const RichBlock& block : blocks) {
            checkCancellation();
            if (const RichParagraph* paragraph = block.paragraph()) {
                paragraphs.push_back(paragraph);
                continue;
            }
            if (depth >= textPagesTableDepth) {
                appendParagraphsOf(*block.table(), paragraphs);
                continue;
            }
            // The paragraphs gathered so far must go into the flow before the table, as both take
            // their position from the flow's current height.
            flush();
            addTable(result, *block.table(), width, depth + 1, reach);
        }
        flush();
        return result;
    }

private:
    // The paragraphs of a table in document order, walked without recursion.
    static void appendParagraphsOf(const RichTable& table, std::vector<const RichParagraph*>& into) {
        // An explicit stack stands in for recursion, so nesting of any depth cannot exhaust the
        // call stack. Rows, cells and blocks are pushed last to first, which makes them come off
        // in document order, and a nested table's blocks come off before whatever follows that
        // table.
        std::vector<const RichBlock*> stack;
        auto pushCells = [&](const RichTable& of) {
            for (auto row = of.rows.rbegin(); row != of.rows.rend(); ++row)
                for (auto cell = row->cells.rbegin(); cell != row->cells.rend(); ++cell)
                    for (auto block = cell->blocks.rbegin(); block != cell->blocks.rend(); ++block)
                        stack.push_back(&*block);
        };
        pushCells(table);
        while (!stack.empty()) {
            const RichBlock* block = stack.back();
            stack.pop_back();
            if (const RichParagraph* paragraph = block->paragraph())
                into.push_back(paragraph);
            else
                pushCells(*block->table());
        }
    }

    ParagraphStyle paragraphStyleOf(const RichParagraph& paragraph, const std::optional<Font>& markFont) {
        const RichParagraphStyle& style = paragraph.style;
        ParagraphStyle result;
        switch (style.alignment) {
            case RichParagraphStyle::Alignment::center: result.alignment = TextAlignment::centre; break;
            case RichParagraphStyle::Alignment::right: result.alignment = TextAlignment::right; break;
            case RichParagraphStyle::Alignment::justified: result.alignment = TextAlignment::justified; break;
            default: result.alignment = TextAlignment::left; break;
        }
        // Indents are taken from the frame's edge and held at zero. The first line's is the sum of
        // two values: a left indent of 36 with a first line of -18 puts the first line at 18 and
        // the others at 36.
        result.headIndent = std::max(0.0, style.leftIndent);
        result.firstLineHeadIndent = std::max(0.0, style.leftIndent + style.firstLineIndent);
        result.tailIndent = std::max(0.0, style.rightIndent);
        result.spacingBefore = std::max(0.0, style.spaceBefore);
        result.spacingAfter = std::max(0.0, style.spaceAfter);
        // The line gap the layout puts below each line; a pitch in points takes it back.
        double gap = markFont ? markFont->lineGap() : 0;
        // The largest gap among the paragraph mark's face and the faces of the runs is used,
        // because a single correction has to serve the whole paragraph.
        for (const RichRun& run : paragraph.runs) {
            if (auto font = fonts_.face(run.style)) gap = std::max(gap, font->lineGap());
        }
        switch (style.lineSpacingRule) {
            case RichParagraphStyle::LineSpacing::multiple:
                if (style.lineHeightMultiple > 0) result.lineHeightMultiple = style.lineHeightMultiple;
                break;
            case RichParagraphStyle::LineSpacing::exactly:
                if (style.lineSpacing > 0) {
                    // Minimum and maximum together fix the line's height, and the negative
                    // adjustment cancels the gap the layout would add below it. With a pitch of 14
                    // and a gap of 2, lines are 14 high and follow each other at 14, not 16.
                    result.minimumLineHeight = result.maximumLineHeight = style.lineSpacing;
                    result.lineSpacingAdjustment = -gap;
                }
                break;
            case RichParagraphStyle::LineSpacing::atLeast:
                // The gap counts towards the pitch: at least 14 with a gap of 2 asks for lines of
                // 12, which the gap brings up to 14. A pitch no larger than the gap needs no
                // minimum, and the test also keeps the value positive.
                if (style.lineSpacing > gap) result.minimumLineHeight = style.lineSpacing - gap;
                break;
        }
        for (const RichTabStop& stop : style.tabStops) {
            TextTabStop::Alignment alignment = TextTabStop::Alignment::left;
            switch (stop.alignment) {
                case RichTabStop::Alignment::left: break;
                case RichTabStop::Alignment::center: alignment = TextTabStop::Alignment::centre; break;
                case RichTabStop::Alignment::right: alignment = TextTabStop::Alignment::right; break;
                case RichTabStop::Alignment::decimal: alignment = TextTabStop::Alignment::decimal; break;
            }
            result.tabStops.push_back({stop.position, alignment});
        }
        // A hanging first line tabs to the indent of the others, as a stop would.
        if (style.firstLineIndent < 0 && style.leftIndent > 0) {
            // With a left indent of 36 and a first line of -18, the first line starts at 18 and
            // gets a stop at 36, where the text after a list's number then lines up. A stop at 24
            // would be met first and is left to do the work, and a stop already at 36 is not
            // doubled. The new stop goes in before the first one at or past it, which keeps a list
            // sorted by position sorted.
            const double hanging = style.leftIndent;
            const double firstStart = style.leftIndent + style.firstLineIndent;
            const bool stopBefore = std::any_of(
                result.tabStops.begin(), result.tabStops.end(),
                [&](const TextTabStop& stop) { return stop.position > firstStart && stop.position < hanging; });
            if (!stopBefore) {
                auto at = std::find_if(result.tabStops.begin(), result.tabStops.end(),
                                       [&](const TextTabStop& stop) { return stop.position >= hanging; });
                if (at == result.tabStops.end() || at->position != hanging) result.tabStops.insert(at, {hanging});
            }
        }
        result.defaultTabInterval = style.defaultTabInterval;
        return result;
    }

    // A picture's box: its extent, made smaller to fit the width and the page.
    TextObject pictureBox(const RichPicture& picture, double width) const {
        // An extent that is not finite or not positive becomes a box of one point. The object
        // character still has its place in the text, and the division below never sees zero.
        double w = std::isfinite(picture.width) ? std::max(0.0, picture.width) : 0;
        double h = std::isfinite(picture.height) ? std::max(0.0, picture.height) : 0;
        if (w <= 0 || h <= 0) return TextObject{1, 1, 0};
        // The proportions are kept by taking one scale for both sides, and nothing is enlarged. A
        // picture of 600 by 800 on a line of 451 and a page of 698 has the limits 0.752 for the
        // width and 0.829 for the height, so it becomes 451 by about 601. The 5 percent held back
        // from the page's height leaves some room for the rest of the line.
        const double scale = std::min({1.0, std::max(1.0, width) / w, page_.height * 0.95 / h});
        return TextObject{w * scale, h * scale, 0};
    }

    // All the paragraphs are joined into one attributed text, laid out once, and the resulting
    // lines are then matched back to their paragraphs by text index. That match supplies the page
    // break and keep flags, which the layout itself does not carry. The list must not be empty,
    // since its last paragraph is read at the end; flush sees to that.
    void addParagraphs(TextPagesFlow& flow, const std::vector<const RichParagraph*>& paragraphs, double width) {
        auto block = std::make_unique<TextPagesBlock>();
        AttributedText attributed;
        struct ParagraphMark {
            std::size_t start;
            const RichParagraph* paragraph;
        };
        std::vector<ParagraphMark> starts;
        for (std::size_t index = 0; index < paragraphs.size(); ++index) {
            if (index % 256 == 0) checkCancellation();
            const RichParagraph& paragraph = *paragraphs[index];
            starts.push_back({attributed.length(), &paragraph});
            // The paragraph mark takes its own style, else that of the last run, else the default.
            // This decides the height of a paragraph without text, as nothing else in it has a
            // face.
            RichRunStyle markRun = paragraph.markStyle       ? *paragraph.markStyle
                                   : !paragraph.runs.empty() ? paragraph.runs.back().style
                                                             : RichRunStyle();
            const std::optional<Font> markFont = fonts_.face(markRun);
            const ParagraphStyle paragraphStyle = paragraphStyleOf(paragraph, markFont);
            const double lineWidth = std::max(1.0, width - paragraphStyle.headIndent - paragraphStyle.tailIndent);
            bool anyText = false;
            for (const RichRun& run : paragraph.runs) {
                // A run without text is skipped even when it has a picture, so a picture needs
                // some text in its run to be placed. textPagesHaveContent judges by the same rule.
                if (run.text.empty()) continue;
                TextAttributes attributes;
                attributes.font = fonts_.face(run.style);
                if (run.style.color) attributes.color = textPagesColor(*run.style.color);
                if (run.style.highlight) attributes.background = textPagesColor(*run.style.highlight);
                attributes.underline = run.style.underline;
                attributes.strikethrough = run.style.strikethrough;
                attributes.paragraphStyle = paragraphStyle;
                if (run.picture) {
                    attributes.object = pictureBox(*run.picture, lineWidth);
                    // The index has to be read before the object character is appended, as it is
                    // the key drawLine later finds the picture by. The pointer leads into the
                    // caller's RichText, which must therefore stay unchanged until drawing is
                    // over.
                    block->pictures.emplace(attributed.length(), &*run.picture);
                    attributed.append(std::u16string_view(u"\uFFFC"), attributes);
                } else {
                    attributed.append(std::string_view(run.text), attributes);
                }
                anyText = true;
            }
            // A newline ends each paragraph but the last, because one at the very end could ask
            // for a line that is not in the document. An empty paragraph in the middle gets its
            // line from its newline; an empty last one gets it from a zero-width space.
            TextAttributes mark;
            mark.font = markFont;
            mark.paragraphStyle = paragraphStyle;
            // An empty last paragraph still takes its line, as Word sets it.
            if (index + 1 < paragraphs.size())
                attributed.append(std::string_view("\n"), mark);
            else if (!anyText)
                attributed.append(std::u16string_view(u"\u200B"), mark);
        }
        checkCancellation();
        block->layout = std::make_unique<TextLayout>(attributed, width);
        // Lines come from the layout counted from the top of its own text; adding the height
        // reached so far turns them into the flow's coordinates.
        const double origin = flow.height;
        const auto& lines = block->layout->lines();
        std::size_t paragraph = 0;
        std::size_t paragraphLine = 0;  // the line's number in its paragraph
        std::size_t paragraphEnd = 0;   // the index after its last line
        for (std::size_t index = 0; index < lines.size(); ++index) {
            const TextLayoutLine& line = lines[index];
            while (paragraph + 1 < starts.size() && starts[paragraph + 1].start <= line.start) ++paragraph;
            // The paragraph index only moves forward, as the lines come in text order. It stops at
            // the last paragraph that starts at or before the line.
            const RichParagraphStyle& style = starts[paragraph].paragraph->style;
            const bool firstLine = line.start == starts[paragraph].start;
            if (firstLine || index >= paragraphEnd) {
                paragraphLine = 0;
                paragraphEnd = index + 1;
                while (paragraphEnd < lines.size() &&
                       (paragraph + 1 >= starts.size() || lines[paragraphEnd].start < starts[paragraph + 1].start))
                    ++paragraphEnd;
            }
            // With widow control and five lines, lines one and four are kept with the next one, so
            // a page may end after line two or three but not after one or four. With three lines,
            // both the first and the second are kept, and the paragraph moves whole. A paragraph
            // of a single line gets no flag from this rule.
            const std::size_t linesLeft = paragraphEnd - index;  // this one included
            const bool lastLine = linesLeft == 1;
            // Widow and orphan control: the first line stays with the second, the last with the
            // one before it.
            const bool widowed = style.widowControl && (paragraphLine == 0 || linesLeft == 2) && !lastLine;
            TextPagesItem item;
            item.top = origin + line.top;
            item.bottom = origin + line.bottom;
            item.breakBefore = firstLine && style.pageBreakBefore;
            // The flag sits on the upper item of a pair. Keeping lines together therefore marks
            // all lines but the last, and keeping with the next paragraph marks the last alone;
            // with both, the chain runs on into the following paragraph.
            item.keepWithNext = (style.keepLinesTogether && !lastLine) || (style.keepWithNext && lastLine) || widowed;
            ++paragraphLine;
            item.block = block.get();
            item.line = index;
            flow.items.push_back(std::move(item));
        }
        if (!lines.empty()) flow.height = origin + block->layout->suggestedSize().height;
        // The space after the last paragraph goes into the flow's height but not into an item's
        // bottom. It pushes down what follows and makes a cell taller, yet it cannot by itself
        // send a line to the next page.
        flow.height += std::max(0.0, paragraphs.back()->style.spaceAfter);
        // The items already hold the block's address. Moving the unique pointer leaves the block
        // where it is, so those pointers stay good even when the vector grows.
        blocks_.push_back(std::move(block));
    }

    // Column widths: the grid's, those without one sharing what is left of `room`, all made
    // narrower together when the table is wider than `available`.
    static std::vector<double> columnWidths(const RichTable& table, double room, double available) {
        std::vector<double> widths;
        // Cells may reach past the grid, so the count is the larger of the grid's columns and the
        // furthest column that a cell covers.
        std::size_t columns = table.columnWidths.size();
        for (const RichTable::Row& row : table.rows)
            for (const RichTable::Cell& cell : row.cells) columns = std::max(columns, cell.column + cell.columnSpan);
        widths.resize(columns, 0);
        double sum = 0;
        std::size_t unknown = 0;
        for (std::size_t index = 0; index < columns; ++index) {
            const double width = index < table.columnWidths.size() ? table.columnWidths[index] : 0;
            // Zero marks a column of unknown width, whether the grid says so, gives a useless
            // value or has no entry for it.
            widths[index] = std::isfinite(width) && width > 0 ? width : 0;
            sum += widths[index];
            if (widths[index] == 0) ++unknown;
        }
        if (unknown > 0) {
            // With a grid of 100, 0 and 0 in a room of 451, the two unknown columns get 175.5
            // each. When the known ones have used up the room, each unknown column still gets 18
            // points, and the scaling below brings the total back if that is too much.
            const double share = std::max(18.0, (room - sum) / static_cast<double>(unknown));
            for (double& width : widths)
                if (width == 0) width = share;
            sum += share * static_cast<double>(unknown);
        }
        if (sum > available && sum > 0) {
            const double scale = available / sum;
            for (double& width : widths) width *= scale;
        }
        return widths;
    }

    // Tables keep their widths, as Word sets them, even into the margin; only one wider than the
    // paper (or than its cell, with the cell's padding) is made narrower.
    void addTable(TextPagesFlow& flow, const RichTable& table, double width, std::size_t depth, TextPagesReach reach) {
        // A negative indent may pull the table out as far as the reach on the left. For a text box
        // of 451 with margins of 72 and no indent, the known widths may add up to 523 before they
        // are scaled, while columns of unknown width share only the 451 of the box.
        const double indent = std::isfinite(table.indent) ? std::clamp(table.indent, -reach.left, width) : 0;
        const double available = std::max(1.0, width + reach.right - indent);
        const std::vector<double> widths = columnWidths(table, std::max(1.0, width - std::max(0.0, indent)), available);
        std::vector<double> edges{0};
        // Running sums of the widths, one more than there are columns. A cell over columns 1 and 2
        // lies between edges 1 and 3.
        for (double column : widths) edges.push_back(edges.back() + column);
        const double tableWidth = edges.back();
        double x = indent;
        // Alignment replaces the indent as the table's position. A table wider than the box sticks
        // out, but no further left than the reach: one of 500 centred in 451 starts at -24.5, and
        // at -49 when aligned right.
        if (table.alignment == RichTable::Alignment::center) x = std::max(-reach.left, (width - tableWidth) / 2);
        if (table.alignment == RichTable::Alignment::right) x = std::max(-reach.left, width - tableWidth);

        std::vector<std::shared_ptr<TextPagesRow>> rows;
        auto headers = std::make_shared<std::vector<const TextPagesRow*>>();
        bool headersOpen = true;
        for (const RichTable::Row& source : table.rows) {
            auto row = std::make_shared<TextPagesRow>();
            row->x = x;
            row->exactHeight = source.exactHeight;
            // Only the unbroken run of header rows at the top counts. A row marked as header after
            // an ordinary one is set like any other and is not repeated.
            row->header = source.header && headersOpen;
            headersOpen = row->header;
            row->cantSplit = source.cantSplit;
            row->headerRows = headers;
            double natural = 0;
            for (const RichTable::Cell& cell : source.cells) {
                // The column count covers each cell's column plus its span, so this can only drop
                // a cell with a span of zero beyond the last column, for which there is no width.
                if (cell.column >= widths.size()) continue;
                const std::size_t last =
                    std::min(widths.size(), cell.column + std::max<std::size_t>(1, cell.columnSpan));
                TextPagesCell laid;
                laid.x = edges[cell.column];
                laid.width = edges[last] - edges[cell.column];
                laid.marginTop = std::max(0.0, cell.marginTop);
                laid.marginBottom = std::max(0.0, cell.marginBottom);
                laid.marginLeft = std::max(0.0, cell.marginLeft);
                laid.marginRight = std::max(0.0, cell.marginRight);
                laid.shading = cell.shading;
                laid.borders = cell.borders;
                laid.verticalAlignment = cell.verticalAlignment;
                laid.rowSpan = std::max<std::size_t>(1, cell.rowSpan);
                const double contentWidth = std::max(1.0, laid.width - laid.marginLeft - laid.marginRight);
                // The cell becomes a flow of its own whose coordinates start at zero inside the
                // margins. A nested table may reach out by this cell's padding, not by the page's
                // margins.
                laid.content = this->flow(cell.blocks, contentWidth, depth, {laid.marginLeft, laid.marginRight});
                // A merged cell is left out here, because its height may be spread over several
                // rows; spanRows deals with it once all the rows have a height.
                if (laid.rowSpan == 1) natural = std::max(natural, laid.contentHeight());
                row->cells.push_back(std::move(laid));
            }
            const double minimum = std::isfinite(source.height) ? std::max(0.0, source.height) : 0;
            // An exact height applies only when it is positive. With a content of 50 and a height
            // of 30, an exact row is 30 and cut off when drawn, while any other row becomes 50.
            row->height = source.exactHeight && minimum > 0 ? minimum : std::max(natural, minimum);
            if (row->header) headers->push_back(row.get());
            rows.push_back(std::move(row));
        }
        // This may still change the heights, so it has to run before the items below fix the tops
        // and bottoms of the rows.
        spanRows(rows);
        for (const auto& row : rows) {
            TextPagesItem item;
            item.top = flow.height;
            item.bottom = flow.height + row->height;
            // A header row stays with the row below it, so a page does not end with the header
            // alone as long as the chain fits on a page.
            item.keepWithNext = row->header;
            item.row = row;
            flow.height = item.bottom;
            flow.items.push_back(std::move(item));
        }
        // The flags of the rows held together by a merged cell.
        std::size_t firstRow = flow.items.size() - rows.size();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            for (const TextPagesCell& cell : rows[index]->cells) {
                if (cell.rowSpan < 2) continue;
                const std::size_t last = std::min(rows.size() - 1, index + cell.rowSpan - 1);
                // All covered rows but the last are flagged: a cell over three rows starting at
                // index 1 marks rows 1 and 2, and a break is possible again after row 3. Spans
                // given up by spanRows are 1 by now and mark nothing.
                for (std::size_t held = index; held < last; ++held) flow.items[firstRow + held].keepWithNext = true;
            }
        }
    }

    // Rows that a merged cell is taller than grow at its last row. A group of merged rows taller
    // than a page is paged row by row instead: the merged cell then lives in its first row alone.
    void spanRows(std::vector<std::shared_ptr<TextPagesRow>>& rows) const {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            for (TextPagesCell& cell : rows[index]->cells) {
                if (cell.rowSpan < 2) continue;
                const std::size_t last = std::min(rows.size() - 1, index + cell.rowSpan - 1);
                double spanned = 0;
                // A merged cell 90 high over rows of 20 and 30 lacks 40, so the second row grows
                // to 70. If the last row has an exact height, nothing grows and the cell keeps the
                // 50 its rows give it.
                for (std::size_t covered = index; covered <= last; ++covered) spanned += rows[covered]->height;
                if (cell.contentHeight() > spanned && !rows[last]->exactHeight) {
                    rows[last]->height += cell.contentHeight() - spanned;
                    spanned = cell.contentHeight();
                }
                if (spanned > page_.height) {
                    cell.rowSpan = 1;
                    if (!rows[index]->exactHeight)
                        rows[index]->height = std::max(rows[index]->height, cell.contentHeight());
                    continue;
                }
                // A span that runs past the table's end is cut to the rows there are. The height
                // is stored because drawRow draws the whole cell from its first row and sees no
                // other row.
                cell.rowSpan = last - index + 1;
                cell.spannedHeight = spanned;
            }
        }
        for (const auto& row : rows) {
            for (const TextPagesCell& cell : row->cells) {
                // The cell's box hangs down over the following rows, which a portion of its first
                // row could not show.
                if (cell.rowSpan > 1) row->cantSplit = true;
            }
        }
    }

    TextPagesFonts& fonts_;
    const TextPagesGeometry& page_;
    // Owns every block the flow's items point to, those in table cells included.
    std::vector<std::unique_ptr<TextPagesBlock>> blocks_;
};

// ---- Pictures -----------------------------------------------------------------------------------------

// Pictures decoded for drawing, by file and size, while they fit the cache.
class TextPagesPictures {
public:
    // The picture's surface for a box of `width` × `height` points; nothing when it does not
    // decode.
    std::shared_ptr<const ImageSurface> surface(const Bytes& data, double width, double height) {
        // The size is read without decoding the picture, so data that is no known picture or is
        // empty of pixels is turned away early.
        const auto info = images::inspect(data);
        if (!info) return nullptr;
        const PixelSize stored = info->uprightSize();
        if (stored.width < 1 || stored.height < 1) return nullptr;
        // A box of 216 by 144 points asks for 600 pixels on its longer edge. The least of that,
        // the stored longer edge and the fixed limit is used, so a small picture is not blown up
        // and a huge one is not decoded in full.
        const double wanted = std::max(width, height) * textPagesPicturePixelsPerPoint;
        std::int64_t edge = std::min<std::int64_t>(
            {textPagesPictureEdge, stored.longerSide(), std::max<std::int64_t>(1, std::llround(wanted))});
        // The key is the address of the data, not its content. The bytes must stay in place as
        // long as this cache lives, and the same picture held in two places is decoded twice. The
        // edge belongs to the key because a picture can appear at several sizes.
        auto key = std::make_pair(&data, edge);
        if (auto found = cache_.find(key); found != cache_.end()) return found->second;
        std::shared_ptr<const ImageSurface> surface;
        try {
            if (auto image = images::thumbnail(data, edge)) {
                surface = layout::pictureSurface(*image);
                if (surface && layout::jpegKeepsItsPixels(data, {surface->width(), surface->height()}) &&
                    !layout::keepJPEGData(*surface, data))
                    surface = layout::pictureSurface(*image);
            }
        } catch (const std::bad_alloc&) {
            // Running out of memory ends the rendering; it must not pass for a picture that does
            // not decode.
            throw;
        } catch (const std::exception&) {
            // Drawn as a box with its text instead.
            log::caught(importLog, log::Level::info, "A picture of a Word document was not decoded",
                        {log::operation("renderText")});
            surface = nullptr;
        }
        // Four bytes a pixel, so a surface of 4096 by 3072 takes 48 MiB and four of them fill the
        // cache. Nothing is evicted: once the cache is full, further pictures are decoded each
        // time they are drawn. A failed decode counts as zero bytes and is always kept, so it is
        // not tried and logged again for the same size.
        const std::int64_t bytes = surface ? std::int64_t(surface->width()) * surface->height() * 4 : 0;
        if (cachedBytes_ + bytes <= textPagesPictureCacheBytes) {
            cachedBytes_ += bytes;
            cache_.emplace(key, surface);
        }
        return surface;
    }

private:
    std::map<std::pair<const Bytes*, std::int64_t>, std::shared_ptr<const ImageSurface>> cache_;
    std::int64_t cachedBytes_ = 0;
};

// ---- Pages --------------------------------------------------------------------------------------------

class TextPagesWriter {
public:
    TextPagesWriter(cairo_t* context, const TextPagesGeometry& page, TextPagesFonts& fonts)
        : context_(context), page_(page), fonts_(fonts) {}

    // Includes the page still open, which pages_ counts only once it has been shown.
    std::size_t pages() const { return pages_ + (pageHasContent_ ? 1 : 0); }

    // Walks the flow once from top to bottom. An item's place on the page is its top less pageTop,
    // which is set anew whenever a page starts or a row ends elsewhere than the flow foresaw.
    // Keeps and breaks are looked at before an item is placed, as nothing drawn can be taken back
    // from the PDF.
    void write(const TextPagesFlow& flow) {
        const auto& items = flow.items;
        double pageTop = 0;  // the flow's coordinate at the top of the text box
        for (std::size_t index = 0; index < items.size(); ++index) {
            // Returns quietly instead of throwing, so that the caller can release its cairo
            // objects first; renderText then asks for the cancellation itself before it hands
            // anything out.
            if (index % 64 == 0 && isCancelled()) return;
            const TextPagesItem& item = items[index];
            const TextPagesRow* row = item.row.get();
            if (pageHasContent_ && item.breakBefore) {
                newPage(row);
                // Puts the item directly at used_, which is zero or the height of the repeated
                // header rows. The paragraph spacing above it is dropped at the top of a page.
                pageTop = item.top - used_;
            }
            if (pageHasContent_ && startsKeptChain(items, index)) {
                std::size_t end = index;
                while (end + 1 < items.size() && items[end].keepWithNext && end - index < 256 &&
                       !items[end + 1].breakBefore)
                    ++end;
                // With 698 points to a page, a chain of 80 that would start at 650 would end at
                // 730 and moves to the next page. A chain that fits on no page is left to break
                // where it must. It is measured at its first item alone, and over at most 256
                // links, which bounds the look ahead.
                const double chain = items[end].bottom - item.top;
                if (chain <= page_.height - headerHeight(row) && item.top - pageTop + chain > page_.height) {
                    newPage(row);
                    pageTop = item.top - used_;
                }
            }
            if (row) {
                if (!pageHasContent_) pageTop = item.top - used_;
                const double end = placeRow(*row, item.top - pageTop);
                // A row may have moved to another page or been split, so the mapping is taken from
                // where it really ended. If its bottom is 900 in the flow and it ended at 120,
                // pageTop becomes 780, and an item with its top at 906 follows at 126.
                pageTop = item.bottom - end;
                continue;
            }
            // The check for content lets a line taller than the page be drawn on an empty one;
            // without it each such line would first leave a blank page behind.
            if (pageHasContent_ && item.bottom - pageTop > page_.height) {
                newPage(nullptr);
                pageTop = item.top;
            }
            if (!pageHasContent_) pageTop = item.top - used_;
            drawLine(item, page_.left, page_.top + item.top - pageTop);
            used_ = item.bottom - pageTop;
            pageHasContent_ = true;
        }
    }

    // Must follow write, which leaves the last page open. A flow that placed nothing shows no
    // page, and pages() then stays at zero.
    void finish() {
        if (pageHasContent_) {
            cairo_show_page(context_);
            ++pages_;
            pageHasContent_ = false;
        }
    }

private:
    static bool startsKeptChain(const std::vector<TextPagesItem>& items, std::size_t index) {
        return items[index].keepWithNext && (index == 0 || !items[index - 1].keepWithNext);
    }

    static double headerHeight(const TextPagesRow* row) {
        // Zero for a line, for a header row, which needs no header above it, and for a row without
        // a list. The heights are read at paging time, after spanRows has made its changes.
        if (!row || row->header || !row->headerRows) return 0;
        double height = 0;
        for (const auto& header : *row->headerRows) height += header->height;
        return height;
    }

    // Ends the page; a table that goes on repeats its header rows at the top of the next.
    void newPage(const TextPagesRow* continuing) {
        if (pageHasContent_) {
            cairo_show_page(context_);
            ++pages_;
        }
        pageHasContent_ = false;
        used_ = 0;
        const double headers = headerHeight(continuing);
        // Header rows that take half the page or more are not repeated, since they would leave
        // little or no room for the rows they head.
        if (headers > 0 && headers < page_.height / 2) {
            for (const auto& header : *continuing->headerRows) {
                drawRow(*header, page_.left, page_.top + used_);
                used_ += header->height;
            }
            // The repeated header counts as content, so this flag alone does not tell whether a
            // page has anything new on it. placeRow compares its start with the header's height
            // for that reason.
            pageHasContent_ = true;
        }
    }

    void drawLine(const TextPagesItem& item, double left, double top) {
        const TextLayout& layout = *item.block->layout;
        const TextLayoutLine& line = layout.lines()[item.line];
        // The layout's baseline and top are measured in the block, so their difference carries
        // over to wherever the line lands on the page.
        const double baseline = top + line.baseline - line.top;
        // The starting colour for text whose run names none; a picture or border drawn before may
        // have left another source set.
        cairo_set_source_rgb(context_, 0, 0, 0);
        layout.drawLine(context_, item.line, left + item.x + line.x, baseline);
        for (const TextObjectPlacement& object : line.objects) {
            auto picture = item.block->pictures.find(object.index);
            if (picture == item.block->pictures.end()) continue;
            drawPicture(*picture->second, left + item.x + object.x, baseline - object.ascent, object.width,
                        object.ascent + object.descent);
        }
    }

    void drawPicture(const RichPicture& picture, double x, double y, double width, double height) {
        if (!(width > 0 && height > 0)) return;
        std::shared_ptr<const ImageSurface> surface;
        if (picture.data) surface = pictures_.surface(*picture.data, width, height);
        cairo_save(context_);
        if (surface) {
            cairo_rectangle(context_, x, y, width, height);
            cairo_clip(context_);
            cairo_translate(context_, x, y);
            // From here on one unit is one pixel of the surface. The box was clipped in points
            // beforehand, and the restore at the end undoes clip and scale together. The filter is
            // set after the source because it belongs to that source's pattern.
            cairo_scale(context_, width / surface->width(), height / surface->height());
            cairo_set_source_surface(context_, surface->cairoSurface(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(context_), CAIRO_FILTER_GOOD);
            cairo_paint(context_);
        } else {
            drawMissingPicture(picture, x, y, width, height);
        }
        cairo_restore(context_);
    }

    // A picture that cannot be shown: a grey box of its extent with its alternative text.
    void drawMissingPicture(const RichPicture& picture, double x, double y, double width, double height) {
        cairo_rectangle(context_, x, y, width, height);
        cairo_set_source_rgb(context_, 0.85, 0.85, 0.85);
        cairo_fill_preserve(context_);
        cairo_set_source_rgb(context_, 0.6, 0.6, 0.6);
        cairo_set_line_width(context_, 0.5);
        cairo_stroke(context_);
        if (picture.alternativeText.empty() || width < 12 || height < 8) return;
        RichRunStyle style;
        style.fontFamily = "sans-serif";
        // A quarter of the shorter side, held between 4 and 9 points: a box of 40 by 20 gets 5,
        // one of 200 by 100 gets 9. The box is cut to its outline, so a long text does not run
        // into its surroundings.
        style.size = std::clamp(std::min(width, height) / 4, 4.0, 9.0);
        TextAttributes attributes;
        attributes.font = fonts_.face(style);
        attributes.color = TextColor{0.25, 0.25, 0.25, 1};
        AttributedText text;
        text.append(std::string_view(picture.alternativeText), attributes);
        const TextLayout layout(text, width - 8);
        // The stroke above used up the path, so the rectangle is needed again for the clip. The
        // clip ends with the restore in drawPicture.
        cairo_rectangle(context_, x, y, width, height);
        cairo_clip(context_);
        layout.draw(context_, x + 4, y + 4);
    }

    // Sets the row at `top` (down from the text box's top); answers where it ends on the page it
    // ends on. Rows that do not fit are split between their cells' items.
    double placeRow(const TextPagesRow& row, double top) {
        // Never above what is already on the page, whatever the flow's coordinates say. The
        // tolerance of 0.01 in the test below absorbs rounding in the summed heights, so a row
        // that fills the page exactly is not split.
        double start = pageHasContent_ ? std::max(top, used_) : used_;
        if (start + row.height <= page_.height + 0.01 || (!pageHasContent_ && (row.exactHeight))) {
            drawRow(row, page_.left, page_.top + start);
            return finishRow(start + row.height);
        }
        const double fresh = page_.height - headerHeight(&row);
        // A row that should stay whole moves only if the next page, less its repeated header, can
        // hold it. One that is too tall goes on: an exact row is cut off and any other is split in
        // spite of the flag.
        if (pageHasContent_ && (row.cantSplit || row.exactHeight) && row.height <= fresh) {
            newPage(&row);
            drawRow(row, page_.left, page_.top + used_);
            return finishRow(used_ + row.height);
        }
        if (row.exactHeight) {
            // Cut off at the page's end: an exact row is never split.
            drawRow(row, page_.left, page_.top + start);
            return finishRow(std::min(page_.height, start + row.height));
        }
        // Split: each cell's items go on while they fit.
        std::vector<std::size_t> next(row.cells.size(), 0);
        // For each cell, base is the position in its flow that lies at the top of the current
        // portion, and next is its first item not yet drawn. Together they let the cells advance
        // at their own pace.
        std::vector<double> base(row.cells.size(), 0);
        double drawn = 0;
        for (int portion = 0;; ++portion) {
            const double room = page_.height - start;
            std::vector<std::size_t> until(row.cells.size());
            double height = 0;
            bool anyFits = false, anyLeft = false;
            for (std::size_t c = 0; c < row.cells.size(); ++c) {
                const TextPagesCell& cell = row.cells[c];
                const auto& items = cell.content.items;
                std::size_t end = next[c];
                const double inner = room - cell.marginTop - cell.marginBottom;
                while (end < items.size() && items[end].bottom - base[c] <= inner + 0.01) ++end;
                until[c] = end;
                if (end > next[c]) anyFits = true;
                if (next[c] < items.size()) anyLeft = true;
            }
            // Only when no cell can place anything. If one cell moves on, the others may wait for
            // the next page.
            if (anyLeft && !anyFits) {
                // Starting over on a new page is worth it only if this one holds more than the
                // repeated header. The continue still counts the portion up, so this happens at
                // most once for a row; after that at least one item is forced on each pass, which
                // makes the loop end.
                if (pageHasContent_ && portion == 0 && start > headerHeight(&row)) {
                    newPage(&row);
                    start = used_;
                    continue;
                }
                // Nothing fits even on a page of its own: one item of each cell goes, cut off.
                for (std::size_t c = 0; c < row.cells.size(); ++c)
                    if (until[c] < row.cells[c].content.items.size()) ++until[c];
            }
            bool done = true;
            for (std::size_t c = 0; c < row.cells.size(); ++c) {
                const TextPagesCell& cell = row.cells[c];
                const auto& items = cell.content.items;
                const double used = until[c] > next[c] ? items[until[c] - 1].bottom - base[c] : 0;
                height = std::max(height, used + cell.marginTop + cell.marginBottom);
                if (until[c] < items.size()) done = false;
            }
            // The last portion takes what is left of the row's own height: a row of 300 with 200
            // drawn gets at least 100, even if the remaining text needs 40. The next line holds it
            // to the page.
            if (done) height = std::max(height, row.height - drawn);
            height = std::min(height, room);
            drawRowPortion(row, page_.top + start, height, next, until, base);
            drawn += height;
            for (std::size_t c = 0; c < row.cells.size(); ++c) {
                const auto& items = row.cells[c].content.items;
                next[c] = until[c];
                // The next portion begins at the top of its first item, which drops the spacing
                // above it. For a finished cell the base is the end of its content, and the cell
                // stays empty from then on.
                base[c] = until[c] < items.size() ? items[until[c]].top : row.cells[c].content.height;
            }
            if (done) return finishRow(start + height);
            newPage(&row);
            start = used_;
        }
    }

    double finishRow(double end) {
        used_ = end;
        pageHasContent_ = true;
        return end;
    }

    void drawCellBackground(const TextPagesCell& cell, double x, double y, double height) {
        if (!cell.shading) return;
        cairo_set_source_rgb(context_, cell.shading->red / 255.0, cell.shading->green / 255.0,
                             cell.shading->blue / 255.0);
        cairo_rectangle(context_, x + cell.x, y, cell.width, height);
        cairo_fill(context_);
    }

    void drawCellBorders(const TextPagesCell& cell, double x, double y, double height) {
        auto edge = [&](const RichBorder& border, double x0, double y0, double x1, double y1) {
            if (!(border.width > 0)) return;
            cairo_set_source_rgb(context_, border.color.red / 255.0, border.color.green / 255.0,
                                 border.color.blue / 255.0);
            cairo_set_line_width(context_, border.width);
            // Square caps reach half the line's width past both ends, which closes the corners
            // where two borders meet.
            cairo_set_line_cap(context_, CAIRO_LINE_CAP_SQUARE);
            cairo_move_to(context_, x0, y0);
            cairo_line_to(context_, x1, y1);
            cairo_stroke(context_);
        };
        const double left = x + cell.x, right = x + cell.x + cell.width, bottom = y + height;
        edge(cell.borders.top, left, y, right, y);
        edge(cell.borders.bottom, left, bottom, right, bottom);
        edge(cell.borders.left, left, y, left, bottom);
        edge(cell.borders.right, right, y, right, bottom);
    }

    void drawItems(const TextPagesFlow& flow, std::size_t from, std::size_t to, double base, double x, double y) {
        for (std::size_t index = from; index < to && index < flow.items.size(); ++index) {
            const TextPagesItem& item = flow.items[index];
            if (item.row)
                drawRow(*item.row, x, y + item.top - base);
            else
                drawLine(item, x, y + item.top - base);
        }
    }

    // A whole row with its top-left corner at (left, top), left being the flow's.
    void drawRow(const TextPagesRow& row, double left, double top) {
        const double x = left + row.x;
        cairo_save(context_);
        if (row.exactHeight) {
            // The clip is meant for the bottom edge, so its width is made larger than any table.
            // The restore at the end matters, as the next row would otherwise be cut as well.
            cairo_rectangle(context_, x, top, 1e6, row.height);
            cairo_clip(context_);
        }
        for (const TextPagesCell& cell : row.cells) {
            const double height = cell.rowSpan > 1 ? cell.spannedHeight : row.height;
            drawCellBackground(cell, x, top, height);
            double offset = cell.marginTop;
            // Free space is shared out only when there is some: a content of 40 in a height of 60
            // moves down by 10 when centred and by 20 at the bottom. A content taller than the
            // cell starts at the top margin.
            const double free = height - cell.contentHeight();
            if (free > 0 && cell.verticalAlignment == RichTable::Cell::VerticalAlignment::center) offset += free / 2;
            if (free > 0 && cell.verticalAlignment == RichTable::Cell::VerticalAlignment::bottom) offset += free;
            drawItems(cell.content, 0, cell.content.items.size(), 0, x + cell.x + cell.marginLeft, top + offset);
            drawCellBorders(cell, x, top, height);
        }
        cairo_restore(context_);
    }

    void drawRowPortion(const TextPagesRow& row, double top, double height, const std::vector<std::size_t>& from,
                        const std::vector<std::size_t>& to, const std::vector<double>& base) {
        const double x = page_.left + row.x;
        cairo_save(context_);
        // Cuts an item that was forced onto the page without fitting. The sides are left wide
        // open, as tables may reach into the margins.
        cairo_rectangle(context_, x - 1e3, top, 2e6, height);
        cairo_clip(context_);
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const TextPagesCell& cell = row.cells[c];
            drawCellBackground(cell, x, top, height);
            drawItems(cell.content, from[c], to[c], base[c], x + cell.x + cell.marginLeft, top + cell.marginTop);
        }
        cairo_restore(context_);
        // Drawn after the restore, so the clip does not take away half of their width. Every
        // portion gets its own top and bottom border and looks like a closed row on its page.
        for (const TextPagesCell& cell : row.cells) drawCellBorders(cell, x, top, height);
    }

    cairo_t* context_;
    const TextPagesGeometry& page_;
    TextPagesFonts& fonts_;
    TextPagesPictures pictures_;
    std::size_t pages_ = 0;
    // Set by any drawn line, row or repeated header, and cleared when a page is shown. Several
    // checks rest on it to avoid blank pages.
    bool pageHasContent_ = false;
    double used_ = 0;  // down from the text box's top, where the page's content ends
};

cairo_status_t appendTextPagesOutput(void* closure, const unsigned char* data, unsigned int length) {
    // The closure is the byte buffer given when the surface was created. Cairo may still call this
    // while the surface is being finished, so the buffer must live until then and is complete only
    // afterwards.
    auto& out = *static_cast<Bytes*>(closure);
    out.insert(out.end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// The locale whose measurement system the pages follow, as the C library picks LC_MEASUREMENT.
std::string textPagesMeasurementLocale() {
    // The first variable that is set and not empty decides. "en_US.UTF-8" is cut to "en_US", as
    // the encoding and the modifier after "@" say nothing about the region.
    for (const char* variable : {"LC_ALL", "LC_MEASUREMENT", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        // These name no region. The search ends here instead of going on to a weaker variable, so
        // LC_ALL=C beside LANG=de_DE gives ICU's default locale.
        if (name == "C" || name == "POSIX") break;
        return name;
    }
    return uloc_getDefault();
}

// Whether the blocks show anything: a character, a picture or a table.
bool textPagesHaveContent(const RichText& text) {
    for (const RichBlock& block : text.blocks) {
        // A table counts even with nothing in its cells, since its borders and shading can show.
        // Paragraphs without any text do not count.
        if (block.table()) return true;
    }
    for (const RichParagraph* paragraph : text.paragraphs()) {
        for (const RichRun& run : paragraph->runs)
            if (!run.text.empty()) return true;
    }
    return false;
}

}  // namespace

TextPageSetup TextPageSetup::forLocale(const std::string& localeID) {
    UErrorCode status = U_ZERO_ERROR;
    const UMeasurementSystem system = ulocdata_getMeasurementSystem(localeID.c_str(), &status);
    // US Letter with margins of an inch: 612 less twice 72 is 468. Everything else, including a
    // locale that ICU reports an error for, gets A4, where 595 less 144 is 451.
    if (U_SUCCESS(status) && system == UMS_US) return TextPageSetup{612, 792, 468, 72};
    return TextPageSetup{595, 842, 451, 72};
}

TextPageSetup TextPageSetup::current() { return forLocale(textPagesMeasurementLocale()); }

Bytes DocumentPages::renderText(const RichText& text, const TextPageSetup& setup) {
    // Checked before any layout, so a document with nothing to show fails without the cost of a
    // PDF surface.
    if (!textPagesHaveContent(text)) throw Failure::notRendered();

    const TextPagesGeometry page = textPagesGeometry(text, setup);
    // The order of these objects matters: the composer and the writer keep references to the fonts
    // and the page, and the flow points into the composer.
    TextPagesFonts fonts(FontCatalog::shared());
    TextPagesComposer composer(fonts, page);
    const TextPagesFlow flow =
        composer.flow(text.blocks, page.width, 0, {page.left, page.paperWidth - page.left - page.width});
    checkCancellation();

    Bytes output;
    // The output is declared before the surface because cairo writes into it through the callback
    // until the surface is finished.
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(appendTextPagesOutput, &output, page.paperWidth, page.paperHeight);
    cairo_t* context = cairo_create(surface);
    std::size_t pages = 0;
    {
        // The scope ends the writer, and with it the cached picture surfaces, before the context
        // is destroyed. The page count is taken out while the writer still exists.
        TextPagesWriter writer(context, page, fonts);
        writer.write(flow);
        writer.finish();
        pages = writer.pages();
    }
    // A cairo context keeps its first error and ignores later drawing, so one look after all pages
    // is enough. It has to be taken before the context is destroyed.
    const cairo_status_t status = cairo_status(context);
    cairo_destroy(context);
    // Finishing writes the rest of the PDF to the output, and errors in that step show only in the
    // surface's status, which is read before the last reference goes.
    cairo_surface_finish(surface);
    const cairo_status_t surfaceStatus = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    // write() stops early when cancelled and leaves a PDF with pages missing. Throwing here, once
    // everything has been released, keeps that from being returned.
    checkCancellation();
    if (status == CAIRO_STATUS_NO_MEMORY || surfaceStatus == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    if (status != CAIRO_STATUS_SUCCESS || surfaceStatus != CAIRO_STATUS_SUCCESS || pages == 0)
        throw Failure::notRendered();
    return output;
}

}  // namespace quillary::document_import
