#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rich_text/rich_text.h"

namespace quillary {
namespace {

RichText readRichText(std::string_view rtf) { return rich_text::readRTF(asBytes(rtf)); }

std::vector<std::string> paragraphTexts(const RichText& text) {
    std::vector<std::string> texts;
    for (const RichText::Paragraph& paragraph : text.paragraphs) texts.push_back(paragraph.text());
    return texts;
}

RichTextError::Kind richTextFailure(std::string_view rtf) {
    try {
        readRichText(rtf);
    } catch (const RichTextError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "read " << rtf.substr(0, 40);
    return RichTextError::Kind::notRTF;
}

TEST(RTFReaderTest, ParagraphsRunsAndStyles) {
    const RichText text = readRichText(
        R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman\fcharset0 Times New Roman;}{\f1\fswiss Helvetica{\*\falt Arial};}})"
        R"({\colortbl;\red255\green0\blue0;\red0\green0\blue0;})"
        R"({\stylesheet{\s1 heading 1;}}{\info{\title Secret}{\author Me}})"
        "\n"
        R"(\pard\qc\sb240\sa120\f1\fs36\b Title\b0\par)"
        "\n"
        R"(\pard\qj\li720\ri360\fi-360\sl360\slmult1\f0\fs24 Plain {\i italic} {\ul under}\ulnone  {\cf1 red} {\cf2 black}\par)"
        R"(\pard\par )"
        R"(Last {\v hidden}line\line next)"
        "}");
    EXPECT_EQ(paragraphTexts(text),
              (std::vector<std::string>{"Title", "Plain italic under red black", "", "Last line\xE2\x80\xA8next"}));
    ASSERT_EQ(text.paragraphs.size(), 4u);
    EXPECT_TRUE(text.paragraphs[2].ended);
    EXPECT_FALSE(text.paragraphs[3].ended);
    EXPECT_EQ(text.plainText(), "Title\nPlain italic under red black\n\nLast line\xE2\x80\xA8next");

    const RichText::Paragraph& title = text.paragraphs[0];
    EXPECT_EQ(title.style.alignment, RichParagraphStyle::Alignment::center);
    EXPECT_EQ(title.style.spaceBefore, 12);
    EXPECT_EQ(title.style.spaceAfter, 6);
    EXPECT_EQ(title.style.headerLevel, 0);
    ASSERT_EQ(title.runs.size(), 1u);
    EXPECT_EQ(title.runs[0].style.fontFamily, "Helvetica");
    EXPECT_EQ(title.runs[0].style.size, 18);
    EXPECT_TRUE(title.runs[0].style.bold);

    const RichText::Paragraph& body = text.paragraphs[1];
    EXPECT_EQ(body.style.alignment, RichParagraphStyle::Alignment::justified);
    EXPECT_EQ(body.style.leftIndent, 36);
    EXPECT_EQ(body.style.rightIndent, 18);
    EXPECT_EQ(body.style.firstLineIndent, -18);
    EXPECT_EQ(body.style.lineHeightMultiple, 1.5);
    std::vector<std::pair<std::string, RichRunStyle>> runs;
    for (const RichText::Run& run : body.runs) runs.emplace_back(run.text, run.style);
    RichRunStyle plain;
    plain.fontFamily = "Times New Roman";
    RichRunStyle italic = plain;
    italic.italic = true;
    RichRunStyle underlined = plain;
    underlined.underline = true;
    RichRunStyle red = plain;
    red.color = RichColor{255, 0, 0};
    RichRunStyle black = plain;
    black.color = RichColor{0, 0, 0};
    EXPECT_EQ(runs, (std::vector<std::pair<std::string, RichRunStyle>>{{"Plain ", plain},
                                                                        {"italic", italic},
                                                                        {" ", plain},
                                                                        {"under", underlined},
                                                                        {" ", plain},
                                                                        {"red", red},
                                                                        {" ", plain},
                                                                        {"black", black}}));
    // \pard resets the paragraph's style.
    EXPECT_EQ(text.paragraphs[2].style, RichParagraphStyle{});
}

TEST(RTFReaderTest, UnicodeEscapesAndCodePages) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const Case cases[] = {
        {"\\u with the default fallback of one", R"({\rtf1\ansi \u12354?\u12356?x})", "あいx"},
        {"\\uc0 has no fallback", R"({\rtf1\ansi\uc0\u12354\u12356 x})", "あいx"},
        {"\\uc2 skips two encoded bytes", R"({\rtf1\ansi\ansicpg932\uc2\u12354\'82\'a0\u12356\'82\'a2})", "あい"},
        {"negative values and a surrogate pair", R"({\rtf1\ansi\u-1?\u-10179?\u-8704?})",
         "\xEF\xBF\xBF\xF0\x9F\x98\x80"},
        {"a lone surrogate", R"({\rtf1\ansi\u-10179?x})", "\xEF\xBF\xBDx"},
        {"the fallback count stops at a group", R"({\rtf1\ansi\uc3\u12354{x}y})", "あxy"},
        {"\\'hh in code page 932", R"({\rtf1\ansi\ansicpg932 \'93\'fa\'96\'7b\'8c\'ea})", "日本語"},
        {"a trail byte written as a letter", R"({\rtf1\ansi\ansicpg932 \'83e\'83X\'83g})", "テスト"},
        {"the font's character set",
         R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Times;}{\f1\fcharset128 MS Mincho;}}\f0 caf\'e9 \f1 \'82\'a0})",
         "café あ"},
        {"the font's code page", R"({\rtf1\ansi{\fonttbl{\f0\cpg1251 Arial;}}\f0 \'cf\'f0\'e8})", "При"},
        {"Mac Roman", R"({\rtf1\mac \'8e})", "é"},
        {"symbols", R"({\rtf1 a\~b\-c\_d\{\}\\\emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote\tab e})",
         "a\xC2\xA0" "b\xC2\xAD" "c\xE2\x80\x91" "d{}\\—–•‘’“”\te"},
        {"a byte without a character", R"({\rtf1\ansi \'81x})", "\xEF\xBF\xBDx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readRichText(c.rtf).plainText(), c.text);
    }
}

