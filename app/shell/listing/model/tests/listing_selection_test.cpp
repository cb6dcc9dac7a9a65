// Entry menus, cell marks, selection mode, its upkeep and "Add to Collection", on a real store in a
// temporary folder. The views the window has not filled are left out; the tests say which it has.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/entry_menu.h"
#include "app/shell/listing/model/listing_selection.h"
#include "app/shell/listing/model/tests/listing_fixture.h"

namespace quillary::shell {

using library_store::testing::internals;
namespace {

using catalog::Book;
using catalog::Catalog;
using Kind = ListingMenuItem::Kind;
using testing::listingBook;
using testing::listingBookID;

// With these on, a book's menu also carries details, share and download, and its tag menu the
// manage item; EntryMenuViews{} turns them off, which is how the first test gets the shorter menu.
const EntryMenuViews allViews{true, true, true, true};

// Books 1 and 2 alone, then a stack of 3, 4 and 5, in that order.
struct SelectionLibrary {
    // Edited directly by tests that need flags, archived books or collections, before listingOver
    // puts it behind a listing.
    Catalog library;
    // Also the id of the stack's entry in the listing, so tests pass it to entryWithID just as
    // they pass a book's id for a book that stands alone.
    UUID stackID;
};

// Adds the five books, fixes their order, then stacks the last three of them, so the unfiltered
// library lists three entries: book 1, book 2 and the stack. Books in extra come after those five,
// outside the stack.
SelectionLibrary twoBooksAndAStack(std::vector<Book> extra = {}) {
    SelectionLibrary made;
    std::vector<UUID> order;
    std::vector<Book> books = {listingBook(1, "Alpha"), listingBook(2, "Beta"), listingBook(3, "Gamma"),
                               listingBook(4, "Delta"), listingBook(5, "Epsilon")};
    // Moving out of extra is fine because it was taken by value and is not read again.
    for (Book& book : extra) books.push_back(std::move(book));
    for (const Book& book : books) {
        made.library.addBook(book);
        order.push_back(book.id);
    }
    made.library.normalizeArrangements();
    // Gives the arrangement the insertion order explicitly. Tests rely on it, such as the one that
    // expects a new stack to hold book 1 before book 2.
    made.library.reorderBooks(order, std::nullopt, std::nullopt);
    // The dereference relies on createStack accepting three books that were added just above. The
    // nullopt stands for the library outside any collection, the same key the tests use to read
    // the stacks back through arrangement(std::nullopt).
    made.stackID = *made.library.createStack({listingBookID(3), listingBookID(4), listingBookID(5)}, std::nullopt);
    return made;
}

// Sets no rule, so its books are the ones handed to addCollection or added later. The id is random
// on each call, so a test has to keep the returned shelf to refer to the collection afterwards.
catalog::Shelf byHandCollection(std::string title) {
    return catalog::Shelf{UUID::random(), std::move(title), catalog::CollectionIcon::stack, std::nullopt, false,
                          std::nullopt, {}};
}

// Starts from the by-hand shelf and gives it a rule with a single title condition. The mode is
// what the tests vary: onlyMatching collections are kept out of "Add to Collection" and offer no
// removal, while addMatching ones take part in both.
catalog::Shelf ruledCollection(std::string title, catalog::CollectionRuleMode mode) {
    catalog::Shelf shelf = byHandCollection(std::move(title));
    shelf.rule = catalog::CollectionRule{
        mode, catalog::CollectionRuleMatch::all,
        {catalog::CollectionCondition::make(catalog::CollectionCondition::Field::title, {.text = "a"})}};
    return shelf;
}

// Edits a copy and hands it to updateBook, so the change goes through the catalog rather than
// straight into its list. It returns right after the update, so the loop does not go on over a
// list the update may have changed. An unknown number throws, so a mistyped book stops the test
// instead of leaving the setup silently unedited.
void editBook(Catalog& library, int n, const std::function<void(Book&)>& edit) {
    for (const Book& book : library.books) {
        if (book.id != listingBookID(n)) continue;
        Book copy = book;
        edit(copy);
        library.updateBook(copy);
        return;
    }
    throw std::logic_error("no such book");
}

// Looks among the entries as listed now, so the current shelf, archive switch, search and open
// stack decide what can be found. A book inside a closed stack has no entry of its own and ends in
// the throw. The result is a reference into the listing's entries, so use it within the same
// statement and look it up again after a change.
const BookEntry& entryWithID(BookListing& listing, const UUID& id) {
    for (const BookEntry& entry : listing.listing().entries) {
        if (entry.id == id) return entry;
    }
    throw std::logic_error("no such entry");
}

// A divider has an empty title and is kept, so the titles line up one for one with kinds(): the
// stack's menu gives eight of each, with "" in seventh place.
std::vector<std::string> titlesOf(const ListingMenu& menu) {
    std::vector<std::string> titles;
    for (const ListingMenuItem& item : menu.items) titles.push_back(item.title);
    return titles;
}

// Adds two helpers to the listing fixture: one reads books back from the store, the other runs a
// menu item the way a click would. Both work on the inherited store_ and main_.
class ListingSelectionTest : public testing::ListingFixture {
protected:
    // Searches the store's catalog afresh on each call, so a check sees what the store holds after
    // an action and not what a menu or the listing captured earlier. Use the reference before the
    // next change to the store.
    const Book& stored(int n) const {
        for (const Book& book : store_->catalog().books) {
            if (book.id == listingBookID(n)) return book;
        }
        throw std::logic_error("no such book");
    }
    // Runs the action on the main queue and then drains what it left ready there, so the outcome
    // can be checked on the next line. The pointer leads into a menu, so that menu has to live
    // through the call; a temporary one in the same statement does, since it lasts until the
    // statement ends. A null item fails the test, but the assertion returns only from this helper
    // and the test body goes on.
    void run(const ListingMenuItem* item) {
        ASSERT_NE(item, nullptr);
        onMain([&] { item->action(); });
        main_.runReady();
    }
};

// ---- Entry menus ---------------------------------------------------------------------------------

TEST_F(ListingSelectionTest, AStackAndABookOfferTheirOwnItemsInOneOrder) {
    const SelectionLibrary made = twoBooksAndAStack();
    BookListing& listing = listingOver(made.library);
    const ListingMenu stack = entryMenuContent(listing, entryWithID(listing, made.stackID), allViews);
    // Comparing the whole list pins the order as well as the content, so an item that is added,
    // dropped or moved fails here.
    EXPECT_EQ(stack.kinds(), (std::vector<Kind>{Kind::openStack, Kind::renameStack, Kind::unstackBooks,
                                                Kind::addToCollection, Kind::tags, Kind::archive, Kind::divider,
                                                Kind::deletePermanently}));
    EXPECT_EQ(titlesOf(stack), (std::vector<std::string>{"Open Stack", "Rename Stack…", "Unstack Books",
                                                         "Add to Collection", "Tags", "Archive Books", "",
                                                         "Delete Permanently"}));
    EXPECT_TRUE(stack.item(Kind::deletePermanently)->destructive);
    EXPECT_EQ(stack.item(Kind::archive)->symbol, "archivebox");

    const ListingMenu book = entryMenuContent(listing, entryWithID(listing, listingBookID(1)), allViews);
    EXPECT_EQ(book.kinds(), (std::vector<Kind>{Kind::flag, Kind::finish, Kind::bookDetails, Kind::rating, Kind::share,
                                               Kind::download, Kind::addToCollection, Kind::tags, Kind::archive,
                                               Kind::divider, Kind::deletePermanently}));
    EXPECT_EQ(book.item(Kind::flag)->title, "Flag Book");
    EXPECT_EQ(book.item(Kind::finish)->title, "Mark as Finished");
    EXPECT_TRUE(book.item(Kind::tags)->tags->offersManage());

    // Views the window lacks are left out, and so is the tag menu's manage item.
    const ListingMenu bare = entryMenuContent(listing, entryWithID(listing, listingBookID(1)), EntryMenuViews{});
    // Eight kinds instead of eleven: bookDetails, share and download are gone, and the rest keep
    // their order.
    EXPECT_EQ(bare.kinds(), (std::vector<Kind>{Kind::flag, Kind::finish, Kind::rating, Kind::addToCollection, Kind::tags,
                                               Kind::archive, Kind::divider, Kind::deletePermanently}));
    EXPECT_FALSE(bare.item(Kind::tags)->tags->offersManage());
}

TEST_F(ListingSelectionTest, TheEntryMenuActsOnTheIdsItWasBuiltWith) {
    const SelectionLibrary made = twoBooksAndAStack();
    BookListing& listing = listingOver(made.library);
    // Book 2 is selected on purpose while the menu is built for book 1. An action that used the
    // selection instead of its own ids would change the wrong book, and the checks on book 1 would
    // fail.
    listing.selecting = true;
    listing.selected = {listingBookID(2)};

    const ListingMenu book = entryMenuContent(listing, entryWithID(listing, listingBookID(1)), allViews);
    run(book.item(Kind::flag));
    EXPECT_TRUE(stored(1).isFlagged);
    run(book.item(Kind::finish));
    EXPECT_TRUE(stored(1).isFinished);
    run(book.item(Kind::bookDetails));
    ASSERT_TRUE(listing.editing);
    EXPECT_EQ(listing.editing->id, listingBookID(1));
    // requestRemoval takes the book to remove the download for, so it is called with the item's
    // own book. It only records the book in removingDownload.
    onMain([&] { book.item(Kind::download)->requestRemoval(*book.item(Kind::download)->book); });
    ASSERT_TRUE(listing.removingDownload);
    EXPECT_EQ(listing.removingDownload->id, listingBookID(1));
    // Deleting only records the ids in listing.deleting here. Book 1 is still in the store, which
    // is why the rating below can be set and read back.
    run(book.item(Kind::deletePermanently));
    EXPECT_EQ(listing.deleting, std::set<UUID>{listingBookID(1)});
    onMain([&] {
        // The model is copied out of the const menu. Rating through the copy still reaches the
        // store, as the check for 4 shows.
        RatingMenuModel rating = *book.item(Kind::rating)->rating;
        rating.rate(4);
    });
    EXPECT_EQ(stored(1).rating, 4);
    // The menu was built while the book was unflagged: it still sets the flag the other way round
    // from then, as the person saw it.
    const ListingMenu again = entryMenuContent(listing, entryWithID(listing, listingBookID(1)), allViews);
    EXPECT_EQ(again.item(Kind::flag)->title, "Remove Flag");
    EXPECT_EQ(again.item(Kind::flag)->symbol, "flag.slash");
    EXPECT_EQ(again.item(Kind::finish)->title, "Mark as Unfinished");

    const ListingMenu stack = entryMenuContent(listing, entryWithID(listing, made.stackID), allViews);
    run(stack.item(Kind::renameStack));
    EXPECT_EQ(listing.renamingStack, made.stackID);
    run(stack.item(Kind::openStack));
    EXPECT_EQ(listing.stackID, made.stackID);
    // Unstacking from the menu leaves the open stack to the upkeep.
    run(stack.item(Kind::unstackBooks));
    // The stack is gone from the store, but this test makes no SelectionUpkeep, so stackID keeps
    // naming it. The upkeep tests below cover how it gets cleared.
    EXPECT_TRUE(store_->catalog().arrangement(std::nullopt).stacks.empty());
    EXPECT_EQ(listing.stackID, made.stackID);

    // The context menu never touches the selection.
    EXPECT_TRUE(listing.selecting);
    EXPECT_EQ(listing.selected, std::set<UUID>{listingBookID(2)});
}

TEST_F(ListingSelectionTest, ArchiveBooksOnAStackArchivesAllItsBooksAndTheArchiveReturnsThem) {
    const SelectionLibrary made = twoBooksAndAStack();
    BookListing& listing = listingOver(made.library);
    run(entryMenuContent(listing, entryWithID(listing, made.stackID), allViews).item(Kind::archive));
    for (int n : {3, 4, 5}) EXPECT_TRUE(stored(n).archivedAt) << n;
    EXPECT_FALSE(stored(1).archivedAt);

    // All three books of the stack are archived now, so the archive lists the stack under the same
    // id and entryWithID finds it there.
    listing.archived = true;
    const ListingMenu archived = entryMenuContent(listing, entryWithID(listing, made.stackID), allViews);
    const ListingMenuItem* item = archived.item(Kind::archive);
    EXPECT_EQ(item->title, "Return to Library");
    // The entry menu gives this item no symbol, while the selection menu uses
    // "arrow.uturn.backward" for the same title. The two menus have to stay different here.
    EXPECT_EQ(item->symbol, "");
    run(item);
    for (int n : {3, 4, 5}) EXPECT_FALSE(stored(n).archivedAt) << n;
}

TEST_F(ListingSelectionTest, RemoveFromCollectionOnlyInACollectionFilledByHand) {
    SelectionLibrary made = twoBooksAndAStack();
    const catalog::Shelf byHand = byHandCollection("By Hand");
    const catalog::Shelf ruled = ruledCollection("Ruled", catalog::CollectionRuleMode::onlyMatching);
    made.library.addCollection(byHand, {listingBookID(1), listingBookID(2)});
    made.library.addCollection(ruled, {});
    // Gives the archive case below something to list. Without an archived book, entries.front()
    // would be called on an empty vector, which is undefined. It also leaves book 1 as the only
    // by-hand book listed outside the archive.
    made.library.archiveBook(listingBookID(2));
    BookListing& listing = listingOver(made.library);

    struct Case {
        std::optional<UUID> shelf;
        bool archived;
        bool offered;
    };
    // The cases are the whole library, the archive, a rule-only collection and a by-hand one; only
    // the last offers the removal. The by-hand case has to stay last, because the code after the
    // loop goes on with the shelf and archive switch it leaves behind.
    for (const Case c : {Case{std::nullopt, false, false}, Case{std::nullopt, true, false}, Case{ruled.id, false, false},
                         Case{byHand.id, false, true}}) {
        listing.shelfID = c.shelf;
        listing.archived = c.archived;
        // Looked up only after the shelf and archive switch are set, as both change what is
        // listed. The loop needs at least one entry in each case; the rule-only collection was
        // added with no books, so its entries have to come from its rule.
        const BookEntry& entry = listing.listing().entries.front();
        EXPECT_EQ(entryMenuContent(listing, entry, allViews).has(Kind::removeFromCollection), c.offered);
        listing.selected = {entry.books.front().id};
        EXPECT_EQ(selectionActionsMenu(listing, allViews).has(Kind::removeFromCollection), c.offered);
    }
    // The listing still shows the by-hand collection from the last case, so the item exists and
    // the removal applies to that collection.
    run(entryMenuContent(listing, entryWithID(listing, listingBookID(1)), allViews).item(Kind::removeFromCollection));
    EXPECT_FALSE(stored(1).shelfIDs.contains(byHand.id));
}

// ---- Cells ---------------------------------------------------------------------------------------

TEST_F(ListingSelectionTest, MarksFollowTheEntrysBooksAndTheSelection) {
    SelectionLibrary made = twoBooksAndAStack();
    for (int n : {1, 3, 4, 5}) editBook(made.library, n, [](Book& book) { book.isFinished = true; });
    // One flagged book out of three is enough for the stack's flag mark, whereas the finished mark
    // needs all three finished. Book 2 is left without either as the counterexample.
    editBook(made.library, 4, [](Book& book) { book.isFlagged = true; });
    BookListing& listing = listingOver(made.library);
    // The current book sits inside the stack, so the stack's entry carries the highlight for it.
    listing.current = listingBookID(4);

    const EntryMarks stack = entryMarks(listing, entryWithID(listing, made.stackID));
    EXPECT_TRUE(stack.finished);
    EXPECT_TRUE(stack.flag);
    // Compares with a default-made highlight first; the next three checks then pin the default
    // numbers themselves, so changing a default is noticed too.
    EXPECT_EQ(stack.highlight, EntryHighlight{});
    EXPECT_EQ(stack.highlight->cornerRadius, 10);
    EXPECT_EQ(stack.highlight->tintOpacity, 0.14);
    EXPECT_EQ(stack.highlight->outset, 6);
    EXPECT_TRUE(stack.showsOptionsMenu);
    EXPECT_TRUE(stack.smallMarks);
    EXPECT_FALSE(stack.selectionMark);
    const EntryMarks book = entryMarks(listing, entryWithID(listing, listingBookID(2)));
    EXPECT_FALSE(book.finished);
    EXPECT_FALSE(book.flag);
    EXPECT_FALSE(book.highlight);

    // One unfinished book is enough to take the finished mark off a stack.
    onMain([&] { store_->setBooksFinished({listingBookID(5)}, false); });
    EXPECT_FALSE(entryMarks(listing, entryWithID(listing, made.stackID)).finished);

    EXPECT_EQ(entryActivationButton(listing, entryWithID(listing, made.stackID)), EntryActivation::openStack);
    EXPECT_EQ(entryActivationButton(listing, entryWithID(listing, listingBookID(1))), EntryActivation::openBook);
    std::optional<UUID> opened;
    // Stands in for the window's way of opening a book. The lambda writes to the local above by
    // reference, so both have to last as long as the entries are being activated.
    listing.open = [&](const UUID& id) { opened = id; };
    activateEntry(listing, entryWithID(listing, listingBookID(1)));
    EXPECT_EQ(opened, listingBookID(1));

    // Selecting: no "Book Options" menu, and "circle" until the whole stack is selected.
    listing.startSelecting();
    EXPECT_EQ(entryActivationButton(listing, entryWithID(listing, made.stackID)), EntryActivation::toggleSelection);
    EXPECT_FALSE(entryMarks(listing, entryWithID(listing, made.stackID)).showsOptionsMenu);
    EXPECT_EQ(entryMarks(listing, entryWithID(listing, made.stackID)).selectionMark, "circle");
    listing.selected = {listingBookID(3), listingBookID(4)};
    EXPECT_EQ(entryMarks(listing, entryWithID(listing, made.stackID)).selectionMark, "circle");
    // Activating a partly selected stack completes it: {3, 4} becomes {3, 4, 5}. Activating it
    // again, now that it is fully selected, takes all three out.
    activateEntry(listing, entryWithID(listing, made.stackID));
    EXPECT_EQ(listing.selected, (std::set<UUID>{listingBookID(3), listingBookID(4), listingBookID(5)}));
    EXPECT_EQ(entryMarks(listing, entryWithID(listing, made.stackID)).selectionMark, "checkmark.circle.fill");
    activateEntry(listing, entryWithID(listing, made.stackID));
    EXPECT_TRUE(listing.selected.empty());
    EXPECT_EQ(opened, listingBookID(1));  // activation only selected

    listing.showsCovers = true;
    // Selection mode hides the options menu as well, so it is switched off to make sure that the
    // covers display alone accounts for the missing menu.
    listing.selecting = false;
    EXPECT_FALSE(entryMarks(listing, entryWithID(listing, listingBookID(1))).showsOptionsMenu);
    EXPECT_FALSE(entryMarks(listing, entryWithID(listing, listingBookID(1))).smallMarks);
}

// ---- Selection -----------------------------------------------------------------------------------

TEST_F(ListingSelectionTest, SelectAllSelectsEveryListedBookAndReadsDeselectAll) {
    const SelectionLibrary made = twoBooksAndAStack();
    BookListing& listing = listingOver(made.library);
    listing.startSelecting();
    // The bar is a snapshot of the listing at this moment, so it is built again after each change
    // below.
    SelectionBar bar = selectionBar(listing);
    EXPECT_EQ(bar.selectAllTitle, "Select All");
    EXPECT_EQ(bar.count, "0 selected");
    EXPECT_FALSE(bar.actionsEnabled);
    EXPECT_EQ(bar.actionsLabel, (MenuLabel{"Actions", "ellipsis.circle"}));
    EXPECT_EQ(bar.doneTitle, "Done");

    toggleSelectAll(listing);
    // Counts books and not entries: the three entries hold 1 + 1 + 3 = 5 books.
    EXPECT_EQ(listing.selected.size(), 5u);
    bar = selectionBar(listing);
    EXPECT_EQ(bar.count, "5 selected");
    EXPECT_EQ(bar.selectAllTitle, "Deselect All");
    EXPECT_TRUE(bar.actionsEnabled);
    toggleSelectAll(listing);
    EXPECT_TRUE(listing.selected.empty());

    // Nothing listed: 0 of 0 reads "Deselect All", and the menu stays disabled.
    listing.search = "nothing like this";
    bar = selectionBar(listing);
    EXPECT_EQ(bar.selectAllTitle, "Deselect All");
    EXPECT_FALSE(bar.actionsEnabled);

    endSelection(listing);
    EXPECT_FALSE(listing.selecting);
}

TEST_F(ListingSelectionTest, FlagAndFinishLabelsLookAtTheSelectedListedBooksAndActOnAll) {
    SelectionLibrary made = twoBooksAndAStack();
    for (int n : {1, 2}) editBook(made.library, n, [](Book& book) { book.isFlagged = true; });
    BookListing& listing = listingOver(made.library);

    // Nothing selected: "Remove Flag" and a finish button showing finished.
    listing.startSelecting();
    ListingMenu menu = selectionActionsMenu(listing, allViews);
    EXPECT_EQ(menu.item(Kind::flag)->title, "Remove Flag");
    EXPECT_TRUE(menu.item(Kind::finish)->finish->finished);
    EXPECT_EQ(menu.item(Kind::finish)->title, "Mark as Unfinished");

    listing.selected = {listingBookID(1), listingBookID(2), listingBookID(3)};
    menu = selectionActionsMenu(listing, allViews);
    EXPECT_EQ(menu.kinds(), (std::vector<Kind>{Kind::flag, Kind::finish, Kind::stackBooks, Kind::addToCollection,
                                               Kind::tags, Kind::rating, Kind::archive, Kind::divider,
                                               Kind::deletePermanently}));
    // The title is "Remove Flag" only when no selected listed book lacks a flag, which also holds
    // for an empty selection. Here book 3 has none, so the item flags: books 1 and 2 keep their
    // flags instead of being toggled off.
    EXPECT_EQ(menu.item(Kind::flag)->title, "Flag Books");
    EXPECT_EQ(menu.item(Kind::archive)->title, "Archive Books");
    EXPECT_TRUE(menu.item(Kind::rating)->rating->clearEnabled());  // no current rating
    run(menu.item(Kind::flag));
    for (int n : {1, 2, 3}) EXPECT_TRUE(stored(n).isFlagged) << n;
    EXPECT_FALSE(listing.selecting);
    EXPECT_TRUE(listing.selected.empty());

    // Only flagged books: "Remove Flag" unflags them.
    listing.startSelecting();
    listing.selected = {listingBookID(1), listingBookID(2)};
    menu = selectionActionsMenu(listing, allViews);
    EXPECT_EQ(menu.item(Kind::flag)->title, "Remove Flag");
    run(menu.item(Kind::flag));
    EXPECT_FALSE(stored(1).isFlagged);
    EXPECT_FALSE(stored(2).isFlagged);

    // A book the tag filter hides stays selected and is acted on, but the labels do not see it.
    std::optional<UUID> tag;
    onMain([&] { tag = store_->addTag("Kept"); });
    ASSERT_TRUE(tag);
    // Only book 1 gets the tag, so filtering by it hides book 2 while both stay selected.
    onMain([&] { store_->setTagMembership(*tag, {listingBookID(1)}, true); });
    listing.startSelecting();
    listing.selected = {listingBookID(1), listingBookID(2)};
    onMain([&] { store_->setBooksFinished({listingBookID(2)}, true); });
    listing.tagFilter = tag;
    menu = selectionActionsMenu(listing, allViews);
    EXPECT_EQ(listing.selected.size(), 2u);
    EXPECT_EQ(menu.item(Kind::finish)->title, "Mark as Finished");  // only book 1 is listed
    run(menu.item(Kind::finish));
    EXPECT_TRUE(stored(1).isFinished);
    EXPECT_TRUE(stored(2).isFinished);
    EXPECT_FALSE(listing.selecting);
}

TEST_F(ListingSelectionTest, StackBooksNeedsTwoAndIsNotOfferedInAnOpenStackOrARuleOnlyCollection) {
    SelectionLibrary made = twoBooksAndAStack();
    const catalog::Shelf ruled = ruledCollection("Ruled", catalog::CollectionRuleMode::onlyMatching);
    made.library.addCollection(ruled, {});
    BookListing& listing = listingOver(made.library);
    listing.startSelecting();
    listing.selected = {listingBookID(1)};
    // With one book the item is shown but disabled, not left out. The assertion stops the test
    // here if it is missing, since the next line follows the pointer.
    ASSERT_TRUE(selectionActionsMenu(listing, allViews).has(Kind::stackBooks));
    EXPECT_FALSE(selectionActionsMenu(listing, allViews).item(Kind::stackBooks)->enabled);

    // Listing order, not the order of the ids.
    listing.selected = {listingBookID(2), listingBookID(1)};
    const ListingMenu menu = selectionActionsMenu(listing, allViews);
    EXPECT_TRUE(menu.item(Kind::stackBooks)->enabled);
    EXPECT_EQ(menu.item(Kind::stackBooks)->symbol, "square.stack.3d.up");
    run(menu.item(Kind::stackBooks));
    EXPECT_FALSE(listing.selecting);
    const auto& stacks = store_->catalog().arrangement(std::nullopt).stacks;
    // The stack from the setup and the new one. The search below does not depend on which comes
    // first.
    ASSERT_EQ(stacks.size(), 2u);
    bool found = false;
    for (const catalog::BookStack& stack : stacks) {
        // A vector comparison, so the order inside the stack counts: book 1 before book 2.
        if (stack.bookIDs == std::vector<UUID>{listingBookID(1), listingBookID(2)}) found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(listing.stackID);  // the new stack is not opened

    listing.startSelecting();
    listing.showStack(made.stackID);
    listing.selected = {listingBookID(3), listingBookID(4)};
    EXPECT_FALSE(selectionActionsMenu(listing, allViews).has(Kind::stackBooks));
    // Going back from the stack ends selection mode, hence the new start below.
    listing.backToBooks();
    EXPECT_FALSE(listing.selecting);
    listing.startSelecting();
    listing.shelfID = ruled.id;
    // Two books are selected, enough for stacking elsewhere, so the missing item is down to the
    // rule-only collection and not to the count.
    listing.selected = {listingBookID(1), listingBookID(3)};
    EXPECT_FALSE(selectionActionsMenu(listing, allViews).has(Kind::stackBooks));
}

TEST_F(ListingSelectionTest, ReturnToLibraryReturnsTheBooksAndEndsTheSelection) {
    SelectionLibrary made = twoBooksAndAStack();
    made.library.archiveBook(listingBookID(1));
    made.library.archiveBook(listingBookID(2));
    BookListing& listing = listingOver(made.library);
    listing.archived = true;
    listing.startSelecting();
    // Only archived books are listed now, so this selects books 1 and 2 and leaves the stack's
    // books out.
    toggleSelectAll(listing);
    const ListingMenu menu = selectionActionsMenu(listing, allViews);
    const ListingMenuItem* item = menu.item(Kind::archive);
    EXPECT_EQ(item->title, "Return to Library");
    EXPECT_EQ(item->symbol, "arrow.uturn.backward");
    EXPECT_TRUE(item->endsSelection);
    run(item);
    EXPECT_FALSE(stored(1).archivedAt);
    EXPECT_FALSE(stored(2).archivedAt);
    EXPECT_FALSE(listing.selecting);
    EXPECT_TRUE(listing.selected.empty());
}

TEST_F(ListingSelectionTest, WhichActionsEndTheSelection) {
    const SelectionLibrary made = twoBooksAndAStack();
    BookListing& listing = listingOver(made.library);
    listing.startSelecting();
    listing.selected = {listingBookID(1), listingBookID(2)};
    const ListingMenu menu = selectionActionsMenu(listing, allViews);
    std::set<Kind> ending;
    for (const ListingMenuItem& item : menu.items) {
        if (item.endsSelection) ending.insert(item.kind);
    }
    // Checks the complete set, so a new item that ends the selection has to be added here on
    // purpose. Removing from a collection ends it as well, but is not offered while no collection
    // is shown; a later test covers that.
    EXPECT_EQ(ending, (std::set<Kind>{Kind::flag, Kind::finish, Kind::stackBooks, Kind::archive}));
    // Deleting asks first and keeps the selection.
    run(menu.item(Kind::deletePermanently));
    EXPECT_EQ(listing.deleting, (std::set<UUID>{listingBookID(1), listingBookID(2)}));
    EXPECT_TRUE(listing.selecting);
    EXPECT_EQ(listing.selected.size(), 2u);
    // Tags and ratings keep it too.
    onMain([&] {
        RatingMenuModel rating = *menu.item(Kind::rating)->rating;
        rating.rate(3);
    });
    // One rating goes to every selected book, so both read 3.
    EXPECT_EQ(stored(1).rating, 3);
    EXPECT_EQ(stored(2).rating, 3);
    EXPECT_TRUE(listing.selecting);
}

TEST_F(ListingSelectionTest, BeforeTheStoreIsReadyActionsChangeNothingButStillEndTheSelection) {
    // A separate store on the fixture's folder and services that this test never makes ready, with
    // a factory that supplies no cloud service. The listing is declared after it and so is
    // destroyed before it.
    library_store::LibraryStore unready(
        root_, false, cloud_sync::CloudSyncScope(),
        [](library_store::LibraryStore&) -> std::shared_ptr<library_store::LibraryCloudService> { return nullptr; },
        library_store::StoreEnvironment{main_, defaults_, services_, &main_, &main_, &clock_,
                                        catalog::Calendar::inTimeZone("UTC"), nullptr, nullptr, false});
    BookListing listing(unready, clock_, catalog::Calendar::inTimeZone("UTC"));
    listing.startSelecting();
    // These ids have no books behind them, since the catalog is empty. The menu still has to be
    // built and its action run without finding any.
    listing.selected = {listingBookID(1), listingBookID(2)};
    const ListingMenu menu = selectionActionsMenu(listing, allViews);
    // The item itself is offered, but starting a collection is disabled until the store is ready;
    // with a ready store it is enabled.
    EXPECT_FALSE(menu.item(Kind::addToCollection)->addToCollection->newCollectionEnabled);
    onMain([&] { menu.item(Kind::flag)->action(); });
    EXPECT_FALSE(listing.selecting);
    EXPECT_TRUE(listing.selected.empty());
    EXPECT_TRUE(unready.catalog().books.empty());
}

TEST_F(ListingSelectionTest, AFailedSaveKeepsTheBooksAsTheyWereSetsTheStoresMessageAndStillEndsTheSelection) {
    SelectionLibrary made = twoBooksAndAStack();
    BookListing& listing = listingOver(made.library);
    listing.startSelecting();
    listing.selected = {listingBookID(1), listingBookID(2)};
    // Switched on only after the library is in place, so the setup is saved normally. It stays on,
    // so the archiving further down fails as well.
    failProjection_ = true;
    run(selectionActionsMenu(listing, allViews).item(Kind::flag));
    EXPECT_FALSE(stored(1).isFlagged);
    EXPECT_FALSE(stored(2).isFlagged);
    // The window shows the store's message ("Unable to Complete").
    EXPECT_EQ(store_->errorMessage().get(), std::optional<std::string>(library_store::LibraryStore::saveFailedMessage));
    EXPECT_FALSE(listing.selecting);
    // An entry menu's item alike, and the book stays listed and unchanged.
    internals(*store_).errorMessage = std::nullopt;
    run(entryMenuContent(listing, entryWithID(listing, made.stackID), allViews).item(Kind::archive));
    for (int n : {3, 4, 5}) EXPECT_FALSE(stored(n).archivedAt) << n;
    EXPECT_EQ(store_->errorMessage().get(), std::optional<std::string>(library_store::LibraryStore::saveFailedMessage));
    // Book 1, book 2 and the stack: the failed archiving took nothing out of the listing.
    EXPECT_EQ(listing.listing().entries.size(), 3u);
}

// ---- Upkeep --------------------------------------------------------------------------------------

TEST_F(ListingSelectionTest, SearchPrunesFiltersEndAndATagFilterKeepsTheSelection) {
    const SelectionLibrary made = twoBooksAndAStack();
    BookListing& listing = listingOver(made.library);
    SelectionUpkeep upkeep(listing);
    listing.startSelecting();
    listing.selected = {listingBookID(1), listingBookID(2)};

    listing.search = "Alpha";
    // Search narrows the selection to what it finds: {1, 2} becomes {1}, as only "Alpha" matches,
    // and selection mode goes on.
    upkeep.run();
    EXPECT_TRUE(listing.selecting);
    EXPECT_EQ(listing.selected, std::set<UUID>{listingBookID(1)});

    // The sort order, the display and a tag filter that hides the book keep it.
    onMain([&] { listing.sortOrderBindingSet(catalog::BookSortOrder::newest); });
    std::optional<UUID> tag;
    onMain([&] { tag = store_->addTag("Other"); });
    ASSERT_TRUE(tag);
    listing.showsCovers = true;
    listing.groupsByTag = true;
    // No book carries the "Other" tag, so this filter hides book 1 as well. Unlike the search, it
    // must not prune, and book 1 is still selected after the run.
    listing.tagFilter = tag;
    upkeep.run();
    EXPECT_TRUE(listing.selecting);
    EXPECT_EQ(listing.selected, std::set<UUID>{listingBookID(1)});

    // A length filter ends it; so does the flag switch and the archive.
    listing.filter.length = catalog::BookLength::medium;
    upkeep.run();
    EXPECT_FALSE(listing.selecting);
    EXPECT_TRUE(listing.selected.empty());
    // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas have
    // two different types, and the braced list needs one common type for the loop to deduce.
    for (auto toggle : {+[](BookListing& l) { l.flaggedOnly = !l.flaggedOnly; },
                        +[](BookListing& l) { l.archived = !l.archived; }}) {
        // Each pass needs its own selection, because the run before it ended the previous one.
        listing.startSelecting();
        listing.selected = {listingBookID(1)};
        toggle(listing);
        upkeep.run();
        EXPECT_FALSE(listing.selecting);
    }
}

TEST_F(ListingSelectionTest, ChangesElsewhereDropDeletedBooksCloseAGoneStackAndClearAGoneTag) {
    SelectionLibrary made = twoBooksAndAStack();
    const UUID tag = *made.library.addTag("Reading");
    // Two books carry the tag, so deleting book 4 below leaves it in use on book 3 and the filter
    // still has a match.
    made.library.setTagMembership(tag, {listingBookID(3), listingBookID(4)}, true);
    BookListing& listing = listingOver(made.library);
    // This test never calls run(): having the upkeep exist while the catalog changes is what makes
    // the checks below hold, so it has to stay alive to the end.
    SelectionUpkeep upkeep(listing);

    listing.showStack(made.stackID);
    listing.tagFilter = tag;
    listing.startSelecting();
    listing.selected = {listingBookID(3), listingBookID(4)};

    // The listing tells the upkeep of a change in the store by itself.
    change([](Catalog& catalog) { catalog.removeBook(listingBookID(4)); });
    EXPECT_TRUE(listing.selecting);
    // Only the deleted book leaves the selection. The stack still holds books 3 and 5, so it stays
    // open.
    EXPECT_EQ(listing.selected, std::set<UUID>{listingBookID(3)});
    EXPECT_EQ(listing.stackID, made.stackID);

    change([&](Catalog& catalog) { catalog.removeStack(made.stackID, std::nullopt); });
    // Removing the stack closes it but does not touch the tag filter, because the tag still
    // exists. The filter goes only with its tag, and selection mode outlasts both.
    EXPECT_FALSE(listing.stackID);
    EXPECT_EQ(listing.tagFilter, tag);

    change([&](Catalog& catalog) { catalog.removeTag(tag); });
    EXPECT_FALSE(listing.tagFilter);
    EXPECT_TRUE(listing.selecting);
}

// ---- "Add to Collection" -------------------------------------------------------------------------

TEST_F(ListingSelectionTest, AddToCollectionLeavesOutRuleOnlyCollections) {
    SelectionLibrary made = twoBooksAndAStack();
    const catalog::Shelf byHand = byHandCollection("By Hand");
    const catalog::Shelf adds = ruledCollection("Adds", catalog::CollectionRuleMode::addMatching);
    const catalog::Shelf only = ruledCollection("Only", catalog::CollectionRuleMode::onlyMatching);
    made.library.addCollection(byHand, {});
    // Added between the other two, so the expected titles show that it is skipped while "By Hand"
    // and "Adds" keep the order they were added in.
    made.library.addCollection(only, {});
    made.library.addCollection(adds, {});
    BookListing& listing = listingOver(made.library);

    // The menu works on the ids passed in, so nothing has to be selected.
    AddToCollectionMenu menu = addToCollectionMenuContent(listing, {listingBookID(2)});
    std::vector<std::string> titles;
    for (const AddToCollectionItem& item : menu.collections) titles.push_back(item.collection.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"By Hand", "Adds"}));
    EXPECT_TRUE(menu.showsDivider);
    EXPECT_EQ(menu.title, "Add to Collection");
    EXPECT_EQ(menu.newCollection, (MenuLabel{"New Collection…", "plus"}));
    EXPECT_TRUE(menu.newCollectionEnabled);
    onMain([&] { menu.collections.front().action(); });
    EXPECT_TRUE(stored(2).shelfIDs.contains(byHand.id));

