// Renaming and unstacking stacks, the manual-order sheet and the order it stores, the delete and
// remove-download confirmations, and drag reordering, on a real store in a temporary folder with
// the test's manual executor as the main thread.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/library_store/tests/support/store_internals.h"
#include "app/shell/listing/model/book_order_sheet.h"
#include "app/shell/listing/model/delete_confirmations.h"
#include "app/shell/listing/model/entry_menu.h"
#include "app/shell/listing/model/listing_selection.h"
#include "app/shell/listing/model/reorder_drag.h"
#include "app/shell/listing/model/stack_alerts.h"
#include "app/shell/listing/model/tests/listing_fixture.h"

namespace quillary::shell::testing {

using library_store::testing::internals;
namespace {

using catalog::Book;
using catalog::BookStack;
using catalog::Catalog;

// The ids are fixed, so an expected order can be written with small numbers; book 1 is
// 00000000-0000-4000-8000-000000000001.
UUID id(int n) { return listingBookID(n); }

// Keeps the order of the numbers, because the tests compare whole sequences and not just which
// books are present.
std::vector<UUID> ids(std::initializer_list<int> numbers) {
    std::vector<UUID> made;
    for (int n : numbers) made.push_back(id(n));
    return made;
}

// Books 1 and 2 alone, then a stack of 3, 4 and 5 (titled when `title` is given), then book 6.
struct StackedLibrary {
    Catalog library;
    // Chosen by createStack and not derived from a number, so tests have to carry it along to find
    // the stack's entry.
    UUID stackID;
};

// Builds the catalog before a store holds it. Without a title the stack stays untitled, and the
// listing then names its entry after the first book, Gamma.
StackedLibrary stackedLibrary(std::optional<std::string> title = std::nullopt) {
    StackedLibrary made{manuallyOrderedLibrary({listingBook(1, "Alpha"), listingBook(2, "Beta"),
                                                listingBook(3, "Gamma"), listingBook(4, "Delta"),
                                                listingBook(5, "Epsilon"), listingBook(6, "Zeta")}),
                        {}};
    // createStack returns an optional id. Books 3, 4 and 5 were put into the library just above,
    // so a stack is expected and the id is taken directly.
    made.stackID = *made.library.createStack(ids({3, 4, 5}), std::nullopt);
    if (title) made.library.renameStack(made.stackID, std::nullopt, title);
    return made;
}

// Adds lookups by stack and by entry to the shared fixture, and a drop that also runs the work
// waiting on the main executor.
class ListingOrderTest : public ListingFixture {
protected:
    // Searches the whole library's arrangement, not that of a collection, and returns a copy that
    // can be kept across later changes. An empty result is how the tests see that a stack has been
    // dissolved.
    std::optional<BookStack> stack(const UUID& stackID) {
        for (const BookStack& s : store_->catalog().arrangement(std::nullopt).stacks) {
            if (s.id == stackID) return s;
        }
        return std::nullopt;
    }
    // The stored order book by book, with a stack's books written out, while entryIDs counts the
    // stack as one entry. With the stack moved to the top, this gives 3, 4, 5, 1, 2, 6 and
    // entryIDs gives the stack, 1, 2, 6.
    std::vector<UUID> libraryOrder() { return store_->catalog().arrangement(std::nullopt).order; }
    std::vector<UUID> entryIDs() { return idsOf(listing_->listing().entries); }
    // Takes the entry from the listing as it is now, so the scope in the token is the one shown at
    // the time of the call. A book inside a closed stack has no entry of its own and is reported
    // as a failure.
    std::string token(int n) {
        for (const BookEntry& entry : listing_->listing().entries) {
            if (entry.id == id(n)) return dragScopeToken(*listing_, entry);
        }
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value still
        // has to be returned.
        ADD_FAILURE() << "no entry " << n;
        return {};
    }
    std::string stackToken(const UUID& stackID) {
        for (const BookEntry& entry : listing_->listing().entries) {
            if (entry.id == stackID) return dragScopeToken(*listing_, entry);
        }
        ADD_FAILURE() << "no stack entry";
        return {};
    }
    // Keeps the answer dropToReorder gives at once, then runs what is ready on the main executor,
    // so that the caller can compare the orders straight afterwards.
    bool drop(const std::vector<std::string>& items, const UUID& target) {
        bool used = false;
        onMain([&] { used = dropToReorder(*listing_, items, target); });
        main_.runReady();
        return used;
    }
};

// ---- Stacks -------------------------------------------------------------------------------------

TEST_F(ListingOrderTest, RenamingStoresATrimmedNameAndABlankNameFallsBackToTheFirstBook) {
    const StackedLibrary made = stackedLibrary("Trip");
    BookListing& listing = listingOver(made.library);

    listing.beginRenamingStack(made.stackID);
    EXPECT_EQ(listing.stackName, "Trip");
    EXPECT_EQ(listing.renamingStack, made.stackID);
    // The two leading spaces, the trailing space and the newline are cut off before storing.
    listing.stackName = "  Holidays \n";
    onMain([&] { saveStackName(listing); });
    EXPECT_EQ(stack(made.stackID)->title, "Holidays");
    EXPECT_FALSE(listing.renamingStack);

    listing.beginRenamingStack(made.stackID);
    // Nothing is left after trimming, so the title is removed and not stored as an empty string.
    listing.stackName = "   ";
    onMain([&] { saveStackName(listing); });
    EXPECT_EQ(stack(made.stackID)->title, std::nullopt);
    EXPECT_FALSE(listing.renamingStack);
    // Books 1 and 2 come first, so the stack is the third entry. Its name is again taken from its
    // first book, and namedByDefault tells this apart from a title that happens to read the same.
    const BookEntry& entry = listing.listing().entries[2];
    ASSERT_EQ(entry.id, made.stackID);
    EXPECT_TRUE(entry.namedByDefault);
    EXPECT_EQ(entry.name, "Gamma");
    EXPECT_EQ(listing.stackTitleText(*stack(made.stackID)).more, "and more...");
}

TEST_F(ListingOrderTest, CancelKeepsTheTitleAndAnUntitledStackStartsWithAnEmptyField) {
    const StackedLibrary titled = stackedLibrary("Trip");
    BookListing& listing = listingOver(titled.library);
    listing.beginRenamingStack(titled.stackID);
    listing.stackName = "Something else";
    // An unchanged title would not reveal a write that stored "Trip" again, so the revision is
    // compared as well.
    const std::int64_t revision = store_->revision().get();
    onMain([&] { cancelRenaming(listing); });
    EXPECT_FALSE(listing.renamingStack);
    EXPECT_EQ(stack(titled.stackID)->title, "Trip");
    EXPECT_EQ(store_->revision().get(), revision);

    // The alert's own buttons: "Save" then "Cancel", the latter answering Escape.
    listing.beginRenamingStack(titled.stackID);
    const std::vector<ui::AlertButton> actions = renameStackAlertActions(listing);
    // ASSERT ends the test here if the count is wrong, as the lines below index both buttons.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].label, "Save");
    EXPECT_EQ(actions[1].label, "Cancel");
    EXPECT_EQ(actions[1].role, ui::ButtonRole::cancel);
    // Runs the button's own action, which has to end the renaming just as the direct call to
    // cancelRenaming did.
    onMain(actions[1].action);
    EXPECT_FALSE(listing.renamingStack);
    EXPECT_EQ(renameAlertMessage(), "Leave the name empty to show the first book's title.");
    EXPECT_EQ(renameStackAlert(listing).title, "Rename Stack");

    change([&](Catalog& c) { c.renameStack(titled.stackID, std::nullopt, std::nullopt); });
    // Stands for text left by an earlier renaming; beginRenamingStack has to replace it even when
    // there is no title to put in its place.
    listing.stackName = "left over";
    listing.beginRenamingStack(titled.stackID);
    EXPECT_EQ(listing.stackName, "");  // the default name is not copied into the field
}

TEST_F(ListingOrderTest, UnstackingAnOpenStackReturnsToTheFullListInTheCollectionsOrder) {
    const StackedLibrary made = stackedLibrary();
    BookListing& listing = listingOver(made.library);
    listing.showStack(made.stackID);
    ASSERT_EQ(entryIDs(), ids({3, 4, 5}));

    // Dissolves the stack and also leaves it: stackID is cleared, since it would otherwise name a
    // stack that the catalog no longer has.
    onMain([&] { listing.unstackOpenStack(); });
    EXPECT_FALSE(listing.stackID);
    EXPECT_EQ(stack(made.stackID), std::nullopt);
    // The books of the stack stand between 2 and 6 again, in the places the collection's order
    // gives them.
    EXPECT_EQ(entryIDs(), ids({1, 2, 3, 4, 5, 6}));
    for (const BookEntry& entry : listing.listing().entries) EXPECT_FALSE(entry.stack);
}

TEST_F(ListingOrderTest, TheEntryMenusUnstackKeepsTheListingWhereItIs) {
    const StackedLibrary made = stackedLibrary("Trip");
    BookListing& listing = listingOver(made.library);
    // Works on the id it is given, with no stack open, so there is no stackID to clear and the
    // list simply shows the three books singly.
    onMain([&] { unstackEntry(listing, made.stackID); });
    EXPECT_FALSE(listing.stackID);
    EXPECT_EQ(stack(made.stackID), std::nullopt);
    EXPECT_EQ(entryIDs(), ids({1, 2, 3, 4, 5, 6}));
}

// ---- The order sheet ----------------------------------------------------------------------------

BookEntry bookEntry(const Book& book) { return BookEntry{book.id, SharedBooks{book}, false, {}, false}; }

// The entry carries the stack's id, not that of a book. With namedByDefault set, the row adds "and
// more..." to the name; a title given by the user is shown alone.
BookEntry stackEntry(const UUID& stackID, std::vector<Book> books, std::string name, bool namedByDefault) {
    return BookEntry{stackID, SharedBooks(std::move(books)), true, std::move(name), namedByDefault};
}

// Entries A … E (books 1 to 5) in a sheet that records what it saves and whether it closed.
struct RecordedSheet {
    // Holds one element for each save, so a save of an unchanged order can be told from no save.
    std::vector<std::vector<UUID>> saved;
    int dismissed = 0;
    // Declared after saved and dismissed because its callbacks write to them; members are
    // constructed in the order of declaration.
    BookOrderSheetModel model;

