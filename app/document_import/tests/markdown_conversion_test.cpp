#include "app/document_import/publication/markdown_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog/reading/text_book.h"

namespace quillary::document_import {
namespace {

bool haveMarked() {
    std::error_code error;
    return std::filesystem::is_regular_file(scriptResourceFolder() / "marked.js", error);
}

// The body between the page frame's article tags.
std::string body(const std::string& markdown) {
    const std::string page = renderMarkdown(markdown);
    const std::string frame = catalog::TextBook::htmlPage("@@", false);
    const std::size_t at = frame.find("@@");
    EXPECT_EQ(page.substr(0, at), frame.substr(0, at));
    EXPECT_TRUE(page.ends_with(frame.substr(at + 2)));
    return page.substr(at, page.size() - frame.size() + 2);
}

#define REQUIRE_MARKED() \
    if (!haveMarked()) GTEST_SKIP() << "marked is not installed (scripts/install-deps.sh runs npm ci)"

TEST(MarkdownConversionTest, RawHTMLIsShownAsText) {
    REQUIRE_MARKED();
    EXPECT_EQ(body("\xEF\xBB\xBFHello"), "<p>Hello</p>\n");
    EXPECT_EQ(body("<script>alert(1)</script>\n\nx <b>y</b>"),
              "&lt;script&gt;alert(1)&lt;/script&gt;<p>x &lt;b&gt;y&lt;/b&gt;</p>\n");
    EXPECT_EQ(renderMarkdown(""), catalog::TextBook::htmlPage("", false));
}

TEST(MarkdownConversionTest, OnlyWebAndRelativeLinksSurvive) {
    REQUIRE_MARKED();
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[a](javascript:alert(1))", "<p>a</p>\n"},
        {"[a](JAVASCRIPT:alert(1))", "<p>a</p>\n"},
        {"[a](<java script:alert(1)>)", "<p>a</p>\n"},
        {"[a](<java\tscript:alert(1)>)", "<p>a</p>\n"},
        {"[a](<\x01javascript:x>)", "<p>a</p>\n"},
        {"[a](chapter2.md)", "<p><a href=\"chapter2.md\">a</a></p>\n"},
        {"[a](#part)", "<p><a href=\"#part\">a</a></p>\n"},
        {"[a](//host/x)", "<p>a</p>\n"},
        {"[a](https://example.com/?q=1&r=2 \"T\")",
         "<p><a href=\"https://example.com/?q=1&amp;r=2\" title=\"T\">a</a></p>\n"},
        {"![pic](data:image/svg+xml;base64,PHN2Zz4=)", "<p>pic</p>\n"},
        {"![pic](data:image/png;base64,iVBORw0K)", "<p><img src=\"data:image/png;base64,iVBORw0K\" alt=\"pic\"></p>\n"},
        {"![pic](https://example.com/a.png)", "<p><img src=\"https://example.com/a.png\" alt=\"pic\"></p>\n"},
        {"![pic](file:///etc/passwd)", "<p>pic</p>\n"},
    };
    for (const auto& [markdown, expected] : cases) EXPECT_EQ(body(markdown), expected) << markdown;
}

TEST(MarkdownConversionTest, HeadingIdsAndTables) {
    REQUIRE_MARKED();
    EXPECT_EQ(body("# Hello, World!\n\n## Hello, World!\n\n### 日本語の見出し"),
              "<h1 id=\"hello-world-\">Hello, World!</h1>\n<h2 id=\"hello-world-\">Hello, World!</h2>\n"
              "<h3 id=\"日本語の見出し\">日本語の見出し</h3>\n");
    const std::string table = body("|a|b|\n|-|-|\n|1|2|\n");
    EXPECT_TRUE(table.starts_with("<div class=\"table-scroll\"><table>")) << table;
    EXPECT_NE(table.find("<td>2</td>"), std::string::npos);
}

TEST(MarkdownConversionTest, ResourceFailures) {
    test_support::TemporaryFolder folder;
    try {
        (void)renderMarkdown("x", folder.path());
        ADD_FAILURE() << "rendered without marked";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure, ImportFailure::invalidText());
    }
    // A marked that throws, and a renderer script without the function: invalidText.
    files::writeFileAtomically(folder.path() / "marked.js", toBytes("throw new Error('broken')"));
    files::writeFileAtomically(folder.path() / "markdown_renderer.js", toBytes("var x = 1;"));
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), ImportFailure);
    files::writeFileAtomically(folder.path() / "marked.js", toBytes("var marked = {};"));
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), ImportFailure);
    // The renderer script missing is the file's error.
    std::filesystem::remove(folder.path() / "markdown_renderer.js");
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), std::system_error);
}

}  // namespace
}  // namespace quillary::document_import
