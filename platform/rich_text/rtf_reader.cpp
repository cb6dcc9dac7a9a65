// Our own RTF reader: one pass over the bytes with a stack of group states, no recursion.

#include <unicode/ucnv.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rich_text/rich_text.h"

namespace quillary {

namespace {

// Where the text of a group goes.
enum class RTFDestination : std::uint8_t { body, skipped, fontTable, colorTable, alternativeSkipped };

// The control words the reader acts on; every other word is ignored.
enum class RTFWord : std::uint8_t {
    // document
    ansi, mac, pc, pca, ansicpg, deff, uc, u, bin,
    // destinations
    fonttbl, colortbl, skippedDestination, upr, ud,
    // font and colour tables
    f, fcharset, cpg, red, green, blue,
    // paragraphs
    par, pard, ql, qc, qr, qj, sb, sa, sl, slmult, fi, li, ri, cell, row,
    // characters
    plain, fs, b, i, ul, ulnone, cf, v,
    // special characters
    line, tab, emdash, endash, bullet, lquote, rquote, ldblquote, rdblquote, emspace, enspace, qmspace, zwj,
    zwnj, ltrmark, rtlmark,
};

// Built on first use and kept for the life of the program. The keys are views of string literals,
// so they stay valid. Several spellings share one meaning: qd acts as qj, lin as li, nestcell as
// cell, and the underline variants listed here as ul.
const std::unordered_map<std::string_view, RTFWord>& rtfWords() {
    static const std::unordered_map<std::string_view, RTFWord> words = [] {
        std::unordered_map<std::string_view, RTFWord> table{
            {"ansi", RTFWord::ansi}, {"mac", RTFWord::mac}, {"pc", RTFWord::pc}, {"pca", RTFWord::pca},
            {"ansicpg", RTFWord::ansicpg}, {"deff", RTFWord::deff}, {"uc", RTFWord::uc}, {"u", RTFWord::u},
            {"bin", RTFWord::bin}, {"fonttbl", RTFWord::fonttbl}, {"colortbl", RTFWord::colortbl},
            {"upr", RTFWord::upr}, {"ud", RTFWord::ud}, {"f", RTFWord::f}, {"fcharset", RTFWord::fcharset},
            {"cpg", RTFWord::cpg}, {"red", RTFWord::red}, {"green", RTFWord::green}, {"blue", RTFWord::blue},
            {"par", RTFWord::par}, {"pard", RTFWord::pard}, {"ql", RTFWord::ql}, {"qc", RTFWord::qc},
            {"qr", RTFWord::qr}, {"qj", RTFWord::qj}, {"qd", RTFWord::qj}, {"sb", RTFWord::sb}, {"sa", RTFWord::sa},
            {"sl", RTFWord::sl}, {"slmult", RTFWord::slmult}, {"fi", RTFWord::fi}, {"li", RTFWord::li},
            {"lin", RTFWord::li}, {"ri", RTFWord::ri}, {"rin", RTFWord::ri}, {"cell", RTFWord::cell},
            {"nestcell", RTFWord::cell}, {"row", RTFWord::row}, {"nestrow", RTFWord::row}, {"plain", RTFWord::plain},
            {"fs", RTFWord::fs}, {"b", RTFWord::b}, {"i", RTFWord::i}, {"ul", RTFWord::ul}, {"uld", RTFWord::ul},
            {"uldb", RTFWord::ul}, {"ulw", RTFWord::ul}, {"ulth", RTFWord::ul}, {"uldash", RTFWord::ul},
            {"ulwave", RTFWord::ul}, {"ulnone", RTFWord::ulnone}, {"cf", RTFWord::cf}, {"v", RTFWord::v},
            {"line", RTFWord::line}, {"tab", RTFWord::tab}, {"emdash", RTFWord::emdash},
            {"endash", RTFWord::endash}, {"bullet", RTFWord::bullet}, {"lquote", RTFWord::lquote},
            {"rquote", RTFWord::rquote}, {"ldblquote", RTFWord::ldblquote}, {"rdblquote", RTFWord::rdblquote},
            {"emspace", RTFWord::emspace}, {"enspace", RTFWord::enspace}, {"qmspace", RTFWord::qmspace},
            {"zwj", RTFWord::zwj}, {"zwnj", RTFWord::zwnj}, {"ltrmark", RTFWord::ltrmark},
            {"rtlmark", RTFWord::rtlmark},
        };
        // Destinations that hold no body text.
        for (std::string_view skipped :
             {"stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf", "footer", "footerl",
              "footerr", "footerf", "footnote", "fldinst", "themedata", "colorschememapping", "latentstyles",
              "datastore", "xmlnstbl", "listtable", "listoverridetable", "rsidtbl", "generator", "pgdsctbl",
              "revtbl", "filetbl", "shpinst", "nonshppict", "bkmkstart", "bkmkend", "template", "userprops",
              "docvar", "private", "xe", "tc", "atnid", "atnauthor", "annotation", "txe", "mmathPr", "pn",
              "listpicture", "fchars", "lchars", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn",
              "wgrffmtfilter", "pnseclvl", "objdata", "picprop", "blipuid", "sp", "sn", "sv", "do", "factoidname",
              "fldtype", "title", "subject", "author", "operator", "keywords", "comment", "doccomm", "company"}) {
            // emplace leaves an existing entry alone, so a word that also stood in the table above
            // would keep its meaning there.
            table.emplace(skipped, RTFWord::skippedDestination);
        }
        return table;
    }();
    return words;
}

// The formatting and destination that belong to one group. A copy is pushed at "{" and put back at
// "}", so a field added here is scoped to its group, while what must outlive a group belongs in
// RTFReader.
struct RTFGroupState {
    RTFDestination destination = RTFDestination::body;
    RTFDestination beforeAlternatives = RTFDestination::body;  // where \ud's text goes inside \upr
    std::int64_t unicodeSkip = 1;
    // Negative while no \f or \plain has chosen a font; the default font is then looked up at the
    // time of use, so a later \deff still counts.
    std::int64_t font = -1;
    std::int64_t halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool hidden = false;
    // An index into the colour table; 0 stands for the reader's text colour.
    std::int64_t color = 0;
    RichParagraphStyle paragraph;
    // Kept beside the paragraph style because \sl and \slmult may come in either order;
    // finishParagraph() combines them.
    std::int64_t lineSpacing = 0;  // twips, \sl
    bool lineSpacingMultiple = false;
    std::size_t groupStart = 0;    // offset of the group's "{"
    // Set on the group whose own control word began the skipping, not on the groups inside it, so
    // that only the outer one is reported.
    bool skippingStartsHere = false;
};

// An entry of the font table. Without a code page, text in this font is decoded through the
// document's.
struct RTFFont {
    std::string name;
    std::optional<int> codePage;
};

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// A twip is a twentieth of a point: 240 twips give 12 points.
double rtfPoints(std::int64_t twips) { return static_cast<double>(twips) / 20.0; }

// Windows code pages of the \fcharset values; nothing for the document's own (0, 1).
std::optional<int> rtfCharsetCodePage(std::int64_t charset) {
    // A charset without a case leaves the decision to the caller, which then falls back to the
    // document's code page. 10000 is the Macintosh page that converter() opens under its own name.
    switch (charset) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 255: return 437;
        default: return std::nullopt;
    }
}

// Encodes one code point in one to four bytes: U+2014 becomes E2 80 94. Surrogates must be paired
// or replaced before they get here, since a lone one would give invalid UTF-8.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Turns the bytes into paragraphs in one pass. read() hands each byte to a group, control or text
// handler; text reaches current_ through appendBody(), either directly for ASCII or by way of
// pendingBytes_ for bytes that need a code page. state_ holds what the current group has set,
// stack_ the states of the groups around it. A reader serves for one document, as read() neither
// resets its fields nor keeps the result.
class RTFReader {
public:
    RTFReader(ByteView data, std::vector<rich_text::ByteRange>* ignoredGroups)
        : data_(data), ignoredGroups_(ignoredGroups) {}

