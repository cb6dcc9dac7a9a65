#include "app/document_import/publication/markdown_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog/reading/text_book.h"
#include "platform/js/script_runner.h"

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
    files::writeFileAtomically(folder.path() / "marked_anchored_rules.js",
                               toBytes(files::readTextFile(scriptResourceFolder() / "marked_anchored_rules.js")));
    files::writeFileAtomically(folder.path() / "marked.js", toBytes("throw new Error('broken')"));
    files::writeFileAtomically(folder.path() / "markdown_renderer.js", toBytes("var x = 1;"));
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), ImportFailure);
    files::writeFileAtomically(folder.path() / "marked.js", toBytes("var marked = {};"));
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), ImportFailure);
    // A script resource missing is the file's error.
    std::filesystem::remove(folder.path() / "markdown_renderer.js");
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), std::system_error);
    std::filesystem::remove(folder.path() / "marked_anchored_rules.js");
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), std::system_error);
}

// marked's anchored rules are replaced by sticky copies (linear lexing in JavaScriptCore); a
// marked release that renames its rule tables would silently lose that, so it is checked here.
TEST(MarkdownConversionTest, MarkedRulesAreAnchored) {
    REQUIRE_MARKED();
    const std::filesystem::path resources = scriptResourceFolder();
    const std::string answer = ScriptRunner::shared().callFunction(
        {{files::readTextFile(resources / "marked.js"), "marked.js"},
         {files::readTextFile(resources / "marked_anchored_rules.js"), "marked_anchored_rules.js"},
         {"function check() { const { block, inline } = marked.Lexer.rules;"
          " return [block.gfm.hr, block.gfm.lheading, block.normal.paragraph, inline.gfm.link, inline.gfm.text]"
          ".map((rule) => rule.sticky).join(); }",
          "check.js"}},
        "check", "");
    EXPECT_EQ(answer, "true,true,true,true,true");
}

// The sticky rules find exactly what marked's own find, on text that exercises every block rule.
TEST(MarkdownConversionTest, AnchoredRulesRenderTheSame) {
    REQUIRE_MARKED();
    test_support::TemporaryFolder plain;
    for (const char* name : {"marked.js", "markdown_renderer.js"})
        std::filesystem::copy_file(scriptResourceFolder() / name, plain.path() / name);
    files::writeFileAtomically(plain.path() / "marked_anchored_rules.js", toBytes("// nothing\n"));
    const std::string markdown = R"md(Title
=====

Sub *title* with __strong__ and ~~gone~~
---

   ## Indented heading ##
#NoHeading

- one
- two
  continued
  1. inner
  2. inner two

     with a paragraph
* star list
+ plus list

3) three
4) four

> quote line
lazy continuation
> > nested
> - list in quote

***
_ _ _
- - -

    indented code
    more

```js
let x = "`";
```

~~~
tilde fence
~~~~

<div class="x">
block html
</div>

<!-- a comment -->

<?php echo 1; ?>

<![CDATA[ data ]]>

| a | b |
|:--|--:|
| 1 | 2 \| 3 |
no table row

[ref]: https://example.com/ref "Ref title"
[Ref] and [another][ref] and [missing].

Autolinks: <https://example.com/a>, https://example.com/b, www.example.com and me@example.com.
Code `a ``b`` c`, escapes \*not\*, entities &amp; &copy; &#35;, hard  
break andbackslash break. Image ![alt *x*](img.png "t") and [link **bold**](a.md).
***strong em*** _em_ __strong__ *a **b** c* snake_case_word
- [ ] task
- [x] done

Para
   ===
Not heading
-- two dashes

^ caret line | pipe
)md";
    const std::string expected = renderMarkdown(markdown, plain.path());
    EXPECT_EQ(renderMarkdown(markdown), expected);
    EXPECT_NE(expected.find("<h1 id=\"title\">"), std::string::npos) << expected;
    EXPECT_NE(expected.find("<hr>"), std::string::npos);
}

}  // namespace
}  // namespace quillary::document_import
