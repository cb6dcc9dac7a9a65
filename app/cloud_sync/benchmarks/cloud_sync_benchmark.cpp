// The sync controller on the application's executors (a GLib main loop, the store's persistence
// thread, the shared pool) over a real store made by the store's own cloud factory:
//
// - A pass with nothing to do (zones listed, fetch, refresh, two sends without records, no
//   original to transfer, success and its status) at 10,000 and 50,000 books on the memory cloud; beside it, in the same run on
//   the same library.sqlite, the sqlite3 shell reading every row (SELECT value FROM item).
//   The idle pass also gives the main thread's CPU time in it (the GLib loop runs on the
//   benchmark's thread), the part that can hold a frame back.
// - A first send of 50,000 pending book documents into a local sync folder (the folder target),
//   from queueing to the send's end; beside it, cp of the same 50,000 payloads, written as files
//   beforehand, into a folder on the same disk.
// - 1 GiB of PDFs (64 books of 16 MiB) moved from library A to library B through a local sync
//   folder, both made by the application's cloud factory with real imports: from the import on A
//   until every file is present on B (B asks for each book's file as its record arrives, as
//   "Download File" does). Beside it the inherent file work done by coreutils on the same disk:
//   cp of the files into a folder, sha256sum of them, cp out into another folder, sha256sum again.
//
// Goals (first estimates): the idle pass at most 0.3x the full read at 50,000 books; the first send
// at most 3x the copy; the move at most 3x the coreutils sequence. A summary with the ratios ends
// the run. Everything lies in a temporary folder under the working directory, removed afterwards.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cloud_sync/application_sync.h"
#include "app/cloud_sync/cloud_record_coders.h"
#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/document_services.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/library_store/benchmarks/benchmark_library.h"
#include "app/library_store/library_store.h"
#include "base/async/attempt.h"
#include "base/async/glib_main_executor.h"
#include "base/async/task_handle.h"
#include "base/files.h"
#include "base/heap_settings.h"
#include "base/sha256.h"
#include "base/url.h"
#include "core/catalog_db/catalog_database.h"
#include "core/sync_state/sync_document_ids.h"
#include "core/sync_state/sync_field_values.h"
#include "platform/cloud/target/folder_transport.h"
#include "platform/cloud/target/target_container.h"
#include "platform/cloud/testing/memory_container.h"
#include "platform/network/path_monitor.h"
#include "platform/pdf/tests/outline_pdf.h"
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

