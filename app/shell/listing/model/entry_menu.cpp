/*
 * Builds an entry's menu as plain values whose callbacks run later, and works out what a cell
 * shows and what pressing it does. The menu builder picks items from the entry, the listing's
 * state and the views the window has, and binds them to the action functions further down. Those
 * actions take one of two routes: some pass ids straight to the library, others set a field of the
 * listing and then call viewStateChanged. The cell functions read the same listing, above all
 * whether it is selecting and which ids are selected.
 */
#include "app/shell/listing/model/entry_menu.h"

#include <algorithm>
#include <utility>

#include "app/shell/listing/model/book_listing.h"
#include "platform/ui/model/texts.h"

namespace quillary::shell {

using EntryMenuKind = ListingMenuItem::Kind;

namespace {

ListingMenuItem entryMenuButton(EntryMenuKind kind, const char* title, std::string symbol, std::function<void()> action) {
    ListingMenuItem item{kind, ui::text(title), std::move(symbol)};
    item.action = std::move(action);
    return item;
}

// A set is the form in which the library calls and the listing's pending state take ids, so entry
// order is lost here.
std::set<UUID> entryMenuIDSet(const BookEntry& entry) {
    const std::vector<UUID> ids = entry.bookIDs();
    return std::set<UUID>(ids.begin(), ids.end());
}

}  // namespace

bool ListingMenu::has(EntryMenuKind kind) const { return item(kind) != nullptr; }

// Gives the first item of that kind, or null when there is none. The pointer leads into items, so
// it must not be kept once items changes or the menu is gone.
const ListingMenuItem* ListingMenu::item(EntryMenuKind kind) const {
    for (const ListingMenuItem& entry : items) {
        if (entry.kind == kind) return &entry;
    }
    return nullptr;
}

std::vector<EntryMenuKind> ListingMenu::kinds() const {
    std::vector<EntryMenuKind> result;
    for (const ListingMenuItem& entry : items) result.push_back(entry.kind);
    return result;
}

// ---- The entry menu ------------------------------------------------------------------------------

ListingMenu entryMenuContent(BookListing& listing, const BookEntry& entry, const EntryMenuViews& views) {
    // The actions run after this function has returned, so they hold a pointer to the listing,
    // which has to outlive the menu, and their own copies of ids and books. The entry itself is
    // not captured and may be gone by then.
    BookListing* const target = &listing;
    const std::set<UUID> ids = entryMenuIDSet(entry);
    ListingMenu menu;
    auto& items = menu.items;
    if (entry.stack) {
        const UUID stackID = entry.id;
        items.push_back(entryMenuButton(EntryMenuKind::openStack, "Open Stack", {}, [target, stackID] {
            openStackAction(*target, stackID);
        }));
        items.push_back(entryMenuButton(EntryMenuKind::renameStack, "Rename Stack…", "pencil", [target, stackID] {
            target->beginRenamingStack(stackID);
            target->viewStateChanged();
        }));
        items.push_back(entryMenuButton(EntryMenuKind::unstackBooks, "Unstack Books", {}, [target, stackID] {
            unstackEntry(*target, stackID);
        }));
    } else {
        // An entry that is not a stack must hold at least one book, since front() on an empty
        // vector is undefined.
        const catalog::Book book = entry.books.front();
        // The title and the action come from the same copy of the book, so pressing "Flag Book"
        // sets the flag even if it was set elsewhere while the menu was open.
        if (book.isFlagged) {
            items.push_back(entryMenuButton(EntryMenuKind::flag, "Remove Flag", "flag.slash", [target, book] {
                toggleBookFlag(*target, book);
            }));
        } else {
            items.push_back(entryMenuButton(EntryMenuKind::flag, "Flag Book", "flag", [target, book] {
                toggleBookFlag(*target, book);
            }));
        }
        // Here the new state arrives as an argument from the model, so the callback needs just the
        // book's id and not a copy of the book.
        library_views::FinishBookButtonModel finish{book.isFinished, [target, id = book.id](bool finished) {
                                                        setBookFinished(*target, id, finished);
                                                    }};
        ListingMenuItem finishItem{EntryMenuKind::finish, finish.title(), std::string(finish.symbol())};
        // The action takes its own copy of the model, so this line must stay before the move
        // below; the other way round it would copy a moved-from model.
        finishItem.action = [finish] { finish.press(); };
        finishItem.finish = std::move(finish);
        items.push_back(std::move(finishItem));
        if (views.bookDetails) {
            items.push_back(entryMenuButton(EntryMenuKind::bookDetails, "Book Details", {}, [target, book] {
                editBookDetails(*target, book);
            }));
        }
        // Rating has no action of its own: the embedded model gets the library, a set with this
        // one id and the rating at the time of opening.
        ListingMenuItem rating{EntryMenuKind::rating, ui::text("Rating"), "star"};
        rating.rating.emplace(listing.library(), std::set<UUID>{book.id}, book.rating);
        items.push_back(std::move(rating));
        if (views.share) {
            ListingMenuItem share{EntryMenuKind::share, ui::text("Share"), "square.and.arrow.up"};
            share.book = book;
            items.push_back(std::move(share));
        }
        if (views.download) {
            // Title, symbol and action stay empty; the item carries the book and the callback
            // through which a removal is requested.
            ListingMenuItem download{EntryMenuKind::download, {}, {}};
            download.book = book;
            download.requestRemoval = [target](const catalog::Book& removed) { requestDownloadRemoval(*target, removed); };
            items.push_back(std::move(download));
        }
    }

    // From here on the items serve stacks and single books alike, and ids holds all the entry's
    // books.
    ListingMenuItem collections{EntryMenuKind::addToCollection, ui::text("Add to Collection"), {}};
    collections.addToCollection = addToCollectionMenuContent(listing, ids);
    items.push_back(std::move(collections));

    ListingMenuItem tags{EntryMenuKind::tags, ui::text("Tags"), "tag"};
    // Stays empty when the window cannot show the tag manager, and the tag model is then built
    // without that callback.
    std::optional<std::function<void()>> manage;
    if (views.manageTags) manage = [target] { showTagManager(*target); };
    tags.tags.emplace(listing.library(), ids, std::move(manage));
    items.push_back(std::move(tags));

    // Both branches use the same kind, so a lookup by kind finds the item in either state; the
    // flag passed to archiveEntry tells the directions apart.
    if (listing.archived) {
        items.push_back(entryMenuButton(EntryMenuKind::archive, "Return to Library", {}, [target, ids] {
            archiveEntry(*target, ids, false);
        }));
    } else {
        ListingMenuItem archive = entryMenuButton(EntryMenuKind::archive, "Archive Books", "archivebox",
                                                  [target, ids] { archiveEntry(*target, ids, true); });
        // Replaces the title given above with the form for the number of ids: one id asks for
        // "Archive Book", three for "Archive Books".
        archive.title = ui::pluralText("Archive Book", "Archive Books", static_cast<std::int64_t>(ids.size()));
        items.push_back(std::move(archive));
    }
    // Without a shown collection there is nothing to remove from, and one filled only by its rule
    // has no members set by hand.
    if (listing.shelfID && !listing.isOnlyMatchingCollection()) {
        items.push_back(entryMenuButton(EntryMenuKind::removeFromCollection, "Remove from Collection", {}, [target, ids] {
            removeEntryFromCollection(*target, ids);
        }));
    }
    items.push_back(ListingMenuItem{EntryMenuKind::divider, {}, {}});
    ListingMenuItem remove = entryMenuButton(EntryMenuKind::deletePermanently, "Delete Permanently", "trash", [target, ids] {
        deleteEntry(*target, ids);
    });
    remove.destructive = true;
    items.push_back(std::move(remove));
    return menu;
}

AddToCollectionMenu addToCollectionMenuContent(BookListing& listing, const std::set<UUID>& ids) {
    BookListing* const target = &listing;
    AddToCollectionMenu menu;
    menu.title = ui::text("Add to Collection");
    for (const catalog::Shelf& shelf : listing.catalog().shelves) {
        if (shelf.showsOnlyMatching()) continue;  // its members are whatever its rule matches
        // The shelf is copied for display and its id captured separately, so the item does not
        // depend on the catalog's list staying unchanged.
        menu.collections.push_back(AddToCollectionItem{shelf, [target, ids, id = shelf.id] {
                                                           addSelectedToCollection(*target, ids, id);
                                                       }});
    }
    // Has to follow the loop, because skipped collections do not count: a catalog with only
    // rule-filled ones gives no divider.
    menu.showsDivider = !menu.collections.empty();
    menu.newCollection = MenuLabel{ui::text("New Collection…"), "plus"};
    // Read once while building; a menu already open does not follow a later change of readiness.
    menu.newCollectionEnabled = listing.library().isReady().get();
    menu.startNewCollection = [target, ids] { startNewCollection(*target, ids); };
    return menu;
}

// ---- Actions -------------------------------------------------------------------------------------

void openStackAction(BookListing& listing, const UUID& stackID) {
    listing.showStack(stackID);
    listing.viewStateChanged();
}

void unstackEntry(BookListing& listing, const UUID& stackID) { listing.library().removeStack(stackID, listing.shelfID); }

// The new value is the opposite of the flag in the book passed in, not of what the library holds
// at this moment.
void toggleBookFlag(BookListing& listing, const catalog::Book& book) {
    listing.library().setBooksFlagged({book.id}, !book.isFlagged);
}

void setBookFinished(BookListing& listing, const UUID& bookID, bool finished) {
    listing.library().setBooksFinished({bookID}, finished);
}

void editBookDetails(BookListing& listing, const catalog::Book& book) {
    listing.editing = book;
    listing.viewStateChanged();
}

void requestDownloadRemoval(BookListing& listing, const catalog::Book& book) {
    listing.removingDownload = book;
    listing.viewStateChanged();
}

void archiveEntry(BookListing& listing, const std::set<UUID>& ids, bool archive) {
    listing.library().setBooksArchived(ids, archive);
}

void removeEntryFromCollection(BookListing& listing, const std::set<UUID>& ids) {
    // The collection is looked up at the time of the press, not captured with the ids, so it is
    // checked again here before being dereferenced.
    if (listing.shelfID) listing.library().setMembership(ids, *listing.shelfID, false);
}

void deleteEntry(BookListing& listing, const std::set<UUID>& ids) {
    // Nothing is deleted here; the ids wait in the listing until the confirmation is answered.
    listing.deleting = ids;
    listing.viewStateChanged();
}

void showTagManager(BookListing& listing) {
    listing.managingTags = true;
    listing.viewStateChanged();
}

void addSelectedToCollection(BookListing& listing, const std::set<UUID>& ids, const UUID& collectionID) {
    listing.library().setMembership(ids, collectionID, true);
}

void startNewCollection(BookListing& listing, const std::set<UUID>& ids) {
    // The collection gets a fresh random id and an empty name. It is placed in the listing's state
    // together with the ids, and nothing is written to the library at this point.
    catalog::Shelf shelf{UUID::random(), "", catalog::CollectionIcon::stack, std::nullopt, false, std::nullopt, {}};
    listing.newCollection = NewCollection{std::move(shelf), ids};
    listing.viewStateChanged();
}

// ---- Cells ---------------------------------------------------------------------------------------

EntryActivation entryActivationButton(const BookListing& listing, const BookEntry& entry) {
    // Selecting is tested first, so a press on a stack in selection mode toggles its books and
    // does not open it.
    if (listing.selecting) return EntryActivation::toggleSelection;
    return entry.stack ? EntryActivation::openStack : EntryActivation::openBook;
}

void activateEntry(BookListing& listing, const BookEntry& entry) {
    switch (entryActivationButton(listing, entry)) {
        case EntryActivation::toggleSelection: toggleEntrySelection(listing, entry); break;
        case EntryActivation::openStack: openStackAction(listing, entry.id); break;
        case EntryActivation::openBook: openEntryBook(listing, entry.books.front()); break;
    }
}

void toggleEntrySelection(BookListing& listing, const BookEntry& entry) {
    const std::vector<UUID> ids = entry.bookIDs();
    // Decided once before the loop, which changes the selection it is based on. With two of three
    // books selected this is false, so the third is added; the next press finds all three and
    // removes them.
    const bool all = std::ranges::all_of(ids, [&](const UUID& id) { return listing.selected.contains(id); });
    for (const UUID& id : ids) {
        if (all) {
            listing.selected.erase(id);
        } else {
            listing.selected.insert(id);
        }
    }
    listing.viewStateChanged();
}

void openEntryBook(BookListing& listing, const catalog::Book& book) {
    // The open callback may be unset, and a press then does nothing.
    if (listing.open) listing.open(book.id);
}

// The open book may be anywhere in a stack, so all its books are compared and the whole stack is
// highlighted.
std::optional<EntryHighlight> currentEntryHighlight(const BookListing& listing, const BookEntry& entry) {
    if (!listing.current) return std::nullopt;
    for (const catalog::Book& book : entry.books) {
        if (book.id == *listing.current) return EntryHighlight{};
    }
    return std::nullopt;
}

std::string selectionMark(const BookListing& listing, const BookEntry& entry) {
    // A partly selected stack gets the plain circle, matching toggleEntrySelection, where a press
    // would then select the rest.
    const bool all =
        std::ranges::all_of(entry.books, [&](const catalog::Book& book) { return listing.selected.contains(book.id); });
    return all ? "checkmark.circle.fill" : "circle";
}

EntryMarks entryMarks(const BookListing& listing, const BookEntry& entry) {
    EntryMarks marks;
    // One flagged book is enough to mark a stack, while the finished mark needs every book: a
    // stack of one finished and one unfinished book shows no finished mark.
    marks.flag = std::ranges::any_of(entry.books, [](const catalog::Book& book) { return book.isFlagged; });
    marks.finished = std::ranges::all_of(entry.books, [](const catalog::Book& book) { return book.isFinished; });
    marks.smallMarks = !listing.showsCovers;
    marks.highlight = currentEntryHighlight(listing, entry);
    // Left empty outside selection mode, so a cell can tell "no mark" from the unselected circle.
    if (listing.selecting) marks.selectionMark = selectionMark(listing, entry);
    marks.showsOptionsMenu = !listing.showsCovers && !listing.selecting;
    return marks;
}

}  // namespace quillary::shell
