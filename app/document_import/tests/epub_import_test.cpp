// EPUB books imported through LibraryFileWorker::importBook into a temporary library, with the
// real EPUB conversion, cover encoding and index, and read back through loadPublication.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/tests/epub_builder.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::FixedPageLayout;
using catalog::PagePlacement;
using catalog::ReadingDirection;
using testing::EPUBFiles;
using testing::runTask;
using testing::TemporaryFolder;

// EPUBFiles holds entry contents as strings, so picture bytes pass through here before they go
// into an archive, and index files read from disk pass through here to be compared with
// encodedPublication.
std::string text(const Bytes& bytes) { return std::string(asText(bytes)); }

// A smooth JPEG picture, as cover photographs mostly are (quick to reduce).
Bytes coverPicture(std::int64_t width, std::int64_t height) {
    // Quality 0.85 and a smooth gradient are enough because the tests look only at a cover's size
    // or presence, not at its pixels.
    return ImageEncoder::standard().encode(testing::gradientOf(width, height), EncodedImageType::jpeg, 0.85).value();
}

// A folder that does not exist gives the same empty list as an empty one, so a caller need not
// know whether the import ever created it; without the check the iterator would throw. The walk is
// recursive and lists directories too, so even an empty folder left behind shows up.
std::vector<std::string> folderListing(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    return names;
}

// ページ with its voiced mark composed (NFC) and apart (NFD); カバー likewise.
const std::string pageNFC = "\xE3\x83\x9A\xE3\x83\xBC\xE3\x82\xB8";
// The first letter shows the difference: E3 83 9A in pageNFC is here E3 83 98 followed by the
// combining mark E3 82 9A. Both strings read the same, but this one has 12 bytes against 9, so a
// plain byte comparison of the two names fails.
const std::string pageNFD = "\xE3\x83\x98\xE3\x82\x9A\xE3\x83\xBC\xE3\x82\xB8";
const std::string coverNFC = "\xE3\x82\xAB\xE3\x83\x90\xE3\x83\xBC";
// Here the second letter differs: E3 83 90 becomes E3 83 8F followed by E3 82 99.
const std::string coverNFD = "\xE3\x82\xAB\xE3\x83\x8F\xE3\x82\x99\xE3\x83\xBC";

// A Japanese manga-style book: pre-paginated, right to left, its first page placed right; the
// package names its files in NFC, the archive holds them in NFD.
EPUBFiles japaneseFixedLayoutBook(const Bytes& cover) {
    // The width and height here are where the 1448 by 2048 of each expected FixedPageLayout comes
    // from; the cover picture that the test passes in has a different size, 724 by 1024.
    const std::string viewport = R"(<meta name="viewport" content="width=1448, height=2048"/>)";
    // The title is left empty, so the index has to name these chapters by their position, "1" to
    // "3". The image link uses the NFC name although the archive entry below is NFD, as the
    // package does for its own links.
    auto page = [&](int number) {
        return testing::chapterDocument(
            "", viewport, "<img src=\"../Images/" + coverNFC + ".jpg\" alt=\"" + std::to_string(number) + "\"/>");
    };
    // Hrefs in the package are relative to its own folder, so "Text/..." stands for
    // "item/Text/...". The placements are spelled both ways on purpose: pages 1 and 2 use plain
    // page-spread-right and page-spread-left, page 3 the prefixed rendition:page-spread-center.
    return {
        {"META-INF/container.xml", testing::containerDocument("item/standard.opf")},
        {"item/standard.opf",
         R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<package xmlns="http://www.idpf.org/2007/opf" version="3.0" xml:lang="ja" prefix="rendition: http://www.idpf.org/vocab/rendition/#">)"
         R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)"
         "<dc:title>\xE6\x9C\x88\xE3\x81\xAE\xE5\xA4\x9C</dc:title>"  // 月の夜
         "<dc:creator>\xE5\xB1\xB1\xE7\x94\xB0</dc:creator>"          // 山田
         R"(<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">landscape</meta>)"
         "</metadata><manifest>"
         "<item id=\"cover\" href=\"Images/" +
             coverNFC +
             ".jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>"
             "<item id=\"p1\" href=\"Text/" +
             pageNFC +
             "-1.xhtml\" media-type=\"application/xhtml+xml\"/>"
             "<item id=\"p2\" href=\"Text/" +
             pageNFC +
             "-2.xhtml\" media-type=\"application/xhtml+xml\"/>"
             "<item id=\"p3\" href=\"Text/" +
             pageNFC +
             "-3.xhtml\" media-type=\"application/xhtml+xml\"/>"
             R"(</manifest><spine page-progression-direction="rtl">)"
             R"(<itemref idref="p1" properties="page-spread-right"/><itemref idref="p2" properties="page-spread-left"/>)"
             R"(<itemref idref="p3" properties="rendition:page-spread-center"/></spine></package>)"},
        {"item/Text/" + pageNFD + "-1.xhtml", page(1)},
        {"item/Text/" + pageNFD + "-2.xhtml", page(2)},
        {"item/Text/" + pageNFD + "-3.xhtml", page(3)},
        {"item/Images/" + coverNFD + ".jpg", text(cover)},
    };
}

