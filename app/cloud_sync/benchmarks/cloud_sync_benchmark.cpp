// The sync controller on the application's executors (a GLib main loop, the store's persistence
// thread, the shared pool) over a real store made by the store's own cloud factory:
//
// - A pass with nothing to do (zones listed, fetch, refresh, two sends without records, no
//   original to transfer, success and its status) at 10,000 and 50,000 books on the memory cloud; beside it, in the same run on
//   the same library.sqlite, the sqlite3 shell reading every row (SELECT value FROM item).
// - A first send of 50,000 pending book documents into a local sync folder (the folder target),
//   from queueing to the send's end; beside it, cp of the same 50,000 payloads, written as files
//   beforehand, into a folder on the same disk.
//
// Goals (first estimates): the idle pass at most 0.3x the full read at 50,000 books; the first send
// at most 3x the copy. A summary with the ratios ends the run. Everything lies in a temporary
// folder under the working directory, removed afterwards.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud_sync/cloud_record_coders.h"
#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/benchmarks/benchmark_library.h"
#include "app/library_store/library_store.h"
#include "base/async/attempt.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/heap_settings.h"
#include "base/sha256.h"
#include "core/catalog_db/catalog_database.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/sync_field_values.h"
#include "platform/cloud/target/folder_transport.h"
#include "platform/cloud/target/target_container.h"
#include "platform/cloud/testing/memory_container.h"
#include "platform/network/path_monitor.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/user_defaults.h"

