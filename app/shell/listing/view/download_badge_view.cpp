/*
 * Puts a download button over the cover of an entry whose books are not all available locally. An
 * attachment, kept by the entry's activation area, checks the store's unavailable set and watches
 * it until a book of the entry is missing; then it creates the button, gives the area a function
 * that places it, and stops watching. From there the button follows the store and the listing
 * itself, changing its look, sensitivity and visibility. Both hold the listing by plain pointer
 * beside a weak lifetime token, which they test before using the pointer in later callbacks.
 */
#include "app/shell/listing/view/download_badge_view.h"

#include <algorithm>
#include <cmath>

#include <graphene.h>
#include <gtkmm/image.h>

#include "app/library_store/library_store.h"
#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/shell/listing/view/listing_cells.h"
#include "app/widgets/book_card.h"
#include "app/widgets/book_cover.h"
#include "app/widgets/control_styles.h"
#include "base/async/task_handle.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 12.5 becomes 13.
int badgePoints(double value) { return static_cast<int>(std::lround(value)); }

// The circle of the window's material under the symbol, and a button without a frame of its own.
void installDownloadBadgeStyle() {
    // One flag shared by all badges, so that the style is installed for the display and not per
    // button. The rules strip the button's own padding and minimum size, leaving its size to the
    // request made in applyLook().
    static bool installed = false;
    ui::installDisplayStyle(installed,
                            "button.download-badge { padding: 0; margin: 0; min-width: 0; min-height: 0;"
                            " background: none; box-shadow: none; border: none; }"
                            " .download-badge-circle { border-radius: 9999px;"
                            " background-color: alpha(@window_bg_color, 0.92);"
                            " color: alpha(@window_fg_color, 0.55); }"
                            " .download-badge-circle.grid { box-shadow: 0 1px 2px rgba(0, 0, 0, 0.18); }"
                            " .download-badge-circle.list { box-shadow: 0 1px 2px rgba(0, 0, 0, 0.18); }"
                            " button.download-badge:disabled .download-badge-circle { opacity: 0.5; }");
}

// The bottom centre of the cell's cover, in the cell's coordinates.
struct CoverAnchor {
    double center = 0;
    double bottom = 0;
};

// Searches depth first and tests a widget before its children, so a card is found before a cover
// nested inside it. Returns null if the tree has none of the three kinds.
Gtk::Widget* firstCoverIn(Gtk::Widget& root) {
    if (dynamic_cast<BookCard*>(&root) || dynamic_cast<StackedCovers*>(&root) || dynamic_cast<BookCover*>(&root)) {
        return &root;
    }
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = firstCoverIn(*child)) return found;
    }
    return nullptr;
}

// Without a cover, or when its bounds cannot be expressed in the cell's coordinates, the cell
// itself stands in: a cell of 100 by 150 gives centre 50 and bottom 150. A plain cover at (10, 5)
// sized 80 by 120 gives centre 50 and bottom 125.
CoverAnchor coverAnchorOf(Gtk::Widget& cell) {
    Gtk::Widget* cover = firstCoverIn(cell);
    if (!cover) return {cell.get_width() / 2.0, static_cast<double>(cell.get_height())};
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(cover->gobj(), cell.gobj(), &bounds)) {
        return {cell.get_width() / 2.0, static_cast<double>(cell.get_height())};
    }
    if (auto* card = dynamic_cast<BookCard*>(cover)) {
        // The card's own guides: the cover frame, whatever the text below it.
        return {bounds.origin.x + shell::coverCenter(*card), bounds.origin.y + shell::coverBottom(*card)};
    }
    return {bounds.origin.x + bounds.size.width / 2.0, bounds.origin.y + bounds.size.height};
}

}  // namespace

DownloadBadgeButton::DownloadBadgeButton(BookListing& listing, BookEntry entry)
    : listing_(&listing), listingAlive_(listing.lifetime()), entry_(std::move(entry)) {
    installDownloadBadgeStyle();
    set_name("bookDownload-" + entry_.id.uuidString());
    set_has_frame(false);
    add_css_class("download-badge");
    // A click on the badge leaves the keyboard focus where it was.
    set_focus_on_click(false);
    circle_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    circle_->add_css_class("download-badge-circle");
    circle_->set_halign(Gtk::Align::CENTER);
    circle_->set_valign(Gtk::Align::END);
    // The circle is decoration: the pointer passes through it to the button, which gets the click.
    circle_->set_can_target(false);
    set_child(*circle_);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Download File").c_str(), -1);

    // Tests everything again at the click, since the listing may have ended after the last update.
    // What is downloaded is the missing set computed by that update.
    signal_clicked().connect([this] {
        if (!listingAlive_.lock() || !shown_ || !shown_->enabled) return;
        downloadEntry(shown_->missing, *listing_);
    });

    // Each of these sources can change whether the badge shows or is enabled, and all lead to the
    // same full recomputation, so the order in which they report does not matter.
    library_store::LibraryStore& store = listing.library();
    const auto follow = [this](const auto&) { update(); };
    subscriptions_.push_back(store.unavailableBookIDs().observe(follow));
    subscriptions_.push_back(store.removingDownloadIDs().observe(follow));
    subscriptions_.push_back(store.cloudScopeBlocked().observe(follow));
    subscriptions_.push_back(store.observeCatalog(follow));  // the sync switch
    subscriptions_.push_back(listing.changes.observe(follow));  // selection mode
    update();
}

