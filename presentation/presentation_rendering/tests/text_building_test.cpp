/*
 * Checks how paragraphs of formatted runs become one attributed text with fonts, paragraph styles
 * and notices, and how far apart its lines then lie. Small builders make the input, tests pass it
 * to buildAttributedText or to a helper beneath it, and the result is read back by character index
 * or by laying the text out again at the same width. Expected line distances are worked out from
 * font metrics or from the measured lines, not written as constants. Notices are compared by exact
 * wording and order, so rewording one means changing its constant here too.
 */
#include "presentation/presentation_rendering/text_building.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/text/tests/test_fonts.h"

namespace quillary::layout::text_building_test {
namespace {

// Fields not set here keep their defaults; a test that wants an underline, for example, sets it on
// the returned run.
LayoutRun runOf(std::string text, double size, std::string family = "DejaVu Sans") {
    LayoutRun run;
    run.text = std::move(text);
    run.fontFamily = std::move(family);
    run.fontSize = size;
    return run;
}

// The optional spacing goes into lineSpacingValue, which takes precedence over the plain
// lineSpacing multiple when it is set.
LayoutParagraph paragraphOf(std::vector<LayoutRun> runs, std::optional<LayoutSpacing> lineSpacing = std::nullopt) {
    LayoutParagraph paragraph;
    paragraph.runs = std::move(runs);
    paragraph.alignment = "l";
    paragraph.lineSpacingValue = lineSpacing;
    return paragraph;
}

// Wrapping is on so that the width given to buildAttributedText limits the lines; with it off,
// textLayoutWidth answers 1,000,000 whatever the box.
LayoutText textOf(std::vector<LayoutParagraph> paragraphs) {
    LayoutText text;
    text.paragraphs = std::move(paragraphs);
    text.wrap = true;
    return text;
}

// The text cut where the font changes: each piece with its PostScript name and size.
struct Piece {
    std::u16string text;
    // Empty, with size 0, for a character that carries no font.
    std::string font;
    double size = 0;

    // Sizes are compared exactly, so the requested size must reach the text without rounding.
    bool operator==(const Piece&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and prints mismatched pieces with
// it, in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Piece& piece) {
    return out << "{\"" << utf8FromUTF16(piece.text) << "\", " << piece.font << ", " << piece.size << "}";
}

// Walks the text one UTF-16 unit at a time and starts a new piece when the font name or size
// differs from the unit before. An "A\n" at 18 pt followed by "\n" at 24 pt gives two pieces,
// while a change of underline or paragraph style alone gives no cut.
std::vector<Piece> piecesOf(const AttributedText& text) {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < text.length(); ++i) {
        const auto& font = text.attributesAt(i).font;
        std::string name = font ? font->postScriptName() : "";
        double size = font ? font->size() : 0;
        // The empty test must come first, because back() on an empty vector is undefined.
        if (pieces.empty() || pieces.back().font != name || pieces.back().size != size)
            pieces.push_back({u"", name, size});
        pieces.back().text += text.text()[i];
    }
    return pieces;
}

// Checks the element ID on the way, so callers need to compare only the messages. Order and
// repeats are kept, which lets a test expect the same notice twice.
std::vector<std::string> messagesOf(const std::vector<RenderNotice>& notices) {
    std::vector<std::string> messages;
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.elementID, "shape-7");
        messages.push_back(notice.message);
    }
    return messages;
}

// Expected for a paragraph with neither runs nor an end run, once for each such paragraph.
const std::string emptyParagraphNotice =
    "空段落の文字書式が未指定のため、直前の書式またはテキストエンジンの既定書式で行高を近似します。";
// Expected for a line spacing of zero, whether it is written in points or as a percentage.
const std::string zeroSpacingNotice =
    "0の行送りはテキストエンジンの自然行高で近似します。指定値はレイアウトに保持しています。";
// Expected where neighbouring lines share a font and size but have different percentages, such as
// 100 % above 150 %.
const std::string blendedNotice =
    "割合の倍率境界を実フォントのテキストエンジン行高比で近似します。PowerPointのベースライン配分と差が残る場合がありま"
    "す。";
