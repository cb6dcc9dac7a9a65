#pragma once

// What the application declares about its cloud sync, in place of a bundle's keys and a signed
// program's entitlements: an "info" object with `QuillaryCloudContainer` and
// `QuillaryCloudEnvironment` (JSON values of any type, as a settings file would hold them) and
// the entitlements `cloudContainers` and `cloudServices` (lists of strings). The product's comes
// from the build settings (build()); tests hand their own. The checks read the values strictly:
// a key of another type, or a list holding anything but strings, counts as absent.

#include <string>
#include <string_view>

#include "base/json.h"

namespace quillary::cloud_sync {

class CloudConfiguration {
public:
    static constexpr std::string_view containerKey = "QuillaryCloudContainer";
    static constexpr std::string_view environmentKey = "QuillaryCloudEnvironment";
    static constexpr std::string_view containersEntitlement = "cloudContainers";
    static constexpr std::string_view servicesEntitlement = "cloudServices";
    // The service the entitlements must name: the cloud database sync runs on.
    static constexpr std::string_view cloudDatabaseService = "CloudDatabase";
    static constexpr std::string_view defaultEnvironment = "Production";

    // `info` and `entitlements` are objects; any other value counts as an empty one.
    CloudConfiguration(Json info, Json entitlements);

    // The build's: the container identifier and environment of the QUILLARY_CLOUD_CONTAINER and
    // QUILLARY_CLOUD_ENVIRONMENT settings, entitled to that container and the cloud database.
    static CloudConfiguration build();

    const Json& info() const { return info_; }
    const Json& entitlements() const { return entitlements_; }

    // `QuillaryCloudEnvironment` when it is a string (an empty one included), else "Production".
    std::string environment() const;
    // `QuillaryCloudContainer` is a string equal to the build's container identifier.
    bool namesContainer() const;
    // The entitlements list the build's container identifier and the cloud database service.
    bool entitlesCloudDatabase() const;
    // Both of the above: what the sync start and the erase require.
    bool allowsSync() const { return namesContainer() && entitlesCloudDatabase(); }

private:
    bool entitlementListHolds(std::string_view entitlement, std::string_view value) const;

    Json info_;
    Json entitlements_;
};

}  // namespace quillary::cloud_sync
