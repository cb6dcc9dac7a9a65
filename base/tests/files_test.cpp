/*
 * Exercises whole-file replacement, a move that refuses to overwrite, and the size and removal of
 * directory trees, using real files in a temporary folder. The write tests go through success,
 * cancellation, an I/O error and plain abandonment. After a failure they check that the target
 * still holds its old text and count the folder's entries. That count reveals a leftover temporary
 * file without knowing its name.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "base/async/cancellation.h"
#include "base/testing/temporary_folder.h"

namespace quillary::files {
namespace {

class FilesTest : public ::testing::Test {
protected:
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before the caller goes on.
    void writePlain(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Counts direct children only; a subfolder is one entry whatever it holds.
    std::size_t entryCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root), fs::directory_iterator()));
    }

    // Must stay above root: members are initialized in declaration order, and root reads
    // folder.path().
    test_support::TemporaryFolder folder;
    fs::path root = folder.path();
};

TEST_F(FilesTest, AtomicWriteReplacesContentAndKeepsMode) {
    fs::path target = root / "catalog.json";
    writeFileAtomically(target, asBytes("first"), {.newFileMode = 0644});
    EXPECT_EQ(readTextFile(target), "first");
    struct stat info{};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file-type bits of st_mode and keeps the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    ::chmod(target.c_str(), 0600);
    writeFileAtomically(target, asBytes("second"));
    EXPECT_EQ(readTextFile(target), "second");
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(entryCount(), 1u) << "no temporary file is left";
}

TEST_F(FilesTest, NewFilesArePrivateUnlessAskedOtherwise) {
    struct stat info{};
    writeFileAtomically(root / "new.json", asBytes("x"));
    ASSERT_EQ(::stat((root / "new.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A symbolic link is replaced, not followed, and its mode is not taken over.
    writePlain(root / "pointed.json", "pointed");
    ::chmod((root / "pointed.json").c_str(), 0644);
    fs::create_symlink(root / "pointed.json", root / "link.json");
    writeFileAtomically(root / "link.json", asBytes("replacement"));
    // lstat describes the entry itself, where stat would follow a link and so could not tell
    // whether the link was replaced.
    ASSERT_EQ(::lstat((root / "link.json").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(readTextFile(root / "pointed.json"), "pointed");
}

TEST_F(FilesTest, AtomicWriteToTheLongestFileName) {
    // The temporary name is cut to fit; it must not make the longest name fail.
    // The second name's cut would fall inside "é": it goes back to the character's start.
    for (const std::string& name : {std::string(255, 'n'), std::string(246, 'n') + "\xC3\xA9" + std::string(7, 'x')}) {
        // Both names are 255 bytes long, the usual Linux limit for one path component: the second
        // is 246 + 2 + 7, as é takes two bytes.
        SCOPED_TRACE(name.size());
        writeFileAtomically(root / name, asBytes("long"));
        EXPECT_EQ(readTextFile(root / name), "long");
    }
    EXPECT_EQ(entryCount(), 2u);
}

TEST_F(FilesTest, CancelledAtomicWriteLeavesOldFileAndNoTemporary) {
    fs::path target = root / "catalog.json";
    writePlain(target, "old content");
    CancellationSource source;
    // The write calls below take no token; they learn of the cancellation through this scope.
    CancellationScope scope(source.token());
    {
        AtomicFile file(target);
        file.write(asBytes("new content"));
        source.cancel();
        EXPECT_THROW(file.write(asBytes("more")), Cancelled);
        // commit() checks for itself, so a cancellation that arrives after the last write still
        // keeps the old file.
        EXPECT_THROW(file.commit(), Cancelled);
    }
    // Cancelled before it starts, this call must not create its target either, which the count of
    // one entry confirms.
    EXPECT_THROW(writeFileAtomically(root / "other.json", asBytes("x")), Cancelled);
    EXPECT_EQ(readTextFile(target), "old content");
    EXPECT_EQ(entryCount(), 1u);
}

TEST_F(FilesTest, FailedAtomicWriteLeavesOldFileAndNoTemporary) {
    fs::path target = root / "catalog.json";
    writePlain(target, "old content");

    // A write beyond the process's file-size limit fails with EFBIG, as a full disk would.
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Crossing the limit raises SIGXFSZ, whose default action ends the process. Once it is
    // ignored, the write returns an error instead.
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. A process without privileges could not raise a lowered hard
    // limit again.
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(64 * 1024, 'x');
    // An ASSERT here would return on failure and skip the two restoring calls, leaving the small
    // limit in force for later tests.
    EXPECT_THROW(writeFileAtomically(target, asBytes(big)), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(readTextFile(target), "old content");
    EXPECT_EQ(entryCount(), 1u) << "the temporary file was removed";
}

TEST_F(FilesTest, UncommittedAtomicFileIsDiscarded) {
    fs::path target = root / "a.json";
    writePlain(target, "old");
    {
        AtomicFile file(target);
        file.write(asBytes("new"));
        // The new content is already on disk under another name, so leaving the block has
        // something to remove.
        EXPECT_TRUE(fs::exists(file.temporaryPath()));
    }
    EXPECT_EQ(readTextFile(target), "old");
    EXPECT_EQ(entryCount(), 1u);
    // A missing parent folder is an error; it is not created on the way.
    EXPECT_THROW(writeFileAtomically(root / "missing" / "a.json", asBytes("x")), std::system_error);
}

TEST_F(FilesTest, NoReplaceMoveRefusesExistingTarget) {
    fs::path from = root / "from.pdf";
    fs::path to = root / "to.pdf";
    writePlain(from, "source");
    writePlain(to, "target");
    try {
        moveNoReplace(from, to);
        FAIL() << "the move replaced a file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(readTextFile(from), "source");
    EXPECT_EQ(readTextFile(to), "target");

    fs::path fresh = root / "fresh.pdf";
    moveNoReplace(from, fresh);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(readTextFile(fresh), "source");

    fs::create_directory(root / "folder");
    moveNoReplace(root / "folder", root / "moved");
    EXPECT_TRUE(fs::is_directory(root / "moved"));
}

TEST_F(FilesTest, AllocatedSizeAndRemovalOfTree) {
    EXPECT_EQ(allocatedSize(root / "missing"), 0u);
    fs::create_directories(root / "tree" / "inner");
    writePlain(root / "tree" / "a", std::string(10000, 'a'));
    writePlain(root / "tree" / "inner" / "b", std::string(5000, 'b'));
    // Both functions must treat the link as an entry of its own: following it would inflate the
    // size and delete files outside the tree.
    fs::create_symlink("/usr", root / "tree" / "link");
    std::uint64_t fileSize = allocatedSize(root / "tree" / "a");
    EXPECT_GE(fileSize, 10000u);
    // Space is counted in 512-byte blocks, so 10000 bytes take at least 20 of them, or 10240
    // bytes.
    EXPECT_EQ(fileSize % 512, 0u);
    std::uint64_t treeSize = allocatedSize(root / "tree");
    EXPECT_GE(treeSize, fileSize + 5000u);
    EXPECT_LT(treeSize, 1u << 20) << "the link to /usr is not followed";

    // The five entries are tree, inner, a, b and link. A second removal finds nothing and returns
    // 0 without an error.
    EXPECT_EQ(removeTree(root / "tree"), 5u);
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_EQ(removeTree(root / "tree"), 0u);
    EXPECT_TRUE(fs::exists("/usr/bin"));
}

}  // namespace
}  // namespace quillary::files