    RichText read() {
        static constexpr std::string_view signature = "{\\rtf";
        // The size is checked first, so that the comparison does not read past the end of a short
        // input.
        if (data_.size() < signature.size() ||
            std::string_view(reinterpret_cast<const char*>(data_.data()), signature.size()) != signature) {
            throw RichTextError::notRTF();
        }
        const std::size_t size = data_.size();
        while (position_ < size) {
            // position_ moves on before the byte is handled, so the handlers find it just after
            // their byte.
            const auto byte = static_cast<unsigned char>(data_[position_++]);
            if (byte == '{') {
                openGroup();
            } else if (byte == '}') {
                if (!closeGroup()) break;
            } else if (byte == '\\') {
                readControl();
            } else if (byte == '\r' || byte == '\n') {
                // Line ends in the source are layout, not text. They neither flush the pending
                // bytes nor count as fallback, so a two-byte character may be split across lines.
                continue;
            } else if (!started_) {
                continue;
            } else {
                textByte(byte);
            }
        }
        // finishParagraph() does not decode pending bytes itself, so they have to be turned into
        // text first. The false marks a last paragraph without a paragraph mark, which is added
        // only if it has runs.
        flushBytes();
        finishParagraph(false);
        return std::move(text_);
    }

private:
    void openGroup() {
        flushBytes();
        // The outermost group pushes nothing, so an empty stack_ means that the reader is directly
        // in it.
        if (!started_) {
            started_ = true;
            return;
        }
        // Counts the outermost group and the one being opened: with 510 states on the stack the
        // 512th group still opens, with 511 the next one throws. Skipped groups count too.
        if (stack_.size() + 1 >= rich_text::maximumGroupDepth) throw RichTextError::nestingTooDeep();
        stack_.push_back(state_);
        // The brace has already been read, so it lies one byte back.
        state_.groupStart = position_ - 1;
        // The copied state may carry the parent's flag; left set, it would report this group as
        // well as its parent.
        state_.skippingStartsHere = false;
        // Fallback text does not reach across a brace, so an unfinished count ends here and in
        // closeGroup().
        skipRemaining_ = 0;
    }

