/*
 * Checks the download badge of listing entries: whether one is shown, which files a press
 * requests, and how its state moves between none, off, waiting and ready. The tests state which
 * books lack their file when they build the syncing listing, then call `downloadButton` anew after
 * a change, because a button is a snapshot and does not update itself. Requests and removals run
 * as tasks on the fixture's `main_`, so a test has to run it before it can see their effect.
 */
#include <gtest/gtest.h>

#include "app/shell/listing/model/download_badge.h"
#include "app/shell/listing/model/listing_selection.h"
#include "app/shell/listing/model/tests/syncing_listing_fixture.h"

namespace quillary::shell::testing {
namespace {

using DownloadBadgeTest = SyncingListingFixture;

// The reference points into the listing's current entries, so look the entry up again after a
// change instead of keeping it. An unknown id throws, which ends the test there rather than
// letting it go on with a wrong entry.
const BookEntry& entryWithID(BookListing& listing, const UUID& id) {
    for (const BookEntry& entry : listing.listing().entries) {
        if (entry.id == id) return entry;
    }
    throw std::logic_error("no such entry");
}

// Books 1…3 stacked, 1 and 3 missing; book 4 alone and here; book 5 alone and missing.
catalog::Catalog stackedLibrary(UUID& stack) {
    catalog::Catalog library = manuallyOrderedLibrary(
        {listingBook(1, "Alder"), listingBook(2, "Birch"), listingBook(3, "Cedar"), listingBook(4, "Dogwood"),
         listingBook(5, "Elm")});
    // `stack` is an out parameter, filled before the library is returned. The ids are passed as 3,
    // 1, 2, so tests take the order of the books from the listed entry and not from the book
    // numbers.
    stack = *library.createStack({listingBookID(3), listingBookID(1), listingBookID(2)}, std::nullopt);
    return library;
}

TEST_F(DownloadBadgeTest, AStackWithTwoMissingBooksHasOneBadgeThatRequestsBothInEntryOrder) {
    UUID stack;
    BookListing& listing =
        syncingListingOver(stackedLibrary(stack), {listingBookID(1), listingBookID(3), listingBookID(5)});
    const BookEntry& stacked = entryWithID(listing, stack);
    ASSERT_EQ(stacked.books.size(), 3u);

    std::vector<UUID> expected;  // the missing books as the entry lists them
    for (const catalog::Book& book : stacked.books) {
        if (book.id != listingBookID(2)) expected.push_back(book.id);
    }
    const std::optional<DownloadButton> button = downloadButton(listing, stacked);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->missing, expected);
    EXPECT_EQ(button->state, DownloadBadgeState::ready);
    EXPECT_TRUE(button->enabled);
    EXPECT_EQ(button->accessibilityLabel, "Download File");
    EXPECT_EQ(button->identifier, "bookDownload-" + stack.uuidString());
    EXPECT_EQ(button->identifier, "bookDownload-" + listing.listing().entries.front().id.uuidString());

    // Nothing missing: no badge.
    EXPECT_FALSE(downloadButton(listing, entryWithID(listing, listingBookID(4))));
    const std::optional<DownloadButton> single = downloadButton(listing, entryWithID(listing, listingBookID(5)));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->missing, std::vector<UUID>{listingBookID(5)});

    // Pressing starts one request per missing book, in entry order, and waits for none.
    onMain([&] { downloadEntry(button->missing, listing); });
    EXPECT_TRUE(priorityBooks().empty()) << "the action only starts the tasks";
    // The started tasks wait until this runs them; the requests then appear in the order of
    // `button->missing`.
    main_.runReady();
    EXPECT_EQ(priorityBooks(), expected);
    // No listing state changes.
    EXPECT_FALSE(listing.selecting);
    EXPECT_TRUE(listing.selected.empty());
    EXPECT_FALSE(listing.stackID);

    // The badge goes once the files are here.
    onMain([&] {
        for (const UUID& id : expected) store_->markFileAvailable(id);
    });
    // Both missing books of the stack are here now, so its badge is gone, while book 5, still
    // missing, keeps its own.
    EXPECT_FALSE(downloadButton(listing, entryWithID(listing, stack)));
    EXPECT_TRUE(downloadButton(listing, entryWithID(listing, listingBookID(5))));
}

TEST_F(DownloadBadgeTest, SyncOffShowsTheBadgeDisabled) {
    // The last argument starts the listing with sync off; book 1 is the missing one.
    BookListing& listing =
        syncingListingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2)}), {listingBookID(1)}, false);
    const std::optional<DownloadButton> off = downloadButton(listing, entryWithID(listing, listingBookID(1)));
    ASSERT_TRUE(off) << "shown while sync is off";
    EXPECT_EQ(off->state, DownloadBadgeState::off);
    EXPECT_FALSE(off->enabled);
    EXPECT_FALSE(downloadButton(listing, entryWithID(listing, listingBookID(2))));

    setSyncOn(true);
    ASSERT_TRUE(store_->isCloudSyncEnabled());
    EXPECT_TRUE(downloadButton(listing, entryWithID(listing, listingBookID(1)))->enabled);
}

