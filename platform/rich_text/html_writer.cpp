// Styled text as an HTML page: style rules by class, one <p> per paragraph.

#include <algorithm>
#include <charconv>
#include <map>
#include <string>

#include "base/base64.h"

#include "platform/rich_text/rich_text.h"

namespace quillary {

namespace {

// A length or factor with one decimal, the same in every locale.
void appendRichNumber(std::string& out, double value) {
    // to_chars ignores the locale, so the decimal separator is a point, as CSS needs. 12 becomes
    // "12.0" and 7.26 becomes "7.3".
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    out.append(buffer, result.ptr);
}

// Gives the declarations without braces or a final semicolon, so that callers can append more,
// each starting with ";". The text is also the key by which equal styles share a class, so the
// same style must give the same text.
std::string paragraphRules(const RichParagraphStyle& style) {
    std::string rules = "margin:";
    // CSS reads four margins as top, right, bottom, left, so the order of these calls matters.
    appendRichNumber(rules, style.spaceBefore);
    rules += "px ";
    appendRichNumber(rules, style.rightIndent);
    rules += "px ";
    appendRichNumber(rules, style.spaceAfter);
    rules += "px ";
    appendRichNumber(rules, style.leftIndent);
    rules += "px";
    // A negative value makes a hanging indent: the first line starts to the left of the others.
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
    // An exact height is written in pixels, a multiple without a unit so that it scales with the
    // font size. Other spacing rules, and values that are not positive, leave the line height to
    // the page.
    if (style.lineSpacingRule == RichParagraphStyle::LineSpacing::exactly && style.lineSpacing > 0) {
        rules += ";line-height:";
        appendRichNumber(rules, style.lineSpacing);
        rules += "px";
    } else if (style.lineSpacingRule == RichParagraphStyle::LineSpacing::multiple && style.lineHeightMultiple > 0) {
        rules += ";line-height:";
        appendRichNumber(rules, style.lineHeightMultiple);
    }
    // Headers stay <p> elements like all other paragraphs; boldness is the only mark of the level
    // here.
    if (style.headerLevel > 0) rules += ";font-weight:bold";
    return rules;
}

// Font names go into a quoted CSS string; characters that could end it or the style element go.
std::string cssFontName(std::string_view name) {
    std::string result;
    for (char c : name) {
        // The cast matters where char is signed: bytes of a UTF-8 name from 0x80 up would be
        // negative, hence below 0x20, and non-ASCII names would lose them.
        if (c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' || c == '{' || c == '}' ||
            (static_cast<unsigned char>(c) < 0x20))
            continue;
        result.push_back(c);
    }
    return result;
}

void appendRichColor(std::string& out, const RichColor& color) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back('#');
    // Each component gives two digits, high half first: 217 is 0xd9 and becomes "d9".
    for (std::uint8_t component : {color.red, color.green, color.blue}) {
        out.push_back(digits[component >> 4]);
        out.push_back(digits[component & 15]);
    }
}

std::string runRules(const RichRunStyle& style) {
    std::string rules;
    const std::string font = cssFontName(style.fontFamily);
    // A name that is empty, or empty once filtered, leaves the font to the page. This is the one
    // rule that ends in a semicolon, because the font size always follows it.
    if (!font.empty()) rules += "font-family:'" + font + "';";
    rules += "font-size:";
    appendRichNumber(rules, style.size);
    rules += "px";
    if (style.bold) rules += ";font-weight:bold";
    if (style.italic) rules += ";font-style:italic";
    // Both lines must go into one declaration, since a second text-decoration would replace the
    // first.
    if (style.underline && style.strikethrough)
        rules += ";text-decoration:underline line-through";
    else if (style.underline)
        rules += ";text-decoration:underline";
    else if (style.strikethrough)
        rules += ";text-decoration:line-through";
    // Black is the text colour the reader picks anyway (and turns light in the dark).
    if (style.color && *style.color != RichColor{}) {
        rules += ";color:";
        appendRichColor(rules, *style.color);
    }
    if (style.highlight) {
        rules += ";background-color:";
        appendRichColor(rules, *style.highlight);
    }
    return rules;
}

void appendRichEscaped(std::string& out, std::string_view text) {
    // Everything before `copied` is already in `out`; plain text is only appended when something
    // has to be replaced. For "a<b" the "<" at index 1 appends "a" and "&lt;" and sets `copied` to
    // 2, and the last line appends "b".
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
                    // Skips two of the three bytes; the loop's own increment skips the third.
                    index += 2;
                    copied = index + 1;
                }
                // Continues the outer loop past the shared replacement step below. Other
                // characters that start with this byte stay in the pending text and are copied
                // unchanged.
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
        // The new number is stored only if the text was not there yet. The rules A, B, A thus give
        // 1, 2, 1, and numbers start at 1 without gaps.
        const auto [found, added] = numbers_.emplace(std::move(rules), order_.size() + 1);
        // Pointers to the keys stay valid as the map grows, since std::map does not move its
        // nodes.
        if (added) order_.push_back(&found->first);
        return found->second;
    }
    // Writes lines such as "p.p1 {...}". The position plus one equals the number given out by
    // number(), so `element` and `prefix` must match the tags and class names written into the
    // body.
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
    // Points into the keys of numbers_, so entries must not be erased, and a copied table would
    // still point into the one it was copied from.
    std::vector<const std::string*> order_;
};

}  // namespace