    // Both callbacks capture this, so the object has to stay where it was made. The model in a
    // copy would go on recording into the original.
    explicit RecordedSheet(std::vector<BookEntry> entries)
        : model(std::move(entries), [this](const std::vector<UUID>& order) { saved.push_back(order); },
                [this] { ++dismissed; }) {}
};

std::vector<BookEntry> fiveBookEntries() {
    std::vector<BookEntry> entries;
    for (int n = 1; n <= 5; ++n) entries.push_back(bookEntry(listingBook(n)));
    return entries;
}

TEST(BookOrderSheetModel, MoveButtonsAreEnabledOnlyWhereAMoveStaysInTheList) {
    // A single entry is both the first and the last, so neither direction is open to it.
    RecordedSheet one({bookEntry(listingBook(1))});
    EXPECT_FALSE(one.model.row(0).canMoveUp);
    EXPECT_FALSE(one.model.row(0).canMoveDown);

    RecordedSheet five(fiveBookEntries());
    EXPECT_FALSE(five.model.row(0).canMoveUp);
    EXPECT_TRUE(five.model.row(0).canMoveDown);
    EXPECT_TRUE(five.model.row(2).canMoveUp);
    EXPECT_TRUE(five.model.row(2).canMoveDown);
    EXPECT_TRUE(five.model.row(4).canMoveUp);
    EXPECT_FALSE(five.model.row(4).canMoveDown);

    // Moves that would leave the list, and unknown ids, change nothing.
    five.model.moveEntry(id(1), -1);
    // The last entry has no place below it, and book 9 on the next line is not in the sheet at
    // all; both calls are ignored without an error.
    five.model.moveEntry(id(5), +1);
    five.model.moveEntry(id(9), +1);
    EXPECT_EQ(five.model.entryIDs(), ids({1, 2, 3, 4, 5}));
    // One step up swaps 3 with 2. The two steps down that follow take it past 2 and then past 4,
    // which ends in 1, 2, 4, 3, 5.
    five.model.moveEntry(id(3), -1);
    EXPECT_EQ(five.model.entryIDs(), ids({1, 3, 2, 4, 5}));
    five.model.moveEntry(id(3), +1);
    five.model.moveEntry(id(3), +1);
    EXPECT_EQ(five.model.entryIDs(), ids({1, 2, 4, 3, 5}));
    // Moves change the sheet's own list; nothing reaches the save callback until saveOrder is
    // called.
    EXPECT_TRUE(five.saved.empty());
}

TEST(BookOrderSheetModel, SaveAlwaysPassesTheOrderAndCancelPassesNothing) {
    RecordedSheet unchanged(fiveBookEntries());
    // No entry was moved, yet the full order is handed over and the sheet closes.
    unchanged.model.saveOrder();
    ASSERT_EQ(unchanged.saved.size(), 1u);
    EXPECT_EQ(unchanged.saved[0], ids({1, 2, 3, 4, 5}));
    EXPECT_EQ(unchanged.dismissed, 1);

    RecordedSheet cancelled(fiveBookEntries());
    // Gives cancel a real change to discard: the sheet holds 2, 1, 3, 4, 5 at this point.
    cancelled.model.moveEntry(id(2), -1);
    cancelled.model.cancel();
    EXPECT_TRUE(cancelled.saved.empty());
    EXPECT_EQ(cancelled.dismissed, 1);
}

TEST(BookOrderSheetModel, DragMovesTakeTheSourcesInOrderToADestinationCountedBeforeTheirRemoval) {
    struct Case {
        // Being a set, it is sorted and free of duplicates, so {4, 0} is read as 0, 4 and book 1
        // lands before book 5.
        std::set<std::size_t> sources;
        // Counted in the list before the sources are taken out, so each source in front of it
        // moves the landing place back by one. For {0} to 3, removing book 1 leaves 2, 3, 4, 5 and
        // the place becomes 2, giving 2, 3, 1, 4, 5. For {1, 3} to 3, one source lies in front,
        // and 1, 3, 5 takes 2, 4 at place 2, giving 1, 3, 2, 4, 5.
        std::size_t destination;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{0}, 3, {2, 3, 1, 4, 5}},        // down: lands before the fourth
        {{0}, 5, {2, 3, 4, 5, 1}},        // to the end
        {{4}, 0, {5, 1, 2, 3, 4}},        // the last to the top
        {{3}, 1, {1, 4, 2, 3, 5}},        // up
        {{2}, 2, {1, 2, 3, 4, 5}},        // onto its own place
        {{2}, 3, {1, 2, 3, 4, 5}},        // just after itself
        {{1, 3}, 0, {2, 4, 1, 3, 5}},     // several, in their relative order
        {{0, 2}, 5, {2, 4, 5, 1, 3}},     // several to the end
        {{1, 3}, 3, {1, 3, 2, 4, 5}},     // several around the destination
        {{4, 0}, 2, {2, 1, 5, 3, 4}},     // the set's order, not the caller's
        {{}, 0, {1, 2, 3, 4, 5}},         // nothing to move
        {{9}, 0, {1, 2, 3, 4, 5}},        // a source outside the list
        {{1}, 99, {1, 3, 4, 5, 2}},       // a destination beyond the end is the end
    };
    for (const Case& c : cases) {
        // moveEntries changes the list in place, so each case starts from a new sheet in the order
        // 1 to 5.
        RecordedSheet sheet(fiveBookEntries());
        sheet.model.moveEntries(c.sources, c.destination);
        std::vector<UUID> expected;
        for (int n : c.expected) expected.push_back(id(n));
        EXPECT_EQ(sheet.model.entryIDs(), expected) << "destination " << c.destination;
    }
}

TEST(BookOrderSheetModel, RowsShowTheSymbolAndTheTitle) {
    const UUID named = UUID::random();
    const UUID unnamed = UUID::random();
    RecordedSheet sheet({stackEntry(unnamed, {listingBook(1, "Gamma"), listingBook(2)}, "Gamma", true),
                         stackEntry(named, {listingBook(3), listingBook(4)}, "Trip", false),
                         bookEntry(listingBook(5, "Odyssey")),
                         BookEntry{id(6), SharedBooks(std::vector<Book>{}), false, {}, false}});
    // A book with an empty title is a different case from an entry without books, but both have to
    // give an empty text.
    Book untitled = listingBook(7);
    untitled.title.clear();
    RecordedSheet blank({bookEntry(untitled)});

    EXPECT_EQ(sheet.model.row(0).symbol, "square.stack.3d.up");
    EXPECT_EQ(sheet.model.row(0).title.text, "Gamma and more...");
    // Set for the default name, where "and more..." follows, and empty for "Trip", which gets no
    // suffix.
    EXPECT_TRUE(sheet.model.row(0).title.suffixStart);
    EXPECT_EQ(sheet.model.row(1).title.text, "Trip");
    EXPECT_FALSE(sheet.model.row(1).title.suffixStart);
    EXPECT_EQ(sheet.model.row(2).symbol, "book.closed");
    EXPECT_EQ(sheet.model.row(2).title.text, "Odyssey");
    EXPECT_EQ(sheet.model.row(3).title.text, "");  // an entry without books
    EXPECT_EQ(blank.model.row(0).title.text, "");
}

// ---- The stored order ---------------------------------------------------------------------------

TEST_F(ListingOrderTest, AStackMovedToTheTopPutsItsBooksFirstInStackOrder) {
    StackedLibrary made = stackedLibrary();
    // Makes the stack's order differ from the order of the ids, so the result shows which of the
    // two is stored.
    made.library.reorderBooks(ids({5, 3, 4}), std::nullopt, made.stackID);  // the stack's own order
    BookListing& listing = listingOver(made.library);
    ASSERT_EQ(entryIDs(), (std::vector<UUID>{id(1), id(2), made.stackID, id(6)}));

    onMain([&] { listing.showReorderSheet(); });
    EXPECT_TRUE(listing.showsOrder);
    // The sheet works on the entries as they stand when it is made. Its first callback stores the
    // order through the listing, and its second clears showsOrder, which closes the sheet.
    BookOrderSheetModel sheet(listing.listing().entries, [&](const std::vector<UUID>& order) { saveManualOrder(listing, order); },
                              [&] { listing.showsOrder = false; });
    // From 1, 2, stack, 6, two steps up bring the stack to the front as one entry.
    sheet.moveEntry(made.stackID, -1);
    sheet.moveEntry(made.stackID, -1);
    onMain([&] { sheet.saveOrder(); });
    EXPECT_FALSE(listing.showsOrder);
    // The sheet passes the order stack, 1, 2, 6; in the stored order the stack's id is replaced by
    // its books in their own order, 5, 3, 4.
    EXPECT_EQ(libraryOrder(), ids({5, 3, 4, 1, 2, 6}));
    EXPECT_EQ(stack(made.stackID)->bookIDs, ids({5, 3, 4}));
    EXPECT_EQ(entryIDs(), (std::vector<UUID>{made.stackID, id(1), id(2), id(6)}));
}

TEST_F(ListingOrderTest, SavingInsideAnOpenStackChangesTheStackAndNotTheCollection) {
    const StackedLibrary made = stackedLibrary();
    BookListing& listing = listingOver(made.library);
    // The collection's order and the stack's are stored apart. Afterwards the stack holds 5, 3, 4,
    // while the collection's order has to equal this copy.
    const std::vector<UUID> before = libraryOrder();
    listing.showStack(made.stackID);
    // An id that names no entry adds nothing.
    onMain([&] { saveManualOrder(listing, {id(5), UUID::random(), id(3), id(4)}); });
    EXPECT_EQ(stack(made.stackID)->bookIDs, ids({5, 3, 4}));
    EXPECT_EQ(libraryOrder(), before);
    EXPECT_EQ(entryIDs(), ids({5, 3, 4}));
}

// ---- "Delete Permanently?" and "Remove Download?" ---------------------------------------------

TEST_F(ListingOrderTest, DeletingTheSelectionLeavesOnlyTheRefusedBookSelected) {
    BookListing& listing =
        listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3), listingBook(4)}));
    listing.selecting = true;
    listing.selected = {id(1), id(2), id(3)};
    // Fills deleting and removes nothing yet; the books go when the alert's first button is
    // pressed.
    deleteSelected(listing);
    EXPECT_EQ(listing.deleting, (std::set<UUID>{id(1), id(2), id(3)}));
    const ui::Alert alert = deleteAlert(listing);
    EXPECT_EQ(alert.title, "Delete Permanently?");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].label, "Delete Permanently");
    EXPECT_EQ(alert.buttons[0].role, ui::ButtonRole::destructive);
    EXPECT_EQ(alert.buttons[1].role, ui::ButtonRole::cancel);

    // The store refuses a book whose download is being removed.
    onMain([&] { internals(*store_).removingDownloadIDs = std::set<UUID>{id(2)}; });
    // The alert was built before the store began removing book 2's download, so the refusal has to
    // come from the store and not from the alert.
    onMain([&] { alert.buttons[0].action(); });
    EXPECT_TRUE(listing.deleting.empty());  // the confirmation cannot start twice
    // The deletion goes on after the button's action has returned. Waiting for both conditions
    // makes sure that two books are left and that no deletion is still under way.
    main_.runUntil([&] { return store_->catalog().books.size() == 2 && store_->deletingIDs().get().empty(); });
    // Books 1 and 3 are gone, book 2 was refused and keeps its selection, and book 4 was not
    // selected to begin with.
    EXPECT_EQ(listing.selected, (std::set<UUID>{id(2)}));
    EXPECT_EQ(idsOf(listing.listing().entries), ids({2, 4}));
}

