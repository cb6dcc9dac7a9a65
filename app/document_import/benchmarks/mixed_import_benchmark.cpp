/*
 * Times the import of a mixed set of books into a fresh library beside calibredb adding the same
 * files. prepareMixedImport makes the books, groups their paths by format in the file-level run
 * and registers the benchmarks. Both benchmarks walk the formats in the same order and store a
 * time and a book count per format, which reportMixedImport turns into ratios. It has to be called
 * after the benchmarks have run, and the grouping must be in place before they start.
 */
#include "app/document_import/benchmarks/mixed_import_benchmark.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "app/document_import/benchmarks/mixed_books.h"
#include "app/document_import/import/document_services.h"
#include "app/document_import/import/library_file_worker.h"
#include "base/async/attempt.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/uuid.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/sync_projection.h"
#include "platform/settings/user_defaults.h"

namespace quillary::document_import::benchmarks {

namespace {

namespace fs = std::filesystem;

// The registered benchmark names spell out 300, so they have to change together with this number.
constexpr int mixedBookCount = 300;

// The application's engines; a new library shares nothing.
class ImportServices final : public DocumentServices {
public:
    // Sharing is not supported here: a call ends in an exception instead of an empty path.
    fs::path makeSharedCopy(LibraryFileWorker&, const catalog::Book&, ShareFileNaming) override {
        throw std::system_error(std::make_error_code(std::errc::not_supported));
    }
};

// One format's files and results. Times are in seconds and overwritten by a later iteration; a
// time of 0 means that side has not run.
struct FormatRun {
    std::vector<fs::path> files;
    double ours = 0;
    double calibre = 0;
    int ourBooks = 0;
    int calibreBooks = 0;
};

struct MixedRun {
    fs::path folder;
    std::vector<std::string> formats;
    std::map<std::string, FormatRun> byFormat;
    bool calibreMissing = false;
};

MixedRun run;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each format a batch, one book after another: its files, then the catalog projected into its sync
// documents and saved, as the store's mutation path does for every added book.
void importMixed(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path root = run.folder / "Library";
        std::error_code ignored;
        // Removes a library left by a former run, so that books from it don't count towards this
        // one. The error code keeps a missing folder from throwing.
        fs::remove_all(root, ignored);
        // The executor and the settings are declared before the worker that is built on them, so
        // they are destroyed after it.
        ManualExecutor main;
        UserDefaults defaults(run.folder / "settings.json");
        LibraryFileWorker worker(root, std::make_shared<ImportServices>(), defaults, main);
        catalog::CatalogDatabase database(root);
        catalog::Catalog library = database.load();
        // Has to be set before the first book, because projectToSync below is given the
        // dereferenced state.
        library.syncState = catalog::LibrarySyncState::create();
        for (const std::string& format : run.formats) {
            FormatRun& batch = run.byFormat[format];
            // The count is built up book by book and must start again at 0, unlike the time, which
            // is assigned once at the end of the batch.
            batch.ourBooks = 0;
            const auto start = std::chrono::steady_clock::now();
            for (const fs::path& file : batch.files) {
                auto handle = spawn(main, attempt(worker.importBook(file, std::nullopt, UUID::random())));
                // Runs the executor on this thread until the import is done; the result is read
                // after that.
                main.runUntil([&] { return handle.isDone(); });
                const Outcome<ImportedBook> imported = handle.result();
                // A book that fails to import is not counted, but the time spent on it stays in
                // the batch.
                if (!imported) continue;
                // projectToSync is given the catalog as it was before the add and as it is after,
                // so the copy has to be taken before addBook. Copying is part of the measured
                // time.
                catalog::Catalog before = library;
                library.addBook(imported.value().book);
                catalog::projectToSync(before, library, *library.syncState);
                database.save(library);
                ++batch.ourBooks;
            }
            batch.ours = secondsSince(start);
        }
    }
}

// The ids in calibredb's "Added book ids: 1, 2, 3".
int addedBookCount(const fs::path& output) {
    std::ifstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches just at the start of the line, so this passes over lines
        // without the prefix.
        if (line.rfind("Added book ids:", 0) != 0) continue;
        // The ids are separated by commas: "1, 2, 3" has two commas and so three books. Output
        // without such a line counts as 0.
        return static_cast<int>(std::count(line.begin(), line.end(), ',')) + 1;
    }
    return 0;
}

