#include "app/document_import/publication/html_title.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/document_import/html_regex.h"

namespace quillary::document_import {
namespace {

TEST(HTMLTitleTest, FirstTitleOutsideCommentsAndScripts) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"<html><head><title>Plain</title></head></html>", "Plain"},
        {"<!-- <title>Old</title> --><SCRIPT type=\"x\">var t = '<title>No</title>';</script >"
         "<TITLE lang=\"ja\" data-x='1'>\n  日本語の\t題名  </TITLE >",
         "日本語の 題名"},
        {"<!--\n<title>a</title>\n--><title>b</title><title>c</title>", "b"},
        {"<title>Fish &amp; Chips &#x41;&#66; &hellip;</title>", "Fish & Chips AB \u2026"},
        {"<title> \n\t </title>", std::nullopt},
        {"<title>&nbsp;&nbsp;</title>", std::nullopt},
        {"<title>\u3000\u00A0</title>", std::nullopt},
        {"<title></title><title>second</title>", std::nullopt},
        {"<titles>no</titles>", std::nullopt},
        {"<title>never closed", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(htmlTitle(html), expected) << html;
}

TEST(HTMLTitleTest, DecodesReferencesOnceFromTheTable) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"&#x41;&#X42;&#66;", "ABB"},
        {"&AMP; &Lt; &unknown; &nbsp;", "&AMP; &Lt; &unknown;  "},
        {"&#xD800; &#xdfff; &#1114112; &#x110000; &#4294967296;", "&#xD800; &#xdfff; &#1114112; &#x110000; &#4294967296;"},
        {"&#1114111;&#0;", std::string("\U0010FFFF") + std::string(1, '\0')},
        {"&amp &lt;b&gt; &#65 &#x;", "&amp <b> &#65 &#x;"},
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;amp;", "&amp;amp;"},
        {"&copy;&reg;&trade;&ndash;&mdash;&lsquo;&rsquo;&ldquo;&rdquo;&laquo;&raquo;&yen;&euro;&quot;&apos;",
         "\u00A9\u00AE\u2122\u2013\u2014\u2018\u2019\u201C\u201D\u00AB\u00BB\u00A5\u20AC\"'"},
        {"日本&#26085;語", "日本日語"},
        {"no references", "no references"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(decodeHTMLEntities(text), expected) << text;
}

TEST(HTMLRegexTest, PositionsAreBytesOfTheUTF8Text) {
    const std::optional<HTMLRegex> regex = HTMLRegex::make("(?i)<(b)(x)?>");
    ASSERT_TRUE(regex);
    const std::string text = "日本<B>語<b>";
    const std::optional<std::vector<HTMLRegex::Match>> found = regex->matches(text);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].whole, (HTMLRegex::Range{6, 9}));
    EXPECT_EQ((*found)[1].whole.of(text), "<b>");
    EXPECT_EQ((*found)[1].group(text, 1), "b");
    EXPECT_EQ((*found)[1].group(text, 2), std::nullopt);
    EXPECT_EQ((*found)[1].group(text, 3), std::nullopt);

    EXPECT_FALSE(HTMLRegex::make("(unclosed"));
    EXPECT_EQ(regex->replacingMatches(text, [](const HTMLRegex::Match&) { return "*"; }), "日本*語*");
}

}  // namespace
}  // namespace quillary::document_import