TEST_F(ListingOrderTest, CancellingTheDeletionEmptiesItAndDeletesNothing) {
    BookListing& listing = listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2)}));
    deleteEntry(listing, {id(1)});
    onMain([&] { deleteAlert(listing).buttons[1].action(); });
    // Runs whatever the action may have queued, so that a deletion started by mistake would show
    // in the count below.
    main_.runReady();
    EXPECT_TRUE(listing.deleting.empty());
    EXPECT_EQ(store_->catalog().books.size(), 2u);
}

TEST_F(ListingOrderTest, TheDeleteMessageExplainsSyncOnlyWhenSyncIsOnOrAnAccountWasRecorded) {
    const std::string first =
        "This permanently deletes this book from your library and every collection, including saved files, "
        "reading positions and bookmarks. This cannot be undone. Imported source files are not changed.";
    const std::string second =
        "When cloud sync is enabled, this deletion also removes the books from the library on your other devices.";
    // Cloud sync is available here, but it is neither enabled nor bound to an account, so the
    // message begins with a single paragraph.
    BookListing& listing = listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2)}), true);
    listing.deleting = {id(1), id(2)};
    // The first 52 characters are enough to check the plural and the number; the cut falls inside
    // the word "library".
    EXPECT_EQ(deleteAlertMessage(listing)[0].substr(0, 52), "This permanently deletes these 2 books from your lib");
    listing.deleting = {id(1)};
    EXPECT_EQ(deleteAlertMessage(listing), std::vector<std::string>{first});
    EXPECT_EQ(deleteExplanation(listing), std::nullopt);
    EXPECT_EQ(deleteAlert(listing).message, first);

    change([](Catalog& c) { c.syncState->accountID = "account-1"; });  // bound once, sync off
    ASSERT_FALSE(store_->isCloudSyncEnabled());
    EXPECT_EQ(deleteAlertMessage(listing), (std::vector<std::string>{first, second}));
    // deleteAlertMessage returns the paragraphs separately, and the alert joins them with an empty
    // line between.
    EXPECT_EQ(deleteAlert(listing).message, first + "\n\n" + second);

    // Turns the case round: no account but sync enabled. Either condition alone has to bring the
    // second paragraph.
    change([](Catalog& c) {
        c.syncState->accountID.reset();
        c.syncState->enabled = true;
    });
    ASSERT_TRUE(store_->isCloudSyncEnabled());
    EXPECT_EQ(deleteAlertMessage(listing), (std::vector<std::string>{first, second}));
}

