#pragma once

// Selection mode of the listing, without a display: the bar's values, select-all, the "Actions"
// menu and its actions, and the upkeep that keeps `selected` to the listed books.
//
// The selection holds books, not entries. Labels look at the selected listed books (the listed
// books, in listing order, whose ids are selected); the actions act on the whole `selected` set,
// which after a change of the tag filter may still hold books the list no longer shows.

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/listing/model/entry_menu.h"
#include "app/shell/listing/model/listing_screen.h"
#include "base/async/property.h"
#include "core/catalog/book.h"
#include "core/catalog/book_filter.h"

namespace quillary::shell {

class BookListing;

// The bar at the bottom of the list while selecting, left to right.
struct SelectionBar {
    std::string selectAllTitle;  // "Deselect All" when every listed book is selected, else "Select All"
    std::string count;           // "%lld selected"
    MenuLabel actionsLabel;      // "Actions", "ellipsis.circle"
    bool actionsEnabled = false;  // while something is selected
    std::string doneTitle;        // "Done"

    friend bool operator==(const SelectionBar&, const SelectionBar&) = default;
};
SelectionBar selectionBar(BookListing& listing);

std::vector<catalog::Book> selectedListedBooks(BookListing& listing);
void toggleSelectAll(BookListing& listing);
// Leaves selection mode: nothing selected, not selecting.
void endSelection(BookListing& listing);

// The "Actions" menu: flag, finish, "Stack Books", "Add to Collection", tags, rating, archive,
// "Remove from Collection", a divider and "Delete Permanently". The whole menu is disabled while
// nothing is selected (`selectionBar().actionsEnabled`).
ListingMenu selectionActionsMenu(BookListing& listing, const EntryMenuViews& views);

// The actions that end the selection end it also when the store is not ready and changes nothing.
void flagSelected(BookListing& listing, bool flagged);
void markSelectedFinished(BookListing& listing, bool finished);
// Stacks the selected listed books in listing order, in the shown collection's arrangement.
void stackSelected(BookListing& listing);
void archiveSelected(BookListing& listing, bool archive);
void removeSelectedFromCollection(BookListing& listing);
// Asks for the delete confirmation; the selection stays, and deleted books leave it later.
void deleteSelected(BookListing& listing);

// ---- Upkeep --------------------------------------------------------------------------------------

// The flag switch, the filter or the archive changed: selection mode ends.
void endSelectionOnChange(BookListing& listing);
// The search changed: only listed books stay selected; selection mode stays.
void pruneSelection(BookListing& listing);
// The catalog content changed: only listed books stay selected, a stack no longer there closes and
// a tag filter whose tag is gone is cleared.
void pruneSelectionAndStack(BookListing& listing);

// Runs the three upkeep rules, in that order, for what changed since it last looked; it looks
// whenever the listing tells of a change. A change of the tag filter alone, of the sort order or
// of the display keeps the selection.
class SelectionUpkeep {
public:
    explicit SelectionUpkeep(BookListing& listing);
    SelectionUpkeep(const SelectionUpkeep&) = delete;
    SelectionUpkeep& operator=(const SelectionUpkeep&) = delete;

    void run();

private:
    BookListing& listing_;
    bool flaggedOnly_;
    catalog::BookFilter filter_;
    bool archived_;
    std::string search_;
    CatalogContent content_;
    bool running_ = false;
    Subscription subscription_;
};

}  // namespace quillary::shell
