/*
 * Runs the web archive conversion from end to end. The helpers build an archive as a property list
 * and turn it into bytes; the fixture saves those bytes in a temporary folder, calls convert, and
 * reads back index.html and the files in ArchiveResources. Expected failures are compared as
 * ImportFailure values. Conversions within one test share the same archive path and book folder,
 * so a later one runs over what an earlier one left.
 */
#include "app/document_import/publication/web_archive_publication.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "base/async/cancellation.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using namespace WebArchivePublication;

// One resource before it becomes a property list. An empty encoding leaves the key out of the
// dictionary altogether, which is different from storing an empty name.
struct WebArchiveTestResource {
    std::string url;
    std::string mime;
    std::string data;
    std::optional<std::string> encoding = std::nullopt;
};

// The caller owns the returned dictionary until it is put into a parent. Setting or appending a
// node hands it to its container, so only the root is ever freed.
plist_t webArchiveResourceDictionary(const WebArchiveTestResource& resource) {
    plist_t dictionary = plist_new_dict();
    plist_dict_set_item(dictionary, "WebResourceURL", plist_new_string(resource.url.c_str()));
    plist_dict_set_item(dictionary, "WebResourceMIMEType", plist_new_string(resource.mime.c_str()));
    // The data goes in with its length, so zero bytes inside it survive; the URL and type go in as
    // C strings and would end at the first one.
    plist_dict_set_item(dictionary, "WebResourceData", plist_new_data(resource.data.data(), resource.data.size()));
    if (resource.encoding)
        plist_dict_set_item(dictionary, "WebResourceTextEncodingName", plist_new_string(resource.encoding->c_str()));
    return dictionary;
}

// Takes over the root and frees it with its whole tree, so a caller must not touch the root or its
// children afterwards.
Bytes webArchiveListBytes(plist_t root, bool binary) {
    char* text = nullptr;
    uint32_t length = 0;
    binary ? plist_to_bin(root, &text, &length) : plist_to_xml(root, &text, &length);
    // The bytes are copied out first because the buffer made by the library is released on the
    // next line.
    Bytes bytes(text, text + length);
    std::free(text);
    plist_free(root);
    return bytes;
}

// An archive as the browser saves it: a main resource and its subresources in order.
Bytes webArchiveBytes(const WebArchiveTestResource& main, const std::vector<WebArchiveTestResource>& subresources, bool binary = true) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "WebMainResource", webArchiveResourceDictionary(main));
    plist_t list = plist_new_array();
    // Order matters here: the expected file names carry each subresource's position in this list,
    // counted from 0.
    for (const WebArchiveTestResource& resource : subresources) plist_array_append_item(list, webArchiveResourceDictionary(resource));
    plist_dict_set_item(root, "WebSubresources", list);
    return webArchiveListBytes(root, binary);
}

constexpr const char* webArchivePageURL = "https://example.com/book/page.html";

WebArchiveTestResource webArchivePage(std::string html) { return {webArchivePageURL, "text/html", std::move(html)}; }

class WebArchivePublicationTest : public ::testing::Test {
protected:
    // The page written from an archive of `main` and `subresources`, checked to equal the answer.
    std::string converted(const WebArchiveTestResource& main, const std::vector<WebArchiveTestResource>& subresources,
                          bool binary = true) {
        // Replaces the archive of any earlier conversion in the same test.
        files::writeFileAtomically(file(), webArchiveBytes(main, subresources, binary));
        const std::string answer = convert(file(), book());
        // The text returned by convert and the page on disk must be the same, so the tests can
        // compare the returned string alone.
        EXPECT_EQ(files::readTextFile(book() / "index.html"), answer);
        return answer;
    }
    fs::path file() const { return folder_.path() / "saved.webarchive"; }
    // The fixture does not create "Books" or "book" itself; convert has to make the folders it
    // writes into.
    fs::path book() const { return folder_.path() / "Books" / "book"; }
    std::string resourceFile(std::string_view name) const {
        return files::readTextFile(book() / "ArchiveResources" / name);
    }
    // Converts bytes that are expected to be refused and returns the failure for comparison. Only
    // ImportFailure is caught; an exception of another type leaves the helper and fails the test.
    ImportFailure failure(const Bytes& bytes) {
        files::writeFileAtomically(file(), bytes);
        try {
            (void)convert(file(), book());
        } catch (const ImportFailure& failure) {
            return failure;
        }
        ADD_FAILURE() << "converted";
        // Reached only when the conversion wrongly succeeded. No test here expects this value, so
        // the caller's comparison fails too.
        return ImportFailure::invalidPDF();
    }

    // The test framework builds a new fixture for each test, so archives and books do not carry
    // over from one test to the next.
    test_support::TemporaryFolder folder_;
};

