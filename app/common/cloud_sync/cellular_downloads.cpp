#include "app/common/cloud_sync/cellular_downloads.h"

namespace quillary::cloud_sync {

void CellularDownloads::clearDeclined(const UUID& bookID) {
    declined.modify([&](Assets& assets) { assets.erase(bookID); });
}

void CellularDownloads::forget(const UUID& bookID) {
    approved.modify([&](Assets& assets) { assets.erase(bookID); });
    declined.modify([&](Assets& assets) { assets.erase(bookID); });
    pending.modify([&](Assets& assets) { assets.erase(bookID); });
}

}  // namespace quillary::cloud_sync
