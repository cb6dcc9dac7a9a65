// A page turn (`setCurrentPage`) through the one mutation path in libraries of 1,000, 10,000 and
// 50,000 books, with 0 and 20 rule collections and sync on, in a folder on disk: the time the
// main thread is held by the change, and the time until the write has succeeded (the store asks
// the cloud service for a sync then). Beside it, in the same run on the same file, a one-row
// UPDATE and its commit through the sqlite3 C API with the database's own durability setting:
// once rewriting the row's bytes as they are (which SQLite commits without writing anything), and
// once changing them (which writes a page to the log and waits for the disk, as a page turn does).
//
// Goal (first estimate): at 10,000 books the page turn until written at most 3 times the one-row
// update. The summary at the end gives the main-thread time at each size too, and the ratio to a
// one-row change committed right after each turn on a second copy of the library (the same disk
// load for both, where the separate peers run at another moment).

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/benchmarks/benchmark_library.h"
#include "app/library_store/benchmarks/page_turn_benchmark.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "core/catalog_db/catalog_database.h"

namespace quillary::library_store {

using library_store::testing::internals;

std::map<std::string, double>& pageTurnMainThreadMilliseconds() {
    static std::map<std::string, double> times;
    return times;
}

std::map<std::string, double>& pageTurnInterleavedPeerMilliseconds() {
    static std::map<std::string, double> times;
    return times;
}

namespace {

// Sync is on, as for a person whose library syncs.
catalog::Catalog pageTurnLibrary(int bookCount, int ruleCount) {
    catalog::Catalog library = makeBenchmarkLibrary(bookCount, ruleCount);
    library.syncState->enabled = true;
    return library;
}

// The folder beside the benchmark program: the build folder is on disk, where /tmp may not be.
struct PageTurnFolder {
    std::filesystem::path folder;
    std::filesystem::path root() const { return folder / "Library"; }
    ~PageTurnFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Quits the loop once the store reports a successful write.
class WrittenSignal final : public LibraryCloudService {
public:
    GMainLoop* loop = nullptr;
    int written = 0;
    Task<void> start() override { co_return; }
    Task<void> stop() override { co_return; }
    Task<void> syncNow() override { co_return; }
    Task<void> refreshMetadata() override { co_return; }
    void scheduleDebouncedSync() override {
        ++written;
        g_main_loop_quit(loop);
    }
    void setPriorityBook(UUID) override {}
    Task<void> eraseCloudData() override { co_return; }
    Task<catalog::SyncAsset> confirmOriginalInCloud(catalog::Book) override { co_return catalog::SyncAsset{}; }
};

Task<void> pageTurnLoad(LibraryStore& store, GMainLoop* loop) {
    co_await store.load();
    g_main_loop_quit(loop);
}

std::unique_ptr<PageTurnFolder> makePageTurnFolder(const catalog::Catalog& library) {
    auto made = std::make_unique<PageTurnFolder>();
    std::string pattern = (std::filesystem::current_path() / "quillary-page-turn-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the benchmark");
    made->folder = pattern;
    catalog::CatalogDatabase database(made->root());
    database.save(library);
    return made;
}

// A one-row UPDATE committed on its own through the sqlite3 C API, on a library file with the
// catalog database's durability (the file's WAL log and synchronous FULL).
class OneRowCommitter {
public:
    OneRowCommitter(const std::filesystem::path& file, const char* updateSQL, int rows) : rows_(rows) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
        sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, updateSQL, -1, &update_, nullptr);
    }
    ~OneRowCommitter() {
        sqlite3_finalize(update_);
        sqlite3_close_v2(db_);
    }
    OneRowCommitter(const OneRowCommitter&) = delete;
    OneRowCommitter& operator=(const OneRowCommitter&) = delete;

