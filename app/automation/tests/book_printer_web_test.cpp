// Printing web books through an off-screen WebKitGTK page and WebKit's print operation to the
// "Print to File" printer, read back with pdftotext and pdffonts: every chapter in order in the
// book's typography, nothing fetched from outside, an image that never completes, a publication
// without chapters.

#include "app/automation/book_printer.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <array>
#include <cstdio>
#include <memory>

#include "app/automation/tests/book_printer_fixture.h"
#include "base/async/attempt.h"
#include "base/testing/corpus.h"
#include "base/url.h"
#include "platform/ui/model/texts.h"

namespace quillary::automation::book_printer_web_test {
namespace {

using catalog::BookFormat;
namespace fs = std::filesystem;

// What a command prints on its standard output.
std::string commandOutput(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return output;
    std::array<char, 4096> buffer{};
    while (std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        output.append(buffer.data(), read);
    return output;
}

// Whether the first sheet of a printed file has any pixel that is not white.
bool firstSheetShowsInk(const fs::path& printed) {
    const std::optional<Image> sheet = PDFDocument::open(printed).page(0)->render(300, 420);
    if (!sheet) return false;
    const Pixels pixels = sheet->pixels();
    for (std::uint8_t value : pixels.data) {
        if (value < 200) return true;
    }
    return false;
}

std::string chapterPage(const std::string& heading, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
           "<head><title>" +
           heading + "</title></head><body><h1>" + heading + "</h1>" + body + "</body></html>";
}

// A loopback HTTP listener that counts the connections it is offered and answers none.
class CountingListener {
public:
    CountingListener() {
        service_ = g_socket_service_new();
        GError* error = nullptr;
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, &error);
        if (error) g_error_free(error);
        g_signal_connect(service_, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer data) -> gboolean {
                             ++*static_cast<int*>(data);
                             return FALSE;
                         }),
                         &connections_);
        g_socket_service_start(service_);
    }
    ~CountingListener() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connections() const { return connections_; }

private:
    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
    int connections_ = 0;
};

class BookPrinterWebTest : public testing::BookPrinterFixture {};

TEST_F(BookPrinterWebTest, AReflowableBookPrintsEveryChapterInOrderInItsTypography) {
    CountingListener listener;
    catalog::Book epub = book(1, BookFormat::epub, "Three Chapters");
    epub.typography = catalog::ReadingTypography(std::string("Liberation Mono"), 20.0);
    writePublication(epub, {{"text/one.xhtml", chapterPage("Chapter One", "<p>The first morning came.</p><img src=\"" +
                                                                              listener.url("/remote.png") + "\"/>")},
                            {"text/two two.xhtml", chapterPage("Chapter Two", "<p>Then the second tide.</p>")},
                            {"text/three.xhtml", chapterPage("Chapter Three", "<p>And the third night fell.</p>")}});
    storeWith({epub});

    const auto printed = printToFile(epub);
    ASSERT_EQ(printed.sentence, std::nullopt);
    ASSERT_TRUE(printed.report);
    EXPECT_EQ(printed.report->result, PrintJobReport::Result::printed) << printed.report->error;
    EXPECT_FALSE(printed.report->hadParent);

    const std::string text = commandOutput("pdftotext -layout '" + printed.file.string() + "' -");
    const std::size_t one = text.find("The first morning came.");
    const std::size_t two = text.find("Then the second tide.");
    const std::size_t three = text.find("And the third night fell.");
    ASSERT_NE(one, std::string::npos) << text;
    ASSERT_NE(two, std::string::npos) << text;
    ASSERT_NE(three, std::string::npos) << text;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_NE(commandOutput("pdffonts '" + printed.file.string() + "'").find("LiberationMono"), std::string::npos);
    EXPECT_EQ(listener.connections(), 0);
    keepFirstSheet(printed.file, "printed-web-first-sheet");
    // The page stays until the next web print replaces it.
    EXPECT_TRUE(PrintableWebPage::printing());
}

