/*
 * Prints a book along one of two paths and answers as soon as the job is set up. Page-based and
 * Office books are opened as a PDF on the thread pool and drawn sheet by sheet through a GTK print
 * operation; other books are loaded into an off-screen web page that prints itself. Trouble found
 * before the job starts comes back as a sentence to show, while later trouble goes through a
 * JobTracker, which also keeps the count of running jobs. Both paths start from copies of the
 * shared PrintSetup, and a confirmed dialog writes its choices back there. GTK work is put off to
 * a later main loop turn, so the data it needs hangs on the operation and goes with it.
 */
#include "app/automation/book_printer.h"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <cmath>
#include <numbers>
#include <set>
#include <utility>

#include "app/common/library_folder/library_folder.h"
#include "app/library_store/library_store.h"
#include "app/shell/window_lookup.h"
#include "app/web_reader/publication_scheme.h"
#include "base/async/attempt.h"
#include "base/async/job_now.h"
#include "base/async/thread_pool.h"
#include "base/log.h"
#include "core/catalog/reading/page_visibility.h"
#include "platform/settings/xdg_folders.h"
#include "platform/ui/model/texts.h"

namespace quillary::automation {

namespace {

constexpr log::Domain printingLog("automation");

// A plain integer without a lock: trackers are made and report on the main thread.
std::int64_t jobsUnderWay = 0;

// One job from its start to its report: counted while it runs; a failure after printBook has
// answered goes to the store's message slot, since nobody else is left to tell the person.
class JobTracker {
public:
    // Counts the job from here on, so a tracker is made only once every failure that can still be
    // answered directly is behind.
    JobTracker(library_store::LibraryStore& store, std::function<void(const PrintJobReport&)> finished)
        : store_(&store), storeLife_(store.lifetime()), finished_(std::move(finished)) {
        ++jobsUnderWay;
    }
    ~JobTracker() {
        // A job dropped without a report, for instance when its operation is destroyed first,
        // still has to leave the count. `finished` is not called in that case.
        if (!reported_) --jobsUnderWay;
    }
    // A copy would take the same job off the count a second time.
    JobTracker(const JobTracker&) = delete;
    JobTracker& operator=(const JobTracker&) = delete;

