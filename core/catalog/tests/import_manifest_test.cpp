/*
 * Checks that a package's manifest is parsed, its entries are resolved inside the package folder,
 * and their files are later opened without leaving it. The fixture builds a small package next to
 * files that lie outside; a test writes manifest.json, reads it and compares the raised Failure or
 * the resulting entries. Later tests change the folder between that read and the opening of an
 * entry. Two kinds of error are kept apart: Failure for a manifest that is turned down,
 * std::system_error with an errno for a file that cannot be opened.
 */
#include "core/catalog/import_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <vector>

#include "core/catalog/hex_color.h"
#include "base/testing/temporary_folder.h"

namespace quillary::catalog {
namespace {

namespace fs = std::filesystem;
using Failure = BookImportManifest::Failure;
using test_support::TemporaryFolder;

TEST(ParseHexColorTest, SixHexDigitsAfterAnOptionalHash) {
    for (const char* text : {"#FF8000", " ff8000 ", "\n#ff8000\t"}) {
        auto color = parseHexColor(text);
        ASSERT_TRUE(color) << text;
        EXPECT_EQ(color->red(), 1.0);
        // 0x80 is 128, so green is 128/255, about 0.502 and not exactly one half.
        EXPECT_DOUBLE_EQ(color->green(), 128.0 / 255.0);
        EXPECT_EQ(color->blue(), 0.0);
    }
    // Whitespace is trimmed only at the ends, and before the single hash is taken off, so a space
    // after the hash or between the digits is refused.
    for (const char* text : {"#fff", "##FF8000", "FF80001", "GG0000", "", "#", "# FF8000", "#FF 800", "＃FF8000"})
        EXPECT_FALSE(parseHexColor(text)) << text;
}

// A package folder with a book and a folder outside it to point links at.
class ImportPackageTest : public ::testing::Test {
protected:
    // No manifest.json is made here, so a test that reads at once meets a missing manifest. The
    // files outside do exist, and elsewhere/book.pdf shares its name with the package's book, so
    // refusing a path that leads there cannot be put down to a missing file.
    void SetUp() override {
        package = folder.path() / "Books.quillaryimport";
        fs::create_directories(package / "sub");
        folder.write("Books.quillaryimport/book.pdf", "%PDF");
        folder.write("Books.quillaryimport/sub/other.epub", "PK");
        folder.write("outside.pdf", "secret");
        fs::create_directories(folder.path() / "elsewhere");
        folder.write("elsewhere/book.pdf", "secret");
    }

    void writeManifest(std::string_view text) const { folder.write("Books.quillaryimport/manifest.json", text); }

    // The failure reading the package raises, or nullopt when it is accepted.
    std::optional<Failure> failureOf(std::string_view manifest) const {
        // Each call writes the same manifest.json, so one test can try many texts. Only Failure is
        // caught below; another exception passes through and fails the test.
        writeManifest(manifest);
        try {
            BookImportManifest::read(package);
            return std::nullopt;
        } catch (const Failure& failure) {
            return failure;
        }
    }

    // The name is pasted in without escaping, so it must already be valid inside a JSON string.
    // This also lets a caller pass a JSON escape through to the parser.
    static std::string manifestWithFile(std::string_view file) {
        return R"({"version":1,"books":[{"file":")" + std::string(file) + R"("}]})";
    }

