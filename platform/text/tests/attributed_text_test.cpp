/*
 * Checks the UTF-8 and UTF-16 conversions and how AttributedText keeps its runs when text is
 * appended, restyled or cut out. The runs test needs a machine with some font, since it
 * dereferences the catalog's answer.
 */
#include "platform/text/attributed_text.h"

#include <gtest/gtest.h>

#include "platform/text/font_catalog.h"
#include "platform/text/tests/test_fonts.h"

namespace quillary {
namespace {

TEST(AttributedTextTest, ConvertsBetweenUTF8AndUTF16) {
    EXPECT_EQ(utf16FromUTF8("aé日😀"), u"aé日😀");
    EXPECT_EQ(utf8FromUTF16(u"aé日😀"), "aé日😀");
    // Bad bytes and lone surrogates read as U+FFFD.
    EXPECT_EQ(utf16FromUTF8("a\xff"), u"a\uFFFD");
    // The high surrogate has no low one after it, so it alone is replaced and "b" survives. The
    // expected literal is in two pieces because "\xBFb" would read the b as another hex digit.
    EXPECT_EQ(utf8FromUTF16(std::u16string(u"a") + char16_t(0xD800) + u"b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8FromUTF16(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(AttributedTextTest, RunsMergeSplitAndCopy) {
    auto font = *FontCatalog::shared().named("DejaVu Sans", 12);
    TextAttributes plain;
    TextAttributes red;
    red.color = TextColor{1, 0, 0, 1};

    AttributedText text;
    text.append(std::string_view("ab"), plain);
    text.append(std::u16string_view(u"cd"), plain);  // same attributes: one run
    text.append(std::u16string_view(u""), red);      // nothing
    text.append(std::string_view("日本"), red);
    ASSERT_EQ(text.runs().size(), 2u);
    EXPECT_EQ(text.text(), u"abcd日本");
    EXPECT_EQ(text.runs()[0].length, 4u);
    EXPECT_EQ(text.runs()[1].start, 4u);

    // Start 1 and length 4 cover positions 1 to 4, leaving the runs "a", "bcd", "日" and "本".
    text.setFont(1, 4, font);  // "bcd日": splits both runs
    ASSERT_EQ(text.runs().size(), 4u);
    EXPECT_FALSE(text.attributesAt(0).font);
    EXPECT_EQ(text.attributesAt(1).font, font);
    EXPECT_EQ(text.attributesAt(4).font, font);
    EXPECT_EQ(text.attributesAt(4).color, red.color);
    EXPECT_FALSE(text.attributesAt(5).font);
    EXPECT_EQ(text.attributesAt(99), TextAttributes{});

    ParagraphStyle style;
    style.alignment = TextAlignment::centre;
    text.setParagraphStyle(3, 100, style);  // clamped to the text
    EXPECT_EQ(text.attributesAt(5).paragraphStyle, style);
    EXPECT_FALSE(text.attributesAt(2).paragraphStyle);

    // Takes positions 2 to 4. The paragraph style began at 3, so in the part it is missing at 0
    // and present from 1.
    AttributedText part = text.substring(2, 3);
    EXPECT_EQ(part.text(), u"cd日");
    EXPECT_EQ(part.attributesAt(0).font, font);
    EXPECT_FALSE(part.attributesAt(0).paragraphStyle);
    EXPECT_EQ(part.attributesAt(1).paragraphStyle, style);
    EXPECT_EQ(part.attributesAt(2).color, red.color);
    // A start beyond the end gives an empty text.
    EXPECT_TRUE(text.substring(10, 5).empty());
}

}  // namespace
}  // namespace quillary
