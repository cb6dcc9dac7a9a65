// Open readers, position offers, the reading values readers store, and the storage upkeep the store
// asks of the file worker, on a loaded store with real files.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/document_import/previews/preview_identity.h"
#include "app/library_store/tests/store_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Book;
using catalog::BookFormat;
using catalog::Catalog;
using catalog::PublicationPage;

const UUID readBook = bookUUID(1);     // read an hour before "now"
const UUID unreadBook = bookUUID(2);   // never read
const UUID wordBook = bookUUID(3);     // docx of five pages
const UUID webBook = bookUUID(4);      // epub with measured pages
const UUID iworkBook = bookUUID(5);    // pages
const UUID measuredBook = bookUUID(6); // epub not measured yet, on page 3

std::vector<PublicationPage> chapterPages() {
    return {{"c1.xhtml", 0, 0, {}},      {"c2.xhtml", 0, 0, {}},      {"c2.xhtml", 1, 400, {}},
            {"c2.xhtml", 2, 900, {}},    {"c3.xhtml", 0, 0, {}}};
}

Catalog readersLibrary() {
    Catalog catalog;
    catalog.books.push_back(makeBook(1));
    catalog.books[0].lastReadAt = Date(800'000'000.0 - 3'600);
    catalog.books.push_back(makeBook(2));
    catalog.books.push_back(makeBook(3, BookFormat::docx));
    catalog.books[2].pageCount = 5;
    catalog.books.push_back(makeBook(4, BookFormat::epub));
    catalog.books[3].webPages = chapterPages();
    catalog.books[3].pageCount = 5;
    catalog.books[3].currentPage = 2;
    catalog.books.push_back(makeBook(5, BookFormat::pages));
    catalog.books.push_back(makeBook(6, BookFormat::epub));
    catalog.books[5].pageCount = 6;
    catalog.books[5].currentPage = 3;
    catalog.normalizeArrangements();
    catalog.openedBooks.emplace();
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    catalog::projectToSync(Catalog(), catalog, state);
    // The measured book has no synced reading location yet.
    state.documents.mutate().erase(catalog::readerDocumentID(measuredBook, state.deviceID));
    catalog.syncState = std::move(state);
    return catalog;
}

// A reader document of another device whose location, written at `counter`, is `page`.
catalog::SyncDocument otherDeviceReader(const UUID& book, std::int64_t counter, std::int64_t page,
                                        const std::string& device = "OTHER-DEVICE") {
    catalog::SyncDocument document = catalog::SyncDocument::create(catalog::readerDocumentID(book, device));
    catalog::SyncValue value;
    const std::string data = "{\"page\":" + std::to_string(page) + "}";
    value.data = Bytes(data.begin(), data.end());
    value.clock = catalog::SyncClock{counter, device};
    value.history = catalog::VersionVector{{device, counter}};
    document.fields["location"] = value;
    return document;
}

class ReadersTest : public StoreFixture {
protected:
    LibraryStore& ready() { return readyStore(readersLibrary()); }
    const Book& book(const UUID& id) {
        for (const Book& candidate : store_->catalog().books) {
            if (candidate.id == id) return candidate;
        }
        throw std::logic_error("no such book");
    }
    // Another device's location arrives, as the sync merge would deliver it.
    void receive(const catalog::SyncDocument& document) {
        onMain([&] {
            store_->modifyCatalog([&](Catalog& catalog) { catalog.syncState->mergeRemoteDocument(document); });
        });
    }
    // One unread PNG preview for each of the first two books.
    fs::path previewOf(const UUID& id) { return root_ / "Previews" / id.uuidString() / "v4-4-x.png"; }
    void writePreviews() {
        for (const UUID& id : {readBook, unreadBook, wordBook}) {
            fs::create_directories(previewOf(id).parent_path());
            std::ofstream(previewOf(id)) << "png";
        }
    }
};

TEST_F(ReadersTest, TheLastCloseTrimsWithTheBooksReadLatelyAndStillOpen) {
    LibraryStore& store = ready();
    writePreviews();
    onMain([&] {
        store.openReader(unreadBook);
        store.openReader(unreadBook);
        store.openReader(wordBook);
        internals(store).positionOffers = std::map<UUID, std::int64_t>{{unreadBook, 7}};
        store.closeReader(unreadBook);
    });
    main_.runReady();
    EXPECT_EQ(internals(store).readerCounts.get(), (std::map<UUID, std::int64_t>{{unreadBook, 1}, {wordBook, 1}}));
    EXPECT_EQ(store.activeReaderIDs().get(), (std::set<UUID>{unreadBook, wordBook}));
    EXPECT_EQ(store.positionOffers().get().at(unreadBook), 7);
    EXPECT_TRUE(fs::exists(previewOf(unreadBook))) << "no trim while a reader stays";

    // The first opening recorded the book as opened, once.
    EXPECT_TRUE(store.catalog().openedBooks->contains(unreadBook));
    EXPECT_EQ(store.revision().get(), 2);  // unreadBook and wordBook, one change each

    onMain([&] { store.closeReader(unreadBook); });
    main_.runReady();
    EXPECT_EQ(internals(store).readerCounts.get(), (std::map<UUID, std::int64_t>{{wordBook, 1}}));
    EXPECT_EQ(store.activeReaderIDs().get(), (std::set<UUID>{wordBook}));
    EXPECT_TRUE(store.positionOffers().get().empty());
    // Kept: the book read an hour ago and the open one; the closed, unread book loses its previews.
    EXPECT_FALSE(fs::exists(previewOf(unreadBook)));
    EXPECT_TRUE(fs::exists(previewOf(readBook)));
    EXPECT_TRUE(fs::exists(previewOf(wordBook)));
}

TEST_F(ReadersTest, ClosingWithoutAReaderCountsAsTheLastClose) {
    LibraryStore& store = ready();
    writePreviews();
    onMain([&] {
        internals(store).offeredClocks = std::map<UUID, catalog::SyncClock>{{wordBook, {3, "X"}}};
        internals(store).answeredOffers = std::map<UUID, catalog::SyncClock>{{wordBook, {3, "X"}}};
        store.closeReader(wordBook);
    });
    main_.runReady();
    EXPECT_TRUE(internals(store).readerCounts.get().empty());
    EXPECT_TRUE(internals(store).offeredClocks.get().empty());
    EXPECT_TRUE(internals(store).answeredOffers.get().empty());
    EXPECT_FALSE(fs::exists(previewOf(wordBook)));
    EXPECT_FALSE(fs::exists(previewOf(unreadBook)));
    EXPECT_TRUE(fs::exists(previewOf(readBook)));
}

TEST_F(ReadersTest, AnUnknownIdIsCountedButNotRecordedAsOpened) {
    LibraryStore& store = ready();
    const UUID unknown = bookUUID(99);
    const std::set<UUID> openedBefore = *store.catalog().openedBooks;
    onMain([&] { store.openReader(unknown); });
    EXPECT_EQ(internals(store).readerCounts.get().at(unknown), 1);
    EXPECT_TRUE(store.activeReaderIDs().get().contains(unknown));
    EXPECT_EQ(*store.catalog().openedBooks, openedBefore);
    EXPECT_EQ(store.revision().get(), 0);
    // A book opened before is not recorded again.
    onMain([&] {
        store.openReader(readBook);
        store.closeReader(readBook);
        store.openReader(readBook);
    });
    EXPECT_EQ(store.revision().get(), 1);
}

TEST_F(ReadersTest, BeforeTheLibraryIsReadyOnlyTheCountsChange) {
    LibraryStore& store = makeStore();
    onMain([&] {
        store.openReader(readBook);
        store.closeReader(readBook);
        store.openReader(unreadBook);
    });
    main_.runReady();
    EXPECT_EQ(store.activeReaderIDs().get(), (std::set<UUID>{unreadBook}));
    EXPECT_FALSE(fs::exists(root_)) << "no trim and no write before the load";
}

TEST_F(ReadersTest, OffersFollowTheClocksOfOtherDevices) {
    LibraryStore& store = ready();
    const std::string ownDevice = store.catalog().syncState->deviceID;
    onMain([&] { store.openReader(readBook); });

    // Another device's location on the page shown: the clock is recorded, nothing is offered.
    // (Counters above every write of this device's own projection.)
    receive(otherDeviceReader(readBook, 5'000, 0));
    onMain([&] { store.refreshPositionOffers(); });
    EXPECT_EQ(internals(store).offeredClocks.get().at(readBook), (catalog::SyncClock{5'000, "OTHER-DEVICE"}));
    EXPECT_FALSE(store.positionOffers().get().contains(readBook));

    // A newer location elsewhere: an offer.
    receive(otherDeviceReader(readBook, 6'000, 41));
    onMain([&] { store.refreshPositionOffers(); });
    EXPECT_EQ(store.positionOffers().get().at(readBook), 41);

    // Answered, the same clock raises nothing again.
    onMain([&] {
        store.answerPositionOffer(readBook);
        store.refreshPositionOffers();
    });
    EXPECT_EQ(internals(store).answeredOffers.get().at(readBook), (catalog::SyncClock{6'000, "OTHER-DEVICE"}));
    EXPECT_FALSE(store.positionOffers().get().contains(readBook));

    // A newer clock: a new offer.
    receive(otherDeviceReader(readBook, 9'000, 50));
    onMain([&] { store.refreshPositionOffers(); });
    EXPECT_EQ(store.positionOffers().get().at(readBook), 50);
    EXPECT_EQ(internals(store).offeredClocks.get().at(readBook), (catalog::SyncClock{9'000, "OTHER-DEVICE"}));

    // The book's own device never offers, even with the greatest clock; the earlier offer stays.
    receive(otherDeviceReader(readBook, 20'000, 60, ownDevice));
    onMain([&] { store.refreshPositionOffers(); });
    EXPECT_EQ(store.positionOffers().get().at(readBook), 50);
    EXPECT_EQ(internals(store).offeredClocks.get().at(readBook), (catalog::SyncClock{9'000, "OTHER-DEVICE"}));

    // Books without a reader get no offers.
    receive(otherDeviceReader(unreadBook, 30'000, 9));
    onMain([&] { store.refreshPositionOffers(); });
    EXPECT_FALSE(internals(store).offeredClocks.get().contains(unreadBook));

    // Answering without an offer forgets the answer.
    onMain([&] {
        internals(store).offeredClocks = std::map<UUID, catalog::SyncClock>{};
        store.answerPositionOffer(readBook);
    });
    EXPECT_FALSE(internals(store).answeredOffers.get().contains(readBook));
    EXPECT_FALSE(store.positionOffers().get().contains(readBook));
}

TEST_F(ReadersTest, TypographySizes) {
    LibraryStore& store = ready();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> given;
        std::optional<double> stored;
    } cases[] = {{200, 96}, {3, 8}, {infinity, 18}, {-infinity, 18}, {std::nan(""), 18}, {std::nullopt, std::nullopt},
                 {12.5, 12.5}, {96, 96}, {8, 8}};
    for (const auto& test : cases) {
        onMain([&] { store.setTypography(webBook, "Serif", test.given); });
        EXPECT_EQ(book(webBook).typography.fontSize, test.stored);
        EXPECT_EQ(book(webBook).typography.fontFamily, "Serif");
    }
    onMain([&] { store.setTypography(webBook, std::nullopt, std::nullopt); });
    EXPECT_EQ(book(webBook).typography, catalog::ReadingTypography());
    // Stored without comparing: every call passes through the mutation path.
    EXPECT_EQ(store.revision().get(), 10);
    const std::int64_t before = store.revision().get();
    onMain([&] { store.setTypography(bookUUID(99), std::nullopt, 20); });
    EXPECT_EQ(store.revision().get(), before);
}

TEST_F(ReadersTest, ReadingDirectionSpreadAndCover) {
    LibraryStore& store = ready();
    onMain([&] {
        store.setReadingDirection(readBook, catalog::ReadingDirection::rightToLeft);
        store.setUsesSpread(readBook, false);
        store.setCoverIsSinglePage(readBook, false);
        store.setUsesSpread(readBook, false);
    });
    EXPECT_EQ(book(readBook).readingDirection, catalog::ReadingDirection::rightToLeft);
    EXPECT_FALSE(book(readBook).usesSpread);
    EXPECT_FALSE(book(readBook).coverIsSinglePage);
    EXPECT_EQ(store.revision().get(), 4);
}

TEST_F(ReadersTest, WordPositions) {
    LibraryStore& store = ready();
    onMain([&] { store.setWordReadingPosition(wordBook, 10, -5); });
    EXPECT_EQ(book(wordBook).scrollPosition, (PublicationPage{"word", 4, 0, {}}));
    EXPECT_EQ(book(wordBook).currentPage, 4);
    EXPECT_EQ(book(wordBook).lastReadAt, Date(800'000'000.0));
    EXPECT_EQ(store.revision().get(), 1);
    // The same report again, as every 180 ms: nothing stored.
    onMain([&] { store.setWordReadingPosition(wordBook, 10, -5); });
    EXPECT_EQ(store.revision().get(), 1);
    onMain([&] { store.setWordReadingPosition(wordBook, -3, 70); });
    EXPECT_EQ(book(wordBook).scrollPosition, (PublicationPage{"word", 0, 70, {}}));
    EXPECT_EQ(store.revision().get(), 2);
    // Not a Word book: nothing.
    onMain([&] { store.setWordReadingPosition(readBook, 2, 0); });
    EXPECT_FALSE(book(readBook).scrollPosition);
    // Clearing: once, then nothing to clear.
    onMain([&] {
        store.clearWordScrollPosition(wordBook);
        store.clearWordScrollPosition(wordBook);
        store.clearWordScrollPosition(webBook);
    });
    EXPECT_FALSE(book(wordBook).scrollPosition);
    EXPECT_EQ(store.revision().get(), 3);
}

TEST_F(ReadersTest, WebPositions) {
    LibraryStore& store = ready();
    const struct {
        const char* name;
        std::string path;
        std::int64_t textOffset;
        std::int64_t page;     // −1: nothing changes
        std::int64_t offset;   // of the stored position
    } cases[] = {
        {"inside the second page of the chapter", "c2.xhtml", 650, 2, 1},
        {"at a page's start", "c2.xhtml", 900, 3, 2},
        {"below every page of the chapter", "c2.xhtml", -40, 1, 0},
        {"last chapter", "c3.xhtml", 5, 4, 0},
        {"unknown chapter", "c9.xhtml", 0, -1, 0},
        {"a path differing in case", "C2.xhtml", 0, -1, 0},
    };
    for (const auto& test : cases) {
        const Book before = book(webBook);
        onMain([&] { store.setWebReadingPosition(webBook, test.path, test.textOffset); });
        if (test.page < 0) {
            EXPECT_EQ(book(webBook), before) << test.name;
            continue;
        }
        EXPECT_EQ(book(webBook).currentPage, test.page) << test.name;
        EXPECT_EQ(book(webBook).scrollPosition,
                  (PublicationPage{test.path, test.offset, std::max<std::int64_t>(test.textOffset, 0), {}}))
            << test.name;
    }
    const std::int64_t revision = store.revision().get();
    onMain([&] { store.setWebReadingPosition(webBook, "c3.xhtml", 5); });
    EXPECT_EQ(store.revision().get(), revision) << "an unchanged position stores nothing";
    // A book without pages: nothing.
    onMain([&] { store.setWebReadingPosition(measuredBook, "c1.xhtml", 0); });
    EXPECT_EQ(store.revision().get(), revision);
}

TEST_F(ReadersTest, DisplayModes) {
    LibraryStore& store = ready();
    onMain([&] {
        store.setWordReadingPosition(wordBook, 2, 30);
        store.setDisplayMode(wordBook, catalog::ReadingDisplayMode::scroll);
    });
    EXPECT_FALSE(book(wordBook).scrollPosition) << "docx into scroll mode starts from no position";
    EXPECT_EQ(book(wordBook).displayMode, catalog::ReadingDisplayMode::scroll);

    // A web book copies its current page, also when it already scrolls.
    onMain([&] { store.setDisplayMode(webBook, catalog::ReadingDisplayMode::scroll); });
    EXPECT_EQ(book(webBook).scrollPosition, chapterPages()[2]);
    onMain([&] {
        store.setWebReadingPosition(webBook, "c2.xhtml", 950);
        store.setDisplayMode(webBook, catalog::ReadingDisplayMode::scroll);
    });
    EXPECT_EQ(book(webBook).scrollPosition, chapterPages()[3]);
    // A Word book already scrolling keeps its position.
    onMain([&] {
        store.setWordReadingPosition(wordBook, 1, 3);
        store.setDisplayMode(wordBook, catalog::ReadingDisplayMode::scroll);
    });
    EXPECT_EQ(book(wordBook).scrollPosition, (PublicationPage{"word", 1, 3, {}}));

    const Book iwork = book(iworkBook);
    const std::int64_t revision = store.revision().get();
    onMain([&] { store.setDisplayMode(iworkBook, catalog::ReadingDisplayMode::scroll); });
    EXPECT_EQ(book(iworkBook), iwork);
    EXPECT_EQ(store.revision().get(), revision);
    onMain([&] { store.setDisplayMode(readBook, catalog::ReadingDisplayMode::scroll); });
    EXPECT_EQ(book(readBook).displayMode, catalog::ReadingDisplayMode::scroll);
}

TEST_F(ReadersTest, MeasuredPageLists) {
    LibraryStore& store = ready();
    // A first list for a book on page 3 without a synced location: the first page of the fourth chapter.
    const std::vector<std::string> chapters = {"a", "b", "c", "d", "e", "f"};
    const std::vector<PublicationPage> pages = {{"a", 0, 0, {}}, {"b", 0, 0, {}}, {"b", 1, 300, {}}, {"c", 0, 0, {}},
                                                {"d", 0, 0, {}}, {"d", 1, 500, {}}, {"e", 0, 0, {}}, {"f", 0, 0, {}}};
    onMain([&] { store.setWebPages(measuredBook, pages, chapters, true, false); });
    EXPECT_EQ(book(measuredBook).currentPage, 4);
    EXPECT_EQ(book(measuredBook).pageCount, 8);
    EXPECT_EQ(book(measuredBook).measuredPageCount, 8);
    EXPECT_EQ(store.revision().get(), 1);
    // The same list again stores nothing.
    onMain([&] { store.setWebPages(measuredBook, pages, chapters, true, false); });
    EXPECT_EQ(store.revision().get(), 1);

    // An empty list: pages and measured count stay, the synced reader state still applies.
    receive(otherDeviceReader(measuredBook, 7'000, 6));
    onMain([&] { store.setWebPages(measuredBook, {}, chapters, true, true); });
    EXPECT_EQ(book(measuredBook).currentPage, 6);
    EXPECT_EQ(book(measuredBook).pageCount, 8);
    EXPECT_EQ(book(measuredBook).measuredPageCount, 8);
    EXPECT_EQ(store.revision().get(), 2);
    main_.runReady();
    EXPECT_TRUE(internals(store).heldCloudChanges);

    // Without recording the count, a new list leaves the measured count alone.
    onMain([&] { store.setWebPages(measuredBook, chapterPages(), {}, false, false); });
    EXPECT_EQ(book(measuredBook).pageCount, 5);
    EXPECT_EQ(book(measuredBook).measuredPageCount, 8);
    onMain([&] { store.setWebPages(bookUUID(99), pages, chapters, true, false); });
    EXPECT_EQ(store.revision().get(), 3);
}

TEST_F(ReadersTest, LeftoversAreMeasuredAndRemovedOnlyWhenReadyAndIdle) {
    const std::string gone = bookUUID(50).uuidString();
    folder_.write("Library/Books/" + gone + ".pdf", std::string(10'000, 'x'));
    folder_.write("Library/Covers/" + gone + ".thumbnail", "c");
    LibraryStore& notReady = makeStore();
    EXPECT_EQ(run(notReady.unusedFileSize()), 0);
    run(notReady.removeUnusedFiles());
    EXPECT_TRUE(fs::exists(root_ / "Books" / (gone + ".pdf")));

    LibraryStore& store = ready();
    for (const Book& book : store.catalog().books) putBookFile(book);
    onMain([&] { internals(store).isImporting = true; });
    EXPECT_EQ(run(store.unusedFileSize()), 0);
    run(store.removeUnusedFiles());
    EXPECT_TRUE(fs::exists(root_ / "Books" / (gone + ".pdf")));

    onMain([&] { internals(store).isImporting = false; });
    EXPECT_EQ(run(store.unusedFileSize()),
              document_import::LibraryFileWorker::allocatedSize(root_ / "Books" / (gone + ".pdf")) +
                  document_import::LibraryFileWorker::allocatedSize(root_ / "Covers" / (gone + ".thumbnail")));
    run(store.removeUnusedFiles());
    EXPECT_FALSE(fs::exists(root_ / "Books" / (gone + ".pdf")));
    EXPECT_FALSE(fs::exists(root_ / "Covers" / (gone + ".thumbnail")));
    EXPECT_TRUE(fs::exists(root_ / "Books" / (readBook.uuidString() + ".pdf")));
    EXPECT_EQ(run(store.unusedFileSize()), 0);
}

}  // namespace
}  // namespace quillary::library_store::testing
