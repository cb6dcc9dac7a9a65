#pragma once

// The state of sync the library shows. Sync problems are states, not errors.

#include <cstdint>
#include <string_view>

#include "app/common/cloud_sync/sync_target_kind.h"

namespace quillary::cloud_sync {

enum class CloudSyncStatus : std::uint8_t {
    off,
    checking,
    syncing,
    current,
    waiting,
    unavailable,
    differentAccount,
    storageError,
    quotaExceeded,
    configurationError,
    newerVersion,
    cloudReset,
    cloudErased,
    environmentChange,
};

// The sentence shown for the status, speaking of the sync server or the sync folder by the kind
// of the person's sync target (English; the key of its translations, looked up where it is
// shown). Without a target the texts speak of a server, except `unavailable`, which asks the
// person to choose one.
std::string_view statusText(CloudSyncStatus status, SyncTargetKind kind);

}  // namespace quillary::cloud_sync
