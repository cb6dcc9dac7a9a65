#pragma once

// The state of sync the library shows. Sync problems are states, not errors.

#include <cstdint>
#include <string_view>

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

// The sentence shown for the status (English; the key of its translations).
std::string_view statusText(CloudSyncStatus status);

}  // namespace quillary::cloud_sync
