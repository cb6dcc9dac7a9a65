/*
 * Checks text layouts by their numbers and by what they draw. The helpers at the top build an
 * AttributedText from UTF-8 with one font, style and language; a test lays it out at a width and
 * compares lines, runs and object boxes with values derived from the font's own ascent and
 * descent, or with a second layout. Drawing tests render into a cairo surface and look at pixels,
 * ink extents or the text read back from a PDF. Offsets into a text count UTF-16 units, not the
 * bytes passed in. The test font header sets the environment during static initialisation, before
 * a test body asks for a font.
 */
#include "platform/text/text_layout.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/text/font_catalog.h"
#include "platform/text/font_face.h"
#include "platform/text/tests/test_fonts.h"

namespace quillary {
namespace {

// Asks by family name, such as "DejaVu Sans"; the face check below compares PostScript names, such
// as "DejaVuSans", so the two spellings are not interchangeable.
Font fontNamed(const char* name, double size) {
    auto font = FontCatalog::shared().named(name, size);
    EXPECT_TRUE(font) << name;
    return *font;
}

// A null language leaves the attribute as the default constructor made it, so a test that depends
// on language rules has to pass one, as the Japanese cases do with "ja".
TextAttributes withFont(const Font& font, ParagraphStyle style = {}, const char* language = nullptr) {
    TextAttributes attributes;
    attributes.font = font;
    attributes.paragraphStyle = style;
    if (language) attributes.language = language;
    return attributes;
}

// The whole string gets one set of attributes. Tests that need several fonts or colours append the
// pieces themselves with withFont.
AttributedText plainText(std::string_view utf8, const Font& font, ParagraphStyle style = {},
                         const char* language = nullptr) {
    AttributedText text;
    text.append(utf8, withFont(font, style, language));
    return text;
}

// A line's range includes the break that ends it, so the first line of "A\nB" gives "A\n" here,
// not "A".
std::u16string lineText(const AttributedText& text, const TextLayoutLine& line) {
    return text.text().substr(line.start, line.length);
}

TEST(TextLayoutTest, EveryFaceOfTheConfigurationLoadsAsItself) {
    FcConfig* config = FontCatalog::shared().configuration();
    FcPattern* all = FcPatternCreate();
    // FcFontList fills its patterns with the listed properties alone, so whatever FontFace::open
    // or this loop reads from a pattern has to be named here. The null pointer ends the argument
    // list.
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_WEIGHT,
                                            FC_SLANT, FC_WIDTH, FC_CHARSET, FC_VARIABLE, nullptr);
    // An empty pattern matches all fonts of the configuration. The set is the caller's to free,
    // and the pattern and object list are no longer needed once it exists.
    FcFontSet* set = FcFontList(config, all, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
    ASSERT_TRUE(set);
    std::set<std::string> checked;
    for (int i = 0; i < set->nfont; ++i) {
        FcBool variable = FcFalse;
        // The variable face itself (no named instance) is what a family request finds as well.
        auto face = FontFace::open(set->fonts[i]);
        ASSERT_TRUE(face);
        FcPatternGetBool(set->fonts[i], FC_VARIABLE, 0, &variable);
        Font font(face, 20);
        // Two Latin letters at a width of 500 stay on one line, so the first run tells which face
        // the layout really used.
        AttributedText text = plainText("Ag", font);
        TextLayout layout(text, 500);
        ASSERT_EQ(layout.lines().size(), 1u);
        ASSERT_FALSE(layout.lines()[0].runs.empty());
        const auto& used = layout.lines()[0].runs[0].font;
        ASSERT_TRUE(used) << face->postScriptName;
        // A layout that swapped in another face, such as the regular one for the bold, would show
        // a different PostScript name here.
        EXPECT_EQ(used->postScriptName(), face->postScriptName) << face->file << " #" << face->index;
        EXPECT_EQ(used->size(), 20);
        checked.insert(face->postScriptName);
    }
    FcFontSetDestroy(set);
    // The loop above would pass on an empty or shortened font list, so the faces the other tests
    // rely on are also required by name.
    for (const char* name : {"DejaVuSans", "DejaVuSans-Bold", "DejaVuSerif", "NotoSansCJKjp-Regular",
                             "NotoSansCJKjp-Bold", "NotoSansCJKsc-Regular"}) {
        EXPECT_TRUE(checked.count(name)) << name;
    }
}

TEST(TextLayoutTest, LinesStackByTheLineModel) {
    Font sans = fontNamed("DejaVu Sans", 20);
    const double ascent = sans.ascent(), descent = sans.descent();
    ASSERT_GT(ascent, 0);

    // The expected values are formulas over the font's metrics rather than fixed numbers, so they
    // hold for whatever ascent and descent the face reports.
    struct Case {
        const char* name;
        ParagraphStyle style;
        double firstBaseline;
        double pitch;  // from the first line's baseline to the second's
    };
    ParagraphStyle minimum;
    minimum.minimumLineHeight = 40;
    ParagraphStyle multiple;
    multiple.lineHeightMultiple = 1.5;
    ParagraphStyle exact;
    exact.minimumLineHeight = exact.maximumLineHeight = 30;
    ParagraphStyle lower;
    // Lower than the font's natural height at 20, so the lines have to move closer together than
    // their glyphs would ask for.
    lower.maximumLineHeight = 10;
    ParagraphStyle adjusted;
    adjusted.lineSpacingAdjustment = 7;
    // A plain line is exactly this high: the "plain" case expects no further gap between its two
    // lines.
    const double natural = ascent + descent;
    // With an ascent of 19 and a descent of 5, say, natural is 24. A minimum of 40 adds 16 above
    // the baseline: 19 + 16 = 35. A multiple of 1.5 adds 12: baseline 31, pitch 36. A maximum of
    // 10 takes away 14: baseline 5. The adjustment of 7 leaves the first baseline at 19 and makes
    // the pitch 31, as it comes after a line, not before it.
    const Case cases[] = {
        {"plain", {}, ascent, natural},
        // The extra of a 40 pt minimum lies above the baseline.
        {"minimum 40", minimum, ascent + 40 - natural, 40},
        {"multiple 1.5", multiple, ascent + 0.5 * natural, 1.5 * natural},
        {"exactly 30", exact, ascent + 30 - natural, 30},
        {"maximum 10", lower, ascent + 10 - natural, 10},
        {"adjustment 7", adjusted, ascent, natural + 7},
    };
    for (const Case& c : cases) {
        // U+2028 breaks the line without ending the paragraph, so paragraph spacing cannot enter
        // the pitch.
        AttributedText text = plainText("A\u2028B", sans, c.style);  // two lines of one paragraph
        TextLayout layout(text, 500);
        ASSERT_EQ(layout.lines().size(), 2u) << c.name;
        const auto& first = layout.lines()[0];
        const auto& second = layout.lines()[1];
        EXPECT_NEAR(first.baseline, c.firstBaseline, 1e-9) << c.name;
        EXPECT_NEAR(second.baseline - first.baseline, c.pitch, 1e-9) << c.name;
        // The style changes where a line stands, not the ascent and descent it reports: those
        // remain the font's own even when the line is squeezed to 10.
        EXPECT_NEAR(first.ascent, ascent, 1e-9) << c.name;
        EXPECT_NEAR(first.descent, descent, 1e-9) << c.name;
        EXPECT_NEAR(layout.suggestedSize().height, second.bottom, 1e-9) << c.name;
    }
}

TEST(TextLayoutTest, AStyleOnOneLineMovesThatLineOnly) {
    Font sans = fontNamed("DejaVu Sans", 20);
    AttributedText text = plainText("A\u2028B\u2028C", sans);
    TextLayout before(text, 500);
    ParagraphStyle adjusted;
    adjusted.lineSpacingAdjustment = -3;
    text.setParagraphStyle(2, 2, adjusted);  // "B" and its separator: the second line
    TextLayout after(text, 500);
    ASSERT_EQ(after.lines().size(), 3u);
    // The adjustment acts below the line that carries it: the second baseline stays, and the third
    // moves up by 3.
    EXPECT_NEAR(after.lines()[1].baseline, before.lines()[1].baseline, 1e-9);
    EXPECT_NEAR(after.lines()[2].baseline, before.lines()[2].baseline - 3, 1e-9);
}

// A layout updated after a change places its lines as a fresh layout of the changed text does.
TEST(TextLayoutTest, UpdateMatchesAFreshLayout) {
    Font sans = fontNamed("DejaVu Sans", 14);
    Font large = fontNamed("DejaVu Sans", 30);
    // The first paragraph and its break fill offsets 0 to 42, so the second starts at 43. The
    // whole text has 107 characters. The ranges in the changes below depend on these positions.
    AttributedText text = plainText(
        "First paragraph with words enough to wrap.\nSecond one, also long enough to wrap "
        "twice at this width.\nThird.",
        sans);
    struct Change {
        const char* name;
        void (*apply)(AttributedText&, const Font&);
    };
    // The changes differ in what they disturb: the style of the first 10 characters alone, a 30 pt
    // font on "one, a" inside the second paragraph, alignment and indent from the second paragraph
    // on, and the characters themselves.
    const Change changes[] = {
        {"spacing and line height of one line",
         [](AttributedText& t, const Font&) {
             ParagraphStyle style;
             style.spacingBefore = 4;
             style.lineHeightMultiple = 1.3;
             style.lineSpacingAdjustment = -2;
             t.setParagraphStyle(0, 10, style);
         }},
        {"a font", [](AttributedText& t, const Font& font) { t.setFont(50, 6, font); }},
        {"alignment and indents",
         [](AttributedText& t, const Font&) {
             ParagraphStyle style;
             style.alignment = TextAlignment::centre;
             style.headIndent = 12;
             // From offset 43 only 64 characters remain, so a length of 200 runs past the end and
             // takes in both the second and the third paragraph.
             t.setParagraphStyle(43, 200, style);
         }},
        {"other characters",
         [](AttributedText& t, const Font& font) { t.append(std::string_view(" more"), withFont(font)); }},
    };
    for (const Change& change : changes) {
        // Laid out from the old text first, so that update has earlier results it could wrongly
        // keep. The change goes to a copy, which lets each round start from the same original.
        TextLayout updated(text, 150);
        AttributedText changed = text;
        change.apply(changed, large);
        updated.update(changed);
        TextLayout fresh(changed, 150);
        // Stops the test on a mismatch, because the loop below uses one index for both lists of
        // lines.
        ASSERT_EQ(updated.lines().size(), fresh.lines().size()) << change.name;
        for (std::size_t i = 0; i < fresh.lines().size(); ++i) {
            const auto& a = updated.lines()[i];
            const auto& b = fresh.lines()[i];
            // Positions are compared for exact equality, without a tolerance: an update has to
            // arrive at the very same doubles as a fresh layout, not merely close ones.
            EXPECT_EQ(a.start, b.start) << change.name;
            EXPECT_EQ(a.length, b.length) << change.name;
            EXPECT_EQ(a.x, b.x) << change.name;
            EXPECT_EQ(a.width, b.width) << change.name;
            EXPECT_EQ(a.baseline, b.baseline) << change.name;
            EXPECT_EQ(a.bottom, b.bottom) << change.name;
            ASSERT_EQ(a.runs.size(), b.runs.size()) << change.name;
            // Catches an update that places lines correctly but still holds runs with the old
            // font.
            for (std::size_t r = 0; r < a.runs.size(); ++r) EXPECT_EQ(a.runs[r].font, b.runs[r].font) << change.name;
        }
        EXPECT_EQ(updated.suggestedSize().width, fresh.suggestedSize().width) << change.name;
        EXPECT_EQ(updated.suggestedSize().height, fresh.suggestedSize().height) << change.name;
    }
}

TEST(TextLayoutTest, ParagraphsBreaksAndSpacing) {
    Font small = fontNamed("DejaVu Sans", 12);
    Font large = fontNamed("DejaVu Sans", 40);
    ParagraphStyle spaced;
    spaced.spacingBefore = 5;
    spaced.spacingAfter = 9;
    AttributedText text;
    text.append(std::string_view("A"), withFont(small, spaced));
    text.append(std::string_view("\n"), withFont(large, spaced));  // the break at 40 pt
    // "\r\n" counts as one break; a lone "\r" and U+2029 end a paragraph as well. With the "\n"
    // before, that makes four paragraphs: A, B, C and D.
    text.append(std::string_view("B\r\nC\rD\u2029"), withFont(small, spaced));
    TextLayout layout(text, 500);
    ASSERT_EQ(layout.lines().size(), 4u);  // no line after the final break
    EXPECT_EQ(lineText(text, layout.lines()[0]), u"A\n");
    EXPECT_EQ(lineText(text, layout.lines()[1]), u"B\r\n");
    EXPECT_EQ(lineText(text, layout.lines()[2]), u"C\r");
    EXPECT_EQ(lineText(text, layout.lines()[3]), u"D\u2029");
    // The break's own font counts in its line.
    EXPECT_NEAR(layout.lines()[0].ascent, large.ascent(), 1e-9);
    // The letter and the break differ in font, so they form two runs, and the break keeps a run of
    // its own although it shows no glyph.
    ASSERT_EQ(layout.lines()[0].runs.size(), 2u);
    EXPECT_TRUE(layout.lines()[0].runs[1].isLineBreak);
    EXPECT_EQ(layout.lines()[0].runs[1].font, large);
    // Spacing before the first paragraph too; after every paragraph but the last.
    EXPECT_NEAR(layout.lines()[0].top, 5, 1e-9);
    // The space after one paragraph and the space before the next add up, 9 + 5 = 14; the larger
    // one does not replace the smaller.
    EXPECT_NEAR(layout.lines()[1].top, layout.lines()[0].bottom + 9 + 5, 1e-9);
    // The 9 points after the last paragraph are left out of the height.
    EXPECT_NEAR(layout.suggestedSize().height, layout.lines()[3].bottom, 1e-9);

    // Text without characters has no lines at all, unlike a lone break, which makes one.
    TextLayout empty(AttributedText(), 100);
    EXPECT_TRUE(empty.lines().empty());
    EXPECT_EQ(empty.suggestedSize().height, 0);

    // An empty paragraph is one line, as high as its break's font.
    AttributedText blank;
    blank.append(std::string_view("\n"), withFont(large));
    TextLayout blankLayout(blank, 100);
    ASSERT_EQ(blankLayout.lines().size(), 1u);
    EXPECT_NEAR(blankLayout.lines()[0].baseline, large.ascent(), 1e-9);
}

// Object boxes stand in for characters: their size counts in the line, and the layout tells where
// each one stands, so they also show where tabs end.
TEST(TextLayoutTest, TabStopsTailIndentsAndObjectBoxes) {
    Font sans = fontNamed("DejaVu Sans", 12);
    // Puts an object box right after the given text and returns the x of its left edge, or -1 if
    // the layout reports no box. That edge shows where the last tab ended.
    auto boxAfterTabs = [&](const std::string& before, ParagraphStyle style, double boxWidth = 20) {
        AttributedText text;
        text.append(std::string_view(before), withFont(sans, style));
        TextAttributes box = withFont(sans, style);
        // The values are width, ascent and descent. The object belongs to the attributes, while
        // U+FFFC is the character that holds its place in the text.
        box.object = TextObject{boxWidth, 40, 5};
        text.append(std::u16string_view(u"\uFFFC"), box);
        TextLayout layout(text, 400);
        EXPECT_EQ(layout.lines().size(), 1u);
        EXPECT_EQ(layout.lines()[0].objects.size(), 1u);
        return layout.lines()[0].objects.empty() ? -1.0 : layout.lines()[0].objects[0].x;
    };
    ParagraphStyle stops;
    stops.tabStops = {{100, TextTabStop::Alignment::left}, {300, TextTabStop::Alignment::right}};
    EXPECT_NEAR(boxAfterTabs("a\t", stops), 100, 0.01);
    // The first tab goes to 100, "b" follows there, and the second tab aims at the right stop. The
    // box after it ends at 300 and so starts at 280.
    EXPECT_NEAR(boxAfterTabs("a\tb\t", stops), 300 - 20, 0.01);  // its right edge at the stop
    ParagraphStyle centred;
    centred.tabStops = {{200, TextTabStop::Alignment::centre}};
    // The box of 20 is centred on the stop at 200 and spans 190 to 210.
    EXPECT_NEAR(boxAfterTabs("\t", centred), 200 - 10, 0.01);
    // Past the stops, every interval from the frame's edge, whatever the indent.
    ParagraphStyle indented;
    indented.defaultTabInterval = 50;
    indented.headIndent = indented.firstLineHeadIndent = 30;
    // The line starts at 30, and the next multiple of 50 is 50. Counting from the indent would
    // give 80.
    EXPECT_NEAR(boxAfterTabs("\t", indented), 50, 0.01);
    EXPECT_NEAR(boxAfterTabs("\t\t", indented), 100, 0.01);
    // With neither stops nor an interval set, the style's default interval applies, which this
    // expects to be 28.
    EXPECT_NEAR(boxAfterTabs("\t", {}), 28, 0.01);
    // A hanging first line tabs to a stop at the indent of the others.
    ParagraphStyle hanging;
    hanging.firstLineHeadIndent = 18;
    hanging.headIndent = 36;
    hanging.tabStops = {{36, TextTabStop::Alignment::left}};
    // The line starts at 18, and the tab after "1." carries the box to 36, where the following
    // lines of such a list item would begin.
    EXPECT_NEAR(boxAfterTabs("1.\t", hanging), 36, 0.01);

    // The box's ascent and descent make the line's.
    AttributedText boxed;
    boxed.append(std::string_view("x"), withFont(sans));
    TextAttributes box = withFont(sans);
    box.object = TextObject{30, 40, 5};
    // Two neighbouring placeholders share the same attributes and must still come out as two
    // boxes, not one.
    boxed.append(std::u16string_view(u"\uFFFC\uFFFC"), box);
    TextLayout boxedLayout(boxed, 400);
    ASSERT_EQ(boxedLayout.lines().size(), 1u);
    const TextLayoutLine& line = boxedLayout.lines()[0];
    EXPECT_NEAR(line.ascent, 40, 1e-9);
    // The "x" in the same line counts too, so the deeper of the two descents wins.
    EXPECT_NEAR(line.descent, std::max(5.0, sans.descent()), 1e-9);
    ASSERT_EQ(line.objects.size(), 2u);
    // The index is the placeholder's offset in the text: "x" is at 0, the boxes at 1 and 2.
    EXPECT_EQ(line.objects[0].index, 1u);
    EXPECT_EQ(line.objects[1].index, 2u);
    EXPECT_NEAR(line.objects[1].x - line.objects[0].x, 30, 1e-6);
    // The second box ends the line, so its right edge and the line's have to agree.
    EXPECT_NEAR(line.objects[1].x + 30, line.x + line.width, 1e-6);

    // A tail indent ends the lines before the frame's right edge, right-aligned ones at it.
    ParagraphStyle tail;
    tail.tailIndent = 100;
    tail.alignment = TextAlignment::right;
    std::string words;
    for (int index = 0; index < 40; ++index) words += "word ";
    TextLayout narrowed(plainText(words, sans, tail), 400);
    ASSERT_GT(narrowed.lines().size(), 2u);
    // Leaves out the last line. The tail indent of 100 in a frame of 400 puts the limit at 300.
    for (std::size_t index = 0; index + 1 < narrowed.lines().size(); ++index) {
        const TextLayoutLine& each = narrowed.lines()[index];
        EXPECT_LE(each.x + each.width, 300 + 1e-6);
        // Staying left of 300 would also be true of left-aligned lines; this lower bound shows
        // that they were pushed to the indented edge.
        EXPECT_GT(each.x + each.width, 300 - 10);
    }
}

TEST(TextLayoutTest, BackgroundsAreDrawnBehindTheirCharacters) {
    Font sans = fontNamed("DejaVu Sans", 20);
    AttributedText text;
    TextAttributes marked = withFont(sans);
    marked.background = TextColor{1, 0, 0, 1};
    marked.strikethrough = true;
    text.append(std::string_view("marked"), marked);
    text.append(std::string_view(" plain"), withFont(sans));
    TextLayout layout(text, 400);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_set_source_rgb(context, 0, 0, 0);
    layout.draw(context, 0, 0);
    cairo_destroy(context);
    // Pending drawing has to be flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The start values are reversed on purpose: if no red pixel is found, redRight stays -1 and
    // the check after the loop reports it.
    int redLeft = 200, redRight = -1;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 200; ++x) {
            // An ARGB32 pixel is one 32-bit number in the machine's byte order with alpha on top,
            // so reading it whole gives 0xAARRGGBB on any machine.
            const std::uint32_t pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            // Counts fully opaque pure red alone. Glyphs, the strikethrough and blended edges have
            // other values and are passed over.
            if (pixel == 0xFFFF0000u) {
                redLeft = std::min(redLeft, x);
                redRight = std::max(redRight, x);
            }
        }
    }
    cairo_surface_destroy(surface);
    ASSERT_GE(redRight, 0);
    EXPECT_LE(redLeft, 1);
    // Only behind "marked": it ends where " plain" starts.
    EXPECT_LT(redRight, layout.lines()[0].width * 0.7);
}

