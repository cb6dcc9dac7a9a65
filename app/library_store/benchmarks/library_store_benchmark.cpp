// The store's load on libraries of 10,000 and 50,000 books whose files are all present, until the
// library is ready and the availability of every book is known, on the application's executors
// (a GLib main loop, the persistence thread, the shared pool). Beside it, in the same run and on
// the same file, the sqlite3 command-line tool reading every value
// (`sqlite3 library.sqlite "SELECT value FROM item" > /dev/null`, its whole process).
//
// The load runs with sync off and on (the same library with its sync state enabled and cloud sync
// available). Goals (first estimates): at 50,000 books the load with sync off at most 2 times the
// command-line read, with sync on at most 4 times. A summary with the ratios ends the run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/benchmarks/benchmark_library.h"
#include "app/library_store/benchmarks/page_turn_benchmark.h"
#include "app/library_store/benchmarks/sync_merge_benchmark.h"
#include "app/library_store/library_store.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/heap_settings.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::library_store {
namespace {

namespace fs = std::filesystem;

struct Library {
    fs::path folder;
    fs::path root() const { return folder / "Library"; }
    fs::path file() const { return library_folder::LibraryFolder(root()).database(); }
    ~Library() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

std::map<int, std::unique_ptr<Library>>& libraries() {
    static std::map<int, std::unique_ptr<Library>> built;
    return built;
}

// Keyed by the book count, negative for the library with sync on.
Library& library(int bookCount, bool syncOn = false) {
    auto& slot = libraries()[syncOn ? -bookCount : bookCount];
    if (slot) return *slot;
    slot = std::make_unique<Library>();
    std::string pattern = (fs::temp_directory_path() / "quillary-store-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    slot->folder = pattern;
    catalog::Catalog catalog = makeBenchmarkLibrary(bookCount);
    catalog.syncState->enabled = syncOn;
    {
        catalog::CatalogDatabase database(slot->root());
        database.save(catalog);
    }
    const library_folder::LibraryFolder places(slot->root());
    fs::create_directories(places.books());
    for (const catalog::Book& book : catalog.books) std::ofstream(places.storedFile(book.id, "pdf"));
    return *slot;
}

Task<void> loadUntilAvailabilityKnown(LibraryStore& store, GMainLoop* loop) {
    co_await store.load();
    g_main_loop_quit(loop);
}

// Milliseconds from the load's call until the store was ready (the mean of the iterations), keyed
// as the benchmark's name: the load goes on after ready with the duties and the availability check.
std::map<std::string, double>& readyMilliseconds() {
    static std::map<std::string, double> times;
    return times;
}

// One load by a new store, from the call until ready with availability known; the store's
// making and its release are outside the time.
void loadUntilReady(benchmark::State& state) {
    const bool syncOn = state.range(1) != 0;
    Library& lib = library(static_cast<int>(state.range(0)), syncOn);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
        GLibMainExecutor main(context);
        UserDefaults defaults(lib.folder / "settings.json");
        auto services = std::make_shared<document_import::RecordingDocumentServices>();
        double readySum = 0;
        int loads = 0;
        for (auto _ : state) {
            // With sync on, as the application makes it: cloud sync available, no service yet.
            CloudFactory cloud;
            if (syncOn) cloud = [](LibraryStore&) -> std::shared_ptr<LibraryCloudService> { return nullptr; };
            auto store = std::make_unique<LibraryStore>(lib.root(), syncOn, cloud_sync::CloudSyncScope(), cloud,
                                                        StoreEnvironment{main, defaults, services});
            const auto start = std::chrono::steady_clock::now();
            std::chrono::steady_clock::time_point readyAt = start;
            Subscription ready = store->isReady().observe([&](bool isReady) {
                if (isReady) readyAt = std::chrono::steady_clock::now();
            });
            auto handle = spawn(main, loadUntilAvailabilityKnown(*store, loop));
            runLoopWithGuard(context, loop, "the load");
            const auto end = std::chrono::steady_clock::now();
            if (!store->isReady().get() || !store->availabilityKnown().get() ||
                !store->unavailableBookIDs().get().empty())
                state.SkipWithError("the load did not end ready with every file present");
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            readySum += std::chrono::duration<double, std::milli>(readyAt - start).count();
            ++loads;
            store.reset();
        }
        if (loads > 0)
            readyMilliseconds()["loadUntilReady/books:" + std::to_string(state.range(0)) +
                                "/sync:" + std::to_string(state.range(1))] = readySum / loads;
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void sqliteCommandLineRead(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    const std::string file = lib.file().string();
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
            execlp("sqlite3", "sqlite3", file.c_str(), "SELECT value FROM item", nullptr);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("sqlite3 failed (is the sqlite3 package installed?)");
    }
}

BENCHMARK(loadUntilReady)->ArgsProduct({{10000, 50000}, {0, 1}})->ArgNames({"books", "sync"})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(sqliteCommandLineRead)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) milliseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void printSummary() const {
        std::printf("\nGoal at 50,000 books:\n");
        for (int books : {10000, 50000}) {
            const double read = time("sqliteCommandLineRead/" + std::to_string(books) + "/iterations:3/real_time");
            for (int sync : {0, 1}) {
                const double load = time("loadUntilReady/books:" + std::to_string(books) + "/sync:" +
                                         std::to_string(sync) + "/iterations:3/manual_time");
                if (load <= 0 || read <= 0) continue;
                const double goal = sync ? 4 : 2;
                std::printf("  %d books, sync %s: load until ready with availability known %.1f ms; sqlite3 read %.1f "
                            "ms: %.2fx",
                            books, sync ? "on" : "off", load, read, load / read);
                if (books == 50000) std::printf(" (goal at most %.0fx) %s", goal, load / read <= goal ? "met" : "NOT MET");
                std::printf("\n");
                const auto ready = readyMilliseconds().find("loadUntilReady/books:" + std::to_string(books) +
                                                            "/sync:" + std::to_string(sync));
                if (ready != readyMilliseconds().end())
                    std::printf("    of it until ready %.1f ms: %.2fx the sqlite3 read\n", ready->second,
                                ready->second / read);
            }
        }
        std::printf("\nPage turn until written, beside a one-row UPDATE and commit (goal at 10,000 books: at most 3x):\n");
        for (int books : {1000, 10000, 50000}) {
            const double update = time("sqliteOneRowUpdate/" + std::to_string(books) + "/iterations:50/real_time");
            const double change = time("sqliteOneRowChange/" + std::to_string(books) + "/iterations:50/real_time");
            for (int rules : {0, 20}) {
                const std::string key = std::to_string(books) + "/" + std::to_string(rules);
                const double turn = time("pageTurnUntilWritten/" + key + "/iterations:20/manual_time");
                const auto main = pageTurnMainThreadMilliseconds().find(key);
                if (turn <= 0 || update <= 0 || main == pageTurnMainThreadMilliseconds().end()) continue;
                std::printf("  %d books, %d rule collections: main thread %.2f ms, until written %.2f ms; one-row update "
                            "%.3f ms: %.2fx%s",
                            books, rules, main->second, turn, update, turn / update,
                            books == 10000 ? (turn / update <= 3 ? " (goal met)" : " (goal NOT MET)") : "");
                // The same update changing the row's bytes, so that its commit writes and syncs as the turn's does.
                if (change > 0) std::printf("; one-row change %.3f ms: %.2fx", change, turn / change);
                // The same change committed right after each turn, under the same disk load.
                const auto interleaved = pageTurnInterleavedPeerMilliseconds().find(key);
                if (interleaved != pageTurnInterleavedPeerMilliseconds().end() && interleaved->second > 0)
                    std::printf("; interleaved one-row change %.3f ms: %.2fx", interleaved->second,
                                turn / interleaved->second);
                std::printf("\n");
            }
        }
    }

private:
    double time(const std::string& name) const {
        auto found = milliseconds_.find(name);
        return found == milliseconds_.end() ? 0 : found->second;
    }
    std::map<std::string, double> milliseconds_;
};

}  // namespace
}  // namespace quillary::library_store

int main(int argc, char** argv) {
    quillary::applyHeapSettings();  // the application's malloc settings
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    quillary::library_store::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    quillary::library_store::printSyncMergeSummary();
    quillary::library_store::libraries().clear();
    benchmark::Shutdown();
    return 0;
}
