#include "platform/office_preview/office_preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/testing/corpus.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/zip_builder.h"
#include "platform/office_preview/testing/office_stubs.h"

namespace quillary::office_preview {
namespace {

using namespace std::chrono_literals;
using test_support::TemporaryFolder;
using testing::NoOffice;
using testing::StubOffice;
namespace fs = std::filesystem;

bool isEmptyFolder(const fs::path& folder) { return fs::is_empty(folder); }

bool isGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// A killed process dies when it is next scheduled: wait for that, with a bound only against a hang.
bool dies(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!isGone(pid)) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

class OfficePreviewTest : public ::testing::Test {
protected:
    TemporaryFolder folder_{"quillary-office-preview"};
    fs::path source_ = folder_.write("Books/A1B2.xlsx", "workbook");
    fs::path scratch_ = [this] {
        fs::create_directories(folder_.path() / "scratch");
        return folder_.path() / "scratch";
    }();
    ConversionOptions options(std::chrono::milliseconds limit = 120s) {
        ConversionOptions options;
        options.timeLimit = limit;
        options.temporaryFolder = scratch_;
        return options;
    }
};

// The stub records what it saw of its profile while it ran: the folder's mode and the settings.
TEST_F(OfficePreviewTest, ConvertsWithAPrivateProfileAndOutputFolder) {
    StubOffice office(StubOffice::writesPDF() +
                      "P=\"${PROFILE#file://}\"\n"
                      "stat -c %a \"$P\" > '" +
                      (folder_.path() / "profile-mode").string() +
                      "'\n"
                      "stat -c %a \"$OUTDIR\" > '" +
                      (folder_.path() / "output-mode").string() +
                      "'\n"
                      "cp \"$P/user/registrymodifications.xcu\" '" +
                      (folder_.path() / "settings").string() + "'\n");
    const Bytes pdf = convertToPDF(source_, options());
    EXPECT_EQ(std::string(pdf.begin(), pdf.end()), testing::onePagePDF());
    ASSERT_EQ(office.runs().size(), 1u);
    const std::string run = office.runs()[0];
    for (const char* argument : {"--headless|", "--norestore|", "--convert-to|pdf|", "-env:UserInstallation=file://",
                                 "--infilter=Calc MS Excel 2007 XML|"})
        EXPECT_NE(run.find(argument), std::string::npos) << argument;
    EXPECT_TRUE(run.ends_with("|" + source_.string() + "|"));
    EXPECT_EQ(files::readTextFile(folder_.path() / "profile-mode"), "700\n");
    EXPECT_EQ(files::readTextFile(folder_.path() / "output-mode"), "700\n");
    EXPECT_EQ(files::readTextFile(folder_.path() / "settings"), privateProfileSettings());
    EXPECT_TRUE(isEmptyFolder(scratch_));
    EXPECT_EQ(files::readTextFile(source_), "workbook");
}

TEST_F(OfficePreviewTest, FailuresLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"exits with an error", "exit 1\n"},
        {"answers 0 without a PDF", "exit 0\n"},
        {"writes a partial file", "printf 'half a' > \"$OUTDIR/$NAME.pdf\"\nexit 1\n"},
        {"writes something else", "printf 'PK....' > \"$OUTDIR/$NAME.pdf\"\n"},
        {"is killed", "kill -KILL $$\n"},
        {"links its output elsewhere", "ln -s '" + source_.string() + "' \"$OUTDIR/$NAME.pdf\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubOffice office(c.body);
        try {
            convertToPDF(source_, options());
            ADD_FAILURE() << "no error";
        } catch (const OfficePreviewError& error) {
            EXPECT_EQ(error.kind(), OfficePreviewError::Kind::conversionFailed);
        }
        EXPECT_TRUE(isEmptyFolder(scratch_));
    }
}

TEST_F(OfficePreviewTest, AConversionPastTheLimitIsKilledWithItsChildren) {
    const fs::path pidFile = folder_.path() / "pid";
    StubOffice office(StubOffice::sleeps(pidFile));
    try {
        convertToPDF(source_, options(2s));
        ADD_FAILURE() << "no error";
    } catch (const OfficePreviewError& error) {
        EXPECT_EQ(error.kind(), OfficePreviewError::Kind::timedOut);
    }
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(dies(pid));
    EXPECT_TRUE(isEmptyFolder(scratch_));
}

TEST_F(OfficePreviewTest, WithoutLibreOffice) {
    NoOffice none;
    EXPECT_FALSE(officeProgram());
    try {
        convertToPDF(source_, options());
        ADD_FAILURE() << "no error";
    } catch (const OfficePreviewError& error) {
        EXPECT_EQ(error.kind(), OfficePreviewError::Kind::officeMissing);
    }
}

TEST_F(OfficePreviewTest, OnlyOfficeFormatsAreConverted) {
    StubOffice office(StubOffice::writesPDF());
    const fs::path text = folder_.write("Books/notes.txt", "text");
    EXPECT_THROW(convertToPDF(text, options()), OfficePreviewError);
    EXPECT_TRUE(office.runs().empty());
    EXPECT_EQ(inputFilter("key"), "Apple Keynote");
    EXPECT_EQ(inputFilter("pdf"), std::nullopt);
}

TEST(OfficePreview, FileURLsEncodeWhatIsNotPlain) {
    EXPECT_EQ(fileURL("/tmp/quillary-office-Ab_1.~x"), "file:///tmp/quillary-office-Ab_1.~x");
    EXPECT_EQ(fileURL("/tmp/a b%c\xC3\xA9"), "file:///tmp/a%20b%25c%C3%A9");
}

// The real LibreOffice, when it is installed.
class RealOfficeTest : public OfficePreviewTest {
protected:
    void SetUp() override {
        if (!officeProgram()) GTEST_SKIP() << "LibreOffice (soffice) is not installed; scripts/install-deps.sh adds it";
    }
};

TEST_F(RealOfficeTest, ConvertsASpreadsheet) {
    const fs::path workbook = folder_.path() / "Books" / "sheet.xlsx";
    files::writeFileAtomically(workbook, testing::spreadsheetXLSX({{"Title", "Pages"}, {"Quillary", "12"}}));
    const Bytes pdf = convertToPDF(workbook, options());
    EXPECT_TRUE(std::string(pdf.begin(), pdf.begin() + 5) == "%PDF-");
    EXPECT_TRUE(isEmptyFolder(scratch_));
}

TEST_F(RealOfficeTest, ConvertsADocumentOfTheCorpus) {
    const auto corpus = test_support::corpusFolder("docx");
    if (!corpus) GTEST_SKIP() << "no public corpus here";
    const fs::path document = *corpus / "mammoth" / "single-paragraph.docx";
    const Bytes pdf = convertToPDF(document, options());
    EXPECT_TRUE(std::string(pdf.begin(), pdf.begin() + 5) == "%PDF-");
}

TEST_F(RealOfficeTest, AFileItCannotReadFails) {
    const fs::path keynote = folder_.write("Books/deck.key", "not a keynote package");
    EXPECT_THROW(convertToPDF(keynote, options()), OfficePreviewError);
    files::writeFileAtomically(keynote, test_support::zip::storedZIP({{"preview.jpg", "\xFF\xD8\xFF\xE0"}}));
    EXPECT_THROW(convertToPDF(keynote, options()), OfficePreviewError);
    EXPECT_TRUE(isEmptyFolder(scratch_));
}

}  // namespace
}  // namespace quillary::office_preview
