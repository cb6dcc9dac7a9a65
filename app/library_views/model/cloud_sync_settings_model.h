#pragma once

// The sync settings pane without a display: the sync target (none, a WebDAV server or a folder)
// and the rows below it, each computed from the store whenever a value it reads changes, the two
// confirmations and the actions. Every action is one store operation started on the main
// executor, neither awaited nor cancelled; refusals show in the store's status or message slot.
// The widget is app/library_views/cloud_sync_settings_view.h.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/cloud_sync/sync_target.h"
#include "app/library_views/model/conflict_review_model.h"
#include "base/async/property.h"
#include "base/async/task_handle.h"
#include "base/date.h"
#include "platform/ui/model/alert.h"

namespace quillary {
class Executor;
class SecretStore;
class UserDefaults;
}  // namespace quillary

namespace quillary::library_views {

// The rows under the target, as the store has them now; a row that is not shown is absent.
struct CloudSyncRows {
    bool toggleOn = false;       // LibraryStore::isCloudSyncEnabled
    bool toggleEnabled = false;  // ready and cloud sync available
    bool showsNotAvailable = false;
    std::string status;                          // the status sentence for the target's kind
    bool showsUseTarget = false;                 // status differentAccount
    std::optional<std::string> waiting;          // "%lld files waiting to download" while sync is on
    std::optional<std::string> lastSynced;       // while sync is on and a pass succeeded
    bool showsSyncNow = false;                   // while sync is on
    std::optional<std::int64_t> conflictGroups;  // at least one group, sync on or off
    bool showsErase = false;                     // cloud sync available
    bool eraseEnabled = false;                   // ready

    friend bool operator==(const CloudSyncRows&, const CloudSyncRows&) = default;
};

// The target rows: the kind chosen in the combo and what the entries show.
struct SyncTargetRows {
    cloud_sync::SyncTargetKind kind = cloud_sync::SyncTargetKind::none;
    std::string url;              // as last applied (the stored one, or an acceptable draft)
    std::string user;             // as last applied
    bool passwordStored = false;  // the stored server has a password (never shown)
    bool showsAddressError = false;
    std::filesystem::path folder;  // the stored folder

    friend bool operator==(const SyncTargetRows&, const SyncTargetRows&) = default;
};

// The "Last Synced" value: the abbreviated month, the day, the hour (with an abbreviated AM/PM
// marker where the locale has one) and the minute, by ICU's skeleton "MMMdjmm". `locale` and
// `timeZone` empty: the person's (ICU's defaults).
std::string lastSyncedText(Date date, const std::string& locale = {}, const std::string& timeZone = {});

// The number of books waiting to download: the unavailable ids that are not removed downloads.
std::int64_t waitingCount(const library_store::LibraryStore& library);

class CloudSyncSettingsModel {
public:
    // Passwords go to `secrets` through jobs of `secretWorker` (the keyring may block); the target
    // lives in the store's settings.
    CloudSyncSettingsModel(library_store::LibraryStore& library, SecretStore& secrets, Executor& secretWorker);
    ~CloudSyncSettingsModel();
    CloudSyncSettingsModel(const CloudSyncSettingsModel&) = delete;
    CloudSyncSettingsModel& operator=(const CloudSyncSettingsModel&) = delete;

    const Property<CloudSyncRows>& rows() const { return rows_; }
    const Property<SyncTargetRows>& target() const { return target_; }
    // The conflict groups the review row counts (and the review page lists).
    library_store::LibraryStore& library() { return library_; }

    Property<bool> confirmingErase{false};
    Property<bool> confirmingTarget{false};

    // ---- The rows ----------------------------------------------------------------------------
    // The switch: LibraryStore::toggleCloudSync with the new value. The switch shows the store's
    // value, so a refused change springs back.
    void setSyncEnabled(bool enabled);
    void syncNow();
    void askToUseTarget() { confirmingTarget = true; }
    void askToErase() { confirmingErase = true; }
    // "Use This Library with the Chosen Sync Server?" / "…Sync Folder?"; "Use …" starts
    // LibraryStore::useCurrentAccount.
    ui::Alert targetAlert();
    // "Erase Quillary Data from the Sync Server?" / "…Sync Folder?", its message built now.
    ui::Alert eraseAlert();
    std::string eraseMessage() const;

    // ---- The target --------------------------------------------------------------------------
    // The combo: "None" clears the stored target (and a server's password); a server or a folder
    // shows its rows, stored once they name a complete target.
    void chooseKind(cloud_sync::SyncTargetKind kind);
    // An address failing SyncTarget::isAcceptableURL shows the error and stores nothing.
    void applyAddress(const std::string& url);
    void applyUser(const std::string& user);
    // Goes to the secret store with the server (kept in memory until address and user are given).
    void applyPassword(const std::string& password);
    // An absolute folder; anything else is ignored.
    void chooseFolder(const std::filesystem::path& folder);

    // The texts of the pane; those naming the target take its kind.
    static std::string sectionTitle();  // "Cloud Sync"
    static std::string note();
    static std::string addressError();
    static std::string useTargetTitle(cloud_sync::SyncTargetKind kind);
    static std::string kindTitle(cloud_sync::SyncTargetKind kind);

    // The kind the pane speaks of: the stored target's (a server when none is stored).
    cloud_sync::SyncTargetKind storedKind() const;

private:
    void refresh();
    void storeTarget(cloud_sync::SyncTarget target, std::optional<std::string> password);
    Task<void> writeTarget(cloud_sync::SyncTarget target, std::optional<std::string> password);
    Task<void> lookUpPassword(cloud_sync::SyncTarget target);
    void readStoredTarget();

    library_store::LibraryStore& library_;
    Executor& secretWorker_;
    cloud_sync::SyncTargetSettings settings_;
    ConflictGroupsModel conflicts_;
    Property<CloudSyncRows> rows_;
    Property<SyncTargetRows> target_;
    std::optional<std::string> pendingPassword_;  // given before the server was complete
    std::vector<Subscription> subscriptions_;
    TaskOwner tasks_;  // keyring work, which reports back to this model
};

}  // namespace quillary::library_views
