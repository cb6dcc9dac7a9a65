// Two libraries syncing end to end as the application makes them: each a real store on its own
// library folder, a controller whose container makeTargetContainer makes over the real target
// (a local folder with its file monitors, or the local Apache WebDAV server), the real GLib main
// loop, real imports. Steps wait for their outcome with a generous deadline; no duration is
// asserted. Assertions read files and store state, never the caches the two stores share.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/cloud_sync/application_sync.h"
#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/cloud_sync/cloud_configuration.h"
#include "app/common/cloud_sync/sync_target.h"
#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/document_services.h"
#include "app/library_store/library_store.h"
#include "base/async/attempt.h"
#include "base/async/glib_main_executor.h"
#include "base/files.h"
#include "base/testing/temporary_folder.h"
#include "base/url.h"
#include "platform/cloud/target/testing/apache_server.h"
#include "platform/network/testing/fake_path_monitor.h"
#include "platform/pdf/tests/outline_pdf.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/user_defaults.h"

namespace quillary::cloud_sync {
namespace {

namespace fs = std::filesystem;
using library_store::LibraryStore;

// Long enough for a loaded machine; reaching it fails the step, it is no measure.
constexpr std::chrono::seconds deadline{240};

// One library with its settings, keyring and controller, on the test's main loop.
class Device {
public:
    Device(GLibMainExecutor& main, const fs::path& base, const SyncTarget& target, std::optional<std::string> password)
        : root_(base / "Library"), defaults_(base / "settings.json"), targets_(defaults_, secrets_) {
        targets_.setTarget(target, std::move(password));
        const fs::path root = root_;
        store_ = std::make_unique<LibraryStore>(
            root_, true, CloudSyncScope(),
            [this, &main, root](LibraryStore& store) -> std::shared_ptr<library_store::LibraryCloudService> {
                controller_ = std::make_shared<CloudSyncController>(
                    main, std::make_shared<StoreSyncHost>(store), CloudSyncScope(), CloudConfiguration::build(),
                    targets_,
                    [&main, root](const CloudSyncController::ContainerRequest& request) {
                        return makeTargetContainer(request, root, main);
                    },
                    [](SyncTargetKind) -> std::unique_ptr<PathMonitor> {
                        return std::make_unique<quillary::testing::FakePathMonitor>(NetworkPath{true, false, false});
                    });
                return controller_;
            },
            library_store::StoreEnvironment{main, defaults_, std::make_shared<document_import::DocumentServices>()});
    }

    LibraryStore& store() { return *store_; }
    const fs::path& root() const { return root_; }
    SyncTargetSettings& targets() { return targets_; }
    fs::path storedFile(const UUID& id) const { return root_ / "Books" / (id.uuidString() + ".pdf"); }
    bool hasBook(const UUID& id) const {
        for (const catalog::Book& book : store_->catalog().books) {
            if (book.id == id) return true;
        }
        return false;
    }
    bool isCurrent() const { return store_->cloudStatus().get() == CloudSyncStatus::current; }

    // Before the loop goes: the store first, then its controller.
    void close() {
        store_.reset();
        controller_.reset();
    }

private:
    fs::path root_;
    UserDefaults defaults_;
    MemorySecretStore secrets_;
    SyncTargetSettings targets_;
    std::shared_ptr<CloudSyncController> controller_;
    std::unique_ptr<LibraryStore> store_;
};

class CloudSyncEndToEndTest : public ::testing::Test {
protected:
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

    void makeDevices(const SyncTarget& target, std::optional<std::string> password) {
        a_ = std::make_unique<Device>(*main_, folder_.path() / "a", target, password);
        b_ = std::make_unique<Device>(*main_, folder_.path() / "b", target, password);
        for (Device* device : {a_.get(), b_.get()}) {
            drive(device->store().load());
            ASSERT_TRUE(device->store().isReady().get());
        }
        for (Device* device : {a_.get(), b_.get()}) drive(device->store().toggleCloudSync(true));
        waitFor("both libraries sync", [&] { return a_->isCurrent() && b_->isCurrent(); });
    }

