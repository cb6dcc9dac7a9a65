#pragma once

// Originals that wait for, or have, the person's answer to downloading over mobile data, and
// the kind of network the device is on. Main thread only; views observe the four properties.
// The network notifies only when it changes; every change of a map notifies, even one that
// leaves it as it was.

#include <cstdint>
#include <map>
#include <optional>

#include "base/async/property.h"
#include "base/uuid.h"
#include "core/sync_state/sync_records.h"
#include "platform/network/path_monitor.h"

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

    // The kind a path report stands for: none for an unsatisfied path (the last kind holds),
    // cellular for a path over mobile data or an expensive one, Wi-Fi otherwise.
    static std::optional<Network> networkOf(const NetworkPath& path);

    // Originals below this size never need an answer.
    static constexpr std::uint64_t smallOriginalLimit = 196'608;

    // The asset may travel over mobile data: it is small, or approved as it is. Changes nothing.
    bool allowsCellular(const UUID& bookID, const catalog::SyncAsset& asset) const;
    // Whether the download of the asset may go on now. On mobile data an asset that is neither
    // allowed nor declined as it is waits in `pending` for the person's answer; before the first
    // network report nothing is recorded.
    bool shouldDownload(const UUID& bookID, const catalog::SyncAsset& asset);
    // Wi-Fi empties `pending`, also when it was Wi-Fi already; the answers stay.
    void setNetwork(Network kind);
    // The person's answer for every waiting original: approve moves them to `approved` (and out
    // of `declined`), decline to `declined` (an older approval stays).
    void resolvePending(bool approve);
    // Sync stopped: every map emptied (approved, declined, pending), the network unknown again.
    void reset();

    // The person asked for the book again: a "Wait for Wi-Fi" answer no longer holds.
    void clearDeclined(const UUID& bookID);
    // The book's file is here: every answer and question about it goes.
    void forget(const UUID& bookID);
};

}  // namespace quillary::cloud_sync
