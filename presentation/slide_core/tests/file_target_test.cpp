/*
 * Exercises FileTarget writes against real temporary folders, checking the bytes, permission bits,
 * symbolic links and errors that result. Tests write through forPath or a file URL, then read the
 * outcome back with readText and modeOf. strayNames then shows whether anything unexpected was
 * left beside the target. The mid-write cancellation test also installs a global piece hook that
 * reaches its locals through static pointers, so the hook has to be removed before those locals go
 * away.
 */
#include "presentation/slide_core/file_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/async/cancellation.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, std::string_view text) { files::writeFileAtomically(path, asBytes(text)); }
std::string readText(const fs::path& path) { return files::readTextFile(path); }

// Uses lstat, not stat, so a symbolic link reports itself instead of the file it points to; the
// link test depends on that. The result still holds the file type bits, so callers mask with 07777
// to compare permissions.
mode_t modeOf(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode;
}

// Names in the folder other than the ones given.
std::vector<std::string> strayNames(const fs::path& folder, const std::set<std::string>& expected) {
    std::vector<std::string> stray;
    for (const auto& item : fs::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        if (!expected.count(name)) stray.push_back(name);
    }
    return stray;
}

TEST(FileTargetTest, ReplacingKeepsTheModeAndANewFileIsPrivate) {
    test_support::TemporaryFolder folder;
    const fs::path existing = folder.path() / "deck.pptx";
    writeText(existing, "old");
    // 0644 differs from the 0600 a new file gets, so the later check can tell a kept mode from the
    // default one.
    ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
    FileTarget::forPath(existing.string()).write(asBytes("new bytes"));
    EXPECT_EQ(readText(existing), "new bytes");
    EXPECT_EQ(modeOf(existing) & 07777, 0644u);

    const fs::path fresh = folder.path() / "new deck ü.pptx";
    FileTarget::forPath(fresh.string()).write(asBytes("fresh"));
    EXPECT_EQ(readText(fresh), "fresh");
    EXPECT_EQ(modeOf(fresh) & 07777, 0600u);

    const fs::path empty = folder.path() / "empty.pptx";
    // Writing zero bytes must still create the file, not skip the write.
    FileTarget::forPath(empty.string()).write(ByteView{});
    EXPECT_EQ(fs::file_size(empty), 0u);
    EXPECT_TRUE(strayNames(folder.path(), {"deck.pptx", "new deck ü.pptx", "empty.pptx"}).empty());
}

TEST(FileTargetTest, SetIdBitsAreNotCarriedOver) {
    test_support::TemporaryFolder folder;
    const fs::path existing = folder.path() / "deck.pptx";
    writeText(existing, "old");
    // 02750 is the set-group-ID bit plus 0750. The replacement keeps the ordinary permissions and
    // drops the special bit, hence 0750 below.
    ASSERT_EQ(::chmod(existing.c_str(), 02750), 0);
    FileTarget::forPath(existing.string()).write(asBytes("new"));
    EXPECT_EQ(modeOf(existing) & 07777, 0750u);
}

TEST(FileTargetTest, SymbolicLinkIsReplacedNotFollowed) {
    test_support::TemporaryFolder folder;
    const fs::path pointedAt = folder.path() / "original.pptx";
    const fs::path link = folder.path() / "link.pptx";
    writeText(pointedAt, "original");
    fs::create_symlink(pointedAt, link);
    FileTarget::forPath(link.string()).write(asBytes("replacement"));
    EXPECT_TRUE(S_ISREG(modeOf(link)));
    EXPECT_EQ(readText(link), "replacement");
    EXPECT_EQ(readText(pointedAt), "original");
    // A replaced link is treated like a new file: it gets the private mode, with nothing inherited
    // from the link.
    EXPECT_EQ(modeOf(link) & 07777, 0600u);
}

TEST(FileTargetTest, MissingFolderFailsWithENOENT) {
    test_support::TemporaryFolder folder;
    const fs::path target = folder.path() / "missing" / "deck.pptx";
    try {
        FileTarget::forPath(target.string()).write(asBytes("x"));
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    // An empty folder here means the missing parent was not created along the way either.
    EXPECT_TRUE(strayNames(folder.path(), {}).empty());
}

TEST(FileTargetTest, OnlyFileURLsNamingAFile) {
    test_support::TemporaryFolder folder;
    const std::string message = SlideError::invalidModel("FileTargetにはfile URLが必要です").description();
    // Refused in turn: two web schemes, a folder URL ending in a slash, a remote host, a bare name
    // without a scheme, and a path whose %00 decodes to a NUL, which would end a C path string
    // early.
    for (const std::string& url : {std::string("https://example.com/deck.pptx"), std::string("http://example.com/a"),
                                   "file://" + folder.path().string() + "/", std::string("file://remote.host/tmp/a"),
                                   std::string("deck.pptx"), std::string("file:///tmp/a%00b")}) {
        SCOPED_TRACE(url);
        try {
            FileTarget{url}.write(asBytes("x"));
            ADD_FAILURE() << "accepted";
        } catch (const SlideError& error) {
            EXPECT_EQ(error.description(), message);
        }
    }
    EXPECT_TRUE(strayNames(folder.path(), {}).empty());

    // Percent-encoded and localhost forms name the same file.
    FileTarget{"file://localhost" + folder.path().string() + "/a%20b.pptx"}.write(asBytes("spaced"));
    EXPECT_EQ(readText(folder.path() / "a b.pptx"), "spaced");
}

// The hook lambda captures nothing, so it finds the running test's source through this pointer. It
// is null outside that test.
CancellationSource* cancelOnWrite = nullptr;

TEST(FileTargetTest, CancellationMidWriteLeavesTheOldFile) {
    test_support::TemporaryFolder folder;
    const fs::path target = folder.path() / "deck.pptx";
    writeText(target, "old content");
    // Five full 65,536-byte pieces and 17 bytes more, 327,697 in all, so a stop after the second
    // piece leaves plenty unwritten.
    Bytes data(5 * 65'536 + 17, 'n');

    CancellationSource source;
    CancellationScope scope(source.token());
    cancelOnWrite = &source;
    std::size_t seenWritten = 0;
    // Static so that the captureless lambda can use it; it points at a local and is only valid
    // while this test runs.
    static std::size_t* seen = nullptr;
    seen = &seenWritten;
    test_hooks::setFileTargetPieceHook([](std::size_t written) {
        *seen = written;
        // The first call reports 65,536 and passes; the second reports 131,072 and cancels. No
        // third piece may follow, so seenWritten stays at 131,072.
        if (written >= 2 * 65'536) cancelOnWrite->cancel();
    });
    EXPECT_THROW(FileTarget::forPath(target.string()).write(data), Cancelled);
    // Must run before source and seenWritten leave scope, or a later write would call into dead
    // locals. EXPECT_THROW does not end the test on a mismatch, so this line is still reached.
    test_hooks::setFileTargetPieceHook(nullptr);
    cancelOnWrite = nullptr;

    EXPECT_EQ(seenWritten, 2u * 65'536) << "cancelled between pieces, in the middle of the data";
    EXPECT_EQ(readText(target), "old content");
    EXPECT_TRUE(strayNames(folder.path(), {"deck.pptx"}).empty());
}

TEST(FileTargetTest, CancelledBeforeStartingCreatesNothing) {
    test_support::TemporaryFolder folder;
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(FileTarget::forPath((folder.path() / "a.pptx").string()).write(asBytes("x")), Cancelled);
    EXPECT_TRUE(strayNames(folder.path(), {}).empty());
}

}  // namespace
}  // namespace quillary::slides
