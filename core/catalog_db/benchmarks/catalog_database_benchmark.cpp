// Costs of the catalog database on libraries of 1,000, 10,000 and 50,000 books with 200
// collections, 500 tags and sync on (a document per book, collection and tag): a cold load, saves
// of 0, 1 and 100 changed books, and beside them the two baselines the goals refer to: rewriting
// every row in one transaction, and reading every row with the SQLite C API plus parsing its JSON.
//
// Goals: at 50,000 books a save of one changed book costs at most 1/20 of the full rewrite, a
// cold load at most 3 times the raw read plus JSON parse, and at most 3 times what the sqlite3
// command-line tool takes to read every row of the same file (its whole process, output to
// /dev/null). The load is also run once in a process of its own, for its peak memory. A summary
// with the ratios ends the run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/heap_settings.h"
#include "base/json.h"
#include "core/catalog/catalog.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/catalog_rows.h"

namespace quillary::catalog {
namespace {

constexpr int collectionCount = 200;
constexpr int tagCount = 500;

UUID idFrom(std::mt19937_64& random) {
    UUID::Bytes bytes;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

SyncValue fieldValue(const std::string& json, std::int64_t counter) {
    SyncValue value;
    value.data = toBytes(json);
    value.clock = SyncClock{counter, "3F2504E0-4F89-41D3-9A0C-0305E82C3301"};
    value.predecessor = SyncClock{counter - 1, "3F2504E0-4F89-41D3-9A0C-0305E82C3301"};
    value.history = VersionVector{{"3F2504E0-4F89-41D3-9A0C-0305E82C3301", counter - 1}, {"other-device", 7}};
    return value;
}

// A document shaped like the projection's: one field per synced book value.
SyncDocument bookDocument(const Book& book, std::int64_t& counter) {
    SyncDocument document = SyncDocument::create("book." + book.id.uuidString());
    auto put = [&](const char* field, const Json& value) {
        document.fields[field] = fieldValue(json::writeCanonical(value), ++counter);
    };
    put("title", book.title);
    put("author", book.author);
    put("fileName", book.fileName);
    put("pageCount", book.pageCount);
    put("addedAt", book.addedAt.secondsSinceReferenceDate);
    put("format", json::encode(book.format));
    put("shelfIDs", json::encode(book.shelfIDs));
    put("tagIDs", json::encode(book.tagIDs));
    put("isFlagged", book.isFlagged);
    put("rating", book.rating);
    put("review", book.review);
    put("isFinished", book.isFinished);
    return document;
}

Catalog makeLibrary(int bookCount) {
    std::mt19937_64 random(20240601);
    Catalog catalog;
    for (int i = 0; i < collectionCount; ++i) {
        Shelf shelf;
        shelf.id = idFrom(random);
        shelf.title = "Collection " + std::to_string(i);
        catalog.shelves.push_back(shelf);
    }
    for (int i = 0; i < tagCount; ++i) catalog.tags.push_back(BookTag{idFrom(random), "tag " + std::to_string(i), {}});

    catalog.openedBooks.emplace();
    for (int i = 0; i < bookCount; ++i) {
        bool web = i % 5 == 0;
        Book book = Book::create(idFrom(random), "A Book Title Number " + std::to_string(i), "Some Author",
                                 100 + i % 400, {}, web ? BookFormat::epub : BookFormat::pdf, std::nullopt,
                                 FixedClock(Date(700'000'000.0 + i * 37.5)));
        for (int c = 0; c < i % 3; ++c) book.shelfIDs.insert(catalog.shelves[(i * 7 + c) % collectionCount].id);
        for (int t = 0; t < i % 4; ++t) book.tagIDs.insert(catalog.tags[(i * 13 + t) % tagCount].id);
        if (i % 2 == 0) {
            book.lastReadAt = Date(710'000'000.0 + i);
            book.currentPage = 17;
            book.bookmarks = {3, 9};
            catalog.openedBooks->insert(book.id);
        }
        if (web) {
            std::vector<PublicationPage> pages;
            for (int p = 0; p < 60; ++p) {
                PublicationPage page;
                page.path = "OEBPS/chapter" + std::to_string(p / 10) + ".xhtml";
                page.offset = p % 10;
                page.textOffset = p * 1800;
                pages.push_back(page);
            }
            book.webPages = std::move(pages);
        }
        book.rating = i % 6;
        catalog.books.push_back(std::move(book));
    }
    catalog.normalizeArrangements();

    LibrarySyncState state;
    state.deviceID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    state.enabled = true;
    state.accountID = "account";
    std::int64_t counter = 1;
    for (const Book& book : catalog.books) {
        SyncDocument document = bookDocument(book, counter);
        state.documents.emplace(document.id, std::move(document));
        state.systemFields["book." + book.id.uuidString()] = Bytes(180, 0x5A);
    }
    for (const Shelf& shelf : catalog.shelves) {
        SyncDocument document = SyncDocument::create("shelf." + shelf.id.uuidString());
        document.fields["title"] = fieldValue(json::writeCanonical(Json(shelf.title)), ++counter);
        state.documents.emplace(document.id, std::move(document));
    }
    for (const BookTag& tag : catalog.tags) {
        SyncDocument document = SyncDocument::create("tag." + tag.id.uuidString());
        document.fields["name"] = fieldValue(json::writeCanonical(Json(tag.name)), ++counter);
        state.documents.emplace(document.id, std::move(document));
    }
    state.counter = counter;
    state.engineState = Bytes(4096, 0x11);
    catalog.syncState = std::move(state);
    return catalog;
}

struct RawRow {
    std::string kind;
    std::string id;
    std::int64_t position;
    std::string value;
};

// A library on disk, built once per size.
struct Library {
    std::filesystem::path folder;
    Catalog catalog;
    std::vector<RawRow> rows;
    std::unique_ptr<CatalogDatabase> saver;  // has loaded; serves the save benchmarks

    std::filesystem::path file() const { return folder / "library" / "library.sqlite"; }
    std::filesystem::path rewriteFile() const { return folder / "rewrite" / "library.sqlite"; }

    ~Library() {
        saver.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::vector<RawRow> readRawRows(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind, id, position, value FROM item", -1, &statement, nullptr);
    std::vector<RawRow> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        RawRow row;
        row.kind = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        row.id = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        row.position = sqlite3_column_int64(statement, 2);
        if (const void* blob = sqlite3_column_blob(statement, 3)) {
            row.value.assign(static_cast<const char*>(blob),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, 3)));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return rows;
}

std::map<int, std::unique_ptr<Library>>& libraries() {
    static std::map<int, std::unique_ptr<Library>> built;
    return built;
}

bool hasLibrary(int bookCount) { return libraries().contains(bookCount) && libraries()[bookCount]; }

Library& library(int bookCount) {
    auto& slot = libraries()[bookCount];
    if (slot) return *slot;

    slot = std::make_unique<Library>();
    std::string pattern = (std::filesystem::temp_directory_path() / "quillary-catalog-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    slot->folder = pattern;
    slot->catalog = makeLibrary(bookCount);
    {
        CatalogDatabase database(slot->file().parent_path());
        database.save(slot->catalog);
    }
    { CatalogDatabase rewrite(slot->rewriteFile().parent_path()); }  // same settings, empty table
    slot->rows = readRawRows(slot->file());
    slot->saver = std::make_unique<CatalogDatabase>(slot->file().parent_path());
    slot->saver->load();
    return *slot;
}

void coldLoad(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CatalogDatabase database(lib.file().parent_path());
        Catalog catalog = database.load();
        benchmark::DoNotOptimize(catalog);
    }
    state.counters["rows"] = static_cast<double>(lib.rows.size());
}

// Each iteration changes the same books to new values (a title and the book's document), so every
// save has exactly that many changed books to write.
void save(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    int changed = static_cast<int>(state.range(1));
    std::int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Catalog next = lib.catalog;
        ++round;
        std::int64_t counter = next.syncState->counter;
        for (int i = 0; i < changed; ++i) {
            Book& book =
                next.books[static_cast<std::size_t>(i) * next.books.size() / static_cast<std::size_t>(changed)];
            book.title = "Retitled " + std::to_string(round);
            next.syncState->documents["book." + book.id.uuidString()].fields["title"] =
                fieldValue(json::writeCanonical(Json(book.title)), ++counter);
        }
        next.syncState->counter = counter;
        state.ResumeTiming();
        lib.saver->save(std::move(next));
    }
    state.counters["rowsWritten"] = static_cast<double>(lib.saver->rowsWritten());
}

// Every row deleted and inserted again in one transaction, values already encoded.
void fullRewrite(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    sqlite3_open_v2(lib.rewriteFile().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v3(db, "INSERT INTO item(kind, id, position, value) VALUES(?1, ?2, ?3, ?4)", -1,
                       SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "DELETE FROM item", nullptr, nullptr, nullptr);
        for (const RawRow& row : lib.rows) {
            sqlite3_bind_text(insert, 1, row.kind.data(), static_cast<int>(row.kind.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 3, row.position);
            if (row.value.empty()) {
                sqlite3_bind_zeroblob(insert, 4, 0);
            } else {
                sqlite3_bind_blob(insert, 4, row.value.data(), static_cast<int>(row.value.size()), SQLITE_STATIC);
            }
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
            sqlite3_reset(insert);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit failed");
    }
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
    state.counters["rows"] = static_cast<double>(lib.rows.size());
}

// The same rewrite as the product would do it without differences: every record encoded and
// written, here by the first save into a new file.
void fullRewriteEncoding(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::path folder = lib.folder / ("encoded-" + std::to_string(++round));
        auto database = std::make_unique<CatalogDatabase>(folder);
        state.ResumeTiming();
        database->save(lib.catalog);
        state.PauseTiming();
        database.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
}

// What releasing one catalog costs: a save replaces the catalog it remembers, so each save
// frees one whole catalog.
void catalogRelease(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_unique<Catalog>(lib.catalog);
        state.ResumeTiming();
        copy.reset();
    }
}

bool holdsJSON(std::string_view kind, std::string_view id, std::string_view value) {
    if (value.empty() || kind == "syncSystemFields") return false;
    return !(kind == "sync" && id == "engine");
}

// A new connection, one pass of the SELECT, and every JSON value parsed (not decoded).
void rawReadAndParse(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(lib.file().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT kind, id, value FROM item ORDER BY kind, position, id", -1, &select, nullptr);
        std::size_t parsed = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::string_view kind(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
            std::string_view id(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                                static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
            const void* blob = sqlite3_column_blob(select, 2);
            std::string_view value(static_cast<const char*>(blob),
                                   blob ? static_cast<std::size_t>(sqlite3_column_bytes(select, 2)) : 0);
            if (!holdsJSON(kind, id, value)) continue;
            Json json = json::parse(value);
            benchmark::DoNotOptimize(json);
            ++parsed;
        }
        sqlite3_finalize(select);
        sqlite3_close_v2(db);
        benchmark::DoNotOptimize(parsed);
    }
}

// The sqlite3 command-line tool reading every row of the file, as a whole process.
// The library's document rows on one thread: decoded whole, as the load did before it left them
// to first use, and checked the way the load checks them now.
void documentRows(benchmark::State& state, bool checkOnly) {
    Library& lib = library(static_cast<int>(state.range(0)));
    std::vector<const RawRow*> rows;
    std::size_t bytes = 0;
    for (const RawRow& row : lib.rows) {
        if (row.kind != itemKindName(ItemKind::syncDocument)) continue;
        rows.push_back(&row);
        bytes += row.value.size();
    }
    for (auto _ : state) {
        if (checkOnly) {
            for (const RawRow* row : rows) benchmark::DoNotOptimize(checkedDocumentID(row->id, row->value).size());
        } else {
            std::vector<SyncDocument> documents;
            documents.reserve(rows.size());
            for (const RawRow* row : rows)
                documents.push_back(decodeStoredRow<SyncDocument>(ItemKind::syncDocument, row->id, row->value));
            benchmark::DoNotOptimize(documents);
        }
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["MiB"] = static_cast<double>(bytes) / 1048576.0;
}
void documentRowsDecoded(benchmark::State& state) { documentRows(state, false); }
void documentRowsChecked(benchmark::State& state) { documentRows(state, true); }

void sqliteCommandLineRead(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    const std::string file = lib.file().string();
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
            execlp("sqlite3", "sqlite3", file.c_str(), "SELECT kind, id, position, value FROM item", nullptr);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("sqlite3 failed (is the sqlite3 package installed?)");
    }
}

// ---- The load in a process of its own, for its peak memory ----------------------------------------

constexpr const char* loadOnlyVariable = "QUILLARY_BENCH_LOAD_ONLY";

// The resident-memory high-water mark of this process, in KiB ("VmHWM" of /proc/self/status; a new
// program starts its own, unlike the count getrusage keeps across exec).
long residentPeakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// This program started again to load one library and report, then exit. Called first thing in
// main: at static initialisation the codecs' own statics may not be made yet.
void runLoadOnlyMode() {
    const char* folder = std::getenv(loadOnlyVariable);
    if (!folder) return;
    const long before = residentPeakKiB();
    const auto start = std::chrono::steady_clock::now();
    std::size_t books = 0;
    double seconds = 0;
    try {
        CatalogDatabase database(folder);
        const Catalog catalog = database.load();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        books = catalog.books.size();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "load failed: %s\n", error.what());
        std::_Exit(1);
    }
    std::printf("%zu %.3f %ld %ld\n", books, seconds, before, residentPeakKiB());
    std::fflush(stdout);
    std::_Exit(0);
}

struct LoadProcess {
    double seconds = 0;
    double startMiB = 0;
    double peakMiB = 0;
};

std::optional<LoadProcess> loadInOwnProcess(const std::filesystem::path& folder) {
    int ends[2];
    if (pipe(ends) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        setenv(loadOnlyVariable, folder.c_str(), 1);
        execl("/proc/self/exe", "bench_core_catalog_db", nullptr);
        _exit(127);
    }
    close(ends[1]);
    std::string output;
    char buffer[256];
    for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(count));
    close(ends[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    std::size_t books = 0;
    LoadProcess run;
    long start = 0;
    long peak = 0;
    if (std::sscanf(output.c_str(), "%zu %lf %ld %ld", &books, &run.seconds, &start, &peak) != 4) return std::nullopt;
    run.startMiB = static_cast<double>(start) / 1024.0;
    run.peakMiB = static_cast<double>(peak) / 1024.0;
    return run;
}

void sizes(benchmark::internal::Benchmark* benchmark) { benchmark->Unit(benchmark::kMillisecond)->UseRealTime(); }

BENCHMARK(coldLoad)->Arg(1000)->Arg(10000)->Arg(50000)->Apply(sizes);
BENCHMARK(rawReadAndParse)->Arg(1000)->Arg(10000)->Arg(50000)->Apply(sizes);
BENCHMARK(sqliteCommandLineRead)->Arg(1000)->Arg(10000)->Arg(50000)->Apply(sizes);
BENCHMARK(documentRowsDecoded)->Arg(50000)->Apply(sizes)->Iterations(3);
BENCHMARK(documentRowsChecked)->Arg(50000)->Apply(sizes)->Iterations(3);
BENCHMARK(save)->ArgsProduct({{1000, 10000, 50000}, {0, 1, 100}})->Apply(sizes)->Iterations(20);
BENCHMARK(fullRewrite)->Arg(1000)->Arg(10000)->Arg(50000)->Apply(sizes);
BENCHMARK(fullRewriteEncoding)->Arg(1000)->Arg(10000)->Arg(50000)->Apply(sizes)->Iterations(2);
BENCHMARK(catalogRelease)->Arg(1000)->Arg(10000)->Arg(50000)->Apply(sizes)->Iterations(5);

// The console report, plus the times kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) milliseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }

    void printSummary() const {
        std::printf("\nGoals at 50,000 books:\n");
        double save1 = time("save/50000/1/iterations:20/real_time");
        double rewrite = time("fullRewrite/50000/real_time");
        double rewriteEncoding = time("fullRewriteEncoding/50000/iterations:2/real_time");
        double release = time("catalogRelease/50000/iterations:5/real_time");
        double load = time("coldLoad/50000/real_time");
        double read = time("rawReadAndParse/50000/real_time");
        auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
        if (save1 > 0 && rewrite > 0) {
            std::printf("  save of 1 changed book %.1f ms; full rewrite of the rows %.1f ms: 1/%.1f (goal 1/20) %s\n",
                        save1, rewrite, rewrite / save1, verdict(rewrite / save1 >= 20));
        }
        if (save1 > 0 && rewriteEncoding > 0) {
            std::printf("  save of 1 changed book %.1f ms; full rewrite with encoding %.1f ms: 1/%.1f (goal 1/20) %s\n",
                        save1, rewriteEncoding, rewriteEncoding / save1, verdict(rewriteEncoding / save1 >= 20));
        }
        if (save1 > 0 && release > 0) {
            std::printf(
                "    of which releasing the replaced catalog about %.1f ms, comparing and writing about %.1f ms\n",
                release, save1 - release);
        }
        if (load > 0 && read > 0) {
            std::printf("  cold load %.1f ms; raw read + JSON parse %.1f ms: %.2fx (goal at most 3x) %s\n", load, read,
                        load / read, verdict(load / read <= 3));
        }
        double commandLine = time("sqliteCommandLineRead/50000/real_time");
        if (load > 0 && commandLine > 0) {
            std::printf("  cold load %.1f ms; sqlite3 command-line read of every row %.1f ms: %.2fx (goal at most 3x) %s\n",
                        load, commandLine, load / commandLine, verdict(load / commandLine <= 3));
        }
        if (!loadFolder_.empty()) {
            if (auto run = loadInOwnProcess(loadFolder_)) {
                std::printf("  the load in a process of its own: %.1f ms, peak resident memory %.0f MiB (%.0f MiB before "
                            "the load)\n",
                            run->seconds * 1000, run->peakMiB, run->startMiB);
            } else {
                std::printf("  the load in a process of its own failed\n");
            }
        }
    }

private:
    double time(const std::string& name) const {
        auto found = milliseconds_.find(name);
        return found == milliseconds_.end() ? 0 : found->second;
    }

    std::map<std::string, double> milliseconds_;

public:
    std::filesystem::path loadFolder_;  // the 50,000-book library, when it was built
};

}  // namespace
}  // namespace quillary::catalog

int main(int argc, char** argv) {
    // The application's malloc settings, also for the load in a process of its own.
    quillary::applyHeapSettings();
    quillary::catalog::runLoadOnlyMode();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    quillary::catalog::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (quillary::catalog::hasLibrary(50000)) reporter.loadFolder_ = quillary::catalog::library(50000).file().parent_path();
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
