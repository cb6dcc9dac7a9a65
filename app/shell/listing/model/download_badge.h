#pragma once

// The cloud badge of an entry whose books' files are not on this device: the model (which books
// are missing, whether the badge is shown and enabled, its look in the grid and the list, what
// pressing it does); the button, which follows the store's observed sets by itself, is
// view/download_badge_view.h. The badge keeps no state: it is computed again whenever the store
// or the listing tells of a change. Main thread only.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/listing/model/book_entry.h"
#include "base/uuid.h"

namespace quillary::shell {

class BookListing;

// The entry's book ids, in entry order, whose file is not on this device.
std::vector<UUID> missingBookIDs(const BookEntry& entry, const std::set<UUID>& unavailableBookIDs);

enum class DownloadBadgeState {
    none,     // nothing missing: no badge
    ready,    // enabled
    waiting,  // every missing book's download is being removed: disabled
    off,      // selecting, or sync not enabled: disabled
};
DownloadBadgeState downloadBadgeState(const std::vector<UUID>& missing, bool selecting, bool syncEnabled,
                                      const std::set<UUID>& removingDownloadIDs);

// The badge's label, inside out: the symbol in a font, in the secondary style, with space around
// it, on a circle of the window's material with a shadow, lifted above the frame's bottom, in a
// frame whose whole rectangle takes the press.
struct DownloadBadgeLook {
    std::string symbol = "icloud.and.arrow.down";
    std::string font;        // "subheadline" (grid) or "caption2" (list)
    double symbolSize = 15;  // points: the font's size
    double inset = 6;        // points around the symbol
    double shadowOpacity = 0.18;
    double shadowRadius = 2;
    double shadowX = 0;
    double shadowY = 1;
    double spaceBelow = 8;   // points between the circle and the frame's bottom
    double frameWidth = 44;
    double frameHeight = 44;

    friend bool operator==(const DownloadBadgeLook&, const DownloadBadgeLook&) = default;
};
// The thumbnail grid's look, or the list's (showsCovers off), smaller.
DownloadBadgeLook downloadBadge(bool showsCovers);
DownloadBadgeLook downloadBadge(const BookListing& listing);

// The button, when the entry has a missing book.
struct DownloadButton {
    std::vector<UUID> missing;  // in entry order
    DownloadBadgeState state = DownloadBadgeState::ready;
    bool enabled = false;
    std::string accessibilityLabel;  // "Download File"
    std::string identifier;          // "bookDownload-" + the entry id in upper case
    DownloadBadgeLook label;

    friend bool operator==(const DownloadButton&, const DownloadButton&) = default;
};
std::optional<DownloadButton> downloadButton(const BookListing& listing, const BookEntry& entry);

// The button's action: one task on the main executor per missing id, in order, each awaiting the
// store's download request; nobody waits for them and no listing state changes.
void downloadEntry(const std::vector<UUID>& missing, BookListing& listing);

}  // namespace quillary::shell