// CPU time of the calling thread, in seconds.
double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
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
                    CloudConfiguration::build(), *targets_, makeContainer, CloudSyncController::defaultPathMonitor);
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
        const double mainStart = threadSeconds();
        if (!session.drive(session.store().syncNow())) state.SkipWithError("the pass failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        times()["idle " + std::to_string(books)].push_back(seconds * 1000);
        times()["idle main " + std::to_string(books)].push_back((threadSeconds() - mainStart) * 1000);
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

// ---- 1 GiB from A to B through a sync folder ------------------------------------------------------

constexpr int movedBooks = 64;
constexpr std::size_t movedBookSize = std::size_t{16} << 20;

// A valid one-page PDF of exactly `size` bytes: pseudo-random bytes (seeded by `seed`, so no two
// books share a digest) in a stream object nothing refers to.
std::string paddedPDF(std::size_t size, std::uint64_t seed) {
    const auto assemble = [](const std::string& padding) { return test_support::paddedPDF(padding); };
    // The frame around the padding, until its length field has as many digits as the final one.
    std::size_t frame = 0;
    for (std::size_t guess = 0; guess != frame || frame == 0;) {
        guess = frame;
        frame = assemble(std::string(size - guess, ' ')).size() - (size - guess);
    }
    std::string pdf = assemble(test_support::pseudoRandomBytes(size - frame, seed));
    if (pdf.size() != size) throw std::logic_error("the padded PDF is not of the size asked for");
    return pdf;
}

// The books to move, written once: `movedBooks` PDFs of `movedBookSize` bytes.
const fs::path& movedOriginals() {
    static const fs::path folder = [] {
        const fs::path made = runFolder().fresh("originals");
        for (int book = 0; book < movedBooks; ++book) {
            const std::string pdf = paddedPDF(movedBookSize, static_cast<std::uint64_t>(book + 1));
            files::writeFileAtomically(made / ("Book " + std::to_string(book + 1) + ".pdf"),
                                       ByteView(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
        }
        return made;
    }();
    return folder;
}

fs::path movedOriginal(int book) { return movedOriginals() / ("Book " + std::to_string(book + 1) + ".pdf"); }

// One library as the application makes it (its cloud factory over a folder target), on `main`.
class Device {
public:
    Device(GLibMainExecutor& main, const fs::path& base, const fs::path& target)
        : root_(base / "Library"), defaults_(base / "settings.json") {
        SyncTargetSettings(defaults_, secrets_).setTarget(SyncTarget::folderAt(target));
        store_ = std::make_unique<LibraryStore>(
            root_, true, CloudSyncScope(), applicationCloudFactory({main, defaults_, secrets_}),
            library_store::StoreEnvironment{main, defaults_, std::make_shared<document_import::DocumentServices>()});
    }
    ~Device() { store_.reset(); }

    LibraryStore& store() { return *store_; }
    bool isCurrent() const { return store_->cloudStatus().get() == CloudSyncStatus::current; }
    // The book's file is in place and the store counts it as here.
    bool holds(const UUID& id) const {
        std::error_code error;
        return !store_->unavailableBookIDs().get().contains(id) &&
               fs::file_size(root_ / "Books" / (id.uuidString() + ".pdf"), error) == movedBookSize;
    }

private:
    fs::path root_;
    UserDefaults defaults_;
    MemorySecretStore secrets_;
    std::unique_ptr<LibraryStore> store_;
};

// Turns the loop until `done` holds, or for ten minutes at most (false then).
bool turnUntil(GMainContext* context, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    GSource* tick = g_timeout_source_new(20);  // wakes the loop so that `done` is asked again
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    bool reached = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            reached = false;
            break;
        }
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    return reached;
}

// Runs the task on the loop to its end and gives its result (its error thrown).
template <class T>
T driveOn(GMainContext* context, GLibMainExecutor& main, Task<T> task) {
    TaskHandle<T> running = spawn(main, std::move(task));
    if (!turnUntil(context, [&] { return running.isDone(); })) throw std::runtime_error("a task did not end");
    return running.result();
}

// What moving the books cost, and what was checked.
struct Move {
    double seconds = 0;
    double mainSeconds = 0;  // CPU time of the main thread (both stores' loop) in that time
    // When (seconds from the start) A's import had ended, A had sent everything, B listed every book.
    double imported = 0;
    double sent = 0;
    double listed = 0;
    bool whole = false;  // every file on B, byte for byte
};

Move moveBooks(const fs::path& base) {
    const fs::path target = base / "target";
    fs::create_directories(target);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Move move;
    {
        GLibMainExecutor main(context);
        Device a(main, base / "a", target);
        Device b(main, base / "b", target);
        for (Device* device : {&a, &b}) {
            driveOn(context, main, device->store().load());
            driveOn(context, main, device->store().toggleCloudSync(true));
        }
        if (!turnUntil(context, [&] { return a.isCurrent() && b.isCurrent(); }))
            throw std::runtime_error("the libraries did not start syncing");
        std::vector<URL> urls;
        for (int book = 0; book < movedBooks; ++book) urls.push_back(*URL::fileURL(movedOriginal(book)));

        const auto start = std::chrono::steady_clock::now();
        const double mainStart = threadSeconds();
        TaskHandle<std::vector<UUID>> imported = spawn(main, a.store().importFiles(std::move(urls)));
        std::set<UUID> requested;
        std::vector<TaskHandle<void>> requests;
        const auto since = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        const bool arrived = turnUntil(context, [&] {
            // Each book B lists without its file is asked for once, as "Download File" does.
            for (const UUID& id : b.store().removedDownloadBookIDs()) {
                if (requested.insert(id).second) requests.push_back(spawn(main, b.store().requestDownload(id)));
            }
            if (!imported.isDone()) return false;
            if (move.imported == 0) move.imported = since();
            if (move.sent == 0 && a.isCurrent() && a.store().catalog().syncState->pending.empty()) move.sent = since();
            if (move.listed == 0 && requested.size() == movedBooks) move.listed = since();
            const std::vector<UUID> ids = imported.result();
            return ids.size() == movedBooks &&
                   std::all_of(ids.begin(), ids.end(), [&](const UUID& id) { return b.holds(id); });
        });
        move.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        move.mainSeconds = threadSeconds() - mainStart;
        if (!arrived) throw std::runtime_error("not every book reached B");

        // Checked after the clock stopped: B's files are A's originals.
        std::set<std::string> originals;
        std::set<std::string> held;
        const library_folder::LibraryFolder places(base / "b" / "Library");
        for (int book = 0; book < movedBooks; ++book)
            originals.insert(Sha256::hex(files::readFile(movedOriginal(book))));
        for (const UUID& id : imported.result())
            held.insert(Sha256::hex(files::readFile(places.storedFile(id, "pdf"))));
        move.whole = held == originals;
        turnUntil(context, [&] {
            return std::all_of(requests.begin(), requests.end(), [](const TaskHandle<void>& r) { return r.isDone(); });
        });
    }
    for (int turn = 0; turn < 100 && g_main_context_iteration(context, FALSE); ++turn) {}
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return move;
}

void moveOneGibibyte(benchmark::State& state) {
    movedOriginals();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path base = runFolder().fresh("move");
        state.ResumeTiming();
        Move move;
        try {
            move = moveBooks(base);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        state.SetIterationTime(move.seconds);
        times()["move"].push_back(move.seconds * 1000);
        times()["move main"].push_back(move.mainSeconds * 1000);
        times()["move imported"].push_back(move.imported * 1000);
        times()["move sent"].push_back(move.sent * 1000);
        times()["move listed"].push_back(move.listed * 1000);
        if (!move.whole) state.SkipWithError("a file on B differs from its original");
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(base, ignored);
        state.ResumeTiming();
    }
    state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(movedBooks * movedBookSize) / (1 << 20) /
                                                 (median(times()["move"]) / 1000));
}

// cp in, sha256sum, cp out, sha256sum: each step timed, the sum is the peer.
void coreutilsCopyAndDigest(benchmark::State& state) {
    const fs::path originals = movedOriginals();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path in = runFolder().fresh("coreutils-in");
        const fs::path out = runFolder().fresh("coreutils-out");
        state.ResumeTiming();
        const std::vector<std::string> steps = {
            "cp '" + originals.string() + "'/*.pdf '" + in.string() + "'",
            "sha256sum '" + in.string() + "'/*.pdf > /dev/null",
            "cp '" + in.string() + "'/*.pdf '" + out.string() + "'",
            "sha256sum '" + out.string() + "'/*.pdf > /dev/null",
        };
        double total = 0;
        for (std::size_t step = 0; step < steps.size(); ++step) {
            const auto start = std::chrono::steady_clock::now();
            if (std::system(steps[step].c_str()) != 0) state.SkipWithError("a coreutils step failed");
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            times()[step % 2 == 0 ? "coreutils cp" : "coreutils sha256sum"].push_back(seconds * 1000);
            total += seconds;
        }
        state.SetIterationTime(total);
        times()["coreutils"].push_back(total * 1000);
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(in, ignored);
        fs::remove_all(out, ignored);
        state.ResumeTiming();
    }
}

BENCHMARK(idlePass)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(sqliteReadAllRows)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(firstSend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(cpPayloads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(coreutilsCopyAndDigest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(moveOneGibibyte)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(coreutilsCopyAndDigest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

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
        std::printf("  of it on the main thread (CPU): %8.1f\n", median(all["idle main " + n]));
    }
    std::printf("first send of %zu documents: %8.1f  cp: %8.1f  ratio %.2f (goal: at most 3)\n", sentDocuments,
                median(all["send"]), median(all["cp"]), ratio("send", "cp"));
    std::printf(
        "1 GiB (%d books) from A to B: %8.1f  coreutils: %8.1f (cp %.1f + sha256sum %.1f, twice each)  "
        "ratio %.2f (goal: at most 3)\n",
        movedBooks, median(all["move"]), median(all["coreutils"]), median(all["coreutils cp"]),
        median(all["coreutils sha256sum"]), ratio("move", "coreutils"));
    std::printf(
        "  of the move on the main thread (CPU): %8.1f; A's import ended at %.1f, A had sent all at %.1f, "
        "B listed all at %.1f\n",
        median(all["move main"]), median(all["move imported"]), median(all["move sent"]), median(all["move listed"]));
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
