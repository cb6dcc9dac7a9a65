// Imports through LibraryFileWorker::importBook on real files in a temporary library: the dispatch
// by extension, the general path with a conversion stand-in, picked links and comic archives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/tests/import_fixture.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "base/testing/zip_builder.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
namespace zip = test_support::zip;
using catalog::Book;
using catalog::BookFormat;
using testing::encodedPicture;
using testing::listing;
using testing::plainPDF;
using testing::runTask;
using testing::TemporaryFolder;
using testing::writeBytes;

// Archive entries carry their content as text, so encoded pictures pass through here before they
// go into a comic.
std::string entryText(const Bytes& bytes) { return std::string(asText(bytes)); }

// The fixture gives each test its own temporary library and a worker whose document services are
// recorded. A test places a source file with picked or comic, runs import or failure on it, then
// inspects the library folders, the returned book and the recorded calls.
class BookImportTest : public ::testing::Test {
public:  // the failure cases arrange through the fixture
    ImportedBook import(const fs::path& source, std::optional<UUID> collection = std::nullopt,
                        std::optional<UUID> id = std::nullopt) {
        // runTask drives the import on main_ until it ends, then returns the book or lets the
        // exception through. Tests pass their own id when they must know the book's paths before
        // the import starts.
        return runTask(main_, worker_.importBook(source, collection, id.value_or(UUID::random())));
    }
    // The failure's case; the test fails when the import succeeds or fails otherwise.
    ImportFailure::Kind failure(const fs::path& source, const UUID& id = UUID::random()) {
        // Only ImportFailure is translated into a kind. Another exception type leaves this method
        // and fails the test through GoogleTest.
        try {
            import(source, std::nullopt, id);
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        ADD_FAILURE() << "imported " << source;
        // A value must be returned after the recorded failure. No test here expects this kind, so
        // a comparison with it fails as well.
        return ImportFailure::Kind::iWorkPackage;
    }
    // The name may contain a folder, as in outside/story.txt, and writing the same name again
    // replaces the earlier content, which the looping tests rely on.
    fs::path picked(const std::string& name, const Bytes& content) {
        const fs::path path = folder_.path() / "picked" / name;
        writeBytes(path, content);
        return path;
    }
    fs::path comic(const std::string& name, const zip::Entries& entries) {
        return picked(name, zip::storedZIP(entries));
    }
    // Nothing of any book is left in the library.
    void expectNothingLeft() {
        for (const char* folder : {"Books", "Covers"}) {
            // The listing includes files inside subfolders, so a leftover such as source.cbz
            // within a book folder is noticed too. This check suits only tests in which no book
            // was imported successfully before.
            EXPECT_EQ(listing(root_ / folder), std::vector<std::string>{}) << folder;
        }
    }
    // A conversion stand-in that writes into the book folder and a cover, like a real one.
    void convertingInto(std::vector<WebPublication::Chapter> chapters, std::string title = {}) {
        // Chapters and title are captured by value because the function runs later, during an
        // import, when the arguments of convertingInto are gone.
        services_->onConvertPublication = [chapters, title](LibraryFileWorker& worker, const PublicationConversion& c,
                                                            Book& book) {
            // Both files are written before the chapters are returned, so a failure in a later
            // step has a book folder and a cover to clean up.
            writeBytes(c.bookFolder / "index.html", toBytes("<p>converted</p>"));
            writeBytes(worker.thumbnailFile(book.id), toBytes("cover"));
            // An empty title leaves the one the import has already given the book, which is how
            // the page.htm test sees the name of its file.
            if (!title.empty()) book.title = title;
            return chapters;
        };
        services_->onStorePublication = [this](const fs::path& root, UUID id, const WebPublication& publication) {
            // The publication is kept so a test can compare what the import passed on with the
            // chapters the converter returned.
            stored_ = publication;
            writeBytes(root / "Books" / (id.uuidString() + ".index.json"), toBytes("{}"));
        };
    }

    // The declaration order matters, since members are built from top to bottom: root_ and
    // defaults_ need folder_, and worker_ needs root_, services_, defaults_ and main_. Destruction
    // runs in reverse, so the worker goes before the things it was given.
    TemporaryFolder folder_;
    const fs::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<RecordingDocumentServices> services_ = std::make_shared<RecordingDocumentServices>();
    ManualExecutor main_;
    LibraryFileWorker worker_{root_, services_, defaults_, main_};
    std::optional<WebPublication> stored_;
};

// ---- Dispatch -------------------------------------------------------------------------------------

TEST_F(BookImportTest, TheLowerCasedExtensionPicksTheImport) {
    // book.PDF is a PDF: copied and checked, never handed to a converter.
    const ImportedBook pdf = import(picked("book.PDF", plainPDF(2)));
    EXPECT_EQ(pdf.book.format, BookFormat::pdf);
    EXPECT_EQ(pdf.book.pageCount, 2);
    EXPECT_TRUE(fs::exists(root_ / "Books" / (pdf.book.id.uuidString() + ".pdf")));
    EXPECT_EQ(services_->callCount("convertPublication"), 0u);

    // No format, or one whose import has not come yet: nothing is written or left.
    for (const char* name : {"archive.zip", "noextension", "book.pdf.bak", "book.", ".pdf", "book.pdf "}) {
        // These names probe the edges of finding an extension. For book.pdf.bak only the last part
        // counts, .pdf alone is a hidden file's name with no extension under std::filesystem, and
        // the last name ends in a space, which makes its extension differ from .pdf.
        SCOPED_TRACE(name);
        EXPECT_EQ(failure(picked(name, toBytes("data"))), ImportFailure::Kind::unsupportedFormat);
    }
    EXPECT_EQ(services_->callCount("convertPublication"), 0u);

    // Text formats go through the conversion; a conversion that fails is cleaned up.
    const UUID id = UUID::random();
    // The length is given explicitly with the bytes. The first one, 0x80, cannot begin a UTF-8
    // character, so the content is not UTF-8 text.
    EXPECT_EQ(failure(picked("Notes.md", toBytes(std::string("\x80\xFF\xFE\x81", 4))), id),
              ImportFailure::Kind::invalidText);
    EXPECT_EQ(services_->callCount("convertPublication"), 1u);
    // The PDF imported at the start must survive the cleanup of the failed book, so the listing is
    // compared with that one file instead of with nothing.
    EXPECT_EQ(listing(root_ / "Books"), std::vector<std::string>{pdf.book.id.uuidString() + ".pdf"});
}

TEST_F(BookImportTest, TheGeneralPathStoresTheCopyAndTheConvertedPublication) {
    convertingInto({{"index.html", "Chapter", std::nullopt}});
    const UUID collection = UUID::random();
    const fs::path source = picked("page.htm", toBytes("<html>page</html>"));
    const ImportedBook imported = import(source, collection);
    const Book& book = imported.book;
    EXPECT_EQ(book.format, BookFormat::html);
    // The title comes from the picked name without its extension, while fileName below keeps the
    // whole name.
    EXPECT_EQ(book.title, "page");
    EXPECT_EQ(book.author, "");
    EXPECT_EQ(book.fileName, "page.htm");
    EXPECT_EQ(book.shelfIDs, std::set<UUID>{collection});
    EXPECT_EQ(book.pageCount, 1);
    // A source ending in .htm is stored under .html, so the stored extension follows the format
    // and not the picked name. The bytes stay as they were.
    EXPECT_EQ(files::readFile(root_ / "Books" / (book.id.uuidString() + ".html")), files::readFile(source));
    EXPECT_EQ(stored_, (WebPublication{{{"index.html", "Chapter", std::nullopt}}, 1}));

    // notes.text is stored as .txt; an EPUB counts its chapters; a converter may set the title.
    convertingInto({{"a.xhtml", "1", std::nullopt}, {"b.xhtml", "2", std::nullopt}, {"c.xhtml", "3", std::nullopt}},
                   "From the package");
    const Book notes = import(picked("notes.text", toBytes("text"))).book;
    EXPECT_TRUE(fs::exists(root_ / "Books" / (notes.id.uuidString() + ".txt")));
    EXPECT_EQ(notes.shelfIDs, std::set<UUID>{});
    const Book epub = import(picked("Novel.EPUB", toBytes("epub"))).book;
    EXPECT_EQ(epub.format, BookFormat::epub);
    EXPECT_EQ(epub.pageCount, 3);
    EXPECT_EQ(epub.title, "From the package");
    EXPECT_EQ(epub.fileName, "Novel.EPUB");
}

TEST_F(BookImportTest, AFailureAtAnyStepOfTheGeneralPathLeavesNothing) {
    const Bytes content = toBytes("# Notes");
    // Arrange runs before the import and receives the book's id, so it can put an obstacle at a
    // path the import is about to use. Only the first case sets sourceMissing.
    struct Case {
        const char* name;
        std::function<void(BookImportTest&, const UUID&)> arrange;
        bool sourceMissing = false;
    };
    const Case cases[] = {
        {"the source is missing", [](BookImportTest&, const UUID&) {}, true},
        {"the book folder cannot be made",
         [](BookImportTest& t, const UUID& id) { writeBytes(t.worker_.bookFolder(id), toBytes("in the way")); }},
        {"the conversion fails after writing",
         [](BookImportTest& t, const UUID&) {
             t.convertingInto({});
             auto converting = t.services_->onConvertPublication;
             t.services_->onConvertPublication = [converting](LibraryFileWorker& w, const PublicationConversion& c,
                                                              Book& b) -> std::vector<WebPublication::Chapter> {
                 converting(w, c, b);
                 throw ImportFailure::invalidText();
             };
         }},
        {"the index cannot be written",
         [](BookImportTest& t, const UUID&) {
             t.convertingInto({{"index.html", "Notes", std::nullopt}});
             // The conversion succeeds here and has already written its files, so the failure
             // comes at the very last recorded step and everything before it must be undone.
             t.services_->failNext("storePublication", std::runtime_error("disk full"));
         }},
        {"the task is cancelled during the conversion",
         [](BookImportTest& t, const UUID&) {
             t.convertingInto({});
             auto converting = t.services_->onConvertPublication;
             t.services_->onConvertPublication = [converting](LibraryFileWorker& w, const PublicationConversion& c,
                                                              Book& b) -> std::vector<WebPublication::Chapter> {
                 converting(w, c, b);
                 // Throwing Cancelled from inside the conversion makes the import meet a
                 // cancellation at a fixed point, with no timing involved.
                 throw Cancelled();
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UUID id = UUID::random();
        c.arrange(*this, id);
        const fs::path source = c.sourceMissing ? folder_.path() / "picked" / "gone.md" : picked("notes.md", content);
        // The cases fail with different exception types, so only the fact of a failure is checked
        // here; what matters is the state left behind.
        EXPECT_ANY_THROW(import(source, std::nullopt, id));
        expectNothingLeft();
        if (!c.sourceMissing) {
            EXPECT_EQ(files::readFile(source), content);  // the picked file is never changed
        }
    }

    // Books/ cannot be made: the file system's error, and nothing else is touched.
    TemporaryFolder other;
    // With a plain file at the library's root path, no folder can be created below it, whatever
    // the permissions of the user running the test.
    writeBytes(other.path() / "Library", toBytes("a file where the library should be"));
    LibraryFileWorker blocked(other.path() / "Library", services_, defaults_, main_);
    EXPECT_THROW(runTask(main_, blocked.importBook(picked("a.md", content), std::nullopt, UUID::random())),
                 fs::filesystem_error);
}

TEST_F(BookImportTest, APickedLinkImportsACopyAndAnythingButAFileIsUnsupported) {
    convertingInto({{"index.html", "Story", std::nullopt}});
    const fs::path target = picked("outside/story.txt", toBytes("once upon a time"));
    const fs::path link = folder_.path() / "picked" / "linked.txt";
    fs::create_symlink(target, link);
    const Book book = import(link).book;
    const fs::path stored = root_ / "Books" / (book.id.uuidString() + ".txt");
    // Both checks are needed: is_regular_file follows links, so on its own it would also accept a
    // stored link that points to a file.
    EXPECT_FALSE(fs::is_symlink(stored));
    EXPECT_TRUE(fs::is_regular_file(stored));
    EXPECT_EQ(files::readFile(stored), toBytes("once upon a time"));
    EXPECT_EQ(book.title, "linked");  // named after what was picked
    fs::remove(target);
    EXPECT_TRUE(fs::exists(stored));  // the library never refers back to the picked file

    const fs::path linkToLink = folder_.path() / "picked" / "twice.txt";
    // This link leads to linked.txt, which leads to the story removed above, so the chain no
    // longer ends at a file when it is imported.
    fs::create_symlink(link, linkToLink);
    fs::create_directories(folder_.path() / "picked" / "folder.epub");
    ::mkfifo((folder_.path() / "picked" / "pipe.md").c_str(), 0600);
    // Opening a pipe for reading normally waits for a writer, and none exists here. The import has
    // to refuse it by its file type, or the test would hang instead of failing.
    for (const fs::path& item :
         {linkToLink, folder_.path() / "picked" / "folder.epub", folder_.path() / "picked" / "pipe.md"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(failure(item), ImportFailure::Kind::unsupportedFormat);
    }
    // A PDF link to a folder is refused the same way.
    fs::create_symlink(folder_.path() / "picked" / "folder.epub", folder_.path() / "picked" / "folder.pdf");
    EXPECT_EQ(failure(folder_.path() / "picked" / "folder.pdf"), ImportFailure::Kind::unsupportedFormat);
    // The earlier successful import still has its files in Books, so the check is that nothing
    // carries another book's id.
    for (const std::string& name : listing(root_ / "Books"))
        EXPECT_TRUE(name.starts_with(book.id.uuidString())) << name;
}

// ---- Comic archives -------------------------------------------------------------------------------

// The colour of the middle of a page of the stored PDF.
std::array<int, 3> middleOfPage(const fs::path& pdf, int index) {
    // The index counts from zero. The offset skips half the rows, then half a row, then scales by
    // the bytes per pixel: a picture 30 wide and 40 high with 3 bands gives (20 × 30 + 15) × 3 =
    // 1845. The data must be row by row without padding and have at least three bands.
    const std::optional<Image> image = PDFDocument::open(pdf).page(index)->render(40, 40);
    const Pixels pixels = image->pixels();
    const std::uint8_t* pixel =
        pixels.data.data() + ((pixels.size.height / 2) * pixels.size.width + pixels.size.width / 2) * pixels.bands;
    return {pixel[0], pixel[1], pixel[2]};
}

// Builds a one-colour picture with three bytes per pixel, so the default 60 × 80 takes 14,400
// bytes before encoding. A failed encoding throws from value() instead of handing an empty page to
// the test.
Bytes solid(std::uint8_t red, std::uint8_t green, std::uint8_t blue, EncodedImageType type, std::int64_t width = 60,
            std::int64_t height = 80) {
    Pixels pixels;
    pixels.size = {width, height};
    for (std::int64_t i = 0; i < width * height; ++i) pixels.data.insert(pixels.data.end(), {red, green, blue});
    return ImageEncoder::standard().encode(Image::fromPixels(pixels), type, 0.95).value();
}

TEST_F(BookImportTest, ComicPagesFollowTheirNamesNumerically) {
    const UUID collection = UUID::random();
    // The entries are stored out of order on purpose. Sorted as text, 10.jpg would come before
    // 2.jpg; by number the pages are 1, 2 and 10. The text file and the __MACOSX entry must not
    // count although the latter ends in .jpg, and the upper-case PNG extension must.
    const fs::path source = comic("Issue 1.cbz", {{"10.jpg", entryText(solid(0, 0, 250, EncodedImageType::jpeg))},
                                                  {"notes/readme.txt", "not a page"},
                                                  {"2.jpg", entryText(solid(0, 250, 0, EncodedImageType::jpeg))},
                                                  {"__MACOSX/._2.jpg", "resource fork"},
                                                  {"1.PNG", entryText(solid(250, 0, 0, EncodedImageType::png))}});
    const Book book = import(source, collection).book;
    EXPECT_EQ(book.format, BookFormat::cbz);
    EXPECT_EQ(book.title, "Issue 1");
    EXPECT_EQ(book.fileName, "Issue 1.cbz");
    EXPECT_EQ(book.shelfIDs, std::set<UUID>{collection});
    EXPECT_EQ(book.pageCount, 3);

    const fs::path pdf = root_ / "Books" / (book.id.uuidString() + ".pdf");
    EXPECT_EQ(PDFDocument::open(pdf).pageCount(), 3);
    // Each page has one strong channel of 250, so the channel that is bright tells which picture
    // landed there. The threshold of 200 leaves room for JPEG loss and rendering.
    EXPECT_GT(middleOfPage(pdf, 0)[0], 200);  // 1.PNG
    EXPECT_GT(middleOfPage(pdf, 1)[1], 200);  // 2.jpg
    EXPECT_GT(middleOfPage(pdf, 2)[2], 200);  // 10.jpg
    EXPECT_EQ(PDFDocument::open(pdf).page(0)->size(), (PageSize{60, 80}));
    // The comic is kept unchanged in the book folder beside the PDF made from it, and the listing
    // below confirms that Books holds nothing else.
    EXPECT_EQ(files::readFile(worker_.bookFolder(book.id) / "source.cbz"), files::readFile(source));
    EXPECT_EQ(listing(root_ / "Books"), (std::vector<std::string>{book.id.uuidString(), book.id.uuidString() + ".pdf",
                                                                  book.id.uuidString() + "/source.cbz"}));
    const std::optional<ImageFileInfo> cover = images::inspect(files::readFile(worker_.thumbnailFile(book.id)));
    ASSERT_TRUE(cover);
    // The 60 × 80 page is enlarged 16 times on both sides, which gives 960 × 1280 and keeps its
    // proportions.
    EXPECT_EQ(cover->storedSize, (PixelSize{960, 1280}));  // the first page's picture
    // Comics become a PDF, so no publication index is stored for them.
    EXPECT_EQ(services_->callCount("storePublication"), 0u);
}

TEST_F(BookImportTest, JPEGPagesAreEmbeddedAsTheyAreAndTurnedPhotosStandUp) {
    const Bytes photo = encodedPicture(3000, 2000);
    // The data is PNG although the entry is called b.webp. The page is still accepted, so the name
    // selects the entry but does not decide how its picture is decoded.
    const Bytes webp = encodedPicture(300, 200, EncodedImageType::png);
    const Book book = import(comic("photos.cbz", {{"a.jpeg", entryText(photo)}, {"b.webp", entryText(webp)}})).book;
    const Bytes pdf = files::readFile(root_ / "Books" / (book.id.uuidString() + ".pdf"));
    // The JPEG's bytes appear whole in the PDF.
    EXPECT_NE(std::search(pdf.begin(), pdf.end(), photo.begin(), photo.end()), pdf.end());
    // The 3000 × 2000 photo gets a page scaled by 0.48, to 1440 × 960, while the 300 × 200 picture
    // keeps its size. Each open receives a copy, so the bytes remain for the next one.
    EXPECT_EQ(PDFDocument::open(Bytes(pdf)).page(0)->size(), (PageSize{1440, 960}));
    EXPECT_EQ(PDFDocument::open(Bytes(pdf)).page(1)->size(), (PageSize{300, 200}));
}

TEST_F(BookImportTest, ComicArchivesWithoutUsablePagesFailAndLeaveNothing) {
    // Cutting the file to two thirds keeps the PNG header with its 400 × 400 size but loses the
    // end of the pixel data, so looking at the header alone would not reveal the damage.
    Bytes truncated = solid(10, 10, 10, EncodedImageType::png, 400, 400);
    truncated.resize(truncated.size() * 2 / 3);
    // A page that claims 65,535 × 65,535 pixels in a few bytes.
    const Bytes bomb = testing::pngClaiming(solid(1, 2, 3, EncodedImageType::png, 4, 4), 65'535, 65'535);
    struct Case {
        const char* name;
        zip::Entries entries;
        ImportFailure::Kind expected;
    };
    // This sound picture comes first in the mixed cases, showing that one good page does not
    // rescue an archive with a bad one after it.
    const std::string jpeg = entryText(solid(9, 9, 9, EncodedImageType::jpeg));
    const Case cases[] = {
        {"GIF and TIFF only",
         {{"1.gif", "GIF89a"}, {"2.tiff", "II*"}, {"3.tif", "MM"}},
         ImportFailure::Kind::invalidArchive},
        {"no entries of pages", {{"ComicInfo.xml", "<ComicInfo/>"}}, ImportFailure::Kind::invalidArchive},
        {"a page that is no image", {{"1.jpg", jpeg}, {"2.jpg", "not a picture"}}, ImportFailure::Kind::invalidArchive},
        {"a page cut short", {{"1.jpg", jpeg}, {"2.png", entryText(truncated)}}, ImportFailure::Kind::invalidArchive},
        {"a bomb page", {{"1.jpg", jpeg}, {"2.png", entryText(bomb)}}, ImportFailure::Kind::archiveTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = comic("broken.cbz", c.entries);
        EXPECT_EQ(failure(source), c.expected);
        expectNothingLeft();
    }
    // The content begins with the letters PK, like a real archive, but has no archive structure
    // behind them, so a check of the first two bytes would not be enough.
    EXPECT_EQ(failure(picked("not-a-zip.cbz", toBytes("PK but not really"))), ImportFailure::Kind::invalidArchive);
    expectNothingLeft();
}

// The import the page hook cancels, and the pages it saw.
TaskHandle<ImportedBook>* cancelledImport = nullptr;
// The page hook captures nothing, so it reaches the import's handle and reports its count through
// these namespace-level variables.
std::int64_t pagesSeen = 0;

TEST_F(BookImportTest, CancellingBetweenPagesCleansUp) {
    const std::string jpeg = entryText(solid(9, 9, 9, EncodedImageType::jpeg));
    const fs::path source = comic("long.cbz", {{"1.jpg", jpeg}, {"2.jpg", jpeg}, {"3.jpg", jpeg}, {"4.jpg", jpeg}});
    auto handle = spawn(main_, worker_.importBook(source, std::nullopt, UUID::random()));
    // The pointer is set before the hook is installed and main_ is run, because the hook
    // dereferences it on the second page.
    cancelledImport = &handle;
    test_hooks::setComicPageHook([](std::int64_t pages) {
        pagesSeen = pages;
        // Cancelling at the second of four pages leaves two unprocessed, so an import that ignored
        // the request would report a count above 2.
        if (pages == 2) cancelledImport->cancel();
    });
    main_.runUntil([&] { return handle.isDone(); });
    // The hook is global and would outlast this test. Left in place, it would reach for the local
    // handle through cancelledImport after that handle is gone.
    test_hooks::setComicPageHook(nullptr);
    // The cancellation surfaces only when the result is asked for; runUntil just waits for the
    // task to be done.
    EXPECT_THROW(handle.result(), Cancelled);
    EXPECT_EQ(pagesSeen, 2);  // stopped before the third page
    expectNothingLeft();
    // Cleanup covers the library alone, so the picked comic must still be where it was.
    EXPECT_TRUE(fs::exists(source));
}

}  // namespace
}  // namespace quillary::document_import
