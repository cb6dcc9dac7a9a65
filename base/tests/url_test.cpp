/*
 * Checks how texts and paths become URLs and what is read back from them. A file URL keeps its
 * decoded path and any other URL keeps its text, and equality, order and hashing work on that
 * stored form. Parsing and building from a path both return an optional, which is empty when the
 * input is refused.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace quillary {
namespace {

struct URLCase {
    const char* input;
    // When false, the loop moves on before the remaining members are read, so those rows leave
    // them empty.
    bool parses;
    bool isFile;
    const char* stored;  // the path of a file URL, the text of another
    const char* lastComponent;
    const char* extension;
};

TEST(URLTest, ParsedForms) {
    // A text starting with a slash is taken as a path, and its percent signs stay as they are. A
    // file URI is decoded, so x%25y becomes x%y. A closing slash stays in the stored path but not
    // in the last component, and neither a leading dot nor a trailing one yields an extension.
    const URLCase cases[] = {
        {"/tmp/My Books/100% true.PDF", true, true, "/tmp/My Books/100% true.PDF", "100% true.PDF", "PDF"},
        {"file:///tmp/a%20b.pdf", true, true, "/tmp/a b.pdf", "a b.pdf", "pdf"},
        {"file://localhost/tmp/x%25y.epub", true, true, "/tmp/x%y.epub", "x%y.epub", "epub"},
        {"FILE:///tmp/Books.quillaryimport/", true, true, "/tmp/Books.quillaryimport/", "Books.quillaryimport",
         "quillaryimport"},
        {"https://x/y", true, false, "https://x/y", "y", ""},
        {"https://x/a/b.tar.gz?q=1#top", true, false, "https://x/a/b.tar.gz?q=1#top", "b.tar.gz", "gz"},
        {"mailto:someone@example.com", true, false, "mailto:someone@example.com", "someone@example.com", "com"},
        {"/", true, true, "/", "/", ""},
        {"/tmp/.profile", true, true, "/tmp/.profile", ".profile", ""},
        {"/tmp/notes.", true, true, "/tmp/notes.", "notes.", ""},
        {"books/a.pdf", false, false, "", "", ""},
        {"a.pdf", false, false, "", "", ""},
        {"", false, false, "", "", ""},
        {"file://elsewhere/tmp/a.pdf", false, false, "", "", ""},  // a file on another machine
        {"file:tmp/a.pdf", false, false, "", "", ""},              // not an absolute file URI
        {"file:///tmp/a%00b", false, false, "", "", ""},           // an escaped NUL
    };
    for (const URLCase& c : cases) {
        SCOPED_TRACE(c.input);
        const std::optional<URL> url = URL::parse(c.input);
        // Stops the test on a mismatch, so past the next line a URL is present and expected.
        ASSERT_EQ(url.has_value(), c.parses);
        if (!url) continue;
        EXPECT_EQ(url->isFileURL(), c.isFile);
        EXPECT_EQ(url->text(), c.stored);
        // Only file URLs have a path; for the others it is empty.
        EXPECT_EQ(url->path().string(), c.isFile ? c.stored : "");
        EXPECT_EQ(url->lastPathComponent(), c.lastComponent);
        EXPECT_EQ(url->pathExtension(), c.extension);
    }
}

TEST(URLTest, FileURLsFromPathsAndBack) {
    EXPECT_EQ(URL::fileURL("relative/a.pdf"), std::nullopt);
    EXPECT_EQ(URL::fileURL("a.pdf"), std::nullopt);
    EXPECT_EQ(URL::fileURL(""), std::nullopt);

    const URL spaced = *URL::fileURL("/tmp/a b/100%.pdf");
    EXPECT_TRUE(spaced.isFileURL());
    // The percent sign itself is escaped as %25. Left alone, it could be taken for the start of an
    // escape when the text is parsed again.
    EXPECT_EQ(spaced.absoluteString(), "file:///tmp/a%20b/100%25.pdf");
    EXPECT_EQ(URL::parse(spaced.absoluteString()), spaced);
    EXPECT_EQ(URL::parse("/tmp/a b/100%.pdf"), spaced);
    EXPECT_EQ(URL::parse("https://x/y")->absoluteString(), "https://x/y");
}

TEST(URLTest, EqualityOrderAndHashingOnTheStoredForm) {
    const URL a = *URL::parse("file:///tmp/a%20b.pdf");
    const URL b = *URL::fileURL("/tmp/a b.pdf");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<URL>()(a), std::hash<URL>()(b));
    // fileURL decodes nothing: in a path, %20 is three ordinary characters and not a space.
    EXPECT_NE(*URL::fileURL("/tmp/a b.pdf"), *URL::fileURL("/tmp/a%20b.pdf"));
    // A file URL and another URL with the same text differ.
    EXPECT_NE(*URL::fileURL("/x"), *URL::parse("x:/x"));

    // Four URLs go in, but a and b are equal, so three remain.
    const std::set<URL> ordered{*URL::parse("https://x/y"), b, a, *URL::fileURL("/tmp/0.pdf")};
    EXPECT_EQ(ordered.size(), 3u);
    EXPECT_TRUE(ordered.begin()->isFileURL());
    const std::unordered_set<URL> hashed{a, b, *URL::parse("https://x/y")};
    // Equal hashes and equality together fold a and b into one entry, leaving two of the three.
    EXPECT_EQ(hashed.size(), 2u);
}

}  // namespace
}  // namespace quillary
