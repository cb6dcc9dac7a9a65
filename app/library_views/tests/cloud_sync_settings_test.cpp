// The sync settings pane's model on the real store with the recording cloud service: the rows in
// each state, the waiting count, the erase message, the switch springing back, "Last Synced" in
// three locales, the review row, and the target rows over the real settings file with a secret
// store fake.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/common/cloud_sync/cloud_sync_status.h"
#include "app/library_store/tests/other_device.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"
#include "app/library_views/model/cloud_sync_settings_model.h"
#include "platform/secrets/secret_store.h"

namespace quillary::library_views {
namespace {

namespace fs = std::filesystem;
using cloud_sync::CloudSyncStatus;
using cloud_sync::SyncTarget;
using cloud_sync::SyncTargetKind;
using library_store::LibraryStore;
using library_store::testing::bookIn;
using library_store::testing::bookUUID;
using library_store::testing::internals;

class CloudSyncSettingsTest : public library_store::testing::SyncFixture {
protected:
    CloudSyncSettingsModel& pane(LibraryStore& store) {
        model_ = std::make_unique<CloudSyncSettingsModel>(store, secrets_, main_);
        main_.runReady();
        return *model_;
    }
    void TearDown() override {
        model_.reset();
        SyncFixture::TearDown();
    }
    std::string settingsBytes() const {
        std::ifstream file(folder_.path() / "config" / "settings.json", std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    static std::string status(CloudSyncStatus status, SyncTargetKind kind) {
        return std::string(cloud_sync::statusText(status, kind));
    }

    cloud_sync::SyncTargetSettings storedTargets() { return {defaults_, secrets_}; }

    MemorySecretStore secrets_;
    std::unique_ptr<CloudSyncSettingsModel> model_;
};

TEST_F(CloudSyncSettingsTest, WithoutCloudSyncTheToggleIsOffAndDisabledAndOnlyTheNoteShows) {
    CloudSyncSettingsModel& model = pane(syncStore(syncLibrary(2), false));
    const CloudSyncRows& rows = model.rows().get();
    EXPECT_FALSE(rows.toggleOn);
    EXPECT_FALSE(rows.toggleEnabled);
    EXPECT_TRUE(rows.showsNotAvailable);
    EXPECT_FALSE(rows.status.empty());
    EXPECT_FALSE(rows.waiting || rows.lastSynced || rows.showsSyncNow) << "no rows of sync being on";
    EXPECT_FALSE(rows.showsErase);
}

TEST_F(CloudSyncSettingsTest, WhileLoadingTheToggleAndEraseAreDisabledAndTheStatusShows) {
    saveDirectly(syncLibrary(1));
    LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    internals(store).cloudStatus = CloudSyncStatus::checking;
    CloudSyncSettingsModel& model = pane(store);
    const CloudSyncRows& rows = model.rows().get();
    EXPECT_FALSE(rows.toggleEnabled);
    EXPECT_TRUE(rows.showsErase);
    EXPECT_FALSE(rows.eraseEnabled);
    EXPECT_EQ(rows.status, status(CloudSyncStatus::checking, SyncTargetKind::none));
    run(store.load());
    EXPECT_TRUE(model.rows().get().toggleEnabled);
    EXPECT_TRUE(model.rows().get().eraseEnabled);
}

TEST_F(CloudSyncSettingsTest, SyncOnWithoutALastSuccessShowsSyncNowOnly) {
    CloudSyncSettingsModel& model = pane(syncStore(syncLibrary(2)));
    const CloudSyncRows& rows = model.rows().get();
    EXPECT_TRUE(rows.toggleOn);
    EXPECT_TRUE(rows.toggleEnabled);
    EXPECT_FALSE(rows.showsNotAvailable);
    EXPECT_TRUE(rows.showsSyncNow);
    EXPECT_FALSE(rows.lastSynced);
    EXPECT_FALSE(rows.waiting);
    EXPECT_FALSE(rows.showsUseTarget);
    EXPECT_FALSE(rows.conflictGroups);

    changeInMemory([](catalog::Catalog& library) { library.syncState->lastSuccess = Date(800'000'000.0); });
    EXPECT_EQ(model.rows().get().lastSynced, lastSyncedText(Date(800'000'000.0)));
    internals(*store_).cloud = cloud_;
    model.syncNow();
    main_.runReady();
    bool asked = false;
    for (const auto& call : cloud_->calls()) asked = asked || call.operation == "syncNow";
    EXPECT_TRUE(asked);
}

TEST_F(CloudSyncSettingsTest, OnlyAnotherTargetsStatusOffersThisOneForTheLibrary) {
    CloudSyncSettingsModel& model = pane(syncStore(syncLibrary(1)));
    for (const CloudSyncStatus each : {CloudSyncStatus::current, CloudSyncStatus::unavailable, CloudSyncStatus::off}) {
        internals(*store_).cloudStatus = each;
        EXPECT_FALSE(model.rows().get().showsUseTarget);
    }
    internals(*store_).cloudStatus = CloudSyncStatus::differentAccount;
    EXPECT_TRUE(model.rows().get().showsUseTarget);
    EXPECT_EQ(model.rows().get().status, status(CloudSyncStatus::differentAccount, SyncTargetKind::none));
    EXPECT_EQ(CloudSyncSettingsModel::useTargetTitle(SyncTargetKind::server), "Use This Server for the Library\u2026");
    EXPECT_EQ(CloudSyncSettingsModel::useTargetTitle(SyncTargetKind::folder), "Use This Folder for the Library\u2026");

    model.askToUseTarget();
    EXPECT_TRUE(model.confirmingTarget.get());
    const ui::Alert alert = model.targetAlert();
    EXPECT_EQ(alert.title, "Use This Library with the Chosen Sync Server?");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].label, "Use Server");
    EXPECT_EQ(alert.buttons[1].label, "Cancel");
    alert.buttons[1].action();
    EXPECT_FALSE(model.confirmingTarget.get());
}

TEST_F(CloudSyncSettingsTest, TheWaitingCountLeavesOutRemovedDownloads) {
    catalog::Catalog library = syncLibrary(4);
    library.removedDownloads[bookUUID(3)] = catalog::RemovedDownload::make("account", catalog::BookFormat::pdf);
    CloudSyncSettingsModel& model = pane(syncStore(library));
    internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(1), bookUUID(2), bookUUID(3)};
    EXPECT_EQ(waitingCount(*store_), 2);
    EXPECT_EQ(model.rows().get().waiting, "2 files waiting to download");
    internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(3)};
    EXPECT_EQ(waitingCount(*store_), 0);
    EXPECT_FALSE(model.rows().get().waiting) << "the only id is a removed download";
    changeInMemory([](catalog::Catalog& catalog) { catalog.syncState->enabled = false; });
    internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(1)};
    EXPECT_FALSE(model.rows().get().waiting) << "sync off";
}

