#pragma once

// The person's sync target: a WebDAV server (its folder's URL and the user name) or a local
// folder (an absolute path), kept in the settings as one object under `syncTarget`:
//
//     {"kind": "server", "url": "https://dav.example.org/ann/Quillary/", "user": "ann"}
//     {"kind": "folder", "path": "/home/ann/Sync/Quillary"}
//
// Read strictly: anything else (an unknown kind, a missing or mistyped member, a relative
// folder, a URL the WebDAV transport refuses) reads as no target. The server's password is never
// in the settings: it lives in the SecretStore under the URL and user name.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/cloud_sync/sync_target_kind.h"
#include "base/json_fwd.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/user_defaults.h"

namespace quillary::cloud_sync {

struct SyncTarget {
    static constexpr std::string_view settingsKey = "syncTarget";
    // Counts new passwords given for the server already chosen, so that observers of the target
    // hear of them (the target's own setting does not change then).
    static constexpr std::string_view passwordRevisionKey = "syncTargetPasswordRevision";

    SyncTargetKind kind = SyncTargetKind::none;
    std::string url;               // server only
    std::string user;              // server only
    std::filesystem::path folder;  // folder only

    static SyncTarget server(std::string url, std::string user);
    static SyncTarget folderAt(std::filesystem::path folder);

    // Whether a server target's URL passes the transport's checks: https, or http to a loopback
    // host (localhost, 127.0.0.1, ::1); no user info, query or fragment.
    static bool isAcceptableURL(const std::string& url);
    // A server with an acceptable URL and a user name, a folder with an absolute path, or none.
    bool isValid() const;

    // The stored object; any value that is not a valid target reads as none.
    static SyncTarget fromJSON(const Json& value);
    // Throws std::invalid_argument for a target that is not valid.
    Json toJSON() const;

    // The key of the server's password.
    SecretKey secretKey() const { return {url, user}; }

    friend bool operator==(const SyncTarget&, const SyncTarget&) = default;
};

// The target in the settings and its password in the secret store, kept together.
class SyncTargetSettings {
public:
    SyncTargetSettings(UserDefaults& defaults, SecretStore& secrets) : defaults_(defaults), secrets_(secrets) {}

    // The stored target, none when absent or not valid.
    SyncTarget target() const;
    // The stored server's password; nullopt for no server or no password. Throws SecretError.
    std::optional<std::string> password() const;
    // The password of `target` (read before, so both belong to the same target); nullopt for a
    // target that is not a server or has none. Throws SecretError. Blocks on the keyring: call
    // it from a worker.
    std::optional<std::string> password(const SyncTarget& target) const;

    // Calls `changed` as a job of `executor` after the stored target changes, or the chosen
    // server gets a new password (UserDefaults::observe).
    [[nodiscard]] Subscription observe(Executor& executor, std::function<void()> changed) const;

    // Stores the target; for a server, `password` (when given) goes to the secret store first.
    // Once the settings hold the new target, the secret of a previous server whose URL or user
    // differs is cleared, so no password outlives its target. Throws std::invalid_argument for a
    // target that is not valid (nothing changed), SecretError (nothing in the settings changed),
    // or the settings' write error (a new server's new secret is cleared again).
    void setTarget(const SyncTarget& target, std::optional<std::string> password = std::nullopt);
    // No target; the previous server's secret is cleared.
    void clearTarget() { setTarget(SyncTarget()); }

private:
    UserDefaults& defaults_;
    SecretStore& secrets_;
};

}  // namespace quillary::cloud_sync