TEST(RTFReaderTest, DestinationsWithoutBodyTextAreSkipped) {
    const RichText text = readRichText(
        "{\\rtf1\\ansi{\\*\\generator Writer;}{\\*\\unknowndestination secret}{\\header head}{\\footnote note}"
        "{\\pict\\pngblip\\bin4 }{}}abcd}"
        "{\\field{\\*\\fldinst HYPERLINK \"https://example.com\"}{\\fldrslt link}} "
        "{\\upr{\\ansi fallback}{\\*\\ud{unicode}}} \\unknownword7 kept\\par"
        "\\trowd\\cellx100\\cellx200 \\intbl A\\cell B\\cell\\row after\\par}trailing");
    EXPECT_EQ(paragraphTexts(text), (std::vector<std::string>{"link unicode kept", "A", "B", "after"}));
}

TEST(RTFReaderTest, IgnoredGroupsAreReportedOutermostFirst) {
    const std::string rtf = R"({\rtf1 a{\header h{\i x}\par}b{\*\x{y}{\*\z}}c{\fonttbl{\f0 F{\*\falt G};}}{\i d}})";
    std::vector<rich_text::ByteRange> ignored{{1, 2}};
    EXPECT_EQ(rich_text::readRTF(asBytes(rtf), &ignored).plainText(), "abcd");
    std::vector<std::string> groups;
    for (const rich_text::ByteRange& range : ignored) groups.push_back(rtf.substr(range.begin, range.end - range.begin));
    EXPECT_EQ(groups, (std::vector<std::string>{R"({\header h{\i x}\par})", R"({\*\x{y}{\*\z}})", R"({\*\falt G})"}));
}

TEST(RTFReaderTest, BadDocuments) {
    EXPECT_EQ(richTextFailure(""), RichTextError::Kind::notRTF);
    EXPECT_EQ(richTextFailure("hello"), RichTextError::Kind::notRTF);
    EXPECT_EQ(richTextFailure(" {\\rtf1 x}"), RichTextError::Kind::notRTF);
    EXPECT_EQ(richTextFailure("{\\rtf1 {\\pict\\bin9 123}"), RichTextError::Kind::truncatedBinary);
    const std::string deep = "{\\rtf1 " + std::string(rich_text::maximumGroupDepth, '{') + "x}";
    EXPECT_EQ(richTextFailure(deep), RichTextError::Kind::nestingTooDeep);
    const std::string deepest = "{\\rtf1 " + std::string(rich_text::maximumGroupDepth - 2, '{') + "x}";
    EXPECT_EQ(readRichText(deepest).plainText(), "x");
    // Missing closing braces: read as far as it goes.
    EXPECT_EQ(readRichText("{\\rtf1 one\\par two").plainText(), "one\ntwo");
    EXPECT_EQ(readRichText("{\\rtf1 \\").plainText(), "");
    EXPECT_EQ(readRichText("{\\rtf1 \\'4").plainText(), "");
}

TEST(RichTextHTMLTest, OneParagraphElementPerParagraphInOrder) {
    const RichText text = readRichText(
        R"({\rtf1\ansi{\fonttbl{\f0 Gill "Sans" </style>;}}{\colortbl;\red0\green128\blue255;})"
        R"(\f0\fs28 <p> & "quotes"\par\par\qc{\b\cf1 bold}\line x\par\pard <pre> last})");
    const std::string page = rich_text::writeHTML(text);
    EXPECT_EQ(page.find("<p "), page.find("<p class=\"p1\">"));
    std::vector<std::string> paragraphs;
    for (std::size_t at = page.find("<p"); at != std::string::npos; at = page.find("<p", at + 1)) {
        paragraphs.push_back(page.substr(at, page.find("</p>", at) + 4 - at));
    }
    EXPECT_EQ(paragraphs,
              (std::vector<std::string>{
                  R"(<p class="p1"><span class="s1">&lt;p&gt; &amp; &quot;quotes&quot;</span></p>)",
                  R"(<p class="p1"><br></p>)",
                  R"(<p class="p2"><span class="s2">bold</span><span class="s1"><br>x</span></p>)",
                  R"(<p class="p1"><span class="s1">&lt;pre&gt; last</span></p>)",
              }));
    EXPECT_NE(page.find("p.p2 {margin:0.0px 0.0px 0.0px 0.0px;text-align:center}"), std::string::npos);
    EXPECT_NE(page.find("span.s1 {font-family:'Gill Sans /style';font-size:14.0px}"), std::string::npos);
    EXPECT_NE(page.find("span.s2 {font-family:'Gill Sans /style';font-size:14.0px;font-weight:bold;color:#0080ff}"),
              std::string::npos);
    EXPECT_EQ(page.find("</head>"), page.rfind("</head>"));
    EXPECT_EQ(rich_text::writeHTML(RichText{}).find("<p"), std::string::npos);
}

}  // namespace
}  // namespace quillary