// Lines of random Latin and Japanese text at random widths: laid out again at the suggested width,
// the text breaks the same way, and the drawing stays inside the suggested size.
TEST(TextLayoutTest, SuggestedSizeHoldsWhatIsDrawn) {
    Font sans = fontNamed("DejaVu Sans", 14);
    Font japanese = fontNamed("Noto Sans CJK JP", 14);
    // A fixed seed gives the same generator sequence in each run, so a failing round number can be
    // reproduced with the same standard library.
    std::mt19937 random(52);
    const std::vector<std::string> words = {"a",        "word", "longerword", "x",  "Typography", "日本語",
                                            "テキスト", "を",   "組む。",     "ij", "WWW",        "fl"};
    for (int round = 0; round < 40; ++round) {
        AttributedText text;
        ParagraphStyle style;
        style.firstLineHeadIndent = std::uniform_int_distribution<int>(0, 20)(random);
        style.headIndent = std::uniform_int_distribution<int>(0, 20)(random);
        int count = std::uniform_int_distribution<int>(1, 40)(random);
        for (int i = 0; i < count; ++i) {
            const std::string& word = words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
            // The first byte is enough: the Latin words are ASCII, and a UTF-8 character outside
            // ASCII begins with a byte of 0x80 or more.
            bool isJapanese = static_cast<unsigned char>(word[0]) >= 0x80;
            text.append(std::string_view(word),
                        withFont(isJapanese ? japanese : sans, style, isJapanese ? "ja" : "en"));
            // One gap value in ten becomes a paragraph break, the other nine a space, so a text
            // mixes wrapped lines with short paragraphs.
            int gap = std::uniform_int_distribution<int>(0, 9)(random);
            text.append(std::string_view(gap == 0 ? "\n" : " "), withFont(sans, style));
        }
        double width = std::uniform_real_distribution<double>(40, 400)(random);
        TextLayout layout(text, width);
        TextLayoutSize size = layout.suggestedSize();
        // The second layout gets exactly the suggested width. If that were even slightly less than
        // the widest line needs, a word would move down and the line ranges below would differ.
        TextLayout again(text, size.width);
        ASSERT_EQ(again.lines().size(), layout.lines().size()) << round;
        for (std::size_t i = 0; i < layout.lines().size(); ++i) {
            EXPECT_EQ(again.lines()[i].start, layout.lines()[i].start) << round;
            EXPECT_EQ(again.lines()[i].length, layout.lines()[i].length) << round;
        }
        EXPECT_DOUBLE_EQ(again.suggestedSize().height, size.height) << round;
        EXPECT_DOUBLE_EQ(again.suggestedSize().width, size.width) << round;

        // The suggested width reaches from the frame's left edge to the furthest right edge of a
        // line, so the indents in line.x count in it.
        double right = 0;
        for (const auto& line : layout.lines()) right = std::max(right, line.x + line.width);
        EXPECT_NEAR(right, size.width, 1e-9) << round;

        // Null extents make the recording unbounded, so ink outside the suggested size is recorded
        // rather than cut off and can be detected.
        cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
        cairo_t* context = cairo_create(recording);
        layout.draw(context, 0, 0);
        cairo_destroy(context);
        double x, y, inkWidth, inkHeight;
        cairo_recording_surface_ink_extents(recording, &x, &y, &inkWidth, &inkHeight);
        cairo_surface_destroy(recording);
        EXPECT_GE(x, -1) << round;
        EXPECT_LE(x + inkWidth, size.width + 1) << round;
        // A recording surface rounds its extents out to whole points.
        EXPECT_GE(y, -1) << round;
        EXPECT_LE(y + inkHeight, size.height + 1) << round;
    }
}

