/*
 * Exercises the text half of the layout Builder: slide paragraphs and runs go in, and resolved
 * sizes, fonts, colours, spacing, bullets, end marks and extracted plain text come out. Small
 * helpers assemble model objects, and the tests then call the builder directly or lay out a whole
 * slide. Some tests also write builder state such as textOverflows and activeTheme before a call.
 * Notices pile up in the builder across calls and repeats are held back per element ID, so within
 * a test the order of calls and the choice of IDs decide the expected messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "presentation/presentation_layout/slide_facade.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/presentation_layout/text_style_overlay.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout {
namespace {

using slides::Bullet;
using slides::Element;
using slides::ElementKind;
using slides::Paragraph;
using slides::ParagraphStyle;
using slides::Rect;
using slides::TextBody;
using slides::TextRun;
using slides::TextStyle;
using testing::BuilderFixture;
using testing::memoryPresentation;

// NaN fails ordered comparisons, so a plain check such as "value < 0" would let it through. The
// tests feed it in to show that sizes, insets and spacings each have a defined result for it.
constexpr double textTestNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double textTestInfinity = std::numeric_limits<double>::infinity();

TextStyle sizedStyle(double size) {
    TextStyle style;
    style.font.size = size;
    style.font.family = "Arial";
    return style;
}

// The 12 pt Arial default keeps runs free of missing-size and missing-family notices, so tests
// about other features can compare notices exactly. A test that needs an unstyled run passes
// TextStyle{} instead.
TextRun plainRun(std::string text, TextStyle style = sizedStyle(12)) {
    return TextRun{std::move(text), std::move(style), std::nullopt, std::nullopt};
}

// Sets the runs and the paragraph style and nothing else. The default text style and end text
// style stay unset, so a test that depends on them assigns them afterwards.
Paragraph paragraphOf(std::vector<TextRun> runs, ParagraphStyle style = {}) {
    Paragraph paragraph;
    paragraph.runs = std::move(runs);
    paragraph.style = std::move(style);
    return paragraph;
}

TextBody bodyOf(std::vector<Paragraph> paragraphs) {
    TextBody body;
    body.paragraphs = std::move(paragraphs);
    return body;
}

Element textBoxWithBody(std::string id, TextBody body) {
    Element element(std::move(id), "", ElementKind::shape, Rect{0, 0, 100, 50});
    element.isTextBox = true;
    element.text = std::move(body);
    return element;
}

// The cached text is stored twice, as the run's own text and inside the field. plainRun takes its
// argument by value, so cached is copied there and is still intact when it is moved into the field
// on the following statement.
TextRun fieldRun(std::string type, std::string cached) {
    TextRun run = plainRun(cached);
    run.field = slides::TextField{"{5C0E5B5E-7E4A-4D4B-9B47-0A1B2C3D4E5F}", std::move(type), std::move(cached), std::nullopt};
    return run;
}

// The same body is laid out first with its defaults and then with overrides. Default insets are
// 3.6 at top and bottom and 7.2 at left and right.
TEST(TextBuilderTest, InsetsAlignmentWrapAndOverflow) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    TextBody body = bodyOf({});
    LayoutText standard = builder.layoutText(body, "e1");
    EXPECT_EQ((std::vector<double>{standard.top, standard.left, standard.bottom, standard.right}),
              (std::vector<double>{3.6, 7.2, 3.6, 7.2}));
    EXPECT_EQ(standard.verticalAlignment, "t");
    EXPECT_TRUE(standard.wrap);
    EXPECT_FALSE(standard.overflow);

    // Negative, infinite and NaN insets each become 0 rather than falling back to the 3.6 or 7.2
    // default. The valid 2 survives as the right inset, and the replacements raise no notice.
    body.insets = slides::Insets{-1, textTestInfinity, textTestNaN, 2};
    body.verticalAlignment = slides::VerticalAlignment::bottom;
    body.wrap = false;
    LayoutTextOverflow overflow{LayoutHorizontalTextOverflow::overflow, LayoutVerticalTextOverflow::ellipsis};
    // Overflow is not part of the text body; the builder looks it up in this map by element ID.
    // The entry is added after the first layout, which is why that result had no overflow.
    builder.textOverflows["e1"] = overflow;
    LayoutText checked = builder.layoutText(body, "e1");
    EXPECT_EQ((std::vector<double>{checked.top, checked.left, checked.bottom, checked.right}),
              (std::vector<double>{0, 0, 0, 2}));
    EXPECT_EQ(checked.verticalAlignment, "b");
    EXPECT_FALSE(checked.wrap);
    EXPECT_EQ(checked.overflow, overflow);
    // An explicit key (a table cell's) is looked up instead of the element ID.
    EXPECT_FALSE(builder.layoutText(body, "e1", std::string("e1/0/0")).overflow);
    EXPECT_TRUE(builder.notices.empty());
}

// An end run describes the look of a line that holds no text. It appears for a paragraph without
// runs and for one whose text ends in a newline, but not after "abc". The empty runs placed last
// show that they are skipped: "line\n" followed by "" still counts as ending in a newline.
TEST(TextBuilderTest, EndRunsFollowTheLastRunWithText) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    TextBody body = bodyOf({paragraphOf({}), paragraphOf({plainRun("line\n"), plainRun("")}),
                            paragraphOf({plainRun("abc"), plainRun("")})});
    // Gives just the first paragraph its own end style, so its end run is 30 pt and bold. The
    // second has none and has to take its look from a run.
    body.paragraphs[0].endTextStyle = sizedStyle(30);
    body.paragraphs[0].endTextStyle.bold = true;
    LayoutText text = builder.layoutText(body, "e1");
    ASSERT_EQ(text.paragraphs.size(), 3u);
    EXPECT_TRUE(text.paragraphs[0].runs.empty());
    ASSERT_TRUE(text.paragraphs[0].endRun);
    EXPECT_EQ(text.paragraphs[0].endRun->text, "");
    EXPECT_EQ(text.paragraphs[0].endRun->fontSize, 30);
    EXPECT_TRUE(text.paragraphs[0].endRun->bold);
    ASSERT_TRUE(text.paragraphs[1].endRun);
    // Without a paragraph default the end mark takes the last run's look.
    EXPECT_EQ(text.paragraphs[1].endRun->fontSize, 12);
    EXPECT_EQ(text.paragraphs[1].endRun->fontFamily, "Arial");
    EXPECT_FALSE(text.paragraphs[2].endRun);
    // An end mark without any size gets 18 pt and no notice.
    EXPECT_EQ(builder.layoutText(bodyOf({paragraphOf({})}), "e2").paragraphs[0].endRun->fontSize, 18);
    EXPECT_TRUE(fixture.messages("layout.fontSize").empty());
}

// Separates two cases that both end at 18 pt. A size that is present but unusable is replaced
// silently, while a size that is absent everywhere is replaced with a notice.
TEST(TextBuilderTest, SizesAreBoundedAndAMissingOneIsReportedOncePerElement) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    TextBody body = bodyOf({paragraphOf({plainRun("a", sizedStyle(0)), plainRun("b", sizedStyle(-1)),
                                         plainRun("c", sizedStyle(textTestNaN)), plainRun("d", sizedStyle(5000)),
                                         plainRun("e", sizedStyle(24))})});
    LayoutText text = builder.layoutText(body, "e1");
    std::vector<double> sizes;
    for (const LayoutRun& run : text.paragraphs[0].runs) sizes.push_back(run.fontSize);
    // 0, -1 and NaN become 18, 5000 is cut to the upper bound of 4096, and 24 passes unchanged.
    EXPECT_EQ(sizes, (std::vector<double>{18, 18, 18, 4096, 24}));
    EXPECT_TRUE(builder.notices.empty());

    // Three runs in two paragraphs lack a size, yet e1 yields one notice. Laying out the same body
    // as e2 yields another, so two identical messages are expected below, and the same count holds
    // for the missing font family.
    TextBody unsized = bodyOf({paragraphOf({plainRun("x", TextStyle{}), plainRun("y", TextStyle{})}),
                               paragraphOf({plainRun("z", TextStyle{})})});
    LayoutText fallback = builder.layoutText(unsized, "e1");
    EXPECT_EQ(fallback.paragraphs[0].runs[0].fontSize, 18);
    builder.layoutText(unsized, "e2");
    ASSERT_EQ(fixture.messages("layout.fontSize"),
              (std::vector<std::string>(2, "文字サイズ未指定のため18 ptを使います。")));
    EXPECT_EQ(builder.notices[0].elementID, "e1");
    EXPECT_EQ(fixture.messages("layout.fontFamily"),
              (std::vector<std::string>(2, "フォントの継承値は未解決です。最終フォールバックを描画時に適用します。")));
    // The paragraph default supplies a size the run leaves out.
    Paragraph inherited = paragraphOf({plainRun("w", TextStyle{})});
    inherited.defaultTextStyle = sizedStyle(40);
    EXPECT_EQ(builder.layoutText(bodyOf({inherited}), "e3").paragraphs[0].runs[0].fontSize, 40);
}

// The run states italic and its 12 pt Arial font, while bold, colour and language come from the
// paragraph default. Underline is set in neither place and ends up false. The link leaves the text
// as it is and adds a notice.
TEST(TextBuilderTest, RunsMergeOverTheParagraphDefaultAndReportLinks) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    Paragraph paragraph = paragraphOf({plainRun("linked")});
    paragraph.defaultTextStyle.bold = true;
    paragraph.defaultTextStyle.color = slides::Color::rgb("FF0000");
    paragraph.defaultTextStyle.language = "en-US";
    paragraph.runs[0].style.italic = true;
    paragraph.runs[0].link = slides::Link::external("https://example.com");
    // The run is copied out because the LayoutText is a temporary that is destroyed at the end of
    // this statement. A reference to the run would dangle in the checks that follow.
    LayoutRun run = builder.layoutText(bodyOf({paragraph}), "e1").paragraphs[0].runs[0];
    EXPECT_TRUE(run.bold);
    EXPECT_TRUE(run.italic);
    EXPECT_FALSE(run.underline);
    // Hex channels are scaled to the range 0 to 1, so FF0000 gives red 255/255 = 1, green 0 and
    // blue 0, with an alpha of 1.
    EXPECT_EQ(run.color, (LayoutColor{1, 0, 0, 1}));
    EXPECT_EQ(run.language, "en-US");
    EXPECT_EQ(run.text, "linked");
    EXPECT_EQ(fixture.messages("layout.link"),
              std::vector<std::string>{"リンクの文字は表示します。リンク移動は未対応です。"});
    // No colour anywhere is black.
    EXPECT_EQ(builder.layoutText(bodyOf({paragraphOf({plainRun("x")})}), "e1").paragraphs[0].runs[0].color,
              LayoutColor::black());
}

// Covers the precedence of three sources: the paragraph's own style wins over the list level, and
// the list's default style serves a paragraph whose level has no entry. The results must combine
// property by property, not replace one style with another as a whole.
TEST(TextBuilderTest, ListLevelsLieUnderTheParagraphsOwnStyle) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    slides::TextListStyle list;
    list.defaultStyle = slides::TextStyleLevel{};
    list.defaultStyle->paragraph.alignment = slides::TextAlignment::right;
    list.defaultStyle->text.font.size = 10;
    slides::TextStyleLevel second;
    second.paragraph.leftMargin = 54;
    second.paragraph.alignment = slides::TextAlignment::center;
    second.text.font.size = 20;
    second.text.bold = true;
    // The index matches ParagraphStyle::level directly, so this entry serves paragraphs with level
    // = 1. Nothing is stored for level 0, and the paragraph "c" therefore gets right alignment and
    // 10 pt from defaultStyle.
    list.levels[1] = second;

    ParagraphStyle levelOne;
    levelOne.level = 1;
    Paragraph atLevelOne = paragraphOf({plainRun("a", TextStyle{})}, levelOne);
    // Italic comes from the paragraph while bold and 20 pt come from the list level. Seeing them
    // together on one run proves that the two text styles are merged.
    atLevelOne.defaultTextStyle.italic = true;
    ParagraphStyle ownAlignment;
    ownAlignment.level = 1;
    // Overrides the level's centring for this paragraph, so "just" is expected instead of "ctr".
    ownAlignment.alignment = slides::TextAlignment::justified;
    Paragraph aligned = paragraphOf({plainRun("b", TextStyle{})}, ownAlignment);
    Paragraph topLevel = paragraphOf({plainRun("c", TextStyle{})});
    TextBody body = bodyOf({atLevelOne, aligned, topLevel});
    body.listStyle = list;

    LayoutText text = builder.layoutText(body, "e1");
    EXPECT_EQ(text.paragraphs[0].alignment, "ctr");
    EXPECT_EQ(text.paragraphs[0].leftMargin, 54);
    EXPECT_EQ(text.paragraphs[0].runs[0].fontSize, 20);
    EXPECT_TRUE(text.paragraphs[0].runs[0].bold);
    EXPECT_TRUE(text.paragraphs[0].runs[0].italic);
    EXPECT_EQ(text.paragraphs[1].alignment, "just");
    EXPECT_EQ(text.paragraphs[2].alignment, "r");
    EXPECT_EQ(text.paragraphs[2].runs[0].fontSize, 10);
    EXPECT_FALSE(text.paragraphs[2].runs[0].bold);

    TextStyle base = sizedStyle(10);
    base.font.supplementalFamilies["Jpan"] = "Yu Gothic";
    TextStyle overlay;
    overlay.font.family = "Aptos";
    overlay.underline = false;
    overlay.font.supplementalFamilies["Hant"] = "PMingLiU";
    // The second argument is the one modified. Size 10 stays because the overlay leaves it unset,
    // and the overlay's false for underline is carried over. The supplemental families are not
    // merged: base keeps its Jpan entry and does not gain Hant, even though its main family is
    // replaced.
    overlayTextStyle(overlay, base);
    EXPECT_EQ(base.font.family, "Aptos");
    EXPECT_EQ(base.font.size, 10);
    EXPECT_EQ(base.underline, false);
    EXPECT_EQ(base.font.supplementalFamilies, (std::map<std::string, std::string>{{"Jpan", "Yu Gothic"}}));
}

// References starting with +mn- read the theme's body font and those starting with +mj- read its
// title font. A reference that cannot be filled is returned unchanged together with a notice, so
// the caller still gets a value.
TEST(TextBuilderTest, ThemeFontReferencesResolveAgainstTheActiveTheme) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    slides::ThemePart theme;
    theme.bodyFont.family = "Aptos";
    theme.titleFont.family = "Aptos Display";
    // The title font has per-script entries but no east Asian family of its own, which forces
    // +mj-ea to choose by script in the checks further down.
    theme.titleFont.supplementalFamilies = {{"Hant", "PMingLiU"}, {"Jpan", "Yu Mincho"}};
    builder.activeTheme = theme;

    TextStyle minor = sizedStyle(12);
    minor.font.family = "+mn-lt";
    LayoutRun run = builder.layoutText(bodyOf({paragraphOf({plainRun("x", minor)})}), "e1").paragraphs[0].runs[0];
    EXPECT_EQ(run.fontFamily, "Aptos");
    // The east Asian family defaults to the matching reference, which this theme cannot fill.
    EXPECT_EQ(run.eastAsianFontFamily, "+mn-ea");
    EXPECT_EQ(run.complexScriptFontFamily, "+mn-cs");
    EXPECT_EQ(fixture.messages("layout.themeFont"),
              (std::vector<std::string>{"テーマの +mn-ea に該当するフォントがありません。",
                                        "テーマの +mn-cs に該当するフォントがありません。"}));

    // The language picks the script entry: zh-TW and zh-HK lead to Hant. With no language, the
    // katakana in the text leads to Jpan. zh-CN matches neither entry, so the reference comes
    // back. The +mj-lt case ignores the script entries and returns the title family even for
    // ja-JP.
    EXPECT_EQ(builder.resolveThemeFont("+mj-ea", "zh-TW", "x", "e2"), "PMingLiU");
    EXPECT_EQ(builder.resolveThemeFont("+mj-ea", "zh-HK", "x", "e2"), "PMingLiU");
    EXPECT_EQ(builder.resolveThemeFont("+mj-ea", std::nullopt, "カナ", "e2"), "Yu Mincho");
    EXPECT_EQ(builder.resolveThemeFont("+mj-ea", "zh-CN", "x", "e2"), "+mj-ea");
    EXPECT_EQ(builder.resolveThemeFont("+mj-lt", "ja-JP", "x", "e2"), "Aptos Display");
    EXPECT_EQ(builder.resolveThemeFont("Meiryo", std::nullopt, "x", "e2"), "Meiryo");
    // An empty name gives no value, unlike an ordinary family name such as Meiryo, which passes
    // through untouched.
    EXPECT_EQ(builder.resolveThemeFont("", std::nullopt, "x", "e2"), std::nullopt);
    // The repeated call uses the same element ID to show that the second notice is suppressed. The
    // total is then two from the run laid out above, one for zh-CN and one for +xx-lt, which makes
    // 4.
    EXPECT_EQ(builder.resolveThemeFont("+xx-lt", std::nullopt, "x", "e3"), "+xx-lt");
    EXPECT_EQ(builder.resolveThemeFont("+xx-lt", std::nullopt, "x", "e3"), "+xx-lt");
    EXPECT_EQ(fixture.messages("layout.themeFont").back(), "テーマフォント +xx-lt は未解決です。");
    EXPECT_EQ(fixture.messages("layout.themeFont").size(), 4u);  // zh-CN above, +xx-lt once

    // Without a theme part an in-memory presentation uses its own theme; a read one keeps the reference.
    builder.activeTheme.reset();
    slides::Presentation withTheme = memoryPresentation({});
    withTheme.theme.bodyFont.family = "Noto Sans";
    BuilderFixture memory(withTheme);
    EXPECT_EQ(memory.builder().resolveThemeFont("+mn-lt", std::nullopt, "x", "e1"), "Noto Sans");
    // Builds a one-slide deck and reads it back, so the presentation comes from a file's bytes
    // rather than from memory. The new fixture starts with its own notices, which is why exactly
    // one message is expected.
    slides::testing::PPTXBuilder deck;
    deck.addSlide();
    BuilderFixture unresolved(SlideFacade::read(slides::SharedBytes(deck.build())).presentation);
    EXPECT_EQ(unresolved.builder().resolveThemeFont("+mn-lt", std::nullopt, "x", "e1"), "+mn-lt");
    EXPECT_EQ(unresolved.messages("layout.themeFont"),
              std::vector<std::string>{"+mn-lt に対応するテーマ参照を解決できません。参照を保持します。"});
}

// validatedSpacing returns no value for bad input, and layoutParagraph turns that into plain
// defaults. The plain number and the typed value of a spacing are separate results and can differ.
TEST(TextBuilderTest, SpacingsAreValidatedAndNegativeIndentsReported) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    using Kind = LayoutSpacing::Kind;
    EXPECT_EQ(builder.validatedSpacing(100'000, Kind::points, "e1"), LayoutSpacing::points(100'000));
    EXPECT_EQ(builder.validatedSpacing(0.9, Kind::percentage, "e1"), LayoutSpacing::percentage(0.9));
    EXPECT_EQ(builder.validatedSpacing(std::nullopt, Kind::points, "e1"), std::nullopt);
    EXPECT_TRUE(builder.notices.empty());
    // The limit of 100'000 points is inclusive: it was accepted above, while 100'000.5 is refused
    // here. The three refusals share one element ID and so leave a single notice.
    for (double bad : {100'000.5, -1.0, textTestNaN}) EXPECT_EQ(builder.validatedSpacing(bad, Kind::points, "e1"), std::nullopt);
    EXPECT_EQ(fixture.messages("layout.textSpacing"),
              std::vector<std::string>{"不正な文字間隔を既定値で表示します。"});

    // Plain numbers pass through the same check and still give the plain fields.
    ParagraphStyle plain;
    plain.lineSpacing = textTestNaN;
    plain.spaceBefore = -3;
    plain.spaceAfter = 6;
    // A typed value takes precedence for the typed result, so spaceBeforeValue is 4 points
    // although the plain spaceBefore of -3 is replaced by 0. spaceAfter has no typed value, and
    // its plain 6 fills both results.
    plain.spaceBeforeValue = slides::TextSpacing::points(4);
    LayoutParagraph paragraph = builder.layoutParagraph(0, paragraphOf({plainRun("a")}, plain), bodyOf({}), "e2");
    EXPECT_EQ(paragraph.lineSpacing, 1);
    EXPECT_EQ(paragraph.lineSpacingValue, std::nullopt);
    EXPECT_EQ(paragraph.spaceBefore, 0);
    EXPECT_EQ(paragraph.spaceBeforeValue, LayoutSpacing::points(4));
    EXPECT_EQ(paragraph.spaceAfter, 6);
    EXPECT_EQ(paragraph.spaceAfterValue, LayoutSpacing::points(6));
    ParagraphStyle negativeLine;
    // A negative line spacing ends at 0, whereas the NaN above ended at the default of 1.
    negativeLine.lineSpacing = -2;
    EXPECT_EQ(builder.layoutParagraph(0, paragraphOf({plainRun("a")}, negativeLine), bodyOf({}), "e2").lineSpacing, 0);

    // Lays out one paragraph and returns how many indent notices carry its ID. Filtering by ID is
    // needed because the shared builder keeps the notices of earlier calls. The margin and indent
    // must come back unaltered, even when they are negative.
    auto indented = [&](double margin, double indent, const std::string& id) {
        ParagraphStyle style;
        style.leftMargin = margin;
        style.indent = indent;
        LayoutParagraph laid = builder.layoutParagraph(0, paragraphOf({plainRun("a")}, style), bodyOf({}), id);
        EXPECT_EQ(laid.leftMargin, margin);
        EXPECT_EQ(laid.indent, indent);
        std::size_t count = 0;
        for (const LayoutNotice& notice : builder.notices) {
            if (notice.code == "layout.paragraphFormatting" && notice.elementID == id) ++count;
        }
        return count;
    };
    // Both the margin and the first-line position, margin plus indent, are tested. For m1 the
    // margin is -10 although the sum is 10; for m2 the sum is 10 - 20 = -10; for m3 it is 10 - 5 =
    // 5, so nothing is reported.
    EXPECT_EQ(indented(-10, 20, "m1"), 1u);
    EXPECT_EQ(indented(10, -20, "m2"), 1u);
    EXPECT_EQ(indented(10, -5, "m3"), 0u);
    EXPECT_EQ(fixture.messages("layout.paragraphFormatting").front(),
              "負の絶対字下げ位置は未対応です。描画時に0へ丸めて近似します。");
}

// ---- Bullets and numbering ----------------------------------------------------------------------

TEST(BulletBuilderTest, NumbersFollowTheParagraphPosition) {
    // The number is the start value plus the paragraph's zero-based index in the body, not a count
    // of numbered paragraphs. The first numbered paragraph has index 1, so 1 + 1 gives "2. ". The
    // bullet is a separate run put before the text.
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    ParagraphStyle numbered;
    numbered.bullet = Bullet::numbered("arabicPeriod", 1);
    TextBody body = bodyOf({paragraphOf({plainRun("first")}), paragraphOf({plainRun("second")}, numbered),
                            paragraphOf({plainRun("third")}, numbered)});
    LayoutText text = builder.layoutText(body, "e1");
    EXPECT_EQ(text.paragraphs[0].runs.size(), 1u);
    ASSERT_EQ(text.paragraphs[1].runs.size(), 2u);
    EXPECT_EQ(text.paragraphs[1].runs[0].text, "2. ");
    EXPECT_EQ(text.paragraphs[2].runs[0].text, "3. ");
    EXPECT_EQ(text.paragraphs[2].runs[0].fontSize, 12);
    EXPECT_EQ(fixture.messages("layout.numbering"),
              std::vector<std::string>{"箇条書き arabicPeriod は段落順の数字で近似します。"});
}

// Valid starts run from 1 to 32'767, and the three values tried lie just outside or below that
// range. The substitute symbol does not suppress the approximation notice, which follows the one
// about the start.
TEST(BulletBuilderTest, StartsOutsideTheRangeGiveABulletWithTwoNotices) {
    for (std::int64_t start : {std::int64_t{0}, std::int64_t{32'768}, std::int64_t{-1}}) {
        // A new fixture for each start keeps the notices apart. With a shared one, the repeats
        // under e1 would be held back and the exact comparison would fail on the second pass.
        BuilderFixture fixture;
        ParagraphStyle numbered;
        numbered.bullet = Bullet::numbered("romanUcPeriod", start);
        LayoutText text = fixture.builder().layoutText(bodyOf({paragraphOf({plainRun("a")}, numbered)}), "e1");
        EXPECT_EQ(text.paragraphs[0].runs[0].text, "\u2022 ") << start;
        EXPECT_EQ(fixture.messages("layout.numbering"),
                  (std::vector<std::string>{
                      "箇条書きの開始番号が不正または番号が整数範囲を超えるため、記号で代替します。",
                      "箇条書き romanUcPeriod は段落順の数字で近似します。"}))
            << start;
    }
    BuilderFixture fixture;
    // The bound applies to the start and not to the resulting number: index 9 plus 32'767 gives
    // 32776, which is beyond the bound and is still printed.
    EXPECT_EQ(fixture.builder().bulletText(9, Bullet::numbered("arabicPeriod", 32'767), "e1"), "32776. ");
    EXPECT_EQ(fixture.builder().bulletText(0, Bullet::none(), "e1"), "");
    EXPECT_EQ(fixture.builder().bulletText(0, std::nullopt, "e1"), "");
}

TEST(BulletBuilderTest, CharacterBulletsTakeTheFirstRunsLookButNoUnderline) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    ParagraphStyle bulleted;
    bulleted.bullet = Bullet::character("•");
    TextStyle underlined = sizedStyle(28);
    underlined.underline = true;
    underlined.bold = true;
    underlined.color = slides::Color::rgb("0000FF");
    // The first paragraph has a bullet but no run to copy from, so its bullet falls back to 18 pt,
    // black and no family. That fallback raises no notice, as the last check of this test
    // confirms.
    TextBody body = bodyOf({paragraphOf({}, bulleted), paragraphOf({plainRun("under", underlined)}, bulleted)});
    LayoutText text = builder.layoutText(body, "e1");
    ASSERT_EQ(text.paragraphs[0].runs.size(), 1u);
    const LayoutRun& alone = text.paragraphs[0].runs[0];
    EXPECT_EQ(alone.text, "• ");
    EXPECT_EQ(alone.fontSize, 18);
    EXPECT_EQ(alone.color, LayoutColor::black());
    EXPECT_FALSE(alone.fontFamily);
    EXPECT_TRUE(text.paragraphs[0].endRun);  // the bullet does not count as text
    const LayoutRun& bullet = text.paragraphs[1].runs[0];
    EXPECT_EQ(bullet.text, "• ");
    EXPECT_EQ(bullet.fontSize, 28);
    EXPECT_TRUE(bullet.bold);
    EXPECT_EQ(bullet.fontFamily, "Arial");
    EXPECT_EQ(bullet.color, (LayoutColor{0, 0, 1, 1}));
    // Underline is the exception to copying the first run's look: it is removed from the bullet,
    // while the text run after it stays underlined.
    EXPECT_FALSE(bullet.underline);
    EXPECT_TRUE(text.paragraphs[1].runs[1].underline);
    EXPECT_TRUE(builder.notices.empty());
}

// ---- Fields and extracted text ------------------------------------------------------------------

TEST(FieldTextTest, SlideNumbersComeFromTheSlideBeingBuilt) {
    // The cached text is "1" on all three slides and the IDs run from 256 to 258. An expected "3"
    // on the last slide can therefore come from neither of them, just from the slide's position
    // counted from one.
    std::vector<slides::Slide> slideList;
    for (int index = 0; index < 3; ++index) {
        TextBody body = bodyOf({paragraphOf({plainRun("Page "), fieldRun("slidenum", "1")})});
        slideList.emplace_back(std::to_string(256 + index), "", std::vector<Element>{textBoxWithBody("n", body)});
    }
    slides::Presentation presentation = memoryPresentation(std::move(slideList));
    BuilderFixture fixture(presentation);
    LayoutSlide third = fixture.builder().layoutSlide(fixture.presentation().slides[2]);
    ASSERT_EQ(third.nodes.size(), 1u);
    ASSERT_TRUE(third.nodes[0].text);
    EXPECT_EQ(third.nodes[0].text->paragraphs[0].runs[1].text, "3");
    // The extracted text uses the resolved field value too, not the cached "1".
    EXPECT_EQ(third.extractedText, "Page 3");
}

// Both fields have the same unknown type, so each element reports it once, and laying out the body
// as e1 and e2 gives two notices.
TEST(FieldTextTest, AnUnknownTypeKeepsItsCachedTextWithOneNoticePerElement) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    TextBody body = bodyOf({paragraphOf({fieldRun("weather", "sunny"), fieldRun("weather", "rain")})});
    LayoutText text = builder.layoutText(body, "e1");
    EXPECT_EQ(text.paragraphs[0].runs[0].text, "sunny");
    EXPECT_EQ(text.paragraphs[0].runs[1].text, "rain");
    builder.layoutText(body, "e2");
    EXPECT_EQ(fixture.messages("layout.field"),
              std::vector<std::string>(2, "未知のフィールド種別のキャッシュを使用します: weather"));
    // Extracting the text reports nothing more.
    EXPECT_EQ(builder.elementText(textBoxWithBody("e3", body)), "sunnyrain");
    EXPECT_EQ(fixture.messages("layout.field").size(), 2u);
}

// Elements and paragraphs are both joined with newlines, but empty ones are treated differently.
// An element without text is left out, so the group gives "a\nb", while an empty paragraph between
// others keeps its line, as in "x\n\nz".
TEST(FieldTextTest, ExtractedTextJoinsElementsAndParagraphs) {
    BuilderFixture fixture;
    Builder& builder = fixture.builder();
    Element group = testing::groupElement(
        "g", Rect{0, 0, 10, 10}, Rect{0, 0, 10, 10},
        {textBoxWithBody("a", bodyOf({paragraphOf({plainRun("a")})})), textBoxWithBody("empty", bodyOf({paragraphOf({})})),
         textBoxWithBody("b", bodyOf({paragraphOf({plainRun("b")})}))});
    EXPECT_EQ(builder.extractedText({group}), "a\nb");
    Element three = textBoxWithBody("t", bodyOf({paragraphOf({plainRun("x")}), paragraphOf({}), paragraphOf({plainRun("z")})}));
    EXPECT_EQ(builder.extractedText({three, group}), "x\n\nz\na\nb");

    // The element kind stays shape; having a chart set is enough for its text to be collected. The
    // same goes for the diagram further down.
    Element chart("c", "", ElementKind::shape, Rect{0, 0, 10, 10});
    chart.chart = slides::Chart{};
    slides::ChartSeries series;
    series.title = "S";
    series.values = slides::ChartData{};
    // Each point pairs an index with its text. A series becomes one line made of its title and its
    // point texts, separated by spaces, and a chart title goes on a line before it.
    series.values->points = {{0, "1"}, {1, "2"}};
    chart.chart->groups.push_back(slides::ChartGroup{"barChart", std::nullopt, std::nullopt, {series}, {}, ""});
    EXPECT_EQ(builder.elementText(chart), "S 1 2");
    chart.chart->title = "Sales";
    EXPECT_EQ(builder.elementText(chart), "Sales\nS 1 2");

    Element diagram("d", "", ElementKind::shape, Rect{0, 0, 10, 10});
    diagram.diagram = slides::Diagram{};
    diagram.diagram->dataTexts = {"one", "two"};
    EXPECT_EQ(builder.elementText(diagram), "one\ntwo");

    Element table("t", "", ElementKind::table, Rect{0, 0, 10, 10});
    table.table = slides::Table{};
    // Cells of a row are joined with a tab, which keeps the two columns distinguishable in the
    // plain text.
    table.table->rows = {{slides::TableCell::fromText("p", {}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false),
                          slides::TableCell::fromText("q", {}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false)}};
    EXPECT_EQ(builder.elementText(table), "p\tq");
}

}  // namespace
}  // namespace quillary::layout