    bool isOpen() const { return update_ != nullptr; }
    // Updates another row each time; false when the update or its commit failed.
    bool commitOne() {
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(update_, 1, 1 + (turn_++ * 7919) % rows_);
        const bool updated = sqlite3_step(update_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
        sqlite3_reset(update_);
        return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && updated;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    const int rows_;
    std::int64_t turn_ = 0;
};

// Changes the row's bytes, so that the commit writes a page to the log and waits for the disk as a
// page turn's does.
constexpr const char* oneRowChangeSQL = "UPDATE item SET position = position + 1 WHERE rowid = ?1";

// Each iteration turns a page of another book; the time is from the call until the store learns
// that the write succeeded. The main thread's share is a counter (and in the summary).
void pageTurnUntilWritten(benchmark::State& state) {
    const int books = static_cast<int>(state.range(0));
    const int rules = static_cast<int>(state.range(1));
    const catalog::Catalog library = pageTurnLibrary(books, rules);
    std::unique_ptr<PageTurnFolder> folder = makePageTurnFolder(library);
    // The one-row change beside each turn, on a second file holding the same library: the store's
    // own file cannot take another connection's commits (the store would read it again), and one
    // commit right after each turn meets the same load on the disk as the turn did.
    std::unique_ptr<PageTurnFolder> peerFolder = makePageTurnFolder(library);
    OneRowCommitter peer(library_folder::LibraryFolder(peerFolder->root()).database(), oneRowChangeSQL, books);
    if (!peer.isOpen()) state.SkipWithError("cannot open the peer's library file");
    double peerSeconds = 0;
    std::vector<UUID> ids;
    for (const catalog::Book& book : library.books) ids.push_back(book.id);

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    double mainSeconds = 0;
    {
        GLibMainExecutor main(context);
        UserDefaults defaults(folder->folder / "settings.json");
        auto services = std::make_shared<document_import::RecordingDocumentServices>();
        auto signal = std::make_shared<WrittenSignal>();
        signal->loop = loop;
        LibraryStore store(folder->root(), false, cloud_sync::CloudSyncScope(), CloudFactory(),
                           StoreEnvironment{main, defaults, services});
        auto loading = spawn(main, pageTurnLoad(store, loop));
        runLoopWithGuard(context, loop, "the page turn benchmark");
        if (!store.isReady().get()) state.SkipWithError("the library did not load");
        internals(store).cloud = signal;

        std::int64_t turn = 0;
        for (auto _ : state) {
            if (!store.isReady().get()) break;
            const UUID& id = ids[static_cast<std::size_t>((turn * 7919) % books)];
            const int before = signal->written;
            std::chrono::steady_clock::time_point start;
            std::chrono::steady_clock::time_point changed;
            // The turn runs as a job of the main loop, as a reader's report would.
            main.enqueue(Job::function([&] {
                start = std::chrono::steady_clock::now();
                store.setCurrentPage(id, 20 + turn % 50);
                changed = std::chrono::steady_clock::now();
            }));
            runLoopWithGuard(context, loop, "the page turn benchmark");
            const auto end = std::chrono::steady_clock::now();
            if (signal->written == before || store.errorMessage().get())
                state.SkipWithError("the page turn was not written");
            mainSeconds += std::chrono::duration<double>(changed - start).count();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            const auto peerStart = std::chrono::steady_clock::now();
            if (!peer.commitOne()) state.SkipWithError("the interleaved one-row change failed");
            peerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();
            ++turn;
        }
        if (turn > 0) {
            const std::string key = std::to_string(books) + "/" + std::to_string(rules);
            const double mainMilliseconds = mainSeconds * 1000 / static_cast<double>(turn);
            const double peerMilliseconds = peerSeconds * 1000 / static_cast<double>(turn);
            state.counters["main_thread_ms"] = mainMilliseconds;
            state.counters["peer_change_ms"] = peerMilliseconds;
            pageTurnMainThreadMilliseconds()[key] = mainMilliseconds;
            pageTurnInterleavedPeerMilliseconds()[key] = peerMilliseconds;
        }
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

// One-row updates, each committed on its own, on the same file as the page turns (the store's
// database, closed by then) with the durability the catalog database uses.
void timeOneRowCommits(benchmark::State& state, const char* updateSQL) {
    const int books = static_cast<int>(state.range(0));
    const catalog::Catalog library = pageTurnLibrary(books, 0);
    std::unique_ptr<PageTurnFolder> folder = makePageTurnFolder(library);
    OneRowCommitter committer(library_folder::LibraryFolder(folder->root()).database(), updateSQL, books);
    if (!committer.isOpen()) {
        state.SkipWithError("cannot open the library file");
        return;
    }
    for (auto _ : state) {
        if (!committer.commitOne()) state.SkipWithError("the update or its commit failed");
    }
}

// One row rewritten as it was.
void sqliteOneRowUpdate(benchmark::State& state) {
    timeOneRowCommits(state, "UPDATE item SET value = value WHERE rowid = ?1");
}

// The same, but the row's bytes change, so the commit writes a page to the log and waits for the
// disk: SQLite writes nothing when an update leaves a row's bytes as they were, as the peer above
// does (`SET value = value`).
void sqliteOneRowChange(benchmark::State& state) { timeOneRowCommits(state, oneRowChangeSQL); }

BENCHMARK(pageTurnUntilWritten)
    ->Args({1000, 0})
    ->Args({1000, 20})
    ->Args({10000, 0})
    ->Args({10000, 20})
    ->Args({50000, 0})
    ->Args({50000, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK(sqliteOneRowUpdate)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(sqliteOneRowChange)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace
}  // namespace quillary::library_store
