#pragma once

// The listing's menus and cell values, without a display: the menu of one entry (the cell's
// context menu and the list row's "Book Options" menu show the same content), the "Add to
// Collection" submenu it shares with the selection's "Actions" menu, and what a cell shows (its
// marks, its highlight, what its main button does). Menus are built when they open, from the
// listing as it is then; each item's action acts on the ids captured then. Main thread only.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/listing/model/book_entry.h"
#include "app/shell/listing/model/listing_screen.h"
#include "app/widgets/model/finish_book_button_model.h"
#include "app/widgets/model/rating_menu_model.h"
#include "app/widgets/model/tag_menu_model.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/shelf.h"

namespace quillary::shell {

class BookListing;

// Which of the items' views the window can show: an item whose view is missing is left out.
struct EntryMenuViews {
    bool bookDetails = false;  // "Book Details" (the details sheet)
    bool share = false;        // the share button
    bool download = false;     // the download button (and its "Remove Download")
    bool manageTags = false;   // the tag menu's "Manage Tags…" (the tag manager sheet)
};

// One collection of "Add to Collection", shown with its label but not its flag.
struct AddToCollectionItem {
    catalog::Shelf collection;
    std::function<void()> action;  // adds the captured ids to it
};

struct AddToCollectionMenu {
    std::string title;  // "Add to Collection", text only
    // Every collection in the catalog's order, except those filled only by their rule.
    std::vector<AddToCollectionItem> collections;
    bool showsDivider = false;  // only when a collection is offered
    MenuLabel newCollection;    // "New Collection…", "plus"
    bool newCollectionEnabled = false;  // while the store is ready
    std::function<void()> startNewCollection;
};

// One item of an entry's menu or of the selection's "Actions" menu.
struct ListingMenuItem {
    enum class Kind {
        openStack,
        renameStack,
        unstackBooks,
        flag,
        finish,
        bookDetails,
        rating,
        share,
        download,
        stackBooks,
        addToCollection,
        tags,
        archive,
        removeFromCollection,
        divider,
        deletePermanently,
    };
    explicit ListingMenuItem(Kind kind, std::string title = {}, std::string symbol = {})
        : kind(kind), title(std::move(title)), symbol(std::move(symbol)) {}

    Kind kind;
    std::string title;
    std::string symbol;  // empty: text only
    bool enabled = true;
    bool destructive = false;
    bool endsSelection = false;  // the "Actions" menu's items that leave selection mode
    std::function<void()> action;  // buttons (the finish item presses its model)

    // The embedded controls.
    std::optional<library_views::FinishBookButtonModel> finish;
    std::optional<RatingMenuModel> rating;
    std::optional<library_views::TagMenuModel> tags;
    std::optional<AddToCollectionMenu> addToCollection;
    std::optional<catalog::Book> book;                       // share and download
    std::function<void(const catalog::Book&)> requestRemoval;  // download
};

struct ListingMenu {
    std::vector<ListingMenuItem> items;

    bool has(ListingMenuItem::Kind kind) const;
    const ListingMenuItem* item(ListingMenuItem::Kind kind) const;
    std::vector<ListingMenuItem::Kind> kinds() const;
};

// The menu of one entry. A stack begins with "Open Stack", "Rename Stack…" and "Unstack Books", a
// book with its flag, finish, details, rating, share and download items; then, for both, "Add to
// Collection", the tag menu, the archive item, "Remove from Collection" where the shown
// collection is filled by hand, a divider and "Delete Permanently". Never changes the selection.
ListingMenu entryMenuContent(BookListing& listing, const BookEntry& entry, const EntryMenuViews& views);

// The "Add to Collection" submenu for `ids`; neither of its actions changes the selection.
AddToCollectionMenu addToCollectionMenuContent(BookListing& listing, const std::set<UUID>& ids);

// ---- The actions of the entry menu ---------------------------------------------------------------

void openStackAction(BookListing& listing, const UUID& stackID);
// Removes the stack through the store, in the shown collection's arrangement; the open stack stays.
void unstackEntry(BookListing& listing, const UUID& stackID);
void toggleBookFlag(BookListing& listing, const catalog::Book& book);
void setBookFinished(BookListing& listing, const UUID& bookID, bool finished);
void editBookDetails(BookListing& listing, const catalog::Book& book);
// Asks for the "Remove Download?" confirmation for the book.
void requestDownloadRemoval(BookListing& listing, const catalog::Book& book);
void archiveEntry(BookListing& listing, const std::set<UUID>& ids, bool archive);
// Takes the ids out of the shown collection; an add-matching collection then keeps them out.
void removeEntryFromCollection(BookListing& listing, const std::set<UUID>& ids);
// Asks for the "Delete Permanently?" confirmation for the ids.
void deleteEntry(BookListing& listing, const std::set<UUID>& ids);
void showTagManager(BookListing& listing);
void addSelectedToCollection(BookListing& listing, const std::set<UUID>& ids, const UUID& collectionID);
// Presents the new-collection sheet with an untitled collection holding the ids.
void startNewCollection(BookListing& listing, const std::set<UUID>& ids);

// ---- Cells -------------------------------------------------------------------------------------

// What a cell's main button does: toggles the entry's books while selecting, else opens the stack
// or the book.
enum class EntryActivation { toggleSelection, openStack, openBook };
EntryActivation entryActivationButton(const BookListing& listing, const BookEntry& entry);
void activateEntry(BookListing& listing, const BookEntry& entry);
// Deselects all the entry's books when all are selected, else selects them all.
void toggleEntrySelection(BookListing& listing, const BookEntry& entry);
void openEntryBook(BookListing& listing, const catalog::Book& book);

// The background of the entry that holds the book open beside the list: a rounded rectangle in
// the tint colour reaching beyond the cell.
struct EntryHighlight {
    double cornerRadius = 10;
    double tintOpacity = 0.14;
    double outset = 6;  // points beyond the cell on every side

    friend bool operator==(const EntryHighlight&, const EntryHighlight&) = default;
};
std::optional<EntryHighlight> currentEntryHighlight(const BookListing& listing, const BookEntry& entry);

// The marks of a cell.
struct EntryMarks {
    bool flag = false;      // some book of the entry is flagged
    bool finished = false;  // every book of the entry is finished
    bool smallMarks = false;  // in the list
    std::optional<EntryHighlight> highlight;
    // While selecting: "checkmark.circle.fill" when all the entry's books are selected, else "circle".
    std::optional<std::string> selectionMark;
    bool showsOptionsMenu = false;  // the list's "Book Options" menu: in the list, while not selecting

    friend bool operator==(const EntryMarks&, const EntryMarks&) = default;
};
EntryMarks entryMarks(const BookListing& listing, const BookEntry& entry);
std::string selectionMark(const BookListing& listing, const BookEntry& entry);

}  // namespace quillary::shell
