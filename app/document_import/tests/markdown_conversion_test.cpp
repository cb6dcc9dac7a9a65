/*
 * Checks renderMarkdown end to end: Markdown goes in, marked and two helper scripts convert it,
 * and a whole HTML page comes out. The first tests pin exact output for raw HTML, links, headings
 * and tables, with body() cutting the page frame away, and then the failures when script files are
 * missing or broken. The later tests guard the script that replaces marked's rules: they run
 * marked with and without it on the same texts and require equal results. Those texts come from
 * two shared helpers, so a case added there reaches several tests.
 */
#include "app/document_import/publication/markdown_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/corpus.h"
#include "base/testing/source_paths.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog/reading/text_book.h"
#include "platform/js/script_runner.h"

namespace quillary::document_import {
namespace {

// The error_code overload answers false for a missing folder instead of throwing, so a checkout
// without marked skips tests rather than failing them.
bool haveMarked() {
    std::error_code error;
    return std::filesystem::is_regular_file(scriptResourceFolder() / "marked.js", error);
}

// The body between the page frame's article tags.
std::string body(const std::string& markdown) {
    // Builds the same frame around the marker @@ and uses the marker's position to split the page.
    // The text before it must open the page and the text after it must close the page, so a change
    // to the frame shows up here and not as a puzzling body.
    const std::string page = renderMarkdown(markdown);
    const std::string frame = catalog::TextBook::htmlPage("@@", false);
    const std::size_t at = frame.find("@@");
    EXPECT_EQ(page.substr(0, at), frame.substr(0, at));
    EXPECT_TRUE(page.ends_with(frame.substr(at + 2)));
    // The page is prefix, body and suffix; the frame is prefix, two marker characters and suffix.
    // The difference in size plus 2 is therefore the body's length: a frame of 102 bytes and a
    // page of 113 give 113 - 102 + 2 = 13, a paragraph holding Hello with its tags and newline.
    return page.substr(at, page.size() - frame.size() + 2);
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body. Inside a helper it would leave only the helper and the test would carry on.
#define REQUIRE_MARKED() \
    if (!haveMarked()) GTEST_SKIP() << "marked is not installed (scripts/install-deps.sh runs npm ci)"

TEST(MarkdownConversionTest, RawHTMLIsShownAsText) {
    REQUIRE_MARKED();
    // The three leading bytes are a UTF-8 byte order mark, which must not reach the paragraph.
    EXPECT_EQ(body("\xEF\xBB\xBFHello"), "<p>Hello</p>\n");
    // Covers both paths raw HTML takes: a block of its own is escaped without a paragraph around
    // it, and inline tags are escaped inside their paragraph.
    EXPECT_EQ(body("<script>alert(1)</script>\n\nx <b>y</b>"),
              "&lt;script&gt;alert(1)&lt;/script&gt;<p>x &lt;b&gt;y&lt;/b&gt;</p>\n");
    // Empty input still yields the complete frame, with nothing between its tags.
    EXPECT_EQ(renderMarkdown(""), catalog::TextBook::htmlPage("", false));
}

TEST(MarkdownConversionTest, OnlyWebAndRelativeLinksSurvive) {
    REQUIRE_MARKED();
    // Each pair is Markdown and the exact body expected. A refused link leaves just its text and a
    // refused image just its alt text. The scheme is caught in capitals and also with a space, a
    // tab or a control character in or before it. Data URLs depend on their type: PNG is kept, SVG
    // is not. An address starting with two slashes names a host, so it does not count as relative.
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
    // Ids are lower case, and a run of other characters becomes one hyphen: the comma and space in
    // "Hello, World!" give the middle hyphen and the exclamation mark the last one. Equal headings
    // get equal ids, with no counter added, and Japanese letters stay as they are.
    EXPECT_EQ(body("# Hello, World!\n\n## Hello, World!\n\n### 日本語の見出し"),
              "<h1 id=\"hello-world-\">Hello, World!</h1>\n<h2 id=\"hello-world-\">Hello, World!</h2>\n"
              "<h3 id=\"日本語の見出し\">日本語の見出し</h3>\n");
    // Tables are wrapped in a div of their own, so the check starts at the wrapper and not at the
    // table tag.
    const std::string table = body("|a|b|\n|-|-|\n|1|2|\n");
    EXPECT_TRUE(table.starts_with("<div class=\"table-scroll\"><table>")) << table;
    EXPECT_NE(table.find("<td>2</td>"), std::string::npos);
}

TEST(MarkdownConversionTest, ResourceFailures) {
    // Needs no installed marked, because each case supplies its own marked.js or leaves it out.
    test_support::TemporaryFolder folder;
    // The folder is empty, so all three scripts are missing. The result is still invalidText and
    // not the system_error expected further down, which means a missing marked.js is decided
    // before the other files matter.
    try {
        (void)renderMarkdown("x", folder.path());
        ADD_FAILURE() << "rendered without marked";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure, ImportFailure::invalidText());
    }
    // A marked that throws, and a renderer script without the function: invalidText.
    files::writeFileAtomically(folder.path() / "marked_anchored_rules.js",
                               toBytes(files::readTextFile(scriptResourceFolder() / "marked_anchored_rules.js")));
    // Fails while marked.js itself is being run, before any function could be called.
    files::writeFileAtomically(folder.path() / "marked.js", toBytes("throw new Error('broken')"));
    files::writeFileAtomically(folder.path() / "markdown_renderer.js", toBytes("var x = 1;"));
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), ImportFailure);
    // marked.js now runs without an error, so the failure has to arise after it; the renderer
    // script still defines nothing but x.
    files::writeFileAtomically(folder.path() / "marked.js", toBytes("var marked = {};"));
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), ImportFailure);
    // A script resource missing is the file's error.
    std::filesystem::remove(folder.path() / "markdown_renderer.js");
    // marked.js has to stay in place for these last two cases, otherwise its own check would
    // answer first with an ImportFailure.
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), std::system_error);
    std::filesystem::remove(folder.path() / "marked_anchored_rules.js");
    EXPECT_THROW((void)renderMarkdown("x", folder.path()), std::system_error);
}

