// HTML, text, Markdown, RTF and web-archive files imported through LibraryFileWorker::importBook
// with the real conversions, and the heading marks of RTF pages.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/publication/markdown_conversion.h"
#include "app/document_import/publication/text_document_conversion.h"
#include "app/document_import/tests/import_fixture.h"
#include "base/files.h"
#include "base/testing/source_paths.h"
#include "core/catalog/reading/text_book.h"
#include "platform/property_list/property_list.h"
#include "platform/rich_text/rich_text.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using testing::listing;

// Takes a document through the whole import and reads the outcome back from the library folder, so
// the tests judge what was stored and not only what the import returned.
class TextDocumentImportTest : public testing::WorkerImportTest {
protected:
    // The book as the import returned it, with the publication index and the page as they were
    // read from disk afterwards.
    struct Converted {
        Book book;
        WebPublication publication;
        std::string page;
    };

    // An import that fails throws out of here before anything is read back, so tests of failures
    // call import or failure directly.
    Converted importDocument(const std::string& name, std::string_view content) {
        const Book book = import(picked(name, toBytes(content))).book;
        WebPublication publication = readPublicationIndex(publicationIndexFile(root_, book.id));
        std::string page = files::readTextFile(worker_.bookFolder(book.id) / "index.html");
        return {book, std::move(publication), std::move(page)};
    }

    // The size expectation does not stop the test, hence the guard against an empty list. It also
    // tells a missing chapter from a chapter whose title really is empty, since both return "".
    std::string chapterTitle(const std::string& name, std::string_view content) {
        const Converted converted = importDocument(name, content);
        EXPECT_EQ(converted.publication.chapters.size(), 1u);
        return converted.publication.chapters.empty() ? "" : converted.publication.chapters[0].title;
    }

    // Holds only while the test has imported nothing successfully, because a stored book keeps its
    // file in Books.
    void expectNothingLeft() {
        EXPECT_EQ(listing(root_ / "Books"), std::vector<std::string>{});
        EXPECT_EQ(listing(root_ / "Covers"), std::vector<std::string>{});
    }
};

// Tests that convert Markdown depend on this script. With the error code overload a path that
// cannot be examined counts as absent and does not throw.
bool textDocumentsHaveMarked() {
    std::error_code error;
    return fs::is_regular_file(scriptResourceFolder() / "marked.js", error);
}

// A saved web page as a binary property list: one main resource and one image.
std::string textDocumentWebArchive(const std::string& html) {
    // Setting an item hands its node to the dictionary, so freeing the root later frees the whole
    // tree. The data node takes an explicit length and may hold any bytes.
    auto resource = [](const char* url, const char* mime, const std::string& data) {
        plist_t dictionary = plist_new_dict();
        plist_dict_set_item(dictionary, "WebResourceURL", plist_new_string(url));
        plist_dict_set_item(dictionary, "WebResourceMIMEType", plist_new_string(mime));
        plist_dict_set_item(dictionary, "WebResourceData", plist_new_data(data.data(), data.size()));
        return dictionary;
    };
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "WebMainResource", resource("https://example.com/a/page.html", "text/html", html));
    plist_t subresources = plist_new_array();
    // The image lies in the same folder as the page, so a relative src of "dot.png" in the HTML
    // resolves to this resource.
    plist_array_append_item(subresources, resource("https://example.com/a/dot.png", "image/png", "PNG bytes"));
    plist_dict_set_item(root, "WebSubresources", subresources);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed because a binary property list contains zero bytes. The buffer belongs
    // to the caller and is freed apart from the tree.
    std::string archive(bytes, length);
    std::free(bytes);
    plist_free(root);
    return archive;
}

// The aria levels of the page's paragraph tags in order, 0 for an unmarked paragraph.
std::vector<int> headingLevels(const std::string& page) {
    std::vector<int> levels;
    // The word boundary keeps out tags such as <pre>, and the match is for lower case only. [^>]*
    // also crosses line breaks inside a tag.
    const std::regex tag(R"(<p\b[^>]*>)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::string text = it->str();
        const std::size_t at = text.find("aria-level=\"");
        // The searched text is 12 characters long, so the number starts at + 12 and stoi stops at
        // the closing quote.
        levels.push_back(at == std::string::npos ? 0 : std::stoi(text.substr(at + 12)));
    }
    return levels;
}

