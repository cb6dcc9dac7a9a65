#include "app/common/cloud_sync/cloud_sync_scope.h"

#include <gtest/gtest.h>

#include "app/common/cloud_sync/cloud_errors.h"
#include "app/common/cloud_sync/cloud_sync_status.h"

namespace quillary::cloud_sync {
namespace {

TEST(CloudSyncScopeTest, TheOrdinaryScopeTakesTheBuildEnvironmentUnlessGivenOne) {
    CloudSyncScope scope;
    EXPECT_EQ(scope.environment, QUILLARY_CLOUD_ENVIRONMENT);
    EXPECT_EQ(scope.metadataZone, (cloud::ZoneID{"QuillaryMetadata", std::string(cloud::ZoneID::defaultOwner)}));
    EXPECT_EQ(scope.assetsZone, (cloud::ZoneID{"QuillaryAssets", std::string(cloud::ZoneID::defaultOwner)}));
    EXPECT_EQ(scope.subscriptionID, "quillary-metadata-v1");
    EXPECT_EQ(scope.scopeID(),
              std::string(QUILLARY_CLOUD_CONTAINER) + "|" + QUILLARY_CLOUD_ENVIRONMENT + "|QuillaryMetadata|QuillaryAssets");

    EXPECT_EQ(CloudSyncScope("Development").environment, "Development");
    EXPECT_EQ(CloudSyncScope("").environment, "");
    EXPECT_EQ(CloudSyncScope(), scope);
}

TEST(CloudSyncScopeTest, EnvironmentsAndVerificationRunsHaveKeysOfTheirOwn) {
    CloudSyncScope production("Production");
    CloudSyncScope development("Development");
    EXPECT_NE(production, development);
    EXPECT_NE(production.scopeID(), development.scopeID());
    EXPECT_EQ(development.scopeID(), std::string(cloudContainerIdentifier()) + "|Development|QuillaryMetadata|QuillaryAssets");

    const UUID run = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    CloudSyncScope verification("Production", run);
    EXPECT_EQ(verification.metadataZone.zoneName, "QuillaryVerification-E621E1F8-C36C-495A-93FC-0C247A3E6E5F-Metadata");
    EXPECT_EQ(verification.assetsZone.zoneName, "QuillaryVerification-E621E1F8-C36C-495A-93FC-0C247A3E6E5F-Assets");
    EXPECT_EQ(verification.subscriptionID, "quillary-verification-E621E1F8-C36C-495A-93FC-0C247A3E6E5F-v1");
    // The identifier shows once in each zone name.
    const std::string key = verification.scopeID();
    std::size_t occurrences = 0;
    for (auto at = key.find(run.uuidString()); at != std::string::npos; at = key.find(run.uuidString(), at + 1))
        ++occurrences;
    EXPECT_EQ(occurrences, 2u) << key;
    EXPECT_NE(verification, production);
}

TEST(CloudSyncStatusTest, StatusTexts) {
    EXPECT_EQ(statusText(CloudSyncStatus::off), "iCloud sync is off.");
    EXPECT_EQ(statusText(CloudSyncStatus::current), "Up to date.");
    EXPECT_EQ(statusText(CloudSyncStatus::checking), "Checking iCloud\u2026");
    EXPECT_EQ(statusText(CloudSyncStatus::environmentChange),
              "Some books are only in the previous iCloud environment. Download them in the previous app before "
              "enabling sync here.");
}

TEST(CloudErrorsTest, CasesCompareByKind) {
    EXPECT_EQ(CloudFileError::invalidAsset(), CloudFileError(CloudFileError::Kind::invalidAsset));
    EXPECT_NE(CloudFileError::invalidAsset(), CloudFileError::missingOriginal());
    EXPECT_EQ(static_cast<int>(CloudFileError::Kind::downloadBusy), 4);
    EXPECT_STREQ(CloudFileError::unconfirmedOriginal().what(), "unconfirmedOriginal");
    EXPECT_EQ(static_cast<int>(CloudEraseError::Kind::differentAccount), 1);
    EXPECT_STREQ(CloudEraseError::unavailable().what(), "unavailable");
}

}  // namespace
}  // namespace quillary::cloud_sync
