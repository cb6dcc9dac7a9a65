/*
 * Picks the sentence for a sync status from a fixed table with one row per status and one column
 * per kind of target. The status value is the row index, and the target kind then selects the
 * column. One combination, `unavailable` without a target, is answered before the table is read.
 * The returned views point at string literals, so callers may keep them.
 */
#include "app/common/cloud_sync/cloud_sync_status.h"

#include <array>

namespace quillary::cloud_sync {

namespace {

// One row of the table. Both columns are filled even where the wording is the same, so the lookup
// needs no fallback.
struct StatusTexts {
    std::string_view server;
    std::string_view folder;
};

}  // namespace

std::string_view statusText(CloudSyncStatus status, SyncTargetKind kind) {
    // Rows follow the declaration order of CloudSyncStatus: `waiting` is 4 and reads the fifth
    // row. A new status needs its row at the same position and a larger array size. A row left out
    // at the end would still compile and give an empty sentence.
    static constexpr std::array<StatusTexts, 14> texts = {{
        {"Cloud sync is off.", "Cloud sync is off."},
        {"Checking the sync server\u2026", "Checking the sync folder\u2026"},
        {"Syncing books and files\u2026", "Syncing books and files\u2026"},
        {"Up to date.", "Up to date."},
        {"Waiting for the sync server. You can keep using your books offline.",
         "Waiting for the sync folder. You can keep using your books offline."},
        {"The sync server cannot be reached or refused the user name and password. Check them in the sync settings.",
         "The sync folder cannot be reached. Make sure it is available to sync."},
        {"This library was synced with another sync server. Choose that server again, or use this one for the "
         "library, to resume sync.",
         "This library was synced with another sync folder. Choose that folder again, or use this one for the "
         "library, to resume sync."},
        {"Sync could not save data on this device. Check available storage and try again.",
         "Sync could not save data on this device. Check available storage and try again."},
        {"The sync server is full. Free some space to resume sync. Downloaded books remain available.",
         "The disk of the sync folder is full. Free some space to resume sync. Downloaded books remain available."},
        {"Cloud sync is unavailable in this build.", "Cloud sync is unavailable in this build."},
        {"Update Quillary to sync this library. Your local books are available.",
         "Update Quillary to sync this library. Your local books are available."},
        {"The library's data on the sync server was removed. Local books are kept. Turn sync on again to upload "
         "them.",
         "The library's data in the sync folder was removed. Local books are kept. Turn sync on again to upload "
         "them."},
        {"The library's data was erased from the sync server. Books on this device are kept, and sync is off on all "
         "your devices.",
         "The library's data was erased from the sync folder. Books on this device are kept, and sync is off on all "
         "your devices."},
        {"Some books are only in the previous sync environment. Download them in the previous app before enabling "
         "sync here.",
         "Some books are only in the previous sync environment. Download them in the previous app before enabling "
         "sync here."},
    }};
    // This has to come before the lookup, because the server column for `unavailable` talks about
    // a user name and password that nobody has entered yet.
    if (kind == SyncTargetKind::none && status == CloudSyncStatus::unavailable)
        return "Choose a sync server or folder in the sync settings to sync.";
    const StatusTexts& entry = texts[static_cast<std::size_t>(status)];
    // `none` shares the server column with `server`.
    return kind == SyncTargetKind::folder ? entry.folder : entry.server;
}

}  // namespace quillary::cloud_sync