// Expected where the font metrics or the size change from one line to the next. Paragraphs without
// any written line spacing give it too, which is why several assembly cases below list it.
const std::string changedMetricsNotice =
    "行境界で字体の行高指標・文字サイズが変わるため、実フォントの前行descentと次行ascentで行送りを近似します。"
    "PowerPointの行配置と差が残る場合があります。";

// Supplies the ascent, descent and leading from which the tests compute expected pitches. Unknown
// metrics are recorded as a failure and replaced by default ones, so the test goes on instead of
// reading an absent value.
SlideRenderer::OfficeLineMetrics officeOf(const char* family, double size) {
    auto font = FontCatalog::shared().named(family, size);
    EXPECT_TRUE(font);
    auto metrics = SlideRenderer::officeFontMetrics(*font);
    EXPECT_TRUE(metrics.isKnown()) << family;
    return metrics.isKnown() ? *metrics.metrics() : SlideRenderer::OfficeLineMetrics{};
}

// Distance from one baseline to the next, positive downwards. Line + 1 must exist, so with three
// lines the largest valid index is 1; callers assert the line count first where it could vary.
double pitch(const TextLayout& layout, std::size_t line) {
    return layout.lines()[line + 1].baseline - layout.lines()[line].baseline;
}

// Paragraphs are joined by newlines, and a text whose last line is empty gets one more newline to
// carry that line's formatting. The cases settle which font each of those newlines takes, since
// that decides the height of an empty line.
TEST(TextBuildingTest, AssemblesParagraphsBreaksAndNewlineFonts) {
    // The break leaves an empty last line, for which only the end run can supply a font. A
    // different family and size make it visible that the end run was used, not the "A".
    LayoutParagraph endsInBreak = paragraphOf({runOf("A\n", 18)});
    endsInBreak.endRun = runOf("", 24, "Liberation Sans");
    LayoutParagraph emptyWithMark;
    emptyWithMark.endRun = runOf("", 24);
    // Set only so that the last check of this test can show that it is dropped.
    emptyWithMark.endRun->underline = true;
    LayoutParagraph emptyAfterRuns = paragraphOf({runOf("", 9)});  // nothing appended: its last run marks it

    struct Case {
        const char* name;
        std::vector<LayoutParagraph> paragraphs;
        std::vector<Piece> expected;
        std::vector<std::string> notices;
    };
    // In the "Big" case, the first newline of the 12 pt run ends the 40 pt line and so takes 40,
    // while the second stands on a line of its own and stays at 12. Only the boundary below "Big"
    // changes size, hence a single notice. The CR LF case does the same without parting the two
    // characters.
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"A and B", {paragraphOf({runOf("A", 18)}), paragraphOf({runOf("B", 18)})}, {{u"A\nB", "DejaVuSans", 18}}, {}},
        {"closing break in the end run's formatting",
         {endsInBreak},
         {{u"A\n", "DejaVuSans", 18}, {u"\n", "LiberationSans", 24}},
         {changedMetricsNotice}},  // lines of two sizes meet
        {"empty paragraph with an end run",
         {paragraphOf({runOf("A", 18)}), emptyWithMark},
         {{u"A\n", "DejaVuSans", 18}, {u"\n", "DejaVuSans", 24}},
         {changedMetricsNotice}},  // lines of two sizes meet
        {"empty paragraph marked by its last run",
         {paragraphOf({runOf("A", 18)}), emptyAfterRuns},
         {{u"A\n", "DejaVuSans", 18}, {u"\n", "DejaVuSans", 9}},
         {changedMetricsNotice}},  // lines of two sizes meet
        {"empty paragraphs with neither inherit, each with the notice",
         {paragraphOf({runOf("A", 30)}), LayoutParagraph(), LayoutParagraph()},
         {{u"A\n\n\n", "DejaVuSans", 30}},
         {emptyParagraphNotice, emptyParagraphNotice}},
        {"a newline after a larger run keeps its size; a second keeps its own",
         {paragraphOf({runOf("Big", 40), runOf("\n\nsmall", 12)})},
         {{u"Big\n", "DejaVuSans", 40}, {u"\nsmall", "DejaVuSans", 12}},
         {changedMetricsNotice}},  // lines of two sizes meet
        {"CR LF is one character",
         {paragraphOf({runOf("Big", 40), runOf("\r\nx", 12)})},
         {{u"Big\r\n", "DejaVuSans", 40}, {u"x", "DejaVuSans", 12}},
         {changedMetricsNotice}},  // lines of two sizes meet
    };
    for (const Case& c : cases) {
        // At 400 pt none of these short texts wraps, so the lines come from the newlines alone.
        auto built = buildAttributedText(textOf(c.paragraphs), "shape-7", 400);
        EXPECT_EQ(piecesOf(built.text), c.expected) << c.name;
        EXPECT_EQ(messagesOf(built.notices), c.notices) << c.name;
        // The layout handed back is the final text's.
        ASSERT_EQ(built.layout.has_value(), !built.text.empty()) << c.name;
        // Baselines are compared without tolerance: the same text at the same width must lay out
        // identically, and a layout made before the last change of style could differ.
        if (built.layout) {
            TextLayout fresh(built.text, 400);
            ASSERT_EQ(built.layout->lines().size(), fresh.lines().size()) << c.name;
            for (std::size_t i = 0; i < fresh.lines().size(); ++i) {
                EXPECT_EQ(built.layout->lines()[i].baseline, fresh.lines()[i].baseline) << c.name;
            }
        }
    }

    // The end run's underline is not carried to the mark.
    auto built = buildAttributedText(textOf({paragraphOf({runOf("A", 18)}), emptyWithMark}), "shape-7", 400);
    // The text is "A\n\n": index 0 is the letter, 1 the newline between the paragraphs, and 2 the
    // mark that takes its font from the end run.
    EXPECT_FALSE(built.text.attributesAt(2).underline);
}

