/*
 * Tests the conversion of an EPUB archive into a folder of extracted files with a chapter list,
 * and the JSON index that stores such a list. The conversion tests share a fixture that keeps the
 * book record and the cover bytes it saw; this state outlives a conversion, while the book folder
 * is emptied before each one. The index tests build on the same fixture, placing an index and
 * sometimes an EPUB where the loader looks for them. The last test runs over sample books and is
 * skipped when they are absent.
 */
#include "app/document_import/publication/epub_conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/containers/publication_xml.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/tests/epub_builder.h"
#include "app/document_import/tests/test_support.h"
#include "base/async/cancellation.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/corpus.h"
#include "base/testing/zip_builder.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::FixedPageLayout;
using catalog::PagePlacement;
using catalog::ReadingDirection;
using testing::EPUBFiles;
using testing::TemporaryFolder;
using testing::writeBytes;

// The text is copied into a string in the same expression, because the bytes that readFile returns
// are a temporary.
std::string fileText(const fs::path& path) { return std::string(asText(files::readFile(path))); }

// The first two algorithms only scramble the start of a font and are undone during conversion; the
// third is a real cipher and makes the conversion refuse the whole book.
constexpr const char* idpfObfuscation = "http://www.idpf.org/2008/embedding";
constexpr const char* adobeObfuscation = "http://ns.adobe.com/pdf/enc#RC";
constexpr const char* aesCipher = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";

