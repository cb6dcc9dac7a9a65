// goToPage and its callers, the jump-back rules, the strip's scrubbing and the offer banner, over
// the real store.

#include <gtest/gtest.h>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/tests/reader_view_fixture.h"

namespace quillary::reader::testing {
namespace {

using catalog::PageMove;
using library_store::testing::internals;

class ReaderNavigationTest : public ReaderViewFixture {
protected:
    // A PDF book of `pages` in spreads (0, 1), (2, 3) … at a wide content area, opened at `page`.
    ReaderView& spreadReader(int pages, std::int64_t page, std::set<std::int64_t> hidden = {}) {
        catalog::Book book = pdfBook(1, pages);
        book.coverIsSinglePage = false;
        book.hiddenPages = std::move(hidden);
        libraryOf({book});
        ReaderView& reader = openReader(book);
        act([&] { reader.setPDFSize({1600, 1000}); });
        act([&] { reader.goToPage(page, std::nullopt, true, PageMove::turn); });
        return reader;
    }

    catalog::Book webBook(std::int64_t pages) {
        catalog::Book book = library_store::testing::makeBook(2, catalog::BookFormat::epub);
        std::vector<catalog::PublicationPage> list;
        for (std::int64_t i = 0; i < pages; ++i)
            list.push_back({i < pages / 2 ? "a.xhtml" : "b.xhtml", i, i * 100, std::nullopt});
        book.pageCount = pages;
        if (pages > 0) book.webPages = CowVector<catalog::PublicationPage>(std::move(list));
        return book;
    }
};

TEST_F(ReaderNavigationTest, TargetsAreClampedAndEveryMoveIsRequestedAndStored) {
    const catalog::Book book = pdfBook(1, 8);
    libraryOf({book});
    ReaderView& reader = openReader(book);
    struct Case {
        std::int64_t asked, shown;
    };
    for (const Case c : {Case{20, 7}, Case{-3, 0}, Case{4, 4}}) {
        const std::int64_t id = reader.state().requestID;
        act([&] { reader.goToPage(c.asked, std::nullopt, true, PageMove::jump); });
        EXPECT_EQ(reader.state().page, c.shown) << c.asked;
        EXPECT_EQ(reader.state().requestedPage, std::optional<std::int64_t>(c.shown));
        EXPECT_EQ(reader.state().requestID, id + 1);
        EXPECT_TRUE(reader.state().instantRequest);
        EXPECT_EQ(stored(book.id).currentPage, c.shown);
    }
    // An anchor is kept for the scroll view and cleared by the next move.
    act([&] { reader.goToPage(2, std::string("note"), false, PageMove::jump); });
    EXPECT_EQ(reader.state().scrollAnchor, std::optional<std::string>("note"));
    EXPECT_FALSE(reader.state().pageForward);
    act([&] { reader.goToPage(3, std::nullopt, false, PageMove::turn); });
    EXPECT_FALSE(reader.state().scrollAnchor);
    EXPECT_TRUE(reader.state().pageForward);

    // A book of no pages goes to 0.
    const catalog::Book empty = webBook(0);
    act([&] { store_->updateCatalog(false, [&](catalog::Catalog& c) { c.addBook(empty); }); });
    ReaderView& none = openReader(empty);
    act([&] { none.goToPage(5, std::nullopt, true, PageMove::jump); });
    EXPECT_EQ(none.state().page, 0);
}

TEST_F(ReaderNavigationTest, AJumpFromASpreadIsRememberedOnlyThreePagesAwayOrMore) {
    ReaderView& reader = spreadReader(20, 10);
    ASSERT_EQ(reader.geometry().pagesShown(10), (std::vector<std::int64_t>{10, 11}));
    struct Case {
        std::int64_t target;
        bool kept;
    };
    for (const Case c : {Case{14, true}, Case{19, true}, Case{7, true}, Case{0, true}, Case{12, false}, Case{13, false},
                         Case{8, false}, Case{9, false}}) {
        act([&] {
            reader.dismissJumpBack();
            reader.goToPage(10, std::nullopt, true, PageMove::turn);
        });
        act([&] { reader.goToPage(c.target, std::nullopt, true, PageMove::jump); });
        EXPECT_EQ(reader.state().jumpBack.origin.has_value(), c.kept) << c.target;
        if (c.kept) {
            EXPECT_EQ(reader.state().jumpBack.origin->page, 10);
        }
    }
    // A later jump keeps the first origin; turns keep it too.
    act([&] {
        reader.dismissJumpBack();
        reader.goToPage(10, std::nullopt, true, PageMove::turn);
    });
    act([&] { reader.goToPage(16, std::nullopt, true, PageMove::jump); });
    act([&] { reader.goToPage(2, std::nullopt, true, PageMove::jump); });
    act([&] { reader.showNextPage(); });
    ASSERT_TRUE(reader.state().jumpBack.origin);
    EXPECT_EQ(reader.state().jumpBack.origin->page, 10);

    // "Back to Page 11" returns at once, and the return is no jump of its own.
    std::optional<ReaderOfferBanner> banner = reader.offerBanner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->kind, catalog::ReaderOfferKind::jumpBack);
    EXPECT_EQ(banner->title, "Back to Page 11");
    EXPECT_EQ(banner->systemImage, "arrow.uturn.backward");
    EXPECT_EQ(banner->declineLabel, "Dismiss");
    act(banner->accept);
    EXPECT_EQ(reader.state().page, 10);
    EXPECT_TRUE(reader.state().instantRequest);
    EXPECT_FALSE(reader.state().jumpBack.origin);
    EXPECT_FALSE(reader.offerBanner());
    EXPECT_EQ(stored(reader.book().id).currentPage, 10);