    TemporaryFolder folder;
    fs::path package;
};

// Where a manifest has several faults, the expected failure shows which check comes first: the
// version, then the presence of books, the tag colours and last the files. Version 2 with an empty
// list gives unsupportedVersion, not noBooks.
TEST_F(ImportPackageTest, RefusesInTheOrderOfItsChecks) {
    struct Row {
        std::string manifest;
        Failure expected;
    };
    // Unreadable covers more than broken JSON: an absent required key or a known key of the wrong
    // type counts too. Nothing is converted, so "1" and 1.5 do not pass as version 1.
    const std::vector<Row> rows = {
        {"{not json", Failure::unreadable()},
        {"[]", Failure::unreadable()},
        {R"({"books":[{"file":"book.pdf"}]})", Failure::unreadable()},             // no version
        {R"({"version":"1","books":[{"file":"book.pdf"}]})", Failure::unreadable()},  // version as text
        {R"({"version":1.5,"books":[{"file":"book.pdf"}]})", Failure::unreadable()},
        {R"({"version":1})", Failure::unreadable()},  // no books
        {R"({"version":1,"books":null})", Failure::unreadable()},
        {R"({"version":1,"books":{"file":"book.pdf"}})", Failure::unreadable()},
        {R"({"version":1,"books":[{"title":"No file"}]})", Failure::unreadable()},
        {R"({"version":1,"books":[{"file":7}]})", Failure::unreadable()},
        {R"({"version":1,"books":[{"file":"book.pdf","collections":"Research"}]})", Failure::unreadable()},
        {R"({"version":1,"books":[{"file":"book.pdf","tags":[1]}]})", Failure::unreadable()},
        {R"({"version":1,"books":[{"file":"book.pdf"}],"open":"yes"})", Failure::unreadable()},
        {R"({"version":1,"books":[{"file":"book.pdf"}],"tagColors":{"AI":1}})", Failure::unreadable()},
        {R"({"version":2,"books":[]})", Failure::unsupportedVersion()},  // the version before the books
        {R"({"version":1,"books":[]})", Failure::noBooks()},
        {R"({"version":1,"books":[],"tagColors":{"AI":"blue"}})", Failure::noBooks()},  // the books before colours
        // Every colour is read before any file, even for a tag no book carries.
        {R"({"version":1,"books":[{"file":"../outside.pdf"}],"tagColors":{"AI":"blue"}})", Failure::invalidColor("AI")},
        {R"({"version":1,"books":[{"file":"book.pdf"}],"tagColors":{"Fine":"#00FF00","Bad":"#12345"}})",
         Failure::invalidColor("Bad")},
        // The first refused file is the one reported.
        {R"({"version":1,"books":[{"file":"book.pdf"},{"file":"missing.pdf"},{"file":"/etc/passwd"}]})",
         Failure::invalidFile("missing.pdf")},
    };
    for (const Row& row : rows) {
        std::optional<Failure> failure = failureOf(row.manifest);
        ASSERT_TRUE(failure) << row.manifest;
        EXPECT_EQ(*failure, row.expected) << row.manifest << " gave " << failure->what();
    }
}

TEST_F(ImportPackageTest, RefusesFilesThatLeaveThePackageOrAreNotThere) {
    fs::create_symlink(folder.path() / "outside.pdf", package / "link-out.pdf");
    // The target is relative to the link's own folder, package/sub, so two steps up reach the
    // temporary folder. By its text sub/away/book.pdf stays inside the package, yet it names an
    // existing file outside.
    fs::create_symlink("../../elsewhere", package / "sub" / "away");
    // On Linux /proc/self/root is a link to the root directory of the running process, so this
    // entry leaves the package without any ".." in its name.
    fs::create_symlink("/proc/self/root/etc/passwd", package / "magic");
    fs::create_symlink("missing-target.pdf", package / "dangling.pdf");
    fs::create_symlink("manifest.json", package / "looks-fine.pdf");
    ASSERT_EQ(::mkfifo((package / "pipe.pdf").c_str(), 0600), 0);
    // By their text ".", "sub/.." and "book.pdf/.." come back to the package folder itself, which
    // is no entry. The last row climbs out, enters the package again and then leaves it for a file
    // that exists.
    const std::vector<std::string> refused = {
        "../outside.pdf",
        "/Users/someone/book.pdf",
        "",
        ".",
        "sub/..",
        "book.pdf/..",
        "manifest.json",
        "sub/manifest.json",
        "looks-fine.pdf",  // a link whose target is the manifest
        "missing.pdf",
        "dangling.pdf",
        "link-out.pdf",
        "sub/away/book.pdf",
        "magic",
        "pipe.pdf",  // neither a file nor a folder
        "sub/../../Books.quillaryimport/../outside.pdf",
    };
    for (const std::string& file : refused) {
        std::optional<Failure> failure = failureOf(manifestWithFile(file));
        ASSERT_TRUE(failure) << file;
        // The failure carries the name as the manifest spelled it, not a resolved path.
        EXPECT_EQ(*failure, Failure::invalidFile(file)) << file << " gave " << failure->what();
    }
}

TEST_F(ImportPackageTest, RefusesAFileNameWithANulByte) {
    std::optional<Failure> failure = failureOf(manifestWithFile(R"(book.pdf\u0000.txt)"));
    ASSERT_TRUE(failure);
    // Eight bytes of book.pdf, the NUL and four bytes of .txt make 13. Without the explicit length
    // the expected string would end at the NUL and read book.pdf, which is a file that exists.
    EXPECT_EQ(*failure, Failure::invalidFile(std::string("book.pdf\0.txt", 13)));
}

TEST_F(ImportPackageTest, RefusesAManifestThatCannotBeRead) {
    // Missing.
    EXPECT_THROW(BookImportManifest::read(package), Failure);
    // A folder in its place.
    fs::create_directory(package / "manifest.json");
    try {
        BookImportManifest::read(package);
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure, Failure::unreadable());
    }
    // Each case uses the same path, so the previous one has to be removed first: mkfifo and
    // create_symlink fail when the name is taken.
    fs::remove(package / "manifest.json");
    // A FIFO is refused without waiting for a writer.
    ASSERT_EQ(::mkfifo((package / "manifest.json").c_str(), 0600), 0);
    EXPECT_THROW(BookImportManifest::read(package), Failure);
    fs::remove(package / "manifest.json");
    // A link that leads outside the package.
    folder.write("outside.json", manifestWithFile("book.pdf"));
    // The linked text is a valid manifest for this package, so only its place outside can be the
    // reason for the refusal.
    fs::create_symlink(folder.path() / "outside.json", package / "manifest.json");
    EXPECT_THROW(BookImportManifest::read(package), Failure);
    fs::remove(package / "manifest.json");
    // Larger than the limit, even though it is valid JSON.
    std::string huge = manifestWithFile("book.pdf");
    // Inserted just before the closing brace, as one more top-level key. Unknown keys are
    // otherwise ignored, so only the size can be the reason for the refusal.
    huge.insert(huge.size() - 1, ",\"padding\":\"" + std::string(BookImportManifest::maximumManifestSize, 'x') + "\"");
    std::optional<Failure> failure = failureOf(huge);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, Failure::unreadable());
}

