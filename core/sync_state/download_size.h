#pragma once

// How much a download of books left in the cloud would bring in, and the cheap stamp that
// tells when that total must be computed again.

#include <cstdint>
#include <map>
#include <optional>

#include "base/uuid.h"
#include "core/sync_state/sync_records.h"

namespace quillary::catalog {

struct DownloadSize {
    std::int64_t bytes = 0;         // the sum of the known sizes, held at the largest 64-bit value
    std::int64_t unknownCount = 0;  // books without a usable size

    friend bool operator==(const DownloadSize&, const DownloadSize&) = default;
};

// Changes whenever an asset value of one of the books is written or received or its document
// is deleted; while it stays equal, a total computed for it stays right.
struct DownloadSizeStamp {
    struct Mark {
        std::optional<SyncClock> asset;  // clock of the "asset" value; absent without document or field
        bool deleted = false;            // the book's document has a tombstone

        friend bool operator==(const Mark&, const Mark&) = default;
    };

    std::map<UUID, Mark> marks;

    friend bool operator==(const DownloadSizeStamp&, const DownloadSizeStamp&) = default;
};

}  // namespace quillary::catalog
