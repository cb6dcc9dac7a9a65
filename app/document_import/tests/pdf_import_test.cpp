// PDF books: imports of PDFs made by the tests (qpdf for the encrypted ones) and of the public
// sample PDFs, and covers made from pages.

#include <gtest/gtest.h>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/tests/import_fixture.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "base/testing/corpus.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using testing::plainPDF;
using testing::runCommand;
using testing::runOnActor;
using testing::runTask;
using testing::TemporaryFolder;
using testing::writeBytes;

// Imports PDFs through the worker and checks the resulting book record, the stored copy and the
// cover. The tests write a source file into the picked folder, or take one from the sample folder,
// then call import() for a book or failure() for the kind of refusal. Results are read back from
// the library folder on disk, so a refusal must leave both the record and the folders without a
// trace. The last test skips the import and calls the worker's cover method directly on its actor.
class PDFImportTest : public testing::WorkerImportTest {
protected:
    // A folder that does not exist counts as empty. The existence check has to come first, because
    // fs::is_empty throws for a missing path.
    bool libraryIsEmpty() const {
        for (const char* folder : {"Books", "Covers"}) {
            if (fs::exists(root_ / folder) && !fs::is_empty(root_ / folder)) return false;
        }
        return true;
    }
};

TEST_F(PDFImportTest, ABookFromAPDFCopiesItAndTakesItsInformation) {
    const UUID collection = UUID::random();
    // The doubled backslash puts the PDF escape \n into the title string, so the reader decodes a
    // real line break there. The title loses its outer white space, but the author keeps its own.
    const fs::path source = picked("Field Guide.pdf", plainPDF(3, "(  Birds of the Coast\\n )", "(  Ann Example  )"));
    const Book book = import(source, collection).book;
    EXPECT_EQ(book.format, BookFormat::pdf);
    EXPECT_EQ(book.title, "Birds of the Coast");
    EXPECT_EQ(book.author, "  Ann Example  ");  // kept as written
    EXPECT_EQ(book.pageCount, 3);
    EXPECT_EQ(book.fileName, "Field Guide.pdf");
    EXPECT_EQ(book.shelfIDs, std::set<UUID>{collection});
    // The copy is named by the book's ID, and the source is still readable at its old place after
    // the import.
    EXPECT_EQ(files::readFile(root_ / "Books" / (book.id.uuidString() + ".pdf")), files::readFile(source));

    const Bytes cover = files::readFile(worker_.thumbnailFile(book.id));
    const std::optional<ImageFileInfo> info = images::inspect(cover);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, ImageFileType::heif);
    EXPECT_EQ(info->storedSize, (PixelSize{960, 1280}));  // a 300 × 400 page fitted into 960 × 1,280
    // The limit is 192 × 1,024 bytes for the encoded cover.
    EXPECT_LE(cover.size(), 196'608u);
}

