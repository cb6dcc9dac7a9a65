/*
 * Checks what parsePublicationXML collects from three kinds of document: the container file that
 * names the package, the package itself, and a chapter. Short XML texts go through parse(), and
 * the tests compare the collected fields or the answers worked out from them, such as bookTitle(),
 * spineDocument() and pageLayout(). Broken input goes through failureOf(), which turns the outcome
 * into a word to compare. One test follows the whole path through real EPUB files: archive,
 * container, package, then the chapters in spine order. The rest covers the helpers for white
 * space, local names and numbers.
 */
#include "base/testing/source_paths.h"
#include "app/document_import/containers/publication_xml.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/white_space.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

PublicationXML parse(std::string_view document) { return parsePublicationXML(asBytes(document)); }

// Gives "parsed" or the failure's own text. Only ImportFailure is caught, so an exception of
// another type leaves this function and fails the calling test; the tests on damaged input depend
// on that.
std::string failureOf(std::string_view document) {
    try {
        parse(document);
        return "parsed";
    } catch (const ImportFailure& failure) {
        return failure.what();
    }
}

// A package that also holds entries to be left out: the jpeg, css and ncx items are no chapters,
// and the last itemref has no idref. The damage test below uses the same text as its starting
// point.
const char* const package = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>Moby-Dick</dc:title>
    <dc:creator>Herman Melville</dc:creator>
    <meta property="rendition:layout">reflowable</meta>
  </metadata>
  <manifest>
    <item id="cover" href="images/cover.jpg" media-type="image/jpeg" properties="cover-image"/>
    <item id="c1" href="chapter_001.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="chapter_002.html" media-type="text/html"/>
    <item id="art" href="art.svg" media-type="image/svg+xml"/>
    <item id="css" href="style.css" media-type="text/css"/>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
  </manifest>
  <spine toc="ncx" page-progression-direction="rtl">
    <itemref idref="c1" properties="page-spread-right"/>
    <itemref idref="c2"/>
    <itemref idref="art"/>
    <itemref linear="no"/>
  </spine>
</package>)";

TEST(PublicationXMLTest, PackageDocumentGivesItsFacts) {
    PublicationXML facts = parse(package);
    EXPECT_EQ(facts.title, "Moby-Dick");
    EXPECT_EQ(facts.bookTitle(), "Moby-Dick");
    EXPECT_EQ(facts.bookAuthor(), "Herman Melville");
    // The third member is the id of the fallback item, absent here.
    EXPECT_EQ(facts.items.at("cover"), (PublicationXML::ManifestItem{"images/cover.jpg", "image/jpeg", std::nullopt}));
    // items holds all six manifest items whatever their media type, while manifest below keeps
    // just the three whose type can be a chapter: XHTML, HTML and SVG.
    EXPECT_EQ(facts.items.size(), 6u);
    EXPECT_EQ(facts.coverPath, "images/cover.jpg");
    EXPECT_EQ(facts.renditionLayout, "reflowable");
    EXPECT_TRUE(facts.rightToLeft);
    EXPECT_EQ(facts.manifest, (Map{{"c1", "chapter_001.xhtml"}, {"c2", "chapter_002.html"}, {"art", "art.svg"}}));
    // The itemref without an idref adds nothing here or to spineProperties.
    EXPECT_EQ(facts.spine, (Strings{"c1", "c2", "art"}));
    // An itemref without properties still gets an entry, with an empty string.
    EXPECT_EQ(facts.spineProperties, (Map{{"c1", "page-spread-right"}, {"c2", ""}, {"art", ""}}));
    EXPECT_EQ(facts.rootfile, std::nullopt);
    EXPECT_EQ(facts.element, "");
}