TEST_F(WebArchivePublicationTest, ArchivedReferencesPointIntoTheBook) {
    // Both property list forms must lead to the same page and the same files.
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        // Covers the four outcomes for a link: an archived file, a fragment of the page, the
        // page's own URL with a fragment, and a URL that is not in the archive. The links are
        // written with double quotes, single quotes, no quotes and inside a script.
        const std::string written = converted(
            webArchivePage("<img src=\"img/a.png\"><a href=\"#notes\">n</a><a HREF='page.html#top'>t</a>"
                 "<script>picture.src = \"img/a.png\";</script><video poster=missing.jpg></video>"),
            {{"https://example.com/book/style.css", "text/css", "p{}"},
             {"https://example.com/book/app.js", "application/javascript", "x()"},
             {"https://example.com/book/img/a.png", "image/png", "PNG bytes"}},
            binary);
        // The image is third in the list, so it becomes 2.png. Links to the page itself go to
        // index.html and keep their fragment. The missing poster gets its absolute URL, and
        // rewritten values come out in double quotes whatever they had before.
        EXPECT_EQ(written,
                  "<img src=\"quillary://book/ArchiveResources/2.png\">"
                  "<a href=\"quillary://book/index.html#notes\">n</a>"
                  "<a HREF=\"quillary://book/index.html#top\">t</a>"
                  "<script>picture.src=\"quillary://book/ArchiveResources/2.png\";</script>"
                  "<video poster=\"https://example.com/book/missing.jpg\"></video>");
        EXPECT_EQ(resourceFile("2.png"), "PNG bytes");
        EXPECT_EQ(resourceFile("1.js"), "x()");
        EXPECT_EQ(resourceFile("0.css"), "p{}");
    }
}

TEST_F(WebArchivePublicationTest, BaseElementRedirectsAndIsRemoved) {
    const std::string written =
        converted(webArchivePage("<head><BASE target=_top href=\"https://cdn.example.org/assets/\"></head>"
                       "<img src=\"pic.jpg\"><img src=\"../logo.png\"><a href=\"/\">home</a>"),
                  {{"https://cdn.example.org/logo.png", "image/png", "logo"}});
    EXPECT_EQ(written,
              "<head></head><img src=\"https://cdn.example.org/assets/pic.jpg\">"
              "<img src=\"quillary://book/ArchiveResources/0.png\"><a href=\"https://cdn.example.org/\">home</a>");
    // A base whose link forms no URL leaves the page's own URL as the base; the element still goes.
    EXPECT_EQ(converted(webArchivePage("<base href=\"a b/\"><img src=\"x.gif\">"), {}),
              "<img src=\"https://example.com/book/x.gif\">");
}

TEST_F(WebArchivePublicationTest, RepeatedURLsAndUnknownTypes) {
    // The first two URLs differ only by a fragment and count as one. The last entry repeats the
    // page's own URL, so the link to it must lead to index.html and not to a second copy.
    const std::string written = converted(webArchivePage("<img src=\"a.png\"><embed src=\"thing\"><img src=\"page.html\">"),
                                          {{"https://example.com/book/a.png", "image/png", "first"},
                                           {"https://example.com/book/a.png#x", "image/png", "second"},
                                           {"https://example.com/book/thing", "application/x-unheard-of", "?"},
                                           {webArchivePageURL, "text/html", "the page again"}});
    EXPECT_EQ(written,
              "<img src=\"quillary://book/ArchiveResources/0.png\"><embed src=\"quillary://book/ArchiveResources/2.bin\">"
              "<img src=\"quillary://book/index.html\">");
    // The later data wins but the file keeps the first number. The repeat still uses up position
    // 1, which is why the next file is 2.bin.
    EXPECT_EQ(resourceFile("0.png"), "second");
    // A type with no known extension is written as .bin.
    EXPECT_EQ(resourceFile("2.bin"), "?");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(book() / "ArchiveResources"))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0.png", "2.bin"}));
}