TEST_F(CloudSyncSettingsTest, TheEraseMessageAddsTheCloudOnlyBooksAsASecondParagraph) {
    CloudSyncSettingsModel& model = pane(syncStore(syncLibrary(3)));
    const std::string first =
        "This removes the book information and original files that Quillary stores on the sync server for this "
        "library. Books downloaded on this device stay available, and sync turns off on all your devices.";
    model.askToErase();
    EXPECT_TRUE(model.confirmingErase.get());
    ui::Alert alert = model.eraseAlert();
    EXPECT_EQ(alert.title, "Erase Quillary Data from the Sync Server?");
    EXPECT_EQ(alert.message, first) << "no trailing line feed";
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].label, "Erase Data");
    EXPECT_EQ(alert.buttons[0].role, ui::ButtonRole::destructive);

    internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(1), bookUUID(2)};
    EXPECT_EQ(model.eraseAlert().message,
              first +
                  "\n\n2 books on this device are stored only on the sync server and cannot be downloaded after "
                  "erasing.")
        << "built again at each showing";

    internals(*store_).cloud = cloud_;
    alert = model.eraseAlert();
    alert.buttons[0].action();
    EXPECT_FALSE(model.confirmingErase.get());
    main_.runReady();
    bool erased = false;
    for (const auto& call : cloud_->calls()) erased = erased || call.operation == "eraseCloudData";
    EXPECT_TRUE(erased);
}