    // False once the outermost group closes.
    bool closeGroup() {
        // Must come before the state is restored: the bytes were written in this group and take
        // its destination and formatting.
        flushBytes();
        skipRemaining_ = 0;
        // Stores a font whose entry has no closing semicolon. If the semicolon already stored it,
        // no font is being defined any more and the call only clears the leftovers.
        if (state_.destination == RTFDestination::fontTable) commitFont();
        // position_ is already past the "}", so the range takes in both braces.
        if (state_.skippingStartsHere && ignoredGroups_) ignoredGroups_->push_back({state_.groupStart, position_});
        if (stack_.empty()) return false;
        // Ends whatever the group set, its destination included, which is how skipping stops.
        state_ = stack_.back();
        stack_.pop_back();
        return true;
    }

    // Reads what follows a backslash: a symbol of one character, or a word of letters with an
    // optional number and an optional space. A backslash as the last byte is ignored.
    void readControl() {
        const std::size_t size = data_.size();
        if (position_ >= size) return;
        const auto first = static_cast<unsigned char>(data_[position_]);
        if (!isLetter(first)) {
            ++position_;
            controlSymbol(first);
            return;
        }
        const std::size_t start = position_;
        while (position_ < size && isLetter(static_cast<unsigned char>(data_[position_])) && position_ - start < 32)
            ++position_;
        const std::string_view word(reinterpret_cast<const char*>(data_.data()) + start, position_ - start);
        std::optional<std::int64_t> parameter;
        const std::size_t numberStart = position_;
        // A minus sign belongs to the word only when digits follow; otherwise position_ goes back
        // to it below.
        if (position_ < size && data_[position_] == '-') ++position_;
        const std::size_t digitsStart = position_;
        while (position_ < size && data_[position_] >= '0' && data_[position_] <= '9') ++position_;
        if (position_ > digitsStart) {
            // Numbers beyond 64 bits read as the nearest that fits.
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(reinterpret_cast<const char*>(data_.data()) + numberStart,
                                                      reinterpret_cast<const char*>(data_.data()) + position_, value);
            // from_chars leaves value untouched when the number is out of range, so the limit is
            // chosen by the sign.
            if (error == std::errc::result_out_of_range)
                value = data_[numberStart] == '-' ? std::numeric_limits<std::int64_t>::min()
                                                  : std::numeric_limits<std::int64_t>::max();
            parameter = value;
        } else {
            // In "\b-x" the hyphen is text, so it is given back to be read next.
            position_ = numberStart;
        }
        // One space only ends the word and is not text; a second one is. "\b  x" yields a space
        // and an x.
        if (position_ < size && data_[position_] == ' ') ++position_;
        controlWord(word, parameter);
    }

