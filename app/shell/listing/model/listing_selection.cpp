/*
 * Builds the selection bar and its "Actions" menu, carries out the actions on the selected books,
 * and keeps the selection in step with the listing. Everything works on the listing's own
 * `selected` set. Most actions hand that set to the library and then call endSelection(), while
 * deleting only records the books in `deleting`. SelectionUpkeep listens to the listing's changes,
 * compares them with the values it last saw, and clears or prunes the selection accordingly.
 */
#include "app/shell/listing/model/listing_selection.h"

#include <algorithm>
#include <utility>

#include "app/shell/listing/model/book_listing.h"
#include "platform/ui/model/texts.h"

namespace quillary::shell {

using SelectionMenuKind = ListingMenuItem::Kind;

namespace {

ListingMenuItem selectionMenuButton(SelectionMenuKind kind, const char* title, std::string symbol, bool endsSelection,
                                    std::function<void()> action) {
    ListingMenuItem item{kind, ui::text(title), std::move(symbol)};
    item.endsSelection = endsSelection;
    item.action = std::move(action);
    return item;
}

// Keeps in `selected` only the books the listing shows now.
void keepListedSelection(BookListing& listing) {
    // Returns before asking for the listing, which is not needed when nothing is selected.
    // Otherwise the result is the overlap: with A, B and C selected and only B and D listed, B
    // remains.
    if (listing.selected.empty()) return;
    std::set<UUID> kept;
    for (const catalog::Book& book : listing.listing().books) {
        if (listing.selected.contains(book.id)) kept.insert(book.id);
    }
    listing.selected = std::move(kept);
}

}  // namespace

// ---- The bar -------------------------------------------------------------------------------------

SelectionBar selectionBar(BookListing& listing) {
    SelectionBar bar;
    // Comparing the sizes is enough only while `selected` holds nothing but listed books, which
    // the pruning below restores after a search or catalog change.
    const bool all = listing.selected.size() == listing.listing().books.size();
    bar.selectAllTitle = ui::text(all ? "Deselect All" : "Select All");
    bar.count = ui::pluralFormat("%lld selected", "%lld selected", static_cast<std::int64_t>(listing.selected.size()));
    bar.actionsLabel = MenuLabel{ui::text("Actions"), "ellipsis.circle"};
    bar.actionsEnabled = !listing.selected.empty();
    bar.doneTitle = ui::text("Done");
    return bar;
}

// The books come in the listing's order, not in the ID order of the `selected` set;
// stackSelected() passes that order on.
std::vector<catalog::Book> selectedListedBooks(BookListing& listing) {
    std::vector<catalog::Book> books;
    for (const catalog::Book& book : listing.listing().books) {
        if (listing.selected.contains(book.id)) books.push_back(book);
    }
    return books;
}

void toggleSelectAll(BookListing& listing) {
    const SharedBooks& listed = listing.listing().books;
    // The same test as in selectionBar(), so the button does what its title says. With 2 of 3
    // books selected it selects all; with 3 of 3 it clears.
    if (listing.selected.size() == listed.size()) {
        listing.selected.clear();
    } else {
        std::set<UUID> all;
        for (const catalog::Book& book : listed) all.insert(book.id);
        listing.selected = std::move(all);
    }
    listing.viewStateChanged();
}

// The action methods call this last, because it empties the set they pass to the library.
void endSelection(BookListing& listing) {
    listing.selecting = false;
    listing.selected.clear();
    listing.viewStateChanged();
}

// ---- The "Actions" menu --------------------------------------------------------------------------

ListingMenu selectionActionsMenu(BookListing& listing, const EntryMenuViews& views) {
    // The actions keep this bare pointer, so the menu must not be used after the listing is gone.
    // They read `selected` when pressed, whereas titles and enabled states are fixed when the menu
    // is built.
    BookListing* const target = &listing;
    const std::vector<catalog::Book> books = selectedListedBooks(listing);
    // Both hold when no selected book is listed.
    const bool allFlagged = std::ranges::all_of(books, [](const catalog::Book& book) { return book.isFlagged; });
    const bool allFinished = std::ranges::all_of(books, [](const catalog::Book& book) { return book.isFinished; });
    // The titles count the selected books the listing shows.
    const auto count = static_cast<std::int64_t>(books.size());
    ListingMenu menu;
    auto& items = menu.items;

    // Removal is offered only when all are flagged. If one of three books is not, the item flags
    // all three.
    if (allFlagged) {
        items.push_back(selectionMenuButton(SelectionMenuKind::flag, "Remove Flag", "flag.slash", true,
                                            [target] { flagSelected(*target, false); }));
    } else {
        ListingMenuItem flag = selectionMenuButton(SelectionMenuKind::flag, "Flag Book", "flag", true,
                                                   [target] { flagSelected(*target, true); });
        // Replaces the title set above with the form that fits the count.
        flag.title = ui::pluralText("Flag Book", "Flag Books", count);
        items.push_back(std::move(flag));
    }

    library_views::FinishBookButtonModel finish{allFinished,
                                                [target](bool finished) { markSelectedFinished(*target, finished); }};
    ListingMenuItem finishItem{SelectionMenuKind::finish, finish.title(), std::string(finish.symbol())};
    finishItem.endsSelection = true;
    // The action captures its own copy of the model, so this has to come before the model is moved
    // into the item.
    finishItem.action = [finish] { finish.press(); };
    finishItem.finish = std::move(finish);
    items.push_back(std::move(finishItem));

    if (!listing.openStack() && !listing.isOnlyMatchingCollection()) {
        ListingMenuItem stack = selectionMenuButton(SelectionMenuKind::stackBooks, "Stack Books", "square.stack.3d.up", true,
                                                    [target] { stackSelected(*target); });
        stack.enabled = listing.selected.size() >= 2;
        items.push_back(std::move(stack));
    }

    ListingMenuItem collections{SelectionMenuKind::addToCollection, ui::text("Add to Collection"), {}};
    collections.addToCollection = addToCollectionMenuContent(listing, listing.selected);
    items.push_back(std::move(collections));

    ListingMenuItem tags{SelectionMenuKind::tags, ui::text("Tags"), "tag"};
    // Stays empty when the views offer no tag manager, and the tags item is then built without
    // that action.
    std::optional<std::function<void()>> manage;
    if (views.manageTags) manage = [target] { showTagManager(*target); };
    tags.tags.emplace(listing.library(), listing.selected, std::move(manage));
    items.push_back(std::move(tags));

    ListingMenuItem rating{SelectionMenuKind::rating, ui::text("Rating"), "star"};
    rating.rating.emplace(listing.library(), listing.selected, std::nullopt);
    items.push_back(std::move(rating));

    if (listing.archived) {
        items.push_back(selectionMenuButton(SelectionMenuKind::archive, "Return to Library", "arrow.uturn.backward", true,
                                            [target] { archiveSelected(*target, false); }));
    } else {
        ListingMenuItem archive = selectionMenuButton(SelectionMenuKind::archive, "Archive Books", "archivebox", true,
                                                      [target] { archiveSelected(*target, true); });
        archive.title = ui::pluralText("Archive Book", "Archive Books", count);
        items.push_back(std::move(archive));
    }
    if (listing.shelfID && !listing.isOnlyMatchingCollection()) {
        items.push_back(selectionMenuButton(SelectionMenuKind::removeFromCollection, "Remove from Collection", {}, true,
                                            [target] { removeSelectedFromCollection(*target); }));
    }
    items.push_back(ListingMenuItem{SelectionMenuKind::divider, {}, {}});
    // Does not end the selection, since deleteSelected() only notes which books are to go.
    ListingMenuItem remove = selectionMenuButton(SelectionMenuKind::deletePermanently, "Delete Permanently", "trash", false,
                                                 [target] { deleteSelected(*target); });
    remove.destructive = true;
    items.push_back(std::move(remove));
    return menu;
}

void flagSelected(BookListing& listing, bool flagged) {
    listing.library().setBooksFlagged(listing.selected, flagged);
    endSelection(listing);
}

void markSelectedFinished(BookListing& listing, bool finished) {
    listing.library().setBooksFinished(listing.selected, finished);
    endSelection(listing);
}

void stackSelected(BookListing& listing) {
    std::vector<UUID> ids;
    for (const catalog::Book& book : selectedListedBooks(listing)) ids.push_back(book.id);
    listing.library().createStack(ids, listing.shelfID);
    endSelection(listing);
}

void archiveSelected(BookListing& listing, bool archive) {
    listing.library().setBooksArchived(listing.selected, archive);
    endSelection(listing);
}

void removeSelectedFromCollection(BookListing& listing) {
    // Passing false takes the books out of the shelf. Without a shelf nothing is sent to the
    // library, but the selection still ends.
    if (listing.shelfID) listing.library().setMembership(listing.selected, *listing.shelfID, false);
    endSelection(listing);
}

void deleteSelected(BookListing& listing) {
    // A copy, so later changes to the selection do not alter which books were noted. The selection
    // itself stays as it is.
    listing.deleting = listing.selected;
    listing.viewStateChanged();
}

// ---- Upkeep --------------------------------------------------------------------------------------

void endSelectionOnChange(BookListing& listing) {
    // Unlike endSelection() this tells no one; SelectionUpkeep::run() does so once after all its
    // rules.
    listing.selecting = false;
    listing.selected.clear();
}

void pruneSelection(BookListing& listing) { keepListedSelection(listing); }

void pruneSelectionAndStack(BookListing& listing) {
    keepListedSelection(listing);
    // A stack that can no longer be found would leave the listing pointing at nothing, so its ID
    // is dropped. The tag filter below is treated alike.
    if (listing.stackID && !listing.openStack()) listing.stackID.reset();
    if (listing.tagFilter) {
        const auto& tags = listing.catalog().tags;
        const bool known = std::ranges::any_of(tags, [&](const catalog::BookTag& tag) { return tag.id == *listing.tagFilter; });
        if (!known) listing.tagFilter.reset();
    }
}

SelectionUpkeep::SelectionUpkeep(BookListing& listing)
    : listing_(listing),
      flaggedOnly_(listing.flaggedOnly),
      filter_(listing.filter),
      archived_(listing.archived),
      search_(listing.search),
      content_(listing.catalogContent()) {
    // Subscribes only after the members hold the current values, so the first run compares against
    // the state at construction. The callback keeps `this`, so the object must stay at its address
    // while subscribed.
    subscription_ = listing.changes.observe([this](const std::uint64_t&) { run(); });
}

void SelectionUpkeep::run() {
    if (running_) return;  // the rules' own changes tell the listing again
    running_ = true;
    bool changed = false;
    // A change of any of these three ends the selection entirely, while a new search text or
    // catalog content only prunes it.
    if (listing_.flaggedOnly != flaggedOnly_ || listing_.filter != filter_ || listing_.archived != archived_) {
        flaggedOnly_ = listing_.flaggedOnly;
        filter_ = listing_.filter;
        archived_ = listing_.archived;
        endSelectionOnChange(listing_);
        changed = true;
    }
    if (listing_.search != search_) {
        search_ = listing_.search;
        pruneSelection(listing_);
        changed = true;
    }
    CatalogContent content = listing_.catalogContent();
    // The new content is stored before pruning, so the next run compares against it and does not
    // prune again for the same change.
    if (content != content_) {
        content_ = std::move(content);
        pruneSelectionAndStack(listing_);
        changed = true;
    }
    // One notification covers all the rules. `running_` is still set here, so a run that this call
    // sets off returns at once instead of recursing.
    if (changed) listing_.viewStateChanged();
    running_ = false;
}

}  // namespace quillary::shell