// marked's anchored rules are replaced by sticky copies (linear lexing in JavaScriptCore); a
// marked release that renames its rule tables would silently lose that, so it is checked here.
TEST(MarkdownConversionTest, MarkedRulesAreAnchored) {
    REQUIRE_MARKED();
    const std::filesystem::path resources = scriptResourceFolder();
    // The scripts share one global scope and their order counts: marked defines its tables, the
    // rules script replaces entries in them, and check reads the outcome. A renamed table or rule
    // is undefined in check, so reading it throws and the test fails that way.
    const std::string answer = ScriptRunner::shared().callFunction(
        {{files::readTextFile(resources / "marked.js"), "marked.js"},
         {files::readTextFile(resources / "marked_anchored_rules.js"), "marked_anchored_rules.js"},
         {"function check() { const { block, inline } = marked.Lexer.rules;"
          " return [block.gfm.hr, block.gfm.lheading, block.normal.paragraph, inline.gfm.link, inline.gfm.text]"
          ".map((rule) => rule.sticky).join(); }",
          "check.js"}},
        "check", "");
    // One word per rule in the order of the list above; if only the hr rule were left as it was,
    // this would read "false,true,true,true,true".
    EXPECT_EQ(answer, "true,true,true,true,true");
}

// A text that exercises every block and inline rule of marked.
std::string everyRuleMarkdown() {
    // White space in this literal is part of the test. The two spaces at the end of the line with
    // "hard" make a hard line break, and four leading spaces make code, so an editor that trims or
    // reindents would quietly remove cases. The text starts right after the parenthesis so that
    // Title and its underline open the document.
    return R"md(Title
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
}