// Ends the observations first, because their callbacks use this object and must not run while its
// members are being destroyed.
DownloadBadgeButton::~DownloadBadgeButton() { subscriptions_.clear(); }

void DownloadBadgeButton::update() {
    // With the listing gone the badge keeps its last look and stops following; the click handler's
    // own lifetime test keeps it from acting.
    if (!listingAlive_.lock()) {
        subscriptions_.clear();
        return;
    }
    std::optional<DownloadButton> next = downloadButton(*listing_, entry_);
    // An unchanged value needs no work once a look has been applied. The test of `look_` matters
    // on the first run: if no badge is due, both values are empty and equal, yet the button still
    // has to be hidden below.
    if (next == shown_ && look_) return;
    shown_ = std::move(next);
    set_visible(shown_.has_value());
    if (!shown_) return;
    set_sensitive(shown_->enabled);
    // The look survives hiding, so a badge that returns with the same look is shown again without
    // rebuilding its symbol.
    if (look_ != shown_->label) applyLook(shown_->label);
}

// Replaces the symbol and takes over all measures of the look. The font name decides between the
// grid and list classes; the other class is removed first, as a badge may switch from one to the
// other. The size request becomes the least size the placing function measures.
void DownloadBadgeButton::applyLook(const DownloadBadgeLook& look) {
    look_ = look;
    while (Gtk::Widget* child = circle_->get_first_child()) circle_->remove(*child);
    Gtk::Image* symbol = makeSymbolImage(look.symbol, badgePoints(look.symbolSize));
    symbol->set_margin(badgePoints(look.inset));
    circle_->append(*symbol);
    circle_->set_margin_bottom(badgePoints(look.spaceBelow));
    const bool grid = look.font == "subheadline";
    circle_->remove_css_class(grid ? "list" : "grid");
    circle_->add_css_class(grid ? "grid" : "list");
    set_size_request(badgePoints(look.frameWidth), badgePoints(look.frameHeight));
}

namespace {

// Waits for a book of the entry to go missing, then puts the badge over the area's shape.
class DownloadBadgeAttachment {
public:
    DownloadBadgeAttachment(BookListing& listing, BookEntry entry, EntryActivationArea& area)
        : listing_(&listing), listingAlive_(listing.lifetime()), entry_(std::move(entry)), area_(&area) {}

    // The badge now if a book is missing, else a watch of the store's unavailable set.
    void start() {
        // Tries at once and watches only if that gave no badge, so an entry already missing a book
        // needs no subscription.
        attachWhenMissing();
        if (!badge_)
            watching_ = listing_->library().unavailableBookIDs().observe(
                [this](const std::set<UUID>&) { attachWhenMissing(); });
    }

private:
    void attachWhenMissing() {
        // Runs at most once to the end: a badge that exists is kept, even when its books become
        // available, and then hides or shows itself.
        if (badge_ || !listingAlive_.lock()) return;
        // Reads the store's current set and not the observer's argument, so the direct call from
        // start() and the later notifications share one path.
        if (missingBookIDs(entry_, listing_->library().unavailableBookIDs().get()).empty()) return;
        badge_ = Gtk::make_managed<DownloadBadgeButton>(*listing_, entry_);
        DownloadBadgeButton* badge = badge_;
        Gtk::Widget* shape = &area_->shape();
        area_->addOverlay(
            *badge,
            [badge, shape](const EntryOverlayGeometry&, int, int) {
                // The width is measured first and the height for that width, both at least 1 so
                // the rectangle is not empty. The area's geometry arguments go unused, because the
                // place follows the cover's real bounds. With centre 50, bottom 125 and a badge of
                // 44 by 32, the rectangle starts at (28, 93), so the badge is centred and its
                // lower edge meets the cover's.
                int minimum = 0;
                int natural = 0;
                int ignored = 0;
                badge->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
                const int width = std::max(minimum, 1);
                badge->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
                const int height = std::max(minimum, 1);
                const CoverAnchor anchor = coverAnchorOf(*shape);
                return std::optional<Gdk::Rectangle>(Gdk::Rectangle(
                    static_cast<int>(std::lround(anchor.center - width / 2.0)),
                    static_cast<int>(std::lround(anchor.bottom - height)), width, height));
            },
            EntryOverlayLayer::bottom);
        // From now on the badge follows the store itself.
        watching_.reset();
    }

    BookListing* listing_;
    std::weak_ptr<const bool> listingAlive_;
    BookEntry entry_;
    // Not owned: the area keeps this attachment, so a strong reference back would form a cycle.
    EntryActivationArea* area_;
    DownloadBadgeButton* badge_ = nullptr;
    // Its callback uses this object; as the last member it is destroyed first, before the fields
    // the callback reads.
    Subscription watching_;
};

}  // namespace

void attachDownloadBadge(BookListing& listing, const BookEntry& entry, EntryActivationArea& area) {
    auto attachment = std::make_shared<DownloadBadgeAttachment>(listing, entry, area);
    // The area takes a share before the start, since the watch set up there refers to the
    // attachment after this function's own pointer is gone.
    area.keep(attachment);
    attachment->start();
}

}  // namespace quillary::shell