TEST_F(BookPrinterWebTest, AnImageThatNeverCompletesHoldsThePrintOnlyForTheReadinessWait) {
    catalog::Book html = book(1, BookFormat::html, "Lazy");
    writePublication(html, {{"index.html", chapterPage("Far Below",
                                                       "<div style=\"height: 40000px\"></div>"
                                                       "<img loading=\"lazy\" src=\"never.png\"/>"
                                                       "<p>The end of the page.</p>")}});
    storeWith({html});
    const auto started = std::chrono::steady_clock::now();
    const auto printed = printToFile(html);
    ASSERT_EQ(printed.sentence, std::nullopt);
    ASSERT_TRUE(printed.report);
    EXPECT_EQ(printed.report->result, PrintJobReport::Result::printed) << printed.report->error;
    // Forty pauses of 0.1 s at the least, then the page printed as it stood.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_NE(commandOutput("pdftotext '" + printed.file.string() + "' -").find("Far Below"), std::string::npos);
}

TEST_F(BookPrinterWebTest, BooksWithoutChaptersOrIndexAnswerTheGenericSentence) {
    catalog::Book empty = book(1, BookFormat::epub, "Empty");
    catalog::Book noIndex = book(2, BookFormat::markdown, "No Index");
    catalog::Book missingChapter = book(3, BookFormat::epub, "Missing Chapter");
    writePublication(empty, {});
    writePublication(missingChapter, {{"a.xhtml", chapterPage("A", "<p>a</p>")}, {"b.xhtml", chapterPage("B", "")}});
    fs::remove(bookFolder(missingChapter) / "b.xhtml");
    storeWith({empty, noIndex, missingChapter});
    for (const catalog::Book& each : {empty, noIndex, missingChapter}) {
        SCOPED_TRACE(each.title);
        const auto printed = printToFile(each);
        EXPECT_EQ(printed.sentence, ui::text("This book could not be printed."));
        EXPECT_FALSE(printed.report);
    }
    EXPECT_EQ(BookPrinter::runningJobs(), 0);
}

TEST_F(BookPrinterWebTest, AJobThatFailsLaterTellsTheStoresMessageSlot) {
    catalog::Book html = book(1, BookFormat::html, "Nowhere");
    writePublication(html, {{"index.html", chapterPage("Nowhere", "<p>No folder to go to.</p>")}});
    storeWith({html});
    const auto printed = printTo(html, folder_.path() / "no such folder" / "printed.pdf");
    EXPECT_EQ(printed.sentence, std::nullopt);
    ASSERT_TRUE(printed.report);
    EXPECT_EQ(printed.report->result, PrintJobReport::Result::failed);
    EXPECT_EQ(store_->errorMessage().get(), ui::text("This book could not be printed."));
    EXPECT_EQ(BookPrinter::runningJobs(), 0);
}

TEST_F(BookPrinterWebTest, APageThatDoesNotLoadFailsTheLoad) {
    catalog::Book html = book(1, BookFormat::html, "Gone");
    writePublication(html, {{"index.html", chapterPage("Gone", "")}});
    storeWith({html});
    PrintableWebPage page(main_, bookFolder(html), {}, {}, folder_.path() / "rules");
    const Outcome<void> missing = run(attempt(page.load("elsewhere.html")));
    ASSERT_TRUE(missing.failed());
    EXPECT_THROW(missing.rethrow(), BookPrintError);
    // No book URL: an empty path, one that is no UTF-8, one holding a NUL.
    for (const std::string& path : {std::string(), std::string("broken\xff.html"), std::string("nul\0.html", 9)}) {
        const Outcome<void> refused = run(attempt(page.load(path)));
        ASSERT_TRUE(refused.failed());
        try {
            refused.rethrow();
        } catch (const BookPrintError& error) {
            EXPECT_EQ(error.kind(), BookPrintError::Kind::badURL);
        }
    }
    const Outcome<void> loaded = run(attempt(page.load("index.html")));
    EXPECT_TRUE(loaded.succeeded());
}

