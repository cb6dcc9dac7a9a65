#pragma once

// The cloud badge's button over its model (model/download_badge.h). Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "app/shell/listing/model/download_badge.h"
#include "base/async/property.h"

namespace quillary::shell {

class EntryActivationArea;

// The badge button of one entry, named "bookDownload-" + the entry id in upper case: hidden while
// nothing is missing, disabled unless ready. It watches the store's unavailable and removing sets,
// the sync switch and the listing's changes (selection mode); it stops reading the listing once
// the listing is gone.
class DownloadBadgeButton : public Gtk::Button {
public:
    DownloadBadgeButton(BookListing& listing, BookEntry entry);
    ~DownloadBadgeButton() override;

    // Reads the model again.
    void update();
    const std::optional<DownloadButton>& shown() const { return shown_; }

private:
    void applyLook(const DownloadBadgeLook& look);

    BookListing* listing_;
    std::weak_ptr<const bool> listingAlive_;
    BookEntry entry_;
    std::optional<DownloadButton> shown_;
    std::optional<DownloadBadgeLook> look_;
    Gtk::Box* circle_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

// The badge over a cell's shape: the area's lowest overlay (under the cell's marks), its bottom
// centre on the bottom centre of the shape's cover (a card's cover frame, else the first cover
// drawn inside the shape, else the shape's own bottom and centre). The badge is made once a book of
// the entry is missing; until then only the store's unavailable set is watched. The watch lives as
// long as the area.
void attachDownloadBadge(BookListing& listing, const BookEntry& entry, EntryActivationArea& area);

}  // namespace quillary::shell