    void report(const PrintJobReport& outcome) {
        // The first report wins. A failing PDF operation can report from its "done" signal and
        // again from the result of its run; the flag is set before any callback, so a report made
        // from inside one is ignored too.
        if (reported_) return;
        reported_ = true;
        // Counted down before `finished_` is called, so a callback that asks for runningJobs() no
        // longer sees this job.
        --jobsUnderWay;
        if (outcome.result == PrintJobReport::Result::failed) {
            log::info(printingLog, "A print job failed", {log::field("ERROR", outcome.error)});
            // The job can outlast the store, so the raw pointer is used only while the store's
            // lifetime token still locks. Reports arrive from GTK signals, outside the executor's
            // jobs, hence the message is set in a job of its own.
            if (storeLife_.lock())
                runAsJobNow(store_->mainExecutor(), [&] { store_->showMessage(BookPrinter::couldNotPrint); });
        }
        if (finished_) finished_(outcome);
    }

private:
    library_store::LibraryStore* store_;
    // Weak, so that a running print does not keep the token alive; it only tells whether `store_`
    // may still be used.
    std::weak_ptr<library_store::LibraryStore*> storeLife_;
    std::function<void(const PrintJobReport&)> finished_;
    bool reported_ = false;
};

// Takes ownership of `error`: the message is copied out before the error is freed. Null, or an
// error without a message, gives the general text.
std::string takenError(GError* error) {
    std::string text = error && error->message ? error->message : "The print job failed.";
    if (error) g_error_free(error);
    return text;
}

// Calls `body` in a later turn of the main loop, outside every job of the main executor: a dialog
// or an export that runs a loop of its own then never holds the executor's jobs up.
void onNextTurn(std::function<void()> body) {
    // On the heap because it must outlive this call; GLib runs the destroy function below once the
    // source is removed, which the single run brings about.
    auto* held = new std::function<void()>(std::move(body));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- The PDF path ----------------------------------------------------------------------------

struct PrintablePDF {
    std::optional<PDFDocument> document;  // none when the file did not open or is locked
    // Means something only when `document` is set; it stays true when opening failed, so check the
    // document first.
    bool allowsPrinting = true;
};

// Runs on the thread pool, so the path and the page set are taken by value and belong to the
// coroutine. A PDFError ends here as an absent document; other exceptions pass on to the caller.
Task<PrintablePDF> openPrintablePDF(std::filesystem::path file, std::set<std::int64_t> hidden) {
    PrintablePDF printable;
    try {
        PDFDocument document = PDFDocument::open(file);
        printable.allowsPrinting = document.allowsPrinting();
        const catalog::PageVisibility visibility(document.pageCount(), hidden);
        const std::vector<std::int64_t> left = visibility.hiddenPages();
        // The pages are taken out of the document itself, so later page numbers and the page count
        // refer only to what is printed.
        document.removeHiddenPages(left);
        printable.document = std::move(document);
    } catch (const PDFError&) {
        log::caught(printingLog, log::Level::info, "The book's PDF did not open for printing", {log::file(file)});
    }
    co_return printable;
}

// The operation's own data: the document it draws from and the job it reports to.
struct PDFOperationData {
    // Belongs to the operation and is deleted with it. That also drops the tracker, which takes an
    // unreported job off the count.
    PDFDocument document;
    std::shared_ptr<JobTracker> tracker;
    // Only a dialog's choices are written back to PrintSetup, not the settings of an export.
    bool fromDialog = false;
    bool hadParent = false;
    bool released = false;  // our reference to the operation is let go (in a later turn)
};

// The key under which the operation carries its PDFOperationData, for code that is handed nothing
// but the operation.
constexpr const char* pdfJobKey = "quillary-print-job";

// Draws one sheet; `pageNumber` counts from 0 in the document without its hidden pages. A missing
// page or unusable size leaves the sheet blank, and the job goes on.
void drawPDFSheet(GtkPrintOperation*, GtkPrintContext* context, int pageNumber, gpointer data) {
    const auto* operation = static_cast<const PDFOperationData*>(data);
    const std::optional<PDFPage> page = operation->document.page(pageNumber);
    if (!page) return;
    const PageSize size = page->size();
    const std::optional<SheetPlacement> placement =
        placeOnSheet(size, {gtk_print_context_get_width(context), gtk_print_context_get_height(context)});
    if (!placement) return;
    cairo_t* cairo = gtk_print_context_get_cairo_context(context);
    cairo_save(cairo);
    if (placement->turned) {
        // The quarter turn swings the page to the left of the origin, so the origin moves to the
        // right edge first. An 800 x 600 page on a 300 x 500 area has scale 0.5, x 0, y 50 and
        // width 300: the origin goes to (300, 50), and the page's far corner (800, 600) lands on
        // (0, 450).
        cairo_translate(cairo, placement->x + placement->width, placement->y);
        cairo_rotate(cairo, std::numbers::pi / 2);
    } else {
        cairo_translate(cairo, placement->x, placement->y);
    }
    cairo_scale(cairo, placement->scale, placement->scale);
    // Set after moving, turning and scaling, so the rectangle is in the page's own units; content
    // reaching beyond the page's edges does not spill onto the rest of the sheet.
    cairo_rectangle(cairo, 0, 0, size.width, size.height);
    cairo_clip(cairo);
    page->drawForPrinting(cairo);
    cairo_restore(cairo);
}

// Lets go of the operation in a later turn (never inside one of its own signals), once.
void releaseOperation(GtkPrintOperation* operation) {
    auto* own = static_cast<PDFOperationData*>(g_object_get_data(G_OBJECT(operation), pdfJobKey));
    // Both the "done" handler and the turn that runs the operation may ask for the release. The
    // flag is set now, not in the later turn, or a second request in between would drop the one
    // reference twice.
    if (!own || own->released) return;
    own->released = true;
    onNextTurn([operation] { g_object_unref(operation); });
}

// "status-changed" of an operation whose job is still being sent: it goes once that has ended.
void releaseOnceFinished(GtkPrintOperation* operation, gpointer) {
    if (!gtk_print_operation_is_finished(operation)) return;
    // The null here must match the data given when the handler was connected, or nothing is
    // disconnected.
    g_signal_handlers_disconnect_by_func(operation, reinterpret_cast<gpointer>(releaseOnceFinished), nullptr);
    releaseOperation(operation);
}

// Turns GTK's result into a report, then decides when the operation may go. A job still being sent
// to the printer already counts as printed.
void pdfOperationDone(GtkPrintOperation* operation, GtkPrintOperationResult result, gpointer data) {
    auto* own = static_cast<PDFOperationData*>(data);
    PrintJobReport report;
    report.hadParent = own->hadParent;
    switch (result) {
        case GTK_PRINT_OPERATION_RESULT_APPLY:
        case GTK_PRINT_OPERATION_RESULT_IN_PROGRESS:
            if (own->fromDialog) {
                PrintSetup::shared().update(gtk_print_operation_get_print_settings(operation),
                                            gtk_print_operation_get_default_page_setup(operation));
            }
            report.result = PrintJobReport::Result::printed;
            break;
        case GTK_PRINT_OPERATION_RESULT_CANCEL: report.result = PrintJobReport::Result::cancelled; break;
        case GTK_PRINT_OPERATION_RESULT_ERROR: {
            GError* error = nullptr;
            gtk_print_operation_get_error(operation, &error);
            report.result = PrintJobReport::Result::failed;
            report.error = takenError(error ? g_error_copy(error) : nullptr);
            break;
        }
    }
    own->tracker->report(report);
    // Letting go is put off while the job is still being sent; releaseOnceFinished then does it.
    // In the other cases nothing more is awaited.
    if (result == GTK_PRINT_OPERATION_RESULT_IN_PROGRESS && !gtk_print_operation_is_finished(operation)) {
        g_signal_connect(operation, "status-changed", G_CALLBACK(releaseOnceFinished), nullptr);
    } else {
        releaseOperation(operation);
    }
}

std::optional<std::string> sentence(const char* english) { return ui::text(english); }

// Returning a sentence means no job was started: nothing was counted and `finished` is not called.
// Once the tracker exists, the outcome goes through it instead. `store` is used across the waits
// and must outlive them.
Task<std::optional<std::string>> printPDFBook(catalog::Book book, library_store::LibraryStore& store,
                                              PrintOptions options) {
    std::filesystem::path file = store.fileURL(book);
    // Office books are not drawn from their own file: their rendered pages take its place.
    if (catalog::isMicrosoftOffice(book.format)) {
        const std::optional<std::filesystem::path> pages = co_await store.ensureDocumentPages(book, false);
        if (!pages) co_return sentence(BookPrinter::couldNotPrint);
        file = *pages;
    }
    // An empty set removes nothing, so every page prints.
    const std::set<std::int64_t> hidden = options.allPages ? std::set<std::int64_t>() : book.hiddenPages;
    PrintablePDF printable = co_await on(ThreadPool::shared(), openPrintablePDF(file, hidden));
    if (!printable.document) co_return sentence(BookPrinter::couldNotPrint);
    if (!printable.allowsPrinting) co_return sentence(BookPrinter::printingNotAllowed);

    GtkWindow* parent = options.outputFile ? nullptr : printDialogParent();
    auto* own =
        new PDFOperationData{*printable.document, std::make_shared<JobTracker>(store, std::move(options.finished)),
                             !options.outputFile, parent != nullptr};
    GtkPrintOperation* operation = gtk_print_operation_new();
    // From here the operation owns `own`; the raw pointer given to the signal handlers is valid as
    // long as the operation is.
    g_object_set_data_full(G_OBJECT(operation), pdfJobKey, own,
                           [](gpointer data) { delete static_cast<PDFOperationData*>(data); });
    GtkPrintSettings* settings = PrintSetup::shared().copySettings();
    GtkPageSetup* pageSetup = PrintSetup::shared().copyPageSetup();
    gtk_print_operation_set_print_settings(operation, settings);
    gtk_print_operation_set_default_page_setup(operation, pageSetup);
    // The operation holds its own references by now; these were the caller's from the copy calls.
    g_object_unref(settings);
    g_object_unref(pageSetup);
    gtk_print_operation_set_embed_page_setup(operation, TRUE);
    // Counted after the hidden pages went: 10 pages with 2 hidden give 8 sheets, drawn as numbers
    // 0 to 7.
    gtk_print_operation_set_n_pages(operation, static_cast<int>(own->document.pageCount()));
    // Makes the print context give its width and height in points, the units placeOnSheet gets for
    // the area.
    gtk_print_operation_set_unit(operation, GTK_UNIT_POINTS);
    gtk_print_operation_set_job_name(operation, book.title.c_str());
    // Lets the run below return while the job goes on; its end then arrives through "done".
    gtk_print_operation_set_allow_async(operation, TRUE);
    g_signal_connect(operation, "draw-page", G_CALLBACK(drawPDFSheet), own);
    g_signal_connect(operation, "done", G_CALLBACK(pdfOperationDone), own);
    if (options.outputFile) gtk_print_operation_set_export_filename(operation, options.outputFile->c_str());

    const GtkPrintOperationAction action =
        options.outputFile ? GTK_PRINT_OPERATION_ACTION_EXPORT : GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    // The parent may close before the next turn: held weakly until then.
    auto* weakParent = new GWeakRef;
    g_weak_ref_init(weakParent, parent);
    onNextTurn([operation, action, weakParent] {
        auto* data = static_cast<PDFOperationData*>(g_object_get_data(G_OBJECT(operation), pdfJobKey));
        // A strong reference, or null when there was no parent or it has closed since; the dialog
        // then opens without one. It is given back after the run.
        auto* window = static_cast<GtkWindow*>(g_weak_ref_get(weakParent));
        g_weak_ref_clear(weakParent);
        delete weakParent;
        GError* error = nullptr;
        const GtkPrintOperationResult result = gtk_print_operation_run(operation, action, window, &error);
        if (window) g_object_unref(window);
        if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
            // Ignored by the tracker if "done" has already reported. takenError frees the error,
            // so only the other branch has to.
            data->tracker->report({PrintJobReport::Result::failed, takenError(error), data->hadParent});
        } else if (error) {
            g_error_free(error);
        }
        // In progress: the dialog is up or the pages are being drawn; "done" lets go of it.
        if (result != GTK_PRINT_OPERATION_RESULT_IN_PROGRESS) releaseOperation(operation);
    });
    // No sentence means that the job is set up, not that it has printed.
    co_return std::nullopt;
}

// ---- The web path ----------------------------------------------------------------------------

Task<std::optional<std::string>> printWebBook(catalog::Book book, library_store::LibraryStore& store,
                                              PrintOptions options) {
    const Outcome<std::vector<document_import::ScrollChapter>> chapters =
        co_await attempt(store.worker().scrollChapters(book));
    // Cancellation must reach the caller as such and not turn into the "could not be printed"
    // sentence below; the same holds after each wait here.
    chapters.rethrowIfCancelled();
    if (!chapters) {
        log::failure(printingLog, log::Level::info, "The book's chapters were not read for printing", chapters.error(),
                     {log::book(book.id)});
        co_return sentence(BookPrinter::couldNotPrint);
    }
    const Outcome<document_import::WebPublication> publication =
        co_await attempt(store.worker().loadPublication(book.id));
    publication.rethrowIfCancelled();
    if (!publication) {
        log::failure(printingLog, log::Level::info, "The book's chapter index was not read for printing",
                     publication.error(), {log::book(book.id)});
        co_return sentence(BookPrinter::couldNotPrint);
    }
    // front() below needs at least one chapter.
    if (publication.value().chapters.empty()) co_return sentence(BookPrinter::couldNotPrint);

    // Has to be owned by a shared_ptr: print() takes a share of it to keep the page alive until
    // the job has ended.
    auto page = std::make_shared<PrintableWebPage>(
        store.mainExecutor(), library_folder::LibraryFolder(store.root()).bookFolder(book.id), book.typography,
        chapters.value(), web_reader::contentFilterFolder(XdgFolders::current()));
    // Only the first chapter is navigated to; the scroll script made from `chapters` brings the
    // others into the same page.
    const Outcome<void> loaded = co_await attempt(page->load(publication.value().chapters.front().path));
    loaded.rethrowIfCancelled();
    if (!loaded) {
        log::failure(printingLog, log::Level::info, "The book's page did not load for printing", loaded.error(),
                     {log::book(book.id)});
        co_return sentence(BookPrinter::couldNotPrint);
    }
    // Replaces the page of the previous print, and only after a successful load. A job still
    // running on that page holds a share of its own.
    PrintableWebPage::printing() = page;
    auto tracker = std::make_shared<JobTracker>(store, std::move(options.finished));
    // The callback holds the tracker, so the job stays counted until it reports or the callback is
    // destroyed.
    page->print(options.outputFile ? nullptr : printDialogParent(), options.outputFile,
                [tracker](const PrintJobReport& report) { tracker->report(report); });
    co_return std::nullopt;
}

}  // namespace

// ---- The shared setup ------------------------------------------------------------------------

PrintSetup::PrintSetup() { reset(); }

PrintSetup::~PrintSetup() {
    if (settings_) g_object_unref(settings_);
    if (pageSetup_) g_object_unref(pageSetup_);
}

PrintSetup& PrintSetup::shared() {
    // Never destroyed: GTK objects must not go after GTK has, at the process's exit.
    static PrintSetup* setup = new PrintSetup();
    return *setup;
}

GtkPrintSettings* PrintSetup::copySettings() const { return gtk_print_settings_copy(settings_); }

GtkPageSetup* PrintSetup::copyPageSetup() const { return gtk_page_setup_copy(pageSetup_); }

// Copies keep the shared setup apart from an operation that may go on changing its own objects.
// Each copy is made before the old object is let go.
void PrintSetup::update(GtkPrintSettings* settings, GtkPageSetup* pageSetup) {
    if (settings) {
        GtkPrintSettings* copy = gtk_print_settings_copy(settings);
        // Where a file went last time is no choice to carry over to another book.
        gtk_print_settings_unset(copy, GTK_PRINT_SETTINGS_OUTPUT_URI);
        g_object_unref(settings_);
        settings_ = copy;
    }
    if (pageSetup) {
        GtkPageSetup* copy = gtk_page_setup_copy(pageSetup);
        g_object_unref(pageSetup_);
        pageSetup_ = copy;
    }
}

// Also serves the constructor, when both pointers are still null. Afterwards neither is, which
// update() and the copy methods rely on.
void PrintSetup::reset() {
    if (settings_) g_object_unref(settings_);
    if (pageSetup_) g_object_unref(pageSetup_);
    settings_ = gtk_print_settings_new();
    pageSetup_ = gtk_page_setup_new();
}

// ---- Placement and parents -------------------------------------------------------------------

std::optional<SheetPlacement> placeOnSheet(PageSize page, PageSize area) {
    // Rejects zero, negative, infinite and NaN sizes, which would otherwise spoil the divisions
    // below.
    const auto usable = [](PageSize size) {
        return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0;
    };
    if (!usable(page) || !usable(area)) return std::nullopt;
    SheetPlacement placement;
    // Squares, of page or paper, never turn.
    const auto wide = [](PageSize size) { return size.width > size.height; };
    const auto tall = [](PageSize size) { return size.width < size.height; };
    placement.turned = (wide(page) && tall(area)) || (tall(page) && wide(area));
    // The page's extent as it lies on the sheet: a turned 800 x 600 page counts as 600 wide and
    // 800 high.
    const double width = placement.turned ? page.height : page.width;
    const double height = placement.turned ? page.width : page.height;
    // The smaller ratio keeps the whole page on the area. For 600 x 800 on 300 x 500 it is
    // min(0.5, 0.625) = 0.5, giving 300 x 400 at x 0, y 50. Small pages are enlarged: 100 x 100 on
    // 400 x 600 gets scale 4.
    placement.scale = std::min(area.width / width, area.height / height);
    placement.width = width * placement.scale;
    placement.height = height * placement.scale;
    placement.x = (area.width - placement.width) / 2;
    placement.y = (area.height - placement.height) / 2;
    return placement;
}

GtkWindow* printDialogParent(GtkWindow* activeWindow, const std::vector<GtkWindow*>& libraryWindows) {
    if (activeWindow) return activeWindow;
    return libraryWindows.empty() ? nullptr : libraryWindows.front();
}

GtkWindow* printDialogParent() {
    GApplication* application = g_application_get_default();
    // Without a GtkApplication there are no windows to look through, and the dialog opens without
    // a parent.
    if (!application || !GTK_IS_APPLICATION(application)) return nullptr;
    std::vector<GtkWindow*> library;
    for (Gtk::Window* window : shell::libraryWindows(GTK_APPLICATION(application))) library.push_back(window->gobj());
    return printDialogParent(gtk_application_get_active_window(GTK_APPLICATION(application)), library);
}

// ---- BookPrinter -----------------------------------------------------------------------------

bool BookPrinter::canPrint(const catalog::Book& book) {
    using namespace catalog;
    if (isPageBased(book.format)) return true;
    if (isMicrosoftOffice(book.format)) return hasDocumentPages(book.format);
    if (isWebPublication(book.format)) {
        // With no page list stored, nothing speaks against printing. Otherwise a single page of
        // fixed layout rules the whole book out.
        if (!book.webPages) return true;
        for (const PublicationPage& page : *book.webPages) {
            if (page.fixedLayout) return false;
        }
        return true;
    }
    return false;
}

Task<std::optional<std::string>> BookPrinter::printBook(catalog::Book book, library_store::LibraryStore& store,
                                                        PrintOptions options) {
    // Does not ask canPrint(): a format that is neither page-based nor Office takes the web path,
    // whatever it is.
    if (catalog::isPageBased(book.format) || catalog::isMicrosoftOffice(book.format)) {
        co_return co_await printPDFBook(std::move(book), store, std::move(options));
    }
    co_return co_await printWebBook(std::move(book), store, std::move(options));
}

// Covers jobs from the making of their tracker; opening a PDF or loading a web page before that is
// not counted.
std::int64_t BookPrinter::runningJobs() { return jobsUnderWay; }

}  // namespace quillary::automation
