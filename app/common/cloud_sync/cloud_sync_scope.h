#pragma once

// Where a library syncs: the cloud environment, the two record zones of the user's private
// database and the id of the subscription that announces changes. A library's sync state is
// bound to one scope by its key (scopeID).

#include <optional>
#include <string>
#include <string_view>

#include "app/common/cloud_sync/cloud_configuration.h"
#include "base/uuid.h"
#include "platform/cloud/records.h"

namespace quillary::cloud_sync {

struct CloudSyncScope {
    std::string environment;
    cloud::ZoneID metadataZone;  // both owned by the signed-in user
    cloud::ZoneID assetsZone;
    std::string subscriptionID;

    // The environment is the one given, else the configuration's `QuillaryCloudEnvironment`
    // (CloudConfiguration::environment). Without a verification identifier the zones are the
    // ordinary ones ("QuillaryMetadata", "QuillaryAssets"); with one, zones and subscription of
    // that verification run alone.
    explicit CloudSyncScope(std::optional<std::string> environment = std::nullopt,
                            std::optional<UUID> verification = std::nullopt,
                            const CloudConfiguration& configuration = CloudConfiguration::build());

    // Container identifier, environment, metadata zone name and assets zone name joined by "|".
    std::string scopeID() const;

    friend bool operator==(const CloudSyncScope&, const CloudSyncScope&) = default;
};

// Build settings that stand in for the application bundle's keys until accounts are configured
// at run time: the cloud container's identifier, and the environment a scope takes by default.
std::string_view cloudContainerIdentifier();
std::string_view defaultCloudEnvironment();

}  // namespace quillary::cloud_sync