    // ASCII letters only, whatever the locale.
    static bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    void controlSymbol(unsigned char symbol) {
        if (symbol == '\'') {
            const std::size_t size = data_.size();
            int value = 0;
            int digits = 0;
            // Takes one or two hexadecimal digits: \'e9 gives 14 × 16 + 9 = 233. Anything else
            // ends the number and is left to be read next; without a digit the symbol yields
            // nothing.
            while (digits < 2 && position_ < size) {
                const auto c = static_cast<unsigned char>(data_[position_]);
                int digit;
                if (c >= '0' && c <= '9') {
                    digit = c - '0';
                } else if (c >= 'a' && c <= 'f') {
                    digit = c - 'a' + 10;
                } else if (c >= 'A' && c <= 'F') {
                    digit = c - 'A' + 10;
                } else {
                    break;
                }
                value = value * 16 + digit;
                ++digits;
                ++position_;
            }
            starred_ = false;
            if (digits == 0) return;
            // The whole \'hh sequence counts as one fallback character.
            if (skipRemaining_ > 0) {
                --skipRemaining_;
                return;
            }
            encodedByte(static_cast<unsigned char>(value));
            return;
        }
        if (symbol == '*') {
            // Remembered for the control word that follows. Returning here keeps \* from using up
            // a fallback character.
            starred_ = true;
            return;
        }
        starred_ = false;
        if (skipRemaining_ > 0) {
            --skipRemaining_;
            return;
        }
        switch (symbol) {
            case '\\':
            case '{':
            // Goes through textByte() rather than character(), since the byte may be the second
            // half of a two-byte character whose first half is pending.
            case '}': textByte(symbol); break;
            case '~': character(0x00A0); break;
            case '-': character(0x00AD); break;
            case '_': character(0x2011); break;
            case '\n':
            // A backslash before a line end means the same as \par.
            case '\r': endParagraph(); break;
            case '\t': character(U'\t'); break;
            default: break;
        }
    }

    void controlWord(std::string_view word, std::optional<std::int64_t> parameter) {
        const bool starred = std::exchange(starred_, false);
        const auto found = rtfWords().find(word);
        if (found == rtfWords().end()) {
            // The star marks a destination that may be ignored when unknown, so the rest of its
            // group is skipped. An unknown word without one is passed over, but still uses up a
            // fallback character.
            if (starred) setDestination(RTFDestination::skipped);
            else if (skipRemaining_ > 0) --skipRemaining_;
            return;
        }
        const RTFWord kind = found->second;
        // Handled even in skipped groups: the raw bytes may contain braces and backslashes, which
        // would upset the group structure if they were read as RTF. A missing or negative count is
        // taken as 0.
        if (kind == RTFWord::bin) {
            flushBytes();
            const std::int64_t count = std::max<std::int64_t>(parameter.value_or(0), 0);
            // position_ never exceeds the size, so the subtraction cannot wrap, and comparing with
            // what is left avoids an overflow in position_ + count.
            if (static_cast<std::uint64_t>(count) > data_.size() - position_) throw RichTextError::truncatedBinary();
            position_ += static_cast<std::size_t>(count);
            return;
        }
        if (kind == RTFWord::ud) {
            if (state_.destination == RTFDestination::alternativeSkipped) setDestination(state_.beforeAlternatives);
            return;
        }
        // A starred word known here is skipped with its group, apart from the two tables the
        // reader needs.
        if (starred && kind != RTFWord::fonttbl && kind != RTFWord::colortbl) {
            setDestination(RTFDestination::skipped);
            return;
        }
        if (skipRemaining_ > 0 && kind != RTFWord::u) {
            --skipRemaining_;
            return;
        }
        // A switch such as \b without a number means on, hence 1. bodyWord() gets the parameter
        // itself, since measures default to 0 instead.
        const std::int64_t value = parameter.value_or(1);
        switch (state_.destination) {
            case RTFDestination::skipped:
            case RTFDestination::alternativeSkipped:
                if (kind == RTFWord::uc) state_.unicodeSkip = std::clamp<std::int64_t>(value, 0, 16);
                return;
            case RTFDestination::fontTable: fontTableWord(kind, value); return;
            case RTFDestination::colorTable: colorTableWord(kind, value); return;
            case RTFDestination::body: break;
        }
        bodyWord(kind, parameter);
    }

    // Changes where the current group's text goes; closing the group undoes it. Bytes pending so
    // far are delivered to the old destination first.
    void setDestination(RTFDestination destination) {
        flushBytes();
        // Only the step from text that is read into skipped text marks the group, which keeps the
        // reported ranges from nesting. The outermost group is never marked.
        if (destination == RTFDestination::skipped && !stack_.empty() &&
            state_.destination != RTFDestination::skipped && state_.destination != RTFDestination::alternativeSkipped)
            state_.skippingStartsHere = true;
        state_.destination = destination;
    }

    void fontTableWord(RTFWord kind, std::int64_t value) {
        switch (kind) {
            case RTFWord::f:
                // Font entries need not have groups of their own, so the next \f also ends the
                // entry before it.
                commitFont();
                definingFont_ = value;
                break;
            case RTFWord::fcharset:
                // A charset without a code page here leaves an earlier \cpg in place.
                if (const std::optional<int> page = rtfCharsetCodePage(value)) fontCodePage_ = page;
                break;
            case RTFWord::cpg:
                if (value > 0 && value < 100000) fontCodePage_ = static_cast<int>(value);
                break;
            case RTFWord::uc: state_.unicodeSkip = std::clamp<std::int64_t>(value, 0, 16); break;
            case RTFWord::u: unicode(value); break;
            case RTFWord::skippedDestination: setDestination(RTFDestination::skipped); break;
            case RTFWord::upr: beginAlternatives(); break;
            default: break;
        }
    }

