#pragma once

// The cloud service of the application's library: a CloudSyncController over the store whose
// container is made at each start from the person's sync target (SyncTargetSettings: the target
// in the settings, a server's password in the keyring). A folder is a TargetContainer over a
// FolderTransport, a server one over a WebDavTransport; no target, or a server without its
// password, the controller's NoAccountContainer.
//
// The library's id on the target is kept in Sync/device.json: random, made at first use, and
// replaced once the target reports it taken (a copied library writes under the same id). The
// replacement takes effect at the next start, which the container announces as an account change.

#include <filesystem>
#include <memory>
#include <string>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/cloud_sync/cloud_sync_scope.h"
#include "app/library_store/library_cloud_service.h"
#include "base/async/executor.h"
#include "base/date.h"
#include "platform/cloud/database.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/user_defaults.h"

namespace quillary::cloud_sync {

struct ApplicationSyncEnvironment {
    Executor& main;
    UserDefaults& defaults;
    SecretStore& secrets;
    // The controller's background executor (the keyring's password look-ups, the original step's
    // start-of-run scan): the shared pool when null.
    Executor* background = nullptr;
};

// Makes the store's cloud service: one controller per store, over the scope of the build's
// configuration (CloudConfiguration::build()), which is the store's own default scope.
// `environment`'s executor, settings and secret store must outlive every store it serves.
library_store::CloudFactory applicationCloudFactory(ApplicationSyncEnvironment environment);

// The container of a folder or server target for the library at `root`, its handlers running on
// `main`. `clock` dates its log segments and device file and ages old assets (the application's is
// the system clock; tests move one on). Throws CloudError for a server URL the transport refuses,
// std::system_error when the device file cannot be written.
std::unique_ptr<cloud::Container> makeTargetContainer(const CloudSyncController::ContainerRequest& request,
                                                      const std::filesystem::path& root, Executor& main,
                                                      const Clock& clock = Clock::system());

// The library's device id on its sync target, made (and written) when Sync/device.json is absent
// or does not read. Throws std::system_error when it cannot be written.
std::string libraryDeviceID(const std::filesystem::path& root);
// Writes a new random id and returns it.
std::string renewLibraryDeviceID(const std::filesystem::path& root);

}  // namespace quillary::cloud_sync