TEST_F(ListingOrderTest, RemoveDownloadClosesTheAlertBeforeTheStoreRemovesAnything) {
    BookListing& listing = listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2)}));
    // A copy, because the same book is used for a second request after the catalog has been worked
    // on.
    const Book book = store_->catalog().books.front();
    requestDownloadRemoval(listing, book);
    const ui::Alert alert = removeDownloadAlert(listing);
    EXPECT_EQ(alert.title, "Remove Download?");
    EXPECT_EQ(alert.message,
              "This frees space on this device. The original stays in the cloud folder, and your book details, "
              "collections and reading position are kept. Opening or sharing the book downloads it again. The cloud "
              "folder must be reachable.");
    ASSERT_EQ(alert.buttons.size(), 2u);
    EXPECT_EQ(alert.buttons[0].label, "Remove Download");
    EXPECT_EQ(alert.buttons[0].role, ui::ButtonRole::destructive);

    std::vector<std::set<UUID>> removing;
    // Records the sets the store publishes from now on. The check for an empty list below also
    // relies on observe not reporting the current value at once.
    Subscription watch =
        store_->removingDownloadIDs().observe([&](const std::set<UUID>& ids) { removing.push_back(ids); });
    // The action closes the alert itself and leaves the removal to the main executor, where it
    // waits until runReady.
    onMain([&] { alert.buttons[0].action(); });
    EXPECT_FALSE(listing.removingDownload);  // closed at once
    EXPECT_TRUE(removing.empty());           // the store has not begun
    main_.runReady();
    // This library never synced, so the store refuses the removal; the listing shows nothing of it.
    EXPECT_FALSE(store_->errorMessage().get());
    EXPECT_EQ(store_->catalog().books.size(), 2u);

    requestDownloadRemoval(listing, book);
    // This alert was built for the first request, but its cancel button clears the listing's
    // removingDownload and so ends the second request too.
    onMain([&] { alert.buttons[1].action(); });
    EXPECT_FALSE(listing.removingDownload);
}

