/*
 * Holds what the application declares about cloud sync as two JSON objects and answers yes-or-no
 * checks on them. The constructor turns any value that is not an object into an empty one, so the
 * checks can look members up directly. They compare against the build's container identifier,
 * which build() also writes into both objects: a configuration from build() passes, while one
 * handed in passes only if it names that same container.
 */
#include "app/common/cloud_sync/cloud_configuration.h"

#include <algorithm>

#include "app/common/cloud_sync/cloud_sync_scope.h"

namespace quillary::cloud_sync {

namespace {

Json objectOrEmpty(Json value) { return value.is_object() ? std::move(value) : Json::object(); }

// The pointer refers into `object` and holds only while that stays unchanged. A member holding
// JSON null is still found, so callers test the type as well.
const Json* member(const Json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

CloudConfiguration::CloudConfiguration(Json info, Json entitlements)
    : info_(objectOrEmpty(std::move(info))), entitlements_(objectOrEmpty(std::move(entitlements))) {}

CloudConfiguration CloudConfiguration::build() {
    Json info = Json::object();
    info[std::string(containerKey)] = std::string(cloudContainerIdentifier());
    info[std::string(environmentKey)] = std::string(defaultCloudEnvironment());
    Json entitlements = Json::object();
    entitlements[std::string(containersEntitlement)] = Json::array({std::string(cloudContainerIdentifier())});
    entitlements[std::string(servicesEntitlement)] = Json::array({std::string(cloudDatabaseService)});
    return CloudConfiguration(std::move(info), std::move(entitlements));
}

std::string CloudConfiguration::environment() const {
    const Json* value = member(info_, environmentKey);
    return value && value->is_string() ? value->get<std::string>() : std::string(defaultEnvironment);
}

bool CloudConfiguration::namesContainer() const {
    const Json* value = member(info_, containerKey);
    return value && value->is_string() && value->get_ref<const std::string&>() == cloudContainerIdentifier();
}

bool CloudConfiguration::entitlesCloudDatabase() const {
    return entitlementListHolds(containersEntitlement, cloudContainerIdentifier()) &&
           entitlementListHolds(servicesEntitlement, cloudDatabaseService);
}

// An empty array passes the all_of test but fails any_of, so it entitles to nothing.
bool CloudConfiguration::entitlementListHolds(std::string_view entitlement, std::string_view wanted) const {
    const Json* list = member(entitlements_, entitlement);
    if (!list || !list->is_array()) return false;
    // A list of strings or nothing: one other element makes the whole entitlement unreadable.
    if (!std::all_of(list->begin(), list->end(), [](const Json& item) { return item.is_string(); })) return false;
    // get_ref needs string items, which the all_of test has just established.
    return std::any_of(list->begin(), list->end(),
                       [&](const Json& item) { return item.get_ref<const std::string&>() == wanted; });
}

}  // namespace quillary::cloud_sync
