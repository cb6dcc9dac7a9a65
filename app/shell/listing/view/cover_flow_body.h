#pragma once

// The entries of the flow style: the gallery, fed with the listing's values, and the caption of
// the centred entry under it. A new gallery, started at the centred entry, is made whenever the
// open stack changes, and whenever its items, selection, focus or cover generation change (a
// gallery is made for one set of values); the caption follows the centre without a new gallery.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtkmm/box.h>

#include "app/shell/listing/model/cover_flow_feed.h"
#include "app/shell/listing/model/cover_flow_item.h"
#include "app/shell/listing/model/flow_caption.h"
#include "app/shell/listing/view/flow_caption_view.h"
#include "base/async/property.h"

namespace quillary::shell {

class BookListing;

using CoverFlowFactory = std::function<Gtk::Widget*(CoverFlowInput)>;

class CoverFlowBody : public Gtk::Box {
public:
    // `gallery` makes the gallery (none when empty: the application fills the slot).
    CoverFlowBody(BookListing& listing, CoverFlowFactory gallery);
    ~CoverFlowBody() override;

    // What the caption's "Book Options" menu may show.
    EntryMenuViews menuViews;

    // Shows the listing again.
    void refresh();
    // Drops the gallery (while another style is shown).
    void clear();

    Gtk::Widget* gallery() const { return gallery_; }
    // How many galleries were made so far.
    int galleriesMade() const { return galleriesMade_; }
    // The item ids of the gallery shown, in order.
    std::vector<UUID> itemIDs() const;
    FlowCaptionView* caption() const { return caption_; }

private:
    void showCaption(const std::optional<BookEntry>& entry);
    void centreMoved(const std::optional<UUID>& id);

    BookListing& listing_;
    CoverFlowFactory factory_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    quillary::Property<std::optional<UUID>> centered_;
    Subscription centredSubscription_;
    bool updating_ = false;

    Gtk::Widget* gallery_ = nullptr;
    int galleriesMade_ = 0;
    std::optional<CoverFlowValues> shownValues_;  // the gallery's values, without its items
    std::vector<UUID> itemIDs_;
    Gtk::Box* captionPlace_ = nullptr;            // the caption's place in the gallery shown
    FlowCaptionView* caption_ = nullptr;
    std::optional<UUID> captionEntryID_;
    std::optional<FlowCaption> shownCaption_;
};

}  // namespace quillary::shell
