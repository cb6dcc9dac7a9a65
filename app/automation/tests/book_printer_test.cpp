// Printing books held as PDF and Office books through GTK's print operation, exported to files
// and read back with poppler: which books can print, hidden pages left out or not, the failure
// sentences, where sheets put their pages, the shared setup, the dialog's parent; and the real
// print dialog under the virtual display, opened on the active window and cancelled.
// QUILLARY_TEST_SCREENSHOTS names the folder of the dialog's screenshot.

#include "app/automation/book_printer.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <cstdlib>

#include "app/automation/tests/book_printer_fixture.h"
#include "base/testing/corpus.h"
#include "base/testing/source_paths.h"
#include "core/formats/raw_values.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/ui/model/texts.h"

namespace quillary::automation::book_printer_test {
namespace {

using catalog::BookFormat;
using testing::printedPageTexts;
namespace fs = std::filesystem;

TEST(BookPrinterTest, WhichBooksCanPrint) {
    std::vector<BookFormat> printable;
    for (BookFormat format : catalog::allCases<BookFormat>()) {
        if (BookPrinter::canPrint(catalog::Book::create(UUID::random(), "T", "A", 1, {}, format))) {
            printable.push_back(format);
        }
    }
    using enum BookFormat;
    EXPECT_EQ(printable, (std::vector<BookFormat>{pdf, html, text, markdown, epub, cbz,      rtf,  webarchive,
                                                  doc, docx, pptx, jpeg,     png,  heic,     heif, tiff,
                                                  gif, webp, bmp,  avif,     psd,  jpeg2000, jxl}));

    // A web book prints unless one stored page has a fixed layout.
    catalog::Book webBook = catalog::Book::create(UUID::random(), "T", "A", 1, {}, BookFormat::epub);
    catalog::PublicationPage reflowed;
    reflowed.path = SharedText("a.xhtml");
    catalog::PublicationPage fixed = reflowed;
    fixed.fixedLayout = catalog::FixedPageLayout{600, 800, catalog::PagePlacement::automatic};
    webBook.webPages = CowVector<catalog::PublicationPage>(std::vector<catalog::PublicationPage>{reflowed, reflowed});
    EXPECT_TRUE(BookPrinter::canPrint(webBook));
    webBook.webPages = CowVector<catalog::PublicationPage>(std::vector<catalog::PublicationPage>{fixed});
    EXPECT_FALSE(BookPrinter::canPrint(webBook));
    webBook.webPages = CowVector<catalog::PublicationPage>(std::vector<catalog::PublicationPage>{reflowed, fixed});
    EXPECT_FALSE(BookPrinter::canPrint(webBook));
    webBook.webPages = CowVector<catalog::PublicationPage>(std::vector<catalog::PublicationPage>{});
    EXPECT_TRUE(BookPrinter::canPrint(webBook));
}

TEST(BookPrinterTest, PagesAreFittedOnTheSheetAndTurnedToItsOrientation) {
    struct Case {
        PageSize page;
        PageSize area;
        SheetPlacement placement;
    };
    const std::vector<Case> cases = {
        // Same orientation: fitted by the narrower side, centred.
        {{300, 400}, {600, 1000}, {2, false, 0, 100, 600, 800}},
        {{300, 400}, {150, 400}, {0.5, false, 0, 100, 150, 200}},
        // A landscape page on portrait paper goes a quarter round: 400 wide, 300 high → 300 × 400.
        {{400, 300}, {600, 1000}, {2, true, 0, 100, 600, 800}},
        {{800, 200}, {500, 1000}, {1.25, true, 125, 0, 250, 1000}},
        // A square page, or a square area, never turns.
        {{100, 100}, {200, 100}, {1, false, 50, 0, 100, 100}},
        {{200, 100}, {100, 100}, {0.5, false, 0, 25, 100, 50}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placeOnSheet(c.page, c.area), c.placement) << c.page.width << "x" << c.page.height;
    }
    EXPECT_FALSE(placeOnSheet({0, 100}, {100, 100}));
    EXPECT_FALSE(placeOnSheet({100, 100}, {100, -1}));
    EXPECT_FALSE(placeOnSheet({NAN, 100}, {100, 100}));
}

TEST(BookPrinterTest, TheDialogBelongsToTheActiveWindowElseTheFrontmostLibraryWindow) {
    auto* active = reinterpret_cast<GtkWindow*>(0x10);
    auto* front = reinterpret_cast<GtkWindow*>(0x20);
    auto* back = reinterpret_cast<GtkWindow*>(0x30);
    EXPECT_EQ(printDialogParent(active, {front, back}), active);
    EXPECT_EQ(printDialogParent(nullptr, {front, back}), front);
    EXPECT_EQ(printDialogParent(nullptr, {}), nullptr);
}

class BookPrinterPDFTest : public testing::BookPrinterFixture {
protected:
    // A PDF book of pages saying "Page 0" … in turn.
    catalog::Book pdfBook(int n, int pageCount, std::set<std::int64_t> hidden) {
        catalog::Book pdf = book(n, BookFormat::pdf, "Six Pages");
        pdf.pageCount = pageCount;
        pdf.hiddenPages = std::move(hidden);
        std::vector<test_support::DrawnPDFPage> pages;
        for (int page = 0; page < pageCount; ++page) {
            pages.push_back(test_support::DrawnPDFPage(300, 400).saying("Page " + std::to_string(page)));
        }
        fs::create_directories(storedFile(pdf).parent_path());
        test_support::writeDrawnPDF(storedFile(pdf), pages);
        return pdf;
    }
    static std::vector<int> pageNumbers(const fs::path& file) {
        std::vector<int> numbers;
        for (const std::string& text : printedPageTexts(file)) {
            const std::size_t at = text.find("Page ");
            numbers.push_back(at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5));
        }
        return numbers;
    }
    static bool qpdf(const std::string& arguments) {
        return std::system(("qpdf " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }
};

TEST_F(BookPrinterPDFTest, HiddenPagesAreLeftOutUnlessAllPagesAreAsked) {
    struct Case {
        std::set<std::int64_t> hidden;
        bool allPages;
        std::vector<int> printed;
    };
    const std::vector<Case> cases = {
        {{1, 4}, false, {0, 2, 3, 5}},
        {{1, 4}, true, {0, 1, 2, 3, 4, 5}},
        {{0, 1, 2, 3, 4, 5}, false, {0, 1, 2, 3, 4, 5}},  // every page hidden: the whole book
        {{5, 9}, false, {0, 1, 2, 3, 4}},                 // numbers beyond the book are passed over
    };
    std::vector<catalog::Book> books;
    for (std::size_t n = 0; n < cases.size(); ++n)
        books.push_back(pdfBook(static_cast<int>(n + 1), 6, cases[n].hidden));
    storeWith(books);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        const auto printed = printToFile(books[n], cases[n].allPages, "case" + std::to_string(n) + ".pdf");
        EXPECT_EQ(printed.sentence, std::nullopt);
        ASSERT_TRUE(printed.report);
        EXPECT_EQ(printed.report->result, PrintJobReport::Result::printed) << printed.report->error;
        EXPECT_FALSE(printed.report->hadParent);  // no window at all: the job runs on its own
        EXPECT_EQ(pageNumbers(printed.file), cases[n].printed);
    }
    EXPECT_EQ(BookPrinter::runningJobs(), 0);
}

TEST_F(BookPrinterPDFTest, LockedForbiddenAndUnreadableFilesAnswerTheirSentences) {
    const catalog::Book locked = pdfBook(1, 2, {});
    const catalog::Book forbidden = pdfBook(2, 2, {});
    const catalog::Book lowQuality = pdfBook(3, 2, {});
    const catalog::Book unreadable = book(4, BookFormat::pdf);
    const catalog::Book missing = book(5, BookFormat::cbz);
    const fs::path plain = folder_.path() / "plain.pdf";
    fs::copy_file(storedFile(locked), plain);
    auto encrypt = [&](const catalog::Book& target, const std::string& arguments) {
        fs::remove(storedFile(target));
        ASSERT_TRUE(
            qpdf("--encrypt " + arguments + " -- '" + plain.string() + "' '" + storedFile(target).string() + "'"));
    };
    encrypt(locked, "user owner 256");
    encrypt(forbidden, "'' owner 256 --print=none");
    encrypt(lowQuality, "'' owner 256 --print=low");
    files::writeFileAtomically(storedFile(unreadable), toBytes("%PDF-1.4 and then nothing"));
    storeWith({locked, forbidden, lowQuality, unreadable, missing});

    EXPECT_EQ(printToFile(locked).sentence, ui::text("This book could not be printed."));
    EXPECT_EQ(printToFile(forbidden).sentence, ui::text("This document does not allow printing."));
    EXPECT_EQ(printToFile(unreadable).sentence, ui::text("This book could not be printed."));
    EXPECT_EQ(printToFile(missing).sentence, ui::text("This book could not be printed."));
    const auto low = printToFile(lowQuality);
    EXPECT_EQ(low.sentence, std::nullopt);
    EXPECT_EQ(pageNumbers(low.file), (std::vector<int>{0, 1}));
    EXPECT_EQ(BookPrinter::runningJobs(), 0);
}

TEST_F(BookPrinterPDFTest, AJobThatFailsLaterTellsTheStoresMessageSlot) {
    const catalog::Book pdf = pdfBook(1, 2, {});
    storeWith({pdf});
    const auto printed = printTo(pdf, folder_.path() / "no such folder" / "printed.pdf");
    EXPECT_EQ(printed.sentence, std::nullopt);  // the job had started
    ASSERT_TRUE(printed.report);
    EXPECT_EQ(printed.report->result, PrintJobReport::Result::failed);
    EXPECT_FALSE(printed.report->error.empty());
    EXPECT_EQ(store_->errorMessage().get(), ui::text("This book could not be printed."));
    EXPECT_EQ(BookPrinter::runningJobs(), 0);
}

TEST_F(BookPrinterPDFTest, OfficeBooksPrintTheirRenderedPages) {
    const catalog::Book letter = book(1, BookFormat::docx, "Letter");
    const catalog::Book broken = book(2, BookFormat::docx, "Broken");
    const catalog::Book sheet = book(3, BookFormat::xlsx, "Sheet");
    fs::create_directories(storedFile(letter).parent_path());
    fs::copy_file(test_support::sourceDirectory() / "app/document_import/tests/fixtures/letter.docx",
                  storedFile(letter));
    files::writeFileAtomically(storedFile(broken), toBytes("PK no Word document inside"));
    storeWith({letter, broken, sheet});

    const auto printed = printToFile(letter);
    ASSERT_EQ(printed.sentence, std::nullopt);
    const std::optional<fs::path> rendered = run(store_->ensureDocumentPages(letter, false));
    ASSERT_TRUE(rendered);
    EXPECT_EQ(printedPageTexts(printed.file), printedPageTexts(*rendered));
    EXPECT_FALSE(printedPageTexts(printed.file).empty());

    EXPECT_EQ(printToFile(broken).sentence, ui::text("This book could not be printed."));
    EXPECT_EQ(printToFile(sheet).sentence, ui::text("This book could not be printed."));
}

// The extent of the blue pixels of a printed sheet drawn into `width` × `height` pixels.
struct BlueExtent {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int sheetWidth = 0;
    int sheetHeight = 0;
};
BlueExtent blueExtent(const PDFPage& sheet, int width, int height) {
    const Pixels pixels = sheet.render(width, height)->pixels();
    BlueExtent extent;
    extent.sheetWidth = static_cast<int>(pixels.size.width);
    extent.sheetHeight = static_cast<int>(pixels.size.height);
    for (int y = 0; y < pixels.size.height; ++y) {
        for (int x = 0; x < pixels.size.width; ++x) {
            const std::uint8_t* rgb = pixels.data.data() + (static_cast<std::size_t>(y) * pixels.size.width + x) * 3;
            if (rgb[2] > 200 && rgb[0] < 100) {
                extent.left = std::min(extent.left, x);
                extent.right = std::max(extent.right, x);
                extent.top = std::min(extent.top, y);
                extent.bottom = std::max(extent.bottom, y);
            }
        }
    }
    return extent;
}

TEST_F(BookPrinterPDFTest, PagesAreTurnedToThePapersOrientationAndFitted) {
    catalog::Book shapes = book(1, BookFormat::pdf, "Shapes");
    fs::create_directories(storedFile(shapes).parent_path());
    const test_support::DrawnPDFColor blue{0.1, 0.2, 0.95};
    test_support::writeDrawnPDF(storedFile(shapes), {test_support::DrawnPDFPage(800, 400).filled(blue).saying("Wide"),
                                                     test_support::DrawnPDFPage(400, 600).filled(blue).saying("Tall")});
    storeWith({shapes});
    const auto printed = printToFile(shapes);
    ASSERT_EQ(printed.sentence, std::nullopt);
    keepFirstSheet(printed.file, "printed-pdf-turned-sheet");
    const PDFDocument document = PDFDocument::open(printed.file);
    ASSERT_EQ(document.pageCount(), 2);
    for (std::int64_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const PageSize sheet = document.page(index)->size();
        EXPECT_LT(sheet.width, sheet.height);  // GTK's default paper, portrait
        // The page stands upright on the sheet: the wide one turned, 2:1 becoming 1:2.
        const BlueExtent blueArea = blueExtent(*document.page(index), 595, 842);
        const double wide = blueArea.right - blueArea.left + 1;
        const double high = blueArea.bottom - blueArea.top + 1;
        EXPECT_NEAR(high / wide, index == 0 ? 2.0 : 1.5, 0.05);
        // Fitted: both are higher than the paper's proportion, so they fill the printable height,
        // within the margins, and are centred across.
        EXPECT_GT(high / blueArea.sheetHeight, 0.85);
        EXPECT_LT(high / blueArea.sheetHeight, 1.0);
        EXPECT_NEAR(blueArea.left, blueArea.sheetWidth - 1 - blueArea.right, 2);
    }
    EXPECT_NE(document.page(0)->text().find("Wide"), std::string::npos);
    EXPECT_NE(document.page(1)->text().find("Tall"), std::string::npos);
}

TEST_F(BookPrinterPDFTest, TheSharedSetupsPaperCarriesOverToTheNextPrint) {
    catalog::Book pdf = pdfBook(1, 1, {});
    storeWith({pdf});
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* a5 = gtk_paper_size_new(GTK_PAPER_NAME_A5);
    gtk_page_setup_set_paper_size(setup, a5);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_LANDSCAPE);
    PrintSetup::shared().update(nullptr, setup);
    g_object_unref(setup);