// The text of every paragraph element, tags removed.
std::vector<std::string> paragraphTextsOf(const std::string& page) {
    std::vector<std::string> texts;
    // The lazy group ends at the first closing tag. The dot does not match a line break, so a
    // paragraph with a raw newline in its content would be missing from the result.
    const std::regex element(R"(<p\b[^>]*>(.*?)</p>)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), element); it != std::sregex_iterator(); ++it) {
        // Tags vanish without a space in their place, so the text on both sides of one joins up.
        // Entities stay encoded: an ampersand still reads &amp; in the result.
        texts.push_back(std::regex_replace((*it)[1].str(), std::regex("<[^>]*>"), ""));
    }
    return texts;
}

TEST_F(TextDocumentImportTest, StoredNamesAndHTMLTitles) {
    const Converted page = importDocument("page.htm", "<html><head><title> A &amp; B </title></head><body>x</body></html>");
    EXPECT_TRUE(fs::is_regular_file(root_ / "Books" / (page.book.id.uuidString() + ".html")));
    EXPECT_EQ(page.book.title, "A & B");
    EXPECT_EQ(page.publication, (WebPublication{{{"index.html", "A & B", std::nullopt}}, 1}));
    EXPECT_EQ(page.book.pageCount, 1);
    EXPECT_EQ(page.page, "<html><head><title> A &amp; B </title></head><body>x</body></html>");

    // No title: the file name for both; a byte-order mark is not written.
    const Converted untitled = importDocument("Untitled Page.html", "\xEF\xBB\xBF<p>no title</p>");
    EXPECT_EQ(untitled.book.title, "Untitled Page");
    EXPECT_EQ(untitled.publication.chapters.at(0).title, "Untitled Page");
    EXPECT_EQ(untitled.page, "<p>no title</p>");

    const Converted notes = importDocument("notes.text", "Some notes");
    EXPECT_TRUE(fs::is_regular_file(root_ / "Books" / (notes.book.id.uuidString() + ".txt")));
    EXPECT_EQ(notes.book.format, BookFormat::text);
    EXPECT_EQ(notes.page, catalog::TextBook::html("Some notes"));
}

// The chapter title comes from the start of the text, the book title from the file name. 100
// letters give a title of 80.
TEST_F(TextDocumentImportTest, TextChapterTitles) {
    const std::string letters(100, 'x');
    const Converted long_ = importDocument("long.txt", letters);
    EXPECT_EQ(long_.publication.chapters.at(0).title, std::string(80, 'x'));
    EXPECT_EQ(long_.book.title, "long");

    // Blank lines and white space are trimmed at both ends only. The newline between the two lines
    // stays, so a title can span lines.
    EXPECT_EQ(chapterTitle("blank.txt", "\n\r\n  \n\tFirst line\nsecond  \n"), "First line\nsecond");
    // A cut at 80 never splits a cluster: a thumb with its skin tone, an e with two marks,
    // CR LF and a flag count one character each.
    const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    // Three code points in five bytes that must count as one character.
    const std::string marked = "e\xCC\x81\xCC\xA3";
    const std::string flag = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
    // 79 letters and the thumb make exactly 80, so the thumb stays whole and the b's are dropped.
    // Counting code points would cut off the skin tone.
    EXPECT_EQ(chapterTitle("thumb.txt", std::string(79, 'a') + thumb + "bbb"), std::string(79, 'a') + thumb);
    EXPECT_EQ(chapterTitle("marks.txt", std::string(78, 'a') + marked + marked + "b"), std::string(78, 'a') + marked + marked);
    // Four regional indicators in a row pair up into two flags. The first is character 80 and the
    // second is left out.
    EXPECT_EQ(chapterTitle("flag.txt", std::string(79, 'a') + flag + flag), std::string(79, 'a') + flag);
    // One letter, the line break as one character and 78 b's make 80, so "cd" is cut.
    EXPECT_EQ(chapterTitle("crlf.txt", "a\r\n" + std::string(78, 'b') + "cd"), "a\r\n" + std::string(78, 'b'));
    // An empty file still yields one chapter, which chapterTitle checks.
    EXPECT_EQ(chapterTitle("empty.txt", ""), "");
}