TEST_F(ImportPackageTest, ReadsEntriesWithTheirMetadata) {
    fs::create_symlink("sub/other.epub", package / "alias.epub");
    fs::create_directories(package / "Notes.pages");  // a folder is accepted; the importer decides
    writeManifest(R"({
        "version": 1,
        "open": true,
        "ignored": {"anything": [1, 2]},
        "tagColors": {"AI": "#FF0000", "Later": " 00ff00 "},
        "books": [
            {"file": "book.pdf", "title": "  ", "titleReading": "", "author": " Ann ",
             "collections": ["research", "Research"], "tags": ["ai"]},
            {"file": "./sub/../alias.epub", "title": null, "collections": null},
            {"file": "Notes.pages"}
        ]
    })");
    BookImportManifest manifest = BookImportManifest::read(package);
    EXPECT_TRUE(manifest.opensBook);
    EXPECT_EQ(manifest.packageRoot, fs::canonical(package));
    ASSERT_EQ(manifest.books.size(), 3u);

    const BookImportManifest::Entry& first = manifest.books[0];
    EXPECT_EQ(first.file, fs::canonical(package / "book.pdf"));
    EXPECT_EQ(first.metadata.title, std::optional<std::string>("  "));  // applied trimmed later, not here
    // Blank and empty strings are kept as values, whereas null or an absent key gives an empty
    // optional, as the second entry shows.
    EXPECT_EQ(first.metadata.titleReading, std::optional<std::string>(""));
    EXPECT_EQ(first.metadata.author, std::optional<std::string>(" Ann "));
    EXPECT_EQ(first.metadata.collections, (std::vector<std::string>{"research", "Research"}));
    EXPECT_EQ(first.metadata.tags, std::vector<std::string>{"ai"});
    // Keys stay as the manifest spells them, so "AI" is not folded into the book's tag "ai", and
    // "Later" stays although no book carries it.
    ASSERT_EQ(first.metadata.tagColors.size(), 2u);
    EXPECT_EQ(first.metadata.tagColors.at("AI"), IconColor(1, 0, 0));
    EXPECT_EQ(first.metadata.tagColors.at("Later"), IconColor(0, 1, 0));

    // A link inside the package to another file inside it gives the target.
    const BookImportManifest::Entry& second = manifest.books[1];
    EXPECT_EQ(second.file, fs::canonical(package / "sub" / "other.epub"));
    EXPECT_FALSE(second.metadata.title);
    EXPECT_FALSE(second.metadata.author);
    EXPECT_TRUE(second.metadata.collections.empty());
    EXPECT_TRUE(second.metadata.tags.empty());
    EXPECT_EQ(second.metadata.tagColors, first.metadata.tagColors);  // the whole table, for every book

    EXPECT_EQ(manifest.books[2].file, fs::canonical(package / "Notes.pages"));
}

