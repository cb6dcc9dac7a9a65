// Printing books to PDF files, each beside its peer in the same run.
// - A 2,000-page PDF book with 500 pages hidden (every fourth), printed by BookPrinter through
//   GTK's print operation to a file; the peer drops the same pages with `qpdf --pages` and draws
//   what is left into a new PDF with `pdftocairo -pdf`.
// - A 200-chapter EPUB of 5 MB printed through the off-screen page (typography and scroll scripts,
//   the readiness wait) and WebKit's print operation to the "Print to File" printer; the peer loads
//   the same chapters joined into one HTML file in an off-screen view without scripts and prints it
//   the same way.
// Each iteration's time runs from the call to the PDF file written and the job reported.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/automation/book_printer.h"
#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/document_services.h"
#include "app/document_import/publication/web_publication.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/recording_cloud_service.h"
#include "app/web_reader/publication_scheme.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/heap_settings.h"
#include "core/catalog_db/catalog_database.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/tests/drawn_pdf.h"

namespace quillary::automation {
namespace {

namespace fs = std::filesystem;
using catalog::BookFormat;

// With every fourth page hidden, 1,500 of these remain to be printed, and both PDF cases should
// report that page count.
constexpr int pdfPageCount = 2'000;
constexpr int chapterCount = 200;
constexpr std::size_t chapterBytes = 25 * 1024;  // 200 of them: 5 MB

// The process ID keeps runs at the same time apart. Everything the cases below write goes under
// this folder, so main can clear it with one removal.
fs::path benchFolder() { return fs::temp_directory_path() / ("quillary-print-bench-" + std::to_string(::getpid())); }

bool startGTK() {
    // The static local makes the setup run once, and later calls return the first answer.
    // gtk_init_check returns false when no display can be opened, where gtk_init would end the
    // program, so a case can be skipped instead.
    static const bool display = [] {
        if (!gtk_init_check()) return false;
        // GTK's file printer adds what it writes to the recent files, which needs a program name;
        // the benchmark's files stay out of the list.
        g_set_application_name("Quillary benchmark");
        g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
        return true;
    }();
    return display;
}

// The mean seconds of each case, for the ratios printed at the end.
std::map<std::string, double>& means() {
    // Built on first use and shared by the cases and main. The keys are "pdf", "web" and the same
    // names followed by " peer"; main relies on that suffix to pair them.
    static std::map<std::string, double> seconds;
    return seconds;
}
void note(benchmark::State& state, const char* name, double seconds) {
    // Each iteration adds its share of the mean, and a new key starts at zero. With three
    // iterations of 2.1, 2.4 and 3.0 seconds the entry grows by 0.7, 0.8 and 1.0 to 2.5.
    means()[name] += seconds / static_cast<double>(state.max_iterations);
}

// Runs the default main context on this thread, which is what lets tasks, GTK and WebKit callbacks
// progress while a case waits. The iteration does not block, so `done` is also checked when no
// event arrives; the short sleep, taken only when nothing was dispatched, keeps the wait from
// using a whole core. After 600 seconds it returns without telling that `done` is still false.
void runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

UUID benchID(int n) {
    // A UUID's text is 36 characters, plus one for the ending zero. benchID(2) gives
    // 00000000-0000-4000-8000-000000000002, the same in each run.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *UUID::parse(text);
}

std::set<std::int64_t> hiddenPages() {
    std::set<std::int64_t> hidden;
    // Page numbers here count from zero: 3, 7, 11 and so on to 1999, which makes 500. In a
    // reader's count these are pages 4, 8, 12 to 2000.
    for (std::int64_t page = 3; page < pdfPageCount; page += 4) hidden.insert(page);
    return hidden;
}

// Paragraphs of made-up words, to about `size` bytes, with a heading.
std::string chapterBody(int number, std::size_t size) {
    std::string body = "<h1>Chapter " + std::to_string(number) + "</h1>\n";
    // The seed depends on the chapter number alone, so each run prints the same text while the
    // chapters differ. The unsigned 32-bit state wraps on overflow, which the generator relies on.
    std::uint32_t state = 977u * static_cast<std::uint32_t>(number) + 1;
    auto next = [&state] {
        state = state * 1103515245 + 12345;
        // The low bits of a generator like this repeat after short cycles, so only the upper 16
        // are used.
        return state >> 16;
    };
    // The size is checked between paragraphs, so the body can end up to one paragraph past it. The
    // longest paragraph has 60 words of nine letters and a space plus 8 bytes of tags and newline:
    // 608 bytes.
    while (body.size() < size) {
        body += "<p>";
        for (int word = 0; word < 60; ++word) {
            // The remainder is 0 to 7, so words have two to nine letters.
            const int letters = 2 + static_cast<int>(next() % 8);
            for (int letter = 0; letter < letters; ++letter) body.push_back(static_cast<char>('a' + next() % 26));
            body.push_back(' ');
        }
        body += "</p>\n";
    }
    return body;
}

// Chapters and the joined page share this wrapper, which keeps their markup alike. The body goes
// in unescaped, which suits text made only of lower-case letters and the tags chapterBody adds.
std::string page(const std::string& body) {
    return "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\"/>"
           "<title>Chapter</title></head><body>" +
           body + "</body></html>\n";
}

// One library with the two books, made once per run.
struct BenchLibrary {
    fs::path root = benchFolder() / "Quillary";
    GLibMainExecutor main;
    UserDefaults defaults{benchFolder() / "config" / "settings.json"};
    // Empty until the end of the constructor, because the books and the catalog must be on disk
    // before the store loads them.
    std::unique_ptr<library_store::LibraryStore> store;
    catalog::Book pdf =
        catalog::Book::create(benchID(1), "Two Thousand Pages", "Author", pdfPageCount, {}, BookFormat::pdf);
    catalog::Book epub = catalog::Book::create(benchID(2), "Two Hundred Chapters", "Author", 1, {}, BookFormat::epub);
    fs::path joinedPage = benchFolder() / "joined" / "book.html";

