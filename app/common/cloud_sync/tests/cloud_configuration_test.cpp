#include "app/common/cloud_sync/cloud_configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/cloud_sync/cloud_sync_scope.h"

namespace quillary::cloud_sync {
namespace {

const std::string container = QUILLARY_CLOUD_CONTAINER;

Json info(Json containerValue, Json environmentValue = "Production") {
    Json object = Json::object();
    if (!containerValue.is_discarded()) object["QuillaryCloudContainer"] = std::move(containerValue);
    if (!environmentValue.is_discarded()) object["QuillaryCloudEnvironment"] = std::move(environmentValue);
    return object;
}

Json entitlements(Json containers, Json services) {
    Json object = Json::object();
    if (!containers.is_discarded()) object["cloudContainers"] = std::move(containers);
    if (!services.is_discarded()) object["cloudServices"] = std::move(services);
    return object;
}

const Json absent = Json(Json::value_t::discarded);

TEST(CloudConfigurationTest, TheChecksReadKeysAndEntitlementsStrictly) {
    struct Case {
        const char* name;
        Json info;
        Json entitlements;
        bool namesContainer;
        bool entitlesCloudDatabase;
    };
    const Json entitled = entitlements(Json::array({container}), Json::array({"CloudDatabase"}));
    const std::vector<Case> cases = {
        {"the build's own", info(container), entitled, true, true},
        {"no container key", info(absent), entitled, false, true},
        {"a number as container", info(42), entitled, false, true},
        {"an empty container", info(""), entitled, false, true},
        {"another container", info("org.example.other"), entitled, false, true},
        {"the container inside a list", info(Json::array({container})), entitled, false, true},
        {"no entitlements", info(container), Json::object(), true, false},
        {"no container entitlement", info(container), entitlements(absent, Json::array({"CloudDatabase"})), true,
         false},
        {"a container list holding a non-string", info(container),
         entitlements(Json::array({container, 7}), Json::array({"CloudDatabase"})), true, false},
        {"a container entitlement that is a string", info(container),
         entitlements(Json(container), Json::array({"CloudDatabase"})), true, false},
        {"another container entitled", info(container),
         entitlements(Json::array({"org.example.other"}), Json::array({"CloudDatabase"})), true, false},
        {"services without CloudDatabase", info(container),
         entitlements(Json::array({container}), Json::array({"CloudDocuments"})), true, false},
        {"no services", info(container), entitlements(Json::array({container}), Json::array()), true, false},
        {"more services and containers", info(container),
         entitlements(Json::array({"org.example.other", container}), Json::array({"CloudDocuments", "CloudDatabase"})),
         true, true},
        {"not objects", Json::array({container}), Json("CloudDatabase"), false, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const CloudConfiguration configuration(entry.info, entry.entitlements);
        EXPECT_EQ(configuration.namesContainer(), entry.namesContainer);
        EXPECT_EQ(configuration.entitlesCloudDatabase(), entry.entitlesCloudDatabase);
        EXPECT_EQ(configuration.allowsSync(), entry.namesContainer && entry.entitlesCloudDatabase);
    }
}

TEST(CloudConfigurationTest, TheEnvironmentIsAStringValueOrProduction) {
    struct Case {
        const char* name;
        Json environment;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"absent", absent, "Production"},
        {"a number", 1, "Production"},
        {"null", nullptr, "Production"},
        {"a list", Json::array({"Development"}), "Production"},
        {"Development", "Development", "Development"},
        {"empty", "", ""},
        {"Production", "Production", "Production"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const CloudConfiguration configuration(info(container, entry.environment), Json::object());
        EXPECT_EQ(configuration.environment(), entry.expected);
        EXPECT_EQ(CloudSyncScope(std::nullopt, std::nullopt, configuration).environment, entry.expected);
        // An argument wins over the configuration.
        EXPECT_EQ(CloudSyncScope("Staging", std::nullopt, configuration).environment, "Staging");
        EXPECT_EQ(CloudSyncScope("", std::nullopt, configuration).environment, "");
    }
}

TEST(CloudConfigurationTest, TheBuildsConfigurationAllowsSyncInTheBuildEnvironment) {
    const CloudConfiguration configuration = CloudConfiguration::build();
    EXPECT_TRUE(configuration.allowsSync());
    EXPECT_EQ(configuration.environment(), QUILLARY_CLOUD_ENVIRONMENT);
    EXPECT_EQ(configuration.info()["QuillaryCloudContainer"], container);
    EXPECT_EQ(configuration.entitlements()["cloudServices"], Json::array({"CloudDatabase"}));
}

}  // namespace
}  // namespace quillary::cloud_sync
