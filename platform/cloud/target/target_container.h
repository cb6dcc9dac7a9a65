#pragma once

// The cloud database on a sync target: plain files in a folder or on a WebDAV server (see
// target_layout.h for the layout, transport.h for the two transports). One TargetContainer is
// one device's view of the target; other devices (other machines, other people) write the same
// files, so everything read from the target is outside input: parsed with caps, names checked,
// digests compared; a file that does not read fails its record with internalError (code 1).
//
// - The account is the target's identity file (made once, create-only): readable → available,
//   unreachable → temporarilyUnavailable, refused credentials → noAccount, damaged →
//   couldNotDetermine; an identity other than the one the last check read posts an account change.
// - Saves write the assets first (always, so an asset's time is that of the last save naming
//   it), then each record (a new one create-only, an existing one only over the caller's tag),
//   then one log segment per zone, create-only. A segment already there that is not ours means
//   that another device writes under this device's id (a copied library): the request fails with
//   serviceUnavailable and deviceIDInUse() holds until the caller takes a new id. Atomic requests
//   are checked against the records as read at their start: a zone with a refused change writes
//   nothing; a change made by another device meanwhile can still refuse a later write.
// - A token is the zone's incarnation and, per device, the last log segment passed. A fetch reads
//   the newer segments and then the current file of every record they name (present: changed,
//   absent: deleted); a fetch without a token lists the records after noting the log, so nothing
//   is missed. A token that needs a segment removed since is expired. After each fetch the device
//   writes its positions to its own device file; once a day at most it removes its own segments
//   that every other device has passed (a device silent for 30 days is not waited for).
// - A folder's file-sync tool may keep conflict copies of a record: a save over such a record
//   fails with serverRecordChanged carrying the copy, so the caller merges it; the save that
//   follows removes the copies it covers.
// - Pushes: with a content-available subscription saved, a folder's file monitors, or a poll of
//   each zone's log on a WebDAV server (every 60 s while a library window is active, doubling up
//   to 15 min while none is or while the target is unreachable), call the remote-notification
//   handlers when another device wrote, never for this device's own writes. The poll compares
//   with a first look taken before the subscription is answered, so a write made after the
//   caller's next fetch is never taken as where the poll starts from.
//
// Use a container from one executor (its notification executor, where its handlers run).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/async/executor.h"
#include "base/date.h"
#include "platform/cloud/database.h"
#include "platform/cloud/target/transport.h"

namespace quillary::cloud::target {

struct TargetOptions {
    std::string containerIdentifier;
    std::string environment = "Production";
    // Where the handlers run and the poll waits (its clock).
    Executor* notifications = nullptr;
    // Fetched assets land here as files of their own (the folder is made when missing).
    std::filesystem::path downloads;
    // Dates segments and device files, and ages them.
    const Clock* clock = &Clock::system();
};

// The steps a test can follow (base/step_hook.h): a poll of a WebDAV target's logs has ended;
// a folder's monitors saw a log segment appear (on the monitors' thread, after any push it makes).
enum class TargetPollStep { polled };
struct TargetWatchStep {
    bool fromThisDevice = false;
};

class TargetContainer final : public Container {
public:
    static constexpr std::chrono::seconds pollInterval{60};
    static constexpr std::chrono::seconds longestPollInterval{15 * 60};
    // A device whose file is older than this is not waited for, and its positions expire.
    static constexpr double absentDeviceSeconds = 30 * 86'400;
    static constexpr double compactionSeconds = 86'400;
    // An asset of a replaced or deleted version is removed once this old.
    static constexpr double assetGraceSeconds = 86'400;

    // `deviceID`: 1 to 64 of [A-Za-z0-9_-], this device's alone. Throws std::invalid_argument
    // for a bad id or options.
    TargetContainer(std::unique_ptr<Transport> transport, std::string deviceID, TargetOptions options);
    ~TargetContainer() override;
    TargetContainer(const TargetContainer&) = delete;
    TargetContainer& operator=(const TargetContainer&) = delete;

    Task<AccountStatus> accountStatus() override;
    Task<RecordID> userRecordID() override;
    Database& privateCloudDatabase() override;
    [[nodiscard]] Subscription onAccountChanged(std::function<void()> handler) override;
    [[nodiscard]] Subscription onRemoteNotification(std::function<void(const RemoteNotification&)> handler) override;

    // Whether a library window is active: the WebDAV poll runs every minute while one is.
    void setActive(bool active);
    // Another device writes log segments under this device's id.
    bool deviceIDInUse() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::unique_ptr<Database> database_;
};

}  // namespace quillary::cloud::target