namespace {

// Tables nested deeper than this are written as their paragraphs alone.
constexpr std::size_t richHTMLTableDepth = 32;

// Expects lower-case extensions without a dot. Anything else gets the general binary type, so the
// extension itself never gets into a data: address.
std::string_view richPictureMIMEType(std::string_view extension) {
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "bmp") return "image/bmp";
    if (extension == "tif" || extension == "tiff") return "image/tiff";
    if (extension == "webp") return "image/webp";
    return "application/octet-stream";
}

// Starts with a semicolon so that it can follow other rules directly. A border without positive
// width adds nothing.
std::string richBorderRule(std::string_view side, const RichBorder& border) {
    if (border.width <= 0) return std::string();
    std::string rule = ";border-";
    rule += side;
    rule += ':';
    appendRichNumber(rule, border.width);
    rule += "px solid ";
    appendRichColor(rule, border.color);
    return rule;
}

std::string richCellRules(const RichTable::Cell& cell) {
    std::string rules = "vertical-align:";
    switch (cell.verticalAlignment) {
        case RichTable::Cell::VerticalAlignment::top: rules += "top"; break;
        case RichTable::Cell::VerticalAlignment::center: rules += "middle"; break;
        case RichTable::Cell::VerticalAlignment::bottom: rules += "bottom"; break;
    }
    rules += ";padding:";
    // Padding takes its values in the order top, right, bottom, left, as the margins of paragraphs
    // do.
    appendRichNumber(rules, cell.marginTop);
    rules += "px ";
    appendRichNumber(rules, cell.marginRight);
    rules += "px ";
    appendRichNumber(rules, cell.marginBottom);
    rules += "px ";
    appendRichNumber(rules, cell.marginLeft);
    rules += "px";
    rules += richBorderRule("top", cell.borders.top);
    rules += richBorderRule("right", cell.borders.right);
    rules += richBorderRule("bottom", cell.borders.bottom);
    rules += richBorderRule("left", cell.borders.left);
    if (cell.shading) {
        rules += ";background-color:";
        appendRichColor(rules, *cell.shading);
    }
    return rules;
}

// Writes one page. The body is built first in body_, and each style met on the way is turned into
// a numbered class; page() then writes the style element from the class tables and puts the body
// after it. Blocks recurse through tables: writeBlocks() calls writeTable(), which calls
// writeBlocks() for each cell. Nothing is reset afterwards, so a writer serves for a single call
// of page().
class RichHTMLWriter {
public:
    RichHTMLWriter(std::vector<rich_text::HTMLAttachment>* attachments, const rich_text::HTMLOptions& options)
        : attachments_(attachments), options_(options) {}

