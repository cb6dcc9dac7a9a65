// Imports that keep the picked file, on real files in a temporary library: the guarded copy,
// image books of every image type written at test time through libvips, and office and iWork
// documents (the LibreOffice fixtures beside this file, ZIPs made here).

#include "base/testing/source_paths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/presentation_contents.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/document_import/tests/import_fixture.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "base/testing/zip_builder.h"
#include "core/formats/book_format.h"
#include "platform/file_types/file_types.h"
#include "platform/pdf/pdf_document.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
namespace zip = test_support::zip;
using catalog::Book;
using catalog::BookFormat;
using testing::gradientOf;
using testing::imageFile;
using testing::listing;
using testing::pictureOf;
using testing::runTask;
using testing::TemporaryFolder;
using testing::writeBytes;

// Built from the source directory, so the fixtures are found whatever folder the tests are started
// from.
fs::path fixture(const std::string& name) {
    return test_support::sourceDirectory() / "app" / "document_import" / "tests" / "fixtures" / name;
}

// A file of `size` bytes that takes no room on disk.
fs::path sparseFile(const fs::path& path, std::uintmax_t size) {
    // resize_file extends the empty file without writing data. The new part reads as zeros, and on
    // file systems with holes it takes no blocks, which makes files of 128 MiB cheap.
    writeBytes(path, {});
    fs::resize_file(path, size);
    return path;
}

// Imports go through the worker fixture into a temporary library under root_. The helpers here
// look at what an import stored there: the PDF named by the book's ID, its page sizes, or nothing
// at all after a refusal.
class StoredImportTest : public testing::WorkerImportTest {
public:
    void expectNothingLeft() {
        for (const char* folder : {"Books", "Covers"}) {
            // Compares the whole listing with an empty one instead of asking for emptiness, so a
            // failure prints the names that were left behind.
            EXPECT_EQ(listing(root_ / folder), std::vector<std::string>{}) << folder;
        }
    }
    fs::path storedPDF(const Book& book) { return root_ / "Books" / (book.id.uuidString() + ".pdf"); }
    // Opens the stored PDF anew, so the sizes come from the file on disk and not from what the
    // import reported.
    std::vector<PageSize> pageSizes(const Book& book) {
        const PDFDocument document = PDFDocument::open(storedPDF(book));
        std::vector<PageSize> sizes;
        for (std::int64_t index = 0; index < document.pageCount(); ++index)
            sizes.push_back(document.page(index)->size());
        return sizes;
    }
};

// ---- The guarded copy -----------------------------------------------------------------------------

ImportFailure::Kind copyFailure(const fs::path& source, const fs::path& target) {
    // Turns the expected exception into a value to compare. Exceptions of other types pass through
    // and fail the calling test.
    try {
        copyImportedFile(source, target);
    } catch (const ImportFailure& failure) {
        return failure.kind();
    }
    // Reached when the copy succeeded. ADD_FAILURE does not end the function, so a value must
    // still be returned; none of the callers expects invalidPDF.
    ADD_FAILURE() << "copied " << source;
    return ImportFailure::Kind::invalidPDF;
}

TEST_F(StoredImportTest, TheGuardedCopyTakesRegularFilesOfOneByteTo128MiB) {
    const fs::path out = folder_.path() / "out";
    fs::create_directories(out);
    copyImportedFile(picked("one.png", toBytes("x")), out / "one");
    EXPECT_EQ(files::readTextFile(out / "one"), "x");

    // 128 · 1,024 · 1,024 = 134,217,728 bytes, the largest size accepted; the next file is one
    // byte longer and is refused.
    const fs::path largest = sparseFile(folder_.path() / "picked" / "largest.bin", 134'217'728);
    copyImportedFile(largest, out / "largest");
    EXPECT_EQ(fs::file_size(out / "largest"), 134'217'728u);
    // Removed so that the listing at the end has to hold nothing but "one".
    fs::remove(out / "largest");

    const fs::path tooLarge = sparseFile(folder_.path() / "picked" / "large.bin", 134'217'729);
    EXPECT_EQ(copyFailure(tooLarge, out / "large"), ImportFailure::Kind::archiveTooLarge);
    EXPECT_EQ(copyFailure(picked("empty.png", {}), out / "empty"), ImportFailure::Kind::invalidText);
    fs::create_directories(folder_.path() / "picked" / "folder");
    EXPECT_EQ(copyFailure(folder_.path() / "picked" / "folder", out / "folder"),
              ImportFailure::Kind::unsupportedFormat);
    // The refused copies left no target behind, not even an empty or partial one.
    EXPECT_EQ(listing(out), std::vector<std::string>{"one"});
    // A missing source is an error of the file system and no ImportFailure, so copyFailure would
    // not catch it.
    EXPECT_THROW(copyImportedFile(folder_.path() / "picked" / "missing.png", out / "missing"), fs::filesystem_error);
}

