#include "app/shell/listing/view/cover_flow_body.h"

#include <utility>

#include <glibmm/main.h>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/view/flow_caption_view.h"

namespace quillary::shell {

namespace {

// What makes a new gallery: everything it is given but the centre and the caption.
bool sameGallery(const CoverFlowValues& shown, const CoverFlowValues& next) {
    return shown.identity == next.identity && shown.itemsBuild == next.itemsBuild && shown.selected == next.selected &&
           shown.takesFocus == next.takesFocus && shown.coverGeneration == next.coverGeneration;
}

}  // namespace

CoverFlowBody::CoverFlowBody(BookListing& listing, CoverFlowFactory gallery)
    : Gtk::Box(Gtk::Orientation::VERTICAL), listing_(listing), factory_(std::move(gallery)) {
    set_name("coverFlowBody");
    set_vexpand(true);
    set_hexpand(true);
    // The gallery moved its centre.
    centredSubscription_ = centered_.observe([this](const std::optional<UUID>& id) { centreMoved(id); });
}

CoverFlowBody::~CoverFlowBody() {
    // GTK takes the children down itself; the gallery's binding ends with the gallery.
    *alive_ = false;
    centredSubscription_.reset();
    gallery_ = nullptr;
    captionPlace_ = nullptr;
    caption_ = nullptr;
}

void CoverFlowBody::clear() {
    caption_ = nullptr;
    captionPlace_ = nullptr;
    captionEntryID_.reset();
    shownCaption_.reset();
    shownValues_.reset();
    itemIDs_.clear();
    if (gallery_) {
        Gtk::Widget* old = gallery_;
        gallery_ = nullptr;
        remove(*old);
    }
}

std::vector<UUID> CoverFlowBody::itemIDs() const { return itemIDs_; }

void CoverFlowBody::refresh() {
    CoverFlowValues values = coverFlowValues(listing_, false);
    if (!gallery_ || !shownValues_ || !sameGallery(*shownValues_, values)) {
        clear();
        CoverFlowInput input;
        input.items = listing_.flowItems();
        for (const CoverFlowItem& item : input.items) itemIDs_.push_back(item.id);
        input.worker = &listing_.library().worker();
        input.coverGeneration = values.coverGeneration;
        input.selected = values.selected;
        input.takesFocus = values.takesFocus;
        input.centered = &centered_;
        // After the gallery's own click has ended: activating may open a stack, which makes a new gallery.
        input.activate = [this, alive = std::weak_ptr<bool>(alive_)](const UUID& id) {
            Glib::signal_idle().connect_once([this, alive, id] {
                if (const auto living = alive.lock(); !living || !*living) return;
                activateFlowEntry(id, listing_);
            });
        };
        // The place is made even while no entry is centred: the gallery centres one as it scrolls.
        captionPlace_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        captionPlace_->set_name("flowCaptionPlace");
        input.caption = captionPlace_;
        input.position = values.position;
        input.nearest = values.nearest;
        updating_ = true;
        centered_.set(values.centered);
        updating_ = false;
        gallery_ = factory_ ? factory_(std::move(input)) : nullptr;
        ++galleriesMade_;
        if (gallery_) {
            gallery_->set_vexpand(true);
            append(*gallery_);
        }
    } else if (centered_.get() != values.centered) {
        // The centred entry left the listing: the entry at its index takes the centre.
        updating_ = true;
        centered_.set(values.centered);
        updating_ = false;
    }
    showCaption(values.caption);
    shownValues_ = std::move(values);
}

void CoverFlowBody::centreMoved(const std::optional<UUID>& id) {
    if (updating_) return;
    flowCenterBindingSet(id, listing_);
    showCaption(flowCenterEntry(listing_));
}

void CoverFlowBody::showCaption(const std::optional<BookEntry>& entry) {
    if (!captionPlace_) return;
    std::optional<FlowCaption> next;
    if (entry) next = flowCaption(listing_, *entry);
    const std::optional<UUID> nextID = entry ? std::optional<UUID>(entry->id) : std::nullopt;
    if (caption_ && nextID == captionEntryID_ && next == shownCaption_) return;
    if (caption_) {
        captionPlace_->remove(*caption_);
        caption_ = nullptr;
    }
    captionEntryID_ = nextID;
    shownCaption_ = next;
    if (!entry) return;
    caption_ = Gtk::make_managed<FlowCaptionView>(listing_, *entry, BookOptionsContext{menuViews, alive_});
    captionPlace_->append(*caption_);
}

}  // namespace quillary::shell
