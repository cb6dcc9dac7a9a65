#pragma once

// The list column's content: a thin view over BookListing. Top to bottom: the open-stack header,
// the rule banner, the chips bar, "Archived Books", then the entries (the one child named
// "listing-entries": the scrolling body of the grid and the list, the gallery in the flow) or
// the empty state, then the selection bar; the bookshelf
// wall behind it all while the grid shows covers on a shelf. The "More" menu button is built
// here and placed by the window in the list column's header bar. Sheets show over `parent`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/listing_selection.h"
#include "app/shell/listing/view/listing_menus.h"
#include "base/async/property.h"

namespace Gtk {
class Button;
class GestureZoom;
class Label;
class ScrolledWindow;
class Window;
}  // namespace Gtk

namespace quillary::shell {

// The views the listing presents that later parts of the application provide; each is empty
// until provided, and what would show it is left out.
struct ListingViews {
    using Dismiss = std::function<void()>;
    std::function<Gtk::Widget*(library_store::LibraryStore&, Dismiss)> tagManager;
    // The collection, whether it is new, the catalog, what receives the edited collection.
    std::function<Gtk::Widget*(const catalog::Shelf&, bool, const catalog::Catalog&,
                               std::function<void(const catalog::Shelf&)>, Dismiss)>
        collectionEditor;
    std::function<Gtk::Widget*(const catalog::Book&, library_store::LibraryStore&, Dismiss)> bookDetails;
    std::function<Gtk::Widget*()> bookshelfWall;
    // The 3D gallery of the flow style; empty: the flat strip.
    std::function<Gtk::Widget*(CoverFlowInput)> coverFlow;
    // A book's download control, given the listing's own removal request; empty: no download item.
    std::function<Gtk::Widget*(const catalog::Book&, library_store::LibraryStore&,
                               std::function<void(const catalog::Book&)>)>
        downloadButton;
    // A book's "Share File" menu; empty: no share item.
    std::function<Gtk::Widget*(const catalog::Book&, library_store::LibraryStore&)> shareButton;
};

// The views of the listing widget `widget` sits in (a cell, a menu button), or null.
const ListingViews* listingViewsAbove(Gtk::Widget& widget);

class CoverFlowBody;
class ListingBody;

class BookListingWidget : public Gtk::Box {
public:
    BookListingWidget(BookListing& listing, Gtk::Window& parent, ListingViews views);
    const ListingViews& views() const { return views_; }
    ~BookListingWidget() override;

    BookListing& listing() { return listing_; }
    // The "More" menu, for the list column's header bar.
    Gtk::MenuButton& moreMenuButton() { return *moreButton_; }
    // The one place the entries go ("listing-entries").
    Gtk::Box& entriesPlace() { return *entries_; }
    // The scrolling body of the thumbnail grid and the list.
    ListingBody& body() { return *listingBody_; }
    // The gallery and its caption, in the flow style (empty otherwise).
    CoverFlowBody& flowBody() { return *flowBody_; }

    // Shows the model again: after the window gave new inputs, and whenever the model tells.
    void refresh();
    // The window's inputs changed; `covered` runs the snapshot rule when it changed.
    void inputsChanged(bool coveredBefore);
    // The menu as it would open now (also rebuilt before each opening).
    void rebuildMoreMenu();
    const Glib::RefPtr<Gio::Menu>& moreMenuModel() const { return moreMenu_; }
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }

    // The selection bar ("selection-bar") and its "Actions" menu ("selection-actions"), built from
    // the listing each time it opens.
    Gtk::Box& selectionBar() { return *selectionBar_; }
    Gtk::MenuButton& selectionActionsButton() { return *selectionActions_; }
    void rebuildSelectionActions();
    const std::shared_ptr<RenderedListingMenu>& selectionActionsMenu() const { return selectionMenu_; }
    // The entry menus' items whose views the window has.
    EntryMenuViews entryMenuViews() const;

private:
    void buildMoreMenu();
    void buildContent();
    void showStackHeader();
    void showRuleBanner();
    void showChips();
    void showBody();
    void showEntries();
    void showListingBody();
    void showEmptyState();
    void showBookshelf();
    void buildSelectionBar();
    void showSelectionBar();
    void bindSheets(Gtk::Window& parent);
    void syncActionStates();

    BookListing& listing_;
    ListingViews views_;
    // Shared with the sheet bindings, which may outlive this widget: they read the listing only
    // while it is set.
    struct Presented {
        BookListing* listing = nullptr;
        quillary::Property<std::uint64_t> changes{0, Notify::always};
    };
    std::shared_ptr<Presented> presented_;

    Gtk::MenuButton* moreButton_ = nullptr;
    Glib::RefPtr<Gio::Menu> moreMenu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    bool updatingActions_ = false;

    Gtk::Overlay* overlay_ = nullptr;
    Gtk::Box* background_ = nullptr;
    Gtk::Widget* bookshelf_ = nullptr;
    Gtk::Box* content_ = nullptr;
    Gtk::Box* stackHeader_ = nullptr;
    Gtk::Label* stackTitle_ = nullptr;
    Gtk::Box* ruleBanner_ = nullptr;
    Gtk::Image* ruleSymbol_ = nullptr;
    Gtk::Label* ruleSummary_ = nullptr;
    Gtk::ScrolledWindow* chipsBar_ = nullptr;
    Gtk::Box* chips_ = nullptr;
    std::vector<FilterChipValue> shownChips_;
    Gtk::Label* archivedCaption_ = nullptr;
    Gtk::Stack* body_ = nullptr;
    Gtk::Box* entries_ = nullptr;  // "listing-entries": the one place the entries go
    ListingBody* listingBody_ = nullptr;
    CoverFlowBody* flowBody_ = nullptr;
    Gtk::Widget* emptyPage_ = nullptr;
    Gtk::Button* emptyButton_ = nullptr;
    Gtk::Box* selectionBar_ = nullptr;
    Gtk::Button* selectAll_ = nullptr;
    Gtk::Label* selectionCount_ = nullptr;
    Gtk::MenuButton* selectionActions_ = nullptr;
    Gtk::Label* selectionActionsLabel_ = nullptr;
    Gtk::Button* selectionDone_ = nullptr;
    Glib::RefPtr<Gio::Menu> selectionMenuModel_;
    std::shared_ptr<RenderedListingMenu> selectionMenu_;
    // Keeps the selection to what is listed; it looks whenever the listing tells of a change.
    std::unique_ptr<SelectionUpkeep> upkeep_;
    // The menus' actions run while this lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Glib::RefPtr<Gtk::GestureZoom> pinch_;
    double pinchScale_ = 1;
    Subscription changesSubscription_;
    Subscription coverSubscription_;
    Subscription availabilitySubscription_;
};

}  // namespace quillary::shell