// An EPUB 2 book: an NCX, an OPF 2.0 package with a guide, and a cover named only by a meta
// element, which is not read.
EPUBFiles epub2Book(const Bytes& cover) {
    // "cover-image" is only an item's id here, not a properties value as in the Japanese book.
    // Chapter 1 has a line break and spaces around its title, an escaped ampersand, and a &nbsp;
    // in its body, which XML does not predefine, so reading its title has to cope with all three.
    return {
        {"META-INF/container.xml", testing::containerDocument("OPS/book.opf")},
        {"OPS/book.opf",
         R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<package xmlns="http://www.idpf.org/2007/opf" unique-identifier="id" version="2.0">)"
         R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">)"
         R"(<dc:title>Old   Tales</dc:title><dc:creator opf:role="aut">Anne Writer</dc:creator>)"
         R"(<dc:identifier id="id">urn:uuid:1</dc:identifier><meta name="cover" content="cover-image"/></metadata>)"
         R"(<manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)"
         R"(<item id="cover-image" href="images/cover.jpg" media-type="image/jpeg"/>)"
         R"(<item id="css" href="style.css" media-type="text/css"/>)"
         R"(<item id="ch1" href="chapter1.html" media-type="application/xhtml+xml"/>)"
         R"(<item id="ch2" href="chapter2.html" media-type="application/xhtml+xml"/></manifest>)"
         R"(<spine toc="ncx"><itemref idref="ch1"/><itemref idref="ch2" linear="yes"/></spine>)"
         R"(<guide><reference type="text" title="Start" href="chapter1.html"/></guide></package>)"},
        {"OPS/toc.ncx", R"(<?xml version="1.0"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap/></ncx>)"},
        {"OPS/style.css", "p { text-indent: 1em }"},
        {"OPS/chapter1.html",
         R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">)"
         R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><title>  The First &amp; Best
 </title></head><body><p>Once&nbsp;upon</p></body></html>)"},
        {"OPS/chapter2.html", testing::chapterDocument("The Second")},
        {"OPS/images/cover.jpg", text(cover)},
    };
}

