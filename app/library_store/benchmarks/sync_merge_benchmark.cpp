// A fetched batch of 500 documents from another device (250 books renamed, 250 reading positions
// moved) merged into a synced library of 10,000 books with `mergeFetchedDocuments`, rebuilt and
// written, on the application's executors (a GLib main loop, the persistence thread, the shared
// pool): the time from the call until the write has finished. Beside it, in the same run on the
// same file, every row of the database rewritten in one transaction through the sqlite3 C API with
// the database's own durability setting.
//
// Goal (first estimate): the merge with its rebuild and write no slower than the full rewrite.

#include "app/library_store/benchmarks/sync_merge_benchmark.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/benchmarks/benchmark_library.h"
#include "app/library_store/library_store.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::library_store {

using library_store::testing::internals;
namespace {

constexpr int syncMergeBookCount = 10000;
constexpr int syncMergeChangedBooks = 250;  // each renamed book and each moved position is one document

std::vector<double>& syncMergeTimes(const std::string& name) {
    static std::map<std::string, std::vector<double>> times;
    return times[name];
}

// A synced library: books in collections with tags, reading state and bookmarks, every record
// projected into the sync documents.
catalog::Catalog syncMergeLibrary() {
    catalog::Catalog library = makeBenchmarkLibrary(syncMergeBookCount);
    library.syncState->enabled = true;
    library.syncState->accountID = "account";
    return library;
}

// The library's folder, made once for both benchmarks (the rewrite runs on the file the merges
// left) and removed at the end of the run.
struct SyncMergeFolder {
    std::filesystem::path folder;
    catalog::Catalog library;
    std::filesystem::path root() const { return folder / "Library"; }
    std::filesystem::path file() const { return library_folder::LibraryFolder(root()).database(); }
    ~SyncMergeFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

std::unique_ptr<SyncMergeFolder>& syncMergeFolderSlot() {
    static std::unique_ptr<SyncMergeFolder> slot;
    return slot;
}

SyncMergeFolder& syncMergeFolder() {
    auto& slot = syncMergeFolderSlot();
    if (slot) return *slot;
    slot = std::make_unique<SyncMergeFolder>();
    std::string pattern = (std::filesystem::current_path() / "quillary-sync-merge-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the benchmark");
    slot->folder = pattern;
    slot->library = syncMergeLibrary();
    {
        catalog::CatalogDatabase database(slot->root());
        database.save(slot->library);
    }
    const library_folder::LibraryFolder places(slot->root());
    std::filesystem::create_directories(places.books());
    for (const catalog::Book& book : slot->library.books) std::ofstream(places.storedFile(book.id, "pdf"));
    return *slot;
}

// Another device sharing the library's history: each batch is the documents its next change wrote.
class SyncMergeOtherDevice {
public:
    explicit SyncMergeOtherDevice(const catalog::Catalog& library) : library_(library), state_(*library.syncState) {
        state_.deviceID = "BENCHMARK-OTHER-DEVICE";
        library_.syncState.reset();
    }
    std::vector<catalog::SyncDocument> nextBatch(int round) {
        const catalog::Catalog before = library_;
        const catalog::LibrarySyncState previous = state_;
        const std::size_t count = library_.books.size();
        for (int index = 0; index < syncMergeChangedBooks; ++index) {
            const std::size_t renamed = (static_cast<std::size_t>(round) * 7919 + static_cast<std::size_t>(index) * 37) % count;
            const std::size_t moved = (renamed + count / 2) % count;
            library_.books[renamed].title = "Renamed " + std::to_string(round) + "." + std::to_string(index);
            library_.books[moved].currentPage = (library_.books[moved].currentPage + 1 + round) % 90;
        }
        catalog::projectToSync(before, library_, state_);
        std::vector<catalog::SyncDocument> batch;
        decltype(state_.documents)::forEachDifference(previous.documents, state_.documents,
                                                      [&](const auto* old, const auto* next) {
                                                          if (next && (!old || !(old->second == next->second)))
                                                              batch.push_back(next->second);
                                                      });
        return batch;
    }

private:
    catalog::Catalog library_;
    catalog::LibrarySyncState state_;
};

Task<void> syncMergeLoad(LibraryStore& store, GMainLoop* loop) {
    co_await store.load();
    g_main_loop_quit(loop);
}

Task<void> syncMergeOneBatch(LibraryStore& store, std::vector<catalog::SyncDocument> batch, GMainLoop* loop,
                             bool& failed) {
    try {
        co_await store.mergeFetchedDocuments(std::move(batch), {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the merge failed: %s\n", error.what());
        failed = true;
    }
    g_main_loop_quit(loop);
}

// Each iteration merges a new batch while a rebuild is due (the first batch of a fetch), from the
// call until the rebuilt catalog is written.
void syncMergeRebuildAndWrite(benchmark::State& state) {
    SyncMergeFolder& folder = syncMergeFolder();
    SyncMergeOtherDevice other(folder.library);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
        GLibMainExecutor main(context);
        UserDefaults defaults(folder.folder / "settings.json");
        auto services = std::make_shared<document_import::RecordingDocumentServices>();
        StoreEnvironment environment{main, defaults, services};
        environment.runsDutiesAfterLoad = false;
        LibraryStore store(folder.root(), false, cloud_sync::CloudSyncScope(), CloudFactory(), environment);
        auto loading = spawn(main, syncMergeLoad(store, loop));
        runLoopWithGuard(context, loop, "the sync merge benchmark");
        if (!store.isReady().get()) state.SkipWithError("the library did not load");
        state.counters["documents"] = static_cast<double>(store.catalog().syncState->documents.size());

        int round = 0;
        std::size_t batchSize = 0;
        for (auto _ : state) {
            if (!store.isReady().get()) break;
            std::vector<catalog::SyncDocument> batch = other.nextBatch(round);
            batchSize = batch.size();
            internals(store).lastProjection = Date(LibraryStore::distantPast);
            const std::int64_t revision = store.revision().get();
            bool failed = false;
            const auto start = std::chrono::steady_clock::now();
            auto merging = spawn(main, syncMergeOneBatch(store, std::move(batch), loop, failed));
            runLoopWithGuard(context, loop, "the sync merge benchmark");
            const auto end = std::chrono::steady_clock::now();
            if (failed || !merging.isDone() || store.revision().get() != revision + 2)
                state.SkipWithError("the batch was not merged, rebuilt and written");
            const double seconds = std::chrono::duration<double>(end - start).count();
            state.SetIterationTime(seconds);
            syncMergeTimes("merge").push_back(seconds * 1000);
            ++round;
        }
        state.counters["batch"] = static_cast<double>(batchSize);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

// Every row read once beforehand, then written back in one transaction and committed.
void sqliteRewriteAllRows(benchmark::State& state) {
    SyncMergeFolder& folder = syncMergeFolder();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(folder.file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the library file");
        sqlite3_close_v2(db);
        return;
    }
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    struct Row {
        std::string kind, id;
        std::int64_t position;
        std::string value;
    };
    std::vector<Row> rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind, id, position, value FROM item", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(select, 1)), sqlite3_column_int64(select, 2),
                        std::string(static_cast<const char*>(sqlite3_column_blob(select, 3)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(select, 3)))});
    }
    sqlite3_finalize(select);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO item(kind, id, position, value) VALUES(?1, ?2, ?3, ?4) "
                       "ON CONFLICT(kind, id) DO UPDATE SET position = excluded.position, value = excluded.value",
                       -1, &upsert, nullptr);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const Row& row : rows) {
            sqlite3_bind_text(upsert, 1, row.kind.data(), static_cast<int>(row.kind.size()), SQLITE_STATIC);
            sqlite3_bind_text(upsert, 2, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
            sqlite3_bind_int64(upsert, 3, row.position);
            sqlite3_bind_blob(upsert, 4, row.value.data(), static_cast<int>(row.value.size()), SQLITE_STATIC);
            if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError("the rewrite failed");
            sqlite3_reset(upsert);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("the commit failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        syncMergeTimes("rewrite").push_back(seconds * 1000);
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    sqlite3_finalize(upsert);
    sqlite3_close_v2(db);
}

BENCHMARK(syncMergeRebuildAndWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(sqliteRewriteAllRows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

double syncMergeMedian(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

void printSyncMergeSummary() {
    const double merge = syncMergeMedian(syncMergeTimes("merge"));
    const double rewrite = syncMergeMedian(syncMergeTimes("rewrite"));
    if (merge > 0 && rewrite > 0) {
        std::printf("\nA batch of 500 documents merged into 10,000 books, rebuilt and written, beside every row "
                    "rewritten in one transaction (medians; goal: at most 1x):\n  merge %.1f ms; rewrite %.1f ms: "
                    "%.2fx (goal %s)\n",
                    merge, rewrite, merge / rewrite, merge <= rewrite ? "met" : "NOT MET");
    }
    syncMergeFolderSlot().reset();
}

}  // namespace quillary::library_store