// The sticky rules find exactly what marked's own find, on text that exercises every block rule.
TEST(MarkdownConversionTest, AnchoredRulesRenderTheSame) {
    REQUIRE_MARKED();
    test_support::TemporaryFolder plain;
    // This folder differs from the real one only in its rules script, so a difference in output
    // can come from nothing else.
    for (const char* name : {"marked.js", "markdown_renderer.js"})
        std::filesystem::copy_file(scriptResourceFolder() / name, plain.path() / name);
    // The file must exist even with nothing to do, since a missing rules script makes
    // renderMarkdown throw.
    files::writeFileAtomically(plain.path() / "marked_anchored_rules.js", toBytes("// nothing\n"));
    const std::string markdown = everyRuleMarkdown();
    const std::string expected = renderMarkdown(markdown, plain.path());
    EXPECT_EQ(renderMarkdown(markdown), expected);
    // Two equally broken pages would also compare equal; these checks show that headings and
    // breaks really were rendered.
    EXPECT_NE(expected.find("<h1 id=\"title\">"), std::string::npos) << expected;
    EXPECT_NE(expected.find("<hr>"), std::string::npos);
}

// Texts for each rule the rules script rewrites: setext headings, thematic breaks, block quotes,
// HTML blocks, lists, tables, links, code spans and the block-skip rule's link, code and tag.
const std::vector<std::string>& rewrittenRuleCases() {
    // Built once and handed out by reference, so a caller that wants to add texts must copy it.
    // Many entries are near misses of their neighbours: an underline indented by three spaces,
    // then by four, or two dashes beside three. Some hold a carriage return, U+2028 or U+2029,
    // which JavaScript patterns treat as line ends although they are not a plain newline. Two
    // literals are split after an escape because the next letter, b or c, is a hex digit and would
    // be read as part of it.
    static const std::vector<std::string> cases{
        // setext headings
        "Title\n===", "Title\n---\n", "Multi\nline\nheading\n===\n", "  Indented\n  ===", "Title\n   ===   \n",
        "Title\n    ===", "Text\xE2\x80\xA8more\n===", "Text\rmore\n---", "Line\xE2\x80\xA9\n===", "\n===\n", "===\n",
        "a\n\n===", "- item\n===", "> quote\n---", "Title\n= =", "# h\n===", "Para\n***\n", "[ref]: /u\nTitle\n===\n",
        "a\n| b |\n---", "Text\n<div>\n===", "a\n    code\n===", "a\n1. b\n===", "a\n2. b\n===", "a\n```\n===",
        // thematic breaks
        "---", "- - -", "***", "* * *", "___", "_\t_\t_", "--", "-- -", "   ---", "    ---", "---\n\n\n", "- - - -x", "***a",
        "a\n***\nb", "* a\n* * *\n* b",
        // block quotes
        "> a\n> b", "> a\nlazy", "> a\n---", "> # h\n> ---", ">\n> a", "> ```\n> code", "> - a\n> - b", "> a\n    code",
        "> a\n> ***\n> b", "> a\n<div>",
        // HTML blocks
        "<div>\na\n</div>", "<div>\n\n</div>", "<script>\nx\n</script>", "<!-- a\n\nb -->", "<?x ?>", "<!DOCTYPE html>",
        "<![CDATA[ x ]]>", "<custom-tag a=\"1\">\ntext\n\n", "</span>\nx", "<div\n", "<pre>\n\n</pre>\nafter",
        "<div>\n  \n \t\n</div>",
        // lists
        "- a\n- b\n\n- c", "1. a\n2. b", "1) a\n   - b\n     ---", "- a\n  ---", "- ---\n- * * *", "* a\n\n  b\n* c",
        "- [ ] t\n- [x] d", "2. x\n1. y", "- a\n    - b\n        - c", "- a\n ***\n- b", "1. a\n   ___\n2. b",
        // tables
        "|a|b|\n|-|-|\n|1|2|", "a | b\n--- | ---\n1 | 2", "| a |\n|:-:|\n| `|` |", "|a|\n|-|\nx\n\ny",
        "| a | b |\n| --- |\n", "|a|b|\n|-|-|\n- list", "|a|b|\n|-|-|\n***",
        // links, references, code spans, tags
        "[a](b)", "[a](<b c>)", "[a](b \"t\")", "[a](b 't')", "[a](b (t))", "[a](b(c(d(e)))f)", "[a [b] c](d)",
        "[a `]` b](c)", "[a\\]b](c)", "![i](p.png \"t\")", "[a](b\\)c)", "[a]( b )", "[a](\n b\n \"t\"\n)",
        "[ref]\n\n[ref]: /u", "[a][ref] [b][] [c]\n\n[ref]: /u", "a `code [x](y)` b", "``a`b``", "` a `` b `",
        "<span>[a](b)</span>", "x [a](b) `y` <i>z</i> [c](d)", "[a](b\xE2\x80\xA8" "c)", "[a\xE2\x80\xA8" "b](c)",
        "*[a](b)* **[c](d \"e\")**", "[`a`](b) `[c](d)` ``[e]``(f)", "[a]\n\n[a]: <b c> 'd'",
        "[long label text with many words and more words](https://example.com/a/very/long/path/that/goes/on?q=1&r=2)",
    };
    return cases;
}