// Calls makeParagraphStyle directly, first with plain numbers and then with typed spacing values
// that override them. The second argument is the wrap flag, the third an optional line spacing
// adjustment, and the fourth the first line's font size, of which a percentage before the
// paragraph is taken.
TEST(TextBuildingTest, MakesParagraphStyles) {
    LayoutParagraph paragraph;
    paragraph.leftMargin = 10;
    // The indent counts from the left margin, not from the edge of the box.
    paragraph.indent = -25;
    paragraph.spaceBefore = 3;
    paragraph.spaceAfter = 4;
    paragraph.lineSpacing = 1.2;
    // "dist" gets no style of its own and comes out left aligned, as the empty string does.
    for (auto [alignment, expected] :
         std::vector<std::pair<std::string, TextAlignment>>{{"ctr", TextAlignment::centre},
                                                            {"r", TextAlignment::right},
                                                            {"just", TextAlignment::justified},
                                                            {"dist", TextAlignment::left},
                                                            {"l", TextAlignment::left},
                                                            {"", TextAlignment::left}}) {
        paragraph.alignment = alignment;
        EXPECT_EQ(makeParagraphStyle(paragraph, true, std::nullopt, 0, 0).alignment, expected) << alignment;
    }
    // Without typed values the plain numbers pass straight through: the sizes 20 and 30 do not
    // touch the spacing of 3 and 4, and an absent adjustment becomes 0.
    ParagraphStyle plain = makeParagraphStyle(paragraph, false, std::nullopt, 20, 30);
    EXPECT_FALSE(plain.wrap);
    EXPECT_EQ(plain.firstLineHeadIndent, 0);  // 10 − 25 is never negative
    EXPECT_EQ(plain.headIndent, 10);
    EXPECT_EQ(plain.spacingBefore, 3);
    EXPECT_EQ(plain.spacingAfter, 4);
    EXPECT_EQ(plain.lineHeightMultiple, 1.2);
    EXPECT_EQ(plain.lineSpacingAdjustment, 0);

    // A margin that is not a number counts as 0, so the first line starts at 0 − 25, raised to 0.
    // The plain spacing of 3 and 4 and the multiple of 1.2 are still set, which shows that the
    // typed values below win over them.
    paragraph.leftMargin = std::nan("");
    paragraph.spaceBeforeValue = LayoutSpacing::percentage(0.5);
    paragraph.spaceAfterValue = LayoutSpacing::points(7);
    paragraph.lineSpacingValue = LayoutSpacing::points(30);
    ParagraphStyle written = makeParagraphStyle(paragraph, true, -2.5, 20, 30);
    EXPECT_EQ(written.headIndent, 0);
    EXPECT_EQ(written.firstLineHeadIndent, 0);
    EXPECT_EQ(written.spacingBefore, 10);  // 50 % of a 20 pt first line
    EXPECT_EQ(written.spacingAfter, 7);
    // Spacing in points holds the line height by setting both bounds to 30. The multiple has to be
    // cleared, or the 1.2 would still apply beside them.
    EXPECT_EQ(written.lineHeightMultiple, 0);
    EXPECT_EQ(written.minimumLineHeight, 30);
    EXPECT_EQ(written.maximumLineHeight, 30);
    EXPECT_EQ(written.lineSpacingAdjustment, -2.5);
    // A percentage takes the other route and becomes the multiple, again in place of the plain
    // 1.2.
    paragraph.lineSpacingValue = LayoutSpacing::percentage(1.5);
    EXPECT_EQ(makeParagraphStyle(paragraph, true, std::nullopt, 0, 0).lineHeightMultiple, 1.5);
}

