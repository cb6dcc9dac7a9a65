/*
 * Pins the output of the XML builders by comparing the returned strings character for character,
 * then often parsing them to show that they are well formed. The tests go from small pieces such
 * as colours and lines up to text, tables and whole parts, so a change in a small builder also
 * shows in the larger ones that embed it. Text and table builders get link ids through a callback,
 * which is either a recorder or a function that fails when called. Refusals are compared as
 * complete SlideError values. Relationship and shape-id helpers differ from the rest in that they
 * change the tree or set passed to them.
 */
#include "presentation/slide_pptx/writer/xml_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/model_validation.h"

namespace quillary::slides {
namespace {

// Stands in for the writer's link resolver: records each call and answers a fixed id.
struct FakeLinks {
    // One entry for each call, in call order: the target as received and whether it names a slide.
    std::vector<std::pair<std::string, bool>> calls;
    // The returned function captures this object by pointer, so the FakeLinks must outlive the
    // resolver and anything holding a copy of it.
    LinkResolver resolver() {
        return [this](std::string_view target, bool slideLink) {
            calls.emplace_back(std::string(target), slideLink);
            // Two different ids, so the expected markup shows which kind of link was resolved.
            return std::string(slideLink ? "rId9" : "rId8");
        };
    }
};

// Given to builders whose text should need no link id. It reports a non-fatal failure and returns
// an empty string, because the fatal gtest macros cannot be used in a function that returns a
// value.
const LinkResolver noLinks = [](std::string_view, bool) -> std::string {
    ADD_FAILURE() << "no link expected";
    return "";
};

// The builder output is one element that parses on its own.
void expectElement(const std::string& xml) {
    // Builder pieces use prefixes such as a: and p: without declaring them, so they go through
    // parseFragment and not through the parser for whole parts.
    EXPECT_NO_THROW(MarkupNode::parseFragment(xml, false)) << xml;
}

// The builder output is a whole part that parses on its own.
void expectPart(const std::string& xml) {
    EXPECT_NO_THROW(MarkupNode::parse(asBytes(xml), "part")) << xml;
}

// Accepts any callable and compares the whole error, not just its type, so a refusal for the wrong
// reason fails too. An exception of another type is not caught here and fails the test by itself.
template <class Function>
void expectError(Function&& function, const SlideError& expected) {
    try {
        function();
        ADD_FAILURE() << "no error, expected " << expected.what();
    } catch (const SlideError& error) {
        EXPECT_EQ(error, expected) << error.what();
    }
}

// Builds a new tree on every call, since ensureRelationship adds to the tree it is given and one
// case must not see the entries of another.
MarkupNodePtr emptyRelationships() {
    return MarkupNode::parse(asBytes(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)"),
                             "ppt/slides/_rels/slide1.xml.rels");
}

// A theme with every required colour present, which themeXML insists on. Tests then remove or
// spoil a single entry to reach one refusal.
Theme fullTheme() {
    Theme theme;
    theme.name = "Office & Co";
    for (std::string_view name : requiredThemeColorNames) theme.colors[std::string(name)] = "2364aa";
    return theme;
}

// ---- Fills, colours, lines, transforms -----------------------------------------------------

TEST(XMLBuilders, FillsAndColours) {
    // No fill and an explicit "none" are different: the first writes nothing, the second writes an
    // element that says there is no fill.
    EXPECT_EQ(fillXML(std::nullopt), "");
    EXPECT_EQ(fillXML(Fill::none()), "<a:noFill/>");
    EXPECT_EQ(fillXML(Fill::solid(Color::theme("accent1"))), R"(<a:solidFill><a:schemeClr val="accent1"/></a:solidFill>)");
    // Hex digits are written in upper case whatever the model holds: 2364aa becomes 2364AA.
    EXPECT_EQ(colorXML(Color::rgb("2364aa")), R"(<a:srgbClr val="2364AA"/>)");
    // A colour held as a ColorValue is refused even when its second member is empty, so the form
    // of the colour decides, not its contents.
    expectError([] { colorXML(Color::value(ColorValue{ColorBase::scheme("accent1"), {}})); },
                SlideError::unsafeEdit("色変換を持つ色の書換えは未対応です"));
    // Default-constructed gradient, pattern and picture fills are already refused, so callers
    // cannot get one through by leaving it empty.
    expectError([] { fillXML(Fill::gradient(GradientFill{})); }, SlideError::unsafeEdit("追加の塗りは読取専用です"));
    expectError([] { fillXML(Fill::pattern(PatternFill{})); }, SlideError::unsafeEdit("追加の塗りは読取専用です"));
    expectError([] { fillXML(Fill::picture(PictureFill{})); }, SlideError::unsafeEdit("追加の塗りは読取専用です"));
    for (const auto& xml : {fillXML(Fill::none()), fillXML(Fill::solid(Color::rgb("2364aa")))}) expectElement(xml);
}

TEST(XMLBuilders, Lines) {
    // Unlike a missing fill, a missing stroke is still written, as a line with no fill.
    EXPECT_EQ(lineXML(std::nullopt, "ln"), "<a:ln><a:noFill/></a:ln>");
    Stroke black;
    black.color = Color::rgb("000000");
    black.width = 1;
    // A width of 1 pt is 12700 EMU. The dash and both arrowheads were left at their defaults and
    // are written out all the same.
    EXPECT_EQ(lineXML(black, "ln"),
              R"(<a:ln w="12700"><a:solidFill><a:srgbClr val="000000"/></a:solidFill><a:prstDash val="solid"/>)"
              R"(<a:headEnd type="none"/><a:tailEnd type="none"/></a:ln>)");
    Stroke styled;
    styled.color = Color::theme("tx1");
    styled.width = 2.25;
    styled.dash = StrokeDash::lgDashDotDot;
    styled.startArrow = Arrowhead::oval;
    styled.endArrow = Arrowhead::stealth;
    // The given name is used for both the opening and the closing tag, which lets table cells
    // reuse this builder for their edges. The width is 2.25 x 12700 = 28575.
    const std::string line = lineXML(styled, "lnB");
    EXPECT_EQ(line, R"(<a:lnB w="28575"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill><a:prstDash val="lgDashDotDot"/>)"
                    R"(<a:headEnd type="oval"/><a:tailEnd type="stealth"/></a:lnB>)");
    expectElement(line);
    // The refusal of ColorValue colours also reaches callers that only write a line.
    styled.color = Color::value(ColorValue{});
    expectError([&] { lineXML(styled, "ln"); }, SlideError::unsafeEdit("色変換を持つ色の書換えは未対応です"));
}

TEST(XMLBuilders, Transforms) {
    // Frames are in points, as x, y, width and height. At 12700 EMU per point, 72 gives 914400, 36
    // gives 457200 and 144 gives 1828800.
    Element element("4", "Box", ElementKind::shape, Rect{72, 36, 144, 72});
    EXPECT_EQ(transformXML(element, false),
              R"(<a:xfrm rot="0" flipH="0" flipV="0"><a:off x="914400" y="457200"/><a:ext cx="1828800" cy="914400"/></a:xfrm>)");
    element.rotation = 45;
    element.flipVertical = true;
    // The flag changes only the prefix of the outer element; the offset and extent stay in the a:
    // namespace. The angle is in 60000ths of a degree, so 45 becomes 2700000.
    EXPECT_EQ(transformXML(element, true),
              R"(<p:xfrm rot="2700000" flipH="0" flipV="1"><a:off x="914400" y="457200"/><a:ext cx="1828800" cy="914400"/></p:xfrm>)");
    // Without a frame the element is still written in full, with zeros for position and size.
    // Rotation and flip are reset so that only the missing frame shows in the expected text.
    element.frame.reset();
    element.rotation = 0;
    element.flipVertical = false;
    EXPECT_EQ(transformXML(element, false),
              R"(<a:xfrm rot="0" flipH="0" flipV="0"><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></a:xfrm>)");
    // Only a group writes its children's frame.
    element.childFrame = Rect{0, 0, 10, 10};
    EXPECT_EQ(transformXML(element, false).find("chOff"), std::string::npos);
    // Covers a negative and a fractional position: -10 pt gives -127000 and 0.5 pt gives 6350. The
    // child offset and extent follow the group's own.
    Element group("5", "Group", ElementKind::group, Rect{-10, 0, 20, 20});
    group.childFrame = Rect{0, 0.5, 40, 40};
    group.flipHorizontal = true;
    const std::string xml = transformXML(group, false);
    EXPECT_EQ(xml, R"(<a:xfrm rot="0" flipH="1" flipV="0"><a:off x="-127000" y="0"/><a:ext cx="254000" cy="254000"/>)"
                   R"(<a:chOff x="0" y="6350"/><a:chExt cx="508000" cy="508000"/></a:xfrm>)");
    expectElement(xml);
}

// ---- Text ----------------------------------------------------------------------------------

TEST(XMLBuilders, TextBodies) {
    // A default body still produces one paragraph, without a run. The flag selects p:txBody or
    // a:txBody, and everything inside keeps the a: prefix.
    EXPECT_EQ(textBodyXML(TextBody{}, true, noLinks),
              "<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr></a:defRPr></a:pPr>"
              "<a:endParaRPr></a:endParaRPr></a:p></p:txBody>");
    TextBody body = TextBody::fromText("One", TextStyle{});
    // Insets are given as top, left, bottom, right, but written as left, top, right, bottom: 7.2
    // pt becomes 91440 for lIns and rIns, and 3.6 pt becomes 45720 for tIns and bIns.
    body.insets = Insets{3.6, 7.2, 3.6, 7.2};
    body.verticalAlignment = VerticalAlignment::center;
    body.wrap = false;
    const std::string xml = textBodyXML(body, false, noLinks);
    EXPECT_EQ(xml, R"(<a:txBody><a:bodyPr lIns="91440" tIns="45720" rIns="91440" bIns="45720" anchor="ctr" wrap="none"/>)"
                   "<a:lstStyle/><a:p><a:pPr><a:defRPr></a:defRPr></a:pPr><a:r><a:rPr></a:rPr><a:t>One</a:t></a:r>"
                   "<a:endParaRPr></a:endParaRPr></a:p></a:txBody>");
    expectElement(xml);
    body.wrap = true;
    body.verticalAlignment = VerticalAlignment::bottom;
    // Once the insets are gone their four attributes disappear together, while the anchor and wrap
    // attributes stay.
    body.insets.reset();
    const std::string shapeBody = textBodyXML(body, true, noLinks);
    EXPECT_NE(shapeBody.find(R"(<p:txBody><a:bodyPr anchor="b" wrap="square"/>)"), std::string::npos);
    expectElement(shapeBody);
    // The presence of a list style is enough for a refusal, even when it is empty, so the value
    // must be unset for the body to be written.
    body.listStyle = TextListStyle{};
    expectError([&] { textBodyXML(body, true, noLinks); }, SlideError::unsafeEdit("リスト既定書式の書換えは未対応です"));
}

// A break is a sibling of the runs, not part of one, so each piece and each break repeats the
// run's properties. "a\nb\nc" becomes three runs and two breaks, with b="1" written five times.
TEST(XMLBuilders, LineFeedsSplitARunIntoRunsAndBreaks) {
    TextStyle bold;
    bold.bold = true;
    Paragraph paragraph;
    paragraph.runs.push_back(TextRun{"a\nb\nc", bold, std::nullopt, std::nullopt});
    const std::string xml = paragraphXML(paragraph, noLinks);
    EXPECT_EQ(xml, R"(<a:p><a:pPr><a:defRPr></a:defRPr></a:pPr><a:r><a:rPr b="1"></a:rPr><a:t>a</a:t></a:r>)"
                   R"(<a:br><a:rPr b="1"></a:rPr></a:br><a:r><a:rPr b="1"></a:rPr><a:t>b</a:t></a:r>)"
                   R"(<a:br><a:rPr b="1"></a:rPr></a:br><a:r><a:rPr b="1"></a:rPr><a:t>c</a:t></a:r>)"
                   "<a:endParaRPr></a:endParaRPr></a:p>");
    expectElement(xml);
    // An empty run and a lone line feed.
    paragraph.runs = {TextRun{"", {}, std::nullopt, std::nullopt}, TextRun{"\n", {}, std::nullopt, std::nullopt}};
    // Splitting gives one piece more than there are line feeds, and empty pieces are kept: "" is
    // one empty run, and "\n" is an empty run, a break and another empty run.
    EXPECT_EQ(paragraphXML(paragraph, noLinks),
              "<a:p><a:pPr><a:defRPr></a:defRPr></a:pPr><a:r><a:rPr></a:rPr><a:t></a:t></a:r>"
              "<a:r><a:rPr></a:rPr><a:t></a:t></a:r><a:br><a:rPr></a:rPr></a:br><a:r><a:rPr></a:rPr><a:t></a:t></a:r>"
              "<a:endParaRPr></a:endParaRPr></a:p>");
}

TEST(XMLBuilders, RunProperties) {
    TextStyle style;
    style.font.size = 18;
    // Font sizes are in hundredths of a point, so 18 becomes 1800. Unset properties write no
    // attribute, which leaves them to be inherited.
    EXPECT_EQ(runPropertiesXML(style, "rPr", std::nullopt, false), R"(<a:rPr sz="1800"></a:rPr>)");
    style.font.size = 10.5;
    // A false that was set is written as b="0" or u="none". It is not the same as unset, because
    // it has to switch off a value that would otherwise be inherited.
    style.bold = false;
    style.italic = true;
    style.underline = false;
    style.language = "ja-JP";
    style.color = Color::rgb("2364aa");
    // The quotes would end the attribute early, and a raw tab would be turned into a space by XML
    // attribute normalisation, so both have to be written as references.
    style.font.family = "Yu \"Mincho\"\t";
    style.font.eastAsianFamily = "游明朝";
    style.font.complexScriptFamily = "Arial";
    const std::string xml = runPropertiesXML(style, "defRPr", std::string("rId3"), false);
    // The order of the children is fixed by the DrawingML schema: fill, then the latin, East Asian
    // and complex-script typefaces, then the link.
    EXPECT_EQ(xml, R"(<a:defRPr sz="1050" b="0" i="1" u="none" lang="ja-JP"><a:solidFill><a:srgbClr val="2364AA"/></a:solidFill>)"
                   R"(<a:latin typeface="Yu &quot;Mincho&quot;&#9;"/><a:ea typeface="游明朝"/><a:cs typeface="Arial"/>)"
                   R"(<a:hlinkClick r:id="rId3"/></a:defRPr>)");
    expectElement(xml);
    // The typeface reads back exactly, tab included.
    EXPECT_EQ(MarkupNode::parseFragment(xml, false)->childNamed("latin")->attribute("typeface"), "Yu \"Mincho\"\t");
    style = TextStyle{};
    style.underline = true;
    // The last argument marks a link to a slide, which needs the jump action as well as the
    // relationship id. The external link above has the id alone.
    EXPECT_EQ(runPropertiesXML(style, "rPr", std::string("rId4"), true),
              R"(<a:rPr u="sng"><a:hlinkClick r:id="rId4" action="ppaction://hlinksldjump"/></a:rPr>)");
    style.color = Color::value(ColorValue{});
    expectError([&] { runPropertiesXML(style, "rPr", std::nullopt, false); },
                SlideError::unsafeEdit("色変換を持つ色の書換えは未対応です"));
}

TEST(XMLBuilders, Spacings) {
    EXPECT_EQ(spacingXML(std::nullopt, "lnSpc"), "");
    // Percentages are fractions scaled by 100000, so 1.5 gives 150000, while points are scaled by
    // 100, so 6 gives 600.
    EXPECT_EQ(spacingXML(TextSpacing::percentage(1.5), "lnSpc"), R"(<a:lnSpc><a:spcPct val="150000"/></a:lnSpc>)");
    EXPECT_EQ(spacingXML(TextSpacing::points(6), "spcBef"), R"(<a:spcBef><a:spcPts val="600"/></a:spcBef>)");
    // Negative zero passes the range check and is written without a minus sign.
    EXPECT_EQ(spacingXML(TextSpacing::points(-0.0), "spcAft"), R"(<a:spcAft><a:spcPts val="0"/></a:spcAft>)");
    // The largest value accepted: 21474836.47 x 100 is 2147483647, the top of a signed 32-bit
    // integer.
    EXPECT_EQ(spacingXML(TextSpacing::points(21'474'836.47), "spcAft"), R"(<a:spcAft><a:spcPts val="2147483647"/></a:spcAft>)");
    // Each value fails differently: 30000 x 100000 is three thousand million and exceeds 32 bits,
    // -0.01 would be written as -1, and NaN and infinity have no integer form.
    for (const TextSpacing& refused : {TextSpacing::percentage(30'000), TextSpacing::points(-0.01),
                                       TextSpacing::points(std::nan("")), TextSpacing::percentage(INFINITY)})
        expectError([&] { spacingXML(refused, "lnSpc"); }, SlideError::invalidModel("間隔が範囲外です"));
    expectElement(spacingXML(TextSpacing::percentage(0.9), "lnSpc"));
}

TEST(XMLBuilders, ParagraphProperties) {
    ParagraphStyle style;
    style.alignment = TextAlignment::justified;
    style.level = 2;
    style.leftMargin = 36;
    // A negative indent is accepted and pulls the first line back from the margin: -18 pt becomes
    // -228600 EMU against a left margin of 457200.
    style.indent = -18;
    // The plain line spacing is a factor and the plain space before is in points, so 0.9 becomes
    // 90000 as a percentage and 6 becomes 600. The space after uses the typed value, where 0.2
    // becomes 20000.
    style.lineSpacing = 0.9;
    style.spaceBefore = 6;
    style.spaceAfterValue = TextSpacing::percentage(0.2);
    style.bullet = Bullet::numbered("romanUcPeriod", 3);
    TextStyle runStyle;
    runStyle.font.size = 20;
    const std::string xml = paragraphPropertiesXML(style, runStyle);
    // Spacing comes first, then the bullet, and the default run properties last, again in schema
    // order.
    EXPECT_EQ(xml, R"(<a:pPr algn="just" lvl="2" marL="457200" indent="-228600"><a:lnSpc><a:spcPct val="90000"/></a:lnSpc>)"
                   R"(<a:spcBef><a:spcPts val="600"/></a:spcBef><a:spcAft><a:spcPct val="20000"/></a:spcAft>)"
                   R"(<a:buAutoNum type="romanUcPeriod" startAt="3"/><a:defRPr sz="2000"></a:defRPr></a:pPr>)");
    expectElement(xml);
    style = ParagraphStyle{};
    style.alignment = TextAlignment::center;
    // The bullet character is model text and is escaped like any other, so "<" does not break the
    // attribute.
    style.bullet = Bullet::character("<");
    EXPECT_EQ(paragraphPropertiesXML(style, TextStyle{}),
              R"(<a:pPr algn="ctr"><a:buChar char="&lt;"/><a:defRPr></a:defRPr></a:pPr>)");
    // An explicit "none" writes a buNone element, which turns off an inherited bullet; an unset
    // bullet writes nothing.
    style.bullet = Bullet::none();
    EXPECT_EQ(paragraphPropertiesXML(style, TextStyle{}), R"(<a:pPr algn="ctr"><a:buNone/><a:defRPr></a:defRPr></a:pPr>)");
    // Both styles are validated on every paragraph written.
    style.level = 9;
    expectError([&] { paragraphPropertiesXML(style, TextStyle{}); }, SlideError::invalidModel("段落レベルは0〜8です"));
    runStyle.font.supplementalFamilies = {{"Jpan", "Yu Gothic"}};
    // Starts from a new ParagraphStyle, because the level of 9 set above would be refused as well
    // and hide the error expected here.
    expectError([&] { paragraphPropertiesXML(ParagraphStyle{}, runStyle); },
                SlideError::invalidModel("script別補助フォントはThemeで指定します"));
}

TEST(XMLBuilders, LinksGoThroughTheResolver) {
    Paragraph paragraph;
    // The slide id and the address are handed to the resolver as the model holds them. The markup
    // carries only the ids that come back, plus the jump action for the slide link.
    paragraph.runs.push_back(TextRun{"Next", {}, Link::slide("257"), std::nullopt});
    paragraph.runs.push_back(TextRun{"Site", {}, Link::external("https://example.com/?a=1&b=2"), std::nullopt});
    FakeLinks links;
    const std::string xml = paragraphXML(paragraph, links.resolver());
    EXPECT_EQ(xml, "<a:p><a:pPr><a:defRPr></a:defRPr></a:pPr>"
                   R"(<a:r><a:rPr><a:hlinkClick r:id="rId9" action="ppaction://hlinksldjump"/></a:rPr><a:t>Next</a:t></a:r>)"
                   R"(<a:r><a:rPr><a:hlinkClick r:id="rId8"/></a:rPr><a:t>Site</a:t></a:r>)"
                   "<a:endParaRPr></a:endParaRPr></a:p>");
    expectElement(xml);
    // The resolver is called once for each linked run, in run order, and sees the raw "&", as no
    // escaping has been applied to the target.
    const std::vector<std::pair<std::string, bool>> expected = {{"257", true}, {"https://example.com/?a=1&b=2", false}};
    EXPECT_EQ(links.calls, expected);
    // The resolver's errors pass through.
    const LinkResolver failing = [](std::string_view, bool) -> std::string { throw SlideError::slideNotFound("257"); };
    expectError([&] { paragraphXML(paragraph, failing); }, SlideError::slideNotFound("257"));
}

TEST(XMLBuilders, Fields) {
    TextField field{"{5C0B5E9B-5E28-4E66-9C4B-0F3A7C4F1E2D}", "slidenum", "‹#›", std::nullopt};
    Paragraph paragraph;
    // The run repeats the text cached in the field; the two have to agree, or the paragraph is
    // refused.
    paragraph.runs.push_back(TextRun{"‹#›", {}, std::nullopt, field});
    std::string xml = paragraphXML(paragraph, noLinks);
    EXPECT_EQ(xml, "<a:p><a:pPr><a:defRPr></a:defRPr></a:pPr>"
                   R"(<a:fld id="{5C0B5E9B-5E28-4E66-9C4B-0F3A7C4F1E2D}" type="slidenum"><a:rPr></a:rPr><a:t>‹#›</a:t></a:fld>)"
                   "<a:endParaRPr></a:endParaRPr></a:p>");
    expectElement(xml);
    // A field with a paragraph style writes it after the run properties.
    TextStyleLevel level;
    level.paragraph.alignment = TextAlignment::right;
    paragraph.runs[0].field->paragraphStyle = level;
    // An id without braces and in lower case is accepted too. The check below begins at the type
    // attribute, so it does not fix how such an id is written.
    paragraph.runs[0].field->id = "5c0b5e9b-5e28-4e66-9c4b-0f3a7c4f1e2d";
    xml = paragraphXML(paragraph, noLinks);
    EXPECT_NE(xml.find(R"(type="slidenum"><a:rPr></a:rPr><a:pPr algn="r"><a:defRPr></a:defRPr></a:pPr><a:t>)"), std::string::npos);
    expectElement(xml);

    const SlideError mismatch = SlideError::unsafeEdit("不正なfieldまたはrunとキャッシュが不一致です");
    struct Case {
        const char* name;
        // Each change spoils one property of a run that was valid, so the error can only come from
        // that property.
        std::function<void(TextRun&)> change;
        SlideError error;
    };
    // Control characters are looked for before the id is checked as a UUID: the id with "\x02"
    // added is no longer a UUID either, yet the control-character error is the one expected.
    const Case cases[] = {
        {"text differs from the cache", [](TextRun& run) { run.text = "7"; }, mismatch},
        {"id is not a UUID", [](TextRun& run) { run.field->id = "{slide-number}"; }, mismatch},
        {"id is empty", [](TextRun& run) { run.field->id.clear(); }, mismatch},
        {"type is empty", [](TextRun& run) { run.field->type.clear(); }, mismatch},
        {"control character in the type", [](TextRun& run) { run.field->type = "slide\x01num"; },
         SlideError::invalidModel("XMLに保存できない制御文字")},
        {"control character in the id", [](TextRun& run) { run.field->id += "\x02"; },
         SlideError::invalidModel("XMLに保存できない制御文字")},
    };
    for (const Case& entry : cases) {
        // Changes a copy, so one case does not leave its damage behind for the next.
        Paragraph changed = paragraph;
        entry.change(changed.runs[0]);
        SCOPED_TRACE(entry.name);
        expectError([&] { paragraphXML(changed, noLinks); }, entry.error);
    }
}

TEST(XMLBuilders, EscapingOfModelTexts) {
    Paragraph paragraph;
    // A raw carriage return would be read back as a line feed under XML line-end rules, so it is
    // written as a reference. The apostrophe needs no escaping here and stays as it is.
    paragraph.runs.push_back(TextRun{"a<b>&\"c' \r", {}, std::nullopt, std::nullopt});
    const std::string xml = paragraphXML(paragraph, noLinks);
    EXPECT_NE(xml.find("<a:t>a&lt;b&gt;&amp;&quot;c' &#13;</a:t>"), std::string::npos);
    const auto parsed = MarkupNode::parseFragment(xml, false);
    // The text of the whole paragraph equals the run's text because the property elements around
    // it contain none.
    EXPECT_EQ(parsed->textContent(), "a<b>&\"c' \r");
}

// ---- Tables --------------------------------------------------------------------------------

TEST(XMLBuilders, Tables) {
    Table table;
    table.columnWidths = {72, 72, 72};
    table.rowHeights = {36};
    // The last three arguments are the row span, the column span and whether the cell is covered
    // by a merge. Here they give rowSpan="2" and gridSpan="3".
    TableCell merged = TableCell::fromText("A", TextStyle{}, Fill::solid(Color::rgb("ffffff")), std::nullopt,
                                           Insets{1, 2, 3, 4}, 2, 3, false);
    // Covered cells are still written, with a body of their own and hMerge="1", so the row keeps
    // one cell for each of the three grid columns.
    TableCell covered = TableCell::fromText("", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, true);
    table.rows = {{merged, covered, covered}};
    table.styleID = "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}";
    const std::string xml = tableXML(table, noLinks);
    // A cell made from empty text has one empty run, unlike the default TextBody, which has no run
    // at all.
    const std::string emptyCellBody =
        "<a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr></a:defRPr></a:pPr><a:r><a:rPr></a:rPr><a:t></a:t></a:r>"
        "<a:endParaRPr></a:endParaRPr></a:p></a:txBody>";
    // Four different insets show the mapping: top 1, left 2, bottom 3 and right 4 come out as marT
    // 12700, marL 25400, marB 38100 and marR 50800. The cell properties follow the text body.
    EXPECT_EQ(xml, "<a:tbl><a:tblPr><a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId></a:tblPr>"
                   R"(<a:tblGrid><a:gridCol w="914400"/><a:gridCol w="914400"/><a:gridCol w="914400"/></a:tblGrid>)"
                   R"(<a:tr h="457200"><a:tc rowSpan="2" gridSpan="3">)"
                   "<a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:pPr><a:defRPr></a:defRPr></a:pPr><a:r><a:rPr></a:rPr>"
                   "<a:t>A</a:t></a:r><a:endParaRPr></a:endParaRPr></a:p></a:txBody>"
                   R"(<a:tcPr marL="25400" marR="50800" marT="12700" marB="38100"><a:solidFill><a:srgbClr val="FFFFFF"/></a:solidFill></a:tcPr></a:tc>)"
                   R"(<a:tc hMerge="1">)" + emptyCellBody + "<a:tcPr></a:tcPr></a:tc>" +
                       R"(<a:tc hMerge="1">)" + emptyCellBody + "<a:tcPr></a:tcPr></a:tc></a:tr></a:tbl>");
    expectElement(xml);

    // One border becomes the four edges, before the fill; spans of 1 write neither attribute.
    Stroke border;
    border.color = Color::rgb("000000");
    TableCell plain = TableCell::fromText("B", TextStyle{}, Fill::none(), border, std::nullopt, 1, 1, false);
    // The expected text is built with lineXML, so this fixes the names and order of the edges,
    // left, right, top, bottom, and leaves the form of a line to the Lines test.
    EXPECT_EQ(cellBordersXML(border), lineXML(border, "lnL") + lineXML(border, "lnR") + lineXML(border, "lnT") +
                                          lineXML(border, "lnB"));
    // The members are column widths, row heights, rows and style id. Without a style id the table
    // properties are written empty.
    Table single{{72}, {36}, {{plain}}, std::nullopt};
    const std::string bordered = tableXML(single, noLinks);
    EXPECT_NE(bordered.find("<a:tbl><a:tblPr></a:tblPr>"), std::string::npos);
    EXPECT_NE(bordered.find("<a:tc><a:txBody>"), std::string::npos);
    EXPECT_NE(bordered.find("<a:tcPr>" + cellBordersXML(border) + "<a:noFill/></a:tcPr>"), std::string::npos);
    expectElement(bordered);

    // Cell links resolve like any other text.
    single.rows[0][0].text.paragraphs[0].runs[0].link = Link::external("https://example.com");
    FakeLinks links;
    EXPECT_NE(tableXML(single, links.resolver()).find(R"(<a:hlinkClick r:id="rId8"/>)"), std::string::npos);

    const SlideError refused = SlideError::unsafeEdit("個別罫線・型付きセル値・式の新規保存は未対応です");
    // The cell copied here still has its link, and noLinks fails when called, so these cases also
    // show that the table is refused before a link is resolved. Otherwise a refused table could
    // leave an unused relationship behind.
    Table withBorders = single;
    withBorders.rows[0][0].borders = std::vector<TableCellBorder>{TableCellBorder{}};
    expectError([&] { tableXML(withBorders, noLinks); }, refused);
    Table withValue = single;
    withValue.rows[0][0].value = TableCellValue{"float", "1", std::nullopt};
    expectError([&] { tableXML(withValue, noLinks); }, refused);
    Table withFormula = single;
    withFormula.rows[0][0].formula = "=A1";
    expectError([&] { tableXML(withFormula, noLinks); }, refused);
    Table missingHeight = single;
    // One row with no height: the counts have to match before anything is written.
    missingHeight.rowHeights.clear();
    expectError([&] { tableXML(missingHeight, noLinks); }, SlideError::invalidModel("表の行列数・寸法数が不整合です"));
}

// ---- Package pieces ------------------------------------------------------------------------

TEST(XMLBuilders, Relationships) {
    const std::string officeDocument(NS::officeDocumentRelationships);
    auto tree = emptyRelationships();
    EXPECT_EQ(ensureRelationship(*tree, "slideLayout", "../slideLayouts/slideLayout1.xml", false, false), "tvrId1");
    // Asking again for the same type, target and mode returns the existing id and adds nothing, so
    // callers can repeat the call without checking first.
    EXPECT_EQ(ensureRelationship(*tree, "slideLayout", "../slideLayouts/slideLayout1.xml", false, false), "tvrId1");
    EXPECT_EQ(tree->childElements().size(), 1U);
    EXPECT_EQ(tree->childElements()[0]->attribute("Type"), officeDocument + "/slideLayout");
    // Another mode or target is another relationship.
    EXPECT_EQ(ensureRelationship(*tree, "slideLayout", "../slideLayouts/slideLayout1.xml", true, false), "tvrId2");
    EXPECT_EQ(ensureRelationship(*tree, "hyperlink", "https://example.com/a b", true, false), "tvrId3");

    const auto image = [&](MarkupNode& relationships) {
        return ensureRelationship(relationships, "image", "/ppt/media/tavrel1.png", false, false);
    };
    tree = MarkupNode::parse(
        asBytes(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Id="tvrId1" Type="x" Target="a"/><Relationship Id="rId2" Type="y" Target="b"/></Relationships>)"),
        "rels");
    // New ids take the first free number with the tvrId prefix. tvrId1 is taken, although by an
    // unrelated relationship, and rId2 does not count because its prefix differs.
    EXPECT_EQ(image(*tree), "tvrId2");
    const auto added = tree->childElements().back();
    // The new element has to be in the package relationships namespace like its siblings, or
    // readers would not recognise it.
    EXPECT_EQ(added->namespaceURI(), NS::packageRelationships);
    EXPECT_EQ(added->attribute("Type"), officeDocument + "/image");
    EXPECT_EQ(added->attribute("Target"), "/ppt/media/tavrel1.png");
    // An internal target is expressed by leaving TargetMode out.
    EXPECT_EQ(added->attribute("TargetMode"), std::nullopt);

    // Internal targets are percent-encoded, external ones stay as given.
    tree = emptyRelationships();
    ensureRelationship(*tree, "image", "../media/my picture.png", false, false);
    ensureRelationship(*tree, "hyperlink", "https://example.com/a b?x=1&y=\"2\"", true, false);
    // A type that is already a full URI is used as given, even with the last flag set. For a short
    // name such as "slide" that flag selects the strict base URI in place of the usual one.
    ensureRelationship(*tree, "http://schemas.microsoft.com/office/2007/relationships/media", "../media/v.mp4", false, true);
    ensureRelationship(*tree, "slide", "slide2.xml", false, true);
    const auto children = tree->childElements();
    ASSERT_EQ(children.size(), 4U);
    EXPECT_EQ(children[0]->attribute("Target"), "../media/my%20picture.png");
    EXPECT_EQ(children[1]->attribute("Target"), "https://example.com/a b?x=1&y=\"2\"");
    EXPECT_EQ(children[1]->attribute("TargetMode"), "External");
    EXPECT_EQ(children[2]->attribute("Type"), "http://schemas.microsoft.com/office/2007/relationships/media");
    EXPECT_EQ(children[3]->attribute("Type"), std::string(NS::strictOfficeDocumentRelationships) + "/slide");
    // The tree written out parses again.
    expectPart(tree->xmlString());

    // A match without an id is not reused; TargetMode "Internal" is not external.
    tree = MarkupNode::parse(
        asBytes(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="a.png"/>)"
                R"(<Relationship Id="tvrId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="b.png" TargetMode="Internal"/>)"
                "</Relationships>"),
        "rels");
    // The entry for a.png has no id to return, so a second one is added; tvrId1 belongs to b.png,
    // which makes the new id tvrId2.
    EXPECT_EQ(ensureRelationship(*tree, "image", "a.png", false, false), "tvrId2");
    EXPECT_EQ(ensureRelationship(*tree, "image", "b.png", false, false), "tvrId1");
}

TEST(XMLBuilders, ShapeIDs) {
    std::set<std::string, std::less<>> used = {"1"};
    // The returned id is added to the set, which is why two calls in a row give different ids.
    EXPECT_EQ(nextShapeID(used), "2");
    EXPECT_EQ(nextShapeID(used), "3");
    // The lowest free number is used, so the gap at 3 is filled before the count goes on to 5.
    used = {"1", "2", "4"};
    EXPECT_EQ(nextShapeID(used), "3");
    EXPECT_EQ(nextShapeID(used), "5");
    EXPECT_EQ(used, (std::set<std::string, std::less<>>{"1", "2", "3", "4", "5"}));
}

TEST(XMLBuilders, PresentationParts) {
    // The wrapper declares the a, r and p prefixes that the pieces from the other builders rely
    // on. The body is inserted as markup, without escaping, so it has to be well formed already.
    const std::string part = wrapPresentationPart("sld", "<p:cSld><p:spTree/></p:cSld>");
    EXPECT_EQ(part, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
                    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree/></p:cSld></p:sld>)");
    expectPart(part);
}

// ---- Theme and document properties ---------------------------------------------------------

TEST(XMLBuilders, Themes) {
    Theme theme = fullTheme();
    theme.bodyFont.family = "Calibri";
    theme.bodyFont.eastAsianFamily = "Yu Gothic";
    // Given out of order on purpose: the output lists them by script, Arab, Hang, Jpan, so the
    // same theme gives the same text whatever order it was filled in.
    theme.bodyFont.supplementalFamilies = {{"Jpan", "Yu Gothic"}, {"Arab", "Times New Roman"}, {"Hang", "Malgun Gothic"}};
    const std::string xml = themeXML(theme);
    const std::string fill = R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
    // Starts in the middle of a tag, with the quote that closes the w attribute, so the three line
    // styles differ only in the width put before it: 12700, 25400 and 38100, or 1, 2 and 3 pt.
    const std::string line = R"(" cap="flat" cmpd="sng" algn="ctr">)" + fill + R"(<a:prstDash val="solid"/><a:miter lim="800000"/></a:ln>)";
    // Theme colours keep the case of the model, 2364aa, whereas colorXML turns them to upper case.
    const std::string expected =
        R"(<?xml version="1.0" encoding="UTF-8"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office &amp; Co">)"
        R"(<a:themeElements><a:clrScheme name="Tavrel">)"
        R"(<a:dk1><a:srgbClr val="2364aa"/></a:dk1><a:lt1><a:srgbClr val="2364aa"/></a:lt1><a:dk2><a:srgbClr val="2364aa"/></a:dk2>)"
        R"(<a:lt2><a:srgbClr val="2364aa"/></a:lt2><a:accent1><a:srgbClr val="2364aa"/></a:accent1>)"
        R"(<a:accent2><a:srgbClr val="2364aa"/></a:accent2><a:accent3><a:srgbClr val="2364aa"/></a:accent3>)"
        R"(<a:accent4><a:srgbClr val="2364aa"/></a:accent4><a:accent5><a:srgbClr val="2364aa"/></a:accent5>)"
        R"(<a:accent6><a:srgbClr val="2364aa"/></a:accent6><a:hlink><a:srgbClr val="2364aa"/></a:hlink>)"
        R"(<a:folHlink><a:srgbClr val="2364aa"/></a:folHlink></a:clrScheme><a:fontScheme name="Tavrel">)"
        R"(<a:majorFont><a:latin typeface="Aptos"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont>)"
        R"(<a:minorFont><a:latin typeface="Calibri"/><a:ea typeface="Yu Gothic"/><a:cs typeface=""/>)"
        R"(<a:font script="Arab" typeface="Times New Roman"/><a:font script="Hang" typeface="Malgun Gothic"/>)"
        R"(<a:font script="Jpan" typeface="Yu Gothic"/></a:minorFont></a:fontScheme>)"
        R"(<a:fmtScheme name="Tavrel"><a:fillStyleLst>)" + fill + fill + fill + "</a:fillStyleLst><a:lnStyleLst>" +
        R"(<a:ln w="12700)" + line + R"(<a:ln w="25400)" + line + R"(<a:ln w="38100)" + line + "</a:lnStyleLst>" +
        "<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle>"
        "<a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst>" + fill + fill + fill +
        "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
    EXPECT_EQ(xml, expected);
    expectPart(xml);
    // An unset font still writes all three typefaces, with empty ones for East Asian and complex
    // scripts.
    EXPECT_EQ(themeFontXML(Font{}, "majorFont"),
              R"(<a:majorFont><a:latin typeface="Aptos"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont>)");

    // Colours are written unescaped, so the theme must hold what validation guarantees.
    theme.colors.erase("folHlink");
    expectError([&] { themeXML(theme); }, SlideError::invalidModel("テーマ色 folHlink がありません"));
    theme = fullTheme();
    // This value would close the attribute and open a new element if it were written, so it has to
    // be stopped by the colour check.
    theme.colors["dk1"] = "\"/><x";
    expectError([&] { themeXML(theme); }, SlideError::invalidModel("RGBは6桁の16進数です"));
}