TEST_F(WebArchivePublicationTest, StyleSheetsAndSourceSets) {
    // Links in a style sheet resolve against the sheet's own URL, not the page's: "images/bg.png"
    // here and "css/images/bg.png" in the page both mean book/css/images/bg.png. The sheet also
    // mixes bare, quoted and padded url() forms with both forms of import.
    const std::string css =
        "body{background:url(images/bg.png)}\n.a{background:url( \"images/bg.png\" )}\n"
        ".b{background:url('it\\'s.png')} .c{background:url(\"it's.png\")}\n"
        "@import \"print.css\";\n@import url(print.css);\n@IMPORT 'missing.css';";
    const std::string written = converted(
        webArchivePage("<style>h1{background:url(css/images/bg.png)}</style><div style=\"background: url('css/images/bg.png')\">"
             "<img srcset=\"a.png 1x,  b.png   2x,\" src=a.png><img srcset=\"data:image/png;base64,AA== 1x, a.png 2x\">"
             "<a href=\"search?q=1&amp;r=2\">s</a><a href='x?a=1&amp;b=2'>x</a><a href=\"not a url&amp;x\">n</a>"),
        {{"https://example.com/book/css/main.css", "text/css", css},
         {"https://example.com/book/css/images/bg.png", "image/png", "bg"},
         {"https://example.com/book/css/print.css", "text/css", "@media print{}"},
         {"https://example.com/book/a.png", "image/png", "a"},
         {"https://example.com/book/x?a=1&b=2", "text/plain", "x"}});
    // Links are written as url() in single quotes, import strings included. A single quote inside
    // a link therefore becomes %27, as in it%27s.png, or it would end the string early. The
    // missing sheet gets its absolute URL.
    EXPECT_EQ(resourceFile("0.css"),
              "body{background:url('quillary://book/ArchiveResources/1.png')}\n"
              ".a{background:url('quillary://book/ArchiveResources/1.png')}\n"
              ".b{background:url('%27it\\%27s.png%27')} .c{background:url('https://example.com/book/css/it%27s.png')}\n"
              "@import url('quillary://book/ArchiveResources/2.css');\n"
              "@import url('quillary://book/ArchiveResources/2.css');\n"
              "@import url('https://example.com/book/css/missing.css');");
    // Positions are main.css 0, bg.png 1, print.css 2, a.png 3 and x 4. The first source set loses
    // its extra spaces and trailing comma. The one holding a data URL, which has a comma of its
    // own, is left as it was, even its a.png. The entity in "x?a=1&amp;b=2" is decoded before the
    // lookup, so the link finds the archived URL with a plain ampersand.
    EXPECT_EQ(written,
              "<style>h1{background:url('quillary://book/ArchiveResources/1.png')}</style>"
              "<div style=\"background: url('quillary://book/ArchiveResources/1.png')\">"
              "<img srcset=\"quillary://book/ArchiveResources/3.png 1x, https://example.com/book/b.png 2x\" "
              "src=\"quillary://book/ArchiveResources/3.png\">"
              "<img srcset=\"data:image/png;base64,AA== 1x, a.png 2x\">"
              "<a href=\"https://example.com/book/search?q=1&amp;r=2\">s</a>"
              "<a href=\"quillary://book/ArchiveResources/4.txt\">x</a>"
              "<a href=\"not a url&amp;amp;x\">n</a>");
}

TEST_F(WebArchivePublicationTest, ShiftJISPageIsWrittenAsUTF8) {
    // The charset declaration is part of both input and expected output: the text is re-encoded
    // but the element is not rewritten.
    const std::string charset = "<meta charset=\"Shift_JIS\"><p>";
    WebArchiveTestResource main = webArchivePage(charset + "\x93\xFA\x96\x7B</p>");
    // The archive's encoding name drives the decoding: the bytes 93 FA 96 7B are two Shift_JIS
    // characters and become six bytes of UTF-8.
    main.encoding = "Shift_JIS";
    EXPECT_EQ(converted(main, {}), charset + "\xE6\x97\xA5\xE6\x9C\xAC</p>");
    // An encoding nobody knows falls back to the plain-text decoder.
    main.encoding = "x-unheard-of";
    EXPECT_EQ(converted(main, {}), charset + "\xE6\x97\xA5\xE6\x9C\xAC</p>");
    // Text that neither way decodes.
    EXPECT_EQ(failure(webArchiveBytes({webArchivePageURL, "text/html", "<p>\x82"}, {})),
              ImportFailure::invalidText());
}

