#pragma once

// Two libraries syncing end to end as the application makes them: each a real store on its own
// library folder, settings and keyring, a controller whose container makeTargetContainer makes
// over the real target (a local folder with its file monitors, or a WebDAV server), a fake path
// monitor reporting an unmetered path, the real GLib main loop. Each library runs on a clock of
// its own that a test can move on (store and container alike), so "a day later" needs no day.
// Steps wait for their outcome with a generous deadline; no duration is asserted. Assertions read
// files and store state, never the caches the two stores share in one process.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud_sync/application_sync.h"
#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/cloud_sync/cloud_configuration.h"
#include "app/common/cloud_sync/sync_target.h"
#include "app/document_import/import/document_services.h"
#include "app/library_store/library_store.h"
#include "base/async/glib_main_executor.h"
#include "base/bytes.h"
#include "base/date.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "core/sync_state/sync_document_ids.h"
#include "platform/network/testing/fake_path_monitor.h"
#include "platform/pdf/tests/outline_pdf.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/user_defaults.h"

namespace quillary::cloud_sync::testing {

// The system clock, moved on by what a test adds: read from any thread.
class MovableClock final : public Clock {
public:
    Date now() const override { return Clock::system().now().addingSeconds(offset_.load()); }
    void moveOn(double seconds) { offset_.store(offset_.load() + seconds); }

private:
    std::atomic<double> offset_{0};
};

// One library with its settings, keyring, clock and controller, on the test's main loop.
class SyncingLibrary {
public:
    SyncingLibrary(GLibMainExecutor& main, const std::filesystem::path& base, const SyncTarget& target,
                   std::optional<std::string> password)
        : root_(base / "Library"), defaults_(base / "settings.json"), targets_(defaults_, secrets_) {
        targets_.setTarget(target, std::move(password));
        const std::filesystem::path root = root_;
        library_store::StoreEnvironment environment{main, defaults_,
                                                    std::make_shared<document_import::DocumentServices>()};
        environment.clock = &clock_;
        store_ = std::make_unique<library_store::LibraryStore>(
            root_, true, CloudSyncScope(),
            [this, &main,
             root](library_store::LibraryStore& store) -> std::shared_ptr<library_store::LibraryCloudService> {
                controller_ = std::make_shared<CloudSyncController>(
                    main, std::make_shared<StoreSyncHost>(store), CloudSyncScope(), CloudConfiguration::build(),
                    targets_,
                    [this, &main, root](const CloudSyncController::ContainerRequest& request) {
                        return makeTargetContainer(request, root, main, clock_);
                    },
                    [](SyncTargetKind) -> std::unique_ptr<PathMonitor> {
                        return std::make_unique<quillary::testing::FakePathMonitor>(NetworkPath{true, false, false});
                    });
                return controller_;
            },
            std::move(environment));
    }

    library_store::LibraryStore& store() { return *store_; }
    const library_store::LibraryStore& store() const { return *store_; }
    const std::filesystem::path& root() const { return root_; }
    SyncTargetSettings& targets() { return targets_; }
    MovableClock& clock() { return clock_; }

    std::filesystem::path storedFile(const UUID& id) const { return root_ / "Books" / (id.uuidString() + ".pdf"); }
    const catalog::Book* book(const UUID& id) const {
        for (const catalog::Book& book : store_->catalog().books) {
            if (book.id == id) return &book;
        }
        return nullptr;
    }
    bool hasBook(const UUID& id) const { return book(id) != nullptr; }
    std::string title(const UUID& id) const {
        const catalog::Book* found = book(id);
        return found ? found->title : std::string();
    }
    // Changes the book's title as its details form does. On the main executor (TwoLibrariesTest::onMain).
    void rename(const UUID& id, const std::string& title) {
        edit(id, [&](catalog::Book& book) { book.title = title; });
    }
    void edit(const UUID& id, const std::function<void(catalog::Book&)>& change) {
        const catalog::Book* found = book(id);
        ASSERT_NE(found, nullptr);
        catalog::Book copy = *found;
        change(copy);
        store_->updateBookDetails(copy);
    }

