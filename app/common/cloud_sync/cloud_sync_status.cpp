#include "app/common/cloud_sync/cloud_sync_status.h"

#include <array>

namespace quillary::cloud_sync {

std::string_view statusText(CloudSyncStatus status) {
    static constexpr std::array<std::string_view, 14> texts = {
        "iCloud sync is off.",
        "Checking iCloud\u2026",
        "Syncing books and files\u2026",
        "Up to date.",
        "Waiting for iCloud. You can keep using your books offline.",
        "iCloud is unavailable. Sign in to iCloud to sync.",
        "This library belongs to another iCloud account. Sign in with that account to resume sync.",
        "Sync could not save data on this device. Check available storage and try again.",
        "iCloud storage is full. Free some space to resume sync. Downloaded books remain available.",
        "iCloud sync is unavailable in this build.",
        "Update Quillary to sync this library. Your local books are available.",
        "iCloud data was removed. Local books are kept. Turn sync on again to upload them.",
        "iCloud data was erased. Books on this device are kept, and sync is off on all your devices.",
        "Some books are only in the previous iCloud environment. Download them in the previous app before "
        "enabling sync here.",
    };
    return texts[static_cast<std::size_t>(status)];
}

}  // namespace quillary::cloud_sync