    std::string page(const RichText& text) {
        // Must run before the rules are written below, because it fills the class tables and sets
        // usesLists_.
        writeBlocks(text.blocks, 0);
        std::string page =
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<meta name=\"generator\" "
            "content=\"Quillary\">\n<style type=\"text/css\">\n";
        paragraphClasses_.appendRules(page, "p", "p");
        runClasses_.appendRules(page, "span", "s");
        // List paragraphs carry their label as text of their own, so the browser's markers and
        // indents are turned off; otherwise labels would show twice.
        if (usesLists_) page += "ol, ul {list-style-type:none;margin:0;padding:0}\n";
        tableClasses_.appendRules(page, "table", "t");
        cellClasses_.appendRules(page, "td", "c");
        page += "</style>\n</head>\n<body>\n";
        // The 20 extra bytes cover the 16 of the closing tags, so the body is appended without
        // growing the string again.
        page.reserve(page.size() + body_.size() + 20);
        page += body_;
        page += "</body>\n</html>\n";
        return page;
    }

private:
    // A list whose last item is still open: its </li> is written only when the next item starts or
    // the list closes.
    struct OpenList {
        std::int64_t list;
        std::int64_t level;
        bool ordered;
    };

    void writeBlocks(const std::vector<RichBlock>& blocks, std::size_t depth) {
        // Local to this call, so lists opened in a table cell also close in that cell and the tags
        // stay properly nested.
        std::vector<OpenList> lists;
        for (const RichBlock& block : blocks) {
            const RichParagraph* paragraph = block.paragraph();
            // Consecutive list paragraphs share the open lists; any other block ends them all, and
            // a later item of the same list opens a new element.
            if (paragraph && paragraph->style.list) {
                openItem(lists, *paragraph->style.list);
                writeParagraph(*paragraph);
                continue;
            }
            closeLists(lists, 0);
            if (paragraph)
                writeParagraph(*paragraph);
            else if (depth < richHTMLTableDepth)
                writeTable(*block.table(), depth + 1);
            else
                writeFlat(*block.table());
        }
        closeLists(lists, 0);
    }

    // A list item in the lists open so far: deeper lists and other lists at its level end, a
    // list of its level opens inside the item above it when there is none.
    void openItem(std::vector<OpenList>& lists, const RichListItem& item) {
        usesLists_ = true;
        const bool ordered = item.format != RichListItem::Format::bullet;
        // Closes lists from the innermost outwards until the top one is shallower than the item or
        // is the item's own list. A change from numbers to bullets at the same level also ends a
        // list, since the element differs.
        while (!lists.empty()) {
            const OpenList& top = lists.back();
            if (top.level < item.level) break;
            if (top.level == item.level && top.list == item.list && top.ordered == ordered) break;
            closeLists(lists, lists.size() - 1);
        }
        // After the loop, a top list of the same level is the item's own, so only the previous
        // item has to end.
        if (!lists.empty() && lists.back().level == item.level) {
            body_ += "</li>";
        } else {
            // The item above is left open, so a deeper list lands inside its <li>. Levels 0, 1, 0
            // of one list give <ol><li>, then a nested <ol><li>, then the nested list closes and a
            // new <li> follows in the outer one.
            body_ += ordered ? "<ol>" : "<ul>";
            lists.push_back({item.list, item.level, ordered});
        }
        if (ordered) {
            body_ += "<li value=\"";
            // The document's own number is written out, so a list that was interrupted by other
            // blocks goes on counting correctly.
            body_ += std::to_string(item.number);
            body_ += "\">";
        } else {
            body_ += "<li>";
        }
    }

    void closeLists(std::vector<OpenList>& lists, std::size_t keep) {
        while (lists.size() > keep) {
            // Ends the open item together with its list. `keep` is the number of outer lists that
            // stay open; 0 closes them all.
            body_ += lists.back().ordered ? "</li></ol>\n" : "</li></ul>\n";
            lists.pop_back();
        }
    }