TEST_F(TextDocumentImportTest, TextEncodings) {
    // Bytes no encoding reads.
    for (const char* name : {"bytes.txt", "bytes.html", "bytes.md"}) {
        SCOPED_TRACE(name);
        // The length is given because the bytes include a zero, at which a plain C string would
        // end after four.
        EXPECT_EQ(failure(picked(name, toBytes(std::string("\x80\xFF\xFE\x81\x00\xFF", 6)))),
                  ImportFailure::Kind::invalidText);
        expectNothingLeft();
    }
    // UTF-16 little endian with its mark: "日本".
    const Converted utf16 = importDocument("utf16.txt", std::string("\xFF\xFE\xE5\x65\x2C\x67", 6));
    // After the mark FF FE each pair has its low byte first: E5 65 is U+65E5 and 2C 67 is U+672C.
    EXPECT_EQ(utf16.publication.chapters.at(0).title, "日本");
    EXPECT_NE(utf16.page.find("日本"), std::string::npos);
    // Shift_JIS: "日本語".
    const Converted shiftJIS = importDocument("sjis.txt", "\x93\xfa\x96\x7b\x8c\xea");
    EXPECT_EQ(shiftJIS.publication.chapters.at(0).title, "日本語");
}

// Neither the heading nor the title element in the text may replace the file name, for the book or
// for its chapter.
TEST_F(TextDocumentImportTest, MarkdownKeepsTheFileName) {
    if (!textDocumentsHaveMarked()) GTEST_SKIP() << "marked is not installed (scripts/install-deps.sh runs npm ci)";
    const std::string markdown = "# A Heading\n\n<title>Not this</title>\n\nText.";
    const Converted notes = importDocument("Reading Notes.md", markdown);
    EXPECT_EQ(notes.book.title, "Reading Notes");
    EXPECT_EQ(notes.publication.chapters.at(0).title, "Reading Notes");
    EXPECT_EQ(notes.page, renderMarkdown(markdown));
    // The comparison above uses the converter on both sides and would also hold if it lost the
    // heading, so the tag is looked for separately.
    EXPECT_NE(notes.page.find("<h1"), std::string::npos);
}