TEST(TextBuildingTest, PercentageSpacingBeforeTakesTheFirstLinesLargestFont) {
    // The first line mixes 20 pt and 8 pt text, so the expected 10 pt before shows that the larger
    // size counts; half of 8 would give 4.
    LayoutParagraph paragraph = paragraphOf({runOf("Large", 20), runOf(" small words to wrap onto a second line", 8)});
    paragraph.spaceBeforeValue = LayoutSpacing::percentage(0.5);
    paragraph.spaceAfterValue = LayoutSpacing::percentage(1);
    LayoutText text = textOf({paragraph, paragraphOf({runOf("next", 12)})});
    // Insets leave 90 − 5 − 5 = 80 pt, narrow enough to wrap. On a single line "Large" would also
    // stand on the last line, and the spacing after would be 20 instead of 8.
    text.left = text.right = 5;
    auto built = buildAttributedText(text, "shape-7", 90);
    auto style = built.text.attributesAt(0).paragraphStyle;
    ASSERT_TRUE(style);
    EXPECT_EQ(style->spacingBefore, 10);
    EXPECT_EQ(style->spacingAfter, 8);  // the last line holds only 8 pt text
    TextLayout layout(built.text, textLayoutWidth(text, 90));
    // The spacing before applies even to the first paragraph, so the first line starts 10 pt down.
    EXPECT_NEAR(layout.lines()[0].top, 10, 1e-9);
}