// ---- Drag reordering ----------------------------------------------------------------------------

TEST_F(ListingOrderTest, TheTokenNamesTheScopeAndTheEntry) {
    const StackedLibrary made = stackedLibrary();
    BookListing& listing = listingOver(made.library);
    // The parts after the fixed word are the collection's id or "library", the open stack's id or
    // "root", whether the archive is shown, and the entry's id.
    EXPECT_EQ(token(1), "quillary:library:root:false:" + id(1).uuidString());
    EXPECT_EQ(id(1).uuidString(), "00000000-0000-4000-8000-000000000001");
    listing.showStack(made.stackID);
    std::string upper = made.stackID.uuidString();
    // The cast to unsigned char is needed because toupper is undefined for negative values. The
    // next line expects no change, which shows that uuidString already gives capitals.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(made.stackID.uuidString(), upper);
    EXPECT_EQ(token(3), "quillary:library:" + upper + ":false:" + id(3).uuidString());
    listing.showStack(std::nullopt);
    listing.archived = true;
    const UUID shelf = UUID::random();
    listing.shelfID = shelf;
    // The entry does not have to be in the listing: the token is made from its id and the scope
    // the listing has now. Here the collection's id replaces "library" and the archive turns false
    // into true.
    EXPECT_EQ(dragScopeToken(listing, BookEntry{id(9), SharedBooks{listingBook(9)}, false, {}, false}),
              "quillary:" + shelf.uuidString() + ":root:true:" + id(9).uuidString());
}

