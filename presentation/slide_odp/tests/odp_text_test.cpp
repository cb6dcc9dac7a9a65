/*
 * Checks how the text of an ODP page turns into paragraphs, runs, a byte count and warnings.
 * Nearly every case wraps a markup fragment in a text box, builds a whole package in memory, opens
 * it and reads page 0, then compares the resulting slide. Input that has to fail is compared by
 * the SlideError it throws, so both the kind of refusal and its wording matter. The last case goes
 * without a package and drives the page parser directly. Cases share only constants and helpers,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_odp/odp_document.h"
#include "presentation/slide_odp/odp_page_parser.h"
#include "presentation/slide_odp/tests/odp_test_package.h"

namespace quillary::slides::odp_text_test {
namespace {

using namespace odp_test;

const std::string styleReferenceMessage = "文字style参照は原本とstyle索引に保持します";

// The first page read with `options` from a document opened with the standard ones, so that a
// tight limit meets the page text and not the package.
ODPPageRead readWith(const ODPPackage& package, const ReadOptions& options = {}) {
    return openDocument(package.build(), {}).readPage(0, options);
}

// A package whose first page holds one text box with `content`.
ODPPackage textBoxPackage(const std::string& content, const std::string& contentStyles = "") {
    // The styles given here become automatic styles of content.xml. A case that needs a common
    // style sets `styles` on the returned package, which puts it into styles.xml instead.
    ODPPackage package;
    package.contentStyles = contentStyles;
    package.presentation = plainPage(textBox(content));
    return package;
}

// The result is a reference into `read`. A temporary may be passed only when the body is used
// within the same full expression; otherwise the read result has to be kept in a variable.
const TextBody& bodyOf(const ODPPageRead& read) {
    const Element& element = read.result.slide.elements.at(0);
    EXPECT_TRUE(element.text);
    return *element.text;
}

// Keeps the boundaries between runs, which plain text would hide, and leaves out style and link.
std::vector<std::string> runTexts(const Paragraph& paragraph) {
    std::vector<std::string> texts;
    for (const TextRun& run : paragraph.runs) texts.push_back(run.text);
    return texts;
}

// The empty parent is passed only to reach the last argument. Family stays open because paragraph
// styles and span styles both carry text properties.
std::string textStyleElement(const std::string& name, const std::string& family, const std::string& properties) {
    return styleElement(name, family, properties, "", "style:text-properties");
}

TEST(ODPTextTest, SpacesTabsAndLineBreaksAreRunsOfTheirOwn) {
    ODPPageRead read = readWith(textBoxPackage("<text:p>Hello<text:s text:c=\"3\"/>World</text:p>"));
    const Paragraph& paragraph = bodyOf(read).paragraphs.at(0);
    EXPECT_EQ(runTexts(paragraph), (std::vector<std::string>{"Hello", "   ", "World"}));
    // 5 letters, 3 spaces and 5 letters make 13.
    EXPECT_EQ(read.textBytes, 13);
    EXPECT_TRUE(read.result.warnings.empty());
    // A paragraph without a style name leaves all three styles at their defaults.
    EXPECT_EQ(paragraph.style, ParagraphStyle{});
    EXPECT_EQ(paragraph.defaultTextStyle, TextStyle{});
    EXPECT_EQ(paragraph.endTextStyle, TextStyle{});

    read = readWith(textBoxPackage("<text:p>a<text:s/>b<text:tab/>c<text:line-break/>\xe3\x81\x82</text:p>"));
    EXPECT_EQ(runTexts(bodyOf(read).paragraphs.at(0)),
              (std::vector<std::string>{"a", " ", "b", "\t", "c", "\n", "\xe3\x81\x82"}));
    // The budget counts UTF-8 bytes and not characters: the six single-byte runs give 6 and the
    // one Japanese character adds 3.
    EXPECT_EQ(read.textBytes, 9);
}

TEST(ODPTextTest, SpaceCountsAreWholeNumbersWithinTheLimits) {
    // Zero, a sign without digits, surrounding blanks, fractions, exponents and a number too large
    // for 64 bits all end in the same limit error, not in a default of one space.
    for (const std::string count : {"0", "-2", "x", "", "3.0", " 3", "3 ", "1e2", "99999999999999999999", "+"}) {
        SCOPED_TRACE(count);
        const ODPPackage package = textBoxPackage("<text:p>a<text:s text:c=\"" + count + "\"/></text:p>");
        EXPECT_EQ(slideErrorOf([&] { readWith(package); }), SlideError::limitExceeded("ODP text:s"));
    }
    // A leading plus sign is accepted when digits follow it.
    EXPECT_EQ(runTexts(bodyOf(readWith(textBoxPackage("<text:p><text:s text:c=\"+2\"/></text:p>"))).paragraphs.at(0)),
              (std::vector<std::string>{"  "}));

    // A count beyond maxPartBytes fails before anything is made, however large.
    ReadOptions options;
    // From here on the tests use a limit small enough to count by hand. A count of 11 is over 10
    // by itself, so the error names text:s and not the expanded text.
    options.limits.maxPartBytes = 10;
    EXPECT_EQ(slideErrorOf([&] { readWith(textBoxPackage("<text:p><text:s text:c=\"11\"/></text:p>"), options); }),
              SlideError::limitExceeded("ODP text:s"));
    // The largest count allowed, after one byte: the paragraph limit stops it before any space is made.
    EXPECT_EQ(slideErrorOf([&] { readWith(textBoxPackage("<text:p>a<text:s text:c=\"134217728\"/></text:p>")); }),
              SlideError::limitExceeded("ODP展開文字数"));

    // The paragraph's runs hold 8 bytes: 3 more spaces pass maxPartBytes, 2 use up the page.
    const std::string eight = "<text:p>abcd<text:tab/>efg";
    // The count of 3 is itself within the limit of 10. It is the sum, 8 + 3 = 11, that fails,
    // hence the different message.
    EXPECT_EQ(slideErrorOf([&] { readWith(textBoxPackage(eight + "<text:s text:c=\"3\"/></text:p>"), options); }),
              SlideError::limitExceeded("ODP展開文字数"));
    // 8 + 2 = 10 meets the limit exactly and passes, so the limit is inclusive.
    EXPECT_EQ(readWith(textBoxPackage(eight + "<text:s text:c=\"2\"/></text:p>"), options).textBytes, 10);
    // The second paragraph holds one byte, far below the paragraph limit. Only the page total, 10
    // + 1 = 11, can refuse it.
    EXPECT_EQ(slideErrorOf([&] {
                  readWith(textBoxPackage(eight + "<text:s text:c=\"2\"/></text:p><text:p>x</text:p>"), options);
              }),
              SlideError::limitExceeded("ODP表示文字の展開予算"));
    // The paragraph limit counts one paragraph; the page budget counts them all.
    options.limits.maxExpandedBytes = 100;
    // The paragraphs hold 8 and 3 bytes, each within 10, but together 11. With maxExpandedBytes at
    // 100, the refusal shows that maxPartBytes also caps the page.
    EXPECT_EQ(slideErrorOf([&] {
                  readWith(textBoxPackage("<text:p>abcdefgh</text:p><text:p><text:s text:c=\"3\"/></text:p>"), options);
              }),
              SlideError::limitExceeded("ODP表示文字の展開予算"));
    // With both limits at 100 the same 11 bytes are read, which confirms that nothing else in the
    // markup was refused.
    options.limits.maxPartBytes = 100;
    EXPECT_EQ(
        readWith(textBoxPackage("<text:p>abcdefgh</text:p><text:p><text:s text:c=\"3\"/></text:p>"), options).textBytes,
        11);
}

TEST(ODPTextTest, ThePageTextBudgetIsTheSmallerLimit) {
    ReadOptions options;
    // Here maxExpandedBytes is the smaller of the two limits, the reverse of the case above.
    options.limits.maxExpandedBytes = 5;
    // The first package holds 3 + 3 = 6 bytes and the second 3 + 2 = 5. The break between two
    // paragraphs costs nothing, or the second would come to 6 and fail as well.
    const ODPPackage six = textBoxPackage("<text:p>abc</text:p><text:p>d<text:tab/>f</text:p>");
    const ODPPackage five = textBoxPackage("<text:p>abc</text:p><text:p>d<text:line-break/></text:p>");
    EXPECT_EQ(slideErrorOf([&] { readWith(six, options); }), SlideError::limitExceeded("ODP表示文字の展開予算"));
    EXPECT_EQ(readWith(five, options).textBytes, 5);

    // Shapes, opaque elements and notes share it.
    ODPPackage package;
    package.presentation = plainPage(
        "<draw:rect svg:x=\"0cm\" svg:y=\"0cm\" svg:width=\"1cm\" svg:height=\"1cm\"><text:p>ab</text:p>"
        "</draw:rect><draw:custom-shape><text:p>cd</text:p></draw:custom-shape>"
        "<presentation:notes><text:p>ef</text:p></presentation:notes>");
    // Each of the three texts has 2 bytes and would fit alone. The total passes 5 only if the
    // rectangle, the custom shape and the notes are all counted.
    EXPECT_EQ(slideErrorOf([&] { readWith(package, options); }), SlideError::limitExceeded("ODP表示文字の展開予算"));
    options.limits.maxExpandedBytes = 6;
    EXPECT_EQ(readWith(package, options).textBytes, 6);
}

// Walks nested spans: "a" has P1 alone, "b" adds T1, "c" adds T2 on top of T1, and "d" is back to
// P1 because a span's formatting ends with the span.
TEST(ODPTextTest, DirectFormattingFromTheOwnAutomaticStyleOnly) {
    const std::string styles =
        styleElement("P1", "paragraph", "fo:font-size=\"24pt\" fo:language=\"ja\"", "", "style:text-properties") +
        textStyleElement("T1", "text", "fo:font-weight=\"bold\" fo:language=\"en\" fo:font-family=\"Noto Sans\"") +
        textStyleElement("T2", "text", "fo:font-style=\"italic\" fo:color=\"#336699\" fo:font-size=\"10pt\"");
    const ODPPageRead read =
        readWith(textBoxPackage("<text:p text:style-name=\"P1\">a<text:span text:style-name=\"T1\">b"
                                "<text:span text:style-name=\"T2\">c</text:span></text:span>d</text:p>",
                                styles));
    const std::vector<TextRun>& runs = bodyOf(read).paragraphs.at(0).runs;
    // Stops the test here when the count is wrong, since the lines below index the runs directly.
    ASSERT_EQ(runs.size(), 4U);

    TextStyle paragraph;
    paragraph.font.size = 24;
    paragraph.language = "ja";
    EXPECT_EQ(runs[0].style, paragraph);
    EXPECT_EQ(runs[3].style, paragraph);

    // A span's family, size, weight, slant and colour win; its language never does.
    TextStyle bold = paragraph;
    // Starts from the paragraph's style, so size 24 and language "ja" must survive although T1
    // says "en".
    bold.bold = true;
    bold.font.family = "Noto Sans";
    EXPECT_EQ(runs[1].style, bold);
    TextStyle inner = bold;
    inner.italic = true;
    inner.color = Color::rgb("336699");
    // The innermost size replaces the paragraph's 24, while weight and family still come from the
    // outer span.
    inner.font.size = 10;
    EXPECT_EQ(runs[2].style, inner);

    // One style-reference warning per element name, with the count of its references.
    ASSERT_EQ(read.result.warnings.size(), 2U);
    EXPECT_EQ(read.result.warnings[0].element, "p");
    EXPECT_EQ(read.result.warnings[0].message, styleReferenceMessage);
    EXPECT_EQ(read.result.warnings[0].code, SlideWarning::Code::uninterpretedFormatting);
    // The warning is tied to an element name and not to one particular element of the slide.
    EXPECT_EQ(read.result.warnings[0].elementID, std::nullopt);
    EXPECT_EQ(read.result.warnings[1].element, "span");
    // T1 and T2 are named by two separate spans, which merge into one entry.
    EXPECT_EQ(read.result.warnings[1].count, 2);

    // A common style named by the paragraph is not applied, and a style that does not exist
    // only warns.
    ODPPackage package = textBoxPackage(
        "<text:p text:style-name=\"Outline\">a</text:p>"
        "<text:p text:style-name=\"Missing\">b</text:p>");
    package.styles = textStyleElement("Outline", "paragraph", "fo:font-size=\"30pt\"");
    // Kept in a variable because the loop below walks paragraphs that live inside it.
    const ODPPageRead named = readWith(package);
    for (const Paragraph& p : bodyOf(named).paragraphs) EXPECT_EQ(p.runs.at(0).style, TextStyle{});
    ASSERT_EQ(named.result.warnings.size(), 1U);
    // The reference to the existing "Outline" and the one to the absent "Missing" fall into the
    // same entry, so the count does not tell them apart.
    EXPECT_EQ(named.result.warnings[0].count, 2);
}

TEST(ODPTextTest, WeightsSlantsAndSizes) {
    // The expected values are optional because "not set" differs from an explicit "normal", which
    // gives false. Every row checks all three fields, so it also shows that one property leaves
    // the others alone.
    struct Case {
        std::string properties;
        std::optional<bool> bold;
        std::optional<bool> italic;
        std::optional<double> size;
    };
    // A numeric weight such as 700 and the slant "oblique" are left unset and not rounded to bold
    // or italic. A length is converted to points at 72 to the inch, so 0.5in gives 36. A
    // percentage has no absolute value here and stays unset.
    const std::vector<Case> cases{
        {"fo:font-weight=\"700\"", std::nullopt, std::nullopt, std::nullopt},
        {"fo:font-weight=\"normal\"", false, std::nullopt, std::nullopt},
        {"fo:font-style=\"oblique\"", std::nullopt, std::nullopt, std::nullopt},
        {"fo:font-style=\"normal\"", std::nullopt, false, std::nullopt},
        {"fo:font-size=\"0.5in\"", std::nullopt, std::nullopt, 36},
        {"fo:font-size=\"120%\"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        const ODPPageRead read = readWith(textBoxPackage("<text:p text:style-name=\"P1\">a</text:p>",
                                                         textStyleElement("P1", "paragraph", c.properties)));
        const TextStyle& style = bodyOf(read).paragraphs.at(0).runs.at(0).style;
        EXPECT_EQ(style.bold, c.bold);
        EXPECT_EQ(style.italic, c.italic);
        EXPECT_EQ(style.font.size, c.size);
    }

    // A relative size warns first; the style reference of the same element adds to its count.
    const ODPPageRead relative = readWith(textBoxPackage("<text:p text:style-name=\"P1\">a</text:p>",
                                                         textStyleElement("P1", "paragraph", "fo:font-size=\"120%\"")));
    // Two different messages for the same element name end up in one entry, which keeps the first
    // message.
    ASSERT_EQ(relative.result.warnings.size(), 1U);
    EXPECT_EQ(relative.result.warnings[0].message, "相対font-sizeは未解決です");
    EXPECT_EQ(relative.result.warnings[0].count, 2);

    // Unlike an unknown weight or a percentage, these values make the whole read fail: a size of
    // zero or less, a unit that is not accepted, and a colour with five hex digits. They sit on a
    // span's style, so the check covers spans as well as paragraphs.
    const std::vector<std::pair<std::string, SlideError>> failures{
        {"fo:font-size=\"0pt\"", SlideError::corruptedPackage("不正なODP文字サイズ")},
        {"fo:font-size=\"-2pt\"", SlideError::corruptedPackage("不正なODP文字サイズ")},
        {"fo:font-size=\"12px\"", SlideError::corruptedPackage("不正または未対応のODF長さ: 12px")},
        {"fo:color=\"#33669\"", SlideError::corruptedPackage("不正なODP色")},
    };
    for (const auto& [properties, error] : failures) {
        SCOPED_TRACE(properties);
        const ODPPackage package = textBoxPackage("<text:p><text:span text:style-name=\"T1\">a</text:span></text:p>",
                                                  textStyleElement("T1", "text", properties));
        EXPECT_EQ(slideErrorOf([&] { readWith(package); }), error);
    }
}

TEST(ODPTextTest, Links) {
    const ODPPageRead read = readWith(textBoxPackage(
        "<text:p><text:a xlink:href=\"#Slide 2\">to slide</text:a><text:a xlink:href=\"https://example.com/a%20b\">"
        "web <text:a xlink:href=\"#inner\">inner</text:a></text:a> plain</text:p>"));
    const std::vector<TextRun>& runs = bodyOf(read).paragraphs.at(0).runs;
    ASSERT_EQ(runs.size(), 4U);
    // The leading "#" marks a slide target and is stripped; the rest is the slide's name.
    EXPECT_EQ(runs[0].link, Link::slide("Slide 2"));
    // An external address is kept as written, with "%20" not decoded.
    EXPECT_EQ(runs[1].link, Link::external("https://example.com/a%20b"));
    // In nested links the inner one wins for its own text. The text after both has no link.
    EXPECT_EQ(runs[2].link, Link::slide("inner"));
    EXPECT_EQ(runs[3].link, std::nullopt);
    EXPECT_TRUE(read.result.warnings.empty());

    // A link without a target is treated as a damaged package and does not fall back to plain
    // text.
    EXPECT_EQ(slideErrorOf([&] { readWith(textBoxPackage("<text:p><text:a>x</text:a></text:p>")); }),
              SlideError::corruptedPackage("ODPリンク参照がありません"));
}

TEST(ODPTextTest, ListsBecomePlainParagraphs) {
    const ODPPageRead read = readWith(textBoxPackage(
        "<text:list><text:list-item><text:p>one</text:p></text:list-item><text:list-item><text:h>dropped</text:h>"
        "<text:list><text:list-item><text:p>two</text:p></text:list-item></text:list></text:list-item></text:list>"));
    // The nested list is flattened into the same sequence of paragraphs, and the heading inside a
    // list item is left out.
    EXPECT_EQ(bodyOf(read).plainText(), "one\ntwo");
    // The outer and the nested list share one warning. The dropped heading adds none of its own.
    ASSERT_EQ(read.result.warnings.size(), 1U);
    EXPECT_EQ(read.result.warnings[0].code, SlideWarning::Code::uninterpretedFormatting);
    EXPECT_EQ(read.result.warnings[0].element, "list");
    EXPECT_EQ(read.result.warnings[0].message, "listの箇条書き書式を保持します");

    // Headings are paragraphs; other content of a text box is warned about and not read.
    const ODPPageRead mixed =
        readWith(textBoxPackage("<text:h>title</text:h>between<draw:frame><text:p>no</text:p></draw:frame>"));
    // The loose text "between" disappears without a warning; only the frame is reported.
    EXPECT_EQ(bodyOf(mixed).plainText(), "title");
    ASSERT_EQ(mixed.result.warnings.size(), 1U);
    EXPECT_EQ(mixed.result.warnings[0].code, SlideWarning::Code::unsupportedContent);
    EXPECT_EQ(mixed.result.warnings[0].element, "frame");
    EXPECT_EQ(mixed.result.warnings[0].message, "未対応テキスト内容を原本に保持します");
    // Content that is not read costs no budget: only the 5 bytes of "title" are counted.
    EXPECT_EQ(mixed.textBytes, 5);
}

TEST(ODPTextTest, InlineElementsOutsideTheModel) {
    const ODPPageRead read = readWith(
        textBoxPackage("<text:p>a<draw:frame><draw:text-box><text:p>hidden</text:p></draw:text-box></draw:frame>"
                       "<text:bookmark-start text:name=\"m\"/>b<text:page-number>3</text:page-number></text:p>"));
    // A frame inside a paragraph loses its text, whereas an unsupported text element such as
    // page-number still gives its displayed text, here "3".
    EXPECT_EQ(runTexts(bodyOf(read).paragraphs.at(0)), (std::vector<std::string>{"a", "b", "3"}));
    EXPECT_EQ(read.textBytes, 3);
    std::vector<std::string> warnings;
    // Joining element and message lets one comparison check the order as well, which follows the
    // document.
    for (const SlideWarning& warning : read.result.warnings)
        warnings.push_back(warning.element + " " + warning.message);
    EXPECT_EQ(warnings, (std::vector<std::string>{"frame 未知inlineを原本に保持します",
                                                  "bookmark-start 未対応inlineの表示文字だけを投影します",
                                                  "page-number 未対応inlineの表示文字だけを投影します"}));
}

TEST(ODPTextTest, Alignment) {
    // "start" and "end" map to left and right. Matching is case-sensitive, so "Center" is as
    // unknown as "inside" and leaves the alignment unset.
    const std::vector<std::pair<std::string, std::optional<TextAlignment>>> cases{
        {"left", TextAlignment::left},   {"start", TextAlignment::left}, {"center", TextAlignment::center},
        {"right", TextAlignment::right}, {"end", TextAlignment::right},  {"justify", TextAlignment::justified},
        {"inside", std::nullopt},        {"Center", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        const ODPPageRead read = readWith(textBoxPackage(
            "<text:p text:style-name=\"P1\">a</text:p>",
            styleElement("P1", "paragraph", "fo:text-align=\"" + value + "\"", "", "style:paragraph-properties")));
        EXPECT_EQ(bodyOf(read).paragraphs.at(0).style.alignment, expected);
    }

    // Alignment a paragraph inherits from a common style stays out of the model.
    ODPPackage package = textBoxPackage(
        "<text:p text:style-name=\"P1\">a</text:p>",
        styleElement("P1", "paragraph", "fo:margin-top=\"0cm\"", "Centred", "style:paragraph-properties"));
    package.styles = styleElement("Centred", "paragraph", "fo:text-align=\"end\"", "", "style:paragraph-properties");
    // Following the parent would give right alignment, from "end".
    EXPECT_EQ(bodyOf(readWith(package)).paragraphs.at(0).style.alignment, std::nullopt);
}

// The archive and the style index are both empty, so nothing but the arguments can influence the
// result.
TEST(ODPTextTest, ParserOperationsOnTheirOwn) {
    const ODPStyleIndex styles;
    ODPPageParser parser(PackageArchive(), styles, ReadOptions{}, "slide", {});
    // The span is the root of its own text and therefore has to declare the namespaces itself. Its
    // style "x" is not in the index, which gives a default style and no error.
    const MarkupNodePtr span = parseXML("<text:span " + namespaces + " text:style-name=\"x\">a<text:s/></text:span>");
    EXPECT_EQ(parser.textStyle(*span), TextStyle{});
    ODPPageParser::ParagraphRuns runs;
    parser.appendRuns(*span, TextStyle{}, Link::external("l"), runs);
    // "a" and one space make 2 bytes. They are added both to the paragraph's runs and to the
    // parser's own total, which is checked below.
    EXPECT_EQ(runs.bytes, 2);
    ASSERT_EQ(runs.runs.size(), 2U);
    EXPECT_EQ(runs.runs[1].link, Link::external("l"));
    EXPECT_EQ(parser.textBytes(), 2);

    // Keys join namespace and local name with "|". The bare "color" entry is a decoy that the
    // lookup must not pick.
    ODPProperties properties{{"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0|color", "#000000"},
                             {"color", "#ffffff"}};
    EXPECT_EQ(foProperty("color", properties), "#000000");
    EXPECT_EQ(foProperty("font-size", properties), std::nullopt);
}

}  // namespace
}  // namespace quillary::slides::odp_text_test
