// A page turn (`setCurrentPage`) through the one mutation path in libraries of 1,000, 10,000 and
// 50,000 books, with 0 and 20 rule collections and sync on, in a folder on disk: the time the
// main thread is held by the change, and the time until the write has succeeded (the store asks
// the cloud service for a sync then). Beside it, in the same run on the same file, a one-row
// UPDATE and its commit through the sqlite3 C API with the database's own durability setting.
//
// Goal (first estimate): at 10,000 books the page turn until written at most 3 times the one-row
// update. The summary at the end gives the main-thread time at each size too.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/benchmarks/page_turn_benchmark.h"
#include "app/library_store/library_store.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "core/catalog_db/catalog_database.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::library_store {

std::map<std::string, double>& pageTurnMainThreadMilliseconds() {
    static std::map<std::string, double> times;
    return times;
}

namespace {

UUID pageTurnID(std::mt19937_64& random) {
    UUID::Bytes bytes;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

catalog::Catalog pageTurnLibrary(int bookCount, int ruleCount) {
    std::mt19937_64 random(20261217);
    catalog::Catalog catalog;
    for (int i = 0; i < 200; ++i) {
        catalog::Shelf shelf;
        shelf.id = pageTurnID(random);
        shelf.title = "Collection " + std::to_string(i);
        if (i < ruleCount) {
            catalog::CollectionCondition condition;
            condition.id = pageTurnID(random);
            condition.field = catalog::CollectionCondition::Field::title;
            condition.op = catalog::CollectionCondition::Operator::contains;
            condition.text = "Series " + std::to_string(i);
            shelf.rule = catalog::CollectionRule{catalog::CollectionRuleMode::addMatching,
                                                 catalog::CollectionRuleMatch::all, {condition}};
        }
        catalog.shelves.push_back(shelf);
    }
    for (int i = 0; i < 500; ++i) catalog.tags.push_back(catalog::BookTag{pageTurnID(random), "tag " + std::to_string(i), {}});
    catalog.openedBooks.emplace();
    for (int i = 0; i < bookCount; ++i) {
        catalog::Book book = catalog::Book::create(pageTurnID(random), "A Book Title Number " + std::to_string(i),
                                                   "Some Author", 100 + i % 400, {}, catalog::BookFormat::pdf,
                                                   std::nullopt, FixedClock(Date(700'000'000.0 + i * 37.5)));
        for (int c = 0; c < i % 3; ++c) book.shelfIDs.insert(catalog.shelves[static_cast<std::size_t>(40 + (i * 7 + c) % 160)].id);
        for (int t = 0; t < i % 4; ++t) book.tagIDs.insert(catalog.tags[static_cast<std::size_t>((i * 13 + t) % 500)].id);
        if (i % 2 == 0) {
            book.lastReadAt = Date(710'000'000.0 + i);
            book.currentPage = 17;
            book.bookmarks = {3, 9};
            catalog.openedBooks->insert(book.id);
        }
        book.rating = i % 6;
        catalog.books.push_back(std::move(book));
    }
    catalog.normalizeArrangements();
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    state.enabled = true;
    catalog::projectToSync(catalog::Catalog(), catalog, state);
    catalog.syncState = std::move(state);
    return catalog;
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

gboolean pageTurnGiveUp(gpointer loop) {
    std::fprintf(stderr, "the page turn benchmark gave up waiting\n");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void runWithGuard(GMainContext* context, GMainLoop* loop) {
    GSource* guard = g_timeout_source_new_seconds(600);
    g_source_set_callback(guard, &pageTurnGiveUp, loop, nullptr);
    g_source_attach(guard, context);
    g_main_loop_run(loop);
    g_source_destroy(guard);
    g_source_unref(guard);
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

// Each iteration turns a page of another book; the time is from the call until the store learns
// that the write succeeded. The main thread's share is a counter (and in the summary).
void pageTurnUntilWritten(benchmark::State& state) {
    const int books = static_cast<int>(state.range(0));
    const int rules = static_cast<int>(state.range(1));
    const catalog::Catalog library = pageTurnLibrary(books, rules);
    std::unique_ptr<PageTurnFolder> folder = makePageTurnFolder(library);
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
        runWithGuard(context, loop);
        if (!store.isReady.get()) state.SkipWithError("the library did not load");
        store.cloud = signal;

        std::int64_t turn = 0;
        for (auto _ : state) {
            if (!store.isReady.get()) break;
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
            runWithGuard(context, loop);
            const auto end = std::chrono::steady_clock::now();
            if (signal->written == before || store.errorMessage.get()) state.SkipWithError("the page turn was not written");
            mainSeconds += std::chrono::duration<double>(changed - start).count();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            ++turn;
        }
        if (turn > 0) {
            const double mainMilliseconds = mainSeconds * 1000 / static_cast<double>(turn);
            state.counters["main_thread_ms"] = mainMilliseconds;
            pageTurnMainThreadMilliseconds()[std::to_string(books) + "/" + std::to_string(rules)] = mainMilliseconds;
        }
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

// One row rewritten and committed, on the same file (the store's database, closed by then), with
// the durability the catalog database uses.
void sqliteOneRowUpdate(benchmark::State& state) {
    const int books = static_cast<int>(state.range(0));
    const catalog::Catalog library = pageTurnLibrary(books, 0);
    std::unique_ptr<PageTurnFolder> folder = makePageTurnFolder(library);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((folder->root() / "library.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the library file");
        sqlite3_close_v2(db);
        return;
    }
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE item SET value = value WHERE rowid = ?1", -1, &update, nullptr);
    std::int64_t turn = 0;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(update, 1, 1 + (turn * 7919) % books);
        if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(db) != 1) state.SkipWithError("the update failed");
        sqlite3_reset(update);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("the commit failed");
        ++turn;
    }
    sqlite3_finalize(update);
    sqlite3_close_v2(db);
}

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

}  // namespace
}  // namespace quillary::library_store
