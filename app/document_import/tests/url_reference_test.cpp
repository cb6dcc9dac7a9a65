/*
 * Checks how a link's text is parsed and resolved against a base. One test compares resolved text
 * with expected answers, mostly against one shared base. The other checks which texts parse at
 * all, since parse returns an empty result for text that forms no URL.
 */
#include "app/document_import/publication/url_reference.h"

#include <gtest/gtest.h>

namespace quillary::document_import {
namespace {

std::string resolvedURLText(std::string_view reference, std::string_view base = "http://a/b/c/d;p?q") {
    const auto parsedBase = URLReference::parse(base);
    const auto parsed = URLReference::parse(reference);
    if (!parsedBase || !parsed) return "(no URL)";
    return parsed->resolvedAgainst(*parsedBase).text();
}

TEST(URLReferenceTest, ResolvesAsTheStandardDoes) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"g:h", "g:h"},          {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"}, {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},  {"..", "http://a/b/"},         {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},   {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"HTTPS://Other.example/x/../y", "HTTPS://Other.example/y"},
        {"img/%E7%94%BB.png", "http://a/b/c/img/%E7%94%BB.png"},
        // Characters beyond ASCII are encoded as UTF-8.
        {"img/\xE7\x94\xBB.png", "http://a/b/c/img/%E7%94%BB.png"},
        {"q?a=1&b='2'", "http://a/b/c/q?a=1&b='2'"},
    };
    for (const auto& [reference, expected] : cases) EXPECT_EQ(resolvedURLText(reference), expected) << reference;
    EXPECT_EQ(resolvedURLText("x.png", "https://host"), "https://host/x.png");
    EXPECT_EQ(URLReference::parse("https://h/p?q#f")->textWithoutFragment(), "https://h/p?q");
    // An empty fragment is still a fragment: the bare "#" must survive in text().
    EXPECT_EQ(URLReference::parse("https://h/p#")->text(), "https://h/p#");
}

TEST(URLReferenceTest, TextThatFormsNoURL) {
    for (const char* text : {"a b.png", "x\"y", "<x>", "a\\b", "{x}", "a|b", "a^b", "a`b", "50%", "%zz", "%4",
                             "a#b#c", "/p[1]", "1http://x", "ht tp://x", "\x01", "a\tb"})
        EXPECT_FALSE(URLReference::parse(text)) << text;
    // The leading "./" in "./a:b" keeps "a" from being read as a scheme.
    for (const char* text : {"mailto:a@b", "javascript:void(0)", "data:image/png;base64,iVBO+/=", "//[::1]:80/x",
                             "./a:b", "~user/x;y,z*!$"})
        EXPECT_TRUE(URLReference::parse(text)) << text;
}

}  // namespace
}  // namespace quillary::document_import
