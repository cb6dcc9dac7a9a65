/*
 * Checks the reading of RTF into a RichText and the writing of a RichText as HTML. The reader
 * tests pass short documents through readRichText and compare paragraph texts, runs, styles or the
 * kind of error. The writer tests mostly build a RichText by hand with richParagraph, richCell and
 * richTableText, then search the page string that writeHTML returns; one starts from RTF and so
 * runs both halves. The searches expect exact fragments, with numbered class names such as p1 or
 * s1 and lengths to one decimal, so a change in class numbering or number format breaks them. The
 * tests share helpers but no state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rich_text/rich_text.h"

namespace quillary {
namespace {

RichText readRichText(std::string_view rtf) { return rich_text::readRTF(asBytes(rtf)); }

// Follows the order of paragraphs(), which also descends into table cells, so a nested text shows
// up between its neighbours in the body.
std::vector<std::string> paragraphTexts(const RichText& text) {
    std::vector<std::string> texts;
    for (const RichText::Paragraph* paragraph : text.paragraphs()) texts.push_back(paragraph->text());
    return texts;
}

// Turns the expected exception into a value that EXPECT_EQ can compare. An error of another type
// passes through and fails the test.
RichTextError::Kind richTextFailure(std::string_view rtf) {
    try {
        readRichText(rtf);
    } catch (const RichTextError& error) {
        return error.kind();
    }
    // Reached when the read did not throw. The failure is recorded here, so a caller expecting
    // notRTF still fails although the placeholder returned below matches. The excerpt stops at 40
    // characters because the nesting cases pass very long strings.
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
    // An assertion that stops the test, since the lines below index up to paragraph 3.
    ASSERT_EQ(text.paragraphs().size(), 4u);
    // An empty paragraph closed by \par counts as ended; the last one runs into the closing brace
    // without \par and does not. That is why the plain text below has no newline after "next".
    EXPECT_TRUE(text.paragraphs()[2]->ended);
    EXPECT_FALSE(text.paragraphs()[3]->ended);
    EXPECT_EQ(text.plainText(), "Title\nPlain italic under red black\n\nLast line\xE2\x80\xA8next");

    const RichText::Paragraph& title = *text.paragraphs()[0];
    EXPECT_EQ(title.style.alignment, RichParagraphStyle::Alignment::center);
    // Spacing comes in twentieths of a point: 240 / 20 = 12, and 120 / 20 = 6.
    EXPECT_EQ(title.style.spaceBefore, 12);
    EXPECT_EQ(title.style.spaceAfter, 6);
    // The style sheet defines a heading, but this paragraph does not select it with \s1, so no
    // level is set.
    EXPECT_EQ(title.style.headerLevel, 0);
    ASSERT_EQ(title.runs.size(), 1u);
    // The alternative name inside the font entry, Arial, must not replace or extend the family.
    EXPECT_EQ(title.runs[0].style.fontFamily, "Helvetica");
    // Font sizes come in half points: \fs36 gives 18.
    EXPECT_EQ(title.runs[0].style.size, 18);
    EXPECT_TRUE(title.runs[0].style.bold);

    const RichText::Paragraph& body = *text.paragraphs()[1];
    EXPECT_EQ(body.style.alignment, RichParagraphStyle::Alignment::justified);
    // Twentieths of a point again: 720 gives 36, 360 gives 18, and -360 gives -18, a hanging first
    // line.
    EXPECT_EQ(body.style.leftIndent, 36);
    EXPECT_EQ(body.style.rightIndent, 18);
    EXPECT_EQ(body.style.firstLineIndent, -18);
    // With \slmult1 the line spacing counts in 240ths of a line: 360 / 240 = 1.5.
    EXPECT_EQ(body.style.lineHeightMultiple, 1.5);
    std::vector<std::pair<std::string, RichRunStyle>> runs;
    for (const RichText::Run& run : body.runs) runs.emplace_back(run.text, run.style);
    // The size is left at its default, which has to equal the 12 points of \fs24 for the runs to
    // match.
    RichRunStyle plain;
    plain.fontFamily = "Times New Roman";
    RichRunStyle italic = plain;
    italic.italic = true;
    RichRunStyle underlined = plain;
    underlined.underline = true;
    RichRunStyle red = plain;
    red.color = RichColor{255, 0, 0};
    RichRunStyle black = plain;
    // Black chosen through \cf2 is a colour in its own right and differs from a run that has none.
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
    EXPECT_EQ(text.paragraphs()[2]->style, RichParagraphStyle{});
}

// Each case is a whole document whose plain text shows how escapes, fallback counts and code pages
// combine.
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
    // Each \cell ends a paragraph, so A and B come out apart although the source has no \par
    // between them.
    EXPECT_EQ(paragraphTexts(text), (std::vector<std::string>{"link unicode kept", "A", "B", "after"}));
}

TEST(RTFReaderTest, IgnoredGroupsAreReportedOutermostFirst) {
    const std::string rtf = R"({\rtf1 a{\header h{\i x}\par}b{\*\x{y}{\*\z}}c{\fonttbl{\f0 F{\*\falt G};}}{\i d}})";
    // Starts with a stale entry to show that the reader replaces the vector's contents; an
    // appended result would give four groups below.
    std::vector<rich_text::ByteRange> ignored{{1, 2}};
    EXPECT_EQ(rich_text::readRTF(asBytes(rtf), &ignored).plainText(), "abcd");
    std::vector<std::string> groups;
    for (const rich_text::ByteRange& range : ignored) groups.push_back(rtf.substr(range.begin, range.end - range.begin));
    // Ranges are half open and include both braces. A group inside an ignored one, such as {\*\z},
    // is not listed again. The font table itself is not reported, but the ignored group within it
    // is.
    EXPECT_EQ(groups, (std::vector<std::string>{R"({\header h{\i x}\par})", R"({\*\x{y}{\*\z}})", R"({\*\falt G})"}));
}

TEST(RTFReaderTest, BadDocuments) {
    EXPECT_EQ(richTextFailure(""), RichTextError::Kind::notRTF);
    EXPECT_EQ(richTextFailure("hello"), RichTextError::Kind::notRTF);
    // The signature has to be at the very first byte; even one leading space is refused.
    EXPECT_EQ(richTextFailure(" {\\rtf1 x}"), RichTextError::Kind::notRTF);
    // Nine bytes are announced but four remain, counting the closing brace.
    EXPECT_EQ(richTextFailure("{\\rtf1 {\\pict\\bin9 123}"), RichTextError::Kind::truncatedBinary);
    // The outer group adds one, so this opens maximumGroupDepth + 1 groups.
    const std::string deep = "{\\rtf1 " + std::string(rich_text::maximumGroupDepth, '{') + "x}";
    EXPECT_EQ(richTextFailure(deep), RichTextError::Kind::nestingTooDeep);
    // One level below the limit: the outer group and maximumGroupDepth - 2 inner ones.
    const std::string deepest = "{\\rtf1 " + std::string(rich_text::maximumGroupDepth - 2, '{') + "x}";
    EXPECT_EQ(readRichText(deepest).plainText(), "x");
    // Missing closing braces: read as far as it goes.
    EXPECT_EQ(readRichText("{\\rtf1 one\\par two").plainText(), "one\ntwo");
    // A backslash at the very end, or an escape with one hex digit as in the next check, ends the
    // read without text and without an error.
    EXPECT_EQ(readRichText("{\\rtf1 \\").plainText(), "");
    EXPECT_EQ(readRichText("{\\rtf1 \\'4").plainText(), "");
}

TEST(RichTextHTMLTest, OneParagraphElementPerParagraphInOrder) {
    // The font name carries quotes and a closing style tag, and the body carries text that looks
    // like tags, to test escaping in the style sheet and in the markup.
    const RichText text = readRichText(
        R"({\rtf1\ansi{\fonttbl{\f0 Gill "Sans" </style>;}}{\colortbl;\red0\green128\blue255;})"
        R"(\f0\fs28 <p> & "quotes"\par\par\qc{\b\cf1 bold}\line x\par\pard <pre> last})");
    const std::string page = rich_text::writeHTML(text);
    // The first paragraph tag in the page must be the one with class p1, so nothing earlier, the
    // style sheet included, may contain such a tag.
    EXPECT_EQ(page.find("<p "), page.find("<p class=\"p1\">"));
    std::vector<std::string> paragraphs;
    // Searching for "<p" without a space would also catch an unescaped <pre>, which would then add
    // an entry to the list. The 4 is the length of "</p>".
    for (std::size_t at = page.find("<p"); at != std::string::npos; at = page.find("<p", at + 1)) {
        paragraphs.push_back(page.substr(at, page.find("</p>", at) + 4 - at));
    }
    // Paragraphs with equal styles share a class: after \pard the last one is back at p1. An empty
    // paragraph holds a bare <br>, and the line break lands in the span of the run that follows
    // it.
    EXPECT_EQ(paragraphs,
              (std::vector<std::string>{
                  R"(<p class="p1"><span class="s1">&lt;p&gt; &amp; &quot;quotes&quot;</span></p>)",
                  R"(<p class="p1"><br></p>)",
                  R"(<p class="p2"><span class="s2">bold</span><span class="s1"><br>x</span></p>)",
                  R"(<p class="p1"><span class="s1">&lt;pre&gt; last</span></p>)",
              }));
    EXPECT_NE(page.find("p.p2 {margin:0.0px 0.0px 0.0px 0.0px;text-align:center}"), std::string::npos);
    // Quotes and angle brackets are removed from the family name; left in, they could end the CSS
    // string or the style element early.
    EXPECT_NE(page.find("span.s1 {font-family:'Gill Sans /style';font-size:14.0px}"), std::string::npos);
    EXPECT_NE(page.find("span.s2 {font-family:'Gill Sans /style';font-size:14.0px;font-weight:bold;color:#0080ff}"),
              std::string::npos);
    EXPECT_EQ(page.find("</head>"), page.rfind("</head>"));
    EXPECT_EQ(rich_text::writeHTML(RichText{}).find("<p"), std::string::npos);
}

// Given a list item, puts a label run before the text, such as "2.\t" for number 2, marked by the
// final true. The label is the plain number whatever the item's format, so bullets and letters get
// digits too. The indent of -18 gives the label its width in the HTML.
RichParagraph richParagraph(const std::string& text, std::optional<RichListItem> list = std::nullopt) {
    RichParagraph paragraph;
    if (list) {
        paragraph.style.list = list;
        paragraph.style.firstLineIndent = -18;
        paragraph.runs.push_back({std::to_string(list->number) + ".\t", RichRunStyle(), std::nullopt, true});
    }
    paragraph.runs.push_back({text, RichRunStyle()});
    return paragraph;
}

// Page breaks reach the HTML only when asked for, as a rule of the paragraph's own class.
TEST(RichTextHTMLTest, PageBreaksBecomeBreakRulesOnlyWhenAsked) {
    RichText text;
    text.blocks.push_back(RichBlock{richParagraph("first")});
    RichParagraph broken = richParagraph("second");
    broken.style.pageBreakBefore = true;
    text.blocks.push_back(RichBlock{broken});
    const std::string plain = rich_text::writeHTML(text);
    EXPECT_EQ(plain.find("break-before"), std::string::npos);
    // Leaving out the options must give the same page as passing default ones.
    EXPECT_EQ(plain, rich_text::writeHTML(text, nullptr, {}));
    const std::string paged = rich_text::writeHTML(text, nullptr, {.pageBreaks = true});
    EXPECT_NE(paged.find("p.p2 {margin:0.0px 0.0px 0.0px 0.0px;break-before:page}"), std::string::npos) << paged;
    EXPECT_NE(paged.find(R"(<p class="p1"><span class="s1">first</span></p>)"), std::string::npos);
    // The two paragraphs differ only in the page break, and that alone is enough to give the
    // second its own class.
    EXPECT_NE(paged.find(R"(<p class="p2"><span class="s1">second</span></p>)"), std::string::npos);
    // First and last match coincide, so the rule is written once.
    EXPECT_EQ(paged.find("break-before"), paged.rfind("break-before"));
}

RichTable::Cell richCell(std::vector<std::string> texts) {
    RichTable::Cell cell;
    for (const std::string& text : texts) cell.blocks.push_back({richParagraph(text)});
    return cell;
}

// A table whose second cell holds a table of its own, between two paragraphs.
RichText richTableText() {
    RichTable inner;
    inner.columnWidths = {40};
    inner.rows.push_back({{richCell({"inner"})}});
    RichTable::Cell holder = richCell({"holder"});
    holder.blocks.push_back({std::move(inner)});
    // Cells carry their own column. This one spans two rows, so the second row lists just b1 and
    // leaves column 1 covered.
    holder.column = 1;
    holder.rowSpan = 2;
    holder.shading = RichColor{0, 255, 0};
    holder.borders.top = {1.5, RichColor{255, 0, 0}};
    RichTable outer;
    outer.columnWidths = {100, 100};
    outer.rows.push_back({{richCell({"a1", "a1 again"}), std::move(holder)}});
    outer.rows.push_back({{richCell({"b1"})}});
    outer.rows[0].header = true;
    RichText text;
    text.append(richParagraph("before"));
    text.blocks.push_back({std::move(outer)});
    text.append(richParagraph("after"));
    return text;
}

TEST(RichTextTest, ParagraphsOfTablesComeInDocumentOrder) {
    const RichText text = richTableText();
    EXPECT_EQ(paragraphTexts(text),
              (std::vector<std::string>{"before", "a1", "a1 again", "holder", "inner", "b1", "after"}));
    // The last paragraph gets a newline as well, unlike RTF text that stops without \par.
    EXPECT_EQ(text.plainText(), "before\na1\na1 again\nholder\ninner\nb1\nafter\n");
}

TEST(RichTextHTMLTest, TablesHoldTheirCellsBlocks) {
    const std::string page = rich_text::writeHTML(richTableText());
    const std::size_t table = page.find("<table class=\"t1\">");
    const std::size_t nested = page.find("<table class=\"t2\">");
    ASSERT_NE(table, std::string::npos);
    ASSERT_NE(nested, std::string::npos);
    // A missing text would give npos, the largest value, and fail the comparison.
    EXPECT_LT(page.find(">before<"), table);
    EXPECT_LT(page.find("</table>\n<p"), page.find(">after<"));
    EXPECT_NE(page.find("<colgroup><col style=\"width:100.0px\"><col style=\"width:100.0px\"></colgroup>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"c2\" rowspan=\"2\">"), std::string::npos);
    EXPECT_NE(page.find("td.c2 {vertical-align:top;padding:0.0px 0.0px 0.0px 0.0px;border-top:1.5px solid "
                        "#ff0000;background-color:#00ff00}"),
              std::string::npos);
    // The table's width is the sum of its columns: 100 + 100.
    EXPECT_NE(page.find("table.t1 {border-collapse:collapse;table-layout:fixed;width:200.0px;margin-left:0.0px}"),
              std::string::npos);
    // Still one <p> per paragraph, in order.
    std::vector<std::string> texts;
    for (std::size_t at = page.find("<p "); at != std::string::npos; at = page.find("<p ", at + 1)) {
        // Steps from the paragraph to its span and past the "> that closes the opening tag. This
        // relies on each paragraph here having a single run.
        const std::size_t start = page.find("\">", page.find("<span", at)) + 2;
        texts.push_back(page.substr(start, page.find("</span>", start) - start));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"before", "a1", "a1 again", "holder", "inner", "b1", "after"}));
}

TEST(RichTextHTMLTest, ListItemsNestByLevelAndKeepTheirLabels) {
    using Format = RichListItem::Format;
    RichText text;
    text.append(richParagraph("intro"));
    // Items sharing the first value, 7, form one list, and the second is the nesting level. The
    // item with 8 starts a new list right after it.
    text.append(richParagraph("one", RichListItem{7, 0, Format::decimal, 1}));
    text.append(richParagraph("one a", RichListItem{7, 1, Format::lowerLetter, 1}));
    text.append(richParagraph("two", RichListItem{7, 0, Format::decimal, 2}));
    text.append(richParagraph("dot", RichListItem{8, 0, Format::bullet, 1}));
    text.append(richParagraph("outro"));
    const std::string page = rich_text::writeHTML(text);
    std::string body = page.substr(page.find("<body>"));
    // Only the structure: tags without their attributes, the texts of the spans.
    std::string shape;
    for (std::size_t at = 0; at < body.size();) {
        if (body[at] == '<') {
            const std::size_t end = body.find('>', at);
            std::string tag = body.substr(at, end - at + 1);
            const std::size_t space = tag.find(' ');
            if (space != std::string::npos) tag = tag.substr(0, space) + ">";
            // Span, body and html tags are dropped, while the text between them stays in the
            // shape.
            if (tag != "<span>" && tag != "</span>" && tag != "<body>" && tag != "</body>" && tag != "</html>")
                shape += tag;
            at = end + 1;
        } else {
            if (body[at] != '\n') shape.push_back(body[at]);
            ++at;
        }
    }
    // The nested list sits inside the <li> of its parent item, which closes before "two" continues
    // the outer list.
    EXPECT_EQ(shape,
              "<p>intro</p><ol><li><p>1.\tone</p><ol><li><p>1.\tone a</p></li></ol></li><li><p>2.\ttwo</p></li>"
              "</ol><ul><li><p>1.\tdot</p></li></ul><p>outro</p>");
    EXPECT_NE(page.find("<li value=\"2\">"), std::string::npos);
    // Browser markers are turned off because the labels are already in the text; otherwise items
    // would show two.
    EXPECT_NE(page.find("ol, ul {list-style-type:none;margin:0;padding:0}"), std::string::npos);
    // The label keeps the width of the hanging indent.
    EXPECT_NE(page.find(";display:inline-block;min-width:18.0px}"), std::string::npos);
}

TEST(RichTextHTMLTest, PicturesAreImagesBesideThePageOrInIt) {
    auto data = std::make_shared<const Bytes>(toBytes("\x89PNG picture"));
    RichParagraph paragraph;
    paragraph.runs.push_back({"\uFFFC", RichRunStyle(), RichPicture{data, "png", 144, 72, "A \"quoted\" boat"}, false});
    paragraph.runs.push_back({"\uFFFC", RichRunStyle(), RichPicture{data, "png", 10, 10, ""}, false});
    // No data, so this picture must not add an attachment.
    paragraph.runs.push_back({"\uFFFC", RichRunStyle(), RichPicture{nullptr, "emf", 50, 20, "Chart"}, false});
    RichText text;
    text.append(paragraph);

    std::vector<rich_text::HTMLAttachment> attachments;
    const std::string page = rich_text::writeHTML(text, &attachments);
    ASSERT_EQ(attachments.size(), 1u);  // one file, shown twice
    EXPECT_EQ(attachments[0].name, "picture-1.png");
    // Compares the shared pointers, so the attachment has to hold the same buffer and not a copy.
    EXPECT_EQ(attachments[0].data, data);
    EXPECT_NE(page.find("<img src=\"picture-1.png\" style=\"width:144.0px;height:72.0px\" alt=\"A &quot;quoted&quot; "
                        "boat\">"),
              std::string::npos);
    EXPECT_NE(page.find("<img src=\"picture-1.png\" style=\"width:10.0px;height:10.0px\" alt=\"\">"),
              std::string::npos);
    // A picture without its file is a grey box of its extent, holding its text.
    EXPECT_NE(page.find(">Chart</span>"), std::string::npos);
    EXPECT_NE(page.find("background-color:#d9d9d9;color:#404040;width:50.0px;height:20.0px}"), std::string::npos);

    // Without an attachment list the bytes go into the page as base64. The 12 bytes encode to
    // exactly 16 characters, so the quote follows without padding.
    const std::string inline_ = rich_text::writeHTML(text);
    EXPECT_NE(inline_.find("<img src=\"data:image/png;base64,iVBORyBwaWN0dXJl\""), std::string::npos);
}

TEST(RichTextHTMLTest, RunsShowStrikethroughHighlightsAndExactLineHeights) {
    RichParagraph paragraph = richParagraph("marked");
    paragraph.runs[0].style.strikethrough = true;
    paragraph.runs[0].style.underline = true;
    paragraph.runs[0].style.highlight = RichColor{255, 255, 0};
    paragraph.style.lineSpacingRule = RichParagraphStyle::LineSpacing::exactly;
    paragraph.style.lineSpacing = 24;
    RichText text;
    text.append(paragraph);
    const std::string page = rich_text::writeHTML(text);
    // Both lines must share one text-decoration declaration, as a second one would override the
    // first.
    EXPECT_NE(page.find("font-size:12.0px;text-decoration:underline line-through;background-color:#ffff00}"),
              std::string::npos);
    // An exact spacing becomes a fixed length, not a multiple of the font size.
    EXPECT_NE(page.find("p.p1 {margin:0.0px 0.0px 0.0px 0.0px;line-height:24.0px}"), std::string::npos);
}

}  // namespace
}  // namespace quillary
