#include "app/common/cloud_sync/cellular_downloads.h"

namespace quillary::cloud_sync {

std::optional<CellularDownloads::Network> CellularDownloads::networkOf(const NetworkPath& path) {
    if (!path.satisfied) return std::nullopt;
    return path.usesCellular || path.isExpensive ? Network::cellular : Network::wifi;
}

bool CellularDownloads::allowsCellular(const UUID& bookID, const catalog::SyncAsset& asset) const {
    // A negative size read as unsigned is huge: it needs an answer like any large original.
    if (static_cast<std::uint64_t>(asset.size) < smallOriginalLimit) return true;
    auto found = approved.get().find(bookID);
    return found != approved.get().end() && found->second == asset;
}

bool CellularDownloads::shouldDownload(const UUID& bookID, const catalog::SyncAsset& asset) {
    if (allowsCellular(bookID, asset)) return true;
    switch (network.get()) {
        case Network::wifi: return true;
        case Network::unknown: return false;
        case Network::cellular: break;
    }
    auto found = declined.get().find(bookID);
    if (found != declined.get().end() && found->second == asset) return false;
    pending.modify([&](Assets& assets) { assets.insert_or_assign(bookID, asset); });
    return false;
}

void CellularDownloads::setNetwork(Network kind) {
    network = kind;
    if (kind == Network::wifi) pending.modify([](Assets& assets) { assets.clear(); });
}

void CellularDownloads::resolvePending(bool approve) {
    Assets taken = pending.get();
    pending.modify([](Assets& assets) { assets.clear(); });
    // Entries, not structured bindings: clang 14 cannot capture a binding in a lambda.
    for (const auto& entry : taken) {
        if (approve) {
            approved.modify([&](Assets& assets) { assets.insert_or_assign(entry.first, entry.second); });
            declined.modify([&](Assets& assets) { assets.erase(entry.first); });
        } else {
            declined.modify([&](Assets& assets) { assets.insert_or_assign(entry.first, entry.second); });
        }
    }
}

void CellularDownloads::reset() {
    approved.modify([](Assets& assets) { assets.clear(); });
    declined.modify([](Assets& assets) { assets.clear(); });
    pending.modify([](Assets& assets) { assets.clear(); });
    network = Network::unknown;
}

void CellularDownloads::clearDeclined(const UUID& bookID) {
    declined.modify([&](Assets& assets) { assets.erase(bookID); });
}

void CellularDownloads::forget(const UUID& bookID) {
    approved.modify([&](Assets& assets) { assets.erase(bookID); });
    declined.modify([&](Assets& assets) { assets.erase(bookID); });
    pending.modify([&](Assets& assets) { assets.erase(bookID); });
}

}  // namespace quillary::cloud_sync
