/*
 * Turns the bytes of a text file into UTF-8, cuts text into pieces and wraps a piece in a complete
 * HTML page. Both decoders end in decodeStrictly, which fails rather than replace bad bytes; that
 * lets decodeText try one encoding after another. splitIntoChunks brings line ends to plain line
 * feeds, and html splits at line feeds alone. html sends each line through lineHTML, which escapes
 * it, and htmlPage adds the frame without escaping anything.
 */
#include "core/catalog/reading/text_book.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "base/utf8.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

// htmlPage puts this into the style element as it stands, so it must never hold a closing style
// tag. The pre-wrap rule keeps runs of spaces that HTML would fold into one.
const std::string_view TextBook::stylesheet =
    ":root{color-scheme:light dark;--accent:light-dark(#1779c4,#75b9ec);--rule:light-dark(#e6e6e9,#444449);"
    "--surface:light-dark(#f5f5f7,#2d2d30)}\n"
    "*{box-sizing:border-box}"
    "body{margin:0;padding:clamp(22px,5vw,56px);background:light-dark(#fff,#202023);"
    "color:light-dark(#1d1d1f,#e8e8eb);font-family:-apple-system,'Hiragino Sans',sans-serif;font-size:18px;"
    "line-height:1.8;letter-spacing:.01em;line-break:strict;overflow-wrap:anywhere;text-autospace:normal;"
    "font-feature-settings:\"palt\" 1}\n"
    "article{max-width:760px;margin:auto}"
    "h1{font-size:1.8em;line-height:1.3;margin:0 0 1em}"
    "h2{font-size:1.35em;line-height:1.4;color:var(--accent);border-top:1px solid var(--rule);padding-top:1em;"
    "margin:2em 0 .7em}"
    "h3{font-size:1.12em;margin:1.5em 0 .5em}"
    "h4,h5,h6{font-size:1em}"
    "h1,h2,h3{word-break:auto-phrase}"
    "p{margin:0 0 1.1em}"
    "a{color:var(--accent)}"
    "img{max-width:100%;height:auto}"
    "blockquote{margin:1.5em 0;padding:1em 1.3em;border-block:1px solid var(--rule)}"
    "blockquote p:last-child{margin-bottom:0}"
    "hr{border:0;border-top:1px solid var(--rule);margin:2em 0}\n"
    "ul,ol{padding-left:1.6em}"
    "li{margin:.4em 0}"
    "ol{list-style:none;counter-reset:step;padding-left:0}"
    "ol>li{counter-increment:step;position:relative;padding-left:2.2em}"
    "ol>li::before{content:counter(step);position:absolute;left:0;top:.15em;width:1.65em;height:1.65em;"
    "border-radius:50%;background:var(--accent);color:light-dark(white,#202023);font-size:.85em;font-weight:650;"
    "text-align:center;line-height:1.65em}\n"
    "code{font-family:ui-monospace,Menlo,monospace;background:var(--surface);padding:.1em .3em;border-radius:4px;"
    "font-size:.9em}"
    "pre{padding:1em;overflow-x:auto;background:var(--surface);border-radius:6px;line-height:1.6;"
    "overflow-wrap:normal}"
    "pre code{padding:0;background:none;white-space:pre;overflow-wrap:normal}"
    "table{border-collapse:collapse;width:100%;font-size:.9em;margin:1.5em 0}"
    "th,td{padding:.6em .8em;border-bottom:1px solid var(--rule);text-align:left}"
    "th{background:var(--surface)}"
    ".table-scroll{overflow-x:auto}"
    "input[type=checkbox]{accent-color:var(--accent)}"
    ".plain-text{font-family:'Hiragino Mincho ProN',YuMincho,Georgia,serif}"
    ".plain-text p{white-space:pre-wrap}";

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// The bytes decoded by an ICU converter, or nullopt at the first byte sequence that is illegal,
// unassigned or cut off: the converter's stop callback turns every substitution into an error.
std::optional<std::string> decodeStrictly(const char* encoding, ByteView data) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(encoding, &status));
    if (U_FAILURE(status) || !converter) return std::nullopt;
    status = U_ZERO_ERROR;  // "Shift_JIS" opens with an ambiguous-alias warning
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;

    std::string result;
    result.reserve(data.size());
    UChar buffer[8192];
    UChar pendingLead = 0;  // a lead surrogate whose trail falls into the next buffer
    const char* source = reinterpret_cast<const char*>(data.data());
    const char* const end = source + data.size();
    constexpr std::size_t sliceSize = 1 << 20;  // keep ICU's 32-bit arithmetic far from its limits
    while (true) {
        // ucnv_toUnicode moves source forward, so each round starts where the last one stopped. A
        // character split between two slices is kept inside the converter and completed in the
        // next round.
        const char* sliceEnd = source + std::min<std::size_t>(sliceSize, static_cast<std::size_t>(end - source));
        const bool flush = sliceEnd == end;  // only the last slice may end the input
        UChar* target = buffer;
        ucnv_toUnicode(converter.get(), &target, buffer + std::size(buffer), &source, sliceEnd, nullptr, flush, &status);
        const bool bufferFull = status == U_BUFFER_OVERFLOW_ERROR;
        // A full buffer only means there is more to fetch. The status has to be reset, because ICU
        // functions return at once when they are handed a failure code.
        if (bufferFull) {
            status = U_ZERO_ERROR;
        } else if (U_FAILURE(status)) {
            return std::nullopt;
        }
        // Surrogate pairs are joined before they are written as UTF-8. U+1F600 arrives as D83D and
        // DE00: the first unit waits in pendingLead, which outlives the buffer's content, and the
        // second completes it.
        for (const UChar* unit = buffer; unit < target; ++unit) {
            if (pendingLead) {
                utf8::append(result, static_cast<char32_t>(U16_GET_SUPPLEMENTARY(pendingLead, *unit)));
                pendingLead = 0;
            } else if (U16_IS_LEAD(*unit)) {
                pendingLead = *unit;
            } else {
                utf8::append(result, *unit);
            }
        }
        // Reaching the end of the input is not enough: after a full buffer the converter may still
        // hold decoded units, which another round has to collect.
        if (!bufferFull && source == end) break;
    }
    if (pendingLead) return std::nullopt;
    return result;
}