    // Turns the loop until `done` holds; a step that never gets there fails the test.
    void waitFor(const char* what, const std::function<bool()>& done) {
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
    static std::string statusOf(Device& device) {
        return std::string(statusText(device.store().cloudStatus().get(), SyncTargetKind::folder)) + " / " +
               std::to_string(device.store().unavailableBookIDs().get().size()) + " unavailable";
    }
    template <class T>
    T drive(Task<T> task) {
        TaskHandle<T> running = spawn(*main_, std::move(task));
        waitFor("a task", [&] { return running.isDone(); });
        return running.result();
    }

    // A PDF of one page with `size` pseudo-random bytes in an object nothing refers to.
    fs::path largePDF(std::size_t size) {
        std::string padding(size, '\0');
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (char& c : padding) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state >> 24);
        }
        const std::string pdf = test_support::assembledPDF({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>",
            "<< /Length " + std::to_string(size) + " >>\nstream\n" + padding + "\nendstream",
        });
        const fs::path file = folder_.path() / "Forty Mebibytes.pdf";
        files::writeFileAtomically(file, ByteView(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
        return file;
    }

    // A book added on A reaches B whole; `learn` is how B hears of it.
    void aBookTravels(const std::function<void()>& learn) {
        const fs::path original = largePDF(40u << 20);
        const std::vector<UUID> added = drive(a_->store().importFiles({*URL::fileURL(original)}));
        ASSERT_EQ(added.size(), 1U);
        const UUID id = added.front();
        waitFor("the book's original is up",
                [&] { return a_->isCurrent() && a_->store().catalog().syncState->pending.empty(); });
        learn();
        waitFor("the book is in B's catalog, its file not here", [&] {
            return b_->hasBook(id) && b_->store().catalog().removedDownloads.contains(id) && b_->isCurrent();
        });
        // A book from another device comes without its file (a removed download) until the person
        // asks for it, as "Download File" does.
        drive(b_->store().requestDownload(id));
        waitFor("the book's file is on B", [&] {
            return !b_->store().unavailableBookIDs().get().contains(id) && fs::exists(b_->storedFile(id)) &&
                   b_->isCurrent() && a_->isCurrent();
        });
        ASSERT_TRUE(fs::exists(b_->storedFile(id)));
        EXPECT_TRUE(files::readFile(b_->storedFile(id)) == files::readFile(original));
        EXPECT_TRUE(fs::exists(library_folder::LibraryFolder(b_->root()).thumbnailFile(id)));

        // Deleted on A, it leaves B's catalog.
        EXPECT_TRUE(drive(a_->store().deleteBook(id)));
        waitFor("the deletion is sent",
                [&] { return a_->isCurrent() && a_->store().catalog().syncState->pending.empty(); });
        learn();
        waitFor("the book leaves B's catalog", [&] { return !b_->hasBook(id) && b_->isCurrent(); });
    }

    test_support::TemporaryFolder folder_{"quillary-end-to-end"};
    GMainContext* context_ = nullptr;
    std::unique_ptr<GLibMainExecutor> main_;
    std::unique_ptr<Device> a_;
    std::unique_ptr<Device> b_;
};

TEST_F(CloudSyncEndToEndTest, TwoLibrariesSyncThroughOneFolder) {
    const fs::path target = folder_.path() / "target";
    fs::create_directories(target);
    makeDevices(SyncTarget::folderAt(target), std::nullopt);
    if (HasFatalFailure()) return;
    // B hears of A's writes through the folder's file monitors alone.
    aBookTravels([] {});
    EXPECT_TRUE(fs::is_regular_file(library_folder::LibraryFolder(a_->root()).deviceFile()));
}

TEST_F(CloudSyncEndToEndTest, TwoLibrariesSyncThroughOneWebDavServer) {
    cloud::target::testing::ApacheServer& server = cloud::target::testing::ApacheServer::shared();
    server.makeFolder("end-to-end");
    const std::string url = server.davURL() + "end-to-end/";
    makeDevices(SyncTarget::server(url, cloud::target::testing::ApacheServer::user),
                std::string(cloud::target::testing::ApacheServer::password));
    if (HasFatalFailure()) return;
    // A server pushes nothing: B asks.
    aBookTravels([&] { spawn(*main_, b_->store().syncNow()); });
}

}  // namespace
}  // namespace quillary::cloud_sync
