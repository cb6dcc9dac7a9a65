// The application with its cloud sync slot filled as the entry fills it: its store syncs, and
// turned on it syncs through the folder target chosen in the settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <glibmm/main.h>

#include "app/cloud_sync/application_sync.h"
#include "app/common/cloud_sync/cloud_sync_status.h"
#include "app/common/cloud_sync/sync_target.h"
#include "app/common/library_folder/library_folder.h"
#include "app/library_store/library_store.h"
#include "app/shell/quillary_app.h"
#include "app/shell/slots.h"
#include "app/shell/stand_ins.h"
#include "app/shell/tests/support/run_guarded.h"
#include "base/async/attempt.h"
#include "base/testing/temporary_folder.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/user_defaults.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell::cloud_sync_app_test {
namespace {

namespace fs = std::filesystem;
using cloud_sync::CloudSyncStatus;

Task<void> turnOn(library_store::LibraryStore& store) { co_await attempt(store.toggleCloudSync(true)); }

TEST(CloudSyncApp, TheApplicationsStoreSyncsThroughTheFolderChosenInTheSettings) {
    ui::testing::useDisplay();
    test_support::TemporaryFolder folder("quillary-sync-app");
    // The process's settings and library folder are read on first use: set them first.
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    const fs::path target = folder.path() / "target";
    fs::create_directories(target);
    MemorySecretStore secrets;
    cloud_sync::SyncTargetSettings(UserDefaults::standard(), secrets)
        .setTarget(cloud_sync::SyncTarget::folderAt(target));
    shellSlots().cloudSync.fill(
        cloud_sync::applicationCloudFactory({QuillaryApp::processMainExecutor(), UserDefaults::standard(), secrets}));
    installStandIns(shellSlots());

    auto app = QuillaryApp::create();
    app->set_flags(app->get_flags() | Gio::Application::Flags::NON_UNIQUE);
    bool turnedOn = false;
    bool timedOut = false;
    CloudSyncStatus status = CloudSyncStatus::off;
    sigc::connection poll = Glib::signal_timeout().connect(
        [&] {
            if (!app->scenes() || !app->scenes()->library().isReady().get()) return true;
            library_store::LibraryStore& library = app->scenes()->library();
            if (!turnedOn) {
                EXPECT_TRUE(library.cloudSyncAvailable());
                turnedOn = true;
                spawn(QuillaryApp::processMainExecutor(), turnOn(library));
                return true;
            }
            status = library.cloudStatus().get();
            if (status != CloudSyncStatus::current && status != CloudSyncStatus::unavailable &&
                status != CloudSyncStatus::configurationError)
                return true;
            app->activate_action("quit");
            return false;
        },
        50);
    const int exit = quillary::shell::testing::runGuarded(*app, timedOut);
    poll.disconnect();

    EXPECT_EQ(exit, 0);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(static_cast<int>(status), static_cast<int>(CloudSyncStatus::current))
        << cloud_sync::statusText(status, cloud_sync::SyncTargetKind::folder);
    // The library's device id, and the target's files in the folder.
    const fs::path root = folder.path() / "data" / "Quillary";
    EXPECT_TRUE(fs::is_regular_file(library_folder::LibraryFolder(root).deviceFile()));
    EXPECT_FALSE(fs::is_empty(target));
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quillary::shell::cloud_sync_app_test
