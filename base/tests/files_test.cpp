#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "base/testing/temporary_folder.h"

namespace quillary::files {
namespace {

class FilesTest : public ::testing::Test {
protected:
    void writePlain(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::size_t entryCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root), fs::directory_iterator()));
    }

    test_support::TemporaryFolder folder;
    fs::path root = folder.path();
};

TEST_F(FilesTest, AtomicWriteReplacesContentAndKeepsMode) {
    fs::path target = root / "catalog.json";
    writeFileAtomically(target, asBytes("first"));
    EXPECT_EQ(readTextFile(target), "first");
    struct stat info{};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    ::chmod(target.c_str(), 0600);
    writeFileAtomically(target, asBytes("second"));
    EXPECT_EQ(readTextFile(target), "second");
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(entryCount(), 1u) << "no temporary file is left";
}

TEST_F(FilesTest, FailedAtomicWriteLeavesOldFileAndNoTemporary) {
    fs::path target = root / "catalog.json";
    writePlain(target, "old content");

    // A write beyond the process's file-size limit fails with EFBIG, as a full disk would.
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(64 * 1024, 'x');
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
        EXPECT_TRUE(fs::exists(file.temporaryPath()));
    }
    EXPECT_EQ(readTextFile(target), "old");
    EXPECT_EQ(entryCount(), 1u);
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
    fs::create_symlink("/usr", root / "tree" / "link");
    std::uint64_t fileSize = allocatedSize(root / "tree" / "a");
    EXPECT_GE(fileSize, 10000u);
    EXPECT_EQ(fileSize % 512, 0u);
    std::uint64_t treeSize = allocatedSize(root / "tree");
    EXPECT_GE(treeSize, fileSize + 5000u);
    EXPECT_LT(treeSize, 1u << 20) << "the link to /usr is not followed";

    EXPECT_EQ(removeTree(root / "tree"), 5u);
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_EQ(removeTree(root / "tree"), 0u);
    EXPECT_TRUE(fs::exists("/usr/bin"));
}

}  // namespace
}  // namespace quillary::files
