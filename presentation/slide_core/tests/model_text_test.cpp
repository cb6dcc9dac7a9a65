/*
 * Checks the text side of the slide model by value: how paragraph styles are layered, how bodies
 * and table cells are built from strings, how elements flatten to plain text, and how cell values
 * parse as numbers and booleans. Building and flattening mirror each other: fromText makes one
 * paragraph with one run per line, and plainText joins the paragraphs with newlines again.
 * Elements and slides build on that, skipping items without text, while tables keep a place for
 * each cell.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/slide_core/model/model_slide.h"
#include "presentation/slide_core/model/model_table_chart.h"
#include "presentation/slide_core/model/model_text.h"

namespace quillary::slides {
namespace {

TextRun run(std::string text) { return TextRun{std::move(text), TextStyle{}, std::nullopt, std::nullopt}; }

// The strings are separate runs of a single paragraph, not lines. An empty list gives a paragraph
// without runs, which fromText does not produce, so tests of that case need this helper. The
// vector is taken by value so that its strings can be moved out.
Paragraph paragraph(std::vector<std::string> runs) {
    Paragraph result;
    for (auto& text : runs) result.runs.push_back(run(std::move(text)));
    return result;
}

// With an empty text the shape still has a text body, holding one paragraph with one empty run.
// Tests use this to show that such a shape is left out because its text is empty, not because the
// body is absent.
Element shapeWithText(std::string id, std::string text) {
    Element element(std::move(id), "", ElementKind::shape);
    element.text = TextBody::fromText(text, TextStyle{});
    return element;
}

TEST(ModelTextTest, OverlaidKeepsWhatTheOverlayLeavesOut) {
    ParagraphStyle base;
    base.alignment = TextAlignment::center;
    base.level = 2;
    base.spaceBefore = 6;
    base.lineSpacing = 1.5;
    base.bullet = Bullet::character("•");
    EXPECT_EQ(base.overlaid(ParagraphStyle{}), base);  // plain forms stay plain

    // The overlay sets alignment and indent alone, so level 2, the space of 6 and the bullet must
    // come through from the base.
    ParagraphStyle overlay;
    overlay.alignment = TextAlignment::right;
    overlay.indent = -12;
    ParagraphStyle result = base.overlaid(overlay);
    EXPECT_EQ(result.alignment, TextAlignment::right);
    EXPECT_EQ(result.level, 2);
    EXPECT_EQ(result.indent, -12);
    EXPECT_EQ(result.spaceBefore, 6);
    EXPECT_EQ(result.bullet, Bullet::character("•"));
}

TEST(ModelTextTest, OverlaidSpacingReplacesBothForms) {
    ParagraphStyle base;
    base.lineSpacingValue = TextSpacing::points(20);
    base.spaceBefore = 3;
    base.spaceBeforeValue = TextSpacing::points(4);
    base.spaceAfter = 2;

    ParagraphStyle overlay;
    overlay.lineSpacing = 0.9;
    overlay.spaceBefore = 8;
    overlay.spaceAfterValue = TextSpacing::percentage(0.5);
    overlay.spaceAfter = 99;  // the TextSpacing form counts

    ParagraphStyle result = base.overlaid(overlay);
    EXPECT_EQ(result.lineSpacingValue, TextSpacing::percentage(0.9));
    EXPECT_FALSE(result.lineSpacing.has_value());
    EXPECT_EQ(result.spaceBeforeValue, TextSpacing::points(8));
    EXPECT_FALSE(result.spaceBefore.has_value());
    EXPECT_EQ(result.spaceAfterValue, TextSpacing::percentage(0.5));
    // The base's 2 and the overlay's 99 are both gone; neither may stay beside the 0.5 that
    // replaced them.
    EXPECT_FALSE(result.spaceAfter.has_value());
}

TEST(ModelTextTest, OverlaidBullets) {
    ParagraphStyle base;
    base.bullet = Bullet::character("-");
    ParagraphStyle noBullet;
    // Bullet::none() is a set value and not the same as an unset bullet: it switches the base's
    // bullet off, while an unset one inherits it.
    noBullet.bullet = Bullet::none();
    EXPECT_EQ(base.overlaid(noBullet).bullet, Bullet::none());
    EXPECT_EQ(base.overlaid(ParagraphStyle{}).bullet, Bullet::character("-"));
    EXPECT_EQ(ParagraphStyle{}.overlaid(base).bullet, Bullet::character("-"));
}

TEST(ModelTextTest, EffectiveSpacings) {
    ParagraphStyle style;
    EXPECT_FALSE(style.effectiveSpaceBefore().has_value());
    style.spaceBefore = 6;
    EXPECT_EQ(style.effectiveSpaceBefore(), TextSpacing::points(6));
    // The plain 6 is still set, but the TextSpacing form wins when both are present.
    style.spaceBeforeValue = TextSpacing::percentage(0.5);
    EXPECT_EQ(style.effectiveSpaceBefore(), TextSpacing::percentage(0.5));
    style.lineSpacing = 1.2;
    // The plain line spacing reads as a multiple, so 1.2 means percentage(1.2), whereas plain
    // space before and after read as points.
    EXPECT_EQ(style.effectiveLineSpacing(), TextSpacing::percentage(1.2));
    style.spaceAfter = 3;
    EXPECT_EQ(style.effectiveSpaceAfter(), TextSpacing::points(3));
}

TEST(ModelTextTest, BodyPlainText) {
    TextBody body;
    body.paragraphs = {paragraph({"Hello", " ", "world"}), paragraph({"again"})};
    // Runs are joined with nothing between them, so the space has to be a run of its own. The
    // newline comes from the paragraph break.
    EXPECT_EQ(body.plainText(), "Hello world\nagain");
    EXPECT_EQ(TextBody{}.plainText(), "");
    // A paragraph without runs still counts as a line: three paragraphs need two newlines, so the
    // text now ends in one.
    body.paragraphs.push_back(paragraph({}));
    EXPECT_EQ(body.plainText(), "Hello world\nagain\n");
}

TEST(ModelTextTest, FromText) {
    TextStyle bold;
    bold.bold = true;
    TextBody body = TextBody::fromText("one\ntwo", bold, TextAlignment::center, Insets{1, 2, 3, 4});
    ASSERT_EQ(body.paragraphs.size(), 2u);
    for (const Paragraph& p : body.paragraphs) {
        ASSERT_EQ(p.runs.size(), 1u);
        EXPECT_EQ(p.runs[0].style, bold);
        // The given style goes on the run alone. The paragraph's default and end styles stay
        // empty, so nothing but the run carries bold.
        EXPECT_EQ(p.defaultTextStyle, TextStyle{});
        EXPECT_EQ(p.endTextStyle, TextStyle{});
        // Comparing with a style that has just the alignment set also catches any other field that
        // fromText might fill in.
        ParagraphStyle onlyAlignment;
        onlyAlignment.alignment = TextAlignment::center;
        EXPECT_EQ(p.style, onlyAlignment);
    }
    EXPECT_EQ(body.paragraphs[1].runs[0].text, "two");
    EXPECT_EQ(body.insets, (Insets{1, 2, 3, 4}));
    EXPECT_FALSE(body.wrap.has_value());
    EXPECT_FALSE(body.listStyle.has_value());

    TextBody empty = TextBody::fromText("", TextStyle{});
    // An empty string gives one paragraph with one empty run, not an empty body, so the text still
    // has a run to hold its style.
    ASSERT_EQ(empty.paragraphs.size(), 1u);
    ASSERT_EQ(empty.paragraphs[0].runs.size(), 1u);
    EXPECT_EQ(empty.paragraphs[0].runs[0].text, "");

    // The empty middle line becomes a paragraph of its own, which is what lets plainText return
    // the original string.
    EXPECT_EQ(TextBody::fromText("a\n\nb", TextStyle{}).paragraphs.size(), 3u);
    EXPECT_EQ(TextBody::fromText("a\n\nb", TextStyle{}).plainText(), "a\n\nb");

    // Unlike TextBody::fromText, the paragraph form does not split: the newline stays inside the
    // single run.
    Paragraph kept = Paragraph::fromText("line\nbreak", bold, ParagraphStyle{});
    ASSERT_EQ(kept.runs.size(), 1u);
    EXPECT_EQ(kept.runs[0].text, "line\nbreak");
    EXPECT_EQ(kept.defaultTextStyle, TextStyle{});
}

TEST(ModelTextTest, TableCellFromText) {
    TextStyle italic;
    italic.italic = true;
    TableCell twoWords = TableCell::fromText("left\nright", italic, Fill::none(), Stroke{}, Insets{}, 2, 3, true);
    ASSERT_EQ(twoWords.text.paragraphs.size(), 2u);
    EXPECT_EQ(twoWords.text.paragraphs[1].runs.size(), 1u);
    EXPECT_EQ(twoWords.text.paragraphs[1].runs[0].style, italic);
    // TableCell::fromText takes no alignment, so its paragraphs keep a default style.
    EXPECT_EQ(twoWords.text.paragraphs[0].style, ParagraphStyle{});
    EXPECT_EQ(twoWords.rowSpan, 2);
    EXPECT_EQ(twoWords.columnSpan, 3);
    EXPECT_TRUE(twoWords.isMergeContinuation);
    EXPECT_EQ(twoWords.fill, Fill::none());
    EXPECT_FALSE(twoWords.borders.has_value());
    EXPECT_FALSE(twoWords.value.has_value());
    EXPECT_FALSE(twoWords.formula.has_value());
    // Insets were passed in, yet the text body has none: the cell does not hand them on to its
    // text.
    EXPECT_FALSE(twoWords.text.insets.has_value());

    TableCell trailing = TableCell::fromText("word\n", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false);
    // A newline at the end opens a second paragraph, again with one empty run, instead of being
    // dropped.
    ASSERT_EQ(trailing.text.paragraphs.size(), 2u);
    ASSERT_EQ(trailing.text.paragraphs[1].runs.size(), 1u);
    EXPECT_EQ(trailing.text.paragraphs[1].runs[0].text, "");

    TableCell empty = TableCell::fromText("", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false);
    ASSERT_EQ(empty.text.paragraphs.size(), 1u);
    ASSERT_EQ(empty.text.paragraphs[0].runs.size(), 1u);
}

TEST(ModelTextTest, ElementPlainText) {
    // A group: text A, a picture, text B.
    Element picture("p", "", ElementKind::image);
    picture.image = Image::fromPath("ppt/media/image1.png", "image/png", "logo");
    Element group("g", "", ElementKind::group);
    group.children = {shapeWithText("a", "A"), picture, shapeWithText("b", "B")};
    // The picture adds neither its third argument, logo, nor a blank line between A and B.
    EXPECT_EQ(group.plainText(), "A\nB");

    // Groups nest; empty texts are left out at every level.
    Element outer("o", "", ElementKind::group);
    outer.children = {group, shapeWithText("e", ""), shapeWithText("c", "C")};
    EXPECT_EQ(outer.plainText(), "A\nB\nC");

    // A 2 × 2 table a, b / c, (empty): the empty cell keeps its tab.
    Table table;
    table.columnWidths = {10, 10};
    table.rowHeights = {10, 10};
    auto cell = [](std::string text) {
        return TableCell::fromText(text, TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false);
    };
    table.rows = {{cell("a"), cell("b")}, {cell("c"), cell("")}};
    Element tableElement("t", "", ElementKind::table);
    tableElement.table = table;
    EXPECT_EQ(tableElement.plainText(), "a\tb\nc\t");

    // Merge continuation cells count too.
    table.rows[0][1].isMergeContinuation = true;
    // The flag sits on the cell holding b, and b is still written, so the columns keep their
    // positions.
    EXPECT_EQ(table.plainText(), "a\tb\nc\t");

    // A text body wins over a table.
    Element both = shapeWithText("x", "text");
    both.table = table;
    EXPECT_EQ(both.plainText(), "text");

    EXPECT_EQ(Element("n", "", ElementKind::connector).plainText(), "");

    Slide slide("s", "", {shapeWithText("1", "one"), picture, shapeWithText("2", ""), tableElement});
    // The slide drops the picture and the empty shape, then joins the rest with one newline. The
    // table's last tab stays, since nothing is trimmed.
    EXPECT_EQ(slide.plainText(), "one\na\tb\nc\t");
}

TEST(ModelTextTest, ConstructorsLeaveDefaults) {
    Element element("1", "Box", ElementKind::shape, Rect{1, 2, 3, 4}, "rect", Fill::none());
    EXPECT_FALSE(element.isTextBox);
    EXPECT_EQ(element.rotation, 0);
    EXPECT_FALSE(element.flipHorizontal);
    EXPECT_FALSE(element.flipVertical);
    EXPECT_EQ(element.geometry, ShapeGeometry("rect"));
    EXPECT_FALSE(element.media.has_value());
    EXPECT_FALSE(element.placeholder.has_value());
    EXPECT_TRUE(element.children.empty());

    Slide slide("7", "", {element});
    EXPECT_FALSE(slide.isHidden);
    EXPECT_FALSE(slide.comments.has_value());
    EXPECT_FALSE(slide.showMasterShapes.has_value());

    // Data and path are alternatives: each factory fills one and leaves the other empty.
    Image fromData = Image::fromData(Bytes{1}, std::nullopt, "alt");
    EXPECT_FALSE(fromData.path.has_value());
    EXPECT_FALSE(fromData.crop.has_value());
    Image fromPath = Image::fromPath("a.png", "image/png", "");
    EXPECT_FALSE(fromPath.data.has_value());
}

TEST(ModelTextTest, CellValues) {
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((TableCellValue{"currency", "12.5", "EUR"}.numericValue()), 12.5);
    EXPECT_EQ((TableCellValue{"percentage", "0.5", std::nullopt}.numericValue()), 0.5);
    EXPECT_EQ((TableCellValue{"float", "-1e3", std::nullopt}.numericValue()), -1000);
    // 1e400 is beyond the largest double, about 1.8e308, and must give no value instead of
    // infinity.
    EXPECT_FALSE((TableCellValue{"currency", "1e400", std::nullopt}.numericValue()).has_value());
    EXPECT_FALSE((TableCellValue{"currency", "12.5abc", std::nullopt}.numericValue()).has_value());
    EXPECT_FALSE((TableCellValue{"float", std::nullopt, std::nullopt}.numericValue()).has_value());
    // The type decides before the text is looked at, so a string cell has no number even when its
    // text would parse.
    EXPECT_FALSE((TableCellValue{"string", "12.5", std::nullopt}.numericValue()).has_value());

    // Comparing the optional with false demands a value that is false; an empty optional would not
    // be equal to it.
    EXPECT_EQ((TableCellValue{"boolean", "0", std::nullopt}.booleanValue()), false);
    EXPECT_EQ((TableCellValue{"boolean", "true", std::nullopt}.booleanValue()), true);
    EXPECT_FALSE((TableCellValue{"boolean", "TRUE", std::nullopt}.booleanValue()).has_value());
    EXPECT_FALSE((TableCellValue{"string", "true", std::nullopt}.booleanValue()).has_value());
}

TEST(ModelTextTest, FiniteDouble) {
    EXPECT_EQ(finiteDouble("1.5"), 1.5);
    EXPECT_EQ(finiteDouble("-.5"), -0.5);
    EXPECT_EQ(finiteDouble("+3"), 3);
    EXPECT_EQ(finiteDouble("2E2"), 200);
    EXPECT_EQ(finiteDouble("1e-400"), 0);  // underflow is still a number
    // The whole text must be a plain decimal number. This list guards against handing the parsing
    // straight to strtod, which would skip the leading space and accept inf, nan and 0x10, while
    // std::from_chars would refuse the +3 accepted above.
    for (const char* text : {"", " 1", "1 ", "1e", ".", "-", "inf", "nan", "0x10", "1,5", "1e999", "--1"}) {
        EXPECT_FALSE(finiteDouble(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace quillary::slides