// Drives one LibraryFileWorker over a library inside a temporary folder. GoogleTest builds a new
// fixture for each test, so tests share no library, but the cases looped over within one test do.
// Worker calls go through runTask with main_, which hands back the result or lets the import's
// exception out to the caller.
class EPUBImportTest : public ::testing::Test {
protected:
    // The default id is random, so repeated imports in one test count as separate books and do not
    // land on each other's files.
    ImportedBook import(const fs::path& source, const UUID& id = UUID::random()) {
        return runTask(main_, worker_.importBook(source, std::nullopt, id));
    }
    // Catches only ImportFailure; an exception of another type escapes and fails the test by
    // itself.
    ImportFailure::Kind failure(const fs::path& source) {
        try {
            import(source);
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        // Reached only when the import succeeded. The kind returned next is one that no case
        // expects, so the caller's comparison fails as well as this line.
        ADD_FAILURE() << "imported " << source;
        return ImportFailure::Kind::iWorkPackage;
    }
    // Goes through the worker and not straight to the index file, since loading may also upgrade
    // and rewrite an older index.
    WebPublication load(const UUID& id) { return runTask(main_, worker_.loadPublication(id)); }
    // Zips the files under "work" and copies the result to "picked" under the wanted name, because
    // the name is part of what is tested: book.fileName must come out as "My Novel.epub".
    fs::path picked(const std::string& name, const EPUBFiles& files) {
        const fs::path zipped = testing::zipEPUB(folder_.path() / "work", "book", files);
        const fs::path path = folder_.path() / "picked" / name;
        fs::create_directories(path.parent_path());
        // Overwriting is needed because RefusedBooksLeaveNothing picks "refused.epub" once per
        // case; without it the second copy would throw.
        fs::copy_file(zipped, path, fs::copy_options::overwrite_existing);
        return path;
    }
    // Checks both places an import writes to: Books, for the stored EPUB, and Covers.
    void expectNothingLeft() {
        EXPECT_EQ(folderListing(root_ / "Books"), std::vector<std::string>{});
        EXPECT_EQ(folderListing(root_ / "Covers"), std::vector<std::string>{});
    }

    // The order of these members matters. root_ and defaults_ take their paths from folder_, and
    // worker_ is built from the four members before it, so it must be declared last; it is then
    // also destroyed first, while they still exist.
    TemporaryFolder folder_;
    const fs::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<RecordingDocumentServices> services_ = std::make_shared<RecordingDocumentServices>();
    ManualExecutor main_;
    LibraryFileWorker worker_{root_, services_, defaults_, main_};
};

TEST_F(EPUBImportTest, EPUB3BookImportsWithItsCoverAndIndex) {
    // The space in "ch 1.xhtml" must survive in the index path and in the unpacked file's name.
    // The second title is empty, so that chapter is expected to be called "2", after its position.
    EPUBFiles files = testing::epub3Book({"Text/ch 1.xhtml", "Text/ch2.xhtml"}, {"Chapter One", ""});
    files.emplace_back("OEBPS/Images/cover.jpg", text(coverPicture(1500, 2000)));
    const fs::path source = picked("My Novel.epub", files);
    const Book book = import(source).book;

    EXPECT_EQ(book.format, BookFormat::epub);
    EXPECT_EQ(book.title, "A Book");
    EXPECT_EQ(book.author, "An Author");
    EXPECT_EQ(book.fileName, "My Novel.epub");
    EXPECT_EQ(book.pageCount, 2);
    EXPECT_EQ(book.readingDirection, ReadingDirection::leftToRight);
    EXPECT_TRUE(book.coverIsSinglePage);
    // The stored copy must match the picked file byte for byte, while the book folder holds the
    // unpacked entries under their archive paths.
    EXPECT_EQ(files::readFile(root_ / "Books" / (book.id.uuidString() + ".epub")), files::readFile(source));
    EXPECT_EQ(files::readFile(worker_.bookFolder(book.id) / "OEBPS/Text/ch 1.xhtml"),
              toBytes(testing::contentOf(files, "OEBPS/Text/ch 1.xhtml")));

    // Neither page has a fixed layout, hence the two nullopt values.
    const WebPublication expected{
        {{"OEBPS/Text/ch 1.xhtml", "Chapter One", std::nullopt}, {"OEBPS/Text/ch2.xhtml", "2", std::nullopt}}, 1};
    // Compares the file's exact text first and the loaded value second, so a mistake in writing is
    // told apart from one in reading.
    EXPECT_EQ(text(files::readFile(publicationIndexFile(root_, book.id))), encodedPublication(expected));
    EXPECT_EQ(load(book.id), expected);

    const std::optional<ImageFileInfo> cover = images::inspect(files::readFile(worker_.thumbnailFile(book.id)));
    ASSERT_TRUE(cover);
    // The picture went in at 1500 by 2000, so the longer side, the height, is the one that the
    // limit has to hold.
    EXPECT_LE(std::max(cover->storedSize.width, cover->storedSize.height), LibraryFileWorker::coverPixelLimit);
}

TEST_F(EPUBImportTest, EPUB2BookImports) {
    const Book book = import(picked("tales.epub", epub2Book(coverPicture(300, 400)))).book;
    EXPECT_EQ(book.title, "Old   Tales");
    EXPECT_EQ(book.author, "Anne Writer");
    EXPECT_EQ(book.pageCount, 2);
    // The chapter title loses its outer white space and its &amp; becomes "&", whereas the book
    // title above keeps its three inner spaces.
    EXPECT_EQ(load(book.id), (WebPublication{{{"OPS/chapter1.html", "The First & Best", std::nullopt},
                                              {"OPS/chapter2.html", "The Second", std::nullopt}},
                                             1}));
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(book.id)));  // no cover-image item
    // The NCX is not in the spine, yet it is unpacked: the book folder receives more than the
    // chapters.
    EXPECT_TRUE(fs::exists(worker_.bookFolder(book.id) / "OPS/toc.ncx"));
}