TEST_F(BookPrinterWebTest, TheDialogOpensOnTheActiveWindowAndIsCancelled) {
    catalog::Book html = book(1, BookFormat::html, "Dialog");
    writePublication(html, {{"index.html", chapterPage("In the Dialog", "<p>Printed from the page.</p>")}});
    storeWith({html});
    expectDialogOnTheActiveWindowCancelled(html, "print-dialog-web.png");
}

TEST_F(BookPrinterWebTest, AConfirmedDialogPrintsAndItsPaperCarriesOverToTheNextPrint) {
    catalog::Book html = book(1, BookFormat::html, "Confirmed");
    writePublication(html, {{"index.html", chapterPage("Confirmed", "<p>Printed on the chosen paper.</p>")}});
    catalog::Book next = book(2, BookFormat::html, "Next");
    writePublication(next, {{"index.html", chapterPage("Next", "<p>The paper carried over.</p>")}});
    storeWith({html, next});
    expectConfirmedPaperCarriesOver(html, next);
}

// Real EPUBs nobody here wrote, imported by the real importer: each prints as one document with
// text in it, or answers the generic sentence; no warning, no job left running.
TEST_F(BookPrinterWebTest, SampleEPUBsPrintAsOneDocument) {
    const std::optional<fs::path> folder = test_support::corpusFolder("epub/idpf-samples");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout (QUILLARY_CORPUS_DIR)";
    storeWith({});
    std::vector<URL> files;
    for (const char* name : {"childrens-literature.epub", "wasteland.epub", "jlreq-in-japanese.epub",
                             "regime-anticancer-arabic.epub", "svg-in-spine.epub", "page-blanche.epub"}) {
        if (fs::exists(*folder / name)) files.push_back(*URL::fileURL(*folder / name));
    }
    const std::vector<UUID> added = run(store_->importFiles(files), std::chrono::seconds(120));
    ASSERT_EQ(added.size(), files.size()) << store_->errorMessage().get().value_or("");
    for (const UUID& id : added) {
        catalog::Book imported;
        for (const catalog::Book& stored : store_->catalog().books) {
            if (stored.id == id) imported = stored;
        }
        SCOPED_TRACE(imported.title);
        const auto printed = printToFile(imported, false, id.uuidString() + ".pdf");
        ASSERT_EQ(printed.sentence, std::nullopt);
        ASSERT_TRUE(printed.report);
        EXPECT_EQ(printed.report->result, PrintJobReport::Result::printed) << printed.report->error;
        EXPECT_GE(PDFDocument::open(printed.file).pageCount(), 1);
        // Text, or for the books of pictures (a comic, an SVG spine) something drawn.
        const std::string text = commandOutput("pdftotext '" + printed.file.string() + "' -");
        const bool hasText = text.find_first_not_of(" \n\f") != std::string::npos;
        EXPECT_TRUE(hasText || firstSheetShowsInk(printed.file));
        if (imported.title == "Page Blanche") {
            // The comic's nine pictures (cover and eight pages), large ones each: every one drawn,
            // none left out because WebKit was still decoding it when the sheet was drawn.
            // pdfimages lists a row per picture on a sheet, the PDF object of its data 11th.
            const std::string pictures = commandOutput("pdfimages -list '" + printed.file.string() +
                                                       "' | awk 'NR > 2 { print $11 }' | sort -u | wc -l");
            EXPECT_EQ(std::stoi(pictures), 9) << commandOutput("pdfimages -list '" + printed.file.string() + "'");
        }
    }
    EXPECT_EQ(BookPrinter::runningJobs(), 0);
}

}  // namespace
}  // namespace quillary::automation::book_printer_web_test