bool beginsWith(ByteView data, std::initializer_list<std::uint8_t> prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The lines are views into the text, which must outlive them. A closing line feed gives a last
// empty line, and an empty text gives one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string unifiedLineEnds(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

constexpr std::string_view pageStart =
    "<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><style>";

}  // namespace

std::optional<std::string> TextBook::decodeText(ByteView data) {
    if (beginsWith(data, {0xFF, 0xFE})) return decodeStrictly("UTF-16LE", data.subspan(2));
    if (beginsWith(data, {0xFE, 0xFF})) return decodeStrictly("UTF-16BE", data.subspan(2));
    ByteView utf8 = beginsWith(data, {0xEF, 0xBB, 0xBF}) ? data.subspan(3) : data;
    // UTF-8 is tried first because its byte patterns are strict, and Shift_JIS text seldom fits
    // them by chance.
    if (auto text = decodeStrictly("UTF-8", utf8)) return text;
    return decodeStrictly("Shift_JIS", data);
}

std::optional<std::string> TextBook::decodeCharset(std::string_view ianaName, ByteView data) {
    // ICU takes the name as a C string, where a NUL would end it early and hide whatever followed
    // instead of making the name unknown.
    if (ianaName.empty() || ianaName.find('\0') != std::string_view::npos) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const char* converter = ucnv_getCanonicalName(std::string(ianaName).c_str(), "IANA", &status);
    if (U_FAILURE(status) || !converter || !*converter) return std::nullopt;
    return decodeStrictly(converter, data);
}

// Collects whole lines in current and starts a new piece when the next line would pass the limit.
// With a limit of 5, the lines abc, d and efghijk give three pieces: abc and d together (3
// characters, a line feed and 1 more make exactly 5), then efghi cut off without a line feed, then
// jk with one.
std::vector<std::string> TextBook::splitIntoChunks(std::string_view text, std::int64_t limit) {
    // A limit of 0 would cut empty pieces off an over-long line forever.
    if (limit < 1) throw std::invalid_argument("the chunk limit must be at least 1 character");
    const auto maximum = static_cast<std::uint64_t>(limit);
    const std::string unified = unifiedLineEnds(text);

    std::vector<std::string> pieces;
    std::string current;
    std::uint64_t currentCount = 0;  // characters of `current`, its line feeds included
    for (std::string_view line : splitLines(unified)) {
        // A line feed is always a character of its own, so counts of lines simply add up.
        const std::vector<std::size_t> boundaries = graphemeBoundaries(line);
        // The boundaries include both ends of the line, so there is one more of them than
        // characters. An empty line needs the single boundary 0, or this would wrap around.
        const std::uint64_t count = boundaries.size() - 1;
        // The line's own line feed is left out of this sum, which is why a piece can be one
        // character longer than the limit.
        if (count + currentCount > maximum && !current.empty()) {
            pieces.push_back(std::move(current));
            current.clear();
            currentCount = 0;
        }
        std::uint64_t start = 0;
        while (count - start > maximum) {
            std::size_t from = boundaries[start];
            std::size_t to = boundaries[start + maximum];
            pieces.emplace_back(line.substr(from, to - from));
            start += maximum;
        }
        current.append(line.substr(boundaries[start]));
        current.push_back('\n');
        currentCount += count - start + 1;
    }
    // With a limit of 3, abc and a line feed leave a lone line feed in current after the loop;
    // such a blank remainder is dropped.
    if (!trimmingWhitespaceAndNewlines(current).empty()) pieces.push_back(std::move(current));
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}

std::string TextBook::html(std::string_view text) {
    std::string body;
    body.reserve(text.size() + text.size() / 4);
    for (std::string_view line : splitLines(text)) body += lineHTML(line);
    return htmlPage(body, true);
}

std::string TextBook::htmlPage(std::string_view body, bool isPlainText) {
    std::string page;
    page.reserve(pageStart.size() + stylesheet.size() + body.size() + 96);
    page += pageStart;
    page += stylesheet;
    page += "</style></head><body><article class=\"";
    page += isPlainText ? "plain-text" : "document";
    page += "\">";
    page += body;
    page += "</article></body></html>";
    return page;
}

std::string TextBook::lineHTML(std::string_view line) {
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    // The size is checked before the character behind the hashes is read, so a line of hashes
    // alone is a paragraph. So are a line with six hashes and one with no space after them.
    if (hashes >= 1 && hashes <= 5 && hashes < line.size() && line[hashes] == ' ') {
        std::string level = std::to_string(hashes);
        return "<h" + level + ">" + escapeHTML(line.substr(hashes + 1)) + "</h" + level + ">";
    }
    return "<p>" + escapeHTML(line) + "</p>";
}

std::string TextBook::escapeHTML(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    // One pass over the input, so the ampersands of the added entities are not escaped again.
    // Going byte by byte cannot split a character, because UTF-8 uses bytes below 0x80 for ASCII
    // only.
    for (char c : text) {
        switch (c) {
            case '&': result += "&amp;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            case '"': result += "&quot;"; break;
            default: result.push_back(c);
        }
    }
    return result;
}

}  // namespace quillary::catalog
