// Measuring page counts in the background and rebuilding previews, on virtual time: a pagination
// or rendering that takes a while lets readers open, typography change and other runs start.

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "app/library_store/tests/pages_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/bytes.h"
#include "base/files.h"

namespace quillary::library_store::testing {
namespace measuring_test {
namespace {

using catalog::Book;
using catalog::BookFormat;
using catalog::Catalog;
using layout::TextLayoutPolicy;

class MeasuringTest : public PagesFixture {
protected:
    // Every pagination answers `pages` pages, unless `pagesOfBook` names the book.
    void paginate(int pages, std::map<UUID, int> pagesOfBook = {}) {
        services_->onPublicationLayout = [pages, pagesOfBook](const fs::path&, const Book& book, bool measuring) {
            EXPECT_TRUE(measuring);
            const auto found = pagesOfBook.find(book.id);
            return pagesOf(found == pagesOfBook.end() ? pages : found->second);
        };
    }
    std::set<UUID> ids(std::initializer_list<int> numbers) {
        std::set<UUID> result;
        for (int n : numbers) result.insert(bookUUID(n));
        return result;
    }
    TaskHandle<void> startRun() { return spawn(main_, store_->measurePendingBooks()); }
    // Runs the loop (moving virtual time) until the task ends.
    void finish(const TaskHandle<void>& task) {
        while (!task.isDone()) main_.advance(std::chrono::milliseconds(100));
        main_.runReady();
    }
};

TEST_F(MeasuringTest, PendingBooksAreMeasuredInCatalogOrderWithOneSyncAtTheEnd) {
    Catalog library = pagesLibrary({{1, BookFormat::epub},
                                    {2, BookFormat::pdf},
                                    {3, BookFormat::xlsx},
                                    {4, BookFormat::epub},
                                    {5, BookFormat::epub},
                                    {6, BookFormat::epub},
                                    {7, BookFormat::epub},
                                    {8, BookFormat::markdown}});
    library.books[7].measuredPageCount = 12;  // measured already
    LibraryStore& store = pagesStore(library, std::set<int>{7});
    ASSERT_EQ(store.unavailableBookIDs().get(), (std::set<UUID>{bookUUID(7)}));
    // A download removed, its file not yet gone.
    changeInMemory([](Catalog& catalog) {
        catalog.removedDownloads[bookUUID(6)] = catalog::RemovedDownload::make("account", BookFormat::epub);
    });
    paginate(10, {{bookUUID(4), 6}});
    EXPECT_TRUE(store.needsMeasuring(bookIn(1)));
    EXPECT_FALSE(store.needsMeasuring(bookIn(2)));
    EXPECT_FALSE(store.needsMeasuring(bookIn(3)));
    EXPECT_FALSE(store.needsMeasuring(bookIn(6)));
    EXPECT_FALSE(store.needsMeasuring(bookIn(7)));
    EXPECT_FALSE(store.needsMeasuring(bookIn(8)));
    EXPECT_EQ(store.nextUnmeasuredBook(), bookUUID(1));

    run(store.measurePendingBooks());
    EXPECT_EQ(delaying_->layoutsStarted, (std::vector<UUID>{bookUUID(1), bookUUID(4), bookUUID(5)}));
    EXPECT_EQ(bookIn(1).measuredPageCount, 10);
    EXPECT_EQ(bookIn(4).measuredPageCount, 6);
    EXPECT_EQ(bookIn(5).measuredPageCount, 10);
    ASSERT_TRUE(bookIn(5).webPages);
    EXPECT_EQ(bookIn(5).webPages->size(), 10u);
    EXPECT_FALSE(bookIn(6).measuredPageCount);
    EXPECT_FALSE(bookIn(7).measuredPageCount);
    EXPECT_TRUE(store.unmeasurableBookIDs().get().empty());
    EXPECT_EQ(store.nextUnmeasuredBook(), std::nullopt);
    EXPECT_FALSE(internals(store).measuringBooks);
    EXPECT_FALSE(internals(store).measuringBookID);

    // One sync pass for the whole run, asked once every write of it had ended.
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 1u);
    EXPECT_FALSE(internals(store).heldCloudChanges);
    main_.runReady();
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 1u);
    EXPECT_FALSE(internals(store).heldCloudChanges);
    const Catalog saved = loadDirectly();
    EXPECT_EQ(saved.books[4].measuredPageCount, 10);
}

TEST_F(MeasuringTest, OneMeasuredBookIsReleasedAtTheEndOfItsRunToo) {
    // Its write ends after the loop has found nothing more to do.
    LibraryStore& store = pagesStore(pagesLibrary({{1, BookFormat::epub}}));
    paginate(4);
    run(store.measurePendingBooks());
    EXPECT_EQ(bookIn(1).measuredPageCount, 4);
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 1u);
    EXPECT_FALSE(internals(store).heldCloudChanges);
    EXPECT_EQ(loadDirectly().books[0].measuredPageCount, 4);

