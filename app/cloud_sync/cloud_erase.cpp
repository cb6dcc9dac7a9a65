// Erasing the library's cloud data: both zones of the scope deleted, sync left off and the
// account binding forgotten. The switch goes off first so that the store starts no pass while the
// zones go; any doubt before they are gone puts it back as it was.

#include <exception>
#include <utility>
#include <vector>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/common/cloud_sync/cloud_errors.h"
#include "base/async/attempt.h"
#include "base/log.h"

namespace quillary::cloud_sync {

namespace {

constexpr log::Domain eraseLog("cloud_sync");

}  // namespace

Task<void> CloudSyncController::eraseCloudData() {
    requireMain();
    // Refusals change nothing.
    const std::shared_ptr<LibrarySyncHost> host = library_;
    if (!host->isAlive() || !configuration_.entitlesCloudDatabase() || !configuration_.namesContainer()) {
        throw CloudEraseError::unavailable();
    }
    const bool saved = host->syncState().enabled;
    const Life life = self_;

    // Its failure is the store's: nothing to undo.
    co_await host->clearSyncEnabled();

    const Outcome<void> erased = co_await attempt(eraseWhileOff(life, host));
    if (!erased) {
        const Outcome<void> undone = co_await attempt(host->setSyncEnabled(saved));
        if (!undone) {
            log::failure(eraseLog, log::Level::info, "The sync switch was not put back after a failed erase",
                         undone.error(), {log::operation("eraseCloudData")});
        }
        erased.rethrow();
    }

    // The zones are gone: a failure here leaves sync off, which is what the person asked for.
    co_await host->forgetSyncAccount();
}

Task<void> CloudSyncController::eraseWhileOff(Life life, std::shared_ptr<LibrarySyncHost> host) {
    CloudSyncController* controller = resolve(life);
    if (!controller) throw CloudEraseError::unavailable();
    // The running engine's operations end before the account is asked; the controller stays
    // torn down (a later start builds it again).
    if (std::optional<TaskHandle<void>> retiring = controller->tearDown()) co_await attempt(*retiring);
    controller = resolve(life);
    if (!controller) throw CloudEraseError::unavailable();
    controller->cancellationTask_.reset();
    const cloud::ZoneID metadataZone = controller->scope_.metadataZone;
    const cloud::ZoneID assetsZone = controller->scope_.assetsZone;

    // The teardown dropped the controller's container: a new one of the person's target.
    const std::shared_ptr<cloud::Container> container =
        co_await targetContainer(life, controller->targets_.target(), std::nullopt);
    if (!container) throw CloudEraseError::unavailable();

    const cloud::AccountStatus status = co_await container->accountStatus();
    if (status != cloud::AccountStatus::available) throw CloudEraseError::unavailable();
    const cloud::RecordID user = co_await container->userRecordID();
    if (!host->isAlive()) throw CloudEraseError::unavailable();
    // A library never bound erases the zones of whoever is signed in.
    const std::optional<std::string> bound = host->syncState().accountID;
    if (bound && *bound != user.recordName) throw CloudEraseError::differentAccount();

    // Made before the await: GCC 12 mishandles braced lists inside a co_await expression.
    std::vector<cloud::RecordZone> saving;
    std::vector<cloud::ZoneID> deleting{metadataZone, assetsZone};
    const cloud::ModifyRecordZonesResult result =
        co_await container->privateCloudDatabase().modifyRecordZones(std::move(saving), std::move(deleting));
    for (const cloud::ZoneID& zone : {metadataZone, assetsZone}) {
        const auto found = result.deleteResults.find(zone);
        // An answer without the zone says nothing about it: it may still be there.
        if (found == result.deleteResults.end()) {
            throw cloud::CloudError::internalError("The server did not answer for the deletion of zone " +
                                                   zone.zoneName);
        }
        const cloud::CloudError* error = found->second.error();
        if (error && error->kind() != cloud::CloudError::Kind::zoneNotFound) throw *error;
    }
}

}  // namespace quillary::cloud_sync