    void writeParagraph(const RichParagraph& paragraph) {
        body_ += "<p class=\"p";
        std::string rules = paragraphRules(paragraph.style);
        // Added before the class is looked up, so a paragraph with a page break gets a class apart
        // from those that look the same without one.
        if (options_.pageBreaks && paragraph.style.pageBreakBefore) rules += ";break-before:page";
        body_ += std::to_string(paragraphClasses_.number(std::move(rules)));
        body_ += "\">";
        bool empty = true;
        for (const RichRun& run : paragraph.runs) {
            if (run.picture) {
                empty = false;
                writePicture(*run.picture, run.style);
                continue;
            }
            // A run without text gets no span and no class, and does not count as content.
            if (run.text.empty()) continue;
            empty = false;
            std::string rules = runRules(run.style);
            // The label keeps the hanging indent's width, as the tab after it does on the page.
            if (run.listMarker && paragraph.style.firstLineIndent < 0) {
                rules += ";display:inline-block;min-width:";
                // The indent is negative here, so it is negated: -18 gives a minimum width of
                // 18.0px.
                appendRichNumber(rules, -paragraph.style.firstLineIndent);
                rules += "px";
            }
            body_ += "<span class=\"s";
            body_ += std::to_string(runClasses_.number(std::move(rules)));
            body_ += "\">";
            appendRichEscaped(body_, run.text);
            body_ += "</span>";
        }
        // A paragraph without content would collapse to no height in a browser; the break keeps
        // its line.
        if (empty) body_ += "<br>";
        body_ += "</p>\n";
    }

    void writePicture(const RichPicture& picture, const RichRunStyle& style) {
        std::string size = "width:";
        // Negative lengths are invalid in CSS, and the browser would drop the declaration.
        appendRichNumber(size, std::max(0.0, picture.width));
        size += "px;height:";
        appendRichNumber(size, std::max(0.0, picture.height));
        size += "px";
        // Without picture data a grey box of the same size holds the alternative text, so the
        // layout around it does not change.
        if (!picture.data) {
            std::string rules = runRules(style);
            rules +=
                ";display:inline-block;overflow:hidden;vertical-align:bottom;background-color:#d9d9d9;color:#404040;";
            rules += size;
            body_ += "<span class=\"s";
            body_ += std::to_string(runClasses_.number(std::move(rules)));
            body_ += "\">";
            appendRichEscaped(body_, picture.alternativeText);
            body_ += "</span>";
            return;
        }
        body_ += "<img src=\"";
        // With a list of attachments the page refers to the picture by name and the caller gets
        // the bytes; without one the bytes are embedded in the page.
        if (attachments_) {
            body_ += attachmentName(picture);
        } else {
            body_ += "data:";
            body_ += richPictureMIMEType(picture.fileExtension);
            body_ += ";base64,";
            body_ += base64Encode(*picture.data);
        }
        body_ += "\" style=\"";
        // The size goes into the element's own style instead of a class, so the class tables hold
        // no entry for it.
        body_ += size;
        body_ += "\" alt=\"";
        appendRichEscaped(body_, picture.alternativeText);
        body_ += "\">";
    }