TEST(XMLBuilders, CoreProperties) {
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties )"
                             R"(xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
                             R"(xmlns:dc="http://purl.org/dc/elements/1.1/">)";
    // Properties that are not set leave no empty elements behind, and the part is still complete
    // without any.
    EXPECT_EQ(corePropertiesXML(Metadata{}), head + "</cp:coreProperties>");
    Metadata metadata;
    metadata.title = "Q&A";
    EXPECT_EQ(corePropertiesXML(metadata), head + "<dc:title>Q&amp;A</dc:title></cp:coreProperties>");
    // The members are title, subject, creator, description and keywords. Keywords use the cp
    // prefix and the others dc. A line feed in element text is written raw, since it survives
    // parsing there, unlike a tab in an attribute.
    metadata = Metadata{"T", "S", "C", "D\nline", "K"};
    const std::string xml = corePropertiesXML(metadata);
    EXPECT_EQ(xml, head + "<dc:title>T</dc:title><dc:subject>S</dc:subject><dc:creator>C</dc:creator>"
                          "<dc:description>D\nline</dc:description><cp:keywords>K</cp:keywords></cp:coreProperties>");
    expectPart(xml);
    expectPart(corePropertiesXML(Metadata{}));
}

TEST(XMLBuilders, PresetShapeNames) {
    // Threads racing to the first use all get the one set.
    std::vector<const void*> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector sized beforehand, with the index
    // captured by value, so the only thing they race for is the set itself.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &presetShapeNames(); });
    // All threads must have finished before their results are read, and a joinable thread that is
    // destroyed ends the program.
    for (auto& thread : threads) thread.join();
    const auto& names = presetShapeNames();
    // Compares addresses and not contents: callers may hold the reference, so every call has to
    // return the same object.
    for (const void* address : seen) EXPECT_EQ(address, &names);

    // The exact count catches a name that is dropped or added by accident, which the samples below
    // could miss.
    EXPECT_EQ(names.size(), 187U);
    for (const char* name : {"line", "lineInv", "rect", "nonIsoscelesTrapezoid", "flowChartManualOperation", "chartStar", "chartPlus"})
        EXPECT_TRUE(names.contains(name)) << name;
    // Lookup is case-sensitive, and a name that merely resembles a preset is not accepted.
    EXPECT_FALSE(names.contains("Rect"));
    EXPECT_FALSE(names.contains("flowChartOperation"));
    // Every name passes the character test of validation.
    for (const auto& name : names) EXPECT_FALSE(containsNonAlphanumeric(name)) << name;
}

}  // namespace
}  // namespace quillary::slides
