/*
 * Derives the zone and subscription names of a sync scope from an optional verification
 * identifier, and joins the scope's parts into one key. The container identifier and default
 * environment come from macros, and a build that lacks either stops at the #error lines.
 */
#include "app/common/cloud_sync/cloud_sync_scope.h"

#ifndef QUILLARY_CLOUD_CONTAINER
#error "QUILLARY_CLOUD_CONTAINER is set by the build"
#endif
#ifndef QUILLARY_CLOUD_ENVIRONMENT
#error "QUILLARY_CLOUD_ENVIRONMENT is set by the build"
#endif

namespace quillary::cloud_sync {

std::string_view cloudContainerIdentifier() { return QUILLARY_CLOUD_CONTAINER; }

std::string_view defaultCloudEnvironment() { return QUILLARY_CLOUD_ENVIRONMENT; }

// An empty environment name is still used as given; only nullopt falls back to the configuration.
CloudSyncScope::CloudSyncScope(std::optional<std::string> environmentName, std::optional<UUID> verification,
                               const CloudConfiguration& configuration)
    : environment(environmentName ? std::move(*environmentName) : configuration.environment()) {
    std::string prefix = verification ? "QuillaryVerification-" + verification->uuidString() + "-" : "Quillary";
    metadataZone.zoneName = prefix + "Metadata";
    assetsZone.zoneName = prefix + "Assets";
    subscriptionID = verification ? "quillary-verification-" + verification->uuidString() + "-v1"
                                  : "quillary-metadata-v1";
}

// For "Production" without verification, the container identifier is followed by
// "|Production|QuillaryMetadata|QuillaryAssets". The subscription is not part of the key.
std::string CloudSyncScope::scopeID() const {
    std::string key(cloudContainerIdentifier());
    for (const std::string* part : {&environment, &metadataZone.zoneName, &assetsZone.zoneName}) {
        key += '|';
        key += *part;
    }
    return key;
}

}  // namespace quillary::cloud_sync