TEST_F(CloudSyncSettingsTest, TurningSyncOnWhileTheScopeIsBlockedSpringsBack) {
    CloudSyncSettingsModel& model = pane(syncStore(syncLibrary(1, false)));
    internals(*store_).cloudScopeBlocked = true;
    ASSERT_FALSE(model.rows().get().toggleOn);
    model.setSyncEnabled(true);
    main_.runReady();
    EXPECT_FALSE(model.rows().get().toggleOn);
    EXPECT_EQ(model.rows().get().status, status(CloudSyncStatus::environmentChange, SyncTargetKind::none));
}

TEST_F(CloudSyncSettingsTest, ConflictsShowTheReviewRowWhileSyncIsOff) {
    LibraryStore& store = syncStore(syncLibrary(2, false));
    library_store::testing::OtherDevice other(store.catalog());
    other.change([](catalog::Catalog& library) { bookIn(library, bookUUID(1))->title = "Theirs"; });
    onMain([&] {
        store.updateCatalog(false, [](catalog::Catalog& library) { bookIn(library, bookUUID(1))->title = "Ours"; });
    });
    main_.runReady();
    CloudSyncSettingsModel& model = pane(store);
    EXPECT_FALSE(model.rows().get().conflictGroups);
    run(store.mergeFetchedDocuments(other.documentsNewerThan(*store.catalog().syncState), {}));
    EXPECT_FALSE(model.rows().get().toggleOn);
    EXPECT_EQ(model.rows().get().conflictGroups, 1);
}

TEST(LastSyncedTextTest, APinnedDateInThreeLocales) {
    // 2026-03-05 14:07:09 UTC.
    const Date date = Date::fromUnixTime(1772719629.0);
    EXPECT_EQ(lastSyncedText(date, "en_US", "UTC"), "Mar 5, 2:07\u202fPM");
    EXPECT_EQ(lastSyncedText(date, "en_GB", "UTC"), "5 Mar, 14:07");
    EXPECT_EQ(lastSyncedText(date, "ja_JP", "UTC"), "3\u67085\u65e5 14:07");
}

// ---- The target rows --------------------------------------------------------------------------

TEST_F(CloudSyncSettingsTest, TheTargetRowsFollowTheKindChosen) {
    CloudSyncSettingsModel& model = pane(syncStore(syncLibrary(1)));
    EXPECT_EQ(model.target().get().kind, SyncTargetKind::none);
    EXPECT_EQ(CloudSyncSettingsModel::kindTitle(SyncTargetKind::none), "None");
    EXPECT_EQ(CloudSyncSettingsModel::kindTitle(SyncTargetKind::server), "WebDAV Server");
    EXPECT_EQ(CloudSyncSettingsModel::kindTitle(SyncTargetKind::folder), "Folder");

    model.chooseKind(SyncTargetKind::folder);
    EXPECT_EQ(model.target().get().kind, SyncTargetKind::folder);
    model.chooseFolder("relative/path");
    main_.runReady();
    EXPECT_EQ(storedTargets().target().kind, SyncTargetKind::none) << "a relative folder stores nothing";
    const fs::path folder = folder_.path() / "Sync";
    model.chooseFolder(folder);
    main_.runReady();
    EXPECT_EQ(storedTargets().target(), SyncTarget::folderAt(folder));
    EXPECT_EQ(model.target().get().folder, folder);
    EXPECT_EQ(model.rows().get().status, status(store_->cloudStatus().get(), SyncTargetKind::folder));
    EXPECT_EQ(model.useTargetTitle(model.storedKind()), "Use This Folder for the Library\u2026");
    EXPECT_EQ(model.targetAlert().title, "Use This Library with the Chosen Sync Folder?");
    EXPECT_EQ(model.targetAlert().buttons[0].label, "Use Folder");
    EXPECT_EQ(model.eraseAlert().title, "Erase Quillary Data from the Sync Folder?");
    EXPECT_NE(model.eraseMessage().find("stores in the sync folder for this library"), std::string::npos);
    internals(*store_).unavailableBookIDs = std::set<UUID>{bookUUID(1)};
    EXPECT_NE(model.eraseMessage().find("\n\n1 book on this device is stored only in the sync folder"),
              std::string::npos);

    model.chooseKind(SyncTargetKind::none);
    main_.runReady();
    EXPECT_EQ(model.target().get().kind, SyncTargetKind::none);
    EXPECT_EQ(storedTargets().target().kind, SyncTargetKind::none);
}

