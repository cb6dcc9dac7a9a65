// Archives written by other ZIP tools (Info-ZIP zip, bsdtar) read back exactly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "presentation/slide_core/zip/package_archive.h"

namespace quillary::slides {
namespace {

namespace fs = std::filesystem;

// The probe's shell exit status decides, with its output thrown away. A tool that is not installed
// makes the shell exit with a nonzero status, so the caller can skip instead of failing.
bool haveTool(const char* probe) { return std::system((std::string(probe) + " >/dev/null 2>&1").c_str()) == 0; }

int runCommand(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep the shell from splitting or expanding the path. This holds only while the
// path itself has no single quote, which would end the quoting early.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Keeps the same content twice: on disk under source_ for the tools to pack, and in files_ as the
// expected bytes. SetUp fills both, and expectAllFiles compares an archive with files_.
class ToolArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = folder_.path() / "package";
        fs::create_directories(source_ / "ppt" / "slides");
        fs::create_directories(source_ / "ppt" / "media");
        std::string slide;
        for (int i = 0; i < 3000; ++i) slide += "<a:p><a:t>line " + std::to_string(i % 50) + "</a:t></a:p>\n";
        Bytes noise(300'000);
        std::mt19937 random(11);
        // The fixed seed gives the same noise on each run. Random bytes hardly shrink, while the
        // slide text repeats after 50 lines and deflates well, so the tools meet both kinds of
        // data.
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        files_ = {
            {"[Content_Types].xml", toBytes("<?xml version=\"1.0\"?><Types/>")},
            {"ppt/slides/slide1.xml", toBytes(slide)},
            {"ppt/media/noise.bin", noise},
            {"ppt/media/empty.bin", Bytes()},
        };
        for (const auto& [name, bytes] : files_) {
            // The folders must exist by now, since ofstream does not create them. The stream
            // closes at the end of each pass, so the bytes are on disk before a tool reads them.
            std::ofstream out(source_ / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }

    // Every file is an entry with the same bytes; other entries are directories.
    void expectAllFiles(const fs::path& zip) {
        SCOPED_TRACE(zip.filename().string());
        PackageArchive archive{SharedBytes(files::readFile(zip))};
        for (const auto& [name, bytes] : files_) {
            // A failed assertion here leaves only this helper; the calling test carries on.
            ASSERT_TRUE(archive.contains(name)) << name;
            EXPECT_EQ(archive.readPart(name), bytes) << name;
        }
        for (const std::string& path : archive.paths()) {
            if (!files_.count(path)) {
                EXPECT_EQ(path.back(), '/') << path;
            }
        }
    }

    test_support::TemporaryFolder folder_;
    fs::path source_;
    std::map<std::string, Bytes> files_;
};

TEST_F(ToolArchiveTest, InfoZip) {
    if (!haveTool("zip -v")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    const fs::path plain = folder_.path() / "plain.zip";
    const fs::path zip64 = folder_.path() / "zip64.zip";
    // The archive is written beside the package folder, not inside it, so zip does not meet its
    // own output while walking the tree.
    ASSERT_EQ(runCommand("cd " + quoted(source_) + " && zip -q -r " + quoted(plain) + " ."), 0);
    ASSERT_EQ(runCommand("cd " + quoted(source_) + " && zip -q -r -fz " + quoted(zip64) + " ."), 0);
    expectAllFiles(plain);
    expectAllFiles(zip64);

    // zip -fz puts the sizes behind ZIP64 markers.
    PackageArchive archive{SharedBytes(files::readFile(zip64))};
    EXPECT_EQ(archive.entry("ppt/media/noise.bin")->expandedSize, 300'000);
}

TEST_F(ToolArchiveTest, InfoZipStreamedToAPipe) {
    if (!haveTool("zip -v")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    // Written to a pipe, zip cannot seek back and ends every entry with a data descriptor.
    const fs::path tree = folder_.path() / "tree.zip";
    // The shell reports the status of cat, the last command of the pipe, so a failing zip shows up
    // only when the archive is read back.
    ASSERT_EQ(runCommand("cd " + quoted(source_) + " && zip -q -r - . | cat > " + quoted(tree)), 0);
    expectAllFiles(tree);

    const fs::path fromStdin = folder_.path() / "stdin.zip";
    ASSERT_EQ(runCommand("cat " + quoted(source_ / "ppt/slides/slide1.xml") + " | zip -q - - | cat > " + quoted(fromStdin)), 0);
    PackageArchive archive{SharedBytes(files::readFile(fromStdin))};
    // Data read from standard input has no file name, and zip calls the entry "-".
    ASSERT_EQ(archive.paths(), std::vector<std::string>{"-"});
    EXPECT_EQ(archive.readPart("-"), files_.at("ppt/slides/slide1.xml"));
}

TEST_F(ToolArchiveTest, Bsdtar) {
    if (!haveTool("bsdtar --version")) GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
    const fs::path zip = folder_.path() / "bsdtar.zip";
    // The quotes around the first name stop the shell from taking its brackets as a pattern.
    ASSERT_EQ(runCommand("bsdtar --format zip -cf " + quoted(zip) + " -C " + quoted(source_) + " '[Content_Types].xml' ppt"), 0);
    expectAllFiles(zip);
}

}  // namespace
}  // namespace quillary::slides