TEST_F(ImportPackageTest, OpensNoBookUnlessAskedAndParsesBytesDirectly) {
    // No manifest.json is written: the text goes in directly, and the folder serves to resolve the
    // entries. The trailing dot shows that the root is made canonical instead of being kept as
    // given.
    BookImportManifest manifest = parseImportManifest(manifestWithFile("book.pdf"), package / ".");
    EXPECT_FALSE(manifest.opensBook);
    EXPECT_EQ(manifest.packageRoot, fs::canonical(package));
    ASSERT_EQ(manifest.books.size(), 1u);
    EXPECT_TRUE(manifest.books[0].metadata.tagColors.empty());
}

// A link is accepted as the package itself, although links that lead out from within are refused.
// The entry's path then lies under the real folder, not under the shortcut.
TEST_F(ImportPackageTest, PackageReachedThroughALinkResolvesItsRoot) {
    fs::create_symlink(package, folder.path() / "Shortcut.quillaryimport");
    writeManifest(manifestWithFile("book.pdf"));
    BookImportManifest manifest = BookImportManifest::read(folder.path() / "Shortcut.quillaryimport");
    EXPECT_EQ(manifest.books.at(0).file, fs::canonical(package / "book.pdf"));
}

// ---- Opening entries beneath the package ----

TEST_F(ImportPackageTest, OpensAnEntryAndItsBytes) {
    writeManifest(manifestWithFile("book.pdf"));
    BookImportManifest manifest = BookImportManifest::read(package);
    EXPECT_EQ(manifest.readFile(manifest.books[0]), toBytes("%PDF"));
    FileDescriptor descriptor = manifest.openFile(manifest.books[0]);
    ASSERT_TRUE(descriptor.isOpen());
    char buffer[8] = {};
    EXPECT_EQ(::read(descriptor.get(), buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer), "%PDF");
}

// Gives the errno of the std::system_error the action throws, or 0 when it completes, so "not 0"
// means refused. Exceptions of other types pass through.
int errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