// An outline level n in the source gives aria level n + 1, and only 1 to 5 are marked. So outline
// level 1 gives 2, while 5 would give 6 and leaves Fifth unmarked, as do the negative and the
// overlong number. \pard resets the level, which is why Fourth has none.
TEST_F(TextDocumentImportTest, RTFOutlineLevelsBecomeHeadingMarks) {
    const Converted levels = importDocument(
        "levels.rtf",
        R"({\rtf1\ansi First\par\outlinelevel0 Second\par\outlinelevel1 Third\par)"
        R"(\pard Fourth\par\outlinelevel5 Fifth\par\pard\outlinelevel2 Sixth\par\outlinelevel-1 Seventh\par)"
        R"(\outlinelevel99999999999999999999 Eighth\par\pard\outlinelevel3 Last})");
    EXPECT_EQ(paragraphTextsOf(levels.page), (std::vector<std::string>{"First", "Second", "Third", "Fourth", "Fifth",
                                                                        "Sixth", "Seventh", "Eighth", "Last"}));
    EXPECT_EQ(headingLevels(levels.page), (std::vector<int>{0, 1, 2, 0, 0, 3, 0, 0, 4}));
    // The marks go in front of the attributes the paragraph tag already has.
    EXPECT_NE(levels.page.find(R"(<p role="heading" aria-level="1" class=")"), std::string::npos);

    // One head, one style block, right before "</head>"; the title keeps the leading spaces.
    const Converted spaced = importDocument("Spaced.rtf", R"({\rtf1\ansi   Indented start\par more})");
    const std::string style = "<style>" + std::string(catalog::TextBook::stylesheet) +
                              "body{max-width:872px;margin:auto}p{line-height:1.8!important}</style></head>";
    EXPECT_NE(spaced.page.find(style), std::string::npos);
    // The first and the last occurrence being the same means there is exactly one.
    EXPECT_EQ(spaced.page.find("<style>"), spaced.page.rfind("<style>"));
    EXPECT_EQ(spaced.page.find("</head>"), spaced.page.rfind("</head>"));
    // RTF takes one space after a control word as its delimiter. Of the three after \ansi two
    // remain, and the one after \par disappears. The paragraph end becomes the newline.
    EXPECT_EQ(spaced.publication.chapters.at(0).title, "  Indented start\nmore");
    EXPECT_EQ(spaced.book.title, "Spaced");
    EXPECT_EQ(spaced.page.find("\xEF\xBB\xBF"), std::string::npos);

    // The title is the first 80 characters, untrimmed.
    const Converted long_ = importDocument("long.rtf", "{\\rtf1 " + std::string(100, 'y') + "}");
    EXPECT_EQ(long_.publication.chapters.at(0).title, std::string(80, 'y'));
}

// Levels are matched to paragraph tags by position, so counting a \par from a header or a note
// would move the level of Heading to a later tag.
TEST_F(TextDocumentImportTest, RTFMarksSkipWhatThePageDoesNotShow) {
    // Paragraph marks and outline levels of the style sheet, headers, footers and footnotes belong
    // to no paragraph of the page.
    const Converted document = importDocument(
        "headers.rtf",
        R"({\rtf1\ansi{\stylesheet{\s1\outlinelevel0 heading 1;}}{\header\pard Running head\par}{\footer\pard Page\par}First)"
        R"({\footnote\pard\outlinelevel2 A note.\par More note.\par}\par\pard\outlinelevel0 Heading\par\pard Body\par})");
    EXPECT_EQ(paragraphTextsOf(document.page), (std::vector<std::string>{"First", "Heading", "Body"}));
    EXPECT_EQ(headingLevels(document.page), (std::vector<int>{0, 1, 0}));
}

TEST_F(TextDocumentImportTest, RTFJapaneseText) {
    const Converted japanese = importDocument(
        "japanese.rtf", R"({\rtf1\ansi\ansicpg932 \'93\'fa\'96\'7b\'8c\'ea\par\uc1\u26085?\u26412?\u-10179?\u-8704?})");
    EXPECT_EQ(paragraphTextsOf(japanese.page), (std::vector<std::string>{"日本語", "日本😀"}));
    EXPECT_EQ(japanese.publication.chapters.at(0).title, "日本語\n日本😀");
}

TEST_F(TextDocumentImportTest, RTFFixturesConvertWithTheirParagraphsInOrder) {
    // Found from the source tree, so the test does not depend on the folder it is run from.
    const fs::path fixtures = test_support::sourceDirectory() / "app" / "document_import" / "tests" / "fixtures";
    const std::string byHand = files::readTextFile(fixtures / "notes-by-hand.rtf");
    const Converted notes = importDocument("notes-by-hand.rtf", byHand);
    EXPECT_EQ(paragraphTextsOf(notes.page),
              (std::vector<std::string>{"Notes", "A first paragraph with italic and red words.", "日本語の章",
                                        "これは日本語です。", "Unicode: 日本 😀second line", "The End"}));
    EXPECT_EQ(headingLevels(notes.page), (std::vector<int>{1, 0, 2, 0, 0, 1}));
    EXPECT_NE(notes.page.find("font-family:'ＭＳ 明朝'"), std::string::npos);
    EXPECT_NE(notes.page.find("color:#c00000"), std::string::npos);
    EXPECT_EQ(notes.page.find("Notes written by hand"), std::string::npos);

    // Saved by LibreOffice from a page with two heading levels, a table and Japanese text.
    const Converted letter =
        importDocument("letter.rtf", files::readTextFile(fixtures / "letter-libreoffice.rtf"));
    EXPECT_EQ(paragraphTextsOf(letter.page),
              (std::vector<std::string>{"Chapter One",
                                        "It was a bright cold day in April &amp; the clocks were striking thirteen.",
                                        "A Section", "日本語の段落です。", "Bold, italic and underlined words.",
                                        "Cell A", "Cell B", "Chapter Two", "The end."}));
    // Table cells are paragraphs too. Cell A and Cell B take the sixth and seventh places with
    // level 0, which puts the mark of Chapter Two on the eighth.
    EXPECT_EQ(headingLevels(letter.page), (std::vector<int>{1, 0, 2, 0, 0, 0, 0, 1, 0}));
    // Chapter One and its newline are 12 bytes. The title runs on into the following paragraphs,
    // so only its start is compared.
    EXPECT_EQ(letter.publication.chapters.at(0).title.substr(0, 12), "Chapter One\n");
}

// The title is decoded and its double space collapsed into one. The image is written beside the
// page, whose src is changed to point at the stored copy.
TEST_F(TextDocumentImportTest, WebArchiveImportsTitledFromItsPage) {
    const Converted archive = importDocument(
        "saved.webarchive",
        textDocumentWebArchive(R"(<html><head><title>Saved  &amp; Kept</title></head><body><img src="dot.png"></body></html>)"));
    EXPECT_EQ(archive.book.title, "Saved & Kept");
    EXPECT_EQ(archive.book.format, BookFormat::webarchive);
    EXPECT_EQ(archive.publication, (WebPublication{{{"index.html", "Saved & Kept", std::nullopt}}, 1}));
    EXPECT_NE(archive.page.find(R"(src="quillary://book/ArchiveResources/0.png")"), std::string::npos);
    // These bytes are no real picture, so the resource has to be stored as it came, without
    // decoding.
    EXPECT_EQ(files::readTextFile(worker_.bookFolder(archive.book.id) / "ArchiveResources/0.png"), "PNG bytes");

    const Converted untitled = importDocument("Plain Archive.webarchive", textDocumentWebArchive("<p>x</p>"));
    EXPECT_EQ(untitled.book.title, "Plain Archive");
    EXPECT_EQ(untitled.publication.chapters.at(0).title, "Plain Archive");
}

// A failure may come while the content is converted or later, when the index is stored. Either way
// the library must be left empty and the picked file unchanged.
TEST_F(TextDocumentImportTest, EveryKindFailingAtEveryStepLeavesNothing) {
    const std::string undecodable("\x80\xFF\xFE\x81", 4);
    struct Case {
        const char* name;
        std::string content;
        bool storeFails = false;  // the conversion succeeds and the index write fails
    };
    // Each row without the flag has content its converter must refuse: bytes in no encoding, a
    // \bin count larger than what follows, groups nested 600 deep, or a property list cut after 40
    // bytes, which loses the trailer at its end.
    std::vector<Case> cases = {
        {"page.html", undecodable},
        {"page.html", "<title>t</title>", true},
        {"notes.txt", undecodable},
        {"notes.txt", "text", true},
        {"notes.md", undecodable},
        {"doc.rtf", "plain text, not RTF"},
        {"doc.rtf", "{\\rtf1 {\\pict\\bin99 12}"},
        {"doc.rtf", "{\\rtf1 " + std::string(600, '{') + "}"},
        {"doc.rtf", "{\\rtf1 fine\\par}", true},
        {"saved.webarchive", "not a property list"},
        {"saved.webarchive", textDocumentWebArchive("<p>x</p>").substr(0, 40)},
        {"saved.webarchive", textDocumentWebArchive("<title>t</title>"), true},
    };
    // Without the script this row would fail in the conversion and still pass the check for any
    // exception, without ever reaching the index.
    if (textDocumentsHaveMarked()) cases.push_back({"notes.md", "# Title", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.storeFails ? " (index)" : ""));
        // Set before the import, because it makes the next call of that name throw.
        if (c.storeFails) services_->failNext("storePublication", std::runtime_error("disk full"));
        const fs::path source = picked(c.name, toBytes(c.content));
        EXPECT_ANY_THROW(import(source));
        expectNothingLeft();
        // The source belongs to the user and must survive a failed import byte for byte.
        EXPECT_EQ(files::readTextFile(source), c.content);
    }
    // The failures are the documented ones.
    EXPECT_EQ(failure(picked("page.html", toBytes(undecodable))), ImportFailure::Kind::invalidText);
    EXPECT_THROW(import(picked("doc.rtf", toBytes("plain"))), RichTextError);
    try {
        import(picked("doc.rtf", toBytes("{\\rtf1 {\\bin99 x}")));
        // Reached only if nothing was thrown, a case in which the catch block with its check would
        // be skipped unnoticed.
        ADD_FAILURE() << "imported";
    } catch (const RichTextError& error) {
        EXPECT_EQ(error.kind(), RichTextError::Kind::truncatedBinary);
    }
    EXPECT_THROW(import(picked("saved.webarchive", toBytes("nothing"))), plist::PropertyListError);
    expectNothingLeft();
}

// Only lower-case p tags use up a level; <pre> and <P> are passed over. With {6, 1, 5, 0} the
// first paragraph gets 6 and stays unmarked, "2" gets 1, "4" gets 5 and "5" gets 0. The mark is
// inserted right after "<p", so the newline inside a tag follows it.
TEST(MarkHeadingParagraphsTest, LevelsFromTheTextAndTheSource) {
    const std::string html = "<head></head><p class=\"a\">1</p><pre>x</pre><p>2</p><P>3</P><p\n>4</p><p>5</p>";
    // Header levels of the text stand; only 1…5 are marked.
    EXPECT_EQ(markHeadingParagraphs(html, {6, 1, 5, 0}, std::nullopt),
              "<head></head><p class=\"a\">1</p><pre>x</pre><p role=\"heading\" aria-level=\"1\">2</p><P>3</P>"
              "<p role=\"heading\" aria-level=\"5\"\n>4</p><p>5</p>");
    // Outline levels fill paragraphs of level 0; \pardeftab and \partightenfactor are other words.
    const std::string source = R"(\pardeftab720\outlinelevel2 a\par\partightenfactor0 b\par\pard c\par)";
    // Paragraph a has outline level 2 and so gets 3. b inherits it, but its own 4 from the text
    // wins, and \pard clears c. Reading \pardeftab as \par would add an empty paragraph and move
    // a's level to the second tag, where the 4 already stands.
    EXPECT_EQ(markHeadingParagraphs(html, {0, 4, 0, 0}, source),
              "<head></head><p role=\"heading\" aria-level=\"3\" class=\"a\">1</p><pre>x</pre>"
              "<p role=\"heading\" aria-level=\"4\">2</p><P>3</P><p\n>4</p><p>5</p>");
    // More paragraph tags than levels, and more levels than tags.
    EXPECT_EQ(markHeadingParagraphs("<p>only</p>", {2, 3, 4}, std::nullopt),
              "<p role=\"heading\" aria-level=\"2\">only</p>");
    // Levels from the source only fill entries the text supplied. With an empty list there is
    // nothing to fill, so no tag is marked.
    EXPECT_EQ(markHeadingParagraphs("<p>a</p><p>b</p>", {}, R"(\outlinelevel0 a\par b)"), "<p>a</p><p>b</p>");
    // Table cells end paragraphs.
    EXPECT_EQ(markHeadingParagraphs("<p>c</p><p>d</p><p>h</p>", {0, 0, 0}, R"(\pard c\cell d\cell\row\pard\outlinelevel0 h\par)"),
              "<p>c</p><p>d</p><p role=\"heading\" aria-level=\"1\">h</p>");
}

TEST(LeadingCharactersTest, CountsGraphemeClusters) {
    EXPECT_EQ(leadingCharacters("abc", 0), "");
    // Asking for more characters than there are gives the whole text.
    EXPECT_EQ(leadingCharacters("abc", 5), "abc");
    // A woman, a joiner and a laptop: three code points in 11 bytes. The literal is split before b
    // because b is a hex digit and would be read as part of the escape.
    EXPECT_EQ(leadingCharacters("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "b", 1),
              "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");  // woman technologist: one cluster
    // Three Korean letters that form one syllable, nine bytes in all, must stay together.
    EXPECT_EQ(leadingCharacters("\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8x", 1), "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8");
}

}  // namespace
}  // namespace quillary::document_import
