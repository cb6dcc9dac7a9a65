/*
 * Decides whether an entry gets a download button and in which state, and starts the downloads.
 * downloadButton gathers those of the entry's books that the store lists as unavailable, then
 * derives the state from them, the selection mode, cloud sync and the removals in progress. The
 * ids it puts in `missing` are a snapshot in the entry's book order, in the form downloadEntry
 * takes.
 */
#include "app/shell/listing/model/download_badge.h"

#include <algorithm>
#include <utility>

#include "app/library_store/library_store.h"
#include "app/shell/listing/model/book_listing.h"
#include "base/async/task_handle.h"
#include "platform/ui/model/texts.h"

namespace quillary::shell {

std::vector<UUID> missingBookIDs(const BookEntry& entry, const std::set<UUID>& unavailableBookIDs) {
    std::vector<UUID> missing;
    if (unavailableBookIDs.empty()) return missing;
    for (const catalog::Book& book : entry.books) {
        if (unavailableBookIDs.contains(book.id)) missing.push_back(book.id);
    }
    return missing;
}

DownloadBadgeState downloadBadgeState(const std::vector<UUID>& missing, bool selecting, bool syncEnabled,
                                      const std::set<UUID>& removingDownloadIDs) {
    // Has to come first: all_of is true for an empty range, so an entry with nothing missing would
    // otherwise count as waiting.
    if (missing.empty()) return DownloadBadgeState::none;
    const bool allRemoving =
        std::ranges::all_of(missing, [&](const UUID& id) { return removingDownloadIDs.contains(id); });
    // Takes precedence over selecting and sync. With books a and b missing, removing both gives
    // `waiting` even while selecting; removing only a falls through to `off` or `ready`.
    if (allRemoving) return DownloadBadgeState::waiting;
    if (selecting || !syncEnabled) return DownloadBadgeState::off;
    return DownloadBadgeState::ready;
}

DownloadBadgeLook downloadBadge(bool showsCovers) {
    DownloadBadgeLook look;
    if (showsCovers) {
        look.font = "subheadline";
        look.symbolSize = 15;
        look.inset = 6;
        look.spaceBelow = 8;
    } else {
        look.font = "caption2";
        look.symbolSize = 11;
        look.inset = 4;
        look.spaceBelow = 3;
    }
    return look;
}

DownloadBadgeLook downloadBadge(const BookListing& listing) { return downloadBadge(listing.showsCovers); }

std::optional<DownloadButton> downloadButton(const BookListing& listing, const BookEntry& entry) {
    library_store::LibraryStore& store = listing.library();
    std::vector<UUID> missing = missingBookIDs(entry, store.unavailableBookIDs().get());
    if (missing.empty()) return std::nullopt;
    DownloadButton button;
    button.state =
        downloadBadgeState(missing, listing.selecting, store.isCloudSyncEnabled(), store.removingDownloadIDs().get());
    button.enabled = button.state == DownloadBadgeState::ready;
    // Moved only now, since the state above is worked out from the same vector.
    button.missing = std::move(missing);
    button.accessibilityLabel = ui::text("Download File");
    button.identifier = "bookDownload-" + entry.id.uuidString();
    button.label = downloadBadge(listing);
    return button;
}

void downloadEntry(const std::vector<UUID>& missing, BookListing& listing) {
    library_store::LibraryStore& store = listing.library();
    // Each book gets its own task, and the loop does not wait for one before spawning the next.
    for (const UUID& id : missing) spawn(store.mainExecutor(), store.requestDownload(id));
}

}  // namespace quillary::shell