    void colorTableWord(RTFWord kind, std::int64_t value) {
        // Clamped before the narrowing, so that 300 becomes 255 rather than wrapping to 44.
        const auto component = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
        switch (kind) {
            // colorSet_ tells black, written with three zeros, from an entry that names no
            // component.
            case RTFWord::red: pendingColor_.red = component; colorSet_ = true; break;
            case RTFWord::green: pendingColor_.green = component; colorSet_ = true; break;
            case RTFWord::blue: pendingColor_.blue = component; colorSet_ = true; break;
            default: break;
        }
    }

    void beginAlternatives() {
        flushBytes();
        state_.beforeAlternatives = state_.destination;
        state_.destination = RTFDestination::alternativeSkipped;
    }

    void bodyWord(RTFWord kind, std::optional<std::int64_t> parameter) {
        const std::int64_t value = parameter.value_or(1);
        // \b and \b1 switch on, \b0 switches off.
        const bool on = value != 0;
        RichParagraphStyle& paragraph = state_.paragraph;
        switch (kind) {
            case RTFWord::ansi: documentCodePage_ = 1252; break;
            case RTFWord::mac: documentCodePage_ = 10000; break;
            case RTFWord::pc: documentCodePage_ = 437; break;
            case RTFWord::pca: documentCodePage_ = 850; break;
            case RTFWord::ansicpg:
                if (value > 0 && value < 100000) documentCodePage_ = static_cast<int>(value);
                break;
            case RTFWord::deff: defaultFont_ = value; break;
            case RTFWord::uc: state_.unicodeSkip = std::clamp<std::int64_t>(value, 0, 16); break;
            case RTFWord::u: unicode(value); break;
            case RTFWord::fonttbl: setDestination(RTFDestination::fontTable); break;
            case RTFWord::colortbl: setDestination(RTFDestination::colorTable); break;
            case RTFWord::skippedDestination: setDestination(RTFDestination::skipped); break;
            case RTFWord::upr: beginAlternatives(); break;
            case RTFWord::par: endParagraph(); break;
            case RTFWord::cell: endParagraph(); break;
            case RTFWord::row:
                // Decoded first, because the test below looks at the runs. The paragraph is ended
                // only if text follows the last \cell; otherwise each row would add an empty
                // paragraph.
                flushBytes();
                if (!current_.runs.empty()) endParagraph();
                break;
            case RTFWord::pard:
                paragraph = RichParagraphStyle{};
                // The line spacing lies outside the paragraph style, so it has to be reset
                // separately.
                state_.lineSpacing = 0;
                state_.lineSpacingMultiple = false;
                break;
            case RTFWord::ql: paragraph.alignment = RichParagraphStyle::Alignment::left; break;
            case RTFWord::qc: paragraph.alignment = RichParagraphStyle::Alignment::center; break;
            case RTFWord::qr: paragraph.alignment = RichParagraphStyle::Alignment::right; break;
            case RTFWord::qj: paragraph.alignment = RichParagraphStyle::Alignment::justified; break;
            case RTFWord::sb: paragraph.spaceBefore = rtfPoints(parameter.value_or(0)); break;
            case RTFWord::sa: paragraph.spaceAfter = rtfPoints(parameter.value_or(0)); break;
            case RTFWord::sl: state_.lineSpacing = parameter.value_or(0); break;
            case RTFWord::slmult: state_.lineSpacingMultiple = on; break;
            case RTFWord::fi: paragraph.firstLineIndent = rtfPoints(parameter.value_or(0)); break;
            case RTFWord::li: paragraph.leftIndent = rtfPoints(parameter.value_or(0)); break;
            case RTFWord::ri: paragraph.rightIndent = rtfPoints(parameter.value_or(0)); break;
            case RTFWord::plain:
                flushBytes();
                state_.font = defaultFont_;
                state_.halfPoints = 24;
                state_.bold = state_.italic = state_.underline = state_.hidden = false;
                state_.color = 0;
                break;
            case RTFWord::f:
                // The pending bytes belong to the old font, so they are decoded and styled before
                // it changes.
                flushBytes();
                state_.font = value;
                break;
            case RTFWord::fs:
                // The value is in half points; one out of range leaves the size as it was.
                if (value > 0 && value <= 3276) state_.halfPoints = value;
                break;
            case RTFWord::b: state_.bold = on; break;
            case RTFWord::i: state_.italic = on; break;
            case RTFWord::ul: state_.underline = on; break;
            case RTFWord::ulnone: state_.underline = false; break;
            case RTFWord::cf: state_.color = std::max<std::int64_t>(value, 0); break;
            case RTFWord::v:
                // Bytes written before the switch must be shown or dropped by the old setting.
                flushBytes();
                state_.hidden = on;
                break;
            // A line break inside the paragraph, which therefore stays open.
            case RTFWord::line: character(0x2028); break;
            case RTFWord::tab: character(U'\t'); break;
            case RTFWord::emdash: character(0x2014); break;
            case RTFWord::endash: character(0x2013); break;
            case RTFWord::bullet: character(0x2022); break;
            case RTFWord::lquote: character(0x2018); break;
            case RTFWord::rquote: character(0x2019); break;
            case RTFWord::ldblquote: character(0x201C); break;
            case RTFWord::rdblquote: character(0x201D); break;
            case RTFWord::emspace: character(0x2003); break;
            case RTFWord::enspace: character(0x2002); break;
            case RTFWord::qmspace: character(0x2005); break;
            case RTFWord::zwj: character(0x200D); break;
            case RTFWord::zwnj: character(0x200C); break;
            case RTFWord::ltrmark: character(0x200E); break;
            case RTFWord::rtlmark: character(0x200F); break;
            default: break;
        }
    }

