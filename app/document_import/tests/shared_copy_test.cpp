// Shared copies on real temporary library folders, made through the worker and the real services:
// their names, their sources, the refusals, reuse, and a copy that fails part-way.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/document_import/import/shared_copy.h"
#include "app/document_import/tests/worker_fixture.h"
#include "base/files.h"
#include "base/step_hook.h"
#include "base/utf8.h"
#include "core/catalog/text_services.h"
#include "platform/file_access/file_access.h"

namespace quillary::document_import::testing {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string contentOf(const fs::path& path) { return files::readTextFile(path); }

// Uses lstat, so a symbolic link gives its own inode and not that of its target. On failure the
// test is marked failed and the zeroed status gives 0.
ino_t inodeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// Directory order is unspecified, so the names are sorted to compare with fixed lists. A folder
// that does not exist makes the iterator throw, so a returned empty list also shows that the
// folder is there.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class SharedCopyTest : public WorkerTest {
public:
    // A book whose stored file holds "stored <title>".
    Book bookOf(BookFormat format, std::string title, std::string fileName) {
        Book book;
        book.id = UUID::random();
        book.format = format;
        book.pageCount = 1;
        book.title = std::move(title);
        book.fileName = std::move(fileName);
        // Reads the title from the book, because the parameter has been moved from by now. No
        // source file is written here, so a test that needs one adds it itself.
        writeBytes(worker_.storedFile(book), bytesOf("stored " + book.title));
        return book;
    }

    // Exceptions from the copy come out of this call, and the failure tests catch them around it.
    fs::path share(const Book& book, ShareFileNaming naming) { return run(worker_.makeSharedCopy(book, naming)); }

    // Each book has a folder named by its id, and in it one folder per naming, such as
    // "bookTitle". Copies under the two namings therefore cannot collide, even when their file
    // names are equal.
    fs::path folderOf(const Book& book, ShareFileNaming naming) const {
        return root_ / "Sharing" / book.id.uuidString() / std::string(catalog::rawValue(naming));
    }
};

