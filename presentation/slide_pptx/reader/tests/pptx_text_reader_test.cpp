/*
 * Checks how a PPTXReader turns DrawingML text markup into styles, paragraphs, runs, fields and
 * links, working up from single property elements to whole text bodies. Fragments are parsed from
 * strings and handed to the matching read method, then both the value and the findings are
 * compared. Findings record markup that is kept without being interpreted, and they accumulate in
 * the reader, so table-driven tests build a new reader for each case. Other tests reuse one
 * reader, where the order of reads decides what a later findings check sees.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_text_reader_test {
namespace {

// The finding text shared by the readers of runs, paragraphs, lists and bodies for elements they
// do not interpret.
const std::string kKept = "未対応の要素を原本に保持します";

// Wraps the children in a txBody element, so callers write just its contents. With the default
// empty map no r:id resolves; tests of links pass the map of the slide.
TextBody readBody(const PPTXReader& reader, const std::string& children,
                  const RelationshipMap& relationships = RelationshipMap()) {
    return reader.readTextBody(*fragment("<p:txBody>" + children + "</p:txBody>"), relationships, kSlidePart);
}

// Each row pairs attributes with the complete expected style, so a property set by mistake fails
// the case as surely as a missing one.
TEST(PPTXRunProperties, ValuesAndWarnings) {
    struct Case {
        std::string attributes;
        TextStyle style;
        std::vector<Finding> warnings;
    };
    // Passing nullopt gives a style that states no size, which is what an unreadable sz must
    // produce.
    auto sized = [](std::optional<double> size) {
        TextStyle style;
        style.font.size = size;
        return style;
    };
    // Starts from a default style and lets the callback change it, so a case names just the
    // properties that should be set.
    auto with = [](auto set) {
        TextStyle style;
        set(style);
        return style;
    };
    // Sizes are in hundredths of a point, so 1800 gives 18. Text that is no number is dropped
    // silently, while 1e400, a number too large for a double, is dropped with a finding. Flags
    // accept words as well as digits: \"off\" is false and \"yes\" is true, unlike the merge flags
    // of table cells. A double underline is reduced to a plain one, and the finding records the
    // loss. The dirty and smtClean attributes are ignored without a finding, whereas spc and kern
    // are reported.
    const Case cases[] = {
        {"sz=\"1800\"", sized(18), {}},
        {"sz=\"big\"", sized(std::nullopt), {}},
        {"sz=\"1e400\"", sized(std::nullopt), {formatting("rPr", kKept)}},
        {"b=\"off\" i=\"yes\"",
         with([](TextStyle& s) {
             s.bold = false;
             s.italic = true;
         }),
         {}},
        {"b=\"1\" i=\"false\"",
         with([](TextStyle& s) {
             s.bold = true;
             s.italic = false;
         }),
         {}},
        {"u=\"dbl\"",
         with([](TextStyle& s) { s.underline = true; }),
         {formatting("rPr", "下線の種類を原本で保持します")}},
        {"u=\"sng\"", with([](TextStyle& s) { s.underline = true; }), {}},
        {"u=\"none\"", with([](TextStyle& s) { s.underline = false; }), {}},
        {"lang=\"ja-JP\" dirty=\"0\" smtClean=\"0\"", with([](TextStyle& s) { s.language = "ja-JP"; }), {}},
        // Attribute warnings come in document order.
        {"spc=\"100\" kern=\"1200\"",
         TextStyle{},
         {formatting("spc", "未対応の文字属性を原本で保持します"),
          formatting("kern", "未対応の文字属性を原本で保持します")}},
    };
    for (const auto& [attributes, style, warnings] : cases) {
        // A reader per case keeps the findings of earlier rows out of this comparison.
        const auto reader = oneSlideReader();
        EXPECT_EQ(reader.readRunProperties(fragment("<a:rPr " + attributes + "/>").get(), kSlidePart), style)
            << attributes;
        EXPECT_EQ(findings(reader), warnings) << attributes;
    }
}

// Findings carry the name of the element actually read, here defRPr, since the same method serves
// several elements of this shape.
TEST(PPTXRunProperties, FontsColoursAndChildren) {
    const auto reader = oneSlideReader();
    const auto style = reader.readRunProperties(
        fragment("<a:defRPr u=\"wavy\"><a:latin typeface=\"+mn-lt\"/><a:ea typeface=\"Meiryo\"/><a:cs/>"
                 "<a:solidFill><a:schemeClr val=\"tx2\"/></a:solidFill><a:highlight/><a:sym typeface=\"Symbol\"/>"
                 "<a:hlinkClick/><a:hlinkMouseOver/></a:defRPr>")
            .get(),
        kSlidePart);
    EXPECT_EQ(style.font.family, "+mn-lt");  // theme font references stay as written
    EXPECT_EQ(style.font.eastAsianFamily, "Meiryo");
    // A cs element without a typeface leaves the family unset and raises no finding.
    EXPECT_EQ(style.font.complexScriptFamily, std::nullopt);
    EXPECT_EQ(style.color, Color::theme("tx2"));
    // hlinkClick is absent from the list although this method returns no link: links need the
    // relationship map, which is not passed here, and are resolved when a run is read.
    // hlinkMouseOver has no such reader and is reported.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{
                                    formatting("defRPr", "下線の種類を原本で保持します"),
                                    formatting("highlight", kKept),
                                    formatting("sym", kKept),
                                    formatting("hlinkMouseOver", kKept),
                                }));
    // A null element is valid input and means that no properties were stated.
    EXPECT_EQ(reader.readRunProperties(nullptr, kSlidePart), emptyTextStyle());
}

// Covers unit conversion, the two parallel forms of spacing, the choice of bullet and the order of
// findings.
TEST(PPTXParagraphProperties, SpacingBulletsAndWarnings) {
    const auto reader = oneSlideReader();
    const auto style = reader.readParagraphProperties(
        fragment("<a:pPr marL=\"342900\" indent=\"-342900\" algn=\"just\" lvl=\"2\" rtl=\"0\" eaLnBrk=\"1\">"
                 "<a:lnSpc><a:spcPct val=\"150000\"/></a:lnSpc><a:spcBef><a:spcPts val=\"600\"/></a:spcBef>"
                 "<a:spcAft><a:spcPct val=\"20%\"/></a:spcAft><a:buFont typeface=\"Arial\"/>"
                 "<a:buAutoNum type=\"arabicPeriod\"/><a:defRPr/></a:pPr>")
            .get(),
        kSlidePart);
    EXPECT_EQ(style.alignment, TextAlignment::justified);
    EXPECT_EQ(style.level, 2);
    // 342900 EMU / 12700 = 27 points; the negative indent keeps its sign and so describes a
    // hanging first line.
    EXPECT_EQ(style.leftMargin, 27.0);
    EXPECT_EQ(style.indent, -27.0);
    // Percentages come in two notations: 150000 counts thousandths of a percent and gives 1.5,
    // while \"20%\" below gives 0.2. Point spacing counts hundredths, so 600 gives 6.
    EXPECT_EQ(style.lineSpacingValue, TextSpacing::percentage(1.5));
    // The plain lineSpacing number can only hold a multiple, and the plain spaceBefore and
    // spaceAfter numbers can only hold points. The TextSpacing values hold either.
    EXPECT_EQ(style.lineSpacing, 1.5);
    EXPECT_EQ(style.spaceBeforeValue, TextSpacing::points(6));
    EXPECT_EQ(style.spaceBefore, 6.0);
    EXPECT_EQ(style.spaceAfterValue, TextSpacing::percentage(0.2));
    EXPECT_EQ(style.spaceAfter, std::nullopt);  // a percentage is kept in the TextSpacing form only
    // Without startAt the numbering begins at 1.
    EXPECT_EQ(style.bullet, Bullet::numbered("arabicPeriod", 1));
    // The buFont child is reported before the attributes, although attributes come first in the
    // markup. The defRPr child causes no finding.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{
                                    formatting("buFont", kKept),
                                    formatting("rtl", "段落属性を原本に保持します"),
                                    formatting("eaLnBrk", "段落属性を原本に保持します"),
                                }));

    const auto points = reader.readParagraphProperties(
        fragment("<a:pPr algn=\"dist\" lvl=\"x\"><a:lnSpc><a:spcPts val=\"1200\"/></a:lnSpc><a:buNone/>"
                 "<a:buChar char=\"•\"/></a:pPr>")
            .get(),
        kSlidePart);
    // The mirror image of the case above: 1200 is 12 points, which is no multiple, so the plain
    // lineSpacing stays empty.
    EXPECT_EQ(points.lineSpacingValue, TextSpacing::points(12));
    EXPECT_EQ(points.lineSpacing, std::nullopt);
    // An alignment or level that is not understood is left unset, so it can still be inherited
    // instead of being forced to a default.
    EXPECT_EQ(points.alignment, std::nullopt);
    EXPECT_EQ(points.level, std::nullopt);
    // buNone takes effect even though a buChar stands beside it.
    EXPECT_EQ(points.bullet, Bullet::none());
    EXPECT_EQ(
        reader.readParagraphProperties(fragment("<a:pPr><a:buChar char=\"•\"/></a:pPr>").get(), kSlidePart).bullet,
        Bullet::character("•"));
    EXPECT_EQ(reader
                  .readParagraphProperties(fragment("<a:pPr><a:buAutoNum type=\"romanLcParenR\" startAt=\"3\"/>"
                                                    "</a:pPr>")
                                               .get(),
                                           kSlidePart)
                  .bullet,
              Bullet::numbered("romanLcParenR", 3));
    // A buChar without its character and a buAutoNum without its type each state no bullet, so the
    // result is unset, which differs from Bullet::none().
    EXPECT_EQ(
        reader.readParagraphProperties(fragment("<a:pPr><a:buChar/><a:buAutoNum/></a:pPr>").get(), kSlidePart).bullet,
        std::nullopt);
    EXPECT_EQ(reader.readParagraphProperties(nullptr, kSlidePart), ParagraphStyle{});
}

// Unresolved spacing must be empty and reported. The third case shows the fallback: the points
// value \"x\" cannot be read, so the percentage next to it is used and nothing is reported. An
// infinite value counts as unreadable.
TEST(PPTXParagraphProperties, UnresolvedSpacing) {
    struct Case {
        std::string xml;
        std::optional<TextSpacing> spacing;
        bool warns;
    };
    const Case cases[] = {
        {"<a:spcBef/>", std::nullopt, true},
        {"<a:spcBef><a:spcPts val=\"inf\"/></a:spcBef>", std::nullopt, true},
        {"<a:spcBef><a:spcPts val=\"x\"/><a:spcPct val=\"50%\"/></a:spcBef>", TextSpacing::percentage(0.5), false},
        {"<a:spcBef><a:spcPct val=\"100000\"/></a:spcBef>", TextSpacing::percentage(1), false},
    };
    for (const auto& [xml, spacing, warns] : cases) {
        const auto reader = oneSlideReader();
        EXPECT_EQ(reader.readSpacing(fragment(xml).get(), kSlidePart), spacing) << xml;
        EXPECT_EQ(findings(reader),
                  warns ? std::vector<Finding>{formatting("spcBef", "間隔の値または単位が未解決です", "TXT-009")}
                        : std::vector<Finding>{})
            << xml;
    }
    // An absent spacing element, unlike an empty one, is simply not stated.
    EXPECT_EQ(oneSlideReader().readSpacing(nullptr, kSlidePart), std::nullopt);
}

// Element names count from one and the keys of levels from zero, so lvl3pPr is stored under 2.
TEST(PPTXListStyle, LevelsAreCountedFromZero) {
    const auto reader = oneSlideReader();
    const auto listStyle = reader.readListStyle(
        fragment("<a:lstStyle><a:lvl3pPr algn=\"r\"><a:defRPr sz=\"1400\"/></a:lvl3pPr><a:extLst/></a:lstStyle>").get(),
        kSlidePart);
    ASSERT_TRUE(listStyle);
    // Levels that are not written get no entry, so code using the map must not assume that lower
    // levels exist.
    ASSERT_EQ(listStyle->levels.size(), 1u);
    EXPECT_EQ(listStyle->levels.at(2).paragraph.alignment, TextAlignment::right);
    EXPECT_EQ(listStyle->levels.at(2).text.font.size, 14.0);
    EXPECT_EQ(listStyle->defaultStyle, std::nullopt);
    EXPECT_EQ(findings(reader), (std::vector<Finding>{formatting("extLst", kKept)}));

    const auto withDefault =
        reader.readListStyle(fragment("<a:lstStyle><a:defPPr lvl=\"0\"/><a:lvl10pPr/></a:lstStyle>").get(), kSlidePart);
    // lvl10pPr names no valid level and creates no entry; the list style still exists because of
    // defPPr.
    EXPECT_TRUE(withDefault->levels.empty());
    ParagraphStyle levelZero;
    levelZero.level = 0;
    EXPECT_EQ(withDefault->defaultStyle, (TextStyleLevel{levelZero, TextStyle{}}));
    EXPECT_EQ(reader.readListStyle(nullptr, kSlidePart), std::nullopt);
}

// Reads one full paragraph, one empty paragraph and one holding nothing but unsupported content,
// to show that paragraphs are kept even when no run comes out of them.
TEST(PPTXTextBody, ParagraphsRunsAndBreaks) {
    const auto reader = oneSlideReader();
    const TextBody body = readBody(
        reader,
        "<a:bodyPr/><a:lstStyle/>"
        "<a:p><a:pPr algn=\"ctr\"><a:defRPr b=\"1\"/></a:pPr><a:r><a:rPr sz=\"2000\"/><a:t>  two  spaces</a:t></a:r>"
        "<a:br><a:rPr i=\"1\"/></a:br><a:r><a:t>after</a:t></a:r><a:r/><a:endParaRPr lang=\"en-US\"/></a:p>"
        "<a:p/><a:p><a:ins/><p:r/></a:p>");
    ASSERT_EQ(body.paragraphs.size(), 3u);
    const Paragraph& first = body.paragraphs[0];
    // The four runs are the spaced text, the break, the second text and the bare r element, which
    // yields an empty run instead of being skipped.
    ASSERT_EQ(first.runs.size(), 4u);
    EXPECT_EQ(first.runs[0].text, "  two  spaces");
    EXPECT_EQ(first.runs[0].style.font.size, 20.0);
    // A line break becomes a run of its own holding a newline, so it can carry its own rPr style.
    EXPECT_EQ(first.runs[1].text, "\n");
    EXPECT_EQ(first.runs[1].style.italic, true);
    EXPECT_EQ(first.runs[2].text, "after");
    EXPECT_EQ(first.runs[3].text, "");
    EXPECT_EQ(first.style.alignment, TextAlignment::center);
    EXPECT_EQ(first.defaultTextStyle.bold, true);
    EXPECT_EQ(first.endTextStyle.language, "en-US");
    EXPECT_EQ(body.paragraphs[1], Paragraph{});
    EXPECT_TRUE(body.paragraphs[2].runs.empty());
    EXPECT_EQ(body.listStyle, std::nullopt);  // an empty list style states nothing
    EXPECT_EQ(body.insets, std::nullopt);
    // The namespace is part of the match: r in the PresentationML namespace is not a run and is
    // reported like any unknown element.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{content("ins", kKept), content("r", kKept)}));
    // A body with no paragraph elements stays empty; no paragraph is invented for it.
    EXPECT_TRUE(readBody(reader, "").paragraphs.empty());
    // The first newline is the break inside the first paragraph. The two at the end separate three
    // paragraphs, the last two of which have no text.
    EXPECT_EQ(body.plainText(), "  two  spaces\nafter\n\n");
}

// Insets, anchor and wrap are independent: stating one leaves the others unset.
TEST(PPTXTextBody, BodyProperties) {
    struct Case {
        std::string bodyPr;
        std::optional<Insets> insets;
        std::optional<VerticalAlignment> anchor;
        std::optional<bool> wrap;
        std::vector<Finding> warnings;
    };
    const std::string extra = "テキスト領域の追加属性を原本で保持します";
    // One inset attribute, even next to an unreadable one, fills in all four sides: tIns of \"x\"
    // falls back to 3.6 and rIns of 12700 gives 1 point. The unknown anchor \"just\" is dropped
    // silently. The extra attributes are reported for being present, even with values such as
    // rot=\"0\".
    const Case cases[] = {
        {"<a:bodyPr lIns=\"0\"/>", Insets{3.6, 0, 3.6, 7.2}, std::nullopt, std::nullopt, {}},
        {"<a:bodyPr tIns=\"x\" rIns=\"12700\"/>", Insets{3.6, 7.2, 3.6, 1}, std::nullopt, std::nullopt, {}},
        {"<a:bodyPr anchor=\"just\" wrap=\"square\"/>", std::nullopt, std::nullopt, true, {}},
        {"<a:bodyPr anchor=\"ctr\" wrap=\"none\"/>", std::nullopt, VerticalAlignment::center, false, {}},
        {"<a:bodyPr vert=\"horz\" rot=\"0\" anchorCtr=\"0\"><a:normAutofit/><a:scene3d/></a:bodyPr>",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {formatting("vert", extra), formatting("rot", extra), formatting("anchorCtr", extra),
          formatting("normAutofit", kKept), formatting("scene3d", kKept)}},
    };
    for (const auto& [bodyPr, insets, anchor, wrap, warnings] : cases) {
        const auto reader = oneSlideReader();
        const TextBody body = readBody(reader, bodyPr + "<a:p/>");
        EXPECT_EQ(body.insets, insets) << bodyPr;
        EXPECT_EQ(body.verticalAlignment, anchor) << bodyPr;
        EXPECT_EQ(body.wrap, wrap) << bodyPr;
        EXPECT_EQ(findings(reader), warnings) << bodyPr;
    }
}

// A margin of zero is a stated value, so this list style is kept, whereas an empty lstStyle gives
// none.
TEST(PPTXTextBody, ListStyleOfTheBody) {
    const auto reader = oneSlideReader();
    const TextBody body = readBody(reader, "<a:bodyPr/><a:lstStyle><a:lvl1pPr marL=\"0\"/></a:lstStyle><a:p/>");
    ASSERT_TRUE(body.listStyle);
    EXPECT_EQ(body.listStyle->levels.at(0).paragraph.leftMargin, 0.0);
}

// A field is kept with its cached text whether or not it is valid; validity decides only whether a
// finding is raised.
TEST(PPTXTextBody, Fields) {
    struct Case {
        std::string attributes;
        bool warns;
    };
    // An id passes with or without braces and in either letter case, but it must be present and
    // have its hyphens. The type is checked separately, so \"footer\" is reported despite a good
    // id.
    const Case cases[] = {
        {"id=\"{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}\" type=\"slidenum\"", false},
        {"id=\"b6f15528-21de-4faa-801e-634dddaf4b2b\" type=\"datetime1\"", false},
        {"id=\"{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}\" type=\"footer\"", true},
        {"id=\"{B6F1552821DE4FAA801E634DDDAF4B2B}\" type=\"slidenum\"", true},
        {"type=\"slidenum\"", true},
    };
    for (const auto& [attributes, warns] : cases) {
        const auto reader = oneSlideReader();
        const TextBody body =
            readBody(reader, "<a:p><a:fld " + attributes +
                                 "><a:rPr lang=\"en-US\"/><a:pPr algn=\"r\"/><a:t>‹#›</a:t></a:fld></a:p>");
        const TextRun& run = body.paragraphs.at(0).runs.at(0);
        EXPECT_EQ(run.text, "‹#›");
        ASSERT_TRUE(run.field) << attributes;
        EXPECT_EQ(run.field->cachedText, "‹#›");
        ParagraphStyle right;
        right.alignment = TextAlignment::right;
        // The pPr inside a field belongs to the field and is stored there, not on the paragraph
        // around it.
        EXPECT_EQ(run.field->paragraphStyle, (TextStyleLevel{right, TextStyle{}}));
        EXPECT_EQ(findings(reader),
                  warns ? std::vector<Finding>{content(
                              "fld", "不正または未対応のフィールドをキャッシュ付きで保持します", "TXT-020")}
                        : std::vector<Finding>{})
            << attributes;
    }
    const auto reader = oneSlideReader();
    // The field is copied out because the body returned by readBody is destroyed at the end of
    // this statement.
    const TextField field = *readBody(reader, "<a:p><a:fld/></a:p>").paragraphs[0].runs[0].field;
    EXPECT_EQ(field, (TextField{"", "", "", std::nullopt}));
}

// Uses a package with real relationships, because whether a link resolves depends on what its id
// points to.
TEST(PPTXTextBody, Hyperlinks) {
    PPTXBuilder builder;
    const int first = builder.addSlide();
    const int second = builder.addSlide();
    const std::string external = builder.addHyperlink(first, "https://example.com/?a=1&b=2");
    const std::string slideLink = builder.addSlideLink(first, second);
    const std::string image = builder.addImage(first);
    const auto reader = readerFor(builder);
    const auto map = reader.relationships(kSlidePart);
    // The lambda returns the link by value; a reference would point into the temporary body, which
    // is gone once the call ends.
    auto linkOf = [&](const std::string& click) {
        return readBody(reader, "<a:p><a:r><a:rPr>" + click + "</a:rPr><a:t>x</a:t></a:r></a:p>", *map)
            .paragraphs[0]
            .runs[0]
            .link;
    };
    EXPECT_EQ(linkOf("<a:hlinkClick r:id=\"" + external + "\"/>"), Link::external("https://example.com/?a=1&b=2"));
    // The slide link resolves to the part name of the target slide, not to a slide number.
    EXPECT_EQ(linkOf("<a:hlinkClick r:id=\"" + slideLink + "\" action=\"ppaction://hlinksldjump\"/>"),
              Link::slide("ppt/slides/slide2.xml"));
    EXPECT_EQ(linkOf("<a:hlinkClick action=\"ppaction://hlinkshowjump?jump=nextslide\"/>"), std::nullopt);
    EXPECT_TRUE(findings(reader).empty());
    // The id exists but leads to an image, which is no link target, so the link is dropped and
    // reported.
    EXPECT_EQ(linkOf("<a:hlinkClick r:id=\"" + image + "\"/>"), std::nullopt);
    EXPECT_EQ(findings(reader), (std::vector<Finding>{content("hlinkClick", kKept)}));
    // Presentation programs write an empty id for action-only links; a link to nowhere loses
    // the link, never the text.
    EXPECT_EQ(linkOf("<a:hlinkClick r:id=\"\" action=\"ppaction://hlinkshowjump?jump=nextslide\"/>"), std::nullopt);
    // The list still shows a single occurrence, which proves that the empty id added nothing.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{content("hlinkClick", kKept)}));
    EXPECT_EQ(linkOf("<a:hlinkClick r:id=\"rId42\"/>"), std::nullopt);
    // Equal findings are merged into one entry with a count: the image made the first and this
    // dangling id makes the second.
    EXPECT_EQ(findings(reader), (std::vector<Finding>{content("hlinkClick", kKept, std::nullopt, 2)}));
}

// readBody takes no token; the scope object makes the cancelled token current, so it has to be
// alive during the call. Cancellation surfaces as an exception, not as a partly filled body.
TEST(PPTXTextBody, StopsWhenCancelled) {
    const auto reader = oneSlideReader();
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(readBody(reader, "<a:p/>"), Cancelled);
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_text_reader_test