    void unicode(std::int64_t value) {
        flushBytes();
        // Readers write values above 32767 as negative numbers.
        if (value < 0) value += 65536;
        const std::int64_t skip = state_.unicodeSkip;
        if (value >= 0xD800 && value <= 0xDBFF) {
            if (highSurrogate_) character(0xFFFD);
            highSurrogate_ = static_cast<char32_t>(value);
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
            if (highSurrogate_) {
                // With 0xD83D waiting and 0xDE00 arriving: 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                const char32_t combined = 0x10000 + ((*highSurrogate_ - 0xD800) << 10) + (value - 0xDC00);
                highSurrogate_.reset();
                character(combined);
            } else {
                character(0xFFFD);
            }
        } else if (value >= 0 && value <= 0xFFFF) {
            character(static_cast<char32_t>(value));
        }
        skipRemaining_ = skip;
    }

    // A byte of text as written, in the code page in force.
    void textByte(unsigned char byte) {
        if (skipRemaining_ > 0) {
            --skipRemaining_;
            return;
        }
        // ASCII goes straight to the text only when no bytes are pending. Otherwise it may
        // complete a two-byte character: in code page 932 the bytes 83 5C are one katakana letter,
        // although 5C alone is a backslash.
        if (byte < 0x80 && pendingBytes_.empty()) {
            if (highSurrogate_) dropHighSurrogate();
            if (byte < 0x20 && byte != '\t') return;
            plainCharacter(static_cast<char>(byte));
            return;
        }
        encodedByte(byte);
    }

    void encodedByte(unsigned char byte) {
        // Nothing is collected while text is skipped, so no bytes are left over when the skipping
        // ends.
        if (state_.destination == RTFDestination::skipped || state_.destination == RTFDestination::alternativeSkipped)
            return;
        const int page = codePageInForce();
        // pendingBytes_ holds bytes of a single code page; a change of page decodes what is there
        // before the new byte is added.
        if (!pendingBytes_.empty() && page != pendingCodePage_) flushBytes();
        pendingCodePage_ = page;
        pendingBytes_.push_back(static_cast<char>(byte));
    }

    // A font's own name is read in the code page given in its entry. Elsewhere the chosen font's
    // page is used, or the default font's if none is chosen, and the document's when that font has
    // none.
    int codePageInForce() const {
        if (state_.destination == RTFDestination::fontTable)
            return fontCodePage_.value_or(documentCodePage_);
        const std::int64_t font = state_.font >= 0 ? state_.font : defaultFont_;
        if (const auto found = fonts_.find(font); found != fonts_.end() && found->second.codePage)
            return *found->second.codePage;
        return documentCodePage_;
    }