namespace quillary::cloud_sync {
namespace {

namespace fs = std::filesystem;
using library_store::LibraryStore;

constexpr std::size_t sentDocuments = 50'000;

std::map<std::string, std::vector<double>>& times() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct RunFolder {
    fs::path base;
    int made = 0;
    RunFolder() {
        std::string pattern = (fs::current_path() / "quillary-cloud-sync-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the benchmark");
        base = pattern;
    }
    ~RunFolder() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    fs::path fresh(const std::string& what) {
        fs::path folder = base / (what + "-" + std::to_string(++made));
        fs::create_directories(folder);
        return folder;
    }
};

RunFolder& runFolder() {
    static RunFolder folder;
    return folder;
}

// A library of `books` books bound to the production scope with sync on. `idle`: nothing pending
// (every document sent before) and every original and cover settled (recorded, its chunk
// uploaded); else the first 50,000 pending ids (the book documents) are the
// only pending ones, each with an inline cover so that it is ready to go.
fs::path writeLibrary(int books, bool idle) {
    catalog::Catalog library = library_store::makeBenchmarkLibrary(books);
    catalog::LibrarySyncState& state = *library.syncState;
    state.enabled = true;
    state.boundScopeID = CloudSyncScope("Production").scopeID();
    if (idle) {
        state.accountID = "account";
        for (const catalog::Book& book : library.books) {
            const std::string digest = Sha256::hex(toBytes(book.id.uuidString()));
            state.setDocumentAsset(catalog::SyncAsset{digest, 1, catalog::BookFormat::pdf, {{digest, 1}}},
                                   catalog::bookDocumentID(book.id));
            // Its cover is here and up as well: an idle pass transfers no cover either.
            state.setCover(catalog::SyncAssetChunk{Sha256::hex(toBytes("cover " + book.id.uuidString())), 1},
                           catalog::bookDocumentID(book.id));
        }
        state.pending = {};
    } else {
        std::vector<std::string> ids;
        for (const std::string& id : state.pending.get()) {
            if (ids.size() == sentDocuments) break;
            ids.push_back(id);
        }
        for (const std::string& id : ids) {
            if (id.starts_with(catalog::bookDocumentPrefix))
                state.setEncodedField(Bytes{1, 2, 3}, "coverThumbnail", id);
        }
        state.pending = CowSet<std::string>(ids.begin(), ids.end());
    }
    const fs::path root = runFolder().fresh(idle ? "idle" : "send") / "Library";
    catalog::CatalogDatabase(root).save(library);
    const library_folder::LibraryFolder places(root);
    fs::create_directories(places.books());
    for (const catalog::Book& book : library.books) std::ofstream(places.storedFile(book.id, "pdf"));
    return root;
}

Task<void> quitAfter(Task<void> task, GMainLoop* loop, bool* failed) {
    const Outcome<void> outcome = co_await attempt(std::move(task));
    if (!outcome.succeeded()) *failed = true;
    g_main_loop_quit(loop);
}

// A store over `root` on a GLib main loop whose cloud service is a controller with the container
// `makeContainer` gives.
class Session {
public:
    Session(const fs::path& root, CloudSyncController::ContainerMaker makeContainer)
        : context_(g_main_context_new()), loop_(nullptr) {
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        main_ = std::make_unique<GLibMainExecutor>(context_);
        defaults_ = std::make_unique<UserDefaults>(root.parent_path() / "settings.json");
        targets_ = std::make_unique<SyncTargetSettings>(*defaults_, secrets_);
        targets_->setTarget(SyncTarget::folderAt(root.parent_path() / "target"));
        library_store::StoreEnvironment environment{*main_, *defaults_,
                                                    std::make_shared<document_import::RecordingDocumentServices>()};
        environment.runsDutiesAfterLoad = false;
        store_ = std::make_unique<LibraryStore>(
            root, true, CloudSyncScope("Production"),
            [this, makeContainer](LibraryStore& store) -> std::shared_ptr<library_store::LibraryCloudService> {
                controller_ = std::make_shared<CloudSyncController>(
                    *main_, std::make_shared<StoreSyncHost>(store), CloudSyncScope("Production"),
                    CloudConfiguration::build(), *targets_, makeContainer, CloudSyncController::defaultPathMonitor,
                    main_.get());
                if (holdPasses) {
                    controller_->setPassBody([](CloudSyncController&, std::int64_t) -> Task<void> { co_return; });
                }
                return controller_;
            },
            environment);
    }
    ~Session() {
        store_.reset();
        controller_.reset();
        main_.reset();
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Runs the task on the main loop to its end; false when it failed.
    bool drive(Task<void> task) {
        bool failed = false;
        auto running = spawn(*main_, quitAfter(std::move(task), loop_, &failed));
        library_store::runLoopWithGuard(context_, loop_, "the sync controller benchmark");
        return running.isDone() && !failed;
    }

    LibraryStore& store() { return *store_; }
    CloudSyncController& controller() { return *controller_; }
    GLibMainExecutor& main() { return *main_; }

    // Set before the controller is made: its passes do nothing (the start still makes the engine).
    bool holdPasses = false;

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::unique_ptr<GLibMainExecutor> main_;
    std::unique_ptr<UserDefaults> defaults_;
    MemorySecretStore secrets_;
    std::unique_ptr<SyncTargetSettings> targets_;
    std::unique_ptr<LibraryStore> store_;
    std::shared_ptr<CloudSyncController> controller_;
};

Task<void> loadAndStart(LibraryStore& store, Session& session) {
    co_await store.load();
    co_await store.startCloudSync();
    co_await session.controller().syncAndWait();
}

// ---- The idle pass ---------------------------------------------------------------------------------

std::map<int, fs::path>& idleLibraries() {
    static std::map<int, fs::path> libraries;
    return libraries;
}

void idlePass(benchmark::State& state) {
    const int books = static_cast<int>(state.range(0));
    const fs::path root = writeLibrary(books, true);
    idleLibraries()[books] = root;
    cloud::MemoryStore cloud(root.parent_path() / "cloud");
    Session* current = nullptr;
    cloud::MemoryContainer* device = nullptr;
    Session session(root, [&](const CloudSyncController::ContainerRequest&) -> std::unique_ptr<cloud::Container> {
        auto made = std::make_unique<cloud::MemoryContainer>(cloud, current->main(), "account");
        device = made.get();
        return made;
    });
    current = &session;
    // The first pass makes the zones and records the success; the measured ones list them.
    if (!session.drive(loadAndStart(session.store(), session)) || !session.store().isReady().get() ||
        !session.store().catalog().syncState->lastSuccess) {
        state.SkipWithError("the library did not load and sync");
        return;
    }
    const std::size_t listings = device->callCount(cloud::CloudOperation::allRecordZones);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!session.drive(session.store().syncNow())) state.SkipWithError("the pass failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times()["idle " + std::to_string(books)].push_back(seconds * 1000);
        if (session.store().cloudStatus().get() != CloudSyncStatus::current)
            state.SkipWithError("the pass did not end current");
    }
    state.counters["documents"] = static_cast<double>(session.store().catalog().syncState->documents.size());
    // Each measured pass listed the zones once: it ran whole.
    state.counters["passes"] = static_cast<double>(device->callCount(cloud::CloudOperation::allRecordZones) - listings);
}

void sqliteReadAllRows(benchmark::State& state) {
    const int books = static_cast<int>(state.range(0));
    const fs::path file = library_folder::LibraryFolder(idleLibraries().at(books)).database();
    const std::string command = "sqlite3 '" + file.string() + "' 'SELECT value FROM item' > /dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times()["read " + std::to_string(books)].push_back(seconds * 1000);
    }
}

// ---- The first send ------------------------------------------------------------------------------------

fs::path& payloadFolder() {
    static fs::path folder;
    return folder;
}

std::size_t countFiles(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file()) ++count;
    }
    return count;
}