TEST(TextLayoutTest, BreaksLines) {
    Font japanese = fontNamed("Noto Sans CJK JP", 16);
    // No line starts with "。" under Japanese rules, at any width.
    AttributedText kana =
        plainText("これは日本語の文章です。句点の前で行が分かれます。また続きます。", japanese, {}, "ja");
    int multiLine = 0;
    // At 16 pt two full-width characters take 32, which fits in 35. With room for just one, a full
    // stop could not be kept with the character before it.
    for (double width = 35; width <= 300; width += 3) {  // two characters a line at least
        TextLayout layout(kana, width);
        if (layout.lines().size() > 1) ++multiLine;
        for (const auto& line : layout.lines()) {
            EXPECT_NE(kana.text()[line.start], u'。') << width;
        }
    }
    // The rule about "。" means nothing while the text fits on one line, so this makes sure that
    // many of the 89 widths really wrapped.
    EXPECT_GT(multiLine, 20);

    // An overlong word breaks between clusters.
    Font sans = fontNamed("DejaVu Sans", 16);
    AttributedText word = plainText("Supercalifragilisticexpialidocious", sans);
    TextLayout broken(word, 60);
    EXPECT_GT(broken.lines().size(), 3u);
    // The word has no space to break at, so lines within 60 prove that it was split inside.
    for (const auto& line : broken.lines()) EXPECT_LE(line.width, 60 + 1e-9);

    // Clipping keeps a long line whole, aligned within the frame.
    ParagraphStyle clip;
    clip.wrap = false;
    TextLayout whole(plainText("A line much wider than its frame", sans, clip), 60);
    ASSERT_EQ(whole.lines().size(), 1u);
    EXPECT_GT(whole.lines()[0].width, 60);
    // A line wider than its frame starts at the left edge and overflows to the right, not at a
    // negative x.
    EXPECT_EQ(whole.lines()[0].x, 0);
    clip.alignment = TextAlignment::right;
    TextLayout right(plainText("short", sans, clip), 200);
    EXPECT_NEAR(right.lines()[0].x + right.lines()[0].width, 200, 1e-3);

    // A hanging first line starts left of the others, which keep the head indent.
    ParagraphStyle hanging;
    hanging.firstLineHeadIndent = 0;
    hanging.headIndent = 24;
    AttributedText list = plainText("one two three four five six seven eight nine ten eleven twelve", sans, hanging);
    TextLayout hung(list, 120);
    ASSERT_GT(hung.lines().size(), 2u);
    EXPECT_NEAR(hung.lines()[0].x, 0, 1e-9);
    // The text is a single paragraph, so all lines after the first take the head indent; the width
    // available to them shrinks from 120 to 96.
    for (std::size_t i = 1; i < hung.lines().size(); ++i) {
        EXPECT_NEAR(hung.lines()[i].x, 24, 1e-9);
        EXPECT_LE(hung.lines()[i].x + hung.lines()[i].width, 120 + 1e-9);
    }

    // Justified lines fill the width, the last one does not.
    ParagraphStyle justified;
    justified.alignment = TextAlignment::justified;
    TextLayout full(plainText("one two three four five six seven eight nine ten eleven twelve", sans, justified), 120);
    ASSERT_GT(full.lines().size(), 2u);
    EXPECT_NEAR(full.lines()[0].width, 120, 0.01);
    ParagraphStyle ragged;
    TextLayout natural(plainText("one two three four five six seven eight nine ten eleven twelve", sans, ragged), 120);
    // Justifying must not change where the lines break; equal counts also make the comparison of
    // the two last lines below meaningful.
    ASSERT_EQ(natural.lines().size(), full.lines().size());
    // Shows that the first line had slack to spread. If it filled 120 by itself, the justified
    // check would prove nothing.
    EXPECT_LT(natural.lines()[0].width, 119);
    EXPECT_DOUBLE_EQ(full.lines().back().width, natural.lines().back().width);
}

