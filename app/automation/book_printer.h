#pragma once

// Printing a book through the desktop's print dialog. Books held as PDF, and Word and PowerPoint
// books through their rendered pages, print one sheet per page from poppler; web publications
// print from an off-screen web page that holds the whole book as one continuous document, in the
// book's typography. Paper, orientation and margins carry over from one print to the next.
//
// Everything here runs on the main executor, the GTK main thread; only the opening of a PDF runs
// on the thread pool. GTK stays out of this header but for the opaque types.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/document_import/layout/scroll_chapter.h"
#include "base/async/task.h"
#include "core/catalog/book.h"
#include "platform/pdf/pdf_document.h"
#include "platform/web_view/offscreen_web_view.h"

typedef struct _GtkPrintSettings GtkPrintSettings;
typedef struct _GtkPageSetup GtkPageSetup;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkApplication GtkApplication;

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::automation {

// Why a web page could not be made ready for printing.
class BookPrintError : public std::runtime_error {
public:
    enum class Kind {
        badURL,    // the chapter path gives no book URL
        pageLoad,  // the navigation failed (or the web process ended)
        timedOut,  // the page did not load within its time
    };
    static BookPrintError badURL(const std::string& detail) { return BookPrintError(Kind::badURL, detail); }
    static BookPrintError pageLoad(const std::string& detail) { return BookPrintError(Kind::pageLoad, detail); }
    static BookPrintError timedOut(const std::string& detail) { return BookPrintError(Kind::timedOut, detail); }

    Kind kind() const { return kind_; }

private:
    BookPrintError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
    Kind kind_;
};

// The one paper, orientation, margins and printer choice of the process. Every print starts from
// copies of them; a dialog the person confirms writes its choices back.
class PrintSetup {
public:
    static PrintSetup& shared();

    // New references the caller owns.
    GtkPrintSettings* copySettings() const;
    GtkPageSetup* copyPageSetup() const;
    // Takes copies of what a confirmed dialog chose; a null argument leaves that half as it is.
    void update(GtkPrintSettings* settings, GtkPageSetup* pageSetup);
    // Back to GTK's defaults (tests).
    void reset();

    PrintSetup(const PrintSetup&) = delete;
    PrintSetup& operator=(const PrintSetup&) = delete;

private:
    PrintSetup();
    ~PrintSetup();
    GtkPrintSettings* settings_ = nullptr;
    GtkPageSetup* pageSetup_ = nullptr;
};

// Where one page goes on a sheet's printable area: fitted with its aspect kept, centred, and
// turned a quarter clockwise when one of them is wider than high and the other higher than wide
// (squares never turn). The page is drawn at scale `scale` after moving to (x, y) and, when turned, rotating.
struct SheetPlacement {
    double scale = 1;
    bool turned = false;
    double x = 0;  // the top-left corner of the drawn page on the area, in the area's units
    double y = 0;
    double width = 0;  // the drawn page's extent on the area
    double height = 0;

    friend bool operator==(const SheetPlacement&, const SheetPlacement&) = default;
};
// Nothing when either has no area or a size that is not finite.
std::optional<SheetPlacement> placeOnSheet(PageSize page, PageSize area);

// The window a print dialog belongs to: the active window, else the frontmost library window,
// else none.
GtkWindow* printDialogParent(GtkWindow* activeWindow, const std::vector<GtkWindow*>& libraryWindows);
// The same over the default application's windows (none without one).
GtkWindow* printDialogParent();

// How a job ended, told to PrintOptions::finished once.
struct PrintJobReport {
    enum class Result { printed, cancelled, failed };
    Result result = Result::failed;
    std::string error;       // the failure's text, when it failed
    bool hadParent = false;  // the dialog, or the job, belonged to a window
};

struct PrintOptions {
    // False leaves the book's hidden pages out (the PDF path only).
    bool allPages = false;
    // Given: the job goes to this PDF file without a dialog (GTK's export, or the "Print to File"
    // printer for web pages). The reader passes none.
    std::optional<std::filesystem::path> outputFile;
    // Told when the job has ended: printed, cancelled in its dialog, or failed.
    std::function<void(const PrintJobReport&)> finished;
};

class BookPrinter {
public:
    static constexpr const char* couldNotPrint = "This book could not be printed.";
    static constexpr const char* printingNotAllowed = "This document does not allow printing.";

    // The time a web page has to load, and the readiness wait after it: at most this many checks,
    // one after each pause.
    static constexpr std::chrono::seconds pageLoadLimit{60};
    static constexpr int readinessChecks = 40;
    static constexpr std::chrono::milliseconds readinessPause{100};
    static constexpr const char* readinessScript =
        "document.readyState === 'complete' && Array.from(document.images).every(i => i.complete)";

    // Whether the book can be printed: page-based books yes; Office books when their pages are
    // rendered (doc, docx, pptx); web publications unless a stored page has a fixed layout; the
    // rest no.
    static bool canPrint(const catalog::Book& book);

    // Prints the book and answers the sentence to show, localized, or none once the dialog (or
    // the export) is under way; it never waits for the job. A job that fails later puts the
    // generic sentence into the store's message slot. Throws only Cancelled.
    static Task<std::optional<std::string>> printBook(catalog::Book book, library_store::LibraryStore& store,
                                                      PrintOptions options);

    // The jobs under way (started and not yet ended), for tests and the benchmark.
    static std::int64_t runningJobs();
};

// The off-screen page a web book prints from: a never-shown web view of the book folder under the
// book URL scheme without outside content, the typography script and (with chapters) the scroll
// script that puts every chapter into the page, the page's own scripts off.
class PrintableWebPage : public std::enable_shared_from_this<PrintableWebPage> {
public:
    PrintableWebPage(Executor& mainExecutor, std::filesystem::path folder, const catalog::ReadingTypography& typography,
                     const std::vector<document_import::ScrollChapter>& chapters, std::filesystem::path ruleFolder);
    ~PrintableWebPage();
    PrintableWebPage(const PrintableWebPage&) = delete;
    PrintableWebPage& operator=(const PrintableWebPage&) = delete;

    // Loads the chapter and waits until the page is ready, or the readiness wait is over. Fails
    // with WebViewError (the rule list), BookPrintError (bad URL, a failed navigation, the load
    // limit) or Cancelled.
    Task<void> load(std::string chapterPath);

    // Starts the job in a later turn of the main loop, with copies of the shared setup: the dialog
    // over `parent` (the chosen setup written back when confirmed), or straight to `outputFile`.
    // A page owned by a shared_ptr keeps itself alive until the job has ended. WebKit names the
    // job itself (the application's name and a number): its print operation takes no title.
    void print(GtkWindow* parent, const std::optional<std::filesystem::path>& outputFile,
               std::function<void(const PrintJobReport&)> finished);

    OffscreenWebView& view() { return *view_; }

    // The page last handed to printing; putting another there lets go of it.
    static std::shared_ptr<PrintableWebPage>& printing();

private:
    Executor& main_;
    std::filesystem::path ruleFolder_;
    std::unique_ptr<OffscreenWebView> view_;
};

}  // namespace quillary::automation