    // Coming back by hand forgets the origin too; "Dismiss" forgets it.
    act([&] { reader.goToPage(16, std::nullopt, true, PageMove::jump); });
    act([&] { reader.surfacePageChanged(11); });
    EXPECT_FALSE(reader.state().jumpBack.origin);
    act([&] { reader.goToPage(4, std::nullopt, true, PageMove::jump); });
    ASSERT_TRUE(reader.offerBanner());
    act(reader.offerBanner()->decline);
    EXPECT_FALSE(reader.state().jumpBack.origin);
    // Another device's position forgets it.
    act([&] { reader.goToPage(16, std::nullopt, true, PageMove::jump); });
    act([&] { reader.goToPage(0, std::nullopt, true, PageMove::otherDevicePosition); });
    EXPECT_FALSE(reader.state().jumpBack.origin);
}

TEST_F(ReaderNavigationTest, TheBannerCountsPositionsAndAHiddenOriginIsNotOffered) {
    ReaderView& reader = spreadReader(20, 8, {1});
    ASSERT_TRUE(reader.state().visibility);
    act([&] { reader.goToPage(16, std::nullopt, true, PageMove::jump); });
    ASSERT_TRUE(reader.state().jumpBack.origin);
    EXPECT_EQ(reader.state().jumpBack.origin->page, 9);  // the real page of position 8
    ASSERT_TRUE(reader.offerBanner());
    EXPECT_EQ(reader.offerBanner()->title, "Back to Page 9");
    // Hiding the origin's page: it has no position, and nothing is offered.
    act([&] { store_->setPageHidden(reader.book().id, 9, true); });
    ASSERT_TRUE(reader.state().visibility);
    EXPECT_FALSE(reader.state().visibility->isShown(9));
    EXPECT_FALSE(reader.jumpBackPage());
    EXPECT_FALSE(reader.offerBanner());
    // Returning does nothing but forget it.
    const std::int64_t id = reader.state().requestID;
    act([&] { reader.returnToJumpOrigin(); });
    EXPECT_EQ(reader.state().requestID, id);
    EXPECT_FALSE(reader.state().jumpBack.origin);
}

TEST_F(ReaderNavigationTest, TheStripMeasuresEverySelectionFromWhereTheTouchBegan) {
    ReaderView& reader = spreadReader(20, 10);
    act([&] { reader.stripTouchChanged(true); });
    act([&] { reader.stripSelect(13); });
    EXPECT_FALSE(reader.state().jumpBack.origin);
    act([&] { reader.stripSelect(15); });
    ASSERT_TRUE(reader.state().jumpBack.origin);
    EXPECT_EQ(reader.state().jumpBack.origin->page, 10);
    act([&] { reader.stripSelect(17); });
    act([&] { reader.stripTouchChanged(false); });
    EXPECT_FALSE(reader.state().stripStart);
    EXPECT_EQ(reader.state().page, 17);
    EXPECT_EQ(reader.state().jumpBack.origin->page, 10);
    // A scrub ending back where it began leaves no origin.
    act([&] { reader.dismissJumpBack(); });
    act([&] { reader.stripTouchChanged(true); });
    act([&] { reader.stripSelect(3); });
    act([&] { reader.stripSelect(16); });
    act([&] { reader.stripTouchChanged(false); });
    EXPECT_FALSE(reader.state().jumpBack.origin);
}

TEST_F(ReaderNavigationTest, InScrollModeAWebBooksExactPlaceReturnsThroughTheStore) {
    catalog::Book book = webBook(20);
    book.displayMode = catalog::ReadingDisplayMode::scroll;
    book.scrollPosition = catalog::PublicationPage{"a.xhtml", 0, 42, std::nullopt};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    act([&] { reader.goToPage(15, std::nullopt, false, PageMove::jump); });
    ASSERT_TRUE(reader.state().jumpBack.origin);
    ASSERT_TRUE(reader.state().jumpBack.origin->location);
    EXPECT_EQ(reader.state().jumpBack.origin->location->textOffset, 42);
    // The move stored the target page's place.
    ASSERT_TRUE(stored(book.id).scrollPosition);
    EXPECT_EQ(stored(book.id).scrollPosition->path.view(), "b.xhtml");
    EXPECT_EQ(stored(book.id).scrollPosition->textOffset, 1500);
    act([&] { reader.returnToJumpOrigin(); });
    EXPECT_EQ(reader.state().page, 0);
    ASSERT_TRUE(stored(book.id).scrollPosition);
    EXPECT_EQ(stored(book.id).scrollPosition->path.view(), "a.xhtml");
    EXPECT_EQ(stored(book.id).scrollPosition->textOffset, 42);
    EXPECT_FALSE(reader.state().jumpBack.origin);
}

TEST_F(ReaderNavigationTest, OffersWaitBehindAnotherDevicesPositionAndTurningThereAnswersIt) {
    ReaderView& reader = spreadReader(6, 0);
    act([&] { reader.goToPage(4, std::nullopt, true, PageMove::jump); });  // the last spread, and a jump
    ASSERT_TRUE(reader.showsFinishOffer());
    act([&] { internals(*store_).positionOffers.set({{reader.book().id, 2}}); });
    ASSERT_TRUE(reader.offerBanner());
    EXPECT_EQ(reader.offerBanner()->title, "Go to Position from Another Device");
    EXPECT_EQ(reader.offerBanner()->declineLabel, "Stay Here");
    // Turning back to the offered spread answers it.
    act([&] { reader.showPreviousPage(); });
    EXPECT_EQ(reader.state().page, 2);
    EXPECT_FALSE(store_->positionOffers().get().contains(reader.book().id));
    // The finish offer on the last spread, silenced by "Not Now".
    act([&] { reader.showNextPage(); });
    ASSERT_TRUE(reader.offerBanner());
    EXPECT_EQ(reader.offerBanner()->kind, catalog::ReaderOfferKind::finish);
    EXPECT_EQ(reader.offerBanner()->declineLabel, "Not Now");
    act(reader.offerBanner()->decline);
    // The jump-back banner shows once the finish offer is gone.
    ASSERT_TRUE(reader.offerBanner());
    EXPECT_EQ(reader.offerBanner()->kind, catalog::ReaderOfferKind::jumpBack);
    EXPECT_EQ(reader.offerBanner()->title, "Back to Page 1");
}

TEST_F(ReaderNavigationTest, SlidingSpreadsMoveOnePageAndOtherEffectsMoveBySpread) {
    ReaderView& reader = spreadReader(8, 4);
    act([&] { store_->defaults().set(page_turn::pageTurnAnimationKey, "slideOnePage"); });
    ASSERT_EQ(reader.state().animationPreference, "slideOnePage");
    ASSERT_EQ(reader.geometry().pagesShown(4), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(reader.nextPosition(), 5);
    act([&] { reader.showNextPage(); });
    EXPECT_EQ(reader.state().page, 5);
    EXPECT_TRUE(reader.state().pairShift);
    // At the last spread there is no next position.
    act([&] { reader.goToPage(6, std::nullopt, true, PageMove::turn); });
    EXPECT_FALSE(reader.state().pairShift);
    EXPECT_EQ(reader.nextPosition(), 8);
    const std::int64_t id = reader.state().requestID;
    act([&] { reader.showNextPage(); });
    EXPECT_EQ(reader.state().requestID, id);

    for (const char* effect : {"instant", "curl"}) {
        act([&] { store_->defaults().set(page_turn::pageTurnAnimationKey, effect); });
        act([&] { reader.goToPage(4, std::nullopt, true, PageMove::turn); });
        EXPECT_EQ(reader.nextPosition(), 6) << effect;
        act([&] { reader.showNextPage(); });
        EXPECT_FALSE(reader.state().pairShift) << effect;
    }
    act([&] { store_->defaults().set(page_turn::pageTurnAnimationKey, "slideOnePage"); });
    act([&] { reader.setReduceMotion(true); });
    act([&] { reader.goToPage(4, std::nullopt, true, PageMove::turn); });
    act([&] { reader.showNextPage(); });
    EXPECT_EQ(reader.state().page, 6);
    EXPECT_FALSE(reader.state().pairShift);
}

TEST_F(ReaderNavigationTest, TapsAndStepsTurnWithinTheBook) {
    ReaderView& reader = spreadReader(6, 0);
    const std::int64_t id = reader.state().requestID;
    act([&] { reader.showPreviousPage(); });
    act([&] { reader.contentTapped(0.05, 0.5); });
    act([&] { reader.stepPage(-1); });
    act([&] { reader.stepPage(0); });
    EXPECT_EQ(reader.state().requestID, id);
    // The middle toggles the controls only.
    const bool controls = reader.state().controlsVisible;
    act([&] { reader.contentTapped(0.5, 0.5); });
    EXPECT_NE(reader.state().controlsVisible, controls);
    EXPECT_EQ(reader.state().requestID, id);
    act([&] { reader.contentTapped(0.95, 0.5); });
    EXPECT_EQ(reader.state().page, 2);
    EXPECT_FALSE(reader.state().instantRequest);
    act([&] { reader.scrubberTurn(true); });
    EXPECT_EQ(reader.state().page, 4);
    // The last spread: forward does nothing; a surface's own turn goes back by a spread.
    const std::int64_t last = reader.state().requestID;
    act([&] { reader.contentTapped(0.95, 0.5); });
    act([&] { reader.stepPage(1); });
    EXPECT_EQ(reader.state().requestID, last);
    act([&] { reader.turnPage(false, true); });
    EXPECT_EQ(reader.state().page, 2);
    EXPECT_TRUE(reader.state().instantRequest);
    // Right to left, the leading zone turns forward.
    act([&] { reader.setDirection(catalog::ReadingDirection::rightToLeft); });
    act([&] { reader.contentTapped(0.05, 0.5); });
    EXPECT_EQ(reader.state().page, 4);
}

}  // namespace
}  // namespace quillary::reader::testing