// A folder that was checked can be swapped for a link to the outside before the copy starts.
// Entries have their links resolved when they are checked, so any link met when one is opened
// was put there since: refused.
TEST_F(ImportPackageTest, ALinkSwappedInAfterTheCheckDoesNotEscape) {
    writeManifest(manifestWithFile("sub/other.epub"));
    BookImportManifest manifest = BookImportManifest::read(package);
    // The checked folder is moved away and a link takes its name. other.epub is then added behind
    // the link so that following it would succeed: ELOOP comes from the link, not from a missing
    // file.
    fs::rename(package / "sub", folder.path() / "sub-moved");
    fs::create_symlink(folder.path() / "elsewhere", package / "sub");
    folder.write("elsewhere/other.epub", "secret");

    const BookImportManifest::Entry& entry = manifest.books[0];
    EXPECT_EQ(errorOf([&] { manifest.openFile(entry); }), ELOOP);
    EXPECT_EQ(errorOf([&] { manifest.readFile(entry); }), ELOOP);
}

TEST_F(ImportPackageTest, AFileSwappedForALinkAfterTheCheckIsRefusedWhereverItLeads) {
    fs::create_symlink("sub/other.epub", package / "alias.epub");
    writeManifest(R"({"version":1,"books":[{"file":"book.pdf"},{"file":"alias.epub"}]})");
    BookImportManifest manifest = BookImportManifest::read(package);
    EXPECT_EQ(manifest.readFile(manifest.books[1]), toBytes("PK"));  // checked as its target
    // Swapped for a link out of the package, and for one to a file inside it.
    fs::remove(package / "book.pdf");
    fs::create_symlink(folder.path() / "outside.pdf", package / "book.pdf");
    EXPECT_EQ(errorOf([&] { manifest.readFile(manifest.books[0]); }), ELOOP);
    fs::remove(package / "book.pdf");
    // This target lies inside the package and was itself accepted as the second entry. It is still
    // refused, because opening an entry does not judge where a link leads.
    fs::create_symlink("sub/other.epub", package / "book.pdf");
    EXPECT_EQ(errorOf([&] { manifest.readFile(manifest.books[0]); }), ELOOP);
}

// The folder opened when the manifest was read is the one its entries are read from, whatever
// the package's path names afterwards.
TEST_F(ImportPackageTest, ThePackageFolderSwappedAfterTheCheckIsNotFollowed) {
    writeManifest(manifestWithFile("book.pdf"));
    BookImportManifest manifest = BookImportManifest::read(package);
    // Made before the folder moves: a copy must go on reading from the same folder as its original
    // and compare equal to it.
    const BookImportManifest copy = manifest;
    fs::rename(package, folder.path() / "Moved.quillaryimport");
    // The old path now leads to a book.pdf with other contents, so getting %PDF back shows that
    // the path is not looked up again.
    fs::create_symlink(folder.path() / "elsewhere", package);
    EXPECT_EQ(manifest.readFile(manifest.books[0]), toBytes("%PDF"));
    EXPECT_EQ(copy.readFile(copy.books[0]), toBytes("%PDF"));
    EXPECT_EQ(copy, manifest);
    // A manifest made without a folder opens nothing.
    BookImportManifest bare;
    bare.books = manifest.books;
    EXPECT_EQ(errorOf([&] { bare.openFile(bare.books[0]); }), EBADF);
}

TEST_F(ImportPackageTest, RefusesWhatWouldBlockOrIsNoFile) {
    ASSERT_EQ(::mkfifo((package / "pipe.pdf").c_str(), 0600), 0);
    // An absolute path is accepted if it lies beneath the package: this one gets as far as the
    // FIFO and ends in EINVAL, while the absolute path to outside.pdf gives EXDEV.
    EXPECT_EQ(errorOf([&] { openFileInPackage(package, package / "pipe.pdf"); }), EINVAL);
    EXPECT_EQ(errorOf([&] { readFileInPackage(package, "sub"); }), EISDIR);
    EXPECT_TRUE(openFileInPackage(package, "sub").isOpen());  // folders open; reading them is refused
    EXPECT_EQ(errorOf([&] { openFileInPackage(package, "../outside.pdf"); }), EXDEV);
    EXPECT_EQ(errorOf([&] { openFileInPackage(package, folder.path() / "outside.pdf"); }), EXDEV);
    EXPECT_EQ(errorOf([&] { openFileInPackage(package, package); }), EACCES);
    EXPECT_EQ(errorOf([&] { openFileInPackage(package, "missing.pdf"); }), ENOENT);
    // The limit is inclusive: the file has 4 bytes, so 3 is too small and 4 is enough.
    EXPECT_EQ(errorOf([&] { readFileInPackage(package, "book.pdf", 3); }), EFBIG);
    EXPECT_EQ(readFileInPackage(package, "book.pdf", 4), toBytes("%PDF"));
}