    const catalog::LibrarySyncState& syncState() const { return *store_->catalog().syncState; }
    CloudSyncStatus status() const { return store_->cloudStatus().get(); }
    bool isCurrent() const { return status() == CloudSyncStatus::current; }
    // Up to date, with nothing left to send.
    bool isSettled() const {
        return isCurrent() && store_->catalog().syncState && store_->catalog().syncState->pending.empty();
    }
    // The titles the book's title conflicts list as the other values.
    std::vector<std::string> conflictingTitles(const UUID& id) const {
        std::vector<std::string> titles;
        for (const catalog::SyncConflict& conflict : syncState().conflicts) {
            if (conflict.record != catalog::bookDocumentID(id) || conflict.field != "title") continue;
            titles.push_back(json::parse(asText(conflict.candidate.data.view())).get<std::string>());
        }
        return titles;
    }

    // Before the loop goes: the store first, then its controller.
    void close() {
        store_.reset();
        controller_.reset();
    }

private:
    std::filesystem::path root_;
    UserDefaults defaults_;
    MemorySecretStore secrets_;
    SyncTargetSettings targets_;
    MovableClock clock_;
    std::shared_ptr<CloudSyncController> controller_;
    std::unique_ptr<library_store::LibraryStore> store_;
};

// A and B on one target, on a main context of the test's own.
class TwoLibrariesTest : public ::testing::Test {
protected:
    // Long enough for a loaded machine; reaching it fails the step, it is no measure.
    static constexpr std::chrono::seconds deadline{240};

    void SetUp() override {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        main_ = std::make_unique<GLibMainExecutor>(context_);
    }
    void TearDown() override {
        if (a_) a_->close();
        if (b_) b_->close();
        // What the stores handed to the loop ends with them.
        for (int turn = 0; turn < 100 && g_main_context_iteration(context_, FALSE); ++turn) {}
        a_.reset();
        b_.reset();
        main_.reset();
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Both libraries loaded on `target`, sync turned on in each and up to date.
    void makeLibraries(const SyncTarget& target, std::optional<std::string> password) {
        kind_ = target.kind;
        a_ = std::make_unique<SyncingLibrary>(*main_, folder_.path() / "a", target, password);
        b_ = std::make_unique<SyncingLibrary>(*main_, folder_.path() / "b", target, password);
        for (SyncingLibrary* library : {a_.get(), b_.get()}) {
            drive(library->store().load());
            ASSERT_TRUE(library->store().isReady().get());
        }
        for (SyncingLibrary* library : {a_.get(), b_.get()}) drive(library->store().toggleCloudSync(true));
        waitFor("both libraries sync", [&] { return a_->isCurrent() && b_->isCurrent(); });
    }

    // Turns the loop until `done` holds; a step that never gets there fails the test.
    void waitFor(const std::string& what, const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        // Wakes the loop now and then, so the condition is looked at again.
        GSource* tick = g_timeout_source_new(50);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, context_);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "not reached: " << what << " (A: " << statusOf(*a_) << ", B: " << statusOf(*b_) << ")";
                break;
            }
            g_main_context_iteration(context_, TRUE);
        }
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    std::string statusOf(const SyncingLibrary& library) const {
        return std::string(statusText(library.status(), kind_)) + " / " +
               std::to_string(library.store().unavailableBookIDs().get().size()) + " unavailable / " +
               std::to_string(library.syncState().pending.size()) + " pending";
    }
    // Runs `body` as one job of the main executor, where the stores' operations belong.
    void onMain(std::function<void()> body) { drive(runBody(std::move(body))); }
    static Task<void> runBody(std::function<void()> body) {
        body();
        co_return;
    }
    template <class T>
    T drive(Task<T> task) {
        TaskHandle<T> running = spawn(*main_, std::move(task));
        waitFor("a task", [&] { return running.isDone(); });
        return running.result();
    }

    // A PDF of one page with `size` pseudo-random bytes in an object nothing refers to.
    std::filesystem::path largePDF(std::size_t size, const std::string& name) {
        const std::string pdf = test_support::paddedPDF(test_support::pseudoRandomBytes(size));
        const std::filesystem::path file = folder_.path() / (name + ".pdf");
        files::writeFileAtomically(file, ByteView(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
        return file;
    }

    test_support::TemporaryFolder folder_{"quillary-end-to-end"};
    GMainContext* context_ = nullptr;
    std::unique_ptr<GLibMainExecutor> main_;
    SyncTargetKind kind_ = SyncTargetKind::folder;
    std::unique_ptr<SyncingLibrary> a_;
    std::unique_ptr<SyncingLibrary> b_;
};

}  // namespace quillary::cloud_sync::testing