TEST_F(StoredImportTest, ImagesAndWebArchivesGoThroughTheGuardedCopy) {
    // A one-byte image passes the copy and is no image; an empty one never gets that far.
    EXPECT_EQ(failure(picked("tiny.png", toBytes("x"))), ImportFailure::Kind::invalidText);
    // The same kind as for the one-byte file, but from an earlier step: this one is refused by its
    // size, the other because its content cannot be read as an image.
    EXPECT_EQ(failure(picked("empty.png", {})), ImportFailure::Kind::invalidText);
    expectNothingLeft();

    // Web archives are refused before any conversion.
    const fs::path large = sparseFile(folder_.path() / "picked" / "page.webarchive", 134'217'729);
    EXPECT_EQ(failure(large), ImportFailure::Kind::archiveTooLarge);
    EXPECT_EQ(failure(picked("empty.webarchive", {})), ImportFailure::Kind::invalidText);
    // The recording services count their calls; zero shows that both archives were refused before
    // the conversion was asked for.
    EXPECT_EQ(services_->callCount("convertPublication"), 0u);
    expectNothingLeft();
}

// ---- Image books ----------------------------------------------------------------------------------

TEST_F(StoredImportTest, EveryImageTypeBecomesABookWithItsSourceKept) {
    struct Case {
        const char* type;
        const char* extension;
        BookFormat format;
    };
    // The type is what the file is written as, the extension what it is called. The last row
    // stores HEIF under a .heic name, which is accepted, and the book takes its format from the
    // extension.
    const Case cases[] = {
        {"jpeg", "jpg", BookFormat::jpeg},    {"png", "png", BookFormat::png},    {"heic", "heic", BookFormat::heic},
        {"heif", "heif", BookFormat::heif},   {"tiff", "tif", BookFormat::tiff},  {"gif", "gif", BookFormat::gif},
        {"webp", "webp", BookFormat::webp},   {"avif", "avif", BookFormat::avif}, {"psd", "psd", BookFormat::psd},
        {"jp2", "jp2", BookFormat::jpeg2000}, {"jxl", "jxl", BookFormat::jxl},    {"heif", "heic", BookFormat::heic},
    };
    // Passed to each import, so that shelfIDs can be checked for holding this collection and
    // nothing else.
    const UUID collection = UUID::random();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " as ." + c.extension);
        const Bytes content = imageFile(c.type, pictureOf(300, 200));
        const fs::path source = picked(std::string("Picture.") + c.extension, content);
        const Book book = import(source, collection).book;
        EXPECT_EQ(book.format, c.format);
        EXPECT_EQ(book.title, "Picture");
        EXPECT_EQ(book.author, "");
        EXPECT_EQ(book.fileName, std::string("Picture.") + c.extension);
        EXPECT_EQ(book.shelfIDs, std::set<UUID>{collection});
        EXPECT_EQ(book.pageCount, 1);
        // Both sides are below 1,440, so one pixel becomes one point.
        EXPECT_EQ(pageSizes(book), (std::vector<PageSize>{{300, 200}}));
        const fs::path kept =
            worker_.bookFolder(book.id) / (std::string("source.") + std::string(catalog::fileExtension(c.format)));
        // The source is kept byte for byte and not encoded again. Its name is built from the
        // format's extension, whatever the picked file was called.
        EXPECT_EQ(files::readFile(kept), content);
        EXPECT_TRUE(fs::exists(worker_.thumbnailFile(book.id)));
        EXPECT_EQ(files::readFile(source), content);  // the picked file is only read
    }
    // A PNG under a JPEG name is not what it claims to be.
    EXPECT_EQ(failure(picked("photo.jpg", imageFile("png", pictureOf(30, 20)))), ImportFailure::Kind::invalidText);
    // HEIC and AVIF share one container format, so the check has to tell them apart by more than
    // the container.
    EXPECT_EQ(failure(picked("photo.avif", imageFile("heic", pictureOf(30, 20)))), ImportFailure::Kind::invalidText);
    const size_t books = listing(root_ / "Books").size();
    // Counted after the two refused files, which must not have added anything: 12 cases with 3
    // entries each give 36.
    EXPECT_EQ(books, std::size(cases) * 3);  // the PDF, the folder and its source of each
}