// Both ways of opening beneath the folder: the kernel's, and the re-check used where it is missing.
TEST_F(ImportPackageTest, BothOpeningStrategiesStayBeneathThePackage) {
    fs::create_symlink(folder.path() / "outside.pdf", package / "link-out.pdf");
    fs::create_symlink("sub/other.epub", package / "alias.epub");
    fs::create_symlink("../../elsewhere", package / "sub" / "away");
    int directory = ::open(package.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    // O_NONBLOCK lets the opening of a FIFO for reading return at once instead of waiting for a
    // writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    fs::create_symlink("sub", package / "sub-alias");
    using Strategy = FileDescriptor (*)(int, const fs::path&, int, detail::BeneathLinks);
    const auto follow = detail::BeneathLinks::followInside;
    const auto refuse = detail::BeneathLinks::refuse;
    for (Strategy open : {&detail::openBeneathWithResolve, &detail::openBeneathByRecheck}) {
        // The kernel is probed on both passes, but the result skips only the pass that depends on
        // it; the re-check strategy is still tested on an old kernel.
        int resolveError = errorOf([&] { detail::openBeneathWithResolve(directory, "book.pdf", flags, follow); });
        if (open == &detail::openBeneathWithResolve && resolveError == ENOSYS) continue;  // old kernel
        EXPECT_TRUE(open(directory, "book.pdf", flags, follow).isOpen());
        EXPECT_TRUE(open(directory, "alias.epub", flags, follow).isOpen());
        // Only the refusal is checked for paths that leave the folder, not its errno, so the two
        // strategies need not agree on the code.
        EXPECT_NE(errorOf([&] { open(directory, "link-out.pdf", flags, follow); }), 0);
        EXPECT_NE(errorOf([&] { open(directory, "sub/away/book.pdf", flags, follow); }), 0);
        EXPECT_NE(errorOf([&] { open(directory, "../outside.pdf", flags, follow); }), 0);
        EXPECT_NE(errorOf([&] { open(directory, folder.path() / "outside.pdf", flags, follow); }), 0);

        // Refusing links: no link at all, inside or out, as the last piece or on the way.
        EXPECT_TRUE(open(directory, "book.pdf", flags, refuse).isOpen());
        EXPECT_TRUE(open(directory, "sub/other.epub", flags, refuse).isOpen());
        EXPECT_EQ(errorOf([&] { open(directory, "alias.epub", flags, refuse); }), ELOOP);
        EXPECT_EQ(errorOf([&] { open(directory, "sub-alias/other.epub", flags, refuse); }), ELOOP);
        EXPECT_NE(errorOf([&] { open(directory, "link-out.pdf", flags, refuse); }), 0);
        EXPECT_NE(errorOf([&] { open(directory, "../outside.pdf", flags, refuse); }), 0);
    }
    ::close(directory);

    // A package folder is held as a path descriptor, which both ways open beneath alike.
    const int held = ::open(package.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    for (Strategy open : {&detail::openBeneathWithResolve, &detail::openBeneathByRecheck}) {
        if (open == &detail::openBeneathWithResolve &&
            errorOf([&] { detail::openBeneathWithResolve(held, "book.pdf", flags, refuse); }) == ENOSYS)
            continue;
        EXPECT_TRUE(open(held, "sub/other.epub", flags, refuse).isOpen());
        EXPECT_EQ(errorOf([&] { open(held, "sub-alias/other.epub", flags, refuse); }), ELOOP);
    }
    ::close(held);
}

}  // namespace
}  // namespace quillary::catalog