TEST(TextBuildingTest, PointsSpacing) {
    // Liberation Sans has a line gap: it is cancelled on every line but the last.
    LayoutText text =
        textOf({paragraphOf({runOf("one\ntwo\nthree", 20, "Liberation Sans")}, LayoutSpacing::points(30))});
    auto built = buildAttributedText(text, "shape-7", 400);
    EXPECT_TRUE(built.notices.empty());
    TextLayout layout(built.text, 400);
    ASSERT_EQ(layout.lines().size(), 3u);
    const double leading = layout.lines()[0].leading;
    // With a font that has no line gap, the adjustments checked below would be zero on every line
    // and prove nothing.
    ASSERT_GT(leading, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        // Looked up at each line's first character, because lines of one paragraph can carry
        // different paragraph styles.
        auto style = built.text.attributesAt(layout.lines()[i].start).paragraphStyle;
        ASSERT_TRUE(style);
        EXPECT_EQ(style->minimumLineHeight, 30);
        EXPECT_EQ(style->maximumLineHeight, 30);
        // The adjustment acts on the gap below a line, and the last line has none to correct.
        EXPECT_EQ(style->lineSpacingAdjustment, i < 2 ? -leading : 0) << i;
    }
    // Uncorrected, the pitch would be the held height of 30 plus the font's leading; the negative
    // adjustment takes that leading off again.
    EXPECT_NEAR(pitch(layout, 0), 30, 1e-9);
    EXPECT_NEAR(pitch(layout, 1), 30, 1e-9);

    // Zero points spacing: the notice, and the layout's natural height.
    LayoutText zero = textOf({paragraphOf({runOf("one\ntwo", 20)}, LayoutSpacing::points(0))});
    auto zeroBuilt = buildAttributedText(zero, "shape-7", 400);
    EXPECT_EQ(messagesOf(zeroBuilt.notices), std::vector<std::string>{zeroSpacingNotice});
    TextLayout zeroLayout(zeroBuilt.text, 400);
    // The baselines stay one natural line apart rather than falling on top of each other.
    EXPECT_NEAR(pitch(zeroLayout, 0), zeroLayout.lines()[0].ascent + zeroLayout.lines()[0].descent, 1e-9);
    // A zero percentage says the same.
    auto zeroPercent =
        buildAttributedText(textOf({paragraphOf({runOf("x", 20)}, LayoutSpacing::percentage(0))}), "shape-7", 400);
    EXPECT_EQ(messagesOf(zeroPercent.notices), std::vector<std::string>{zeroSpacingNotice});
}

TEST(TextBuildingTest, PercentageBoundariesTakeOfficePitch) {
    const auto office = officeOf("DejaVu Sans", 20);
    // One full line as the Office metrics count it; a percentage multiplies this sum, leading
    // included.
    const double officeSum = office.ascent + office.descent + office.leading;

    // One 150 % paragraph in one font.
    auto built = buildAttributedText(textOf({paragraphOf({runOf("one\ntwo", 20)}, LayoutSpacing::percentage(1.5))}),
                                     "shape-7", 400);
    // With the same font and the same multiple on both sides of the boundary the pitch is exact,
    // so there is nothing to report.
    EXPECT_TRUE(built.notices.empty());
    TextLayout layout(built.text, 400);
    ASSERT_EQ(layout.lines().size(), 2u);
    EXPECT_NEAR(pitch(layout, 0), 1.5 * officeSum, 1e-9);

    // 100 % over 150 %: the pitch blended by the layout's ascent share, with its notice.
    auto blended = buildAttributedText(textOf({paragraphOf({runOf("upper", 20)}, LayoutSpacing::percentage(1)),
                                               paragraphOf({runOf("lower", 20)}, LayoutSpacing::percentage(1.5))}),
                                       "shape-7", 400);
    EXPECT_EQ(messagesOf(blended.notices), std::vector<std::string>{blendedNotice});
    TextLayout blendedLayout(blended.text, 400);
    const auto& upper = blendedLayout.lines()[0];
    // This share comes from the laid-out line, not from the Office metrics. The upper line's
    // multiple weighs the part below the ascent and the lower line's multiple the ascent. With a
    // share of 0.8, 100 % over 150 % gives 1 × 0.2 + 1.5 × 0.8 = 1.4 Office lines.
    const double ratio = upper.ascent / (upper.ascent + upper.descent + upper.leading);
    EXPECT_NEAR(pitch(blendedLayout, 0), officeSum * (1 * (1 - ratio) + 1.5 * ratio), 1e-9);

    // Equal multiples over different sizes: the upper line's descent and gap, the lower's ascent.
    const auto large = officeOf("DejaVu Sans", 30);
    auto changed = buildAttributedText(textOf({paragraphOf({runOf("upper", 20)}, LayoutSpacing::percentage(1)),
                                               paragraphOf({runOf("lower", 30)}, LayoutSpacing::percentage(1))}),
                                       "shape-7", 400);
    EXPECT_EQ(messagesOf(changed.notices), std::vector<std::string>{changedMetricsNotice});
    TextLayout changedLayout(changed.text, 400);
    // Each line contributes its own side of the boundary: leading and descent at 20 pt from above,
    // ascent at 30 pt from below.
    EXPECT_NEAR(pitch(changedLayout, 0), office.leading + office.descent + large.ascent, 1e-9);

    // Spacing between paragraphs stays outside the corrected pitch.
    LayoutParagraph spacedUpper = paragraphOf({runOf("upper", 20)}, LayoutSpacing::percentage(1.5));
    spacedUpper.spaceAfterValue = LayoutSpacing::points(6);
    LayoutParagraph spacedLower = paragraphOf({runOf("lower", 20)}, LayoutSpacing::percentage(1.5));
    // A quarter of the 20 pt first line, so 5 pt.
    spacedLower.spaceBeforeValue = LayoutSpacing::percentage(0.25);
    auto spaced = buildAttributedText(textOf({spacedUpper, spacedLower}), "shape-7", 400);
    TextLayout spacedLayout(spaced.text, 400);
    // The 6 and 5 pt are added whole after the pitch is corrected. They are neither multiplied by
    // 1.5 nor swallowed by the adjustment.
    EXPECT_NEAR(pitch(spacedLayout, 0), 1.5 * officeSum + 6 + 5, 1e-9);
}