    // Leaves the rule-only collection as the only one. The menu then has no collections to list
    // although the catalog still has one, and the divider goes with them.
    change([&](Catalog& catalog) {
        catalog.removeCollection(byHand.id);
        catalog.removeCollection(adds.id);
    });
    menu = addToCollectionMenuContent(listing, {listingBookID(2)});
    EXPECT_TRUE(menu.collections.empty());
    EXPECT_FALSE(menu.showsDivider);
}

TEST_F(ListingSelectionTest, ARemovalFromAnAddMatchingCollectionKeepsTheBookOutUntilAddedBack) {
    SelectionLibrary made = twoBooksAndAStack();
    const catalog::Shelf adds = ruledCollection("Adds", catalog::CollectionRuleMode::addMatching);  // titles with "a"
    made.library.addCollection(adds, {});
    BookListing& listing = listingOver(made.library);
    // The collection was added without books; applying the rules is what puts "Alpha" into it.
    onMain([&] { store_->applyCollectionRules(); });
    listing.shelfID = adds.id;
    ASSERT_TRUE(stored(1).shelfIDs.contains(adds.id));  // "Alpha"

    listing.startSelecting();
    listing.selected = {listingBookID(1)};
    run(selectionActionsMenu(listing, allViews).item(Kind::removeFromCollection));
    EXPECT_FALSE(listing.selecting);
    // Applies the rules again while the title still matches. The book has to stay out all the
    // same, so the removal must outlast a pass of the rules and not merely take the book out once.
    onMain([&] { store_->applyCollectionRules(); });
    EXPECT_FALSE(stored(1).shelfIDs.contains(adds.id));
    for (const Book& book : listing.listing().books) EXPECT_NE(book.id, listingBookID(1));

    // Back to the whole library, since the book is no longer listed in the collection it was
    // removed from.
    listing.shelfID.reset();
    AddToCollectionMenu menu = addToCollectionMenuContent(listing, {listingBookID(1)});
    // Stops the test if the list is empty, as front() below would then be undefined.
    ASSERT_EQ(menu.collections.size(), 1u);
    onMain([&] { menu.collections.front().action(); });
    // Another pass after adding the book back, to check that the earlier removal no longer keeps
    // it out.
    onMain([&] { store_->applyCollectionRules(); });
    EXPECT_TRUE(stored(1).shelfIDs.contains(adds.id));
}

TEST_F(ListingSelectionTest, NewCollectionWithThreeBooksKeepsTheSelection) {
    const SelectionLibrary made = twoBooksAndAStack();
    BookListing& listing = listingOver(made.library);
    listing.startSelecting();
    listing.selected = {listingBookID(1), listingBookID(2), listingBookID(3)};
    const ListingMenu menu = selectionActionsMenu(listing, allViews);
    // Points into the menu above, which therefore has to be kept in a variable for the rest of the
    // test.
    const ListingMenuItem* item = menu.item(Kind::addToCollection);
    EXPECT_FALSE(item->endsSelection);
    EXPECT_FALSE(item->addToCollection->showsDivider);  // no collection yet
    onMain([&] { item->addToCollection->startNewCollection(); });
    ASSERT_TRUE(listing.newCollection);
    // The request carries the ids of all three selected books along with an untitled shelf that
    // has no rule, so it starts as a collection filled by hand. The selection itself is left as it
    // was.
    EXPECT_EQ(listing.newCollection->bookIDs, listing.selected);
    EXPECT_EQ(listing.newCollection->shelf.title, "");
    EXPECT_FALSE(listing.newCollection->shelf.rule);
    EXPECT_EQ(listing.newCollection->shelf.icon, catalog::CollectionIcon::stack);
    EXPECT_TRUE(listing.selecting);
    EXPECT_EQ(listing.selected.size(), 3u);
}

}  // namespace
}  // namespace quillary::shell
