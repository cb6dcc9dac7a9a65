// Deleting books on a real library folder and database.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/library_store/tests/store_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/step_hook.h"
#include "core/catalog_db/sync_projection.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::library_store::testing {
namespace deletion_test {

using catalog::Book;
using catalog::Catalog;

// A missing file gives an empty string, which `expectFiles` relies on for its absent case.
std::string textOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// What runs at a deletion step, for the test in progress.
std::function<void(DeletionStep)>& onDeletionStep() {
    // The hook is a plain function that can capture nothing, so it reaches the running test's
    // lambda through this one shared slot.
    static std::function<void(DeletionStep)> body;
    return body;
}
void deletionStepReached(DeletionStep step) {
    // Calling an empty `std::function` throws, and most tests here set no body.
    if (onDeletionStep()) onDeletionStep()(step);
}

// Four books; a collection holding 1, 2 and 3 with 2 and 3 stacked, 1 and 2 stacked in the
// library; a sync state with every record projected.
Catalog placedLibrary() {
    Catalog library;
    for (int n = 1; n <= 4; ++n) library.books.push_back(makeBook(n));
    catalog::Shelf shelf;
    shelf.id = bookUUID(500);
    shelf.title = "Shelf";
    library.addCollection(shelf, {bookUUID(1), bookUUID(2), bookUUID(3)});
    library.normalizeArrangements();
    // Book 2 ends up in two stacks, {2, 3} in the collection and {1, 2} in the library, so
    // deleting it or putting it back has to get both arrangements right.
    library.createStack({bookUUID(2), bookUUID(3)}, bookUUID(500));
    library.createStack({bookUUID(1), bookUUID(2)}, std::nullopt);
    library.openedBooks.emplace();
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    // Done after the stacks are made, so the projected records cover them too.
    catalog::projectToSync(Catalog(), library, state);
    library.syncState = std::move(state);
    return library;
}

// A record the database cannot encode: any write of a catalog holding it fails.
catalog::RemovedDownload unwritableDeletionRecord() {
    // The bytes 0xff and 0xfe never occur in valid UTF-8.
    return catalog::RemovedDownload::make("\xff\xfe not text", catalog::BookFormat::pdf);
}

class DeletionTest : public StoreFixture {
protected:
    void SetUp() override { test_hooks::setStepHook(deletionStepReached); }
    void TearDown() override {
        // The step type must be spelled out, since `nullptr` does not say which hook to clear.
        test_hooks::setStepHook<DeletionStep>(nullptr);
        // The slot is static and outlives the test, while the lambda in it may hold references to
        // the test's locals.
        onDeletionStep() = nullptr;
        StoreFixture::TearDown();
    }