// Office metrics are not available for a variable font, so no line is adjusted and the text
// engine's own spacing stands.
TEST(TextBuildingTest, VariableFontsKeepTheLayoutsSpacing) {
    LayoutText text = textOf({paragraphOf({runOf("one\ntwo\nthree", 20, "Inter")}, LayoutSpacing::percentage(1.5))});
    auto built = buildAttributedText(text, "shape-7", 400);
    auto inter = FontCatalog::shared().named("Inter", 20);
    ASSERT_TRUE(inter);
    // Three lines meet at two boundaries, yet the notice comes once for the font.
    EXPECT_EQ(messagesOf(built.notices),
              std::vector<std::string>{"可変フォント " + inter->postScriptName() +
                                       " の行高指標は未対応のため、テキストエンジンの行送りで近似します。"});
    TextLayout layout(built.text, 400);
    ASSERT_EQ(layout.lines().size(), 3u);
    for (const auto& line : layout.lines()) {
        EXPECT_EQ(built.text.attributesAt(line.start).paragraphStyle->lineSpacingAdjustment, 0);
    }
    const auto& first = layout.lines()[0];
    // The engine multiplies only ascent and descent by 1.5 and adds the leading once, unlike the
    // Office pitch, which scales the leading as well.
    EXPECT_NEAR(pitch(layout, 0), 1.5 * (first.ascent + first.descent) + first.leading, 1e-9);
}

// Sizes, widths and bytes from damaged documents: no pango warning, nothing that is not a number in
// the placement.
TEST(TextBuildingTest, OddInputStaysQuietAndFinite) {
    // Static because the handler is passed to C as a plain function pointer: its lambda can
    // capture nothing but can still reach a static.
    static int warnings = 0;
    // Takes only warnings and criticals of the Pango log domain. The returned ID is needed to
    // remove the handler again.
    guint handler = g_log_set_handler(
        "Pango", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++warnings; }, nullptr);
    for (double size : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e9, 0.01}) {
        for (double width : {std::nan(""), -10.0, 0.0, 1e12, 200.0}) {
            // The bytes 0xff and 0xfe never occur in valid UTF-8. Around them stand a tab,
            // Japanese text and a closing newline, and an empty run of the same odd size follows.
            LayoutParagraph paragraph = paragraphOf({runOf("abc \xff\xfe 日本 \t\n", size), runOf("", size)});
            paragraph.leftMargin = -1e300;
            paragraph.indent = std::numeric_limits<double>::infinity();
            paragraph.spaceBeforeValue = LayoutSpacing::percentage(std::nan(""));
            // The second paragraph has an ordinary font size but negative line spacing; bad values
            // from the first must not spread into its line positions.
            LayoutText text = textOf({paragraph, paragraphOf({runOf("x", 12)}, LayoutSpacing::points(-4))});
            text.left = std::nan("");
            auto built = buildAttributedText(text, "shape-7", width);
            ASSERT_TRUE(built.layout);
            for (const auto& line : built.layout->lines()) {
                EXPECT_TRUE(std::isfinite(line.baseline)) << size << " " << width;
                EXPECT_TRUE(std::isfinite(line.x)) << size << " " << width;
            }
            EXPECT_TRUE(std::isfinite(built.layout->suggestedSize().height)) << size << " " << width;
        }
    }
    // Removed so that later tests in the same process log as usual.
    g_log_remove_handler("Pango", handler);
    EXPECT_EQ(warnings, 0);
}

