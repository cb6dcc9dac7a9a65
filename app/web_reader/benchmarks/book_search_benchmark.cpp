// In-book search: the first search of a generated 1,000-page text PDF (the worker reads every
// page's text, then the query is matched on the thread pool), beside `pdfgrep -c` of the same
// query on the same file in the same run. Also the text extraction of a generated 100-chapter
// book, one off-screen view per chapter, three at once (a figure only; needs a display).

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/web_reader/book_search.h"
#include "base/async/glib_main_executor.h"
#include "base/async/manual_executor.h"
#include "base/files.h"

namespace quillary::web_reader {
namespace {

namespace fs = std::filesystem;

constexpr const char* searchBenchQuery = "lighthouse";

fs::path searchBenchFolder() {
    return fs::temp_directory_path() / ("quillary-web-reader-bench-" + std::to_string(::getpid())) / "search";
}

// Made-up words, 40 lines a page; every seventh page names the lighthouse once.
void writeSearchBenchPDF(const fs::path& file, int pages) {
    fs::create_directories(file.parent_path());
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    std::uint32_t state = 4711;
    auto next = [&state] {
        state = state * 1103515245 + 12345;
        return state >> 16;
    };
    for (int page = 0; page < pages; ++page) {
        for (int line = 0; line < 40; ++line) {
            std::string text;
            for (int word = 0; word < 8; ++word) {
                const int length = 2 + static_cast<int>(next() % 8);
                for (int letter = 0; letter < length; ++letter) text += static_cast<char>('a' + next() % 26);
                text += ' ';
            }
            if (page % 7 == 0 && line == 20) text += searchBenchQuery;
            cairo_move_to(cr, 40, 50 + line * 18);
            cairo_show_text(cr, text.c_str());
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

struct SearchBenchLibrary {
    fs::path root = searchBenchFolder() / "Library";
    UserDefaults defaults{searchBenchFolder() / "settings.json"};
    document_import::LibraryFileWorker worker{root, std::make_shared<document_import::RecordingDocumentServices>(),
                                              defaults};
    catalog::Book book;

    SearchBenchLibrary() {
        book.id = UUID::random();
        book.format = catalog::BookFormat::pdf;
        writeSearchBenchPDF(worker.storedFile(book), 1'000);
    }
    static SearchBenchLibrary& shared() {
        static auto* library = new SearchBenchLibrary();
        return *library;
    }
};

void BM_FirstSearchOfAThousandPagePDF(benchmark::State& state) {
    SearchBenchLibrary& library = SearchBenchLibrary::shared();
    std::size_t hits = 0;
    for (auto _ : state) {
        ManualExecutor main;
        BookSearch search(library.book, BookSearchServices::library(library.worker, main));
        auto handle = spawn(main, search.search(searchBenchQuery, {}));
        main.runUntil([&] { return handle.isDone(); });
        hits = handle.result().size();
    }
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_PeerPdfgrepCountOfAThousandPagePDF(benchmark::State& state) {
    SearchBenchLibrary& library = SearchBenchLibrary::shared();
    std::string file = library.worker.storedFile(library.book).string();
    std::string program = "pdfgrep";
    std::string count = "-c";
    std::string query = searchBenchQuery;
    std::vector<char*> argv{program.data(), count.data(), query.data(), file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("pdfgrep is not installed (scripts/install-deps.sh)");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("pdfgrep failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// 100 chapters of about 6 KB each, plain XHTML.
std::vector<std::string> writeSearchBenchChapters(const fs::path& folder) {
    std::vector<std::string> paths;
    std::uint32_t state = 99;
    auto next = [&state] {
        state = state * 1103515245 + 12345;
        return state >> 16;
    };
    for (int chapter = 0; chapter < 100; ++chapter) {
        std::string body = "<h1>Chapter " + std::to_string(chapter + 1) + "</h1>";
        for (int paragraph = 0; paragraph < 12; ++paragraph) {
            body += "<p>";
            for (int word = 0; word < 80; ++word) {
                const int length = 2 + static_cast<int>(next() % 8);
                for (int letter = 0; letter < length; ++letter) body += static_cast<char>('a' + next() % 26);
                body += ' ';
            }
            body += "</p>";
        }
        const std::string path = "OEBPS/chapter" + std::to_string(chapter) + ".xhtml";
        files::writeFileAtomically(
            folder / path, asBytes("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html "
                                   "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title></head><body>" +
                                   body + "</body></html>"));
        paths.push_back(path);
    }
    return paths;
}

void BM_ChapterTextsOfAHundredChapterBook(benchmark::State& state) {
    static const bool display = gtk_init_check();
    if (!display) {
        state.SkipWithError("no display");
        return;
    }
    const fs::path folder = searchBenchFolder() / "book";
    fs::create_directories(folder / "OEBPS");
    static const std::vector<std::string> paths = writeSearchBenchChapters(folder);
    GLibMainExecutor main;
    std::size_t characters = 0;
    for (auto _ : state) {
        auto handle = spawn(main, BookSearch::loadChapterTexts(
                                      [&main](fs::path at, std::string path) { return loadWebText(main, at, path); },
                                      folder, paths, BookSearch::chapterBatchSize, main));
        while (!handle.isDone()) g_main_context_iteration(nullptr, TRUE);
        characters = 0;
        for (const auto& text : handle.result()) characters += text ? text->size() : 0;
    }
    state.counters["characters"] = static_cast<double>(characters);
}

BENCHMARK(BM_FirstSearchOfAThousandPagePDF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerPdfgrepCountOfAThousandPagePDF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ChapterTextsOfAHundredChapterBook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace quillary::web_reader
