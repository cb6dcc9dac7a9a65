// PrintableWebPage: the off-screen page a web book prints from, and its print job over
// WebKitGTK's print operation.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <utility>

#include "app/automation/book_printer.h"
#include "app/web_reader/publication_scheme.h"
#include "app/web_reader/typography_style.h"
#include "app/web_reader/web_reader_coordinator.h"
#include "base/async/attempt.h"
#include "base/json.h"

namespace quillary::automation {

namespace {

// GTK's file backend names its printer so; the web print finds the printer by name.
constexpr const char* printToFilePrinter = "Print to File";

std::vector<UserScript> printableScripts(const catalog::ReadingTypography& typography,
                                         const std::vector<document_import::ScrollChapter>& chapters) {
    std::vector<UserScript> scripts;
    scripts.push_back({web_reader::typographyUserScript(typography), UserScript::Time::documentEnd,
                       UserScript::Frames::mainFrame, UserScript::World::client});
    if (!chapters.empty()) {
        scripts.push_back({document_import::ScrollChapter::script(chapters), UserScript::Time::documentEnd,
                           UserScript::Frames::mainFrame, UserScript::World::client});
    }
    return scripts;
}

OffscreenWebViewOptions printableOptions(const catalog::ReadingTypography& typography,
                                         const std::vector<document_import::ScrollChapter>& chapters) {
    OffscreenWebViewOptions options;
    options.scripts = printableScripts(typography, chapters);
    options.pageScripts = false;
    // A sheet is drawn once: a picture WebKit would still be decoding there would print blank.
    options.decodeImagesWhenDrawn = true;
    return options;
}

// The web print's own data: the page it prints (kept alive while the job runs) and whom it tells.
struct WebPrintJob {
    std::shared_ptr<PrintableWebPage> page;
    std::function<void(const PrintJobReport&)> finished;
    bool hadParent = false;
    std::string error;  // set by "failed", which comes before "finished"
};

void webPrintFailed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<WebPrintJob*>(data)->error = error && error->message ? error->message : "The print job failed.";
}

void webPrintFinished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<WebPrintJob*>(data);
    PrintJobReport report;
    report.hadParent = job->hadParent;
    report.result = job->error.empty() ? PrintJobReport::Result::printed : PrintJobReport::Result::failed;
    report.error = job->error;
    if (job->finished) std::exchange(job->finished, nullptr)(report);
}

}  // namespace

PrintableWebPage::PrintableWebPage(Executor& mainExecutor, std::filesystem::path folder,
                                   const catalog::ReadingTypography& typography,
                                   const std::vector<document_import::ScrollChapter>& chapters,
                                   std::filesystem::path ruleFolder)
    : main_(mainExecutor),
      ruleFolder_(std::move(ruleFolder)),
      view_(std::make_unique<OffscreenWebView>(mainExecutor, printableOptions(typography, chapters))) {
    view_->serveScheme(std::string(web_reader::PublicationScheme::scheme),
                       std::make_shared<web_reader::PublicationScheme>(std::move(folder), false, mainExecutor));
}

PrintableWebPage::~PrintableWebPage() = default;

std::shared_ptr<PrintableWebPage>& PrintableWebPage::printing() {
    // Never destroyed: a web view must not go after GTK has, at the process's exit.
    static auto* page = new std::shared_ptr<PrintableWebPage>();
    return *page;
}

Task<void> PrintableWebPage::load(std::string chapterPath) {
    const ContentRuleList rules = co_await web_reader::compileOfflineRules(main_, ruleFolder_);
    view_->addContentRules(rules);
    const std::optional<std::string> url = web_reader::bookURL(chapterPath);
    if (chapterPath.empty() || !url) throw BookPrintError::badURL("The chapter path gives no book URL.");
    view_->load(*url);

    TimerService& timers = main_.timers();
    const TimerService::TimePoint limit = timers.now() + BookPrinter::pageLoadLimit;
    while (!view_->loadFinished() && !view_->loadFailed()) {
        if (timers.now() >= limit) {
            view_->stopLoading();
            throw BookPrintError::timedOut("The page did not load in time.");
        }
        co_await sleepFor(std::chrono::milliseconds(10));
    }
    if (view_->loadFailed()) throw BookPrintError::pageLoad("The page did not load.");

    // Images still loading after the last check print as they are.
    for (int check = 0; check < BookPrinter::readinessChecks; ++check) {
        co_await sleepFor(BookPrinter::readinessPause);
        // A web process that stops answering costs a check, not the whole wait.
        const Outcome<Json> ready = co_await attempt(
            view_->evaluate(BookPrinter::readinessScript, UserScript::World::client, std::chrono::seconds(2)));
        ready.rethrowIfCancelled();
        if (ready && ready.value().is_boolean() && ready.value().get<bool>()) break;
    }
}

void PrintableWebPage::print(GtkWindow* parent, const std::optional<std::filesystem::path>& outputFile,
                             std::function<void(const PrintJobReport&)> finished) {
    WebKitPrintOperation* operation = webkit_print_operation_new(view_->view());
    GtkPrintSettings* settings = PrintSetup::shared().copySettings();
    if (outputFile) {
        gchar* uri = g_filename_to_uri(outputFile->c_str(), nullptr, nullptr);
        gtk_print_settings_set_printer(settings, printToFilePrinter);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
        g_free(uri);
    }
    GtkPageSetup* pageSetup = PrintSetup::shared().copyPageSetup();
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, pageSetup);
    g_object_unref(settings);
    g_object_unref(pageSetup);

    auto* job = new WebPrintJob{weak_from_this().lock(), std::move(finished), parent != nullptr, {}};
    g_object_set_data_full(G_OBJECT(operation), "quillary-print-job", job,
                           [](gpointer data) { delete static_cast<WebPrintJob*>(data); });
    g_signal_connect(operation, "failed", G_CALLBACK(webPrintFailed), job);
    g_signal_connect(operation, "finished", G_CALLBACK(webPrintFinished), job);

    // The dialog runs a loop of its own until it closes: outside the main executor's jobs, so
    // they go on meanwhile.
    auto* weakParent = new GWeakRef;
    g_weak_ref_init(weakParent, parent);
    const bool toFile = outputFile.has_value();
    auto* holder = new std::function<void()>([operation, weakParent, toFile] {
        auto* window = static_cast<GtkWindow*>(g_weak_ref_get(weakParent));
        g_weak_ref_clear(weakParent);
        delete weakParent;
        auto* job = static_cast<WebPrintJob*>(g_object_get_data(G_OBJECT(operation), "quillary-print-job"));
        if (toFile) {
            webkit_print_operation_print(operation);
        } else if (webkit_print_operation_run_dialog(operation, window) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
            PrintSetup::shared().update(webkit_print_operation_get_print_settings(operation),
                                        webkit_print_operation_get_page_setup(operation));
        } else if (job->finished) {
            std::exchange(job->finished, nullptr)({PrintJobReport::Result::cancelled, {}, job->hadParent});
        }
        if (window) g_object_unref(window);
        // WebKit holds the operation while it prints; ours goes now.
        g_object_unref(operation);
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillary::automation