TEST(PublicationXMLTest, EdgeCases) {
    // Each case brings its own check, because the cases look at different fields of the result.
    struct Case {
        const char* label;
        std::string document;
        std::function<void(const PublicationXML&)> check;
    };
    // Most documents are fragments with an arbitrary root, since these facts are collected by
    // element name wherever the element stands. Repeated elements follow different rules: the
    // first rootfile with a full-path stays, while the last cover-image item, rendition layout,
    // spine direction and item of the same id replace what came before. A replacement can also
    // clear a value, as when the last cover-image item has no href.
    const std::vector<Case> cases{
        {"two rootfiles: the first wins",
         R"(<container><rootfiles><rootfile full-path="a.opf"/><rootfile full-path="b.opf"/></rootfiles></container>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.rootfile, "a.opf"); }},
        {"a rootfile without full-path leaves room for the next",
         R"(<container><rootfile media-type="x"/><rootfile full-path="b.opf"/></container>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.rootfile, "b.opf"); }},
        {"a prefixed full-path is not seen",
         R"(<c xmlns:o="o"><o:rootfile o:full-path="a.opf"/></c>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.rootfile, std::nullopt); }},
        {"the last cover-image item wins",
         R"(<m><item properties="cover-image" href="one.jpg"/><item properties="nav  cover-image" href="two.jpg"/></m>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.coverPath, "two.jpg"); }},
        {"a later cover-image item without href leaves no cover",
         R"(<m><item properties="cover-image" href="one.jpg"/><item properties="cover-image"/></m>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.coverPath, std::nullopt); }},
        {"cover-image must be a whole word",
         R"(<m><item properties="cover-images" href="one.jpg"/><meta name="cover" content="c"/></m>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.coverPath, std::nullopt); }},
        {"title elements run together; the package keeps each title and creator",
         R"(<package><metadata xmlns:dc="d"><dc:title>Part</dc:title><dc:title id="t">Two</dc:title>)"
         R"(<dc:creator>A</dc:creator><dc:creator opf:role="ill" xmlns:opf="o">B</dc:creator></metadata></package>)",
         [](const PublicationXML& x) {
             using Entry = PublicationXML::MetadataEntry;
             // title joins the text of both title elements without a separator; titles keeps them
             // apart.
             EXPECT_EQ(x.title, "PartTwo");
             // An entry is the id, the text and the role attribute, in that order.
             EXPECT_EQ(x.titles,
                       (std::vector<Entry>{{std::nullopt, "Part", std::nullopt}, {"t", "Two", std::nullopt}}));
             // The role is found although its prefix is declared after it on the same element; in
             // XML the order of attributes has no meaning.
             EXPECT_EQ(x.creators, (std::vector<Entry>{{std::nullopt, "A", std::nullopt}, {std::nullopt, "B", "ill"}}));
         }},
        {"titles outside the metadata and in a collection's metadata are not the book's",
         R"(<package><metadata><dc:title>Book</dc:title></metadata><collection role="x"><metadata>)"
         R"(<dc:title>Series</dc:title><dc:creator>Editor</dc:creator></metadata></collection>)"
         R"(<title>Loose</title></package>)",
         [](const PublicationXML& x) {
             // ASSERT stops here when the count is wrong, so that titles[0] below is not read from
             // an empty list. The dc prefix is not declared in this document, and the title must
             // be read all the same.
             ASSERT_EQ(x.titles.size(), 1u);
             EXPECT_EQ(x.titles[0].text, "Book");
             EXPECT_TRUE(x.creators.empty());
         }},
        {"a fallback chain in the manifest",
         R"(<manifest><item id="p" href="p.png" media-type="image/png" fallback="x"/>)"
         R"(<item id="x" href="x.xhtml"/></manifest>)",
         [](const PublicationXML& x) {
             // The fallback is kept as the id it names, not as the path of that item.
             EXPECT_EQ(x.items.at("p"), (PublicationXML::ManifestItem{"p.png", "image/png", "x"}));
             EXPECT_EQ(x.items.at("x"), (PublicationXML::ManifestItem{"x.xhtml", "", std::nullopt}));
             // p is an image and x has no media type, so neither counts as a chapter, although
             // both are in items.
             EXPECT_TRUE(x.manifest.empty());
             using Document = PublicationXML::SpineDocument;
             // The second member tells that the document is an image to be shown as a page.
             EXPECT_EQ(x.spineDocument("p"), (Document{"p.png", true}));  // x has no media type: no chapter
         }},
        {"spine documents: a chapter anywhere on the chain wins over an image before it",
         R"(<manifest><item id="j" href="d.json" media-type="application/json" fallback="i"/>)"
         R"(<item id="i" href="p.webp" media-type="image/webp" fallback="g"/>)"
         R"(<item id="g" href="q.gif" media-type="image/gif" fallback="h"/>)"
         R"(<item id="h" href="h.xhtml" media-type="application/xhtml+xml"/>)"
         R"(<item id="k" href="p.jpg" media-type="image/jpeg" fallback="l"/>)"
         R"(<item id="l" href="l.txt" media-type="text/plain" fallback="k"/>)"
         R"(<item id="t" href="t.tiff" media-type="image/tiff"/></manifest>)",
         [](const PublicationXML& x) {
             using Document = PublicationXML::SpineDocument;
             // The chain runs j, i, g, h. The images at i and g are passed over because h, at its
             // end, is a chapter.
             EXPECT_EQ(x.spineDocument("j"), (Document{"h.xhtml", false}));
             EXPECT_EQ(x.spineDocument("i"), (Document{"h.xhtml", false}));
             EXPECT_EQ(x.spineDocument("k"), (Document{"p.jpg", true}));  // round the loop once
             // l itself is plain text and cannot be shown, so its fallback k, a jpeg, is taken. k
             // points back to l, and the search has to end there.
             EXPECT_EQ(x.spineDocument("l"), (Document{"p.jpg", true}));
             // A tiff is not among the images taken as a page, and it has no fallback, so there is
             // no document. An unknown id gives the same answer.
             EXPECT_EQ(x.spineDocument("t"), std::nullopt);
             EXPECT_EQ(x.spineDocument("none"), std::nullopt);
         }},
        {"a title's tail after an inline child is lost",
         R"(<html><head><title>Main <i>inner</i> tail</title></head></html>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.title, "Main "); }},
        {"entities and character references in a title",
         R"(<title>Tom &amp; Jerry &#x2014; &lt;1&gt;</title>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.title, "Tom & Jerry \u2014 <1>"); }},
        {"rendition layout trimmed of every kind of white space",
         "<m><meta property=\"rendition:layout\">\u00a0 \n\tpre-paginated\u0085\u3000\r\n</meta></m>",
         [](const PublicationXML& x) { EXPECT_EQ(x.renditionLayout, "pre-paginated"); }},
        {"a later rendition layout replaces; other metas leave it",
         R"(<m><meta property="rendition:layout">reflowable</meta><meta property="rendition:layout"> pre-paginated </meta>
            <meta property="rendition:spread">none</meta><meta>plain</meta><opf:meta xmlns:opf="o" property="x">y</opf:meta></m>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.renditionLayout, "pre-paginated"); }},
        {"opf:meta is a meta",
         R"(<m xmlns:opf="o"><opf:meta property="rendition:layout">pre-paginated</opf:meta></m>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.renditionLayout, "pre-paginated"); }},
        {"RTL in capitals is not right to left",
         R"(<spine page-progression-direction="RTL"/>)",
         [](const PublicationXML& x) { EXPECT_FALSE(x.rightToLeft); }},
        {"a later spine without the attribute resets the direction",
         R"(<p><spine page-progression-direction="rtl"/><spine/></p>)",
         [](const PublicationXML& x) { EXPECT_FALSE(x.rightToLeft); }},
        {"image/jpeg items stay out of the manifest; a later id replaces",
         R"(<m><item id="a" href="a.jpg" media-type="image/jpeg"/><item id="b" href="1.xhtml" media-type="application/xhtml+xml"/>
            <item id="b" href="2.xhtml" media-type="application/xhtml+xml"/><item id="c" href="c.xhtml"/>
            <item id="d" href="d.xhtml" media-type="Application/XHTML+XML"/><item href="e.xhtml" media-type="text/html"/></m>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.manifest, (Map{{"b", "2.xhtml"}})); }},
        {"a chapter without a title element",
         R"(<html xmlns="http://www.w3.org/1999/xhtml"><head/><body><p>Text</p></body></html>)",
         [](const PublicationXML& x) { EXPECT_EQ(x.title, ""); }},
        {"viewport and the first svg with a viewBox",
         R"(<html><head><meta name="viewport" content="width=100"/><meta name="viewport" content="width=1200, height=1600"/></head>
            <body><svg width="1" height="2"/><svg:svg xmlns:svg="s" viewBox="0 0 600 800" width="600"/><svg viewBox="9 9 9 9" width="9" height="9"/></body></html>)",
         [](const PublicationXML& x) {
             // The last viewport wins, but for svg elements it is the first one with a viewBox
             // that stays: the third svg, with its size of 9, changes nothing.
             EXPECT_EQ(x.viewport, "width=1200, height=1600");
             EXPECT_EQ(x.svgViewBox, "0 0 600 800");
             EXPECT_EQ(x.svgWidth, "600");
             // The first svg had a height of 2. The one with the viewBox has none, and it replaces
             // width and height together, so the old height must not remain beside the new width.
             EXPECT_EQ(x.svgHeight, std::nullopt);
         }},
        {"svg elements before the one with a viewBox overwrite the size",
         R"(<body><svg width="1" height="2"/><svg width="3"/></body>)",
         [](const PublicationXML& x) {
             // As long as no svg has a viewBox, each one overwrites both sizes: 1 by 2 becomes a
             // width of 3 with no height.
             EXPECT_EQ(x.svgViewBox, std::nullopt);
             EXPECT_EQ(x.svgWidth, "3");
             EXPECT_EQ(x.svgHeight, std::nullopt);
         }},
    };
    for (const Case& test : cases) {
        // Puts the label into the message of a failure inside check, which would otherwise not
        // tell which case it was.
        SCOPED_TRACE(test.label);
        test.check(parse(test.document));
    }
}

// The package metadata as a book shows it: one title with its subtitle, and every creator.
TEST(PublicationXMLTest, BookTitleAndAuthorReadAsText) {
    // metadata is only the inside of the metadata element; the loop below wraps it in a package.
    struct Case {
        const char* label;
        std::string metadata;
        std::string title;
        std::string author;
    };
    // For the author, a creator counts as a writer when it has no role, when one of its roles is
    // "aut" after trimming and in any case of letters, or when its role comes from another code
    // list. Creators with only other roles follow the writers. So Translator (trl), Writer (aut),
    // Onix (B06 of another list) and Both (ill and aut) read "Writer, Onix, Both, Translator". For
    // the title, the main one is joined by ": " to the first subtitle; the collection title and
    // the second subtitle are dropped. A refinement applies only when refines is "#" followed by
    // the id.
    const std::vector<Case> cases{
        {"several creators in document order",
         "<dc:title>Baby's Own Aesop</dc:title><dc:creator>Thomas Crane</dc:creator>"
         "<dc:creator>Ellen Elizabeth Houghton</dc:creator><dc:creator>Walter Crane</dc:creator>",
         "Baby's Own Aesop", "Thomas Crane, Ellen Elizabeth Houghton, Walter Crane"},
        {"a creator of another role goes last",
         R"(<dc:title>T</dc:title><dc:creator id="a">Illustrator</dc:creator>)"
         R"(<meta refines="#a" property="role" scheme="marc:relators">ill</meta>)"
         R"(<dc:creator id="b">First</dc:creator><meta refines="#b" property="role" scheme="marc:relators">aut</meta>)"
         R"(<dc:creator id="c">Second</dc:creator><meta property="role" refines="#c"> AUT </meta>)",
         "T", "First, Second, Illustrator"},
        {"the older role attribute, and a role of another code list",
         R"(<dc:title>T</dc:title><dc:creator opf:role="trl">Translator</dc:creator>)"
         R"(<dc:creator opf:role="aut">Writer</dc:creator>)"
         R"(<dc:creator id="o">Onix</dc:creator><meta refines="#o" property="role" scheme="onix:codelist17">B06</meta>)"
         R"(<dc:creator id="d">Both</dc:creator><meta refines="#d" property="role" scheme="marc:relators">ill</meta>)"
         R"(<meta refines="#d" property="role" scheme="marc:relators">aut</meta>)",
         "T", "Writer, Onix, Both, Translator"},
        {"the main title and its subtitle",
         R"(<dc:title id="s">A Textbook of Sources</dc:title><meta refines="#s" property="title-type">subtitle</meta>)"
         R"(<dc:title id="c">Series</dc:title><meta refines="#c" property="title-type">collection</meta>)"
         R"(<dc:title id="m">Children's Literature</dc:title><meta refines="#m" property="title-type">main</meta>)"
         R"(<dc:title id="s2">Another</dc:title><meta refines="#s2" property="title-type">subtitle</meta>)",
         "Children's Literature: A Textbook of Sources", ""},
        {"without a main title the first that is no subtitle",
         R"(<dc:title id="s">Sub</dc:title><meta refines="#s" property="title-type">subtitle</meta>)"
         R"(<dc:title>First</dc:title><dc:title>Second</dc:title>)",
         "First: Sub", ""},
        {"a subtitle alone is the title",
         R"(<dc:title id="s">Sub</dc:title><meta refines="#s" property="title-type">subtitle</meta>)", "Sub", ""},
        {"white space read as in a document, empty entries passed over",
         "<dc:title> \n </dc:title><dc:title>  Moby\n\t Dick\u00a0I </dc:title><dc:creator>  Dave \r\n   Cramer "
         "</dc:creator>"
         "<dc:creator/><dc:creator>\u00a0</dc:creator>",
         "Moby Dick\u00a0I", "Dave Cramer"},
        {"refinements of other ids or properties change nothing",
         R"(<dc:title id="a">Plain</dc:title><meta refines="a" property="title-type">subtitle</meta>)"
         R"(<meta refines="#b" property="title-type">subtitle</meta><meta refines="#a" property="display-seq">2</meta>)",
         "Plain", ""},
        {"no title, no creator", "<dc:language>en</dc:language>", "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // The opf prefix is declared on the package, so the cases can write opf:role without
        // declaring it themselves.
        const PublicationXML facts =
            parse(R"(<package xmlns:opf="o"><metadata xmlns:dc="d">)" + test.metadata + "</metadata></package>");
        // Runs of white space become one space, but a no-break space is kept inside the text. An
        // entry holding nothing but white space, the no-break space included, counts as empty.
        EXPECT_EQ(facts.bookTitle(), test.title);
        EXPECT_EQ(facts.bookAuthor(), test.author);
    }
}

// The package names the id of its identifier; failing a match, the first identifier is taken.
TEST(PublicationXMLTest, UniqueIdentifierIsTheOneThePackageNames) {
    // The text is returned with its spaces: this value is not trimmed, unlike the title and the
    // author.
    EXPECT_EQ(parse(R"(<package unique-identifier="b"><metadata><dc:identifier id="a">first</dc:identifier>)"
                    R"(<dc:identifier id="b"> urn:uuid:1 </dc:identifier></metadata></package>)")
                  .uniqueIdentifier(),
              " urn:uuid:1 ");
    // No identifier has the id "z", so the first in the document answers.
    EXPECT_EQ(parse(R"(<package unique-identifier="z"><metadata><dc:identifier>first</dc:identifier>)"
                    R"(<dc:identifier>second</dc:identifier></metadata></package>)")
                  .uniqueIdentifier(),
              "first");
    EXPECT_EQ(parse(R"(<package><metadata/></package>)").uniqueIdentifier(), std::nullopt);
}

TEST(PublicationXMLTest, LocalNameIsTheLastPieceAfterAColon) {
    EXPECT_EQ(localName("dc:title"), "title");
    EXPECT_EQ(localName("title"), "title");
    EXPECT_EQ(localName("a:b:meta"), "meta");
    // An empty piece after the last colon is passed over, so the piece before it is the name.
    EXPECT_EQ(localName("meta:"), "meta");
    // With nothing but colons there is no piece to return, and the name comes back unchanged.
    EXPECT_EQ(localName("::"), "::");
}

// nbsp and mdash are not among XML's five predefined entities. A chapter that declares the XHTML
// DOCTYPE may use them; the same entity without a DOCTYPE is a failure in the next test but one
// group of cases below.
TEST(PublicationXMLTest, ChapterWithXHTMLDoctypeParses) {
    PublicationXML chapter = parse(R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en">
<head><title>Chapter&#160;1</title><meta name="viewport" content="width=600, height=800"/></head>
<body><p>Call me Ishmael.&nbsp;Some years ago&mdash;</p></body>
</html>)");
    EXPECT_EQ(chapter.title, "Chapter\u00a01");
    EXPECT_EQ(chapter.viewport, "width=600, height=800");

    // Older Japanese books declare Shift_JIS.
    PublicationXML japanese = parse("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><html><head><title>\x93\xfa\x96\x7b</title></head></html>");
    // The four bytes are two characters in Shift_JIS. The text must come out as UTF-8, whatever
    // encoding the document declares.
    EXPECT_EQ(japanese.title, "日本");
}

TEST(PublicationXMLTest, DocumentsThatDoNotParseFailWithInvalidArchive) {
    // In order: no content, a wrong end tag, two root elements, an undefined entity, an unknown
    // encoding, and a UTF-8 lead byte without the byte that must follow it.
    const char* documents[] = {
        "",
        "<package><metadata></package>",
        "<title>Part</title><title>Two</title>",
        "<html><body>&nbsp;</body></html>",  // no DOCTYPE: the entity is undefined
        "<?xml version=\"1.0\" encoding=\"x-unknown\"?><a/>",
        "<a>\xc3</a>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        EXPECT_EQ(failureOf(document), "invalidArchive");
    }
}

// Damage may leave a document that still parses, so both outcomes are accepted. What must not
// happen is a crash, a different failure or an exception of another type.
TEST(PublicationXMLTest, DamagedPackagesParseOrFailWithInvalidArchive) {
    const std::string original = package;
    // The fixed seed gives the same 300 documents in each run, so a failing round can be repeated.
    std::mt19937 random(4121);
    for (int round = 0; round < 300; ++round) {
        std::string damaged = original;
        // One to three bytes are overwritten at random places, with any value, including bytes
        // that are not valid UTF-8.
        for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
            damaged[random() % damaged.size()] = static_cast<char>(random());
        // Every fifth round also cuts the text at a random length below the full one, which can be
        // zero.
        if (round % 5 == 0) damaged.resize(random() % damaged.size());
        std::string outcome = failureOf(damaged);
        EXPECT_TRUE(outcome == "parsed" || outcome == "invalidArchive") << outcome;
    }
}

// Nested entities make a short document stand for a huge text. a0 is 16 characters and each level
// repeats the one below ten times, so a12 would be 16 times 10 to the 12th, about 16 terabytes.
// The parser has to give up long before that.
TEST(PublicationXMLTest, EntityBombFailsWithinBoundedMemoryAndTime) {
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE package [<!ENTITY a0 \"aaaaaaaaaaaaaaaa\">";
    for (int level = 1; level <= 12; ++level) {
        bomb += "<!ENTITY a" + std::to_string(level) + " \"";
        // Level 1 is ten references to a0, level 2 ten references to a1, and so on; the document
        // itself grows by only a few dozen bytes per level.
        for (int i = 0; i < 10; ++i) bomb += "&a" + std::to_string(level - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><package><metadata><title>&a12;</title></metadata></package>";

    // ru_maxrss is the highest memory use of the process so far, so the difference of the two
    // readings is how far this parse raised that peak.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(bomb), "invalidArchive");
    auto elapsed = std::chrono::steady_clock::now() - started;
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // The limit is 256 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);  // KiB
    // A wide limit, meant to tell a bounded parse from an endless one and not to measure speed.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST(WhiteSpaceTest, TrimsEveryUnicodeWhiteSpaceCharacter) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Only the ends are trimmed, and white space inside the text stays. The long case mixes
    // characters of two and three bytes in UTF-8, so trimming has to go by whole characters and
    // not by bytes. A byte that is no valid UTF-8 counts as text: it stays, while the space after
    // it goes.
    const std::vector<Case> cases{
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\u00a0\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
        {"  two words \n", "two words"},
        {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not white space
        {"\ufeffbom", "\ufeffbom"},
        {"a\u00a0b", "a\u00a0b"},
        {std::string("\xff "), "\xff"},  // invalid UTF-8 is kept
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(trimmedWhiteSpace(test.text), test.trimmed);
    }
    EXPECT_TRUE(isWhiteSpace(U'\u0085'));
    EXPECT_FALSE(isWhiteSpace(U'\u200b'));
}

// The environment variable goes before the configured folder. Being set is enough: an empty value
// is used as an empty path.
fs::path corpusDirectory() {
    if (const char* configured = std::getenv("QUILLARY_CORPUS_DIR")) return configured;
    return test_support::configuredCorpusDirectory();
}

// The folder part of a path inside the archive, with a trailing "/", or "".
std::string folderOf(const std::string& path) {
    // For example "OEBPS/content.opf" gives "OEBPS/", and "content.opf" gives "". The result can
    // be put straight before an href.
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Reads each sample the way a book is opened: the container names the package, and the package's
// spine and manifest lead to the chapters.
TEST(PublicationXMLTest, PublicEPUBSamplesReadThroughArchiveAndPackage) {
    fs::path folder = corpusDirectory() / "epub" / "idpf-samples";
    // Without the sample files the test is skipped, not failed, so that it can run on a machine
    // that lacks them.
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
    int books = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".epub") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++books;
        BookArchive archive = BookArchive::openArchive(entry.path());
        // Reads each entry in full and compares its length with the size the archive lists for it.
        for (const BookArchive::Item& item : archive.items()) EXPECT_EQ(archive.readEntry(item).size(), static_cast<std::size_t>(item.size));

        std::optional<Bytes> container = archive.entryData("META-INF/container.xml");
        // The optionals are dereferenced in the lines that follow, so a missing value has to end
        // the test here.
        ASSERT_TRUE(container);
        std::optional<std::string> rootfile = parsePublicationXML(*container).rootfile;
        ASSERT_TRUE(rootfile);
        std::optional<Bytes> packageBytes = archive.entryData(*rootfile);
        ASSERT_TRUE(packageBytes);
        PublicationXML facts = parsePublicationXML(*packageBytes);
        EXPECT_FALSE(trimmedWhiteSpace(facts.title).empty());
        ASSERT_FALSE(facts.spine.empty());
        int chapters = 0;
        for (const std::string& idref : facts.spine) {
            auto href = facts.manifest.find(idref);
            // A spine entry may name an item that is no chapter, such as an image, and these are
            // not in manifest.
            if (href == facts.manifest.end()) continue;
            // An href is relative to the folder of the package document, while archive entries are
            // named from the archive's root.
            std::optional<Bytes> chapter = archive.entryData(folderOf(*rootfile) + href->second);
            if (!chapter) continue;  // hrefs may be percent-encoded; resolving them is the conversion's work
            EXPECT_NO_THROW(parsePublicationXML(*chapter)) << href->second;
            ++chapters;
        }
        // Chapters that were not found are passed over above, so this makes sure that at least one
        // was really read.
        EXPECT_GT(chapters, 0);
    }
    // Keeps the test from passing on an empty or nearly empty folder.
    EXPECT_GE(books, 10);
}

}  // namespace
}  // namespace quillary::document_import

namespace quillary::document_import {
namespace {

TEST(ReadsAsNumberTest, TakesTheWholeTextInTheCSyntax) {
    // An empty expected value means that the text is not a number.
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The whole text must be the number: "1200px", "12 " and "1e" are refused instead of being
    // read up to the first character that does not fit. Leading white space is refused too, but a
    // plus sign, hexadecimal and the words for infinity are accepted.
    const std::vector<Case> cases{
        {"1200", 1200}, {"-5", -5},     {"+3.5", 3.5}, {"1e3", 1000}, {"0x10", 16}, {"inf", inf}, {"-Infinity", -inf},
        {".5", 0.5},    {"1200px", {}}, {" 12", {}},   {"\t12", {}},  {"12 ", {}},  {"", {}},     {"1,5", {}},
        {"abc", {}},    {"--1", {}},    {"1e", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(readsAsNumber(c.text), c.expected) << c.text;
    // NaN is not equal to itself, so it cannot be compared in the table.
    EXPECT_TRUE(std::isnan(readsAsNumber("nan").value()));
    // Four characters with a zero in the middle, which must not end the text early and give 12.
    // The literal is split because "\03" would be read as one octal escape, and the length is
    // given because the zero would otherwise end the view.
    EXPECT_EQ(readsAsNumber(std::string_view("12\0"
                                             "3",
                                             4)),
              std::nullopt);
}

TEST(ReadsAsNumberTest, IgnoresTheProcessLocale) {
    // A locale with a decimal comma, when the system has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later call of setlocale may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    // setlocale returns null and changes nothing when the system lacks the locale, so the skip
    // leaves nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    // With a decimal comma in force, a reader that followed the locale would stop at the point or
    // accept "1,5".
    EXPECT_EQ(readsAsNumber("1.5"), 1.5);
    EXPECT_EQ(readsAsNumber("1,5"), std::nullopt);
    // The locale belongs to the whole process, so the tests that run afterwards need the old one
    // back.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// A package with the single chapter "p". An empty layout leaves the meta element out altogether,
// while empty properties still write an empty attribute.
std::string packageWith(std::string_view renditionLayout, std::string_view properties) {
    std::string document = R"(<package><metadata>)";
    if (!renditionLayout.empty())
        document += "<meta property=\"rendition:layout\">" + std::string(renditionLayout) + "</meta>";
    document += R"(</metadata><manifest><item id="p" href="p.xhtml" media-type="application/xhtml+xml"/></manifest>)";
    document += "<spine><itemref idref=\"p\" properties=\"" + std::string(properties) + "\"/></spine></package>";
    return document;
}

// The parts go in as markup without escaping, so a caller can pass whole elements such as an svg.
std::string chapterWith(std::string_view head, std::string_view body = "") {
    return "<html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

std::string viewport(std::string_view content) {
    return "<meta name=\"viewport\" content=\"" + std::string(content) + "\"/>";
}

TEST(PageLayoutTest, FixedLayoutTable) {
    using catalog::FixedPageLayout;
    using catalog::PagePlacement;
    // An expected value of nullopt means that the page has no fixed layout and flows.
    struct Case {
        const char* label;
        std::string layout;      // the package's rendition:layout
        std::string properties;  // the itemref's
        std::string chapter;
        std::optional<FixedPageLayout> expected;
    };
    const std::string fixed = "pre-paginated";
    // The viewBox and the size attributes differ on purpose, so that the result shows which of
    // them was used.
    const std::string svg1448 = R"(<svg viewBox="0 0 1448 2048" width="10" height="20"/>)";
    // The itemref's own layout property goes before the package's. Width and height are then found
    // separately, each from the first source with a usable value: the viewport, the viewBox, the
    // svg's size, and last 600 by 830. With "width = 1200 , height=1600px" the width is 1200, but
    // "1600px" is no plain number, so the height comes from the viewBox, 2048. The svg's own size
    // may end in px but not in %. Zero, negative and non-finite values are not usable, and 250000
    // is cut to 100000.
    const std::vector<Case> cases{
        {"reflowable itemref in a pre-paginated package", fixed, "rendition:layout-reflowable",
         chapterWith(viewport("width=1200, height=1600")), std::nullopt},
        {"reflowable package", "reflowable", "", chapterWith(viewport("width=1200, height=1600")), std::nullopt},
        {"no rendition layout", "", "page-spread-left", chapterWith(viewport("width=1200, height=1600")), std::nullopt},
        {"layout trimmed by the collector but case-sensitive", "Pre-Paginated", "", chapterWith(""), std::nullopt},
        {"pre-paginated itemref in a reflowable package", "reflowable",
         "rendition:layout-pre-paginated page-spread-left", chapterWith(viewport("width=1200, height=1600")),
         FixedPageLayout{1200, 1600, PagePlacement::left}},
        {"viewport", fixed, "", chapterWith(viewport("width=1200, height=1600")),
         FixedPageLayout{1200, 1600, PagePlacement::automatic}},
        {"spaces around = and a unit: height from the viewBox", fixed, "",
         chapterWith(viewport("width = 1200 , height=1600px"), svg1448),
         FixedPageLayout{1200, 2048, PagePlacement::automatic}},
        {"spaces around = and a unit: height from the svg", fixed, "",
         chapterWith(viewport("width = 1200 , height=1600px"), R"(<svg width="50" height="700px"/>)"),
         FixedPageLayout{1200, 700, PagePlacement::automatic}},
        {"spaces around = and a unit: height by default", fixed, "",
         chapterWith(viewport("width = 1200 , height=1600px")), FixedPageLayout{1200, 830, PagePlacement::automatic}},
        {"viewBox", fixed, "", chapterWith("", svg1448), FixedPageLayout{1448, 2048, PagePlacement::automatic}},
        {"viewBox with commas", fixed, "", chapterWith("", R"(<svg viewBox="0,0,300,400"/>)"),
         FixedPageLayout{300, 400, PagePlacement::automatic}},
        {"three-number viewBox falls back to the svg", fixed, "",
         chapterWith("", R"(<svg viewBox="0 0 1448" width="640px" height="960"/>)"),
         FixedPageLayout{640, 960, PagePlacement::automatic}},
        {"800px and 100%", fixed, "", chapterWith("", R"(<svg width="800px" height="100%"/>)"),
         FixedPageLayout{800, 830, PagePlacement::automatic}},
        {"capped", fixed, "", chapterWith(viewport("width=250000, height=1600")),
         FixedPageLayout{100'000, 1600, PagePlacement::automatic}},
        {"zero", fixed, "", chapterWith(viewport("width=0, height=-5")),
         FixedPageLayout{600, 830, PagePlacement::automatic}},
        {"not finite", fixed, "", chapterWith(viewport("width=inf, height=nan")),
         FixedPageLayout{600, 830, PagePlacement::automatic}},
        {"later piece wins, names case-sensitive", fixed, "",
         chapterWith(viewport("width=100, width=200, Height=5, height==7, height=300")),
         FixedPageLayout{200, 300, PagePlacement::automatic}},
        {"malformed chapter keeps its placement", fixed, "page-spread-right", "<html><head><meta",
         FixedPageLayout{600, 830, PagePlacement::right}},
        {"center wins", fixed, "page-spread-right rendition:page-spread-center", chapterWith(""),
         FixedPageLayout{600, 830, PagePlacement::center}},
        {"left", fixed, "rendition:page-spread-left", chapterWith(""), FixedPageLayout{600, 830, PagePlacement::left}},
        {"tokens split at any white space", fixed, "\n\tpage-spread-right  ", chapterWith(""),
         FixedPageLayout{600, 830, PagePlacement::right}},
    };
    for (const Case& c : cases) {
        const PublicationXML package = parse(packageWith(c.layout, c.properties));
        // The placement comes from the package and the size from the chapter, so a chapter that
        // does not parse still gives its placement, with the default size.
        EXPECT_EQ(package.pageLayout(asBytes(c.chapter), "p"), c.expected) << c.label;
    }
    // An idref the spine does not hold has no properties: the package's layout decides.
    EXPECT_EQ(parse(packageWith(fixed, "")).pageLayout(asBytes(chapterWith("")), "absent"),
              (FixedPageLayout{600, 830, PagePlacement::automatic}));
}

}  // namespace
}  // namespace quillary::document_import
