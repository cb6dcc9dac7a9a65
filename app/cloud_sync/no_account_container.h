#pragma once

// The container of a library with nowhere to sync: no target chosen, or a server whose password
// is not in the keyring. Its account status is noAccount, so the start ends with `unavailable`;
// every other call fails with notAuthenticated, as a signed-out account's would.

#include "platform/cloud/database.h"

namespace quillary::cloud_sync {

class NoAccountContainer final : public cloud::Container {
public:
    NoAccountContainer();
    ~NoAccountContainer() override;

    Task<cloud::AccountStatus> accountStatus() override;
    Task<cloud::RecordID> userRecordID() override;
    cloud::Database& privateCloudDatabase() override;
    // Nothing ever changes: the subscriptions call nobody.
    [[nodiscard]] Subscription onAccountChanged(std::function<void()> handler) override;
    [[nodiscard]] Subscription onRemoteNotification(
        std::function<void(const cloud::RemoteNotification&)> handler) override;

private:
    class Accountless;
    std::unique_ptr<cloud::Database> database_;
};

}  // namespace quillary::cloud_sync