TEST_F(StoredImportTest, PagesTakeTheUprightSizeUpTo1440Points) {
    // The longer side sets the scale: 1,440 / 3,000 = 0.48, and 2,000 · 0.48 = 960.
    const Book large = import(picked("large.jpg", imageFile("jpeg", gradientOf(3000, 2000)))).book;
    EXPECT_EQ(pageSizes(large), (std::vector<PageSize>{{1440, 960}}));
    // Smaller pictures are not enlarged to 1,440; they keep their own size.
    const Book small = import(picked("small.png", imageFile("png", pictureOf(800, 600)))).book;
    EXPECT_EQ(pageSizes(small), (std::vector<PageSize>{{800, 600}}));

    // Stored on its side with an EXIF turn: the page and the cover stand upright, red on top.
    const Book turned = import(picked("turned.jpg", testing::withOrientation(gradientOf(1600, 1200), 6))).book;
    EXPECT_EQ(pageSizes(turned), (std::vector<PageSize>{{1080, 1440}}));
    // 300 × 400 has the 3 : 4 shape of the page, so the page fills the picture and the sampled
    // rows lie on the image.
    const std::optional<Image> page = PDFDocument::open(storedPDF(turned)).page(0)->render(300, 400);
    const std::optional<Image> cover = images::decode(files::readFile(worker_.thumbnailFile(turned.id)));
    for (const std::optional<Image>& picture : {page, cover}) {
        ASSERT_TRUE(picture);
        const Pixels pixels = picture->pixels();
        EXPECT_LT(pixels.size.width, pixels.size.height);
        // Gives the middle pixel of row y. Rows follow each other without padding, so the index is
        // (y · width + width / 2) · bands; band 0 is red and band 2 is blue.
        auto at = [&](std::int64_t y) {
            return pixels.data.data() + (y * pixels.size.width + pixels.size.width / 2) * pixels.bands;
        };
        // Samples one fifth and four fifths of the way down, well away from the middle where the
        // colours meet. Comparing red with blue, and not with fixed values, leaves room for lossy
        // encoding.
        EXPECT_GT(at(pixels.size.height / 5)[0], at(pixels.size.height / 5)[2]);          // red above
        EXPECT_GT(at(pixels.size.height * 4 / 5)[2], at(pixels.size.height * 4 / 5)[0]);  // blue below
    }
}