    const auto printed = printToFile(pdf);
    const PageSize sheet = PDFDocument::open(printed.file).page(0)->size();
    EXPECT_NEAR(sheet.width, gtk_paper_size_get_height(a5, GTK_UNIT_POINTS), 1);
    EXPECT_NEAR(sheet.height, gtk_paper_size_get_width(a5, GTK_UNIT_POINTS), 1);
    gtk_paper_size_free(a5);

    // A print works on copies: what the job changes stays out of the shared setup.
    GtkPageSetup* copy = PrintSetup::shared().copyPageSetup();
    EXPECT_EQ(gtk_page_setup_get_orientation(copy), GTK_PAGE_ORIENTATION_LANDSCAPE);
    g_object_unref(copy);
}

// The real dialog: GTK's print dialog on the active window of a registered application, with the
// printers GTK finds (the "Print to File" one at least), cancelled.
TEST_F(BookPrinterPDFTest, TheDialogOpensOnTheActiveWindowAndIsCancelled) {
    catalog::Book pdf = pdfBook(1, 3, {1});
    storeWith({pdf});
    expectDialogOnTheActiveWindowCancelled(pdf, "print-dialog-pdf.png");
}

TEST_F(BookPrinterPDFTest, AConfirmedDialogPrintsAndItsPaperCarriesOverToTheNextPrint) {
    catalog::Book pdf = pdfBook(1, 2, {});
    catalog::Book next = pdfBook(2, 1, {});
    storeWith({pdf, next});
    expectConfirmedPaperCarriesOver(pdf, next);
}

TEST_F(BookPrinterPDFTest, WithNoWindowTheDialogHasNoParent) {
    catalog::Book pdf = pdfBook(1, 2, {});
    storeWith({pdf});
    ASSERT_EQ(g_application_get_default(), nullptr);
    DialogWatch watch;
    const std::optional<PrintJobReport> report = printThroughDialog(pdf, watch);
    ASSERT_TRUE(report);
    EXPECT_TRUE(watch.cancelled);
    EXPECT_EQ(watch.parent, nullptr);
    EXPECT_FALSE(report->hadParent);
}

// Real files nobody here wrote: each prints every page, with text where the file's page has text,
// or answers a sentence; none leaves a job running or logs a warning.
TEST_F(BookPrinterPDFTest, SamplePDFsPrintEveryPageOrAnswerASentence) {
    const std::optional<fs::path> folder = test_support::corpusFolder("pdf");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout (QUILLARY_CORPUS_DIR)";
    std::vector<catalog::Book> books;
    std::vector<fs::path> sources = test_support::corpusFiles(*folder, {".pdf"});
    for (std::size_t n = 0; n < sources.size(); ++n) {
        catalog::Book sample = book(static_cast<int>(n + 1), BookFormat::pdf, sources[n].filename().string());
        fs::create_directories(storedFile(sample).parent_path());
        fs::copy_file(sources[n], storedFile(sample));
        books.push_back(sample);
    }
    storeWith(books);
    int printedFiles = 0;
    for (std::size_t n = 0; n < books.size(); ++n) {
        SCOPED_TRACE(sources[n].filename().string());
        const auto printed = printToFile(books[n], true, "sample" + std::to_string(n) + ".pdf");
        std::optional<PDFDocument> original;
        try {
            original = PDFDocument::open(sources[n]);
        } catch (const PDFError&) {
            EXPECT_EQ(printed.sentence, ui::text("This book could not be printed."));
            continue;
        }
        if (!original->allowsPrinting()) {
            EXPECT_EQ(printed.sentence, ui::text("This document does not allow printing."));
            continue;
        }
        ASSERT_EQ(printed.sentence, std::nullopt);
        ASSERT_TRUE(printed.report);
        EXPECT_EQ(printed.report->result, PrintJobReport::Result::printed) << printed.report->error;
        const std::vector<std::string> texts = printedPageTexts(printed.file);
        ASSERT_EQ(static_cast<std::int64_t>(texts.size()), original->pageCount());
        for (std::int64_t page = 0; page < original->pageCount(); ++page) {
            const bool hasText = original->page(page)->text().find_first_not_of(" \n") != std::string::npos;
            if (hasText) {
                EXPECT_NE(texts[page].find_first_not_of(" \n"), std::string::npos) << "page " << page;
            }
        }
        ++printedFiles;
    }
    EXPECT_GT(printedFiles, 0);
    EXPECT_EQ(BookPrinter::runningJobs(), 0);
}

}  // namespace
}  // namespace quillary::automation::book_printer_test