    // Nothing to measure: no sync pass.
    run(store.measurePendingBooks());
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 1u);
}

TEST_F(MeasuringTest, AReaderOpeningDuringALayoutCancelsTheRunWithoutMarkingTheBook) {
    LibraryStore& store =
        pagesStore(pagesLibrary({{1, BookFormat::epub}, {2, BookFormat::epub}, {3, BookFormat::epub}}));
    paginate(5);
    delaying_->layoutDelay = std::chrono::seconds(1);

    // The library window's task: cancelled when a reader opens.
    TaskHandle<void> measuring = startRun();
    main_.runUntil([&] { return delaying_->layoutsStarted.size() == 1; });
    // A second run while this one goes on returns at once.
    run(store.measurePendingBooks());
    EXPECT_EQ(delaying_->layoutsStarted.size(), 1u);
    main_.advance(std::chrono::milliseconds(1100));
    main_.runUntil([&] { return delaying_->layoutsStarted.size() == 2; });
    EXPECT_EQ(delaying_->layoutsStarted.back(), bookUUID(2));
    EXPECT_EQ(internals(store).measuringBookID, bookUUID(2));

    onMain([&] { store.openReader(bookUUID(1)); });
    EXPECT_EQ(store.nextUnmeasuredBook(), std::nullopt);
    measuring.cancel();
    finish(measuring);
    EXPECT_NO_THROW(measuring.result());
    EXPECT_EQ(bookIn(1).measuredPageCount, 5);
    EXPECT_FALSE(bookIn(2).measuredPageCount);
    EXPECT_FALSE(bookIn(3).measuredPageCount);
    EXPECT_TRUE(store.unmeasurableBookIDs().get().empty());
    EXPECT_FALSE(internals(store).measuringBooks);
    EXPECT_FALSE(internals(store).measuringBookID);
    // The reader's opening was saved and synced at once; the first book's change is released.
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 2u);

    onMain([&] { store.closeReader(bookUUID(1)); });
    EXPECT_EQ(store.nextUnmeasuredBook(), bookUUID(2));
    delaying_->layoutDelay = std::chrono::milliseconds(0);
    run(store.measurePendingBooks());
    EXPECT_EQ(bookIn(2).measuredPageCount, 5);
    EXPECT_EQ(bookIn(3).measuredPageCount, 5);
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 3u);
}

TEST_F(MeasuringTest, ATypographyChangeDuringTheLayoutDropsTheResultAndMarksTheBook) {
    LibraryStore& store = pagesStore(pagesLibrary({{1, BookFormat::epub}, {2, BookFormat::epub}}));
    paginate(8);
    delaying_->layoutDelay = std::chrono::seconds(1);
    TaskHandle<void> measuring = startRun();
    main_.runUntil([&] { return delaying_->layoutsStarted.size() == 1; });
    // Another device's change arrives meanwhile.
    onMain([&] { store.setTypography(bookUUID(1), std::string("Serif"), 24.0); });
    finish(measuring);
    EXPECT_FALSE(bookIn(1).measuredPageCount);
    EXPECT_EQ(bookIn(2).measuredPageCount, 8);
    EXPECT_EQ(store.unmeasurableBookIDs().get(), ids({1}));
    EXPECT_EQ(delaying_->layoutsStarted.size(), 2u);  // not tried again
}

TEST_F(MeasuringTest, FailuresMarkTheBookAndTheLoopGoesOn) {
    LibraryStore& store = pagesStore(pagesLibrary({{1, BookFormat::epub},
                                                   {2, BookFormat::docx},
                                                   {3, BookFormat::html},
                                                   {4, BookFormat::epub},
                                                   {5, BookFormat::pptx},
                                                   {6, BookFormat::text}}));
    // 1: an unreadable chapter index.
    std::ofstream(root_ / "Books" / (bookUUID(1).uuidString() + ".index.json"), std::ios::trunc) << "not an index";
    // 2: the rendering fails; 5: renders.
    services_->failNext("renderDocumentPages", std::runtime_error("no text"));
    services_->onRenderDocumentPages = [](const fs::path&, BookFormat, TextLayoutPolicy) { return toBytes("%PDF"); };
    services_->onPDFPageCount = [](ByteView) { return std::optional<std::int64_t>(3); };
    services_->onSlideCoverPicture = [](const fs::path&, TextLayoutPolicy) { return std::optional<Bytes>(); };
    services_->onEmbeddedThumbnailPicture = [](const fs::path&) { return std::optional<Bytes>(); };
    // 3: the layout fails; 4: it has no pages.
    services_->failNext("publicationLayout", std::runtime_error("web process gone"));
    paginate(6, {{bookUUID(4), 0}});

    run(store.measurePendingBooks());
    EXPECT_EQ(store.unmeasurableBookIDs().get(), ids({1, 2, 3, 4}));
    EXPECT_EQ(bookIn(5).measuredPageCount, 3);
    EXPECT_EQ(bookIn(5).pageCount, 3);
    EXPECT_TRUE(fs::exists(root_ / "Books" / bookUUID(5).uuidString() / "presentation-v3.pdf"));
    EXPECT_EQ(bookIn(6).measuredPageCount, 6);
    for (int n : {1, 2, 3, 4}) EXPECT_FALSE(bookIn(n).measuredPageCount) << n;
    EXPECT_EQ(store.nextUnmeasuredBook(), std::nullopt);
    // The deck's new cover asked for its own; the run's held changes for one more.
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 2u);
    EXPECT_FALSE(internals(store).heldCloudChanges);

    // A marked book is not measured by the next run either.
    const std::size_t layouts = delaying_->layoutsStarted.size();
    run(store.measurePendingBooks());
    EXPECT_EQ(delaying_->layoutsStarted.size(), layouts);
}