TEST(TextBuildingTest, Helpers) {
    struct Case {
        std::u16string text;
        bool outsideNewlines;
        bool outsideWhitespace;
    };
    // The flags say whether at least one scalar lies outside the class. Every newline is also
    // white space, so the second flag can be true only where the first is. A lone surrogate counts
    // as outside both classes, and empty text has nothing outside either.
    const Case cases[] = {
        {u"", false, false},
        {u"\n\r\u000B\u000C\u0085\u2028\u2029", false, false},
        {u" \t\u3000\u00A0", true, false},
        {u"\n a", true, true},
        {u"\u200B", true, true},  // a zero-width space is no white space
        {std::u16string(1, char16_t(0xD800)), true, true},
        {u"😀", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsScalarOutside(c.text, isNewlineScalar), c.outsideNewlines) << utf8FromUTF16(c.text);
        EXPECT_EQ(containsScalarOutside(c.text, isWhitespaceOrNewlineScalar), c.outsideWhitespace)
            << utf8FromUTF16(c.text);
    }

    std::vector<RenderNotice> notices;
    appendUniqueNotice(notices, {"a", "m"});
    appendUniqueNotice(notices, {"a", "m"});
    appendUniqueNotice(notices, {"b", "m"});
    appendUniqueNotice(notices, {"a", "n"});
    // A notice is dropped only if both its element ID and its message are already there; the order
    // of first appearance stays.
    EXPECT_EQ(notices, (std::vector<RenderNotice>{{"a", "m"}, {"b", "m"}, {"a", "n"}}));

    // Office metrics are read once per PostScript name and size.
    TextBuildContext context("shape-7");
    auto font = *FontCatalog::shared().named("DejaVu Sans", 18);
    const auto* first = &context.officeMetrics(font);
    // Comparing addresses shows that the stored entry came back; equal metrics computed twice
    // would pass a comparison of values.
    EXPECT_EQ(first, &context.officeMetrics(*FontCatalog::shared().named("DejaVu Sans", 18)));
    EXPECT_NE(first, &context.officeMetrics(font.withSize(18.5)));
    EXPECT_EQ(officeMetricsKey(font), "DejaVuSans/18.0");
    // Three lookups, but two entries: both fonts at 18 pt share a key, and 18.5 has its own.
    EXPECT_EQ(context.metrics.size(), 2u);

    TextLayoutLine line;
    // A line without runs has no font to measure and gives 0.
    EXPECT_EQ(largestFontSizeOnLine(line), 0);
    line.runs.push_back({0, 1, font, false, false});
    line.runs.push_back({1, 1, font.withSize(24), false, true});
    line.runs.push_back({2, 1, std::nullopt, false, false});
    // The run without a font is passed over, leaving the larger of 18 and 24.
    EXPECT_EQ(largestFontSizeOnLine(line), 24);

    LayoutText text;
    text.left = 10;
    text.right = std::nan("");
    EXPECT_EQ(textLayoutWidth(text, 100), 90);
    // 5 − 10 would be negative, so the width is raised to 1. The right inset, not a number, counts
    // as 0 in these checks.
    EXPECT_EQ(textLayoutWidth(text, 5), 1);
    text.wrap = false;
    EXPECT_EQ(textLayoutWidth(text, 100), 1'000'000);
}

}  // namespace
}  // namespace quillary::layout::text_building_test