TEST_F(PDFImportTest, TitlesFallBackToTheFileName) {
    struct Case {
        const char* name;
        std::string title;
        std::string expected;
    };
    // The blank title consists of PDF escapes that decode to white space only, and 42 is a number
    // object, not a string. Both count as no title, so the file name without its extension is
    // used.
    const Case cases[] = {
        {"absent", "", "Manual"},
        {"blank", "( \\t\\n\\r )", "Manual"},
        {"not a string", "42", "Manual"},
        {"UTF-16 with a byte-order mark", "<FEFF65E5672C8A9E>", "日本語"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Book book = import(picked("Manual.pdf", plainPDF(1, c.title, "/Name"))).book;
        EXPECT_EQ(book.title, c.expected);
        EXPECT_EQ(book.author, "");  // an author that is no string
        // Each row needs the same file name for its fallback, so the file is removed before the
        // next row writes it again.
        fs::remove(folder_.path() / "picked" / "Manual.pdf");
    }
    // Only the last extension is dropped, and it is recognised in capitals too.
    EXPECT_EQ(import(picked("report.v2.PDF", plainPDF(1))).book.title, "report.v2");
}

TEST_F(PDFImportTest, LockedEmptyAndDamagedPDFsAreRefusedAndLeaveNothing) {
    const fs::path plain = picked("plain.pdf", plainPDF(2, "(Secret)"));
    const fs::path locked = folder_.path() / "picked" / "locked.pdf";
    const fs::path ownerOnly = folder_.path() / "picked" / "owner-only.pdf";
    const fs::path empty = folder_.path() / "picked" / "empty.pdf";
    // With a user password the file cannot be opened without asking. The next command sets only an
    // owner password and leaves the user password blank, so that file opens and imports.
    ASSERT_TRUE(runCommand("qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" + locked.string() + "'"));
    ASSERT_TRUE(runCommand("qpdf --encrypt '' owner 256 -- '" + plain.string() + "' '" + ownerOnly.string() + "'"));
    // This makes a well-formed PDF with no pages, which is refused for a different reason than a
    // damaged one.
    ASSERT_TRUE(runCommand("qpdf --empty '" + empty.string() + "'"));

    EXPECT_EQ(failure(locked), ImportFailure::Kind::lockedPDF);
    EXPECT_EQ(failure(empty), ImportFailure::Kind::emptyPDF);
    EXPECT_EQ(failure(picked("damaged.pdf", toBytes("%PDF-1.4\nnothing else"))), ImportFailure::Kind::invalidPDF);
    EXPECT_EQ(failure(picked("zero.pdf", Bytes{})), ImportFailure::Kind::invalidPDF);
    // This has to be checked before the import below, which fills the library. The later opposite
    // check shows that the helper can tell the difference.
    EXPECT_TRUE(libraryIsEmpty());

    const Book opened = import(ownerOnly).book;
    EXPECT_EQ(opened.title, "Secret");
    EXPECT_EQ(opened.pageCount, 2);
    EXPECT_FALSE(libraryIsEmpty());
}

TEST_F(PDFImportTest, TheSamplePDFsImportOrFailAsTheyShould) {
    const std::optional<fs::path> folder = test_support::corpusFolder("pdf/pdfjs");
    // The samples are optional, so their absence skips the test instead of failing it.
    if (!folder) GTEST_SKIP() << "no sample PDFs beside the checkout";
    const fs::path corpus = *folder;
    struct Case {
        const char* file;
        std::int64_t pages;  // 0: refused as damaged
    };
    const Case cases[] = {
        {"standard_fonts.pdf", 14},
        {"pdkids.pdf", 55},
        {"vertical.pdf", 3},
        {"issue16063.pdf", 1},
        {"issue5475.pdf", 1},
        {"images_1bit_grayscale.pdf", 1},
        {"nested_outline.pdf", 9},
        {"form_two_pages.pdf", 2},
        {"empty_protected.pdf", 1},
        {"bug900822.pdf", 1},
        {"hello_world_rotated.pdf", 5},
        {"helloworld-bad.pdf", 1},
        {"xref_command_missing.pdf", 1},
        {"issue9105_other.pdf", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path source = corpus / c.file;
        // The bytes are kept to show afterwards that an import does not alter the file it reads.
        const Bytes before = files::readFile(source);
        if (c.pages == 0) {
            EXPECT_EQ(failure(source), ImportFailure::Kind::invalidPDF);
            continue;
        }
        const Book book = import(source).book;
        EXPECT_EQ(book.pageCount, c.pages);
        const std::optional<ImageFileInfo> cover = images::inspect(files::readFile(worker_.thumbnailFile(book.id)));
        // The lines below read through the optional, so the test has to stop here when the cover
        // is no readable image.
        ASSERT_TRUE(cover);
        EXPECT_LE(cover->storedSize.longerSide(), 1280);
        if (std::string(c.file) == "hello_world_rotated.pdf") {
            EXPECT_GT(cover->storedSize.width, cover->storedSize.height);  // turned as the pages are
        }
        EXPECT_EQ(files::readFile(source), before);
    }
}

TEST_F(PDFImportTest, MakePageCoverInstallsThePagesPictureUnlessTheBookIsRetired) {
    const fs::path pdf = picked("pages.pdf", plainPDF(1, "", "", 600, 300));
    // The document is a temporary that is gone after this line, so the test relies on the page
    // keeping what it needs to be drawn later.
    const std::optional<PDFPage> page = PDFDocument::open(pdf).page(0);
    const UUID book = UUID::random();
    const UUID retired = UUID::random();
    writeBytes(worker_.olderCoverFile(book), toBytes("older"));
    bool refused = false;
    // Both the cover method and the retirement touch the worker's state, so they run in one step
    // on its actor. The refusal is caught inside and carried out as a flag.
    runTask(main_, runOnActor(worker_.actor(), [&] {
                worker_.makePageCover(*page, book);
                worker_.state().retire(retired);
                try {
                    worker_.makePageCover(*page, retired);
                } catch (const ImportFailure& failure) {
                    refused = failure.kind() == ImportFailure::Kind::unavailableCover;
                }
            }));
    // A 600 × 300 page scales by 1.6 until its width reaches 960. Installing the new cover also
    // removes the older cover file written above.
    EXPECT_EQ(images::inspect(files::readFile(worker_.thumbnailFile(book)))->storedSize, (PixelSize{960, 480}));
    EXPECT_FALSE(fs::exists(worker_.olderCoverFile(book)));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(retired)));
}

}  // namespace
}  // namespace quillary::document_import