std::vector<ScriptSource> checkScripts(const std::filesystem::path& resources, bool withRules) {
    const std::filesystem::path fixtures = test_support::sourceDirectory() / "app" / "document_import" / "tests" / "fixtures";
    // The check script comes right after marked and before the rules script, so it runs while
    // marked's tables still hold their own rules. Moving it behind the rules script would leave it
    // only replaced rules to see.
    std::vector<ScriptSource> scripts{
        {files::readTextFile(resources / "marked.js"), "marked.js"},
        {files::readTextFile(fixtures / "marked_rules_check.js"), "marked_rules_check.js"},
    };
    // Without this script the same list gives the baseline, in which marked works with its own
    // rules.
    if (withRules)
        scripts.push_back(
            {files::readTextFile(resources / "marked_anchored_rules.js"), "marked_anchored_rules.js"});
    scripts.push_back({files::readTextFile(resources / "markdown_renderer.js"), "markdown_renderer.js"});
    return scripts;
}

// Every rewritten rule, run as marked runs it on the cases above and on generated texts, matches
// exactly what marked's own rule matches: the same position, text and groups.
TEST(MarkdownConversionTest, RewrittenRulesMatchMarkedsOwn) {
    REQUIRE_MARKED();
    // The fixed seed keeps the generated texts the same from run to run, so a mismatch can be
    // reproduced.
    const nlohmann::json request{{"seed", 7}, {"count", 200}, {"maximumLines", 6}, {"texts", rewrittenRuleCases()}};
    const nlohmann::json answer = nlohmann::json::parse(ScriptRunner::shared().callFunction(
        checkScripts(scriptResourceFolder(), true), "checkRules", request.dump()));
    const std::vector<std::string> rewritten = answer.at("rewritten");
    // A rule that was never replaced cannot mismatch, so an empty mismatch list alone proves
    // little. Naming the rules that must have been rewritten makes a silently skipped one fail.
    for (const char* rule : {"block.gfm.lheading", "block.gfm.lheadingAfterDef", "block.gfm.hr", "block.gfm.paragraph",
                             "block.gfm.blockquote", "block.gfm.html", "block.gfm.table", "inline.gfm.link",
                             "inline.gfm.reflink", "inline.gfm.blockSkip", "other.hrRegex(3)"})
        EXPECT_NE(std::find(rewritten.begin(), rewritten.end(), rule), rewritten.end()) << rule << " was not rewritten";
    EXPECT_TRUE(answer.at("mismatches").empty()) << answer.at("mismatches").dump(1);
}