TEST_F(DownloadBadgeTest, SelectionModeDisablesEveryBadgeUntilItEnds) {
    UUID stack;
    BookListing& listing =
        syncingListingOver(stackedLibrary(stack), {listingBookID(1), listingBookID(3), listingBookID(5)});
    // Counts shown and enabled badges separately, since selection mode must disable a badge
    // without hiding it.
    const auto enabledBadges = [&] {
        int shown = 0;
        int enabled = 0;
        for (const BookEntry& entry : listing.listing().entries) {
            if (const std::optional<DownloadButton> button = downloadButton(listing, entry)) {
                ++shown;
                enabled += button->enabled ? 1 : 0;
            }
        }
        return std::pair<int, int>(shown, enabled);
    };
    // Of the three entries the stack and book 5 lack files; book 4 is complete and has no badge.
    EXPECT_EQ(enabledBadges(), (std::pair<int, int>(2, 2)));
    listing.startSelecting();
    EXPECT_EQ(enabledBadges(), (std::pair<int, int>(2, 0)));
    EXPECT_EQ(downloadButton(listing, entryWithID(listing, stack))->state, DownloadBadgeState::off);
    endSelection(listing);
    EXPECT_EQ(enabledBadges(), (std::pair<int, int>(2, 2)));
}

TEST_F(DownloadBadgeTest, ABookWhoseDownloadIsBeingRemovedShowsADisabledBadgeUntilTheRemovalEnds) {
    BookListing& listing = syncingListingOver(manuallyOrderedLibrary({listingBook(1), listingBook(2)}), {});
    const UUID id = listingBookID(1);
    EXPECT_FALSE(downloadButton(listing, entryWithID(listing, id))) << "the file is here";

    std::vector<std::optional<DownloadButton>> seen;
    // The hook samples the badge in the middle of the removal, at the step where the file already
    // counts as missing but the removal has not finished. Before and after the run that state
    // cannot be observed.
    syncing_listing::onRemovalStep() = [&](Step step) {
        if (step == Step::markedUnavailable) seen.push_back(downloadButton(listing, entryWithID(listing, id)));
    };
    // Queued before the removal starts, so the answer is there when the removal asks for its
    // confirmation.
    cloud_->answerNextConfirmation(assetOf(id));
    auto removal = spawn(main_, store_->removeDownload(id));
    main_.runUntil([&] { return removal.isDone(); });
    EXPECT_TRUE(removal.result());

    // Missing, and its removal still running: waiting.
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0]->state, DownloadBadgeState::waiting);
    EXPECT_FALSE(seen[0]->enabled);
    // The removal ended: the badge may ask for the file again.
    const std::optional<DownloadButton> after = downloadButton(listing, entryWithID(listing, id));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, DownloadBadgeState::ready);
    EXPECT_TRUE(after->enabled);
}

TEST_F(DownloadBadgeTest, TheBadgeStatesFollowTheirTable) {
    const UUID a = listingBookID(1);
    const UUID b = listingBookID(2);
    struct Case {
        std::vector<UUID> missing;
        bool selecting;
        bool syncEnabled;
        std::set<UUID> removing;
        DownloadBadgeState state;
    };
    // The rows fix an order of precedence. Nothing missing gives none, whatever the other inputs
    // are. If every missing book is being removed the state is waiting, even with sync off; one
    // that is not, as in {a, b} with only a being removed, is enough to leave it. After that,
    // selecting or sync off gives off, and what remains is ready.
    const Case cases[] = {
        {{}, false, true, {}, DownloadBadgeState::none},
        {{}, true, false, {a}, DownloadBadgeState::none},
        {{a}, false, true, {}, DownloadBadgeState::ready},
        {{a, b}, false, true, {a}, DownloadBadgeState::ready},  // one is not being removed
        {{a, b}, false, true, {a, b}, DownloadBadgeState::waiting},
        {{a}, false, false, {a}, DownloadBadgeState::waiting},
        {{a}, true, true, {}, DownloadBadgeState::off},
        {{a}, false, false, {}, DownloadBadgeState::off},
        {{a, b}, true, true, {b}, DownloadBadgeState::off},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadBadgeState(c.missing, c.selecting, c.syncEnabled, c.removing), c.state)
            << c.missing.size() << " missing, selecting " << c.selecting << ", sync " << c.syncEnabled << ", "
            << c.removing.size() << " removing";
    }
}

TEST_F(DownloadBadgeTest, TheListBadgeIsTheSmallerOne) {
    const DownloadBadgeLook grid = downloadBadge(true);
    const DownloadBadgeLook list = downloadBadge(false);
    EXPECT_EQ(grid.symbol, "icloud.and.arrow.down");
    EXPECT_EQ(list.symbol, grid.symbol);
    EXPECT_EQ(grid.font, "subheadline");
    EXPECT_EQ(list.font, "caption2");
    EXPECT_LT(list.symbolSize, grid.symbolSize);
    EXPECT_EQ(grid.inset, 6);
    EXPECT_EQ(list.inset, 4);
    EXPECT_EQ(grid.spaceBelow, 8);
    EXPECT_EQ(list.spaceBelow, 3);
    // The shadow and the 44 by 44 frame are common to both looks; the font, symbol size, inset and
    // space below are what shrink in the list.
    for (const DownloadBadgeLook& look : {grid, list}) {
        EXPECT_EQ(look.shadowOpacity, 0.18);
        EXPECT_EQ(look.shadowRadius, 2);
        EXPECT_EQ(look.shadowX, 0);
        EXPECT_EQ(look.shadowY, 1);
        EXPECT_EQ(look.frameWidth, 44);
        EXPECT_EQ(look.frameHeight, 44);
    }

    // The one book has to miss its file, otherwise there would be no button whose label could be
    // compared; `showsCovers` then picks the look.
    BookListing& listing = syncingListingOver(manuallyOrderedLibrary({listingBook(1)}), {listingBookID(1)});
    listing.showsCovers = false;
    EXPECT_EQ(downloadButton(listing, listing.listing().entries.front())->label, list);
    listing.showsCovers = true;
    EXPECT_EQ(downloadButton(listing, listing.listing().entries.front())->label, grid);
}

}  // namespace
}  // namespace quillary::shell::testing
