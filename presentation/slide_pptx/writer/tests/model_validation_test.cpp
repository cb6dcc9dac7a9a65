/*
 * Checks which presentations the writer's model validation accepts and which error it raises for
 * the rest. The main test is a table of rows: for each row a small valid presentation is built
 * afresh, one lambda changes it, and the outcome of validateForWriting is compared with the row's
 * message, or with success where there is none. Because the starting model passes unchanged, a
 * refusal can be put down to the row's change. The later tests call the lower-level validators and
 * string helpers directly, to fix how they react to cancellation, odd characters and empty text,
 * and check the name lists for size, order and duplicates.
 */
#include "presentation/slide_pptx/writer/model_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {
namespace {

// The messages from here down are the ones that several rows share. The comparison is on exact
// text, so a change of wording in the validator has to be repeated here.
constexpr const char* kMeasure = "非有限・範囲外・負の寸法";
// Also expected for text that is not well-formed UTF-8 and for U+FFFE and U+FFFF, not just for
// control characters.
constexpr const char* kUnsafe = "XMLに保存できない制御文字";
// One message for three faults: an id used twice within a slide, an empty id, and nesting that
// reaches depth 128.
constexpr const char* kElementIDs = "要素IDの重複またはグループが深すぎます";
// A NaN size is reported with this message and not with the general one for measures, although
// both deal with non-finite numbers.
constexpr const char* kFontSize = "フォントサイズは1〜4000ptです";
constexpr const char* kNumbered = "箇条書き番号の種類・開始値が不正です";
constexpr const char* kBulletCharacter = "箇条書きの記号は1文字です";
// Covers a wrong length (2364a), a leading # and a letter beyond F (12345G). Upper and lower case
// digits both pass.
constexpr const char* kRGB = "RGBは6桁の16進数です";
// Expected for connectors as well as shapes: a connector with children gets this text, while a
// connector with a text body has a message of its own.
constexpr const char* kOtherShapeContent = "図形に別種類の内容が指定されています";

Theme validTheme() {
    Theme theme;
    theme.name = "Office";
    theme.titleFont.family = "Calibri Light";
    theme.bodyFont.family = "Calibri";
    // Filling the map from the validator's own list keeps the theme complete if a name is added
    // there. Rows then erase a name to provoke the missing-colour error.
    for (std::string_view name : requiredThemeColorNames) theme.colors[std::string(name)] = "2364aa";
    return theme;
}

// The frame, stroke and text are all set because rows dereference them without a check, for
// instance to put NaN in the stroke width. The text must yield at least one paragraph with one
// run, which run() relies on.
Element textShapeWithID(std::string id) {
    return Element(std::move(id), "Text", ElementKind::shape, Rect{72, 36, 144, 72}, ShapeGeometry("rect"),
                   Fill::solid(Color::theme("accent1")), Stroke{}, TextBody::fromText("Hello", TextStyle{}));
}

// Builds a consistent grid: as many widths as columns, as many heights as rows, and full rows.
// Rows of the test then break one of these counts. With table(2, 2) the sizes add up to 200 by 40,
// the frame given to the fixture's table element.
Table table(int columns, int rows) {
    Table made;
    made.columnWidths.assign(columns, 100);
    made.rowHeights.assign(rows, 20);
    for (int row = 0; row < rows; ++row) {
        made.rows.emplace_back();
        for (int column = 0; column < columns; ++column)
            made.rows.back().push_back(TableCell::fromText("x", TextStyle{}, std::nullopt, std::nullopt, std::nullopt, 1, 1, false));
    }
    return made;
}

// Two slides, each with a text shape (id "2" on both) and a 2×2 table ("3").
Presentation validPresentation() {
    // Both slides come from the same lambda, so their element ids repeat on purpose. The unchanged
    // fixture thereby shows that ids need to be unique within one slide only.
    auto slide = [](std::string id) {
        Element tableElement("3", "Table", ElementKind::table, Rect{0, 0, 200, 40});
        tableElement.table = table(2, 2);
        return Slide(std::move(id), "Slide", {textShapeWithID("2"), tableElement}, TextBody::fromText("Notes", TextStyle{}));
    };
    Metadata metadata;
    metadata.title = "Quarterly report";
    // The slide ids must differ, and rows refer to them by value: one sets the second id to "256"
    // to get a duplicate, another links to "257".
    return Presentation(960, 540, {slide("256"), slide("257")}, metadata, validTheme());
}

// These four helpers return references into the first slide and check nothing, so they depend on
// the element order in validPresentation: text shape first, table second. Adding an element can
// move the vector's storage, so fetch a reference again after a push_back.
Element& shape(Presentation& p) { return p.slides[0].elements[0]; }
Paragraph& paragraph(Presentation& p) { return shape(p).text->paragraphs[0]; }
TextRun& run(Presentation& p) { return paragraph(p).runs[0]; }
Table& firstTable(Presentation& p) { return *p.slides[0].elements[1].table; }

// `levels` groups around a shape: the shape's depth is `levels`.
Element nestedShape(int levels) {
    // Works from the inside out. For levels = 2 the first pass wraps the leaf in g1 and the second
    // wraps g1 in g0, which leaves the leaf at depth 2. With 0 the loop does not run and the bare
    // shape is returned.
    Element element = textShapeWithID("leaf");
    for (int level = levels - 1; level >= 0; --level) {
        // The level number makes each group id distinct, so a deep nest can be refused for its
        // depth alone and not for a repeated id.
        Element group("g" + std::to_string(level), "Group", ElementKind::group, Rect{0, 0, 10, 10});
        group.children.push_back(std::move(element));
        // The element was moved from on the line before and gets a new value here, so the growing
        // tree is handed on without being copied at each level.
        element = std::move(group);
    }
    return element;
}

struct Case {
    const char* name;
    // A std::function and not a plain function pointer, since some rows capture the local NaN.
    std::function<void(Presentation&)> change;
    std::optional<std::string> message;  // absent: the model passes
};

void expectVerdict(const Case& entry) {
    // A new presentation for each row keeps one row's change from leaking into the next.
    Presentation presentation = validPresentation();
    entry.change(presentation);
    try {
        validateForWriting(presentation);
        // Reached only when validation returned normally, so a row that expects a message fails
        // here.
        EXPECT_FALSE(entry.message) << entry.name << " passed";
    } catch (const SlideError& error) {
        // The assertion has to come before the optional is dereferenced below. It leaves only this
        // helper, so the rows that follow still run.
        ASSERT_TRUE(entry.message) << entry.name << " failed: " << error.what();
        // Compares whole errors, so a SlideError of another kind with the same text would not
        // match. An exception of any other type is not caught here and ends the test.
        EXPECT_EQ(error, SlideError::invalidModel(*entry.message)) << entry.name << ": " << error.what();
    }
}

TEST(ModelValidation, EdgeCasesOfTheWholeModel) {
    // Captured by reference in some rows, which works because the lambdas run before this function
    // returns.
    const double nan = std::nan("");
    // Limits are tested on both sides where possible: first slide number -2,147,483,648 passes and
    // one less fails, font size 4000 passes and 4000.5 fails, nesting depth 127 passes and 128
    // fails. Some rows break two rules at once to fix which is reported first: a NaN width with a
    // zero height must give the measure error, not the one about positive size.
    const Case cases[] = {
        {"the fixture", [](Presentation&) {}, std::nullopt},
        // Slide size and numbering.
        {"0 by 540", [](Presentation& p) { p.size = {0, 540}; }, "スライド寸法は正です"},
        {"NaN width before the zero height", [&](Presentation& p) { p.size = {nan, 0}; }, kMeasure},
        {"height of 1e11", [](Presentation& p) { p.size.height = 1e11; }, kMeasure},
        {"first slide number 2,147,483,648", [](Presentation& p) { p.firstSlideNumber = 2'147'483'648; },
         "最初のスライド番号が範囲外です"},
        {"first slide number -2,147,483,648", [](Presentation& p) { p.firstSlideNumber = -2'147'483'648LL; }, std::nullopt},
        {"first slide number -2,147,483,649", [](Presentation& p) { p.firstSlideNumber = -2'147'483'649LL; },
         "最初のスライド番号が範囲外です"},
        // Metadata and theme.
        {"control character in the title", [](Presentation& p) { p.metadata.keywords = "a\x01"; }, kUnsafe},
        {"theme colours 2364AA in capitals", [](Presentation& p) { p.theme.colors["dk2"] = "2364AA"; }, std::nullopt},
        {"theme colour #2364AA", [](Presentation& p) { p.theme.colors["accent3"] = "#2364AA"; }, kRGB},
        {"theme colour of 5 digits", [](Presentation& p) { p.theme.colors["lt1"] = "2364a"; }, kRGB},
        {"theme without hlink", [](Presentation& p) { p.theme.colors.erase("hlink"); }, "テーマ色 hlink がありません"},
        {"theme without dk1 and hlink: dk1 first",
         [](Presentation& p) {
             // Erased in the opposite order to the expected report: hlink goes first, yet dk1 is
             // named, so the message follows the order of the required names and not of the edits.
             p.theme.colors.erase("hlink");
             p.theme.colors.erase("dk1");
         },
         "テーマ色 dk1 がありません"},
        {"theme font of size 0.5", [](Presentation& p) { p.theme.titleFont.size = 0.5; }, kFontSize},
        {"supplemental fonts in the theme's body font",
         [](Presentation& p) { p.theme.bodyFont.supplementalFamilies = {{"Jpan", "Yu Gothic"}, {"Hang", "Malgun Gothic"}}; },
         std::nullopt},
        {"supplemental font with a 3-character tag",
         [](Presentation& p) { p.theme.bodyFont.supplementalFamilies = {{"Jpa", "Yu Gothic"}}; }, "scriptタグは4文字です"},
        // Identifiers.
        {"two slides with one id", [](Presentation& p) { p.slides[1].id = "256"; }, "スライドIDが重複しています"},
        {"an empty slide id", [](Presentation& p) { p.slides[0].id.clear(); }, "スライドIDが重複しています"},
        {"one element id on two slides", [](Presentation&) {}, std::nullopt},
        {"one element id twice on a slide", [](Presentation& p) { p.slides[0].elements[1].id = "2"; }, kElementIDs},
        {"an element id repeated inside a group",
         [](Presentation& p) {
             Element group = nestedShape(1);
             // The leaf now has the id of the text shape at the top of the slide. The two are not
             // siblings, so the row shows that uniqueness spans the whole tree of a slide, groups
             // included.
             group.children[0].id = "2";
             p.slides[0].elements.push_back(group);
         },
         kElementIDs},
        {"an empty element id", [](Presentation& p) { shape(p).id.clear(); }, kElementIDs},
        {"innermost depth 127", [](Presentation& p) { p.slides[0].elements.push_back(nestedShape(127)); }, std::nullopt},
        {"innermost depth 128", [](Presentation& p) { p.slides[0].elements.push_back(nestedShape(128)); }, kElementIDs},
        // Characters XML can hold.
        {"tab, line feed and carriage return", [](Presentation& p) { run(p).text = "a\tb\nc\rd"; }, std::nullopt},
        {"U+000B", [](Presentation& p) { run(p).text = "a\vb"; }, kUnsafe},
        {"U+FFFE", [](Presentation& p) { run(p).text = "a\xEF\xBF\xBE"; }, kUnsafe},
        {"bytes that are not UTF-8", [](Presentation& p) { run(p).text = "a\xC3"; }, kUnsafe},
        {"control character in a notes run", [](Presentation& p) { p.slides[1].notes->paragraphs[0].runs[0].text = "\x1F"; },
         kUnsafe},
        {"control character in a slide name", [](Presentation& p) { p.slides[1].name = "\x0C"; }, kUnsafe},
        // Run formatting.
        {"font size 4000", [](Presentation& p) { run(p).style.font.size = 4000; }, std::nullopt},
        {"font size 4000.5", [](Presentation& p) { run(p).style.font.size = 4000.5; }, kFontSize},
        {"font size 0.5", [](Presentation& p) { run(p).style.font.size = 0.5; }, kFontSize},
        {"font size NaN", [&](Presentation& p) { run(p).style.font.size = nan; }, kFontSize},
        {"supplemental fonts in a run", [](Presentation& p) { run(p).style.font.supplementalFamilies = {{"Jpan", "Yu Gothic"}}; },
         "script別補助フォントはThemeで指定します"},
        {"accent7", [](Presentation& p) { run(p).style.color = Color::theme("accent7"); }, "未知のテーマ色"},
        {"a ColorValue", [](Presentation& p) { run(p).style.color = Color::value(ColorValue{ColorBase::sRGB("FF0000"), {}}); },
         std::nullopt},
        {"run colour 2364aa", [](Presentation& p) { run(p).style.color = Color::rgb("2364aa"); }, std::nullopt},
        {"a link with an empty target", [](Presentation& p) { run(p).link = Link::external(""); }, "空のリンク"},
        {"a slide link", [](Presentation& p) { run(p).link = Link::slide("257"); }, std::nullopt},
        // Paragraph formatting.
        {"level 9", [](Presentation& p) { paragraph(p).style.level = 9; }, "段落レベルは0〜8です"},
        {"numbered start 0", [](Presentation& p) { paragraph(p).style.bullet = Bullet::numbered("arabicPeriod", 0); }, kNumbered},
        {"numbered start 32,767", [](Presentation& p) { paragraph(p).style.bullet = Bullet::numbered("arabicPeriod", 32'767); },
         std::nullopt},
        {"numbered start 32,768", [](Presentation& p) { paragraph(p).style.bullet = Bullet::numbered("arabicPeriod", 32'768); },
         kNumbered},
        {"unknown scheme", [](Presentation& p) { paragraph(p).style.bullet = Bullet::numbered("arabicPeriodical", 1); }, kNumbered},
        {"bullet of one character", [](Presentation& p) { paragraph(p).style.bullet = Bullet::character("•"); }, std::nullopt},
        {"bullet of an emoji with a skin-tone modifier",
         [](Presentation& p) { paragraph(p).style.bullet = Bullet::character("\U0001F44D\U0001F3FD"); }, std::nullopt},
        {"bullet of e and a combining acute", [](Presentation& p) { paragraph(p).style.bullet = Bullet::character("e\u0301"); },
         std::nullopt},
        {"bullet of two characters", [](Presentation& p) { paragraph(p).style.bullet = Bullet::character("ab"); },
         kBulletCharacter},
        {"bullet of no character", [](Presentation& p) { paragraph(p).style.bullet = Bullet::character(""); }, kBulletCharacter},
        {"bullet of U+000B", [](Presentation& p) { paragraph(p).style.bullet = Bullet::character("\v"); }, kUnsafe},
        {"plain line spacing -0.5", [](Presentation& p) { paragraph(p).style.lineSpacing = -0.5; }, "行間は正です"},
        {"typed line spacing -0.5",
         [](Presentation& p) { paragraph(p).style.lineSpacingValue = TextSpacing::percentage(-0.5); }, kMeasure},
        {"plain -0.5 under a typed spacing",
         [](Presentation& p) {
             // This value is refused when it stands alone, as an earlier row shows. Here it passes
             // because a typed spacing is also set, and the plain one is then not checked.
             paragraph(p).style.lineSpacing = -0.5;
             paragraph(p).style.lineSpacingValue = TextSpacing::percentage(1);
         },
         std::nullopt},
        {"line spacing 0", [](Presentation& p) { paragraph(p).style.lineSpacing = 0; }, std::nullopt},
        {"indent -18", [](Presentation& p) { paragraph(p).style.indent = -18; }, std::nullopt},
        {"space before -1", [](Presentation& p) { paragraph(p).style.spaceBefore = -1; }, kMeasure},
        {"infinite left margin", [](Presentation& p) { paragraph(p).style.leftMargin = INFINITY; }, kMeasure},
        // Tables.
        {"2 column widths and a 3-cell row",
         [](Presentation& p) { firstTable(p).rows[1].push_back(firstTable(p).rows[1][0]); }, "表の行列数・寸法数が不整合です"},
        {"a row height too few", [](Presentation& p) { firstTable(p).rowHeights.pop_back(); }, "表の行列数・寸法数が不整合です"},
        {"a negative column width", [](Presentation& p) { firstTable(p).columnWidths[1] = -1; }, kMeasure},
        {"row span 0", [](Presentation& p) { firstTable(p).rows[1][1].rowSpan = 0; }, "セル結合のサイズが不正です"},
        {"cell fill #FFF", [](Presentation& p) { firstTable(p).rows[0][0].fill = Fill::solid(Color::rgb("#FFF")); }, kRGB},
        {"negative cell inset", [](Presentation& p) { firstTable(p).rows[0][0].insets = Insets{0, -1, 0, 0}; }, kMeasure},
        {"cell run of size 0", [](Presentation& p) { firstTable(p).rows[0][1].text.paragraphs[0].runs[0].style.font.size = 0; },
         kFontSize},
        {"table style id with U+FFFF", [](Presentation& p) { firstTable(p).styleID = "\xEF\xBF\xBF"; }, kUnsafe},
        // Elements.
        {"new WebP bytes",
         [](Presentation& p) {
             // Added elements use an id other than "2" and "3", otherwise the duplicate-id error
             // could hide the one under test.
             p.slides[0].elements.push_back(Element("9", "Picture", ElementKind::image, Rect{0, 0, 10, 10}));
             p.slides[0].elements.back().image = Image::fromData({1, 2, 3}, "image/webp", "");
         },
         "新規画像のContent-Typeが未対応です"},
        {"new bytes without a content type",
         [](Presentation& p) {
             p.slides[0].elements.push_back(Element("9", "Picture", ElementKind::image, Rect{0, 0, 10, 10}));
             // A missing content type is treated like an unsupported one: new bytes must state a
             // type that is on the list.
             p.slides[0].elements.back().image = Image::fromData({1, 2, 3}, std::nullopt, "");
         },
         "新規画像のContent-Typeが未対応です"},
        {"the WebP picture already stored",
         [](Presentation& p) {
             p.slides[0].elements.push_back(Element("9", "Picture", ElementKind::image, Rect{0, 0, 10, 10}));
             // The same WebP type that is refused for new bytes passes when the picture is
             // referred to by path, so the type list restricts only newly added data.
             p.slides[0].elements.back().image = Image::fromPath("ppt/media/image1.webp", "image/webp", "");
         },
         std::nullopt},
        {"a connector with an empty text body",
         [](Presentation& p) {
             Element connector("9", "Line", ElementKind::connector, Rect{0, 0, 10, 0}, ShapeGeometry("line"));
             // The body has no paragraphs, yet it is refused: what counts is that a text body is
             // present, not that it says something.
             connector.text = TextBody{};
             p.slides[0].elements.push_back(connector);
         },
         "線のラベルは別のテキストボックスで指定します"},
        {"a connector with children",
         [](Presentation& p) {
             Element connector("9", "Line", ElementKind::connector, Rect{0, 0, 10, 0});
             connector.children.push_back(textShapeWithID("10"));
             p.slides[0].elements.push_back(connector);
         },
         kOtherShapeContent},
        {"a shape with a table", [](Presentation& p) { shape(p).table = table(1, 1); }, kOtherShapeContent},
        {"a picture element with text",
         [](Presentation& p) { shape(p).kind = ElementKind::image; }, "画像に別種類の内容が指定されています"},
        {"a table element without a table", [](Presentation& p) { p.slides[0].elements[1].table.reset(); }, "表の内容が不整合です"},
        {"a group with text",
         [](Presentation& p) {
             Element group = nestedShape(1);
             // As with the connector, an empty body is enough to be refused.
             group.text = TextBody{};
             p.slides[0].elements.push_back(group);
         },
         "グループに別種類の内容が指定されています"},
        {"an opaque element with everything",
         [](Presentation& p) {
             // Opaque elements are exempt from the rules on mixed content: text and a table
             // together pass here, and so does the lack of a frame.
             Element opaque("9", "Kept", ElementKind::opaque);
             opaque.text = TextBody{};
             opaque.table = table(1, 1);
             p.slides[0].elements.push_back(opaque);
         },
         std::nullopt},
        {"an element without a frame", [](Presentation& p) { shape(p).frame.reset(); }, std::nullopt},
        {"a negative frame width", [](Presentation& p) { shape(p).frame->width = -1; }, kMeasure},
        {"a negative frame position", [](Presentation& p) { shape(p).frame->x = -50; }, std::nullopt},
        {"rotation -1e11", [](Presentation& p) { shape(p).rotation = -1e11; }, kMeasure},
        {"a line of NaN width", [&](Presentation& p) { shape(p).stroke->width = nan; }, kMeasure},
        {"preset with a hyphen", [](Presentation& p) { shape(p).geometry = ShapeGeometry("round-rect"); }, "図形プリセット名が不正です"},
        {"empty preset", [](Presentation& p) { shape(p).geometry = ShapeGeometry(""); }, "図形プリセット名が不正です"},
        {"a made-up preset of letters", [](Presentation& p) { shape(p).geometry = ShapeGeometry("blob9"); }, std::nullopt},
        {"a background colour 12345G", [](Presentation& p) { p.slides[1].background = Fill::solid(Color::rgb("12345G")); }, kRGB},
        {"a group's child frame of negative height",
         [](Presentation& p) {
             Element group = nestedShape(1);
             // The group's own frame stays valid at 10 by 10, so the error can come only from the
             // child frame's height of -10.
             group.childFrame = Rect{0, 0, 10, -10};
             p.slides[0].elements.push_back(group);
         },
         kMeasure},
    };
    for (const Case& entry : cases) expectVerdict(entry);
}

TEST(ModelValidation, CancellationEndsValidation) {
    CancellationSource source;
    // Cancelled before any validation starts, so the first checkpoint reached has to throw.
    source.cancel();
    // The validators take no token argument. They find it through this scope, which therefore has
    // to stay alive until the last check below.
    CancellationScope scope(source.token());
    const Presentation presentation = validPresentation();
    EXPECT_THROW(validateForWriting(presentation), Cancelled);
    // Starts empty, so the id passed next cannot be a duplicate and Cancelled is the only
    // exception to expect.
    std::set<std::string, std::less<>> ids;
    EXPECT_THROW(validateElement(textShapeWithID("2"), ids, 0), Cancelled);
    // A text body is tested per paragraph: one without paragraphs never reaches a checkpoint.
    EXPECT_THROW(validateTextBody(TextBody::fromText("a", TextStyle{})), Cancelled);
    EXPECT_NO_THROW(validateTextBody(TextBody{}));
    // Checking a paragraph style does not test for cancellation itself, so it completes even under
    // a cancelled token.
    EXPECT_NO_THROW(validateParagraphStyle(ParagraphStyle{}));
}

TEST(ModelValidation, StringTests) {
    struct Case {
        // A std::string and not a C string, because one row holds a single NUL. Written as a
        // literal it would end at once and become the empty string.
        std::string text;
        bool unsafe;
    };
    // Tab, line feed and carriage return are the control characters below U+0020 that pass, while
    // U+007F and U+0080 are allowed. Ill-formed UTF-8 counts as unsafe too: an encoded surrogate
    // (ED A0 80), an overlong form (C0 AF) and a byte that never occurs in UTF-8 (FF).
    const Case cases[] = {
        {"", false},           {"plain", false},          {"\t\n\r", false},          {std::string(1, '\0'), true},
        {"\x08", true},        {"\v", true},              {"\f", true},               {"\x0E", true},
        {"\x1F", true},        {"\x7F", false},           {"\xC2\x80", false},        {"\xEF\xBF\xBD", false},
        {"\xEF\xBF\xBE", true}, {"\xEF\xBF\xBF", true},   {"\xF0\x9F\x91\x8D", false}, {"\xED\xA0\x80", true},
        {"\xC0\xAF", true},    {"\xFF", true},
    };
    for (const auto& [text, unsafe] : cases) EXPECT_EQ(containsXMLUnsafeCharacter(text), unsafe) << text;

    // Empty text has no offending digit, so this helper cannot stand in for a length check. A
    // colour of five valid digits likewise needs a separate test to be refused.
    EXPECT_FALSE(containsNonHexDigit(""));
    EXPECT_FALSE(containsNonHexDigit("09afAF"));
    EXPECT_TRUE(containsNonHexDigit("0g"));
    EXPECT_TRUE(containsNonHexDigit("#00"));
    // Also false for empty text, although an empty preset name is refused by the model validation,
    // so emptiness has to be tested apart from this.
    EXPECT_FALSE(containsNonAlphanumeric(""));
    EXPECT_FALSE(containsNonAlphanumeric("star24"));
    EXPECT_TRUE(containsNonAlphanumeric("star 24"));
    // Only ASCII letters and digits count as alphanumeric; the two bytes of an accented letter do
    // not.
    EXPECT_TRUE(containsNonAlphanumeric("caf\xC3\xA9"));

    EXPECT_EQ(userPerceivedCharacterCount("", 5), 0U);
    EXPECT_EQ(userPerceivedCharacterCount("Jpan", 5), 4U);
    // Counting stops at the limit in the second argument, so 5 here means five or more. A limit of
    // 5 is enough to tell a four-character tag from a longer one.
    EXPECT_EQ(userPerceivedCharacterCount("abcdefgh", 5), 5U);
    // From here on the unit is what a reader sees as one character, not bytes or code points: a
    // line break pair, an emoji with its skin tone and a kana with its voicing mark each count as
    // 1.
    EXPECT_EQ(userPerceivedCharacterCount("\r\n", 5), 1U);
    EXPECT_EQ(userPerceivedCharacterCount("\U0001F44D\U0001F3FD", 5), 1U);
    EXPECT_EQ(userPerceivedCharacterCount("\U0001F1EF\U0001F1F5x", 5), 2U);  // a flag and a letter
    EXPECT_EQ(userPerceivedCharacterCount("\u304B\u3099", 5), 1U);
}

TEST(ModelValidation, Tables) {
    EXPECT_EQ(schemeColorNames.size(), 17U);
    // The order matters as well as the content, since the first missing name is the one reported.
    EXPECT_EQ(requiredThemeColorNames.front(), "dk1");
    EXPECT_EQ(requiredThemeColorNames.back(), "folHlink");
    EXPECT_EQ(autoNumberSchemes.size(), 41U);
    EXPECT_EQ(autoNumberSchemes.front(), "alphaLcParenBoth");
    EXPECT_EQ(autoNumberSchemes.back(), "hindiAlpha1Period");
    // The size check alone would miss a name entered twice in place of another. A set drops
    // repeats, so 41 entries here prove that all the names differ.
    std::set<std::string_view> distinct(autoNumberSchemes.begin(), autoNumberSchemes.end());
    EXPECT_EQ(distinct.size(), 41U);
    EXPECT_EQ(newImageContentTypes.size(), 8U);
    // Every required name is a scheme colour name.
    for (std::string_view name : requiredThemeColorNames)
        EXPECT_NE(std::find(schemeColorNames.begin(), schemeColorNames.end(), name), schemeColorNames.end()) << name;
}

}  // namespace
}  // namespace quillary::slides