// Runs each row through a real share and compares the whole path, the content and the length of
// the name.
TEST_F(SharedCopyTest, NamesFollowTheTitleOrTheFileNameCleanedAndCut) {
    struct Case {
        const char* what;
        BookFormat format;
        std::string title;
        std::string fileName;
        ShareFileNaming naming;
        std::string expected;
    };
    // Longer than a file name may be: 251 letters and the 4 bytes of ".pdf" make exactly 255, so
    // the stem is cut and the extension stays whole.
    const std::string letters(300, 'a');
    // A cluster with an unwanted character becomes one underscore as a whole, which is why "A"
    // disappears together with its joiner. By title the extension follows the format, while by
    // file name an extension already there is kept, as "readme.text" shows. A stem with nothing
    // visible becomes "Book".
    const std::vector<Case> cases = {
        {"separators and colons", BookFormat::epub, "Notes: 2024/25", "n.epub", ShareFileNaming::bookTitle,
         "Notes_ 2024_25.epub"},
        {"a title of spaces", BookFormat::epub, "   ", "n.epub", ShareFileNaming::bookTitle, "Book.epub"},
        {"an empty title", BookFormat::epub, "", "n.epub", ShareFileNaming::bookTitle, "Book.epub"},
        {"the stem is kept untrimmed", BookFormat::epub, "  Spaced  ", "n.epub", ShareFileNaming::bookTitle,
         "  Spaced  .epub"},
        {"300 letters", BookFormat::pdf, letters, "n.pdf", ShareFileNaming::bookTitle, std::string(251, 'a') + ".pdf"},
        {"a tab", BookFormat::epub, "Tab\there", "n.epub", ShareFileNaming::bookTitle, "Tab_here.epub"},
        {"a joiner is one cluster with its letter", BookFormat::epub, "A\u200Db", "n.epub", ShareFileNaming::bookTitle,
         "_b.epub"},
        {"a soft hyphen", BookFormat::epub, "co\u00ADop", "n.epub", ShareFileNaming::bookTitle, "co_op.epub"},
        {"a slash under a combining mark", BookFormat::epub, "a/\u0338b", "n.epub", ShareFileNaming::bookTitle,
         "a_b.epub"},
        {"a backslash", BookFormat::epub, "a\\b", "n.epub", ShareFileNaming::bookTitle, "a_b.epub"},
        {"accents stay", BookFormat::epub, "Caf\u00E9 e\u0301", "n.epub", ShareFileNaming::bookTitle,
         "Caf\u00E9 e\u0301.epub"},
        // A prepended format character takes the dot into its cluster: the name keeps an extension.
        {"a dot taken into a cleaned cluster", BookFormat::epub, "x\u0600", "n.epub", ShareFileNaming::bookTitle,
         "x_epub.epub"},
        {"Markdown without extension", BookFormat::markdown, "Notes", "notes", ShareFileNaming::fileName, "notes.md"},
        {"text by title", BookFormat::text, "Readme", "readme.text", ShareFileNaming::bookTitle, "Readme.txt"},
        {"text without extension", BookFormat::text, "Readme", "readme", ShareFileNaming::fileName, "readme.txt"},
        {"a file name keeps its own extension", BookFormat::text, "Readme", "readme.text", ShareFileNaming::fileName,
         "readme.text"},
        {"a file name cleaned", BookFormat::epub, "T", "a:b.epub", ShareFileNaming::fileName, "a_b.epub"},
        {"a JPEG 2000 book by title", BookFormat::jpeg2000, "Scan", "scan.j2k", ShareFileNaming::bookTitle, "Scan.pdf"},
        {"an empty file name", BookFormat::pdf, "T", "", ShareFileNaming::fileName, "Book.pdf"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // Every row gets a book with a new id, so no row can be handed a copy made for an earlier
        // one.
        const Book book = bookOf(each.format, each.title, each.fileName);
        const fs::path copy = share(book, each.naming);
        EXPECT_EQ(copy, folderOf(book, each.naming) / each.expected);
        // The content follows the untouched title, so cleaning affects the name and not which file
        // is copied.
        EXPECT_EQ(contentOf(copy), "stored " + each.title);
        // Counts bytes, not characters: 255 bytes is the usual limit for one name on Linux file
        // systems.
        EXPECT_LE(copy.filename().string().size(), 255u);
    }
}

// The limit is in bytes but the cut must fall between characters, so both titles use characters of
// three bytes, which do not fill the space evenly.
TEST_F(SharedCopyTest, LongNamesAreCutOnACharacterBoundaryBelow256Bytes) {
    std::string title;
    for (int i = 0; i < 100; ++i) title += "\u3042";  // あ, three bytes each
    const Book book = bookOf(BookFormat::epub, title, "n.epub");
    const std::string name = share(book, ShareFileNaming::bookTitle).filename();
    EXPECT_TRUE(utf8::isValid(name));
    EXPECT_LT(name.size(), 256u);
    EXPECT_TRUE(name.ends_with(".epub"));
    // 83 × 3 + 5 = 254; one more would take 257.
    EXPECT_EQ(catalog::graphemeCount(name), 83u + 5u);

    // Clusters of several scalars are kept or dropped whole: "e" + acute is 3 bytes.
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "e\u0301";
    const Book other = bookOf(BookFormat::pdf, accented, "n.pdf");
    const std::string cut = share(other, ShareFileNaming::bookTitle).filename();
    // 83 clusters of 3 bytes and 4 for ".pdf" make 253, and one more would take 256. A cut by
    // scalars could have fitted another bare "e" at 254, so the exact comparison shows that the
    // accent and its letter go together.
    EXPECT_EQ(cut, [] {
        std::string kept;
        for (int i = 0; i < 83; ++i) kept += "e\u0301";
        return kept + ".pdf";
    }());
}

// Covers both sides for an image and a comic: with a kept source the original is shared under its
// own extension, and without one the stored file is shared as a PDF.
TEST_F(SharedCopyTest, ImageAndComicBooksShareTheirKeptSourceWhenItIsThere) {
    Book scan = bookOf(BookFormat::heic, "scan", "scan.heic");
    // The source holds other bytes than the stored file, so the content tells which of the two was
    // copied.
    writeBytes(worker_.folder().sourceFile(scan.id, "heic"), bytesOf("heic image"));
    const fs::path kept = share(scan, ShareFileNaming::fileName);
    EXPECT_EQ(kept, folderOf(scan, ShareFileNaming::fileName) / "scan.heic");
    EXPECT_EQ(contentOf(kept), "heic image");
    EXPECT_EQ(share(scan, ShareFileNaming::bookTitle).filename(), "scan.heic");

    // Same title and file name as the first book but a new id and no source, so the absent source
    // alone accounts for the PDF.
    Book converted = bookOf(BookFormat::heic, "scan", "scan.heic");
    const fs::path pdf = share(converted, ShareFileNaming::fileName);
    EXPECT_EQ(pdf.filename(), "scan.pdf");
    EXPECT_EQ(contentOf(pdf), "stored scan");

    Book comic = bookOf(BookFormat::cbz, "Comic", "comic.cbz");
    writeBytes(worker_.folder().sourceFile(comic.id, "cbz"), bytesOf("archive"));
    EXPECT_EQ(contentOf(share(comic, ShareFileNaming::fileName)), "archive");
    Book flattened = bookOf(BookFormat::cbz, "Comic", "comic.cbz");
    // The extension in the file name is replaced here, not kept: "comic.cbz" would misname the PDF
    // that is handed out.
    EXPECT_EQ(share(flattened, ShareFileNaming::fileName).filename(), "comic.pdf");
    EXPECT_EQ(share(flattened, ShareFileNaming::bookTitle).filename(), "Comic.pdf");
}

// Two refusals come from the worker's own state, though the stored files exist. The third failure
// comes from the file system, and it differs in how far the copy gets.
TEST_F(SharedCopyTest, RetiredBooksAndRemovedDownloadsFailWithNoSuchFile) {
    const Book retired = bookOf(BookFormat::epub, "Retired", "r.epub");
    const Book removed = bookOf(BookFormat::epub, "Removed", "r.epub");
    // The worker's state is changed on its actor, and both marks are in place before the first
    // share is tried.
    run(runOnActor(worker_.actor(), [&] {
        worker_.state().retire(retired.id);
        worker_.state().stageDownloadRemoval(removed.id);
    }));
    for (const Book& book : {retired, removed}) {
        SCOPED_TRACE(book.title);
        try {
            share(book, ShareFileNaming::bookTitle);
            // Reached only when the share returned normally, so a missing exception fails the test
            // instead of passing unseen.
            ADD_FAILURE() << "shared";
        } catch (const std::system_error& error) {
            // Equality of error codes includes the category, so this asks for ENOENT in the
            // generic category exactly. The check for the missing file below compares with a
            // condition, which other categories can match too.
            EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
        }
        EXPECT_FALSE(fs::exists(root_ / "Sharing" / book.id.uuidString())) << "nothing was made";
    }
    // The refusal happens before the copying service is called, which is also why no folder was
    // made.
    EXPECT_EQ(services_->callCount("makeSharedCopy"), 0u);

    // A stored file that is not there is the file system's own ENOENT.
    const Book missing = bookOf(BookFormat::epub, "Missing", "m.epub");
    fs::remove(worker_.storedFile(missing));
    try {
        share(missing, ShareFileNaming::bookTitle);
        ADD_FAILURE() << "shared";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // The copy's folder is made before the source is opened, so it remains after this failure,
    // with no partial file in it.
    EXPECT_TRUE(namesIn(folderOf(missing, ShareFileNaming::bookTitle)).empty()) << "only the folder is left";
}

// Pieces the copy has written, counted across the process while a test follows them.
std::vector<std::int64_t> copiedPieces;
// Makes the hook throw after recording a piece, as a full disk would stop a copy.
bool failAfterFirstPiece = false;
// Folder to list at each piece; while it is empty no listing is made.
fs::path watchedFolder;
// Holds the latest listing only, since each piece overwrites the one before.
std::vector<std::string> namesDuringCopy;

// Runs at each piece of a copy. The count and the listing come before the throw, so a failing copy
// still leaves behind what stood in the folder at that moment.
void followPieces(CopiedPiece piece) {
    copiedPieces.push_back(piece.bytesCopied);
    if (!watchedFolder.empty()) namesDuringCopy = namesIn(watchedFolder);
    if (failAfterFirstPiece) throw std::system_error(ENOSPC, std::generic_category(), "no space left (test)");
}

// Installs the hook around each test. The globals it fills outlive a test, so they are reset
// before the hook is set and no counts or failure flag carry over.
class FollowedCopyTest : public SharedCopyTest {
protected:
    void SetUp() override {
        copiedPieces.clear();
        failAfterFirstPiece = false;
        watchedFolder.clear();
        namesDuringCopy.clear();
        quillary::test_hooks::setStepHook<CopiedPiece>(followPieces);
    }
    // Without this, later copies in the same process would still call followPieces. Teardown also
    // runs after a failed ASSERT.
    void TearDown() override { quillary::test_hooks::setStepHook<CopiedPiece>(nullptr); }
};

TEST_F(FollowedCopyTest, SharingTwiceReusesTheCopyAndEachNamingHasItsOwn) {
    const Book book = bookOf(BookFormat::epub, "Twice", "twice.epub");
    const fs::path first = share(book, ShareFileNaming::bookTitle);
    const std::size_t piecesOfOneCopy = copiedPieces.size();
    // Shows that the hook really fires. With a count of 0, the later comparison of counts would
    // hold whether or not the file was copied again.
    ASSERT_GT(piecesOfOneCopy, 0u);
    const ino_t inode = inodeOf(first);

    // Changing the source makes reuse visible: a second copy would hold "changed", while the
    // reused one still holds "stored Twice".
    writeBytes(worker_.storedFile(book), bytesOf("changed"));
    EXPECT_EQ(share(book, ShareFileNaming::bookTitle), first);
    // An equal path alone would not rule out a new file put in the old one's place.
    EXPECT_EQ(inodeOf(first), inode) << "the same file";
    EXPECT_EQ(copiedPieces.size(), piecesOfOneCopy) << "the source was not read again";
    EXPECT_EQ(contentOf(first), "stored Twice");

    const fs::path second = share(book, ShareFileNaming::fileName);
    EXPECT_EQ(second, folderOf(book, ShareFileNaming::fileName) / "twice.epub");
    EXPECT_NE(inodeOf(second), inode);
    EXPECT_EQ(namesIn(root_ / "Sharing" / book.id.uuidString()), (std::vector<std::string>{"bookTitle", "fileName"}));
    // The exact list also shows that no temporary file stayed beside the finished copy.
    EXPECT_EQ(namesIn(folderOf(book, ShareFileNaming::bookTitle)), std::vector<std::string>{"Twice.epub"});
}

// Fails a large copy at its first piece, looks at the folder during and after the failure, then
// shares again without it.
TEST_F(FollowedCopyTest, ACopyFailingPartWayLeavesNothingUnderItsNameAndTheNextShareCopiesAfresh) {
    Book book;
    book.id = UUID::random();
    book.format = BookFormat::pdf;
    book.pageCount = 1;
    book.title = "Large";
    book.fileName = "large.pdf";
    // Larger than one piece of the copy, so the failure comes with part of the file written.
    std::string content(9 << 20, 'x');
    // The markers keep the length at 9,437,184 bytes, as each replaces as many characters as it
    // has. They make the two ends differ from the filler, so a copy with its pieces out of place
    // would not compare equal.
    content.replace(0, 5, "first");
    content.replace(content.size() - 4, 4, "last");
    writeBytes(worker_.storedFile(book), bytesOf(content));
    const fs::path place = folderOf(book, ShareFileNaming::bookTitle);
    const fs::path final = place / "Large.pdf";

    failAfterFirstPiece = true;
    watchedFolder = place;
    try {
        share(book, ShareFileNaming::bookTitle);
        ADD_FAILURE() << "shared";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ENOSPC, std::generic_category()));
    }
    // Exactly one piece: the exception ended the copy, and it was neither continued nor tried
    // again.
    ASSERT_EQ(copiedPieces.size(), 1u);
    EXPECT_LT(copiedPieces.front(), static_cast<std::int64_t>(content.size())) << "the failure came part-way";
    // One entry while copying means the partial file is in the same folder as the final one, under
    // a different name.
    ASSERT_EQ(namesDuringCopy.size(), 1u);
    EXPECT_NE(namesDuringCopy.front(), "Large.pdf") << "the partial copy stood under the final name";
    EXPECT_FALSE(fs::exists(final));
    EXPECT_TRUE(namesIn(place).empty()) << "nothing is left but the folder";

    failAfterFirstPiece = false;
    // Drops the piece of the failed attempt, so the last entry below must come from the new copy.
    copiedPieces.clear();
    EXPECT_EQ(share(book, ShareFileNaming::bookTitle), final);
    // Each piece reports the total so far, so the last one must equal the full 9,437,184 bytes.
    EXPECT_EQ(copiedPieces.back(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(contentOf(final), content);
    EXPECT_EQ(namesIn(place), std::vector<std::string>{"Large.pdf"});
}

// An entry already under the copy's name is reused only if it is fit to hand out; a symbolic link
// is not, even when it leads to the right book.
TEST_F(SharedCopyTest, SomethingElseUnderTheNameIsReplacedByACopyNeverFollowed) {
    const Book book = bookOf(BookFormat::epub, "Linked", "l.epub");
    const fs::path place = folderOf(book, ShareFileNaming::bookTitle);
    // The folder is made by hand because no share has run yet to create it.
    fs::create_directories(place);
    // A link under the copy's name would hand out whatever it points at.
    fs::create_symlink(worker_.storedFile(book), place / "Linked.epub");
    const fs::path copy = share(book, ShareFileNaming::bookTitle);
    EXPECT_FALSE(fs::is_symlink(copy));
    // Rules out a hard link to the stored file, which would pass the symlink check but share the
    // library's own data.
    EXPECT_NE(inodeOf(copy), inodeOf(worker_.storedFile(book)));
    // The content would be the same through the link, so this line alone proves nothing about
    // replacement; it shows that the new file is complete.
    EXPECT_EQ(contentOf(copy), "stored Linked");
}

}  // namespace
}  // namespace quillary::document_import::testing