// The cover of an image book is made from the image itself: it must be what the first page's
// picture within 960 × 1,280 pixels gives, in size and look.
TEST_F(StoredImportTest, ImageCoversShowTheFirstPageAsItsPictureDoes) {
    Pixels translucent;
    translucent.size = {300, 200};
    translucent.bands = 4;
    // Walks the pixels row by row: at % 300 is the column and at / 300 the row. Red grows from 0
    // at the left to 299 · 255 / 300 = 254 at the right, and alpha grows from 0 in the first row
    // to 199 in the last, so both fit in a byte.
    for (std::int64_t at = 0; at < 300 * 200; ++at) {
        const auto shade = static_cast<std::uint8_t>(at % 300 * 255 / 300);
        translucent.data.insert(translucent.data.end(), {shade, 40, 200, static_cast<std::uint8_t>(at / 300)});
    }
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"photo.jpg", imageFile("jpeg", gradientOf(3000, 2000))},         // shrunk on load
        {"clear.png", imageFile("png", Image::fromPixels(translucent))},  // drawn larger, laid on white
        {"scan.tiff", imageFile("tiff", gradientOf(620, 877), 2)},
    };
    for (const auto& test : cases) {
        const Book book = import(picked(test.name, test.data)).book;
        // Draws the first page within the 960 × 1,280 pixels that the cover is held against.
        const std::optional<Image> page = PDFDocument::open(storedPDF(book)).page(0)->render(960, 1280);
        ASSERT_TRUE(page) << test.name;
        // The reference takes the longer way: page picture, PNG, thumbnail, decoded again. The
        // cover was made from the image directly and has to look the same.
        const std::optional<Image> expected =
            images::decode(ImageDecoding::coverThumbnailData(*pngData(*page)).value());
        const std::optional<Image> cover = images::decode(files::readFile(worker_.thumbnailFile(book.id)));
        ASSERT_TRUE(expected && cover) << test.name;
        // Fatal, because the loop below compares the two buffers position by position.
        ASSERT_EQ(cover->size(), expected->size()) << test.name;
        const Pixels a = cover->pixels();
        const Pixels b = expected->pixels();
        double total = 0;
        for (std::size_t at = 0; at < a.data.size(); ++at) total += std::abs(a.data[at] - b.data[at]);
        // The two pictures are scaled along different ways, so equal bytes are not asked for. The
        // mean difference over all bytes has to stay below 3 on the scale of 0 to 255.
        EXPECT_LT(total / static_cast<double>(a.data.size()), 3.0) << test.name;
    }
}

TEST_F(StoredImportTest, TIFFPagesBecomePagesAndOtherTypesGiveTheirPrimaryImage) {
    // Three frames are written and each becomes a page of its own, all of one size.
    const Book tiff = import(picked("scan.tiff", imageFile("tiff", pictureOf(400, 300), 3))).book;
    EXPECT_EQ(tiff.pageCount, 3);
    EXPECT_EQ(pageSizes(tiff), (std::vector<PageSize>(3, PageSize{400, 300})));

    // Three frames here as well, but an animation is not a document: one page comes out.
    const Book gif = import(picked("moving.gif", imageFile("gif", pictureOf(120, 90), 3))).book;
    EXPECT_EQ(gif.pageCount, 1);
    EXPECT_EQ(pageSizes(gif), (std::vector<PageSize>{{120, 90}}));

    // Two books are in the library already, so a refused import is checked against this snapshot
    // and not against empty folders.
    const std::vector<std::string> before = listing(root_);
    // Frames of 2 × 2 pixels keep the file tiny, so it is the number of frames, 1,001, that gets
    // it refused.
    EXPECT_EQ(failure(picked("long.tiff", imageFile("tiff", pictureOf(2, 2), 1001))),
              ImportFailure::Kind::archiveTooLarge);
    EXPECT_EQ(listing(root_), before);
}