TEST(TextLayoutTest, ArabicRunsGoRightToLeft) {
    Font sans = fontNamed("DejaVu Sans", 16);
    // "abc " takes offsets 0 to 3, the Arabic word 4 to 8, the space 9 and "def" 10 to 12.
    AttributedText text = plainText("abc مرحبا def", sans);
    TextLayout layout(text, 500);
    ASSERT_EQ(layout.lines().size(), 1u);
    const auto& runs = layout.lines()[0].runs;
    ASSERT_GE(runs.size(), 3u);
    for (const auto& run : runs) {
        // Tells the direction a run should have from its first character, using the Arabic block
        // U+0600 to U+06FF.
        bool arabic = text.text()[run.start] >= 0x600 && text.text()[run.start] < 0x700;
        EXPECT_EQ(run.rightToLeft, arabic) << run.start;
        if (arabic) {
            // The Arabic run must be the bare word: the spaces on both sides belong to
            // left-to-right runs.
            EXPECT_EQ(text.text().substr(run.start, run.length), u"مرحبا");
        }
    }
    EXPECT_EQ(runs.front().start, 0u);  // visual order: "abc " first, "def" last
    EXPECT_EQ(runs.back().start, 10u);

    // Drawn: the first Arabic letter lies right of the last one.
    auto inkOf = [&](std::string_view arabic) {
        AttributedText part = plainText(arabic, sans);
        TextLayout partLayout(part, 500);
        return partLayout.lines()[0].width;
    };
    // The word is split by colour in logical order, its first two letters black and the last three
    // red, so colour tells beginning and end apart in the picture.
    AttributedText marked;
    marked.append(std::string_view("مر"), withFont(sans));
    TextAttributes red = withFont(sans);
    red.color = TextColor{1, 0, 0, 1};
    marked.append(std::string_view("حبا"), red);  // the end of the word in red
    TextLayout markedLayout(marked, 500);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 40);
    cairo_t* context = cairo_create(surface);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_set_source_rgb(context, 0, 0, 0);
    markedLayout.draw(context, 0, 5);
    cairo_destroy(context);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    double redSum = 0, redCount = 0, blackSum = 0, blackCount = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 200; ++x) {
            // The top byte of an RGB24 pixel is unused and may hold anything, so the channels are
            // taken out singly instead of comparing the whole number.
            auto pixel = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
            int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF;
            // The thresholds keep clearly red and clearly dark pixels; most blended edge pixels
            // match neither test and do not shift the averages.
            if (r > 200 && g < 80) redSum += x, ++redCount;
            if (r < 80 && g < 80) blackSum += x, ++blackCount;
        }
    }
    cairo_surface_destroy(surface);
    // Both counts divide below, so a colour that was not drawn has to stop the test first.
    ASSERT_GT(redCount, 0);
    ASSERT_GT(blackCount, 0);
    // Read from right to left, the end of the word lies left of its beginning, so the mean x of
    // red must be the smaller.
    EXPECT_LT(redSum / redCount, blackSum / blackCount);
    EXPECT_GT(inkOf("مرحبا"), 0);
}