TEST_F(MeasuringTest, OneMeasurementAtATime) {
    LibraryStore& store = pagesStore(pagesLibrary({{1, BookFormat::epub}, {2, BookFormat::epub}}));
    paginate(3);
    delaying_->layoutDelay = std::chrono::seconds(1);
    TaskHandle<void> first = spawn(main_, store.measureBook(bookUUID(1)));
    main_.runUntil([&] { return delaying_->layoutsStarted.size() == 1; });

    run(store.measureBook(bookUUID(2)));
    EXPECT_EQ(delaying_->layoutsStarted.size(), 1u);
    EXPECT_EQ(internals(store).measuringBookID, bookUUID(1));
    finish(first);
    EXPECT_EQ(bookIn(1).measuredPageCount, 3);
    EXPECT_FALSE(bookIn(2).measuredPageCount);
    EXPECT_FALSE(internals(store).measuringBookID);
    // Outside a loop the change stays held.
    EXPECT_TRUE(internals(store).heldCloudChanges);
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 0u);

    // A book open in a reader is not measured.
    onMain([&] { store.openReader(bookUUID(2)); });
    run(store.measureBook(bookUUID(2)));
    EXPECT_EQ(delaying_->layoutsStarted.size(), 1u);
}

TEST_F(MeasuringTest, RebuildingPreviewsEmptiesThemAndMeasuresClosedWebBooksAgain) {
    Catalog library = pagesLibrary({{1, BookFormat::pdf}, {2, BookFormat::epub}, {3, BookFormat::epub}});
    library.books[2].measuredPageCount = 2;
    LibraryStore& store = pagesStore(library);
    paginate(7);
    for (int n : {1, 2, 3}) {
        fs::create_directories(root_ / "Previews" / bookUUID(n).uuidString());
        std::ofstream(root_ / "Previews" / bookUUID(n).uuidString() / "0.png") << "preview";
    }
    onMain([&] { internals(store).unmeasurableBookIDs = ids({2, 3}); });

    for (int n : {1, 2, 77}) cachePreview(n);

    // A PDF book: previews gone, nothing measured.
    run(store.rebuildPreviews(bookUUID(1)));
    EXPECT_FALSE(fs::exists(root_ / "Previews" / bookUUID(1).uuidString()));
    EXPECT_FALSE(previewCached(1));
    EXPECT_TRUE(delaying_->layoutsStarted.empty());

    // An open EPUB: previews gone, its mark kept, nothing measured.
    onMain([&] { store.openReader(bookUUID(2)); });
    run(store.rebuildPreviews(bookUUID(2)));
    EXPECT_FALSE(fs::exists(root_ / "Previews" / bookUUID(2).uuidString()));
    EXPECT_FALSE(previewCached(2));
    EXPECT_EQ(store.unmeasurableBookIDs().get(), ids({2, 3}));
    EXPECT_TRUE(delaying_->layoutsStarted.empty());

    // A closed EPUB: its mark goes and it is measured again.
    run(store.rebuildPreviews(bookUUID(3)));
    // The new measurement stores its layout in the folder again; the old preview is gone.
    EXPECT_FALSE(fs::exists(root_ / "Previews" / bookUUID(3).uuidString() / "0.png"));
    EXPECT_EQ(store.unmeasurableBookIDs().get(), ids({2}));
    EXPECT_EQ(delaying_->layoutsStarted, std::vector<UUID>{bookUUID(3)});
    EXPECT_EQ(bookIn(3).measuredPageCount, 7);

    // Unknown book: nothing.
    run(store.rebuildPreviews(bookUUID(77)));
    EXPECT_TRUE(previewCached(77));
}

}  // namespace
}  // namespace measuring_test
}  // namespace quillary::library_store::testing
