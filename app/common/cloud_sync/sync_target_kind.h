#pragma once

#include <cstdint>

namespace quillary::cloud_sync {

// Where the library syncs: nowhere chosen yet, a WebDAV server, or a local folder (which a
// file-sync tool or a network share may carry to other devices).
enum class SyncTargetKind : std::uint8_t { none, server, folder };

}  // namespace quillary::cloud_sync