    // The order matters: the book files come first, then the catalog that names them, then the
    // store opened on the same root. All of it happens before a case starts its timed loop.
    BenchLibrary() {
        fs::create_directories(benchFolder() / "cache");
        // Code that looks up the XDG cache folder from here on finds one inside the benchmark
        // folder, so its files go when the folder does. The last argument replaces a value the
        // session has already set.
        setenv("XDG_CACHE_HOME", (benchFolder() / "cache").c_str(), 1);
        const library_folder::LibraryFolder places(root);
        fs::create_directories(places.books());
        // Set before the book is copied into the catalog below, so the saved book and this field
        // agree. The qpdf peer reads its pages from the field.
        pdf.hiddenPages = hiddenPages();
        std::vector<test_support::DrawnPDFPage> pages;
        for (int n = 0; n < pdfPageCount; ++n) {
            // The text counts from zero like the hidden page numbers, so the pages saying 3, 7 and
            // 11 are the ones that must be absent from the output.
            pages.push_back(test_support::DrawnPDFPage(612, 792).saying("Page " + std::to_string(n) + " of the book"));
        }
        test_support::writeDrawnPDF(places.storedFile(pdf), pages);

        document_import::WebPublication publication;
        publication.layoutMetadataVersion = document_import::WebPublication::currentLayoutMetadataVersion;
        std::string joined;
        for (int n = 1; n <= chapterCount; ++n) {
            const std::string path = "text/chapter" + std::to_string(n) + ".xhtml";
            const std::string body = chapterBody(n, chapterBytes);
            fs::create_directories((places.bookFolder(epub.id) / path).parent_path());
            files::writeFileAtomically(places.bookFolder(epub.id) / path, toBytes(page(body)));
            // The index holds the path relative to the book's folder, the same one the chapter was
            // just written to.
            publication.chapters.push_back({path, "Chapter " + std::to_string(n), std::nullopt});
            // Only the bodies are joined; the wrapper is added once after the loop, so the result
            // is one valid document and not 200 nested ones.
            joined += body;
        }
        document_import::writePublicationIndex(places.publicationIndex(epub.id), publication);
        fs::create_directories(joinedPage.parent_path());
        files::writeFileAtomically(joinedPage, toBytes(page(joined)));

        catalog::Catalog library;
        library.books.push_back(pdf);
        library.books.push_back(epub);
        library.normalizeArrangements();
        catalog::CatalogDatabase(root).save(library);
        store = std::make_unique<library_store::LibraryStore>(
            root, false, cloud_sync::CloudSyncScope(),
            [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> {
                return std::make_shared<library_store::testing::RecordingCloudService>();
            },
            library_store::StoreEnvironment{main, defaults, std::make_shared<document_import::DocumentServices>(),
                                            nullptr, nullptr, nullptr, std::nullopt, nullptr, nullptr, false});
        // Nothing else runs the main loop at this point, so the load can only finish while
        // runUntil turns it.
        auto load = spawn(main, store->load());
        runUntil([&] { return load.isDone(); });
    }

    static BenchLibrary& shared() {
        // Never deleted, so the store and executor are not torn down during static destruction at
        // exit. The first case to ask pays for the building, outside its timed part.
        static BenchLibrary* library = new BenchLibrary();
        return *library;
    }
};

void printBook(benchmark::State& state, const catalog::Book& book, const char* name) {
    if (!startGTK()) return state.SkipWithError("no display");
    BenchLibrary& library = BenchLibrary::shared();
    const fs::path output = benchFolder() / "out" / "ours.pdf";
    fs::create_directories(output.parent_path());
    for (auto _ : state) {
        // Without this, a file from the previous iteration could pass for this one's output.
        // Removing a file that does not exist is no error.
        fs::remove(output);
        std::optional<PrintJobReport> report;
        PrintOptions options;
        options.outputFile = output;
        // Writes into this iteration's local `report`, which the second wait below watches.
        options.finished = [&report](const PrintJobReport& ended) { report = ended; };
        const auto start = std::chrono::steady_clock::now();
        auto printing = spawn(library.main, BookPrinter::printBook(book, *library.store, std::move(options)));
        // There are two ends to wait for: the task, whose result carries an error message if
        // printing could not go ahead, and then the job's own report through the callback. The
        // clock stops after the second.
        runUntil([&] { return printing.isDone(); });
        if (printing.result()) return state.SkipWithError(printing.result()->c_str());
        runUntil([&] { return report.has_value(); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        note(state, name, seconds);
        if (!report || report->result != PrintJobReport::Result::printed) return state.SkipWithError("not printed");
    }
    // Read once from the last iteration's file, outside the timed part. For the PDF book, 1,500
    // shows that the hidden pages were left out.
    state.counters["pages"] = static_cast<double>(PDFDocument::open(output).pageCount());
}

// The argument is evaluated before printBook's display check, so the library is built even when
// the case is then skipped.
void BM_PrintPDFBook(benchmark::State& state) { printBook(state, BenchLibrary::shared().pdf, "pdf"); }
void BM_PrintWebBook(benchmark::State& state) { printBook(state, BenchLibrary::shared().epub, "web"); }

// qpdf keeps the shown pages, pdftocairo draws them into a new PDF.
void BM_PeerQpdfThenPdftocairo(benchmark::State& state) {
    BenchLibrary& library = BenchLibrary::shared();
    const fs::path source = library_folder::LibraryFolder(library.root).storedFile(library.pdf);
    const fs::path kept = benchFolder() / "out" / "kept.pdf";
    const fs::path output = benchFolder() / "out" / "peer.pdf";
    fs::create_directories(output.parent_path());
    std::string ranges;
    for (int page = 1; page <= pdfPageCount; ++page) {
        // qpdf counts pages from one and hiddenPages from zero, hence the minus one: page 4 looks
        // up 3 and is left out. The list reads 1,2,3,5,6,7,9 and ends with 1999.
        if (library.pdf.hiddenPages.count(page - 1)) continue;
        if (!ranges.empty()) ranges += ",";
        ranges += std::to_string(page);
    }
    // To qpdf, the dot after --pages means the input file already named, and the double dash ends
    // the page selection. The && passes on a failure of either program and keeps pdftocairo from
    // running on a file qpdf failed to write.
    const std::string command = "qpdf '" + source.string() + "' --pages . " + ranges + " -- '" + kept.string() +
                                "' && pdftocairo -pdf '" + kept.string() + "' '" + output.string() + "'";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return state.SkipWithError("qpdf or pdftocairo failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        note(state, "pdf peer", seconds);
    }
    state.counters["pages"] = static_cast<double>(PDFDocument::open(output).pageCount());
}

// The engine's own print of the joined text: no scripts, no readiness wait.
void BM_PeerJoinedPagePrint(benchmark::State& state) {
    if (!startGTK()) return state.SkipWithError("no display");
    BenchLibrary& library = BenchLibrary::shared();
    const fs::path output = benchFolder() / "out" / "joined.pdf";
    for (auto _ : state) {
        fs::remove(output);
        const auto start = std::chrono::steady_clock::now();
        // A new view for each iteration, created after the clock starts, so its setup and the page
        // load count. It is destroyed at the end of the iteration, after the time has been taken.
        OffscreenWebView view(library.main, OffscreenWebViewOptions{});
        // The scheme must be served before the load below, whose address uses it. Its root is the
        // joined page's folder, so "book.html" is found there.
        view.serveScheme(
            std::string(web_reader::PublicationScheme::scheme),
            std::make_shared<web_reader::PublicationScheme>(library.joinedPage.parent_path(), false, library.main));
        view.load(std::string(web_reader::PublicationScheme::bookURLPrefix) + "book.html");
        runUntil([&] { return view.loadFinished() || view.loadFailed(); });
        if (view.loadFailed()) return state.SkipWithError("the joined page did not load");
        WebKitPrintOperation* operation = webkit_print_operation_new(view.view());
        GtkPrintSettings* settings = gtk_print_settings_new();
        // GTK takes the output as a URI, not a path. The settings keep their own copy of the
        // string, so it is freed right after being set.
        gchar* uri = g_filename_to_uri(output.c_str(), nullptr, nullptr);
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
        webkit_print_operation_set_print_settings(operation, settings);
        // The operation holds its own reference to the settings, so this one can be dropped before
        // printing.
        g_object_unref(settings);
        bool finished = false;
        // Connected before the print starts so the signal cannot be missed. The lambda captures
        // nothing, as a C callback must, and gets the flag through the user data pointer.
        g_signal_connect(operation, "finished",
                         G_CALLBACK(+[](WebKitPrintOperation*, gpointer done) { *static_cast<bool*>(done) = true; }),
                         &finished);
        // Prints with the settings above and shows no dialog. It returns before the job is done;
        // the rest happens in the main loop that runUntil turns.
        webkit_print_operation_print(operation);
        runUntil([&] { return finished; });
        g_object_unref(operation);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        note(state, "web peer", seconds);
    }
    state.counters["pages"] = static_cast<double>(PDFDocument::open(output).pageCount());
}

// Manual time makes the reported figure the one each case passes to SetIterationTime, leaving out
// file removal and setup. The fixed count of three is also what note divides by. Each case is
// registered next to its peer.
BENCHMARK(BM_PrintPDFBook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PeerQpdfThenPdftocairo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PrintWebBook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PeerJoinedPagePrint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace quillary::automation

int main(int argc, char** argv) {
    quillary::applyHeapSettings();  // the application's malloc settings
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& means = quillary::automation::means();
    for (const char* path : {"pdf", "web"}) {
        const auto ours = means.find(path);
        const auto peer = means.find(std::string(path) + " peer");
        // A path is left out when either half has no time, for example when a filter selected only
        // one of the cases. A ratio of 1.50 means ours took half as long again as the peer; below
        // 1 ours was faster.
        if (ours == means.end() || peer == means.end() || peer->second <= 0) continue;
        std::printf("%s path: %.3f s, peer %.3f s, ratio %.2f\n", path, ours->second, peer->second,
                    ours->second / peer->second);
    }
    std::error_code ignored;
    // The error code overload does not throw on a file system error, so a failed cleanup leaves
    // the exit status alone.
    std::filesystem::remove_all(quillary::automation::benchFolder(), ignored);
    return 0;
}