// cairo hands over the PDF in pieces, so each call appends. The length is passed along because the
// bytes may contain zeros, and the string behind closure must live until the surface is finished.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// FreeType refuses faces above 65,535 pixels per em and cairo keeps such a face in error for the
// whole process: a deck with an absurd size once left every later text in that face undrawn. Here
// the huge sizes come first, then plain text in the same face must still draw.
TEST(TextLayoutTest, HugeSizesNeverPoisonTheFaceForLaterText) {
    // Returns how many pixels have any coverage; an A8 surface holds one alpha byte per pixel and
    // starts cleared. It also requires the context to be free of errors, so text too large to draw
    // has to be skipped without a failed status.
    auto inkOf = [](const TextLayout& layout, double scale) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 200, 60);
        cairo_t* context = cairo_create(surface);
        cairo_scale(context, scale, scale);
        layout.draw(context, 5, 5);
        EXPECT_EQ(cairo_status(context), CAIRO_STATUS_SUCCESS) << scale;
        cairo_destroy(context);
        cairo_surface_flush(surface);
        int ink = 0;
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int i = 0; i < cairo_image_surface_get_stride(surface) * 60; ++i) ink += data[i] > 0;
        cairo_surface_destroy(surface);
        return ink;
    };
    // Set at a size past the limit; drawn at a sane size but under a scale that would pass it.
    for (double size : {1e9, 100000.0, 70000.0}) {
        TextLayout huge(plainText("Wg", fontNamed("DejaVu Sans", size)), 1e9);
        EXPECT_TRUE(std::isfinite(huge.suggestedSize().height)) << size;
        // The ink count is ignored here: the draw is made for the effect it could have on the
        // shared face, which the checks at the end would reveal.
        inkOf(huge, 1);
    }
    TextLayout scaled(plainText("Wg", fontNamed("DejaVu Sans", 40)), 1000);
    // 40 points at a scale of 2000 is 80,000 pixels per em, past the limit of 65,535, so nothing
    // may be drawn.
    EXPECT_EQ(inkOf(scaled, 2000), 0);
    TextLayout plain(plainText("Wg", fontNamed("DejaVu Sans", 14)), 200);
    EXPECT_GT(inkOf(plain, 1), 20);
    // The very layout that drew nothing under the large scale has to draw at scale 1. Both of
    // these checks must stay last, since they test what the draws before them left behind.
    EXPECT_GT(inkOf(scaled, 1), 20);
}