// Gives each test its own temporary folder, with the source archive under work and the converted
// book under Books/B, so that looking into the book folder never meets the input. A failed
// conversion is reported as its ImportFailure kind, which lets the tests compare refusals as plain
// values.
class EPUBConversionTest : public ::testing::Test {
protected:
    // Zips the files into an EPUB with `zip` and converts it into a fresh book folder.
    std::vector<WebPublication::Chapter> convert(const EPUBFiles& files) {
        return convertFile(testing::zipEPUB(folder_.path() / "work", "book", files));
    }
    std::vector<WebPublication::Chapter> convertFile(const fs::path& epub) {
        // Files left by an earlier conversion in the same test would make the checks for an empty
        // folder or an extracted file meaningless, so the folder is emptied and made again first.
        fs::remove_all(bookFolder());
        fs::create_directories(bookFolder());
        return convertEPUB(epub, bookFolder(), book_, cover_);
    }
    // Catches ImportFailure only. Another exception type passes through and fails the test, so a
    // refusal must arrive as the importer's own error and not as, say, a file system error.
    ImportFailure::Kind failureOf(const EPUBFiles& files) {
        try {
            convert(files);
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        ADD_FAILURE() << "converted";
        // A kind that no test here expects, so the caller's comparison fails as well as the line
        // above.
        return ImportFailure::Kind::invalidPDF;
    }
    ImportFailure::Kind failureOfFile(const fs::path& epub) {
        try {
            convertFile(epub);
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        ADD_FAILURE() << "converted";
        return ImportFailure::Kind::invalidPDF;
    }
    fs::path bookFolder() const { return folder_.path() / "Books" / "B"; }
    // The folder has to exist, since is_empty throws on a missing path. convertFile creates it; a
    // test that calls convertEPUB directly must do so itself.
    bool bookFolderIsEmpty() const { return fs::is_empty(bookFolder()); }

    TemporaryFolder folder_{"quillary-epub"};
    // "file name" and the empty author are the values a book keeps when its package offers only
    // blanks, so tests can tell a kept field from one that was filled in.
    Book book_ = Book::create(UUID::random(), "file name", "", 1, {}, BookFormat::epub, "file name.epub");
    // What the cover callbacks were given, in call order. Nothing clears these lists between
    // conversions, so a test that converts several books and looks at them has to do it.
    std::vector<Bytes> reduced_;
    std::vector<Bytes> installed_;
    // Stands in for the real cover pipeline. The reducer records the raw image and answers with
    // the same bytes behind "cover:", and the installer records what it gets. An installed
    // "cover:JPEG bytes" thus proves that the reduced image was passed on, not the original. Tests
    // may replace either callback before converting.
    EPUBCover cover_{[this](ByteView image) {
                         reduced_.emplace_back(image.begin(), image.end());
                         return std::optional<Bytes>(toBytes("cover:" + std::string(image.begin(), image.end())));
                     },
                     [this](const Bytes& data) { installed_.push_back(data); }};
};

// A result is a path from the archive's root, or nullopt when the href can't name an entry:
// another host, another scheme, or an escape that is malformed, decodes to a null character or
// isn't valid UTF-8.
TEST(PackageHrefTest, ResolvesAgainstThePackageFolder) {
    struct Case {
        const char* rootfile;
        const char* href;
        std::optional<std::string> expected;
    };
    // The order of steps matters. Query and fragment are cut, dot segments are resolved against
    // the package's folder, and only then are escapes decoded, so %2E%2E stays a literal name.
    // Surplus dots stop at the root: from OEBPS, the first .. leaves OEBPS, the other three have
    // nothing to remove, and etc/passwd remains. The rootfile's own path is not decoded, hence the
    // folder "100%" survives.
    const std::vector<Case> cases{
        {"OEBPS/content.opf", "Text/ch%201.xhtml", "OEBPS/Text/ch 1.xhtml"},
        {"OEBPS/content.opf", "../Text/a.xhtml", "Text/a.xhtml"},
        {"OEBPS/content.opf", "./a.xhtml#part2", "OEBPS/a.xhtml"},
        {"OEBPS/content.opf", "a.xhtml?x=1#y", "OEBPS/a.xhtml"},
        {"OEBPS/content.opf", "/Text/a.xhtml", "Text/a.xhtml"},
        {"OEBPS/content.opf", "Text/./b/../a.xhtml", "OEBPS/Text/a.xhtml"},
        {"OEBPS/content.opf", "../../../../etc/passwd", "etc/passwd"},
        {"OEBPS/content.opf", "%2E%2E/x.xhtml", "OEBPS/../x.xhtml"},  // decoded after the dots: no entry has it
        {"OEBPS/content.opf", "file:///OEBPS/a.xhtml", "OEBPS/a.xhtml"},
        {"OEBPS/content.opf", "FILE://localhost/a.xhtml", "a.xhtml"},
        {"OEBPS/content.opf", "http://example.com/a.xhtml", std::nullopt},
        {"OEBPS/content.opf", "//example.com/a.xhtml", std::nullopt},
        {"OEBPS/content.opf", "urn:isbn:1", std::nullopt},
        {"OEBPS/content.opf", "a%zz.xhtml", std::nullopt},
        {"OEBPS/content.opf", "a%00.xhtml", std::nullopt},
        {"OEBPS/content.opf", "a%FF.xhtml", std::nullopt},
        {"OEBPS/content.opf", "Text/a:b.xhtml", "OEBPS/Text/a:b.xhtml"},
        {"content.opf", "a.xhtml", "a.xhtml"},
        {"My Book/100%/content.opf", "a%20b.xhtml", "My Book/100%/a b.xhtml"},
        {"OEBPS/content.opf", "Caf\x65\xCC\x81.xhtml", "OEBPS/Caf\xC3\xA9.xhtml"},  // NFD in, NFC out
        {"OEBPS/content.opf", "Caf%65%CC%81.xhtml", "OEBPS/Caf\xC3\xA9.xhtml"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolvePackageHref(c.rootfile, c.href), c.expected) << c.href;
}

// The chapter's href is written as ch%201.xhtml and must come back as a path with a space. The
// second chapter has no title element, so its position in the spine, counted from 1, becomes its
// title.
TEST_F(EPUBConversionTest, ExtractsEveryEntryAndListsTheSpine) {
    EPUBFiles files = testing::epub3Book({"Text/ch 1.xhtml", "Text/ch2.xhtml"}, {"Chapter One", ""});
    // The stylesheet is not in the manifest, yet it has to be extracted: what is written follows
    // the archive's entries and not the package's list.
    files.emplace_back("OEBPS/Styles/book.css", "body { margin: 0 }");
    const std::vector<WebPublication::Chapter> chapters = convert(files);
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0], (WebPublication::Chapter{"OEBPS/Text/ch 1.xhtml", "Chapter One", std::nullopt}));
    EXPECT_EQ(chapters[1], (WebPublication::Chapter{"OEBPS/Text/ch2.xhtml", "2", std::nullopt}));
    // The list also holds the container and package documents, so those are compared too. The
    // mimetype is added by the zip helper and isn't in the list, which is why it gets its own
    // check.
    for (const auto& [name, content] : files) {
        EXPECT_EQ(files::readFile(bookFolder() / name), toBytes(content)) << name;
    }
    EXPECT_EQ(files::readFile(bookFolder() / "mimetype"), toBytes("application/epub+zip"));
    EXPECT_EQ(book_.title, "A Book");
    EXPECT_EQ(book_.author, "An Author");
    EXPECT_EQ(book_.readingDirection, ReadingDirection::leftToRight);
    EXPECT_TRUE(book_.coverIsSinglePage);
    // The package names Images/cover.jpg but the archive has no such entry, so there is nothing to
    // install.
    EXPECT_TRUE(installed_.empty());
}

// Blank counts as missing. The third chapter's title is only white space and becomes "3"; the
// package title of two spaces leaves "file name" in place; the author of spaces ends up empty.
TEST_F(EPUBConversionTest, TitlesAndBookFields) {
    // Three chapters without titles, one that does not parse; an empty package title and an
    // author of spaces.
    EPUBFiles files = testing::epub3Book({"a.xhtml", "b.xhtml", "c.xhtml"}, {"", "", " \n "}, "  ", "   ");
    // The document stops after its title, so it doesn't parse. The chapter must still be listed
    // and extracted, with its number as title: "Lost" is not picked up from the broken text.
    files.emplace_back("OEBPS/broken.xhtml", "<html><head><title>Lost</title>");
    testing::replaceIn(files, "OEBPS/content.opf", "<itemref idref=\"c2\"/>",
                       "<itemref idref=\"c2\"/><itemref idref=\"broken\"/>");
    testing::replaceIn(files, "OEBPS/content.opf", "</manifest>",
                       "<item id=\"broken\" href=\"broken.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>");
    const std::vector<WebPublication::Chapter> chapters = convert(files);
    ASSERT_EQ(chapters.size(), 4u);
    EXPECT_EQ(chapters[0].title, "1");
    EXPECT_EQ(chapters[1].title, "2");
    EXPECT_EQ(chapters[2].title, "3");
    EXPECT_EQ(chapters[3].title, "4");
    EXPECT_EQ(chapters[3].path, "OEBPS/broken.xhtml");
    EXPECT_EQ(book_.title, "file name");
    EXPECT_EQ(book_.author, "");
}

// Each case damages an otherwise valid one-chapter book in one place, so the failure kind can be
// traced to that change.
TEST_F(EPUBConversionTest, RefusalsLeaveTheFolderEmpty) {
    struct Case {
        const char* label;
        // Edits the book before it is zipped. The lambdas that capture by reference use opf, which
        // therefore has to be declared before the table and live as long as it does.
        std::function<void(EPUBFiles&)> change;
        ImportFailure::Kind expected;
    };
    const std::string opf = "OEBPS/content.opf";
    // Some cases are well-formed but point nowhere. The climbing href, for example, resolves to
    // etc/passwd inside the archive, and the book is refused because no entry has that name. The
    // other host is refused earlier, as its href yields no path.
    const std::vector<Case> cases{
        {"encryption manifest with a cipher",
         [](EPUBFiles& f) { f.emplace_back("META-INF/encryption.xml", testing::encryptionManifest({{aesCipher, "OEBPS/a.xhtml"}})); },
         ImportFailure::Kind::encryptedBook},
        {"encryption manifest that does not parse",
         [](EPUBFiles& f) { f.emplace_back("META-INF/encryption.xml", "<encryption><EncryptedData>"); },
         ImportFailure::Kind::invalidArchive},
        {"href naming no entry",
         [&](EPUBFiles& f) { testing::replaceIn(f, opf, "href=\"a.xhtml\"", "href=\"missing.xhtml\""); },
         ImportFailure::Kind::invalidArchive},
        {"spine id of an image item",
         [&](EPUBFiles& f) { testing::replaceIn(f, opf, "<itemref idref=\"c0\"/>", "<itemref idref=\"cover\"/>"); },
         ImportFailure::Kind::invalidArchive},
        {"href to another host",
         [&](EPUBFiles& f) { testing::replaceIn(f, opf, "href=\"a.xhtml\"", "href=\"http://example.com/a.xhtml\""); },
         ImportFailure::Kind::invalidArchive},
        {"href climbing out of the book",
         [&](EPUBFiles& f) { testing::replaceIn(f, opf, "href=\"a.xhtml\"", "href=\"../../../../../etc/passwd\""); },
         ImportFailure::Kind::invalidArchive},
        {"empty spine", [&](EPUBFiles& f) { testing::replaceIn(f, opf, "<itemref idref=\"c0\"/>", ""); },
         ImportFailure::Kind::invalidArchive},
        {"no container", [](EPUBFiles& f) { testing::removeFrom(f, "META-INF/container.xml"); },
         ImportFailure::Kind::invalidArchive},
        {"container without rootfile",
         [](EPUBFiles& f) { testing::replaceIn(f, "META-INF/container.xml", "full-path=", "path="); },
         ImportFailure::Kind::invalidArchive},
        {"rootfile naming no entry",
         [](EPUBFiles& f) { testing::replaceIn(f, "META-INF/container.xml", "content.opf", "other.opf"); },
         ImportFailure::Kind::invalidArchive},
        {"broken package XML", [&](EPUBFiles& f) { testing::replaceIn(f, opf, "</package>", "</packag>"); },
         ImportFailure::Kind::invalidArchive},
        {"broken container XML",
         [](EPUBFiles& f) { testing::replaceIn(f, "META-INF/container.xml", "<container", "<<container"); },
         ImportFailure::Kind::invalidArchive},
        {"entity bomb in the package",
         [&](EPUBFiles& f) {
             // Ten entities, b to k, each refer ten times to the one before, so k would expand to
             // 10^10 copies of a. The document is tiny; only a parser that limits or refuses the
             // expansion can answer with a failure instead of running out of memory.
             std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
             std::string previous = "a";
             for (char name = 'b'; name <= 'k'; ++name) {
                 bomb += "<!ENTITY " + std::string(1, name) + " \"";
                 for (int i = 0; i < 10; ++i) bomb += "&" + previous + ";";
                 bomb += "\">";
                 previous = std::string(1, name);
             }
             bomb += "]><package><metadata><title>&k;</title></metadata></package>";
             testing::contentOf(f, opf) = bomb;
         },
         ImportFailure::Kind::invalidArchive},
    };
    for (const Case& c : cases) {
        // A fresh book for each case, because the change is made in place and would otherwise
        // carry over into the next one.
        EPUBFiles files = testing::epub3Book({"a.xhtml"}, {"A"});
        c.change(files);
        EXPECT_EQ(failureOf(files), c.expected) << c.label;
        // Emptiness is asserted only for these four cases, whose refusal comes from the manifest,
        // container or package before extraction begins. The labels are compared as strings
        // because comparing the pointers would not compare their text. A renamed label has to be
        // changed here too, or its check silently drops out.
        if (c.expected == ImportFailure::Kind::encryptedBook || c.label == std::string("no container") ||
            c.label == std::string("broken package XML") ||
            c.label == std::string("encryption manifest that does not parse")) {
            EXPECT_TRUE(bookFolderIsEmpty()) << c.label << ": refused before anything is extracted";
        }
        EXPECT_TRUE(installed_.empty()) << c.label;
    }
}

// A spine may name images and other resources that are no chapter: each is read through its
// manifest fallback chain, and an image without a chapter on it becomes a page of its own.
TEST_F(EPUBConversionTest, SpineImagesAreReadThroughTheirFallbackOrShownAsPagesOfTheirOwn) {
    // A real picture is needed because the page made for an image takes its size from it: 300 ×
    // 400 reappears below as the layout box and in the viewport.
    const std::optional<Bytes> png =
        ImageEncoder::standard().encode(testing::pictureOf(300, 400), EncodedImageType::png, 1);
    ASSERT_TRUE(png);
    const std::string opf = "OEBPS/content.opf";
    EPUBFiles files = testing::fixedLayoutBook({"p1.xhtml", "p2.xhtml"}, false);
    files.emplace_back("OEBPS/Images/page one.png", std::string(png->begin(), png->end()));
    files.emplace_back("OEBPS/Images/plate.png", std::string(png->begin(), png->end()));
    // Occupies the name the generated page would take first, which forces the numbered name
    // plate.png-1.xhtml.
    files.emplace_back("OEBPS/Images/plate.png.xhtml", "an entry that holds the first name");
    files.emplace_back("OEBPS/data.json", "{}");
    // The chain json, img1, c1 takes two steps to reach a chapter. loop1 and loop2 refer to each
    // other but stand in no itemref, so they must do no harm: a chain is judged only when the
    // spine uses it.
    testing::replaceIn(
        files, opf, "</manifest>",
        R"(<item id="img1" href="Images/page%20one.png" media-type="image/png" fallback="c1"/>)"
        R"(<item id="plate" href="Images/plate.png" media-type="image/png"/>)"
        R"(<item id="again" href="Images/./plate.png" media-type="image/png"/>)"
        R"(<item id="json" href="data.json" media-type="application/json" fallback="img1"/>)"
        R"(<item id="loop1" href="data.json" media-type="application/json" fallback="loop2"/>)"
        R"(<item id="loop2" href="data.json" media-type="application/json" fallback="loop1"/></manifest>)");
    // Replaces both original itemrefs, so p1.xhtml is no longer in the spine and the four chapters
    // below come from these four entries alone.
    testing::replaceIn(files, opf, "<itemref idref=\"c0\"/><itemref idref=\"c1\"/>",
                       R"(<itemref idref="img1" properties="page-spread-left"/><itemref idref="plate"/>)"
                       R"(<itemref idref="json"/><itemref idref="again" properties="rendition:layout-reflowable"/>)");
    const std::vector<WebPublication::Chapter> chapters = convert(files);
    ASSERT_EQ(chapters.size(), 4u);
    // Through the fallback: the chapter, with the layout facts of the image's itemref.
    EXPECT_EQ(chapters[0],
              (WebPublication::Chapter{"OEBPS/p2.xhtml", "1", FixedPageLayout{1200, 1600, PagePlacement::left}}));
    // The first page is placed left in a left-to-right book, the side where a spread begins, so it
    // can't be a cover standing alone.
    EXPECT_FALSE(book_.coverIsSinglePage);
    // A page of its own, beside the image under a name no entry has, its box the image's.
    EXPECT_EQ(chapters[1].path, "OEBPS/Images/plate.png-1.xhtml");
    EXPECT_EQ(chapters[1].title, "2");
    EXPECT_EQ(chapters[1].fixedLayout, (FixedPageLayout{300, 400, PagePlacement::automatic}));
    // The entry of the book itself must not be overwritten by the generated page.
    EXPECT_EQ(fileText(bookFolder() / "OEBPS/Images/plate.png.xhtml"), "an entry that holds the first name");
    const std::string page = fileText(bookFolder() / chapters[1].path);
    EXPECT_NE(page.find(R"(<img src="plate.png" alt=""/>)"), std::string::npos) << page;
    EXPECT_NE(page.find(R"(<meta name="viewport" content="width=300, height=400"/>)"), std::string::npos) << page;
    // The page is expected to be well-formed XML, which the two text searches above don't show.
    EXPECT_NO_THROW(parsePublicationXML(asBytes(page)));
    // A resource that falls back to an image that falls back to a chapter.
    EXPECT_EQ(chapters[2].path, "OEBPS/p2.xhtml");
    // The same image by another item is the same page; reflowable there.
    EXPECT_EQ(chapters[3], (WebPublication::Chapter{"OEBPS/Images/plate.png-1.xhtml", "4", std::nullopt}));

    // In a reflowable book the page escapes its image's name for the link.
    EPUBFiles reflowable = testing::epub3Book({"a.xhtml"}, {"A"});
    // The name needs two layers of escaping in the package: % and spaces as URL escapes and & as
    // an XML entity. Read back, it is "100% & more.png"; no entry holds that name with .xhtml
    // added, so the page needs no number.
    reflowable.emplace_back("OEBPS/Images/100% & more.png", std::string(png->begin(), png->end()));
    testing::replaceIn(reflowable, opf, "</manifest>",
                       R"(<item id="p" href="Images/100%25%20&amp;%20more.png" media-type="image/png"/></manifest>)");
    testing::replaceIn(reflowable, opf, "<itemref idref=\"c0\"/>", R"(<itemref idref="p"/><itemref idref="c0"/>)");
    const std::vector<WebPublication::Chapter> pages = convert(reflowable);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], (WebPublication::Chapter{"OEBPS/Images/100% & more.png.xhtml", "1", std::nullopt}));
    // In the page's src the % must become %25, or a reader would take the following characters for
    // an escape. The & is written as %26, so it needs no XML entity.
    EXPECT_NE(fileText(bookFolder() / pages[0].path).find(R"(src="100%25%20%26%20more.png")"), std::string::npos);

    // What cannot be read: a chain that comes round again, an image that is not there, a type of
    // its own without a fallback.
    struct Case {
        const char* label;
        std::string item;
    };
    const std::vector<Case> refused{
        {"a fallback loop", R"(<item id="x" href="data.json" media-type="application/json" fallback="x"/>)"},
        {"a missing image", R"(<item id="x" href="Images/gone.png" media-type="image/png"/>)"},
        {"a resource without a fallback", R"(<item id="x" href="data.json" media-type="application/json"/>)"},
        {"a fallback that names no item", R"(<item id="x" href="data.json" media-type="text/plain" fallback="y"/>)"},
    };
    // The bad item follows a good chapter in the spine, so one unreadable itemref is shown to
    // refuse the whole book instead of being skipped.
    for (const Case& c : refused) {
        EPUBFiles broken = testing::epub3Book({"a.xhtml"}, {"A"});
        broken.emplace_back("OEBPS/data.json", "{}");
        testing::replaceIn(broken, opf, "</manifest>", c.item + "</manifest>");
        testing::replaceIn(broken, opf, "<itemref idref=\"c0\"/>", R"(<itemref idref="c0"/><itemref idref="x"/>)");
        EXPECT_EQ(failureOf(broken), ImportFailure::Kind::invalidArchive) << c.label;
    }
}

