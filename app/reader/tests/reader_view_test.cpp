#include <gtest/gtest.h>

#include <algorithm>

#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/tests/reader_view_fixture.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::reader::testing {
namespace {

using library_store::testing::internals;

class ReaderViewTest : public ReaderViewFixture {};

TEST_F(ReaderViewTest, StartsFromTheBookAndStoresASpreadChange) {
    catalog::Book book = pdfBook(1, 20);
    book.currentPage = 12;
    book.usesSpread = true;
    book.readingDirection = catalog::ReadingDirection::rightToLeft;
    libraryOf({book});
    ReaderView& reader = openReader(book, false);
    EXPECT_EQ(reader.state().page, 12);
    EXPECT_TRUE(reader.state().usesSpread);
    EXPECT_EQ(reader.state().direction, catalog::ReadingDirection::rightToLeft);
    EXPECT_FALSE(reader.state().controlsVisible);
    EXPECT_EQ(reader.state().animationPreference, "curl");
    EXPECT_EQ(reader.state().pdfPageAspect, 0.72);

    act([&] { reader.appeared(); });
    act([&] { reader.setUsesSpread(false); });
    EXPECT_FALSE(stored(book.id).usesSpread);
    act([&] { reader.setDirection(catalog::ReadingDirection::leftToRight); });
    EXPECT_EQ(stored(book.id).readingDirection, catalog::ReadingDirection::leftToRight);
}

TEST_F(ReaderViewTest, ArchivingElsewhereClosesTheReaderAndUnarchivingDoesNotReopenIt) {
    const catalog::Book book = pdfBook(1, 3);
    libraryOf({book});
    openReader(book);
    EXPECT_EQ(dismissals_, 0);
    act([&] { store_->updateCatalog(false, [&](catalog::Catalog& c) { c.archiveBook(book.id); }); });
    EXPECT_EQ(dismissals_, 1);
    act([&] { store_->updateCatalog(false, [&](catalog::Catalog& c) { c.unarchiveBook(book.id); }); });
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(ReaderViewTest, DeletingTheBookClosesTheReader) {
    const catalog::Book book = pdfBook(1, 3);
    const catalog::Book other = pdfBook(2, 3);
    libraryOf({book, other});
    openReader(book);
    act([&] { store_->updateCatalog(false, [&](catalog::Catalog& c) { c.removeBook(other.id); }); });
    EXPECT_EQ(dismissals_, 0);
    act([&] { store_->updateCatalog(false, [&](catalog::Catalog& c) { c.removeBook(book.id); }); });
    EXPECT_EQ(dismissals_, 1);
}

TEST_F(ReaderViewTest, ThePageIndicatorShowsOnlyWithItsSettingUnzoomedAndRoomUnderThePaper) {
    const catalog::Book book = pdfBook(1, 3);
    libraryOf({book});
    ReaderView& reader = openReader(book);
    EXPECT_TRUE(reader.showsPageIndicatorNow(true));
    EXPECT_FALSE(reader.showsPageIndicatorNow(false));
    act([&] { reader.setPDFZoomed(true); });
    EXPECT_FALSE(reader.showsPageIndicatorNow(true));
    act([&] { reader.setPDFZoomed(false); });
    act([&] { reader.setControlsVisible(true); });
    EXPECT_FALSE(reader.showsPageIndicatorNow(true));
    act([&] { reader.setControlsVisible(false); });
    act([&] { defaults_.set(readerShowsPageIndicatorKey, Json(false)); });
    EXPECT_FALSE(reader.state().showsPageIndicator);
    EXPECT_FALSE(reader.showsPageIndicatorNow(true));
}

TEST_F(ReaderViewTest, ShowingHiddenPagesChangesTheKeyAndReloadsAllPages) {
    catalog::Book book = pdfBook(1, 5);
    book.hiddenPages = {1, 2};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    ASSERT_TRUE(reader.state().document);
    EXPECT_EQ(reader.state().document->pageCount(), 3);
    EXPECT_EQ(reader.shownPageCount(), 3);
    EXPECT_EQ(reader.pageMap(), (std::optional<std::vector<std::int64_t>>{{0, 3, 4}}));
    EXPECT_EQ(reader.loadKey().hidden, (std::set<std::int64_t>{1, 2}));
    const PDFDocument* first = reader.state().document.get();

    act([&] { reader.setShowsHiddenPages(true); });
    EXPECT_TRUE(reader.loadKey().hidden.empty());
    ASSERT_TRUE(reader.state().document);
    EXPECT_NE(reader.state().document.get(), first);
    EXPECT_EQ(reader.state().document->pageCount(), 5);
    EXPECT_FALSE(reader.state().visibility);
    EXPECT_EQ(reader.shownPageCount(), 5);
}

TEST_F(ReaderViewTest, AWordBookInScrollModeLeavesNoPageOut) {
    catalog::Book book = library_store::testing::makeBook(1, catalog::BookFormat::docx);
    book.hiddenPages = {0};
    libraryOf({book});
    ReaderView& reader = openReader(book, false);
    EXPECT_EQ(reader.loadKey().hidden, (std::set<std::int64_t>{0}));
    act([&] { store_->setDisplayMode(book.id, catalog::ReadingDisplayMode::scroll); });
    EXPECT_TRUE(reader.loadKey().hidden.empty());
    // Other formats than the page-based and office ones never leave pages out.
    catalog::Book web = library_store::testing::makeBook(2, catalog::BookFormat::epub);
    web.hiddenPages = {0};
    ReaderView webReader(web, *store_, nullptr, {});
    EXPECT_TRUE(webReader.hiddenPagesForLoad().empty());
}

TEST_F(ReaderViewTest, AppearingAndDisappearingMakeTheirCallsInOrder) {
    catalog::Book book = pdfBook(1, 5);
    book.currentPage = 3;
    libraryOf({book});
    ReaderView& reader = openReader(book);
    EXPECT_EQ(focus_, (std::vector<bool>{true}));
    EXPECT_TRUE(store_->activeReaderIDs().get().contains(book.id));
    EXPECT_EQ(stored(book.id).currentPage, 3);
    EXPECT_TRUE(stored(book.id).lastReadAt);
    EXPECT_EQ(previewCache_->openCount(book.id), 1);
    EXPECT_TRUE(reader.state().document);

    act([&] { reader.disappeared(); });
    EXPECT_EQ(focus_, (std::vector<bool>{true, false}));
    EXPECT_FALSE(store_->activeReaderIDs().get().contains(book.id));
    EXPECT_EQ(previewCache_->openCount(book.id), 0);
}

TEST_F(ReaderViewTest, ScrollingStoresTheRealPage) {
    catalog::Book book = pdfBook(1, 6);
    book.hiddenPages = {1};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    act([&] { reader.surfacePageChanged(2); });
    EXPECT_EQ(reader.state().page, 2);
    EXPECT_EQ(stored(book.id).currentPage, 3);
}

TEST_F(ReaderViewTest, AnUnavailableBookShowsTheControlsAndSyncNowNeedsSync) {
    const catalog::Book book = pdfBook(1, 3);
    libraryOf({book});
    onMain([&] { internals(*store_).unavailableBookIDs.set({book.id}); });
    ReaderView& reader = openReader(book);
    EXPECT_TRUE(reader.isUnavailable());
    EXPECT_TRUE(reader.state().controlsVisible);
    EXPECT_FALSE(reader.state().document);
    EXPECT_FALSE(reader.canSyncNow());
    cloud_->clearCalls();
    act([&] { reader.syncNow(); });
    EXPECT_TRUE(cloud_->calls().empty());

    // The file arrives: the key changes and the book loads.
    act([&] { internals(*store_).unavailableBookIDs.set({}); });
    EXPECT_TRUE(reader.state().document);
    // Losing it again shows the controls (after they were hidden).
    act([&] { reader.setControlsVisible(false); });
    act([&] { internals(*store_).unavailableBookIDs.set({book.id}); });
    EXPECT_TRUE(reader.state().controlsVisible);
}

TEST_F(ReaderViewTest, SyncNowWithSyncOnAsksForTheFileAndForAPass) {
    const catalog::Book book = pdfBook(1, 3);
    catalog::Catalog library;
    library.addBook(book);
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    catalog::projectToSync(catalog::Catalog(), library, state);
    state.enabled = true;
    state.accountID = "account";
    state.boundScopeID = cloud_sync::CloudSyncScope("Production").scopeID();
    library.syncState = std::move(state);
    saveDirectly(library);
    library_store::LibraryStore& store = makeStore(true, cloud_sync::CloudSyncScope("Production"));
    run(store.load());
    ASSERT_TRUE(store.isReady().get());
    ASSERT_TRUE(store.isCloudSyncEnabled());
    onMain([&] { internals(store).unavailableBookIDs.set({book.id}); });

    ReaderView& reader = openReader(book);
    ASSERT_TRUE(reader.isUnavailable());
    EXPECT_TRUE(reader.canSyncNow());
    cloud_->clearCalls();
    act([&] { reader.syncNow(); });
    const std::vector<std::string> operations = cloud_->operations();
    const auto priority = std::find(operations.begin(), operations.end(), "setPriorityBook");
    const auto pass = std::find(operations.begin(), operations.end(), "syncNow");
    // Two tasks of their own: the download request makes the book the service's first.
    EXPECT_NE(priority, operations.end());
    EXPECT_NE(pass, operations.end());
}

}  // namespace
}  // namespace quillary::reader::testing