    // Returns a converter that converters_ owns, so callers must not close it. It may be null.
    UConverter* converter(int codePage) {
        if (const auto found = converters_.find(codePage); found != converters_.end()) return found->second.get();
        UConverter* opened = nullptr;
        const std::string number = std::to_string(codePage);
        // Names in order of preference: 932 tries windows-932, then ibm-932, and at last
        // windows-1252.
        const std::string names[] = {codePage == 10000 ? std::string("macintosh") : "windows-" + number, "ibm-" + number,
                                     "windows-1252"};
        for (const std::string& name : names) {
            UErrorCode status = U_ZERO_ERROR;
            opened = ucnv_open(name.c_str(), &status);
            if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
            if (U_SUCCESS(status) && opened) break;
            if (opened) ucnv_close(opened);
            opened = nullptr;
        }
        // A failure is stored as a null pointer too, so the names are not tried again for every
        // run of bytes.
        converters_.emplace(codePage, std::unique_ptr<UConverter, ConverterCloser>(opened));
        return opened;
    }

    // Decodes the collected bytes together, so that characters of several bytes stay whole, and
    // appends the text under the current state. Does nothing when none are pending.
    void flushBytes() {
        if (pendingBytes_.empty()) return;
        std::string bytes;
        bytes.swap(pendingBytes_);
        UConverter* decoder = converter(pendingCodePage_);
        std::u16string units;
        if (decoder) {
            ucnv_reset(decoder);
            // Room for two UTF-16 units per byte and two more: 3 bytes get 8 units.
            units.resize(bytes.size() * 2 + 2);
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length = ucnv_toUChars(decoder, units.data(), static_cast<int32_t>(units.size()),
                                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
            if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
            // If decoding fails or there is no converter, the bytes yield no text.
            units.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
        }
        std::string text;
        for (std::size_t index = 0; index < units.size(); ++index) {
            char32_t c = units[index];
            if (c >= 0xD800 && c <= 0xDBFF && index + 1 < units.size() && units[index + 1] >= 0xDC00 &&
                units[index + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[index + 1] - 0xDC00);
                ++index;
            } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x1A || (c >= 0x80 && c < 0xA0)) {
                c = 0xFFFD;  // a byte the code page has no character for
            }
            // Tested after the replacement above, so that 0x1A shows as U+FFFD instead of
            // vanishing with the other control characters.
            if (c < 0x20 && c != '\t') continue;
            appendUTF8(text, c);
        }
        appendText(text);
    }

    // Writes U+FFFD for a first half whose second never came. It uses appendText() because
    // character() itself calls this method.
    void dropHighSurrogate() {
        highSurrogate_.reset();
        std::string replacement;
        appendUTF8(replacement, 0xFFFD);
        appendText(replacement);
    }

    void character(char32_t c) {
        // The pending bytes stand earlier in the document, so their text has to come first.
        flushBytes();
        if (highSurrogate_ && !(c >= 0x10000)) dropHighSurrogate();
        std::string text;
        appendUTF8(text, c);
        appendText(text);
    }

    // Delivers one byte by destination. In the font table a semicolon ends the entry and other
    // bytes build the name; in the colour table only semicolons matter.
    void plainCharacter(char c) {
        switch (state_.destination) {
            case RTFDestination::body:
                if (!state_.hidden) appendBody(std::string_view(&c, 1));
                return;
            case RTFDestination::fontTable:
                if (c == ';') commitFont();
                else fontName_.push_back(c);
                return;
            case RTFDestination::colorTable:
                if (c == ';') {
                    // Each semicolon adds one entry, so \cf can index the table directly:
                    // ";\red255\green0\blue0;" gives no colour at 0 and red at 1.
                    colors_.push_back(colorSet_ ? std::optional<RichColor>(pendingColor_) : std::nullopt);
                    pendingColor_ = {};
                    colorSet_ = false;
                }
                return;
            default: return;
        }
    }

    void appendText(std::string_view text) {
        if (text.empty()) return;
        switch (state_.destination) {
            case RTFDestination::body:
                if (!state_.hidden) appendBody(text);
                return;
            case RTFDestination::fontTable:
                // Splitting UTF-8 into bytes is harmless here, as no byte of a longer sequence can
                // equal the semicolon.
                for (char c : text) plainCharacter(c);
                return;
            default: return;
        }
    }

    // The formatting that decides whether text continues the last run, compared before any style
    // is built.
    struct RunKey {
        std::int64_t font = 0;
        std::int64_t halfPoints = 0;
        std::int64_t color = 0;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool operator==(const RunKey&) const = default;
    };

    void appendBody(std::string_view text) {
        // The default font is filled in, so choosing it explicitly does not start a new run.
        const RunKey key{state_.font >= 0 ? state_.font : defaultFont_, state_.halfPoints, state_.color,
                         state_.bold, state_.italic, state_.underline};
        // lastRunKey_ survives the end of a paragraph, so the test for no runs is what makes a new
        // paragraph begin its own.
        if (current_.runs.empty() || key != lastRunKey_) {
            RichText::Run run;
            run.style = runStyle(key);
            current_.runs.push_back(std::move(run));
            lastRunKey_ = key;
        }
        current_.runs.back().text.append(text);
    }

