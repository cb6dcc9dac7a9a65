#pragma once

// A real store on a temporary library folder whose main executor is GTK's main context (the web
// views and print operations need it), with the real format engines; books written into its
// Books folder as the import would leave them; prints sent to PDF files and read back with
// poppler.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/window.h>
#include "app/automation/book_printer.h"
#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/document_services.h"
#include "app/document_import/publication/web_publication.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/recording_cloud_service.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/pdf/pdf_document.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::automation::testing {

inline UUID printTestID(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *UUID::parse(text);
}

// The text of each page of a printed file, in order.
inline std::vector<std::string> printedPageTexts(const std::filesystem::path& file) {
    std::vector<std::string> texts;
    const PDFDocument document = PDFDocument::open(file);
    for (std::int64_t index = 0; index < document.pageCount(); ++index) texts.push_back(document.page(index)->text());
    return texts;
}

class BookPrinterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        // GTK's file printer adds what it writes to the recent files, which needs the program's
        // name; the tests' files stay out of the person's list.
        static const bool named = [] {
            g_set_application_name("Quillary tests");
            return true;
        }();
        (void)named;
        g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
        PrintSetup::shared().reset();
        // One cache folder for the program: the web processes WebKit starts keep the first one.
        static test_support::TemporaryFolder cache{"quillary-print-cache"};
        setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    }
    void TearDown() override {
        PrintableWebPage::printing().reset();
        ui::testing::runUntil([] { return BookPrinter::runningJobs() == 0; }, std::chrono::seconds(30));
        store_.reset();
        ui::testing::runFor(std::chrono::milliseconds(20));
    }

    // A loaded store over `books`.
    library_store::LibraryStore& storeWith(const std::vector<catalog::Book>& books) {
        catalog::Catalog library;
        for (const catalog::Book& book : books) library.books.push_back(book);
        library.normalizeArrangements();
        {
            catalog::CatalogDatabase database(root_);
            database.save(library);
        }
        store_ = std::make_unique<library_store::LibraryStore>(
            root_, false, cloud_sync::CloudSyncScope(),
            [this](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> {
                return cloud_;
            },
            library_store::StoreEnvironment{main_, defaults_, services_, nullptr, nullptr, nullptr,
                                            catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr, false});
        run(store_->load());
        EXPECT_TRUE(store_->isReady().get());
        return *store_;
    }

    catalog::Book book(int n, catalog::BookFormat format, std::string title = "A Book") {
        return catalog::Book::create(printTestID(n), std::move(title), "Author", 1, {}, format);
    }
    std::filesystem::path storedFile(const catalog::Book& book) {
        return library_folder::LibraryFolder(root_).storedFile(book);
    }
    std::filesystem::path bookFolder(const catalog::Book& book) {
        return library_folder::LibraryFolder(root_).bookFolder(book.id);
    }

    // Chapters of a web book, each (path, HTML), and the index naming them in order.
    void writePublication(const catalog::Book& book, const std::vector<std::pair<std::string, std::string>>& chapters) {
        document_import::WebPublication publication;
        publication.layoutMetadataVersion = document_import::WebPublication::currentLayoutMetadataVersion;
        for (const auto& [path, html] : chapters) {
            const std::filesystem::path file = bookFolder(book) / path;
            std::filesystem::create_directories(file.parent_path());
            files::writeFileAtomically(file, toBytes(html));
            publication.chapters.push_back({path, path, std::nullopt});
        }
        std::filesystem::create_directories(root_ / "Books");
        document_import::writePublicationIndex(document_import::publicationIndexFile(root_, book.id), publication);
    }

    // A registered application with one window, presented: its active window.
    GtkWindow* openActiveWindow() {
        // An identity of its own each time: the bus keeps an application's object path a while.
        static int applications = 0;
        const std::string identity = "app.quillary.PrintDialogTest" + std::to_string(++applications);
        application_ = gtk_application_new(identity.c_str(), G_APPLICATION_NON_UNIQUE);
        EXPECT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, nullptr));
        g_application_set_default(G_APPLICATION(application_));
        GtkWidget* window = gtk_application_window_new(application_);
        gtk_window_set_title(GTK_WINDOW(window), "Reader");
        gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
        gtk_window_present(GTK_WINDOW(window));
        EXPECT_TRUE(ui::testing::runUntil([&] { return gtk_widget_get_mapped(window); }));
        return GTK_WINDOW(window);
    }
    void closeActiveWindow(GtkWindow* window) {
        gtk_window_destroy(window);
        g_application_set_default(nullptr);
        ui::testing::runFor(std::chrono::milliseconds(50));
        g_object_unref(application_);
        application_ = nullptr;
    }

    // What the dialog watch saw.
    struct DialogWatch {
        GtkWindow* parent = nullptr;  // the dialog's transient parent
        bool cancelled = false;
        bool confirming = false;
        bool confirmed = false;
        int ticks = 0;
        std::optional<std::filesystem::path> screenshot;
        // Given: the dialog is confirmed instead, printing to this file on A5 landscape paper.
        std::optional<std::filesystem::path> confirmTo;
    };
    // Once GTK's print dialog is mapped, and its printers have had 0.8 s to fill in, takes the
    // screenshot when asked and cancels it. A timeout of the main context does it: a dialog that
    // runs a loop of its own holds the test's loop until it closes.
    static void cancelPrintDialogWhenShown(DialogWatch& watch) {
        g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* watch = static_cast<DialogWatch*>(data);
                GtkWindow* dialog = nullptr;
                GListModel* toplevels = gtk_window_get_toplevels();
                for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
                    auto* candidate = GTK_WINDOW(g_list_model_get_item(toplevels, i));
                    g_object_unref(candidate);
                    if (std::string(G_OBJECT_TYPE_NAME(candidate)) == "GtkPrintUnixDialog" &&
                        gtk_widget_get_mapped(GTK_WIDGET(candidate))) {
                        dialog = candidate;
                    }
                }
                if (!dialog || ++watch->ticks < 16) return G_SOURCE_CONTINUE;
                watch->parent = gtk_window_get_transient_for(dialog);
                if (watch->screenshot) {
                    EXPECT_TRUE(ui::testing::renderToPNG(*Glib::wrap(dialog), *watch->screenshot));
                }
                if (watch->confirmTo) {
                    if (!watch->confirming) {
                        // As a person would: the file printer, its file, the paper on the setup tab.
                        auto* printDialog = GTK_PRINT_UNIX_DIALOG(dialog);
                        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(printDialog);
                        gchar* uri = g_filename_to_uri(watch->confirmTo->c_str(), nullptr, nullptr);
                        gtk_print_settings_set_printer(settings, "Print to File");
                        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
                        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
                        g_free(uri);
                        gtk_print_unix_dialog_set_settings(printDialog, settings);
                        g_object_unref(settings);
                        GtkPageSetup* setup = gtk_page_setup_new();
                        GtkPaperSize* a5 = gtk_paper_size_new(GTK_PAPER_NAME_A5);
                        gtk_page_setup_set_paper_size_and_default_margins(setup, a5);
                        gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_LANDSCAPE);
                        gtk_paper_size_free(a5);
                        gtk_print_unix_dialog_set_page_setup(printDialog, setup);
                        g_object_unref(setup);
                        watch->confirming = true;
                        return G_SOURCE_CONTINUE;
                    }
                    if (!gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(dialog)))
                        return G_SOURCE_CONTINUE;
                    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
                    G_GNUC_END_IGNORE_DEPRECATIONS
                    watch->confirmed = true;
                    return G_SOURCE_REMOVE;
                }
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                G_GNUC_END_IGNORE_DEPRECATIONS
                watch->cancelled = true;
                return G_SOURCE_REMOVE;
            },
            &watch);
    }

    // Prints `book` through GTK's print dialog, which `watch` answers once it is shown: the job's
    // report, or none when it did not end.
    std::optional<PrintJobReport> printThroughDialog(const catalog::Book& book, DialogWatch& watch) {
        // The job outlives the test when it never ends.
        auto report = std::make_shared<std::optional<PrintJobReport>>();
        PrintOptions options;
        options.finished = [report](const PrintJobReport& ended) { *report = ended; };
        EXPECT_EQ(run(BookPrinter::printBook(book, *store_, std::move(options))), std::nullopt);
        EXPECT_FALSE(*report);  // printBook did not wait for the dialog
        cancelPrintDialogWhenShown(watch);
        EXPECT_TRUE(ui::testing::runUntil([&] { return report->has_value(); }, std::chrono::seconds(30)));
        return *report;
    }

    // `book` printed from an active window: the dialog opens on it and its cancel reaches the
    // report. The dialog as <QUILLARY_TEST_SCREENSHOTS>/<screenshot>, when that is set.
    void expectDialogOnTheActiveWindowCancelled(const catalog::Book& book, const std::string& screenshot) {
        GtkWindow* window = openActiveWindow();
        DialogWatch watch;
        if (const char* shots = std::getenv("QUILLARY_TEST_SCREENSHOTS"))
            watch.screenshot = std::filesystem::path(shots) / screenshot;
        const std::optional<PrintJobReport> report = printThroughDialog(book, watch);
        closeActiveWindow(window);
        ASSERT_TRUE(report);
        EXPECT_TRUE(watch.cancelled);
        EXPECT_EQ(watch.parent, window);
        EXPECT_EQ(report->result, PrintJobReport::Result::cancelled);
        EXPECT_TRUE(report->hadParent);
        EXPECT_EQ(store_->errorMessage().get(), std::nullopt);
    }

    // `book` printed through the dialog confirmed on A5 landscape paper: the file has that paper,
    // and so has `next`, printed after it without a dialog.
    void expectConfirmedPaperCarriesOver(const catalog::Book& book, const catalog::Book& next) {
        GtkWindow* window = openActiveWindow();
        DialogWatch watch;
        watch.confirmTo = folder_.path() / "chosen.pdf";
        const std::optional<PrintJobReport> report = printThroughDialog(book, watch);
        closeActiveWindow(window);
        ASSERT_TRUE(report);
        EXPECT_TRUE(watch.confirmed);
        EXPECT_EQ(report->result, PrintJobReport::Result::printed) << report->error;

        // A5 landscape: 595 × 420 points.
        const PageSize chosen = PDFDocument::open(*watch.confirmTo).page(0)->size();
        EXPECT_NEAR(chosen.width, 595, 1);
        EXPECT_NEAR(chosen.height, 420, 1);
        GtkPageSetup* shared = PrintSetup::shared().copyPageSetup();
        EXPECT_EQ(gtk_page_setup_get_orientation(shared), GTK_PAGE_ORIENTATION_LANDSCAPE);
        EXPECT_STREQ(gtk_paper_size_get_name(gtk_page_setup_get_paper_size(shared)), GTK_PAPER_NAME_A5);
        g_object_unref(shared);
        const auto printed = printToFile(next);
        ASSERT_EQ(printed.sentence, std::nullopt);
        const PageSize carried = PDFDocument::open(printed.file).page(0)->size();
        EXPECT_NEAR(carried.width, 595, 1);
        EXPECT_NEAR(carried.height, 420, 1);
    }

    // The first sheet of a printed file as <QUILLARY_TEST_SCREENSHOTS>/<name>.png, when that is set.
    static void keepFirstSheet(const std::filesystem::path& printed, const std::string& name) {
        const char* shots = std::getenv("QUILLARY_TEST_SCREENSHOTS");
        if (!shots) return;
        const std::string command = "pdftocairo -png -r 60 -singlefile -f 1 -l 1 '" + printed.string() + "' '" +
                                    (std::filesystem::path(shots) / name).string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    template <class T>
    T run(Task<T> task, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto handle = spawn(main_, std::move(task));
        EXPECT_TRUE(ui::testing::runUntil([&] { return handle.isDone(); }, limit));
        return handle.result();
    }

    // Prints to a PDF file and waits for the job: the sentence printBook answered and the report.
    struct Printed {
        std::optional<std::string> sentence;
        std::optional<PrintJobReport> report;
        std::filesystem::path file;
    };
    Printed printToFile(const catalog::Book& book, bool allPages = false, const std::string& name = "printed.pdf") {
        std::filesystem::create_directories(folder_.path() / "out");
        return printTo(book, folder_.path() / "out" / name, allPages);
    }
    Printed printTo(const catalog::Book& book, const std::filesystem::path& file, bool allPages = false) {
        Printed printed;
        printed.file = file;
        PrintOptions options;
        options.allPages = allPages;
        options.outputFile = printed.file;
        options.finished = [&printed](const PrintJobReport& report) { printed.report = report; };
        catalog::Book current = book;
        for (const catalog::Book& stored : store_->catalog().books) {
            if (stored.id == book.id) current = stored;
        }
        printed.sentence = run(BookPrinter::printBook(current, *store_, std::move(options)));
        if (!printed.sentence) {
            EXPECT_TRUE(ui::testing::runUntil([&] { return printed.report.has_value(); }, std::chrono::seconds(60)));
        }
        return printed;
    }

    test_support::TemporaryFolder folder_{"quillary-print"};
    std::filesystem::path root_ = folder_.path() / "Quillary";
    GLibMainExecutor main_;
    UserDefaults defaults_{folder_.path() / "config" / "settings.json"};
    std::shared_ptr<document_import::DocumentServices> services_ =
        std::make_shared<document_import::DocumentServices>();
    std::shared_ptr<library_store::testing::RecordingCloudService> cloud_ =
        std::make_shared<library_store::testing::RecordingCloudService>();
    std::unique_ptr<library_store::LibraryStore> store_;
    GtkApplication* application_ = nullptr;
};

}  // namespace quillary::automation::testing
