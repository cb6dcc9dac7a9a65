/*
 * Builds the sync controller's error so that what() gives the kind's name, such as "storeGone",
 * beside kind() itself.
 */
#include "app/cloud_sync/cloud_sync_error.h"

namespace quillary::cloud_sync {

namespace {

const char* kindName(CloudSyncError::Kind kind) {
    switch (kind) {
        case CloudSyncError::Kind::storeGone: return "storeGone";
    }
    return "unknown";
}

}  // namespace

CloudSyncError::CloudSyncError(Kind kind) : std::runtime_error(kindName(kind)), kind_(kind) {}

}  // namespace quillary::cloud_sync