    RichRunStyle runStyle(const RunKey& key) const {
        RichRunStyle style;
        // Looked up when the run begins; an unlisted font leaves the family empty, the reader's
        // default.
        if (const auto found = fonts_.find(key.font); found != fonts_.end()) style.fontFamily = found->second.name;
        style.size = static_cast<double>(key.halfPoints) / 2.0;
        style.bold = key.bold;
        style.italic = key.italic;
        style.underline = key.underline;
        // Index 0 and indexes beyond the table give no colour, and so does an entry without
        // components.
        if (key.color > 0 && static_cast<std::size_t>(key.color) < colors_.size()) style.color = colors_[key.color];
        return style;
    }

    // Stores the entry being defined and clears the fields for the next one. It is reached by a
    // semicolon, the next \f and the end of the group, so one entry may get here twice; the second
    // time definingFont_ is empty and nothing is stored.
    void commitFont() {
        if (definingFont_) {
            std::string name = fontName_;
            while (!name.empty() && name.back() == ' ') name.pop_back();
            while (!name.empty() && name.front() == ' ') name.erase(name.begin());
            RTFFont& font = fonts_[*definingFont_];
            // A later entry for the same number without a name or code page keeps the earlier
            // ones.
            if (!name.empty() || font.name.empty()) font.name = std::move(name);
            if (fontCodePage_) font.codePage = fontCodePage_;
        }
        definingFont_.reset();
        fontCodePage_.reset();
        fontName_.clear();
    }

    void endParagraph() {
        flushBytes();
        // A paragraph mark counts only in body text; in tables and skipped groups it is ignored.
        if (state_.destination != RTFDestination::body) return;
        finishParagraph(true);
    }

    void finishParagraph(bool ended) {
        // Comes before the test for runs, because the replacement character may create one.
        if (highSurrogate_) dropHighSurrogate();
        // An empty paragraph is kept if a mark closed it, but the end of the document does not add
        // one.
        if (!ended && current_.runs.empty()) return;
        current_.ended = ended;
        // The style is read at the end of the paragraph, so the settings in force at its mark
        // apply to all of it.
        current_.style = state_.paragraph;
        // 240 is single spacing: \sl360 with \slmult1 gives 1.5. In other cases the multiple stays
        // 0, the font's own line height.
        if (state_.lineSpacingMultiple && state_.lineSpacing > 0)
            current_.style.lineHeightMultiple = static_cast<double>(state_.lineSpacing) / 240.0;
        text_.append(std::move(current_));
        // Gives the moved-from paragraph a defined, empty state for the next text.
        current_ = RichText::Paragraph{};
    }

    ByteView data_;
    std::vector<rich_text::ByteRange>* ignoredGroups_;
    std::size_t position_ = 0;
    bool started_ = false;
    bool starred_ = false;
    std::vector<RTFGroupState> stack_;
    RTFGroupState state_;
    std::int64_t skipRemaining_ = 0;
    std::optional<char32_t> highSurrogate_;
    int documentCodePage_ = 1252;
    std::int64_t defaultFont_ = 0;
    std::map<std::int64_t, RTFFont> fonts_;
    std::optional<std::int64_t> definingFont_;
    std::optional<int> fontCodePage_;
    std::string fontName_;
    // In table order; an entry is empty where the document names no colour.
    std::vector<std::optional<RichColor>> colors_;
    RichColor pendingColor_;
    bool colorSet_ = false;
    // Bytes waiting to be decoded, all in pendingCodePage_.
    std::string pendingBytes_;
    int pendingCodePage_ = 1252;
    std::map<int, std::unique_ptr<UConverter, ConverterCloser>> converters_;
    RichText text_;
    RichText::Paragraph current_;
    RunKey lastRunKey_;
};

}  // namespace

// The names are string literals, so the pointer outlives the exception.
const char* RichTextError::what() const noexcept {
    switch (kind_) {
        case Kind::notRTF: return "notRTF";
        case Kind::nestingTooDeep: return "nestingTooDeep";
        case Kind::truncatedBinary: return "truncatedBinary";
    }
    return "RichTextError";
}

RichText rich_text::readRTF(ByteView data, std::vector<ByteRange>* ignoredGroups) {
    // Done before reading, so the caller finds no ranges of an earlier document even when this one
    // throws.
    if (ignoredGroups) ignoredGroups->clear();
    return RTFReader(data, ignoredGroups).read();
}

}  // namespace quillary
