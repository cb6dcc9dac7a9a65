// Archives written by other programs read back equal to what went in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/import/import_failure.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using Contents = std::map<std::string, Bytes>;

// The shell's command -v exits with zero only when it can resolve the name, and both output
// streams are discarded so a missing program leaves no noise in the test log. The tests use the
// answer to skip, not fail, on machines without the tool.
bool haveProgram(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

int run(const std::string& command) { return std::system(command.c_str()); }

// Each test packs the same source tree with an outside program, then compares the map that readAll
// builds from the archive with the one add filled while writing the files. Comparing whole maps
// catches a missing or extra entry as well as changed bytes.
class BookArchiveToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = folder.path() / "source";
        // The fixed seed gives the same bytes on every run. Random bytes hardly compress while the
        // repeated prose below compresses well, so the archives hold both kinds of content.
        std::mt19937 random(29);
        std::string noise(300'000, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        std::string prose;
        for (int i = 0; i < 4000; ++i) prose += "Line " + std::to_string(i) + ": call me Ishmael.\n";

        add("mimetype", "application/epub+zip");
        add("OEBPS/chapter1.xhtml", prose);
        add("OEBPS/images/noise.bin", noise);
        add("empty.txt", "");
        add("deep/a/b/c.txt", "deep");
        add("日本語/表紙.txt", "カバー");
        // The folder is deliberately not put into expected. Since readAll records each item it is
        // given, an archive reader that listed folders as items would make the maps differ.
        fs::create_directories(source / "empty-folder");
    }

    void add(const std::string& name, const std::string& content) {
        fs::create_directories((source / name).parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before an archiving program reads the file.
        std::ofstream(source / name, std::ios::binary) << content;
        expected[name] = toBytes(content);
    }

    static Contents readAll(const fs::path& path) {
        BookArchive archive = BookArchive::openArchive(path);
        Contents contents;
        for (const BookArchive::Item& item : archive.items()) contents[item.name] = archive.readEntry(item);
        return contents;
    }

    std::string quoted(const fs::path& path) const { return "'" + path.string() + "'"; }

    test_support::TemporaryFolder folder{"quillary-archive-tools"};
    fs::path source;
    Contents expected;
};

TEST_F(BookArchiveToolsTest, InfoZIPArchivesReadBack) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip is not installed";
    fs::path plain = folder.path() / "plain.zip";
    // The cd affects only the shell that run starts. It makes the entry names relative to the
    // source folder, so they match the keys in expected; the test's own working folder stays as it
    // was.
    ASSERT_EQ(run("cd " + quoted(source) + " && zip -qrX " + quoted(plain) + " ."), 0);
    EXPECT_EQ(readAll(plain), expected);

    // Written to a pipe: sizes and checksums follow the data in descriptors.
    fs::path piped = folder.path() / "piped.zip";
    ASSERT_EQ(run("cd " + quoted(source) + " && zip -qr - . | cat > " + quoted(piped)), 0);
    EXPECT_EQ(readAll(piped), expected);

    // Stored without compression, and at the highest level.
    for (const char* level : {"-0", "-9"}) {
        fs::path archive = folder.path() / (std::string("level") + level + ".zip");
        // The level flag also becomes part of the file name, giving level-0.zip and level-9.zip,
        // so the second round starts a new archive instead of updating the first.
        ASSERT_EQ(run("cd " + quoted(source) + " && zip -qr " + level + " " + quoted(archive) + " ."), 0);
        EXPECT_EQ(readAll(archive), expected) << level;
    }
}

TEST_F(BookArchiveToolsTest, BsdtarArchivesReadBack) {
    if (!haveProgram("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    fs::path archive = folder.path() / "bsdtar.zip";
    // The top-level names are listed here instead of a dot, so a new top-level file added in SetUp
    // must be added to both bsdtar commands too. The second command omits empty-folder, yet the
    // expected map is the same.
    ASSERT_EQ(run("cd " + quoted(source) + " && bsdtar --format zip -cf " + quoted(archive) +
                  " mimetype OEBPS empty.txt deep 日本語 empty-folder"),
              0);
    EXPECT_EQ(readAll(archive), expected);

    fs::path stored = folder.path() / "bsdtar-stored.zip";
    ASSERT_EQ(run("cd " + quoted(source) + " && bsdtar --format zip --options zip:compression=store -cf " + quoted(stored) +
                  " mimetype OEBPS empty.txt deep 日本語"),
              0);
    EXPECT_EQ(readAll(stored), expected);
}

TEST_F(BookArchiveToolsTest, ForcedZIP64FromInfoZIPReadsBack) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip is not installed";
    // Every size and offset behind 0xFFFFFFFF markers, in ZIP64 extra fields.
    fs::path archive = folder.path() / "zip64.zip";
    ASSERT_EQ(run("cd " + quoted(source) + " && zip -qr -fz " + quoted(archive) + " ."), 0);
    EXPECT_EQ(readAll(archive), expected);
}

}  // namespace
}  // namespace quillary::document_import