    // The book's stored file, folder and thumbnail.
    void putFiles(const Book& book) {
        putBookFile(book);
        fs::create_directories(root_ / "Books" / book.id.uuidString());
        std::ofstream(root_ / "Books" / book.id.uuidString() / "source.pdf") << "source";
        fs::create_directories(root_ / "Covers");
        std::ofstream(root_ / "Covers" / (book.id.uuidString() + ".thumbnail")) << "cover";
    }
    void expectFiles(const Book& book, bool present) {
        EXPECT_EQ(fs::exists(root_ / "Books" / (book.id.uuidString() + ".pdf")), present);
        // Compares the text, so a folder brought back without its contents fails as well.
        EXPECT_EQ(textOf(root_ / "Books" / book.id.uuidString() / "source.pdf"), present ? "source" : "");
        EXPECT_EQ(fs::exists(root_ / "Covers" / (book.id.uuidString() + ".thumbnail")), present);
    }
    std::set<UUID> retired() {
        std::set<UUID> ids;
        onMain([&] {});
        // The retired IDs belong to the worker's state, so they are copied out on its actor; `run`
        // waits for that, which keeps the reference to `ids` valid.
        run(runOnWorker([&] { ids = store_->worker().state().retiredBookIDs; }));
        return ids;
    }
    // `body` is taken by value so that the coroutine frame owns it across the hop.
    Task<void> runOnWorker(std::function<void()> body) {
        co_await hopTo(store_->worker().actor());
        body();
    }
    std::vector<std::string> messages_;
    Subscription recordMessages(LibraryStore& store) {
        return store.errorMessage().observe([this](const std::optional<std::string>& message) {
            // An empty value means that no message is shown, and is not recorded.
            if (message) messages_.push_back(*message);
        });
    }
};

TEST_F(DeletionTest, GuardsAnswerFalseAndTouchNothing) {
    const Catalog library = placedLibrary();
    for (const Book& book : library.books) putFiles(book);
    saveDirectly(library);

    // Never loaded, so it is not ready even though the saved library holds the book.
    LibraryStore& early = makeStore();
    EXPECT_FALSE(run(early.deleteBook(bookUUID(1))));  // not ready

    LibraryStore& store = readyStore(library);
    const Catalog before = store.catalog();
    const std::int64_t revision = store.revision().get();
    EXPECT_FALSE(run(store.deleteBook(bookUUID(99))));
    // Marks the book as already being deleted without starting a deletion, so the guard is tested
    // by itself. The next block does the same for a download removal.
    onMain([&] { internals(store).deletingIDs = std::set<UUID>{bookUUID(1)}; });
    EXPECT_FALSE(run(store.deleteBook(bookUUID(1))));
    onMain([&] {
        internals(store).deletingIDs = std::set<UUID>();
        internals(store).removingDownloadIDs = std::set<UUID>{bookUUID(2)};
    });
    EXPECT_FALSE(run(store.deleteBook(bookUUID(2))));

    EXPECT_EQ(store.catalog(), before);
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_FALSE(store.errorMessage().get());
    // The journal's parent folder does not exist either, so a refused call stops before any file
    // work.
    EXPECT_FALSE(fs::exists(root_ / "PendingDeletions"));
    for (const Book& book : library.books) expectFiles(book, true);
    EXPECT_TRUE(cloud_->calls().empty());
}

TEST_F(DeletionTest, ADeletionRemovesBookAndFilesAndKeepsTheIDRetired) {
    const Catalog library = placedLibrary();
    for (const Book& book : library.books) putFiles(book);
    LibraryStore& store = readyStore(library);
    const std::int64_t revision = store.revision().get();
    std::vector<std::set<UUID>> deleting;
    Subscription watch = store.deletingIDs().observe([&](const std::set<UUID>& ids) { deleting.push_back(ids); });

    EXPECT_TRUE(run(store.deleteBook(bookUUID(2))));
    expectFiles(library.books[1], false);
    expectFiles(library.books[0], true);
    EXPECT_FALSE(fs::exists(root_ / "PendingDeletions" / bookUUID(2).uuidString()));
    EXPECT_EQ(retired(), std::set<UUID>{bookUUID(2)});
    // Exactly two changes: the ID goes in, then the set is empty again.
    EXPECT_EQ(deleting, (std::vector<std::set<UUID>>{{bookUUID(2)}, {}}));
    // One step up, so observers see the whole deletion as a single catalog change.
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_FALSE(store.errorMessage().get());
    EXPECT_EQ(cloud_->operations(), std::vector<std::string>{"scheduleDebouncedSync"});

    const Catalog saved = loadDirectly();
    EXPECT_EQ(saved.books.size(), 3u);
    for (const Book& book : saved.books) EXPECT_NE(book.id, bookUUID(2));
    // The book's document stays in the sync state, marked as deleted; `at` would throw if it had
    // gone with the book.
    EXPECT_TRUE(saved.syncState->documents.at(catalog::bookDocumentID(bookUUID(2))).isDeleted());
    EXPECT_EQ(saved, store.catalog());
}

TEST_F(DeletionTest, AFailedSaveBringsFilesAndBookBackToTheirPlaces) {
    const Catalog library = placedLibrary();
    for (const Book& book : library.books) putFiles(book);
    LibraryStore& store = readyStore(library);
    // Makes the deletion's save fail for a reason unrelated to book 2: the bad record sits under
    // ID 9, which no book here has.
    onMain([&] {
        store.modifyCatalog(
            [](Catalog& catalog) { catalog.removedDownloads[bookUUID(9)] = unwritableDeletionRecord(); });
    });
    // Taken after the bad record went in, so it shows the catalog as the deletion finds it.
    const Catalog before = store.catalog();
    Subscription messages = recordMessages(store);

    EXPECT_FALSE(run(store.deleteBook(bookUUID(2))));
    main_.runReady();
    ASSERT_FALSE(messages_.empty());
    // Only the first message is checked: the bad record is still in the catalog, so other saves
    // may fail and report too.
    EXPECT_EQ(messages_.front(), LibraryStore::deletionFailedMessage);
    expectFiles(library.books[1], true);
    EXPECT_FALSE(fs::exists(root_ / "PendingDeletions" / bookUUID(2).uuidString()));
    EXPECT_TRUE(retired().empty());
    EXPECT_TRUE(store.deletingIDs().get().empty());

    ASSERT_EQ(store.catalog().books.size(), 4u);
    // The book returns at the end of the list, giving the order 1, 3, 4, 2. Its place on the
    // shelves comes from the arrangements, which must match exactly.
    EXPECT_EQ(store.catalog().books.back(), before.books[1]);
    EXPECT_EQ(store.catalog().arrangements, before.arrangements);
    EXPECT_FALSE(store.catalog().syncState->documents.at(catalog::bookDocumentID(bookUUID(2))).isDeleted());
}

TEST_F(DeletionTest, ATombstoneChangedMeanwhileKeepsTheBookOut) {
    const Catalog library = placedLibrary();
    for (const Book& book : library.books) putFiles(book);
    LibraryStore& store = readyStore(library);
    onMain([&] {
        store.modifyCatalog(
            [](Catalog& catalog) { catalog.removedDownloads[bookUUID(9)] = unwritableDeletionRecord(); });
    });
    // Runs inside the deletion, after the book has left the catalog in memory and before the save
    // that is going to fail.
    onDeletionStep() = [&](DeletionStep step) {
        // A merge from another device deletes the document again with its own clock.
        if (step != DeletionStep::removedFromCatalog) return;
        // The clock {99, "other device"} replaces the tombstone this deletion wrote, so the undo
        // finds a deletion that is not its own and must not revive the book.
        store.modifyCatalog([](Catalog& catalog) {
            catalog.syncState->documents.find(catalog::bookDocumentID(bookUUID(2)))->second.tombstone =
                catalog::SyncClock{99, "other device"};
        });
    };

    EXPECT_FALSE(run(store.deleteBook(bookUUID(2))));
    EXPECT_EQ(store.errorMessage().get(), std::optional<std::string>(LibraryStore::deletionFailedMessage));
    expectFiles(library.books[1], true);  // the files come back all the same
    // Three books, against four in the test before: only the changed tombstone makes the
    // difference.
    EXPECT_EQ(store.catalog().books.size(), 3u);
    EXPECT_TRUE(store.deletingIDs().get().empty());
}

// A failed projection puts the catalog back, so the next unrelated save cannot lose the book.
TEST_F(DeletionTest, AFailedProjectionPutsCatalogAndFilesBack) {
    const Catalog library = placedLibrary();
    for (const Book& book : library.books) putFiles(book);
    LibraryStore& store = readyStore(library);
    const Catalog before = store.catalog();
    const std::int64_t revision = store.revision().get();

    failProjection_ = true;
    EXPECT_FALSE(run(store.deleteBook(bookUUID(2))));
    EXPECT_EQ(store.errorMessage().get(), std::optional<std::string>(LibraryStore::deletionFailedMessage));
    // The whole catalog is equal, list order included, unlike after a failed save, where the book
    // comes back last.
    EXPECT_EQ(store.catalog(), before);
    EXPECT_EQ(store.revision().get(), revision);
    expectFiles(library.books[1], true);
    EXPECT_FALSE(fs::exists(root_ / "PendingDeletions" / bookUUID(2).uuidString()));
    EXPECT_TRUE(retired().empty());
    EXPECT_TRUE(store.deletingIDs().get().empty());

    failProjection_ = false;
    // Flags another book to cause an ordinary save, which would write the loss of book 2 if the
    // catalog in memory still lacked it.
    onMain([&] { store.setBooksFlagged({bookUUID(1)}, true); });
    main_.runReady();
    const Catalog saved = loadDirectly();
    ASSERT_EQ(saved.books.size(), 4u);
    // Index 1 is its original place, so the order survived in the database too.
    EXPECT_EQ(saved.books[1].id, bookUUID(2));
}

}  // namespace deletion_test
}  // namespace quillary::library_store::testing
