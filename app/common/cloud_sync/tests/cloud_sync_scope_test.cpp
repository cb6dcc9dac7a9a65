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

TEST(CloudSyncStatusTest, EveryTextSpeaksOfTheChosenServerOrFolder) {
    using enum CloudSyncStatus;
    struct Case {
        CloudSyncStatus status;
        std::string_view server;
        std::string_view folder;
    };
    // Byte for byte: U+2026 is "\xE2\x80\xA6", never three full stops.
    const Case cases[] = {
        {off, "Cloud sync is off.", "Cloud sync is off."},
        {checking, "Checking the sync server\xE2\x80\xA6", "Checking the sync folder\xE2\x80\xA6"},
        {syncing, "Syncing books and files\xE2\x80\xA6", "Syncing books and files\xE2\x80\xA6"},
        {current, "Up to date.", "Up to date."},
        {waiting, "Waiting for the sync server. You can keep using your books offline.",
         "Waiting for the sync folder. You can keep using your books offline."},
        {unavailable,
         "The sync server cannot be reached or refused the user name and password. Check them in the sync settings.",
         "The sync folder cannot be reached. Make sure it is available to sync."},
        {differentAccount,
         "This library was synced with another sync server. Choose that server again, or use this one for the "
         "library, to resume sync.",
         "This library was synced with another sync folder. Choose that folder again, or use this one for the "
         "library, to resume sync."},
        {storageError, "Sync could not save data on this device. Check available storage and try again.",
         "Sync could not save data on this device. Check available storage and try again."},
        {quotaExceeded, "The sync server is full. Free some space to resume sync. Downloaded books remain available.",
         "The disk of the sync folder is full. Free some space to resume sync. Downloaded books remain available."},
        {configurationError, "Cloud sync is unavailable in this build.", "Cloud sync is unavailable in this build."},
        {newerVersion, "Update Quillary to sync this library. Your local books are available.",
         "Update Quillary to sync this library. Your local books are available."},
        {cloudReset,
         "The library's data on the sync server was removed. Local books are kept. Turn sync on again to upload them.",
         "The library's data in the sync folder was removed. Local books are kept. Turn sync on again to upload "
         "them."},
        {cloudErased,
         "The library's data was erased from the sync server. Books on this device are kept, and sync is off on all "
         "your devices.",
         "The library's data was erased from the sync folder. Books on this device are kept, and sync is off on all "
         "your devices."},
        {environmentChange,
         "Some books are only in the previous sync environment. Download them in the previous app before enabling "
         "sync here.",
         "Some books are only in the previous sync environment. Download them in the previous app before enabling "
         "sync here."},
    };
    ASSERT_EQ(std::size(cases), 14u);
    for (const Case& entry : cases) {
        SCOPED_TRACE(static_cast<int>(entry.status));
        EXPECT_EQ(statusText(entry.status, SyncTargetKind::server), entry.server);
        EXPECT_EQ(statusText(entry.status, SyncTargetKind::folder), entry.folder);
        // Without a target only `unavailable` has a text of its own.
        if (entry.status != unavailable) {
            EXPECT_EQ(statusText(entry.status, SyncTargetKind::none), entry.server);
        }
    }
    EXPECT_EQ(statusText(unavailable, SyncTargetKind::none),
              "Choose a sync server or folder in the sync settings to sync.");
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
