/*
 * Converts a sync target to and from its settings object and keeps that object in step with the
 * password in the secret store. Reading goes through fromJSON, which yields either a valid target
 * or none, so callers never see a half-filled one. Changing goes through setTarget, which works in
 * a fixed order: store the new secret, write the settings, announce a changed password, then clear
 * the old secret. Observers watch two settings keys, one for the target and one for the password
 * count.
 */
#include "app/common/cloud_sync/sync_target.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "platform/cloud/target/webdav_transport.h"

namespace quillary::cloud_sync {

namespace {

constexpr log::Domain syncLog("cloud_sync");

constexpr std::string_view serverKind = "server";
constexpr std::string_view folderKind = "folder";

// The string member, or nullopt when absent or of another type.
std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

SyncTarget SyncTarget::server(std::string url, std::string user) {
    SyncTarget target;
    target.kind = SyncTargetKind::server;
    target.url = std::move(url);
    target.user = std::move(user);
    return target;
}

SyncTarget SyncTarget::folderAt(std::filesystem::path folder) {
    SyncTarget target;
    target.kind = SyncTargetKind::folder;
    target.folder = std::move(folder);
    return target;
}

// Asks the transport itself, so a URL accepted for the settings is judged by the same rule the
// transport applies.
bool SyncTarget::isAcceptableURL(const std::string& url) { return cloud::target::isAcceptableServerURL(url); }

// Fields that belong to another kind must be empty. An empty folder path is not absolute, so the
// folder case needs no separate test for it.
bool SyncTarget::isValid() const {
    switch (kind) {
        case SyncTargetKind::none: return url.empty() && user.empty() && folder.empty();
        case SyncTargetKind::server: return folder.empty() && !user.empty() && isAcceptableURL(url);
        case SyncTargetKind::folder: return url.empty() && user.empty() && folder.is_absolute();
    }
    return false;
}

// The size tests refuse extra members: a server object with "kind", "url", "user" and a fourth
// member reads as none. A missing or mistyped "kind" is nullopt, equals neither name and ends in
// the last branch.
SyncTarget SyncTarget::fromJSON(const Json& value) {
    if (!value.is_object()) return {};
    const std::optional<std::string> kind = stringMember(value, "kind");
    SyncTarget target;
    if (kind == serverKind && value.size() == 3) {
        std::optional<std::string> url = stringMember(value, "url");
        std::optional<std::string> user = stringMember(value, "user");
        if (!url || !user) return {};
        target = server(std::move(*url), std::move(*user));
    } else if (kind == folderKind && value.size() == 2) {
        std::optional<std::string> path = stringMember(value, "path");
        if (!path) return {};
        target = folderAt(std::move(*path));
    } else {
        return {};
    }
    // Catches what the type checks let through, such as an empty user name or a relative path.
    return target.isValid() ? target : SyncTarget();
}

Json SyncTarget::toJSON() const {
    if (!isValid()) throw std::invalid_argument("not a valid sync target");
    Json object = Json::object();
    switch (kind) {
        case SyncTargetKind::none: object["kind"] = "none"; break;
        case SyncTargetKind::server:
            object["kind"] = serverKind;
            object["url"] = url;
            object["user"] = user;
            break;
        case SyncTargetKind::folder:
            object["kind"] = folderKind;
            object["path"] = folder.string();
            break;
    }
    return object;
}

SyncTarget SyncTargetSettings::target() const {
    std::optional<Json> stored = defaults_.value(SyncTarget::settingsKey);
    return stored ? SyncTarget::fromJSON(*stored) : SyncTarget();
}

std::optional<std::string> SyncTargetSettings::password() const { return password(target()); }

std::optional<std::string> SyncTargetSettings::password(const SyncTarget& target) const {
    if (target.kind != SyncTargetKind::server) return std::nullopt;
    return secrets_.lookup(target.secretKey());
}

Subscription SyncTargetSettings::observe(Executor& executor, std::function<void()> changed) const {
    // `changed` is passed to both registrations, so it is not moved. The pair is shared with the
    // returned Subscription's callback, which ends both together.
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(
        defaults_.observe(std::string(SyncTarget::settingsKey), executor, changed),
        defaults_.observe(std::string(SyncTarget::passwordRevisionKey), executor, changed));
    return Subscription([both] {
        both->first.reset();
        both->second.reset();
    });
}

void SyncTargetSettings::setTarget(const SyncTarget& next, std::optional<std::string> password) {
    if (!next.isValid()) throw std::invalid_argument("not a valid sync target");
    // Read before the settings are written, since afterwards target() would return the new target.
    const SyncTarget previous = target();
    const bool server = next.kind == SyncTargetKind::server;
    // The secret key is the URL and user name together, so the same URL with another user counts
    // as a different server.
    const bool sameServer =
        previous.kind == SyncTargetKind::server && server && previous.secretKey() == next.secretKey();
    // Stored before the settings change, so whoever reacts to the new target can already find its
    // password. If this throws, the settings are untouched.
    if (server && password) secrets_.store(next.secretKey(), *password);
    try {
        if (next.kind == SyncTargetKind::none) {
            defaults_.remove(SyncTarget::settingsKey);
        } else {
            defaults_.set(SyncTarget::settingsKey, next.toJSON());
        }
    } catch (...) {
        // The settings still name the previous target: the secret stored for a new one goes.
        if (server && password && !sameServer) secrets_.clear(next.secretKey());
        // Leaving here skips the clearing below, so a different previous server keeps its password
        // along with its place in the settings.
        throw;
    }
    if (sameServer && password) {
        try {
            // The target's own setting stays equal when only the password changes, so this count
            // is what observers notice. An absent or non-numeric value counts as 0 and becomes 1;
            // 4 becomes 5.
            defaults_.update(SyncTarget::passwordRevisionKey, [](std::optional<Json> current) -> std::optional<Json> {
                const double revision = current && current->is_number() ? current->get<double>() : 0;
                return Json(revision + 1);
            });
        } catch (const std::exception&) {
            // The password is stored; a running sync only sees it at its next start.
            log::caught(syncLog, log::Level::info, "A new password could not be announced",
                        {log::operation("setTarget")});
        }
    }
    // Runs last, once the settings no longer name the old server, and also applies when the new
    // target is a folder or none.
    if (previous.kind == SyncTargetKind::server && !sameServer) {
        try {
            secrets_.clear(previous.secretKey());
        } catch (const SecretError&) {
            // The new target stands; the old password stays behind in the keyring.
            log::info(syncLog, "The previous sync server's password could not be removed",
                      {log::operation("setTarget"), log::error(std::current_exception())});
        }
    }
}

}  // namespace quillary::cloud_sync
