// What only a reader over a file meets: sizes taken from the file system, files that change or
// go away between reads, and things that are not regular files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "base/testing/temporary_folder.h"
#include "base/testing/zip_builder.h"
#include "platform/zip/zip_error.h"
#include "platform/zip/zip_reader.h"

namespace quillary::zip_file_reader_test {
namespace {

namespace fs = std::filesystem;
namespace build = test_support::zip;

const ZIPLimits fileLimits{.maxEntries = 100, .maxExpandedBytes = 1 << 20, .maxEntryBytes = 1 << 20};

class ZIPFileReaderTest : public ::testing::Test {
protected:
    fs::path write(const Bytes& bytes, const std::string& name = "archive.zip") {
        const fs::path path = folder_.path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    test_support::TemporaryFolder folder_{"quillary-zip-file-reader"};
};

int errnoOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

TEST_F(ZIPFileReaderTest, FileSystemErrorsPassThroughUnchanged) {
    EXPECT_EQ(errnoOf([&] { ZIPReader::openFile(folder_.path() / "missing.zip", fileLimits); }), ENOENT);
    EXPECT_EQ(errnoOf([&] { ZIPReader::openFile(folder_.path(), fileLimits); }), EISDIR);
}

TEST_F(ZIPFileReaderTest, AFileChangedAfterOpeningFailsItsReadsCleanly) {
    build::Layout layout;
    const Bytes bytes =
        build::Archive({build::stored("a", std::string(1000, 'a')), build::deflatedEntry("b", std::string(1000, 'b'))})
            .build(&layout);
    const fs::path path = write(bytes);
    const ZIPReader reader = ZIPReader::openFile(path, fileLimits);
    ASSERT_EQ(reader.archiveSize(), bytes.size());

    fs::resize_file(path, layout.payloadOffsets[1] + 3);
    EXPECT_EQ(asText(reader.read(reader.entries()[0])), std::string(1000, 'a'));
    try {
        reader.read(reader.entries()[1]);
        ADD_FAILURE() << "read a truncated entry";
    } catch (const ZIPError& error) {
        EXPECT_EQ(error, ZIPError::corrupted("truncated ZIP entry b"));
    }
    // Other bytes in the same place are found by the checksum.
    Bytes other = bytes;
    other[layout.payloadOffsets[0] + 10] ^= 1;
    write(other);
    EXPECT_THROW(reader.read(reader.entries()[0]), ZIPError);

    fs::remove(path);
    EXPECT_EQ(errnoOf([&] { reader.read(reader.entries()[0]); }), ENOENT);
    EXPECT_EQ(errnoOf([&] { reader.readPrefix(reader.entries()[1], 1); }), ENOENT);
}

// The archive's entries at the start of a sparse file of `size` bytes, its directory at the end.
fs::path writeSparse(const fs::path& path, std::int64_t size) {
    build::Layout layout;
    const Bytes bytes = build::Archive({build::stored("first.txt", "at the start")}).build(&layout);
    Bytes directoryAndEnd(bytes.begin() + static_cast<std::ptrdiff_t>(layout.directoryOffset), bytes.end());
    const std::int64_t directoryAt = size - static_cast<std::int64_t>(directoryAndEnd.size());
    build::patch32(directoryAndEnd, layout.endOffset - layout.directoryOffset + 16,
                   static_cast<std::uint32_t>(directoryAt));

    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(::pwrite(descriptor, bytes.data(), layout.directoryOffset, 0),
              static_cast<ssize_t>(layout.directoryOffset));
    EXPECT_EQ(::pwrite(descriptor, directoryAndEnd.data(), directoryAndEnd.size(), directoryAt),
              static_cast<ssize_t>(directoryAndEnd.size()));
    ::close(descriptor);
    return path;
}

TEST_F(ZIPFileReaderTest, TheArchiveSizeLimitIsTheFileSize) {
    constexpr std::int64_t size = 64 << 20;
    ZIPLimits limits = fileLimits;
    limits.maxArchiveBytes = size;
    const ZIPReader reader = ZIPReader::openFile(writeSparse(folder_.path() / "limit.zip", size), limits);
    EXPECT_EQ(reader.archiveSize(), static_cast<std::uint64_t>(size));
    EXPECT_EQ(asText(reader.read(*reader.find("first.txt"))), "at the start");

    // One byte more is refused by the size alone, before anything is read.
    try {
        ZIPReader::openFile(writeSparse(folder_.path() / "over.zip", size + 1), limits);
        ADD_FAILURE() << "opened";
    } catch (const ZIPError& error) {
        EXPECT_EQ(error, ZIPError::limitExceeded("ZIP archive size"));
    }
}

TEST_F(ZIPFileReaderTest, AFIFOIsNotWaitedFor) {
    const fs::path fifo = folder_.path() / "fifo.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing writes to it: opening must not wait for a writer, and it cannot be read at offsets.
    EXPECT_EQ(errnoOf([&] { ZIPReader::openFile(fifo, fileLimits); }), ESPIPE);
}

}  // namespace
}  // namespace quillary::zip_file_reader_test