Task<void> sendOnce(Session& session) {
    CloudSyncController& controller = session.controller();
    co_await controller.sendPending(controller.engine());
}

void firstSend(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = writeLibrary(static_cast<int>(sentDocuments), false);
        const fs::path target = root.parent_path() / "target";
        fs::create_directories(target);
        Session* current = nullptr;
        Session session(root, [&](const CloudSyncController::ContainerRequest&) -> std::unique_ptr<cloud::Container> {
            cloud::target::TargetOptions options;
            options.containerIdentifier = "org.quillary.bench";
            options.notifications = &current->main();
            options.downloads = root.parent_path() / "downloads";
            return std::make_unique<cloud::target::TargetContainer>(
                std::make_unique<cloud::target::FolderTransport>(target), "bench-device", options);
        });
        current = &session;
        session.holdPasses = true;
        if (!session.drive(loadAndStart(session.store(), session)) || !session.controller().isStarted()) {
            state.SkipWithError("the library did not load and start");
            return;
        }
        const catalog::LibrarySyncState& synced = *session.store().catalog().syncState;
        if (payloadFolder().empty()) {
            // The peer's files: the same payloads, one file each.
            payloadFolder() = runFolder().fresh("payloads");
            for (const std::string& id : synced.pending.get()) {
                std::ofstream(payloadFolder() / id, std::ios::binary)
                    << asText(encodeCloudPayload(synced.documents.at(id)));
            }
        }
        const std::size_t before = countFiles(target);
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        if (!session.drive(sendOnce(session))) state.SkipWithError("the send failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times()["send"].push_back(seconds * 1000);

        state.PauseTiming();
        const std::size_t written = countFiles(target) - before;
        state.counters["documents"] = static_cast<double>(synced.pending.size());
        state.counters["files"] = static_cast<double>(written);
        if (written < sentDocuments) state.SkipWithError("not every document reached the folder");
        state.ResumeTiming();
    }
}

void cpPayloads(benchmark::State& state) {
    if (payloadFolder().empty()) {
        state.SkipWithError("no payloads written");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path target = runFolder().fresh("copies");
        const std::string command = "cp -r '" + payloadFolder().string() + "/.' '" + target.string() + "'";
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times()["cp"].push_back(seconds * 1000);
    }
}

BENCHMARK(idlePass)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(sqliteReadAllRows)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(firstSend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(cpPayloads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void printSummary() {
    auto& all = times();
    const auto ratio = [&](const std::string& ours, const std::string& peer) {
        const double peerTime = median(all[peer]);
        return peerTime > 0 ? median(all[ours]) / peerTime : 0.0;
    };
    std::printf("\nMedians (ms) and ratios to the peer\n");
    for (int books : {10'000, 50'000}) {
        const std::string n = std::to_string(books);
        std::printf("idle pass at %6d books: %8.1f  sqlite3 read: %8.1f  ratio %.2f%s\n", books,
                    median(all["idle " + n]), median(all["read " + n]), ratio("idle " + n, "read " + n),
                    books == 50'000 ? " (goal: at most 0.3)" : "");
    }
    std::printf("first send of %zu documents: %8.1f  cp: %8.1f  ratio %.2f (goal: at most 3)\n", sentDocuments,
                median(all["send"]), median(all["cp"]), ratio("send", "cp"));
}

}  // namespace
}  // namespace quillary::cloud_sync

int main(int argc, char** argv) {
    quillary::applyHeapSettings();  // the application's malloc settings
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    quillary::cloud_sync::printSummary();
    benchmark::Shutdown();
    return 0;
}