TEST_F(ListingOrderTest, ADroppedEntryLandsJustBeforeTheTarget) {
    // The returned reference is not needed, as token and drop reach the listing through the
    // fixture.
    listingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3), listingBook(4)}));
    EXPECT_TRUE(drop({token(3)}, id(1)));
    EXPECT_EQ(entryIDs(), ids({3, 1, 2, 4}));
    EXPECT_EQ(libraryOrder(), ids({3, 1, 2, 4}));

    // Restores 1, 2, 3, 4, so that the next drop goes downwards: book 1 dropped on 3 lands between
    // 2 and 3.
    change([&](Catalog& c) { c.reorderBooks(ids({1, 2, 3, 4}), std::nullopt, std::nullopt); });
    EXPECT_TRUE(drop({token(1)}, id(3)));
    EXPECT_EQ(entryIDs(), ids({2, 1, 3, 4}));

    // Several items: the first counts.
    EXPECT_TRUE(drop({token(4), token(2)}, id(2)));
    EXPECT_EQ(entryIDs(), ids({4, 2, 1, 3}));
}

TEST_F(ListingOrderTest, DropsAreRefusedOutsideAnOrderTheyCanChange) {
    // This collection holds just what its rule finds. The default titles of the test books match
    // "Book", so token(3) can find an entry when the collection is shown.
    const catalog::Shelf ruled{UUID::random(), "Ruled", catalog::CollectionIcon::stack, std::nullopt, false,
                               catalog::CollectionRule{catalog::CollectionRuleMode::onlyMatching,
                                                       catalog::CollectionRuleMatch::all,
                                                       {catalog::CollectionCondition::make(
                                                           catalog::CollectionCondition::Field::title, {.text = "Book"})}},
                               {}};
    Catalog library = manuallyOrderedLibrary({listingBook(1), listingBook(2), listingBook(3), listingBook(4)});
    library.shelves.push_back(ruled);
    BookListing& listing = listingOver(library);
    const std::vector<UUID> before = libraryOrder();
    // Made while drops are allowed, so a refusal below comes from the changed state and not from a
    // wrong token.
    const std::string third = token(3);
    const std::int64_t revision = store_->revision().get();

    struct Case {
        const char* what;
        std::function<void()> set;
        // Undoes the setting of its own case; otherwise the next refusal could come from the case
        // before.
        std::function<void()> reset;
    };
    const std::vector<Case> cases = {
        {"reading order", [&] { onMain([&] { store_->setSortOrder(catalog::BookSortOrder::reading, std::nullopt, false); }); },
         [&] { onMain([&] { store_->setSortOrder(catalog::BookSortOrder::manual, std::nullopt, false); }); }},
        {"tag sections", [&] { listing.groupsByTag = true; }, [&] { listing.groupsByTag = false; }},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_FALSE(drop({third}, id(1))) << c.what;
        EXPECT_EQ(libraryOrder(), before) << c.what;
        c.reset();
    }
    // Changing the sort order may have raised the revision, so the refusals further down are
    // measured from here.
    const std::int64_t afterSettings = store_->revision().get();
    EXPECT_GE(afterSettings, revision);

    // A collection filled only by its rule, with a token of its own listing.
    listing.shelfID = ruled.id;
    ASSERT_TRUE(listing.isOnlyMatchingCollection());
    // The order is still manual, so the refusal that follows can be put down to the rule alone.
    ASSERT_EQ(listing.sortOrder(), catalog::BookSortOrder::manual);
    EXPECT_FALSE(drop({token(3)}, id(1)));
    listing.shelfID.reset();

    // The archive's token in the main listing; text that is no token; no item; an entry onto itself.
    std::string archived = third;
    // Replaces the seven characters of ":false:", which leaves a well-formed token of the same
    // entry in another scope.
    archived.replace(archived.find(":false:"), 7, ":true:");
    EXPECT_FALSE(drop({archived}, id(1)));
    EXPECT_FALSE(drop({"Some text"}, id(1)));
    // The text has to match exactly; a token with a newline after it is not trimmed into a valid
    // one.
    EXPECT_FALSE(drop({third + "\n"}, id(1)));
    EXPECT_FALSE(drop({"not a token", third}, id(1)));  // only the first item counts
    EXPECT_FALSE(drop({}, id(1)));
    EXPECT_FALSE(drop({third}, id(3)));
    EXPECT_EQ(libraryOrder(), before);
    // A refused drop writes nothing, so the revision stays as it was after the settings were
    // changed.
    EXPECT_EQ(store_->revision().get(), afterSettings);
}