TEST_F(EPUBImportTest, JapaneseFixedLayoutBookWithNamesInBothForms) {
    const fs::path source = picked("manga.epub", japaneseFixedLayoutBook(coverPicture(724, 1024)));
    const Book book = import(source).book;
    EXPECT_EQ(book.title, "\xE6\x9C\x88\xE3\x81\xAE\xE5\xA4\x9C");
    EXPECT_EQ(book.readingDirection, ReadingDirection::rightToLeft);
    EXPECT_FALSE(book.coverIsSinglePage);  // the first page opens a spread on the right
    EXPECT_EQ(book.pageCount, 3);
    ASSERT_TRUE(fs::exists(worker_.thumbnailFile(book.id)));

    // Index paths follow the package's NFC spelling, not the archive's NFD one.
    const WebPublication expected{
        {{"item/Text/" + pageNFC + "-1.xhtml", "1", FixedPageLayout{1448, 2048, PagePlacement::right}},
         {"item/Text/" + pageNFC + "-2.xhtml", "2", FixedPageLayout{1448, 2048, PagePlacement::left}},
         {"item/Text/" + pageNFC + "-3.xhtml", "3", FixedPageLayout{1448, 2048, PagePlacement::center}}},
        1};
    EXPECT_EQ(load(book.id), expected);
    // Where the file system compares names byte for byte, this holds only if the entries were
    // written out under their NFC names.
    for (const WebPublication::Chapter& chapter : expected.chapters)
        EXPECT_TRUE(fs::is_regular_file(worker_.bookFolder(book.id) / chapter.path)) << chapter.path;
    EXPECT_TRUE(fs::is_regular_file(worker_.bookFolder(book.id) / ("item/Images/" + coverNFC + ".jpg")));

    // The same index as an older version wrote it: upgraded from the stored EPUB, whose names
    // are NFD, to the same layouts.
    const fs::path index = publicationIndexFile(root_, book.id);
    // Takes away the version and each chapter's layout but keeps paths and titles, then replaces
    // the stored index, so the next load has to find the layouts again.
    WebPublication older = expected;
    older.layoutMetadataVersion.reset();
    for (auto& chapter : older.chapters) chapter.fixedLayout.reset();
    files::writeFileAtomically(index, asBytes(encodedPublication(older)));
    EXPECT_EQ(load(book.id), expected);
    // The upgrade must also be written back, not just returned by the load.
    EXPECT_EQ(text(files::readFile(index)), encodedPublication(expected));
}

TEST_F(EPUBImportTest, RefusedBooksLeaveNothing) {
    struct Case {
        const char* label;
        // Each change alters one thing in an otherwise valid book, so the failure can be put down
        // to that change alone.
        std::function<void(EPUBFiles&)> change;
        ImportFailure::Kind expected;
    };
    const std::string opf = "OEBPS/content.opf";
    // The changes match literal text of the package that epub3Book writes, such as the ids c0 and
    // c1, so they must follow any change there. Note that an encryption manifest is refused by its
    // presence, even with nothing listed in it, and that the image case names an item that does
    // exist but is no chapter document.
    const std::vector<Case> cases{
        {"encryption manifest", [](EPUBFiles& f) { f.emplace_back("META-INF/encryption.xml", "<encryption/>"); },
         ImportFailure::Kind::encryptedBook},
        {"href naming no entry",
         [&](EPUBFiles& f) { testing::replaceIn(f, opf, "href=\"b.xhtml\"", "href=\"missing.xhtml\""); },
         ImportFailure::Kind::invalidArchive},
        {"spine id of an image item",
         [&](EPUBFiles& f) { testing::replaceIn(f, opf, "<itemref idref=\"c1\"/>", "<itemref idref=\"cover\"/>"); },
         ImportFailure::Kind::invalidArchive},
        {"empty spine",
         [&](EPUBFiles& f) { testing::replaceIn(f, opf, "<itemref idref=\"c0\"/><itemref idref=\"c1\"/>", ""); },
         ImportFailure::Kind::invalidArchive},
        {"broken package", [&](EPUBFiles& f) { testing::replaceIn(f, opf, "<manifest>", "<manifest"); },
         ImportFailure::Kind::invalidArchive},
    };
    for (const Case& c : cases) {
        EPUBFiles files = testing::epub3Book({"a.xhtml", "b.xhtml"}, {"A", "B"});
        // With an empty spine the cover is installed before the failure, and must go too.
        files.emplace_back("OEBPS/Images/cover.jpg", text(coverPicture(100, 150)));
        c.change(files);
        const fs::path source = picked("refused.epub", files);
        // Read before the import, so that the last check can show a refused import neither changed
        // nor removed the user's own file.
        const Bytes before = files::readFile(source);
        EXPECT_EQ(failure(source), c.expected) << c.label;
        expectNothingLeft();
        EXPECT_EQ(files::readFile(source), before);
    }
}

}  // namespace
}  // namespace quillary::document_import