TEST_F(WebArchivePublicationTest, LimitsAndBadArchives) {
    // 10,001 subresources fail before any is made (these could not be made at all).
    {
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "WebMainResource", webArchiveResourceDictionary(webArchivePage("<p>")));
        plist_t list = plist_new_array();
        // Empty dictionaries have no URL, type or data. Getting archiveTooLarge and not
        // invalidArchive shows that the count is checked before the entries are read.
        for (int i = 0; i < 10'001; ++i) plist_array_append_item(list, plist_new_dict());
        plist_dict_set_item(root, "WebSubresources", list);
        EXPECT_EQ(failure(webArchiveListBytes(root, true)), ImportFailure::archiveTooLarge());
        // The refusal must come before the book folder is created.
        EXPECT_FALSE(fs::exists(book()));
    }
    // The main resource has to be HTML; another text type is refused as text, not as a damaged
    // archive.
    EXPECT_EQ(failure(webArchiveBytes({webArchivePageURL, "text/plain", "<p>"}, {})), ImportFailure::invalidText());
    // The type is not normalized: in capitals and with a parameter it is not accepted as HTML.
    EXPECT_EQ(failure(webArchiveBytes({webArchivePageURL, "TEXT/HTML; charset=utf-8", "<p>"}, {})), ImportFailure::invalidText());
    EXPECT_EQ(failure(webArchiveBytes({"not a url", "text/html", "<p>"}, {})), ImportFailure::invalidArchive());
    // One subresource whose URL does not parse, here because of the space, fails the whole archive
    // instead of being skipped.
    EXPECT_EQ(failure(webArchiveBytes(webArchivePage("<p>"), {{"https://example.com/a b", "image/png", ""}})),
              ImportFailure::invalidArchive());
    {
        plist_t root = plist_new_dict();
        plist_t main = webArchiveResourceDictionary(webArchivePage("<p>"));
        plist_dict_remove_item(main, "WebResourceData");
        // The right key with the wrong node kind: a string where data is required.
        plist_dict_set_item(main, "WebResourceData", plist_new_string("<p>"));
        plist_dict_set_item(root, "WebMainResource", main);
        EXPECT_EQ(failure(webArchiveListBytes(root, false)), ImportFailure::invalidArchive());
    }
    {
        // The root must be a dictionary, even if an array holds a well-formed resource. The second
        // list has the right root but a string as its main resource.
        plist_t root = plist_new_array();
        plist_array_append_item(root, webArchiveResourceDictionary(webArchivePage("<p>")));
        EXPECT_EQ(failure(webArchiveListBytes(root, true)), ImportFailure::invalidArchive());
        // A new root is needed because the helper has already freed the first one.
        plist_t other = plist_new_dict();
        plist_dict_set_item(other, "WebMainResource", plist_new_string("x"));
        EXPECT_EQ(failure(webArchiveListBytes(other, true)), ImportFailure::invalidArchive());
    }
    // Not a property list at all: the reader's error.
    files::writeFileAtomically(file(), toBytes("<html>not an archive</html>"));
    // Neither of these errors is an ImportFailure, so the failure helper would not catch them and
    // the throw is checked directly.
    EXPECT_THROW((void)convert(file(), book()), plist::PropertyListError);
    EXPECT_THROW((void)convert(folder_.path() / "missing.webarchive", book()), std::system_error);
}

// One entry that is not a dictionary discards the whole list, including the valid image before it.
// The image link then falls back to its absolute URL.
TEST_F(WebArchivePublicationTest, SubresourcesOfAnotherKindAreNone) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "WebMainResource", webArchiveResourceDictionary(webArchivePage("<img src=a.png>")));
    plist_t list = plist_new_array();
    plist_array_append_item(list, webArchiveResourceDictionary({"https://example.com/book/a.png", "image/png", "a"}));
    plist_array_append_item(list, plist_new_string("not a resource"));
    plist_dict_set_item(root, "WebSubresources", list);
    files::writeFileAtomically(file(), webArchiveListBytes(root, true));
    EXPECT_EQ(convert(file(), book()), "<img src=\"https://example.com/book/a.png\">");
    // The folder must exist even with nothing to put in it: is_empty throws on a missing path.
    EXPECT_TRUE(fs::is_empty(book() / "ArchiveResources"));
}

TEST_F(WebArchivePublicationTest, ResourceOverItsLimit) {
    plist_t root = webArchiveResourceDictionary({"https://example.com/big.bin", "application/octet-stream", ""});
    // One byte over the limit, the smallest size that must be refused.
    const std::string big(maximumResourceBytes + 1, 'x');
    // Setting a key again replaces its value, so the empty data from the helper is gone.
    plist_dict_set_item(root, "WebResourceData", plist_new_data(big.data(), big.size()));
    const Bytes bytes = webArchiveListBytes(root, true);
    const plist::PropertyList list = plist::PropertyList::parse(bytes);
    try {
        (void)Resource::make(list.root());
        ADD_FAILURE() << "made";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure, ImportFailure::archiveTooLarge());
    }
}

// The source is cancelled before convert starts, so the first check must throw. Convert takes no
// token; it finds the one set by the scope, which therefore has to stay alive during the call.
TEST_F(WebArchivePublicationTest, CancellationBetweenSubresources) {
    files::writeFileAtomically(file(), webArchiveBytes(webArchivePage("<p>"), {{"https://example.com/a.png", "image/png", "a"}}));
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW((void)convert(file(), book()), Cancelled);
    // A cancelled conversion must not leave a page behind that looks finished.
    EXPECT_FALSE(fs::exists(book() / "index.html"));
}

}  // namespace
}  // namespace quillary::document_import