TEST_F(ListingOrderTest, AStackMovesAsOneAndInsideAStackItsBooksAreReordered) {
    const StackedLibrary made = stackedLibrary();
    BookListing& listing = listingOver(made.library);
    EXPECT_TRUE(drop({stackToken(made.stackID)}, id(1)));
    EXPECT_EQ(libraryOrder(), ids({3, 4, 5, 1, 2, 6}));
    EXPECT_EQ(entryIDs(), (std::vector<UUID>{made.stackID, id(1), id(2), id(6)}));

    // A book dropped onto the stack lands before it.
    EXPECT_TRUE(drop({token(6)}, made.stackID));
    EXPECT_EQ(libraryOrder(), ids({6, 3, 4, 5, 1, 2}));

    listing.showStack(made.stackID);
    // With the stack open, the drop rewrites the stack's own order to 5, 3, 4, and the
    // collection's order keeps 3, 4, 5.
    EXPECT_TRUE(drop({token(5)}, id(3)));
    EXPECT_EQ(stack(made.stackID)->bookIDs, ids({5, 3, 4}));
    EXPECT_EQ(libraryOrder(), ids({6, 3, 4, 5, 1, 2}));
    // A token of the main listing does not reorder the open stack.
    listing.showStack(std::nullopt);
    // Taken with no stack open, so its scope says "root" and no longer fits once the stack is
    // opened again.
    const std::string outside = token(1);
    listing.showStack(made.stackID);
    EXPECT_FALSE(drop({outside}, id(3)));
}

}  // namespace
}  // namespace quillary::shell::testing