    const std::string& attachmentName(const RichPicture& picture) {
        // Pictures are matched by the address of their data, not by content: pictures sharing one
        // buffer share one attachment, while equal bytes in two buffers give two.
        auto found = attachmentNames_.find(picture.data.get());
        if (found != attachmentNames_.end()) return found->second;
        std::string extension;
        // The name goes into the page unescaped, so only lower-case letters and digits pass, at
        // most eight. "jp/g" gives "jpg", and "PNG" loses all its letters and ends up as "bin".
        for (char c : picture.fileExtension) {
            if (extension.size() == 8) break;
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) extension.push_back(c);
        }
        if (extension.empty()) extension = "bin";
        // Numbers go on from what the list already holds: with two entries in it the next name is
        // "picture-3.png".
        std::string name = "picture-" + std::to_string(attachments_->size() + 1) + "." + extension;
        // The name is copied here because the next line moves it into the map.
        attachments_->push_back({name, picture.data});
        return attachmentNames_.emplace(picture.data.get(), std::move(name)).first->second;
    }

    void writeTable(const RichTable& table, std::size_t depth) {
        // The table's width is the sum of its columns, with negative ones counted as 0, just as
        // the <col> elements below write them.
        double width = 0;
        for (double column : table.columnWidths) width += std::max(0.0, column);
        std::string rules = "border-collapse:collapse;table-layout:fixed";
        // Without usable column widths no width is set, and the browser chooses it.
        if (width > 0) {
            rules += ";width:";
            appendRichNumber(rules, width);
            rules += "px";
        }
        switch (table.alignment) {
            case RichTable::Alignment::left:
                // The indent applies to left-aligned tables only; the other cases place the table
                // with automatic margins.
                rules += ";margin-left:";
                appendRichNumber(rules, table.indent);
                rules += "px";
                break;
            case RichTable::Alignment::center: rules += ";margin-left:auto;margin-right:auto"; break;
            case RichTable::Alignment::right: rules += ";margin-left:auto;margin-right:0"; break;
        }
        body_ += "<table class=\"t";
        body_ += std::to_string(tableClasses_.number(std::move(rules)));
        body_ += "\">\n";
        if (!table.columnWidths.empty()) {
            body_ += "<colgroup>";
            for (double column : table.columnWidths) {
                body_ += "<col style=\"width:";
                appendRichNumber(body_, std::max(0.0, column));
                body_ += "px\">";
            }
            body_ += "</colgroup>\n";
        }
        for (const RichTable::Row& row : table.rows) {
            body_ += "<tr>";
            for (const RichTable::Cell& cell : row.cells) {
                body_ += "<td class=\"c";
                body_ += std::to_string(cellClasses_.number(richCellRules(cell)));
                body_ += '"';
                // One is HTML's default span, so only larger values are written.
                if (cell.columnSpan > 1) {
                    body_ += " colspan=\"";
                    body_ += std::to_string(cell.columnSpan);
                    body_ += '"';
                }
                if (cell.rowSpan > 1) {
                    body_ += " rowspan=\"";
                    body_ += std::to_string(cell.rowSpan);
                    body_ += '"';
                }
                body_ += ">\n";
                // `depth` already counts this table, as writeBlocks() added one when calling.
                writeBlocks(cell.blocks, depth);
                body_ += "</td>";
            }
            body_ += "</tr>\n";
        }
        body_ += "</table>\n";
    }

    // The paragraphs of a table in document order, without the table, walked without recursion.
    void writeFlat(const RichTable& table) {
        std::vector<const RichBlock*> pending;
        // Pushes in reverse, because the last entry is taken first: cells A and B are pushed as B,
        // A and come out as A, B. The blocks of an inner table go on top, so they come out before
        // whatever follows that table.
        auto pushCells = [&](const RichTable& of) {
            for (auto row = of.rows.rbegin(); row != of.rows.rend(); ++row)
                for (auto cell = row->cells.rbegin(); cell != row->cells.rend(); ++cell)
                    for (auto block = cell->blocks.rbegin(); block != cell->blocks.rend(); ++block)
                        pending.push_back(&*block);
        };
        pushCells(table);
        while (!pending.empty()) {
            const RichBlock* block = pending.back();
            pending.pop_back();
            // Goes straight to writeParagraph(), so list items in here get no list elements, only
            // their text.
            if (const RichParagraph* paragraph = block->paragraph())
                writeParagraph(*paragraph);
            else
                pushCells(*block->table());
        }
    }

    // Not owned and may be null; null means that pictures are embedded.
    std::vector<rich_text::HTMLAttachment>* attachments_;
    rich_text::HTMLOptions options_;
    // Attachment names by address of the picture data. The keys stay valid because the text being
    // written keeps its pictures for the whole call.
    std::map<const Bytes*, std::string> attachmentNames_;
    RichClassTable paragraphClasses_;
    RichClassTable runClasses_;
    RichClassTable tableClasses_;
    RichClassTable cellClasses_;
    bool usesLists_ = false;
    std::string body_;
};

}  // namespace

// Uses default options. A fresh writer per call starts class numbers at 1 again, so the same text
// gives the same page when pictures are embedded.
std::string rich_text::writeHTML(const RichText& text, std::vector<HTMLAttachment>* attachments) {
    return RichHTMLWriter(attachments, {}).page(text);
}

std::string rich_text::writeHTML(const RichText& text, std::vector<HTMLAttachment>* attachments,
                                 const HTMLOptions& options) {
    return RichHTMLWriter(attachments, options).page(text);
}

}  // namespace quillary