TEST_F(StoredImportTest, OversizedFramesAreRefusedFromTheHeader) {
    // The claims are never decoded: their data holds 4 × 4 pixels.
    const Bytes small = imageFile("png", pictureOf(4, 4));
    // The first two claims are one pixel over 16,384 on one side. 9,000 × 8,000 has allowed sides
    // but 72,000,000 pixels in all, so the area is limited too. The accepted claim further down
    // has 16,384 × 3,906 = 63,995,904 pixels.
    for (const auto& [width, height] :
         {std::pair{16'385u, 10u}, std::pair{10u, 16'385u}, std::pair{9'000u, 8'000u}, std::pair{65'535u, 65'535u}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // Only the header is altered to claim the size. A refusal as too large, and not as
        // unreadable, shows that the size was judged before the data.
        EXPECT_EQ(failure(picked("claim.png", testing::pngClaiming(small, width, height))),
                  ImportFailure::Kind::archiveTooLarge);
        expectNothingLeft();
    }
    // At the limits, the claim is believed and the data found short.
    EXPECT_EQ(failure(picked("claim.png", testing::pngClaiming(small, 16'384, 3'906))),
              ImportFailure::Kind::invalidText);
}

TEST_F(StoredImportTest, ABMPBecomesAPNGBook) {
    const Book book = import(picked("scan.bmp", imageFile("bmp", pictureOf(200, 100)))).book;
    EXPECT_EQ(book.format, BookFormat::png);
    // The file name follows the converted format, while the title stays the name without its
    // extension.
    EXPECT_EQ(book.fileName, "scan.png");
    EXPECT_EQ(book.title, "scan");
    // The PNG is the one source kept; the BMP itself is not stored beside it.
    EXPECT_EQ(listing(worker_.bookFolder(book.id)), std::vector<std::string>{"source.png"});
    // Looks at the content, since a renamed BMP would pass the check of the name.
    EXPECT_EQ(sniffFile(worker_.bookFolder(book.id) / "source.png"), SniffedType::png);
    EXPECT_EQ(pageSizes(book), (std::vector<PageSize>{{200, 100}}));

    // The content has to be a BMP before it is converted, even though a PNG is what would come out
    // in the end.
    EXPECT_EQ(failure(picked("fake.bmp", imageFile("png", pictureOf(20, 10)))), ImportFailure::Kind::invalidText);
}

// The import the page hook cancels, and the pages it saw.
TaskHandle<ImportedBook>* cancelledImport = nullptr;
// Kept at namespace scope, like the handle above, because the hook's lambda captures nothing and
// has no other way to reach the test.
std::int64_t pagesSeen = 0;

TEST_F(StoredImportTest, CancellingBetweenFramesLeavesNothing) {
    const fs::path source = picked("pages.tiff", imageFile("tiff", pictureOf(64, 48), 4));
    auto handle = spawn(main_, worker_.importBook(source, std::nullopt, UUID::random()));
    // Set before the loop runs, so the hook cannot meet a null pointer. The handle is a local, so
    // the pointer is good until the test returns.
    cancelledImport = &handle;
    // Called with the number of pages so far. Cancelling at 2 of 4 stops the import in the middle,
    // when it has work behind it and work still to do.
    test_hooks::setImagePageHook([](std::int64_t pages) {
        pagesSeen = pages;
        if (pages == 2) cancelledImport->cancel();
    });
    main_.runUntil([&] { return handle.isDone(); });
    // Taken out before the checks, one of which could otherwise end the test early and leave the
    // hook with a pointer to a handle that is gone.
    test_hooks::setImagePageHook(nullptr);
    // A cancelled import reports by throwing from result(), not by returning a book.
    EXPECT_THROW(handle.result(), Cancelled);
    // The hook records the number on each call, so 2 proves that no third page was made after the
    // cancel.
    EXPECT_EQ(pagesSeen, 2);
    expectNothingLeft();
    EXPECT_TRUE(fs::exists(source));
}

// ---- Office and iWork documents -------------------------------------------------------------------

TEST_F(StoredImportTest, OfficeFilesSavedByLibreOfficeAreStoredAsTheyAre) {
    for (const char* name : {"letter.docx", "sheet.xlsx", "slides.pptx", "letter.doc"}) {
        SCOPED_TRACE(name);
        const Bytes content = files::readFile(fixture(name));
        const Book book = import(picked(name, content)).book;
        const std::string extension = fs::path(name).extension().string();
        // Office books are given one page at import, whatever they contain: slides.pptx has two
        // slides, as the deck test below shows.
        EXPECT_EQ(book.pageCount, 1);
        EXPECT_EQ(book.fileName, name);
        // extension() keeps the dot, which the lookup of the format does not take.
        EXPECT_EQ(book.format, catalog::formatForFileExtension(extension.substr(1)));
        EXPECT_EQ(files::readFile(root_ / "Books" / (book.id.uuidString() + extension)), content);
    }
    // No cover is made for these files at import, unlike for the image books.
    EXPECT_EQ(listing(root_ / "Covers"), std::vector<std::string>{});
}

TEST_F(StoredImportTest, DamagedOfficeContainersAreRefusedAndLeaveNothing) {
    const std::string types = "<Types/>";
    struct Case {
        const char* name;
        Bytes content;
        ImportFailure::Kind expected;
    };
    // Each row breaks one rule. The ZIPs lack the main part, lack the content types, have an empty
    // main part, sit under the name of a binary format, or hold the iWork index in the wrong
    // place. The next ones are plain text under office names. The empty file ends as invalidText
    // because its size is checked before its archive.
    const Case cases[] = {
        {"no-body.docx", zip::storedZIP({{"[Content_Types].xml", types}, {"word/styles.xml", "<w/>"}}),
         ImportFailure::Kind::invalidArchive},
        {"no-types.xlsx", zip::storedZIP({{"xl/workbook.xml", "<workbook/>"}}), ImportFailure::Kind::invalidArchive},
        {"empty-part.pptx", zip::storedZIP({{"[Content_Types].xml", types}, {"ppt/presentation.xml", ""}}),
         ImportFailure::Kind::invalidArchive},
        {"zip.doc", zip::storedZIP({{"[Content_Types].xml", types}, {"word/document.xml", "<w/>"}}),
         ImportFailure::Kind::invalidArchive},
        {"text.xls", toBytes("Item,Count\n"), ImportFailure::Kind::invalidArchive},
        {"not-a-zip.docx", toBytes("PK but no archive"), ImportFailure::Kind::invalidArchive},
        {"plain.pages", zip::storedZIP({{"Data/image.png", "png"}, {"Index.iwa", "x"}}),
         ImportFailure::Kind::invalidArchive},
        {"empty.docx", {}, ImportFailure::Kind::invalidText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(picked(c.name, c.content)), c.expected);
        // Checked in each round, so leftovers are blamed on the case that made them.
        expectNothingLeft();
    }
    // A ZIP with encrypted entries, as `zip -P` writes it.
    const fs::path parts = folder_.path() / "parts";
    // The same parts as in a valid file, so encryption is the one thing that can get this document
    // refused.
    writeBytes(parts / "[Content_Types].xml", toBytes(types));
    writeBytes(parts / "word" / "document.xml", toBytes("<w:document/>"));
    const fs::path locked = folder_.path() / "picked" / "locked.docx";
    // Changing into the folder first gives the entries names such as "word/document.xml", without
    // the path of the temporary folder. The quotes guard paths with spaces. The zip tool has to be
    // installed, or the test stops here.
    ASSERT_TRUE(testing::runCommand("cd '" + parts.string() + "' && zip -q -r -P secret '" + locked.string() + "' ."));
    EXPECT_EQ(failure(locked), ImportFailure::Kind::encryptedBook);
    expectNothingLeft();
}

// One deck, one answer: with a byte after its end record, neither the import (the stored copy's
// check, the slide outline) nor the engine that lays out its pages takes it; without, all do.
TEST_F(StoredImportTest, ADeckWithAByteAfterItsEndRecordIsRefusedByImportAndRendering) {
    const Bytes deck = files::readFile(fixture("slides.pptx"));
    Bytes strayed = deck;
    // A single zero byte after the end record; the rest of the deck is unchanged and valid.
    strayed.push_back(0);
    const fs::path source = picked("stray.pptx", strayed);
    // Lays the file out with the options that DocumentPages uses, so the engine answers as it does
    // when the pages are made.
    const auto layOut = [&](const fs::path& file) {
        return runTask(main_, layout::LayoutEngine::layoutFile(file, DocumentPages::presentationLayoutOptions()));
    };

    EXPECT_EQ(failure(source), ImportFailure::Kind::invalidArchive);
    expectNothingLeft();
    try {
        PresentationContents::headings(source);
        ADD_FAILURE() << "outlined";
    } catch (const ImportFailure& refusal) {
        // Compares the whole failure and not just its kind; the same is done for the engine's
        // error below, message included.
        EXPECT_EQ(refusal, ImportFailure::invalidArchive());
    }
    try {
        layOut(source);
        ADD_FAILURE() << "laid out";
    } catch (const slides::SlideError& error) {
        EXPECT_EQ(error, slides::SlideError::corruptedPackage("missing ZIP end record"));
    }

    // The counter-check: the same deck without the extra byte passes all three ways, so the
    // refusals above come from that byte alone.
    const fs::path whole = picked("whole.pptx", deck);
    EXPECT_EQ(import(whole).book.format, BookFormat::pptx);
    EXPECT_EQ(PresentationContents::headings(whole).size(), 2u);
    EXPECT_EQ(layOut(whole).slides.size(), 2u);
}

TEST_F(StoredImportTest, IWorkDocumentsMustBeSingleFilesWithTheirIndex) {
    // Writing a file below Talk.key makes Talk.key itself a folder, the form in which iWork
    // packages are stored. It gets a failure kind of its own, while a folder named .docx is just
    // an unsupported format.
    const fs::path package = folder_.path() / "picked" / "Talk.key";
    writeBytes(package / "Index" / "Document.iwa", toBytes("iwa"));
    EXPECT_EQ(failure(package), ImportFailure::Kind::iWorkPackage);
    expectNothingLeft();

    // One of three index entries makes an iWork file acceptable: Index/Document.iwa here,
    // index.xml and index.apxl in the older files below. A file without one is refused, as
    // plain.pages is above.
    const Book keynote = import(picked("Talk2.key", zip::storedZIP({{"Index/Document.iwa", "iwa"}}))).book;
    EXPECT_EQ(keynote.format, BookFormat::key);
    EXPECT_TRUE(fs::exists(root_ / "Books" / (keynote.id.uuidString() + ".key")));
    EXPECT_EQ(import(picked("Old.pages", zip::storedZIP({{"index.xml", "<sl:document/>"}}))).book.format,
              BookFormat::pages);
    EXPECT_EQ(import(picked("Old.key", zip::storedZIP({{"index.apxl", "<key/>"}}))).book.format, BookFormat::key);

    // A folder under any other office name is no file at all.
    fs::create_directories(folder_.path() / "picked" / "Folder.docx");
    EXPECT_EQ(failure(folder_.path() / "picked" / "Folder.docx"), ImportFailure::Kind::unsupportedFormat);
}

TEST(ImportableContentTypesTest, EachTypeOnceCoveringEveryExtension) {
    const std::vector<std::string_view> types = importableContentTypes();
    // A set drops duplicates, so equal sizes mean that no type is listed twice. Several extensions
    // may share a type, which is why the list cannot simply follow the extensions.
    EXPECT_EQ(std::set<std::string_view>(types.begin(), types.end()).size(), types.size());
    for (std::string_view extension : catalog::supportedFileExtensions()) {
        SCOPED_TRACE(extension);
        const std::optional<std::string_view> type = mimeTypeForExtension(extension);
        // Fatal, because the optional is dereferenced on the next line.
        ASSERT_TRUE(type);
        EXPECT_NE(std::find(types.begin(), types.end(), *type), types.end());
    }
    // The file types' own table holds the same 38 extensions.
    std::set<std::string_view> known;
    for (const ExtensionType& entry : extensionTypes()) known.insert(entry.extension);
    const auto& supported = catalog::supportedFileExtensions();
    // Comparing the sets as wholes catches an extension added to one table and forgotten in the
    // other, in either direction.
    EXPECT_EQ(known, std::set<std::string_view>(supported.begin(), supported.end()));
}

}  // namespace
}  // namespace quillary::document_import
