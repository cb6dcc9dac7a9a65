/*
 * Runs coordinated reading, URL access and picked-file copying against real files, links, pipes
 * and descriptors, with a new temporary folder per test. A PickedFile comes from open, which takes
 * a path, or from adopt, which takes a descriptor that is already open; copyTo then writes its
 * content to a new file. The tests tell failures apart by exception type: filesystem_error for
 * missing sources and occupied targets, FileAccessError with a kind for things that are not
 * regular files, and Cancelled for a stopped copy.
 */
#include "platform/file_access/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/async/cancellation.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"

namespace quillary {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

TEST(FileAccessTest, TheCoordinatorsErrorComesBeforeTheReadersAndTheReaderRunsOtherwise) {
    TemporaryFolder folder;
    const fs::path file = folder.write("book.txt", "text");
    int reads = 0;
    coordinateReading(file, [&](const fs::path& path) {
        EXPECT_EQ(path, file);
        ++reads;
    });
    EXPECT_EQ(reads, 1);
    // The reader would raise the count, so a count still at 1 afterwards shows that the missing
    // file failed before the reader was called.
    EXPECT_THROW(coordinateReading(folder.path() / "missing.txt", [&](const fs::path&) { ++reads; }),
                 fs::filesystem_error);
    EXPECT_EQ(reads, 1);
    EXPECT_THROW(coordinateReading(file, [](const fs::path&) { throw std::runtime_error("reader"); }),
                 std::runtime_error);

    const SecurityScopedAccess access(file);
    EXPECT_FALSE(access.started());  // nothing to start on Linux
}

TEST(FileAccessTest, AccessByURLAlwaysStartsAndStoppingDoesNothing) {
    TemporaryFolder folder;
    const fs::path file = folder.write("book.pdf", "%PDF");
    FileAccess& access = FileAccess::standard();
    // An existing file, a missing one and a web address all start, so a true result does not say
    // that the file is there.
    for (const URL& url : {*URL::fileURL(file), *URL::fileURL(folder.path() / "missing.pdf"), *URL::parse("https://x/y")}) {
        EXPECT_TRUE(access.start(url)) << url.text();
        access.stop(url);
        access.stop(url);  // an unbalanced stop harms nothing
    }
    EXPECT_TRUE(fs::exists(file));
}

TEST(FileAccessTest, APickedFileIsCopiedIntoANewPrivateFile) {
    TemporaryFolder folder;
    std::string content(3'000'000, 'x');
    // Puts a letter at each 997th byte (index 0 gives 'a', index 997 gives 'j' because 997 % 26 is
    // 9), so that mixed-up blocks can show in the comparison; a run of one character would hide
    // them.
    for (std::size_t i = 0; i < content.size(); i += 997) content[i] = static_cast<char>('a' + i % 26);
    const fs::path source = folder.write("picked/book.pdf", content);
    const PickedFile picked = PickedFile::open(source);
    EXPECT_EQ(picked.size(), 3'000'000);
    picked.copyTo(folder.path() / "copy.pdf");
    EXPECT_EQ(files::readTextFile(folder.path() / "copy.pdf"), content);
    struct stat info {};
    ::stat((folder.path() / "copy.pdf").c_str(), &info);
    // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Never over something that exists, never through a link.
    folder.write("taken.pdf", "kept");
    EXPECT_THROW(picked.copyTo(folder.path() / "taken.pdf"), fs::filesystem_error);
    EXPECT_EQ(files::readTextFile(folder.path() / "taken.pdf"), "kept");
    // The link's target does not exist, so a copy that followed the link would create
    // elsewhere.pdf; the check below shows that it did not.
    fs::create_symlink(folder.path() / "elsewhere.pdf", folder.path() / "dangling.pdf");
    EXPECT_THROW(picked.copyTo(folder.path() / "dangling.pdf"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere.pdf"));

    // A source without bytes must still produce a file, not just skip the writing.
    const PickedFile empty = PickedFile::open(folder.write("empty.txt", ""));
    empty.copyTo(folder.path() / "empty-copy.txt");
    EXPECT_EQ(fs::file_size(folder.path() / "empty-copy.txt"), 0u);
}

TEST(FileAccessTest, ALinkIsFollowedOnceAndOnlyRegularFilesOpen) {
    TemporaryFolder folder;
    const fs::path file = folder.write("outside/story.txt", "story");
    fs::create_symlink(file, folder.path() / "link.txt");
    // A relative target counts from the folder that holds the link, not from the working
    // directory.
    fs::create_symlink("outside/story.txt", folder.path() / "relative.txt");
    // Two hops, twice.txt to link.txt to story.txt, are one more than open follows.
    fs::create_symlink(folder.path() / "link.txt", folder.path() / "twice.txt");
    fs::create_directories(folder.path() / "folder");
    fs::create_symlink(folder.path() / "folder", folder.path() / "folder-link");
    ::mkfifo((folder.path() / "pipe").c_str(), 0600);

    EXPECT_EQ(PickedFile::open(folder.path() / "link.txt").size(), 5);
    EXPECT_EQ(PickedFile::open(folder.path() / "relative.txt").size(), 5);
    // The pipe has no writer, so an open that waited for one would hang here instead of reporting
    // the kind.
    for (const char* name : {"twice.txt", "folder", "folder-link", "pipe"}) {
        SCOPED_TRACE(name);
        try {
            PickedFile::open(folder.path() / name);
            ADD_FAILURE() << "opened";
        } catch (const FileAccessError& error) {
            EXPECT_EQ(error.kind(), FileAccessError::Kind::notARegularFile);
        }
    }
    // The link exists but its target does not, which counts as a missing file and not as a wrong
    // kind of file.
    fs::create_symlink(folder.path() / "gone.txt", folder.path() / "broken.txt");
    EXPECT_THROW(PickedFile::open(folder.path() / "broken.txt"), fs::filesystem_error);
    EXPECT_THROW(PickedFile::open(folder.path() / "missing.txt"), fs::filesystem_error);
}

// A file opened by other means is taken over as it is: copied from its descriptor, whatever
// its path names by then.
TEST(FileAccessTest, AnOpenedFileIsTakenOverAndCopiedFromItsDescriptor) {
    TemporaryFolder folder;
    const fs::path file = folder.write("package/book.txt", "the checked text");
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // Removing the name leaves the opened file alive behind its descriptor, and the next write
    // puts a different file at the same path.
    fs::remove(file);
    folder.write("package/book.txt", "swapped in later");
    const PickedFile adopted = PickedFile::adopt(descriptor, file);
    EXPECT_EQ(adopted.descriptor(), descriptor);
    // Both texts are 16 bytes long, so the size cannot tell them apart; the copied content below
    // does.
    EXPECT_EQ(adopted.size(), 16);
    adopted.copyTo(folder.path() / "copy.txt");
    EXPECT_EQ(files::readTextFile(folder.path() / "copy.txt"), "the checked text");

    // A folder is no file to copy, and its descriptor is closed.
    const int directory = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    try {
        PickedFile::adopt(directory, folder.path());
        ADD_FAILURE() << "adopted a folder";
    } catch (const FileAccessError& error) {
        EXPECT_EQ(error.kind(), FileAccessError::Kind::notARegularFile);
    }
    // F_GETFD fails on a closed descriptor. Adopt therefore owns the descriptor even when it
    // throws, and a caller must not close it again.
    EXPECT_EQ(::fcntl(directory, F_GETFD), -1);
    EXPECT_THROW(PickedFile::adopt(-1, file), std::invalid_argument);
}

TEST(FileAccessTest, ACancelledCopyLeavesNoFile) {
    TemporaryFolder folder;
    const fs::path source = folder.write("big.bin", std::string(20'000'000, 'b'));
    CancellationSource source_;
    // Cancelling before the copy starts keeps the result independent of timing. copyTo takes no
    // token, so the scope has to supply it.
    source_.cancel();
    const CancellationToken token = source_.token();
    const CancellationScope scope(token);
    EXPECT_THROW(PickedFile::open(source).copyTo(folder.path() / "copy.bin"), Cancelled);
    EXPECT_FALSE(fs::exists(folder.path() / "copy.bin"));
}

}  // namespace
}  // namespace quillary