// Whole pages: the Markdown files of the checkout, marked's own documents and the public corpus, the
// texts of the other tests and a few hundred generated documents render byte for byte as marked
// renders them without the rules script.
TEST(MarkdownConversionTest, RendersLikeMarkedOnTheCorpus) {
    REQUIRE_MARKED();
    // A copy, because the shared list must not grow with the texts added below.
    std::vector<std::string> texts = rewrittenRuleCases();
    texts.push_back(everyRuleMarkdown());
    for (const char* text : {"\xEF\xBB\xBFHello", "<script>alert(1)</script>\n\nx <b>y</b>", "[a](<java\tscript:alert(1)>)",
                             "[a](<\x01javascript:x>)", "# Hello, World!\n\n## Hello, World!\n\n### \xE6\x97\xA5\xE6\x9C\xAC",
                             "![pic](data:image/svg+xml;base64,PHN2Zz4=)", "|a|b|\n|-|-|\n|1|2|\n"})
        texts.emplace_back(text);
    // These files are candidates only; whichever do not exist are passed over when the texts are
    // read.
    std::vector<std::filesystem::path> files{test_support::sourceDirectory() / "README.md",
                                             test_support::sourceDirectory() / "ARCHITECTURE.md"};
    for (const char* name : {"README.md", "man/marked.1.md"})
        files.push_back(test_support::sourceDirectory() / "node_modules" / "marked" / name);
    const char* corpusOverride = std::getenv("QUILLARY_CORPUS_DIR");
    // An override that is set but empty counts as unset and falls back to the configured folder.
    const std::filesystem::path corpus = corpusOverride && *corpusOverride
                                             ? std::filesystem::path(corpusOverride)
                                             : test_support::configuredCorpusDirectory();
    std::error_code error;
    // With the error_code overload a missing corpus is no failure: the test then runs on the
    // remaining texts.
    if (std::filesystem::is_directory(corpus, error))
        for (const auto& file : test_support::corpusFiles(corpus, {".md", ".markdown"})) files.push_back(file);
    for (const auto& file : files)
        if (std::filesystem::is_regular_file(file, error)) texts.push_back(files::readTextFile(file));
    ASSERT_GE(texts.size(), rewrittenRuleCases().size() + 3);
    // Both runs receive this same request. With the seed and count equal, page n comes from the
    // same text in both answers, which the comparison by index below depends on.
    const nlohmann::json request{{"seed", 11}, {"count", 300}, {"maximumLines", 30}, {"texts", texts}};
    const std::string ours =
        ScriptRunner::shared().callFunction(checkScripts(scriptResourceFolder(), true), "renderAll", request.dump());
    const std::string marked =
        ScriptRunner::shared().callFunction(checkScripts(scriptResourceFolder(), false), "renderAll", request.dump());
    // The usual case ends here on a plain string comparison; the answers are parsed only to find
    // out which page differs.
    if (ours == marked) return;
    const nlohmann::json oursPages = nlohmann::json::parse(ours);
    const nlohmann::json markedPages = nlohmann::json::parse(marked);
    ASSERT_EQ(oursPages.size(), markedPages.size());
    // Supplied texts come first and generated ones follow: with 150 texts, page 149 still shows
    // its Markdown and page 150 is reported as generated.
    for (std::size_t at = 0; at < oursPages.size(); ++at) {
        if (oursPages[at] == markedPages[at]) continue;
        ADD_FAILURE() << "page " << at << (at < texts.size() ? ":\n" + texts[at].substr(0, 400) : std::string(" (generated)"))
                      << "\nours:   " << oursPages[at].get<std::string>().substr(0, 600)
                      << "\nmarked: " << markedPages[at].get<std::string>().substr(0, 600);
        // One differing page is enough to report; a single bad rule could otherwise flood the log
        // with hundreds.
        break;
    }
}

}  // namespace
}  // namespace quillary::document_import