TEST_F(CloudSyncSettingsTest, AnAddressFailingTheChecksShowsTheErrorAndStoresNothing) {
    CloudSyncSettingsModel& model = pane(syncStore(syncLibrary(1)));
    model.chooseKind(SyncTargetKind::server);
    model.applyUser("ann");
    model.applyAddress("http://dav.example.org/ann/");
    main_.runReady();
    EXPECT_TRUE(model.target().get().showsAddressError);
    EXPECT_EQ(CloudSyncSettingsModel::addressError(), "Use an https: address (http: only for this computer).");
    EXPECT_EQ(storedTargets().target().kind, SyncTargetKind::none);
    EXPECT_EQ(settingsBytes().find("dav.example.org"), std::string::npos);

    model.applyAddress("http://127.0.0.1:8080/dav/");
    main_.runReady();
    EXPECT_FALSE(model.target().get().showsAddressError);
    EXPECT_EQ(storedTargets().target(), SyncTarget::server("http://127.0.0.1:8080/dav/", "ann"));
}

TEST_F(CloudSyncSettingsTest, AnAppliedPasswordReachesTheSecretStoreAndNeverTheSettingsFile) {
    CloudSyncSettingsModel& model = pane(syncStore(syncLibrary(1)));
    model.chooseKind(SyncTargetKind::server);
    const std::string password = "correct horse battery staple";
    model.applyPassword(password);  // before the server is complete: kept until it is
    model.applyAddress("https://dav.example.org/ann/Quillary/");
    main_.runReady();
    EXPECT_TRUE(secrets_.secrets().empty());
    model.applyUser("ann");
    main_.runReady();
    const SyncTarget server = SyncTarget::server("https://dav.example.org/ann/Quillary/", "ann");
    EXPECT_EQ(storedTargets().target(), server);
    EXPECT_EQ(secrets_.secrets(), (std::map<SecretKey, std::string>{{server.secretKey(), password}}));
    EXPECT_TRUE(model.target().get().passwordStored);
    EXPECT_EQ(settingsBytes().find(password), std::string::npos);
    EXPECT_NE(settingsBytes().find("dav.example.org"), std::string::npos);

    const std::string another = "another one";
    model.applyPassword(another);
    main_.runReady();
    EXPECT_EQ(secrets_.lookup(server.secretKey()), another);
    EXPECT_EQ(settingsBytes().find(another), std::string::npos);

    // A new pane over the stored server knows a password is there without showing it.
    model_.reset();
    CloudSyncSettingsModel& again = pane(*store_);
    EXPECT_EQ(again.target().get().kind, SyncTargetKind::server);
    EXPECT_EQ(again.target().get().url, server.url);
    EXPECT_EQ(again.target().get().user, "ann");
    EXPECT_TRUE(again.target().get().passwordStored);
    EXPECT_EQ(again.rows().get().status, status(store_->cloudStatus().get(), SyncTargetKind::server));
}

}  // namespace
}  // namespace quillary::library_views