// The same batches added by calibredb into a new library of its own, one process per batch.
void calibreAdd(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path library = run.folder / "calibre-library";
        std::error_code ignored;
        fs::remove_all(library, ignored);
        // Gives calibredb an empty configuration of its own, so that the user's settings neither
        // affect the run nor are changed by it.
        fs::remove_all(run.folder / "calibre-config", ignored);
        for (const std::string& format : run.formats) {
            FormatRun& batch = run.byFormat[format];
            // With --duplicates, books that calibredb takes for ones already in the library are
            // added as well; the set may hold several copies of one corpus file.
            std::string command = "CALIBRE_CONFIG_DIRECTORY='" + (run.folder / "calibre-config").string() +
                                  "' calibredb add --duplicates --library-path '" + library.string() + "'";
            for (const fs::path& file : batch.files) command += " '" + file.string() + "'";
            const fs::path output = run.folder / "calibre-output";
            command += " >'" + output.string() + "' 2>/dev/null";
            const auto start = std::chrono::steady_clock::now();
            const int status = std::system(command.c_str());
            batch.calibre = secondsSince(start);
            if (status != 0) state.SkipWithError("calibredb failed");
            // The next batch overwrites the output file, so the count is read now, after the clock
            // has stopped.
            batch.calibreBooks = addedBookCount(output);
        }
    }
}

}  // namespace

void prepareMixedImport(const fs::path& folder) {
    run.folder = folder / "mixed";
    const std::vector<MixedBook> books = makeMixedBooks(run.folder / "books", mixedBookCount);
    run.formats = mixedFormats(books);
    // The formats come from the same list of books, so each name in run.formats has an entry in
    // byFormat.
    for (const MixedBook& book : books) run.byFormat[book.format].files.push_back(book.file);
    std::printf("Mixed import: %zu books (", books.size());
    for (const std::string& format : run.formats)
        std::printf("%s%zu %s", format == run.formats.front() ? "" : ", ", run.byFormat[format].files.size(),
                    format.c_str());
    std::printf(")\n");
    // One iteration is enough for the report, as the batch times are replaced and not collected
    // for a median.
    benchmark::RegisterBenchmark("importBook/300 mixed books", importMixed)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    if (std::system("command -v calibredb >/dev/null 2>&1") != 0) {
        // Tells the report to leave out the calibredb columns and the goals.
        run.calibreMissing = true;
        std::printf("calibredb is not installed (Debian's calibre): the peer of the mixed import is skipped\n");
        return;
    }
    benchmark::RegisterBenchmark("calibredb add/300 mixed books", calibreAdd)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

void reportMixedImport() {
    // Nothing was prepared, so there is nothing to print.
    if (run.formats.empty()) return;
    std::printf(
        "\nMixed import into a new library, each format one batch (goal: overall at most 0.3x, PDF and EPUB "
        "each at most 0.5x):\n");
    // The overall ratio divides summed times, so slow formats weigh more. Batches of 1 s against 2
    // s and 3 s against 10 s give 4 / 12 = 0.33, not the 0.40 that averaging the two ratios would
    // give.
    double ours = 0;
    double calibre = 0;
    for (const std::string& format : run.formats) {
        const FormatRun& batch = run.byFormat[format];
        ours += batch.ours;
        calibre += batch.calibre;
        std::printf("  %-5s %3zu files: ours %7.0f ms (%d added)", format.c_str(), batch.files.size(),
                    batch.ours * 1000, batch.ourBooks);
        // The time is still 0 when calibredb is installed but its benchmark did not run; the test
        // also avoids dividing by zero.
        if (!run.calibreMissing && batch.calibre > 0) {
            const double ratio = batch.ours / batch.calibre;
            const bool goal = format == "pdf" || format == "epub";
            // A PDF batch of 2 s against 5 s prints 0.40x and meets its goal of 0.5. The other
            // formats print the ratio without a verdict.
            std::printf(", calibredb add %7.0f ms (%d added): %.2fx%s", batch.calibre * 1000, batch.calibreBooks, ratio,
                        goal ? (ratio <= 0.5 ? " (goal met)" : " (goal NOT MET)") : "");
        }
        std::printf("\n");
    }
    std::printf("  all         : ours %7.0f ms", ours * 1000);
    if (!run.calibreMissing && calibre > 0)
        std::printf(", calibredb add %7.0f ms: %.2fx%s", calibre * 1000, ours / calibre,
                    ours / calibre <= 0.3 ? " (goal met)" : " (goal NOT MET)");
    std::printf("\n");
}

}  // namespace quillary::document_import::benchmarks