TEST(TextLayoutTest, TextDrawnIntoPDFReadsBack) {
    Font sans = fontNamed("DejaVu Sans", 18);
    Font japanese = fontNamed("Noto Sans CJK JP", 18);
    AttributedText text;
    text.append(std::string_view("Searchable words\n"), withFont(sans));
    text.append(std::string_view("日本語の文章"), withFont(japanese, {}, "ja"));
    TextLayout layout(text, 300);

    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendToString, &pdf, 320, 120);
    cairo_t* context = cairo_create(surface);
    layout.draw(context, 10, 10);
    cairo_destroy(context);
    // Finishing writes the rest of the PDF through appendToString; before this call the string is
    // incomplete.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    ASSERT_FALSE(pdf.empty());

    // g_bytes_new copies the data, and the document keeps its own reference to the bytes, so this
    // one can be released at once.
    GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &error);
    g_bytes_unref(bytes);
    ASSERT_TRUE(document) << (error ? error->message : "");
    PopplerPage* page = poppler_document_get_page(document, 0);
    ASSERT_TRUE(page);
    char* read = poppler_page_get_text(page);
    // Poppler returns an allocated string, copied here before it is freed.
    std::string found = read ? read : "";
    g_free(read);
    g_object_unref(page);
    g_object_unref(document);
    // Finding the words needs characters stored with the glyphs. Text drawn as bare outlines would
    // look the same on the page but read back empty.
    EXPECT_NE(found.find("Searchable words"), std::string::npos) << found;
    EXPECT_NE(found.find("日本語の文章"), std::string::npos) << found;
}

}  // namespace
}  // namespace quillary