namespace quillary::reader::testing {
namespace {

class ReaderOffersTest : public ReaderViewFixture {};

TEST_F(ReaderOffersTest, AnotherDevicesPositionIsOfferedInPositionsAndAnsweredWhenReached) {
    catalog::Book book = pdfBook(1, 8);
    book.hiddenPages = {1};
    libraryOf({book});
    ReaderView& reader = openReader(book);
    act([&] { library_store::testing::internals(*store_).positionOffers.set({{book.id, 4}}); });
    EXPECT_EQ(reader.positionOffer(), std::optional<std::int64_t>(3));
    EXPECT_EQ(reader.offer(), catalog::ReaderOfferKind::otherDevicePosition);
    // A hidden page is not offered.
    act([&] { library_store::testing::internals(*store_).positionOffers.set({{book.id, 1}}); });
    EXPECT_FALSE(reader.positionOffer());
    // Turning to the offered place by hand answers it.
    act([&] { library_store::testing::internals(*store_).positionOffers.set({{book.id, 4}}); });
    act([&] { reader.surfacePageChanged(3); });
    EXPECT_FALSE(store_->positionOffers().get().contains(book.id));
    // Accepting goes there.
    act([&] { library_store::testing::internals(*store_).positionOffers.set({{book.id, 7}}); });
    act([&] { reader.acceptPositionOffer(); });
    EXPECT_EQ(reader.state().page, 6);
    EXPECT_EQ(reader.state().requestedPage, std::optional<std::int64_t>(6));
    EXPECT_FALSE(store_->positionOffers().get().contains(book.id));
}

TEST_F(ReaderOffersTest, TheFinishOfferShowsOnTheLastPageUntilDeclinedAndAcceptingFinishes) {
    catalog::Book book = pdfBook(1, 3);
    libraryOf({book});
    ReaderView& reader = openReader(book);
    EXPECT_FALSE(reader.showsFinishOffer());
    act([&] { reader.surfacePageChanged(2); });
    EXPECT_TRUE(reader.showsFinishOffer());
    EXPECT_EQ(reader.offer(), catalog::ReaderOfferKind::finish);
    act([&] { reader.declineFinishOffer(); });
    EXPECT_FALSE(reader.offer());

    // Opened again, and accepted: the book is finished and the celebration gets its moment.
    openReader(book);
    act([&] { reader_->surfacePageChanged(2); });
    ASSERT_TRUE(reader_->showsFinishOffer());
    act([&] { reader_->acceptFinishOffer(); });
    EXPECT_TRUE(stored(book.id).isFinished);
    EXPECT_TRUE(reader_->state().finishMoment);
    EXPECT_FALSE(reader_->showsFinishOffer());
    // A book of one page is never offered.
    const catalog::Book single = pdfBook(2, 1);
    act([&] { store_->updateCatalog(false, [&](catalog::Catalog& c) { c.addBook(single); }); });
    openReader(single);
    EXPECT_FALSE(reader_->showsFinishOffer());
}

}  // namespace
}  // namespace quillary::reader::testing