// Obfuscated fonts are no encrypted content: the book converts and its fonts are extracted as
// they were before they were obfuscated, with the key of each algorithm.
TEST_F(EPUBConversionTest, ObfuscatedFontsAreReadBackAndOnlyRealCiphersRefuseTheBook) {
    // The keys of the identifier urn:uuid:a1b2c3d4-0000-4000-8000-00000000cafe: its SHA-1 (as
    // sha1sum gives it) and its UUID bytes.
    const std::array<std::uint8_t, 20> idpfKey{0xc1, 0xd4, 0xe7, 0xc0, 0x40, 0xca, 0xc9, 0x52, 0xa5, 0xdb,
                                               0xdd, 0xee, 0x43, 0xab, 0x5d, 0xe0, 0xfc, 0xdd, 0xf7, 0x0b};
    const std::array<std::uint8_t, 16> adobeKey{0xa1, 0xb2, 0xc3, 0xd4, 0x00, 0x00, 0x40, 0x00,
                                                0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xca, 0xfe};
    // Scrambles as a book's producer would: the first `covered` bytes are XORed with the key,
    // repeated as needed, and the rest stays plain. With the 20-byte key, byte 20 meets key byte 0
    // again. Because XOR is its own inverse, the conversion has to apply the same key to get the
    // font back.
    auto scrambled = [](std::string font, const std::uint8_t* key, std::size_t keyLength, std::size_t covered) {
        // The smaller of the two lengths bounds the loop, so a font shorter than the covered part
        // is scrambled to its end and not beyond it.
        for (std::size_t at = 0; at < std::min(covered, font.size()); ++at)
            font[at] = static_cast<char>(static_cast<std::uint8_t>(font[at]) ^ key[at % keyLength]);
        return font;
    };
    // The seed is fixed, so the font is the same in each run. Its 3,000 bytes reach well past both
    // covered ranges, which shows whether the tail is left alone.
    std::mt19937 random(91);
    std::string font(3'000, '\0');
    for (char& c : font) c = static_cast<char>(random());
    // 700 bytes lie wholly inside the 1,040 that the algorithm covers, so this font has no plain
    // tail.
    const std::string smallFont = font.substr(0, 700);

    // The ISBN comes first and is not the unique identifier, so using the first identifier would
    // give a wrong key. The white space around the UUID has to go before hashing, or the SHA-1
    // would differ.
    EPUBFiles files = testing::epub3Book(
        {"a.xhtml"}, {"A"}, "Fonts", "Someone",
        "<dc:identifier id=\"isbn\">urn:isbn:9780000000000</dc:identifier>"
        "<dc:identifier id=\"pub-id\"> urn:uuid:a1b2c3d4-0000-4000-8000-00000000cafe\n</dc:identifier>");
    // The XML declaration says version 1.0, so the first match for 3.0 is the package element.
    testing::replaceIn(files, "OEBPS/content.opf", "version=\"3.0\"", "version=\"3.0\" unique-identifier=\"pub-id\"");
    // The entry name has a space while the manifest writes %20: the two are matched only if the
    // URI is decoded first.
    files.emplace_back("OEBPS/Fonts/idpf font.otf", scrambled(font, idpfKey.data(), idpfKey.size(), 1'040));
    files.emplace_back("OEBPS/Fonts/adobe.ttf", scrambled(font, adobeKey.data(), adobeKey.size(), 1'024));
    files.emplace_back("OEBPS/Fonts/small.woff", scrambled(smallFont, idpfKey.data(), idpfKey.size(), 1'040));
    files.emplace_back("OEBPS/Fonts/plain.otf", font);
    // The last resource isn't in the archive. A manifest that lists too much must not stop the
    // conversion.
    std::vector<std::pair<std::string, std::string>> encrypted{
        {idpfObfuscation, "OEBPS/Fonts/idpf%20font.otf"},
        {adobeObfuscation, "OEBPS/Fonts/adobe.ttf"},
        {idpfObfuscation, "OEBPS/Fonts/small.woff"},
        {idpfObfuscation, "OEBPS/Fonts/not-in-the-book.otf"},
    };
    files.emplace_back("META-INF/encryption.xml", testing::encryptionManifest(encrypted));

    ASSERT_EQ(convert(files).size(), 1u);
    EXPECT_EQ(fileText(bookFolder() / "OEBPS/Fonts/idpf font.otf"), font);
    EXPECT_EQ(fileText(bookFolder() / "OEBPS/Fonts/adobe.ttf"), font);
    EXPECT_EQ(fileText(bookFolder() / "OEBPS/Fonts/small.woff"), smallFont);
    EXPECT_EQ(fileText(bookFolder() / "OEBPS/Fonts/plain.otf"), font);  // not listed: as it is
    EXPECT_EQ(book_.title, "Fonts");

    // Real DRM beside the fonts refuses the book before anything is extracted.
    encrypted.emplace_back(aesCipher, "OEBPS/a.xhtml");
    testing::contentOf(files, "META-INF/encryption.xml") = testing::encryptionManifest(encrypted);
    EXPECT_EQ(failureOf(files), ImportFailure::Kind::encryptedBook);
    // The folder was emptied before this second conversion, so an empty folder now means that
    // nothing was extracted, not even the files that were readable a moment ago.
    EXPECT_TRUE(bookFolderIsEmpty());
}

TEST_F(EPUBConversionTest, HostileArchivesWriteNothingOutsideTheBookFolder) {
    namespace zip = test_support::zip;
    const EPUBFiles book = testing::epub3Book({"a.xhtml"}, {"A"});
    // Puts the extra entry after a complete, valid book, so the archive is refused for that entry
    // and not for a missing package. The archive is assembled entry by entry, which allows names,
    // sizes and checksums that an ordinary zip tool wouldn't write.
    auto withEntry = [&](zip::Entry extra) {
        std::vector<zip::Entry> entries{zip::stored("mimetype", "application/epub+zip")};
        for (const auto& [name, content] : book) entries.push_back(zip::stored(name, content));
        entries.push_back(std::move(extra));
        return zip::Archive(std::move(entries)).build();
    };
    zip::Entry huge = zip::stored("OEBPS/huge.bin", "x");
    // Only the declared size is large; the data is one byte. 70,000,000 is above 64 MiB, which is
    // 67,108,864, so the limit must act on the size the archive states.
    huge.expandedSize = 70'000'000;
    struct Case {
        const char* label;
        Bytes archive;
        ImportFailure::Kind expected;
    };
    // OEBPS/../../escaped.txt goes down one folder and up two, ending above the book. The
    // inner.xhtml entry needs OEBPS/a.xhtml as a folder although the book already has a file
    // there, and the 300-character name exceeds the usual limit of 255 bytes. Both are found by
    // the file system, and they too must arrive as an invalid archive.
    const std::vector<Case> cases{
        {"parent folder", withEntry(zip::stored("../escaped.txt", "out")), ImportFailure::Kind::invalidArchive},
        {"deep parent folder", withEntry(zip::stored("OEBPS/../../escaped.txt", "out")),
         ImportFailure::Kind::invalidArchive},
        {"absolute path", withEntry(zip::stored("/tmp/escaped.txt", "out")), ImportFailure::Kind::invalidArchive},
        {"backslashes", withEntry(zip::stored("..\\escaped.txt", "out")), ImportFailure::Kind::invalidArchive},
        {"entry over 64 MiB", withEntry(huge), ImportFailure::Kind::archiveTooLarge},
        {"damaged data", withEntry([] {
             zip::Entry entry = zip::stored("OEBPS/z.txt", "content");
             entry.crc = 1;
             return entry;
         }()),
         ImportFailure::Kind::invalidArchive},
        {"a file where a folder must go", withEntry(zip::stored("OEBPS/a.xhtml/inner.xhtml", "")),
         ImportFailure::Kind::invalidArchive},
        {"a name longer than the file system allows", withEntry(zip::stored("OEBPS/" + std::string(300, 'n'), "")),
         ImportFailure::Kind::invalidArchive},
        {"not a ZIP", toBytes("not an archive at all, only text"), ImportFailure::Kind::invalidArchive},
    };
    for (const Case& c : cases) {
        const fs::path epub = folder_.path() / "hostile.epub";
        writeBytes(epub, c.archive);
        EXPECT_EQ(failureOfFile(epub), c.expected) << c.label;
        std::vector<std::string> outside;
        // Searches the whole temporary folder, since a climbing entry would land beside or above
        // the book folder. The absolute path would leave it altogether and is looked up on its own
        // below.
        for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
            const std::string name = entry.path().filename().string();
            if (name == "escaped.txt") outside.push_back(entry.path().string());
        }
        EXPECT_TRUE(outside.empty()) << c.label;
        EXPECT_FALSE(fs::exists("/tmp/escaped.txt")) << c.label;
    }
}

TEST_F(EPUBConversionTest, ChapterNamedManyTimesIsReadOnce) {
    // A hostile spine names one large pre-paginated chapter 2,000 times; reading and parsing it
    // for each would take gigabytes of work, once is a mebibyte.
    EPUBFiles files = testing::fixedLayoutBook({"big.xhtml"}, false);
    // The paragraph grows to 1,048,576 characters, which makes the chapter expensive to read and
    // parse.
    testing::replaceIn(files, "OEBPS/big.xhtml", "<p>Text</p>", "<p>" + std::string(1 << 20, 'x') + "</p>");
    std::string spine;
    // Even positions carry page-spread-left and odd ones carry nothing. The last position is
    // 1,999, which is odd, so no placement applies and each use of the chapter is expected as
    // automatic, even the first, whose own itemref says left.
    for (int i = 0; i < 2000; ++i)
        spine += i % 2 ? "<itemref idref=\"c0\"/>" : "<itemref idref=\"c0\" properties=\"page-spread-left\"/>";
    testing::replaceIn(files, "OEBPS/content.opf", "<itemref idref=\"c0\"/>", spine);
    // The properties of an idref are those of its last itemref.
    const std::vector<WebPublication::Chapter> chapters = convert(files);
    ASSERT_EQ(chapters.size(), 2000u);
    EXPECT_EQ(chapters[0],
              (WebPublication::Chapter{"OEBPS/big.xhtml", "1", FixedPageLayout{1200, 1600, PagePlacement::automatic}}));
    // The repeated chapter is read once but still listed for each itemref, and the number that
    // serves as its title goes on counting to 2,000.
    EXPECT_EQ(chapters[1999], (WebPublication::Chapter{"OEBPS/big.xhtml", "2000",
                                                       FixedPageLayout{1200, 1600, PagePlacement::automatic}}));
}

TEST_F(EPUBConversionTest, PackageCoverIsReducedAndInstalled) {
    EPUBFiles files = testing::epub3Book({"a.xhtml"}, {"A"});
    files.emplace_back("OEBPS/Images/cover image.jpg", "JPEG bytes");
    // The manifest href is escaped while the entry has a space, so the cover is found only after
    // decoding, just like a chapter.
    testing::replaceIn(files, "OEBPS/content.opf", "href=\"Images/cover.jpg\"", "href=\"Images/cover%20image.jpg\"");
    convert(files);
    ASSERT_EQ(installed_.size(), 1u);
    // The reducer must see the entry's bytes unchanged, and the installer must see the reducer's
    // answer.
    EXPECT_EQ(reduced_.at(0), toBytes("JPEG bytes"));
    EXPECT_EQ(installed_[0], toBytes("cover:JPEG bytes"));
}

// A cover is optional up to the point of installing it: a missing image and one that can't be
// reduced are passed over, but an error from the installer ends the import.
TEST_F(EPUBConversionTest, CoverThatCannotBeFoundOrReducedIsNoError) {
    // The package names Images/cover.jpg, which the archive does not hold.
    convert(testing::epub3Book({"a.xhtml"}, {"A"}));
    // An empty list shows that the reducer wasn't even called, as there was no image to give it.
    EXPECT_TRUE(reduced_.empty());

    EPUBFiles files = testing::epub3Book({"a.xhtml"}, {"A"});
    files.emplace_back("OEBPS/Images/cover.jpg", "not an image");
    // nullopt is the reducer's way of saying that it can't use the image. The book must convert
    // and the installer must stay uncalled.
    cover_.reduce = [](ByteView) { return std::optional<Bytes>(); };
    EXPECT_EQ(convert(files).size(), 1u);
    EXPECT_TRUE(installed_.empty());

    // An installer that refuses the cover fails the import.
    cover_.install = [](const Bytes&) { throw ImportFailure::unavailableCover(); };
    // The reducer has to succeed again here. With the one above, which answers nullopt, the
    // installer would not be reached and its failure would not be seen.
    cover_.reduce = [](ByteView image) { return std::optional<Bytes>(Bytes(image.begin(), image.end())); };
    EXPECT_EQ(failureOf(files), ImportFailure::Kind::unavailableCover);
}

// The cover stands alone when the first page lies on the side where a spread ends: right for left
// to right, left for right to left. On the opposite side it opens a spread with the next page, so
// the flag must turn false. A centred page also stands alone.
TEST_F(EPUBConversionTest, FirstPagePlacementDecidesCoverIsSinglePage) {
    struct Case {
        bool rightToLeft;
        const char* placement;
        bool coverIsSinglePage;
    };
    const std::vector<Case> cases{
        {true, "page-spread-right", false},           {true, "page-spread-left", true},
        {false, "page-spread-left", false},           {false, "page-spread-right", true},
        {true, "rendition:page-spread-center", true},
    };
    for (const Case& c : cases) {
        EPUBFiles files = testing::fixedLayoutBook({"p1.xhtml", "p2.xhtml"}, c.rightToLeft);
        testing::replaceIn(files, "OEBPS/content.opf", "<itemref idref=\"c0\"/>",
                           "<itemref idref=\"c0\" properties=\"" + std::string(c.placement) + "\"/>");
        // The same book record serves all cases, and a conversion may have set the flag to false.
        // Without the reset, a later case could inherit that value.
        book_.coverIsSinglePage = true;
        const std::vector<WebPublication::Chapter> chapters = convert(files);
        EXPECT_EQ(book_.coverIsSinglePage, c.coverIsSinglePage) << c.placement << " rtl " << c.rightToLeft;
        EXPECT_EQ(book_.readingDirection,
                  c.rightToLeft ? ReadingDirection::rightToLeft : ReadingDirection::leftToRight);
        ASSERT_EQ(chapters.size(), 2u);
        // The placement belongs to the first itemref only; the second page keeps the automatic
        // one.
        EXPECT_EQ(chapters[1].fixedLayout, (FixedPageLayout{1200, 1600, PagePlacement::automatic}));
    }
    // A reflowable first chapter keeps the single cover page.
    book_.coverIsSinglePage = true;
    convert(testing::epub3Book({"a.xhtml"}, {"A"}));
    EXPECT_TRUE(book_.coverIsSinglePage);
}

// The package spells the name with one composed character and the archive with a base letter plus
// a combining mark, so a comparison by bytes would find no entry. Both are brought to the composed
// form, which is also the form of the chapter's path and of the file on disk.
TEST_F(EPUBConversionTest, NamesMeetInNFCWhateverFormTheArchiveUses) {
    const std::string nfc = "OEBPS/Text/\xE3\x83\x9A\xE3\x83\xBC\xE3\x82\xB8.xhtml";  // ページ: パ as U+30DA
    const std::string nfd = "OEBPS/Text/\xE3\x83\x98\xE3\x82\x9A\xE3\x83\xBC\xE3\x82\xB8.xhtml";  // ヘ + U+309A
    EPUBFiles files = testing::epub3Book({"a.xhtml"}, {"A"});
    // substr(6) cuts "OEBPS/", since an href is relative to the package's folder.
    testing::replaceIn(files, "OEBPS/content.opf", "href=\"a.xhtml\"", "href=\"" + nfc.substr(6) + "\"");
    testing::renameIn(files, "OEBPS/a.xhtml", nfd);
    const std::vector<WebPublication::Chapter> chapters = convert(files);
    ASSERT_EQ(chapters.size(), 1u);
    EXPECT_EQ(chapters[0].path, nfc);
    EXPECT_EQ(chapters[0].title, "A");
    EXPECT_TRUE(fs::exists(bookFolder() / nfc));
    EXPECT_FALSE(fs::exists(bookFolder() / nfd));
}

// convertEPUB takes no token as an argument, so the cancellation must reach it through the task it
// runs in. The source is cancelled before the task is spawned, hence no entry may be written.
TEST_F(EPUBConversionTest, CancellationIsCheckedBeforeEachEntry) {
    const fs::path epub = testing::zipEPUB(folder_.path() / "work", "book", testing::epub3Book({"a.xhtml"}, {"A"}));
    // The fixture's helper is bypassed, so the folder must be made here for the check at the end
    // to work.
    fs::create_directories(bookFolder());
    ManualExecutor main;
    CancellationSource source;
    source.cancel();
    auto handle = spawn(
        main,
        [&]() -> Task<void> {
            convertEPUB(epub, bookFolder(), book_, cover_);
            co_return;
        },
        source.token());
    // The manual executor runs work only when driven, so the task has to be finished this way
    // before its result is asked for.
    main.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.result(), Cancelled);
    EXPECT_TRUE(bookFolderIsEmpty());
}

// ---- The index -----------------------------------------------------------------------------

TEST(WebPublicationTest, JSONFormIsCompactInFieldOrder) {
    WebPublication publication{{{"OEBPS/a.xhtml", "One", std::nullopt},
                                {"OEBPS/b.xhtml", "Two", FixedPageLayout{1200, 1600.5, PagePlacement::right}}},
                               1};
    // The stored text is compared exactly. A whole number such as 1200 is written without a
    // fraction, 1600.5 keeps its own, and an absent layout or version is left out instead of being
    // written as null.
    const std::string encoded = encodedPublication(publication);
    EXPECT_EQ(encoded,
              R"({"chapters":[{"path":"OEBPS/a.xhtml","title":"One"},{"path":"OEBPS/b.xhtml","title":"Two",)"
              R"("fixedLayout":{"width":1200,"height":1600.5,"placement":"right"}}],"layoutMetadataVersion":1})");
    // Decoding must give back an equal value, so no field is lost on the way.
    EXPECT_EQ(decodedPublication(encoded), publication);
    EXPECT_EQ(encodedPublication(WebPublication{{{"index.html", "Page", std::nullopt}}, std::nullopt}),
              R"({"chapters":[{"path":"index.html","title":"Page"}]})");
    // Keys in any order, null optionals.
    EXPECT_EQ(decodedPublication(R"({"layoutMetadataVersion":null,"chapters":[{"title":"T","path":"p"}]})"),
              (WebPublication{{{"p", "T", std::nullopt}}, std::nullopt}));
}

TEST(WebPublicationTest, MissingOrMistypedRequiredKeysFail) {
    struct Case {
        const char* json;
        json::ErrorKind kind;
    };
    // Optional keys may be absent, but when present they must be right: a version given as the
    // string "1" is a mismatch, and a layout with only a width lacks required keys. The last text
    // is cut off after its opening bracket and is no JSON at all.
    const std::vector<Case> cases{
        {R"({})", json::ErrorKind::keyNotFound},
        {R"({"chapters":[{"title":"T"}]})", json::ErrorKind::keyNotFound},
        {R"({"chapters":[{"path":"p"}]})", json::ErrorKind::keyNotFound},
        {R"({"chapters":{}})", json::ErrorKind::typeMismatch},
        {R"({"chapters":[{"path":3,"title":"T"}]})", json::ErrorKind::typeMismatch},
        {R"({"chapters":[],"layoutMetadataVersion":"1"})", json::ErrorKind::typeMismatch},
        {R"({"chapters":[{"path":"p","title":"T","fixedLayout":{"width":1}}]})", json::ErrorKind::keyNotFound},
        {R"([)", json::ErrorKind::dataCorrupted},
    };
    for (const Case& c : cases) {
        try {
            decodedPublication(c.json);
            ADD_FAILURE() << c.json << " decoded";
        } catch (const json::Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json;
        }
    }
}

// Treats the temporary folder as a library: the index and the EPUB of a book lie where
// loadWebPublication, given only that folder and the id, can find them.
class LoadPublicationTest : public EPUBConversionTest {
protected:
    // The Books folder must exist before a test copies an EPUB into it. A new id for each test
    // gives it file names of its own.
    void SetUp() override {
        id_ = UUID::random();
        fs::create_directories(folder_.path() / "Books");
    }
    fs::path indexFile() const { return publicationIndexFile(folder_.path(), id_); }
    fs::path storedEPUB() const { return folder_.path() / "Books" / (id_.uuidString() + ".epub"); }
    // Uses stat for the nanosecond part of the time, so that a rewrite within the same second is
    // noticed as well.
    timespec modified(const fs::path& path) const {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mtim;
    }
    UUID id_;
};

// An index without a version is brought up to date from the stored EPUB, saved, and left alone
// from then on.
TEST_F(LoadPublicationTest, OlderEPUBIndexIsUpgradedOnce) {
    const fs::path epub =
        testing::zipEPUB(folder_.path() / "work", "fxl", testing::fixedLayoutBook({"p1.xhtml", "p2.xhtml"}, true));
    // The upgrade reads the package again, so the archive must be stored under the book's id, not
    // only in the work folder.
    fs::copy_file(epub, storedEPUB());
    // Written before the layout rules: no version, stale boxes.
    const std::string older =
        R"({"chapters":[{"path":"OEBPS/p1.xhtml","title":"1"},)"
        R"({"path":"OEBPS/p2.xhtml","title":"2","fixedLayout":{"width":1,"height":1,"placement":"left"}},)"
        R"({"path":"OEBPS/gone.xhtml","title":"3"}]})";
    writeBytes(indexFile(), toBytes(older));

    const WebPublication upgraded = loadWebPublication(folder_.path(), id_);
    EXPECT_EQ(upgraded.layoutMetadataVersion, 1);
    ASSERT_EQ(upgraded.chapters.size(), 3u);
    EXPECT_EQ(upgraded.chapters[0].fixedLayout, (FixedPageLayout{1200, 1600, PagePlacement::automatic}));
    EXPECT_EQ(upgraded.chapters[1].fixedLayout, (FixedPageLayout{1200, 1600, PagePlacement::automatic}));
    // The spine has two pages and the index three chapters. The third has no counterpart to take a
    // layout from and must neither vanish nor fail the upgrade.
    EXPECT_EQ(upgraded.chapters[2].fixedLayout, std::nullopt);  // beyond the spine: kept
    // Reading the file directly shows that the upgrade was saved and not just returned.
    EXPECT_EQ(readPublicationIndex(indexFile()), upgraded);

    const Bytes written = files::readFile(indexFile());
    const timespec before = modified(indexFile());
    const auto inode = fs::status(indexFile()).permissions();
    EXPECT_EQ(loadWebPublication(folder_.path(), id_), upgraded);
    // Equal bytes alone would not rule out a rewrite with the same content; the unchanged
    // modification time does that.
    EXPECT_EQ(files::readFile(indexFile()), written);
    const timespec after = modified(indexFile());
    EXPECT_EQ(before.tv_sec, after.tv_sec);
    EXPECT_EQ(before.tv_nsec, after.tv_nsec);
    EXPECT_EQ(fs::status(indexFile()).permissions(), inode);
}

TEST_F(LoadPublicationTest, OtherBooksAreAnsweredAsTheyAre) {
    // No EPUB is stored for this id at first, so there is nothing to upgrade from, and the missing
    // version is no reason to touch the index.
    const std::string html = R"({"chapters":[{"path":"index.html","title":"Page"}]})";
    writeBytes(indexFile(), toBytes(html));
    const timespec before = modified(indexFile());
    EXPECT_EQ(loadWebPublication(folder_.path(), id_), (WebPublication{{{"index.html", "Page", std::nullopt}}, {}}));
    EXPECT_EQ(files::readFile(indexFile()), toBytes(html));
    EXPECT_EQ(modified(indexFile()).tv_nsec, before.tv_nsec);

    // An EPUB whose container no longer names a package keeps its index unchanged too.
    writeBytes(storedEPUB(), test_support::zip::storedZIP({{"mimetype", "application/epub+zip"}}));
    EXPECT_EQ(loadWebPublication(folder_.path(), id_).layoutMetadataVersion, std::nullopt);
    EXPECT_EQ(files::readFile(indexFile()), toBytes(html));

    // Errors pass on.
    writeBytes(indexFile(), toBytes("{"));
    EXPECT_THROW(loadWebPublication(folder_.path(), id_), json::Error);
    fs::remove(indexFile());
    EXPECT_THROW(loadWebPublication(folder_.path(), id_), std::system_error);
}

// ---- Real books ----------------------------------------------------------------------------

TEST_F(EPUBConversionTest, PublicSampleBooksConvert) {
    const std::optional<fs::path> corpus = test_support::corpusFolder("epub");
    // The samples are not needed for the other tests, so their absence skips this one instead of
    // failing it.
    if (!corpus) GTEST_SKIP() << "no corpus";
    int converted = 0;
    int withCovers = 0;
    for (const auto& entry : fs::directory_iterator(*corpus / "idpf-samples")) {
        if (entry.path().extension() != ".epub") continue;
        SCOPED_TRACE(entry.path().filename().string());
        // A new record for each file, so that the title check below can't be satisfied by a title
        // left over from the book before.
        book_ = Book::create(UUID::random(), "name", "", 1, {}, BookFormat::epub, "name.epub");
        const std::vector<WebPublication::Chapter> chapters = convertFile(entry.path());
        ASSERT_FALSE(chapters.empty());
        for (const WebPublication::Chapter& chapter : chapters) {
            // The path in the chapter list must name a file that was really written to the book
            // folder.
            EXPECT_TRUE(fs::is_regular_file(bookFolder() / chapter.path)) << chapter.path;
            EXPECT_FALSE(chapter.title.empty());
        }
        EXPECT_NE(book_.title, "name");
        if (entry.path().filename() == "haruko-html-jpeg.epub") {
            // Right to left, pre-paginated, its first page placed left: a single cover page.
            EXPECT_EQ(book_.readingDirection, ReadingDirection::rightToLeft);
            EXPECT_TRUE(book_.coverIsSinglePage);
            // The layout matches the rule for the single cover page: in a right-to-left book, a
            // first page on the left stands alone and the second one opens on the right.
            EXPECT_EQ(chapters[0].fixedLayout, (FixedPageLayout{600, 837, PagePlacement::left}));
            EXPECT_EQ(chapters[1].fixedLayout->placement, PagePlacement::right);
            EXPECT_TRUE(installed_.empty());  // its package names no cover image
        }
        if (entry.path().filename() == "wasteland-woff-obf.epub") {
            // Its fonts obfuscated with its identifier: read back, they are WOFF files again.
            for (const char* font : {"OldStandard-Regular", "OldStandard-Italic", "OldStandard-Bold"}) {
                const Bytes data = files::readFile(bookFolder() / "EPUB" / (std::string(font) + ".obf.woff"));
                // The first four bytes are the WOFF signature, and they lie in the scrambled part,
                // so they are readable only if the right key was derived and applied.
                EXPECT_EQ(asText(ByteView(data).first(4)), "wOFF") << font;
                // XOR keeps the length, so the file must be exactly as long as its entry in the
                // archive.
                EXPECT_EQ(data.size(), BookArchive::openArchive(entry.path())
                                           .archiveEntry("EPUB/" + std::string(font) + ".obf.woff")
                                           ->size);
            }
        }
        if (entry.path().filename() == "accessible_epub_3.epub") {
            EXPECT_EQ(reduced_.at(0), files::readFile(bookFolder() / "EPUB/covers/9781449328030_lrg.jpg"));
        }
        withCovers += installed_.empty() ? 0 : 1;
        // The recording lists collect across conversions. Left uncleared, one cover would be
        // counted for each book that follows.
        installed_.clear();
        reduced_.clear();
        ++converted;
    }
    // Lower bounds instead of exact counts, so samples may be added. They guard against an almost
    // empty folder, where the loop would check next to nothing and still pass.
    EXPECT_GT(converted, 10);
    EXPECT_GT(withCovers, 8);
}

}  // namespace
}  // namespace quillary::document_import
