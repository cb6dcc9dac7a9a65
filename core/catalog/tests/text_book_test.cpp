/*
 * Pins down how raw book bytes become text, how text becomes an HTML page, and how long text is
 * cut into pieces. Decoding is all or nothing: the result is the whole text or nullopt. The page
 * tests compare exact strings built from pageStart, the stylesheet and an expected body, so one
 * changed byte of markup fails them. The piece tests count length in graphemes rather than bytes,
 * and one of them feeds a piece back into html() to show that it makes a page by itself.
 */
#include "core/catalog/reading/text_book.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {
namespace {

// Takes int values so that bytes such as 0xFF can be listed without casts; each is narrowed to one
// byte before decoding.
std::optional<std::string> decode(std::initializer_list<int> bytes) {
    Bytes data;
    for (int byte : bytes) data.push_back(static_cast<std::uint8_t>(byte));
    return TextBook::decodeText(data);
}

std::optional<std::string> decode(std::string_view bytes) { return TextBook::decodeText(asBytes(bytes)); }

// ---- Decoding ----

TEST(TextBookDecodeTest, IANACharsetsDecodeStrictly) {
    // "日本" in Shift_JIS; the euro sign of windows-1252.
    EXPECT_EQ(TextBook::decodeCharset("Shift_JIS", asBytes("\x93\xFA\x96\x7B")), "\u65E5\u672C");
    // Charset names match without regard to case.
    EXPECT_EQ(TextBook::decodeCharset("shift_jis", asBytes("\x93\xFA\x96\x7B")), "\u65E5\u672C");
    EXPECT_EQ(TextBook::decodeCharset("windows-1252", asBytes("\x80 caf\xE9")), "\u20AC caf\u00E9");
    EXPECT_EQ(TextBook::decodeCharset("ISO-8859-1", asBytes("caf\xE9")), "caf\u00E9");
    EXPECT_EQ(TextBook::decodeCharset("utf-8", asBytes("caf\xC3\xA9")), "caf\u00E9");
    // The first byte that does not decode fails the whole text.
    EXPECT_EQ(TextBook::decodeCharset("UTF-8", asBytes("ok \xFF")), std::nullopt);
    // 0x82 is the first half of a double-byte character, so a text that ends there is cut off and
    // fails like one with a bad byte.
    EXPECT_EQ(TextBook::decodeCharset("Shift_JIS", asBytes("ok \x82")), std::nullopt);
    // Names that are no IANA names: ICU's own converter names and inventions.
    for (const char* name : {"ibm-943_P15A-2003", "x-no-such-charset", ""})
        EXPECT_EQ(TextBook::decodeCharset(name, asBytes("abc")), std::nullopt) << name;
}

TEST(TextBookDecodeTest, ByteOrderMarksAndEncodings) {
    struct Row {
        const char* name;
        std::optional<std::string> decoded;
        std::optional<std::string> expected;
    };
    // The rows follow the order of the guesses: a byte order mark, then UTF-8, then Shift_JIS.
    // Marks are dropped from the result, so a mark alone gives an empty string, which is a success
    // and differs from nullopt. In the pair row, 3D D8 00 DE reads little-endian as the units D83D
    // DE00, which together make U+1F600.
    const Row rows[] = {
        {"UTF-16 LE", decode({0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67, 0x41, 0x00}), "日本A"},
        {"UTF-16 BE", decode({0xFE, 0xFF, 0x65, 0xE5, 0x67, 0x2C, 0x00, 0x41}), "日本A"},
        {"UTF-16 LE pair", decode({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\U0001F600"},
        {"UTF-16 mark only", decode({0xFF, 0xFE}), ""},
        {"UTF-16 odd length", decode({0xFF, 0xFE, 0x41, 0x00, 0x42}), std::nullopt},
        {"UTF-16 lone surrogate", decode({0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41}), std::nullopt},
        // A UTF-16 mark decides alone: no second try as UTF-8 or Shift_JIS.
        {"UTF-16 mark on Shift_JIS", decode({0xFF, 0xFE, 0x83, 0x65, 0x83}), std::nullopt},
        {"UTF-8", decode("plain テキスト\n"), "plain テキスト\n"},
        {"UTF-8 with a mark", decode("\xEF\xBB\xBF# 見出し\n"), "# 見出し\n"},
        {"UTF-8 with a mark only", decode("\xEF\xBB\xBF"), ""},
        {"empty", decode(""), ""},
        {"Shift_JIS", decode({0x83, 0x65, 0x83, 0x4C, 0x83, 0x58, 0x83, 0x67, 0x82, 0xCC, 0x96, 0x7B}), "テキストの本"},
        {"Shift_JIS half-width kana", decode({0xB6, 0xC0, 0xB6, 0xC5, 0x81, 0x45, 0x8A, 0xBF, 0x8E, 0x9A}), "ｶﾀｶﾅ・漢字"},
        {"none of the three", decode({0x80, 0x80, 0xFF}), std::nullopt},
        {"Shift_JIS cut off", decode({0x83, 0x65, 0x83}), std::nullopt},
        {"surrogate in UTF-8, unassigned in Shift_JIS", decode({0xED, 0xA0, 0x80, 0xFF}), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(row.decoded, row.expected) << row.name;
}

TEST(TextBookDecodeTest, LongInputsAcrossBufferAndSliceBoundaries) {
    // A surrogate pair that straddles the converter's output buffer.
    Bytes utf16 = {0xFF, 0xFE};
    std::string expected;
    // After the mark, 8191 single units put the high half of the first emoji at unit 8191 and its
    // low half at unit 8192, so a boundary at 8192 units splits the pair.
    for (int i = 0; i < 8191; ++i) {
        utf16.insert(utf16.end(), {0x61, 0x00});
        expected += 'a';
    }
    for (int i = 0; i < 3; ++i) {
        utf16.insert(utf16.end(), {0x3D, 0xD8, 0x00, 0xDE});
        expected += "\U0001F600";
    }
    EXPECT_EQ(TextBook::decodeText(utf16), expected);

    // A double-byte Shift_JIS character that straddles an input slice.
    std::string shiftJIS = "a";
    std::string japanese = "a";
    // The leading "a" makes every two-byte character start at an odd offset. One of them therefore
    // has its first byte at 1048575 and its second at 1048576, on either side of the 1 MiB mark,
    // and the loop runs a little past that point.
    while (shiftJIS.size() < (1u << 20) + 8) {
        shiftJIS += "\x96\x7B";
        japanese += "本";
    }
    EXPECT_EQ(decode(shiftJIS), japanese);
    shiftJIS += "\x80";  // one bad byte at the very end fails the whole text
    EXPECT_EQ(decode(shiftJIS), std::nullopt);
}

// ---- Pages ----

const std::string pageStart =
    "<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><style>";

TEST(TextBookPageTest, StyleSheetIsExact) {
    EXPECT_EQ(TextBook::stylesheet.size(), 2104u);  // all ASCII: characters are bytes
    // The digest covers every byte, so any edit to the stylesheet needs a new digest here, and a
    // new size if the length changes. The checks after it only help to tell what kind of change
    // happened.
    EXPECT_EQ(Sha256::hex(TextBook::stylesheet), "8ceddb72ceecbe8df7602ee577c352db2b6f5f27a550953ba37deba9b82cc246");
    EXPECT_EQ(std::count(TextBook::stylesheet.begin(), TextBook::stylesheet.end(), '\n'), 4);
    EXPECT_TRUE(TextBook::stylesheet.starts_with(":root{color-scheme:light dark;"));
    EXPECT_TRUE(TextBook::stylesheet.ends_with(".plain-text p{white-space:pre-wrap}"));
}

// A heading needs one to five hashes and then a space, so six hashes, "#Tight" and a bare "#####"
// stay paragraphs with their hashes. An empty line still gives an empty paragraph. Runs of spaces
// go through untouched, because the stylesheet's pre-wrap rule makes them visible.
TEST(TextBookPageTest, PlainTextPageByteForByte) {
    const std::string text =
        "# Title\n"
        "## Part <one>\n"
        "##### Five\n"
        "###### Six\n"
        "#Tight\n"
        "#####\n"
        "\n"
        "  runs  of  spaces & \"quotes\" 'single'";
    const std::string body =
        "<h1>Title</h1>"
        "<h2>Part &lt;one&gt;</h2>"
        "<h5>Five</h5>"
        "<p>###### Six</p>"
        "<p>#Tight</p>"
        "<p>#####</p>"
        "<p></p>"
        "<p>  runs  of  spaces &amp; &quot;quotes&quot; 'single'</p>";
    EXPECT_EQ(TextBook::html(text), pageStart + std::string(TextBook::stylesheet) +
                                        "</style></head><body><article class=\"plain-text\">" + body +
                                        "</article></body></html>");
    // htmlPage() inserts the body as it stands, so plain text has to be escaped before it gets
    // here. Passing false goes with the class "document" instead of "plain-text".
    EXPECT_EQ(TextBook::htmlPage("<ol><li>x</li></ol>", false),
              pageStart + std::string(TextBook::stylesheet) +
                  "</style></head><body><article class=\"document\"><ol><li>x</li></ol></article></body></html>");
}

TEST(TextBookPageTest, LinesAndEscaping) {
    EXPECT_EQ(TextBook::lineHTML("### 三つ目"), "<h3>三つ目</h3>");
    EXPECT_EQ(TextBook::lineHTML("# "), "<h1></h1>");
    // Only a space ends the hashes; a tab leaves the line a paragraph.
    EXPECT_EQ(TextBook::lineHTML("#\tTab"), "<p>#\tTab</p>");
    EXPECT_EQ(TextBook::lineHTML(""), "<p></p>");
    EXPECT_EQ(TextBook::lineHTML(" # Indented"), "<p> # Indented</p>");
    // The input counts as raw text, so the ampersand of an existing "&amp;" is escaped again and
    // the reader sees the entity as typed. Single quotes are left alone.
    EXPECT_EQ(TextBook::escapeHTML("<a href=\"x\">&amp;</a>'"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'");
}

// ---- Pieces ----

TEST(TextBookChunkTest, OverLongLineAndItsPage) {
    // 4,000 characters of which every third is two scalars (a kana and a combining voiced mark).
    std::string line;
    // The 1,334 two-scalar characters make 5,334 scalars out of 4,000 graphemes, so a cut that
    // counted scalars or bytes would land elsewhere.
    for (int i = 0; i < 4000; ++i) line += i % 3 == 0 ? "\u304B\u3099" : (i % 3 == 1 ? "a" : "本");
    ASSERT_EQ(graphemeCount(line), 4000u);
    std::vector<std::string> pieces = TextBook::splitIntoChunks(line, 1800);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(graphemeCount(pieces[0]), 1800u);
    EXPECT_EQ(graphemeCount(pieces[1]), 1800u);
    // 4000 - 2 * 1800 leaves 400 characters, and the line feed added to the unfinished last line
    // makes 401.
    EXPECT_EQ(graphemeCount(pieces[2]), 401u);
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], line + "\n");
    EXPECT_TRUE(pieces[2].ends_with("\n"));
    EXPECT_FALSE(pieces[0].ends_with("\n"));
    EXPECT_TRUE(pieces[1].starts_with("\u304B\u3099"));  // 1800 is a multiple of 3: a whole kana starts the piece

    // The page of the last piece: its line, then the empty line after its line feed.
    const std::string last = pieces[2].substr(0, pieces[2].size() - 1);
    EXPECT_EQ(TextBook::html(pieces[2]), pageStart + std::string(TextBook::stylesheet) +
                                             "</style></head><body><article class=\"plain-text\"><p>" + last +
                                             "</p><p></p></article></body></html>");
}

TEST(TextBookChunkTest, WholeLinesPerPiece) {
    const std::string a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
    // Two of these lines would need 2,001 characters, over the limit of 1,800, so each gets its
    // own piece. The last line gains the line feed it lacked.
    EXPECT_EQ(TextBook::splitIntoChunks(a + "\n" + b + "\n" + c, 1800),
              (std::vector<std::string>{a + "\n", b + "\n", c + "\n"}));
    // Line ends of every kind cut the same pieces.
    EXPECT_EQ(TextBook::splitIntoChunks(a + "\r\n" + b + "\r" + c + "\r\n", 1800),
              TextBook::splitIntoChunks(a + "\n" + b + "\n" + c + "\n", 1800));
    EXPECT_EQ(TextBook::splitIntoChunks("one\ntwo\n\nthree", 1800), std::vector<std::string>{"one\ntwo\n\nthree\n"});
    // A piece may exceed the limit by its final line feed only.
    EXPECT_EQ(TextBook::splitIntoChunks("abc\ndef", 4), (std::vector<std::string>{"abc\n", "def\n"}));
    // "abcd" fills the limit of 4 by itself, and its line feed is the one character allowed beyond
    // it.
    EXPECT_EQ(TextBook::splitIntoChunks("abcd\nef", 4), (std::vector<std::string>{"abcd\n", "ef\n"}));
    // The long line does not fill up the piece holding "ab"; it starts a new one and is cut every
    // 4 characters. Its remainder "ij" can still share a piece with the next line: "ij", a line
    // feed and "x" make 4, and the final line feed is not counted.
    EXPECT_EQ(TextBook::splitIntoChunks("ab\nabcdefghij\nx", 4),
              (std::vector<std::string>{"ab\n", "abcd", "efgh", "ij\nx\n"}));
}

TEST(TextBookChunkTest, BlankTextsAndRefusedLimits) {
    // A blank text gives one empty piece, not an empty list, and that piece gets no line feed.
    EXPECT_EQ(TextBook::splitIntoChunks("", 1800), std::vector<std::string>{""});
    EXPECT_EQ(TextBook::splitIntoChunks("\n \n\t\r\n\u3000", 1800), std::vector<std::string>{""});
    EXPECT_EQ(TextBook::splitIntoChunks("x\n\n", 1), std::vector<std::string>{"x\n"});  // trailing blank lines are dropped
    // The limit must be at least 1; smaller values throw instead of being adjusted.
    EXPECT_THROW(TextBook::splitIntoChunks("text", 0), std::invalid_argument);
    EXPECT_THROW(TextBook::splitIntoChunks("text", -5), std::invalid_argument);
}

}  // namespace
}  // namespace quillary::catalog
