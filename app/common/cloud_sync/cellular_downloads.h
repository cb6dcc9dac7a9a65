#pragma once

// Originals that wait for, or have, the person's answer to downloading over mobile data, and
// the kind of network the device is on. Main thread only; views observe the four properties.
// The network notifies only when it changes; every change of a map notifies, even one that
// leaves it as it was.

#include <cstdint>
#include <map>

#include "base/async/property.h"
#include "base/uuid.h"
#include "core/sync_state/sync_records.h"

namespace quillary::cloud_sync {

class CellularDownloads {
public:
    enum class Network : std::uint8_t { unknown, wifi, cellular };
    // Book id → the asset asked about; an answer holds only for that exact asset.
    using Assets = std::map<UUID, catalog::SyncAsset>;

    CellularDownloads() = default;
    CellularDownloads(const CellularDownloads&) = delete;
    CellularDownloads& operator=(const CellularDownloads&) = delete;

    Property<Network> network{Network::unknown, Notify::skipsEqual};
    Property<Assets> pending{{}, Notify::always};
    Property<Assets> approved{{}, Notify::always};
    Property<Assets> declined{{}, Notify::always};

    // The person asked for the book again: a "Wait for Wi-Fi" answer no longer holds.
    void clearDeclined(const UUID& bookID);
    // The book's file is here: every answer and question about it goes.
    void forget(const UUID& bookID);
};

}  // namespace quillary::cloud_sync
