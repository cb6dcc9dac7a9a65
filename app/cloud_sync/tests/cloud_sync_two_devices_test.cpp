// Two devices on one memory cloud, each a controller over its own real store (a temporary
// library folder of its own): edits made on either side through the store's setters, passes in
// a seeded random order, and at the end equal documents and an equal library on both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "app/cloud_sync/cloud_sync_controller.h"
#include "app/cloud_sync/tests/support/pass_fixture.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "core/catalog_db/catalog_database.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::cloud_sync {
namespace {

using catalog::LibrarySyncState;
using library_store::LibraryStore;

class CloudSyncTwoDevicesTest : public testing::PassFixture {
protected:
    static constexpr const char* folderB = "/srv/sync/second";

    void TearDown() override {
        if (controllerB_) onMain([&] { controllerB_.reset(); });
        main_.runReady();
        if (storeB_) onMain([&] { storeB_.reset(); });
        main_.runReady();
        PassFixture::TearDown();
    }

    // Device A: three ready books. Device B: an empty library bound to the same account.
    void makeDevices() {
        LibraryStore& storeA = readyLibrary(3);
        // Real originals: device B downloads and installs each through the import.
        for (std::size_t n = 0; n < storeA.catalog().books.size(); ++n) {
            const catalog::Book& book = storeA.catalog().books[n];
            const auto given = originals_.find(n);
            document_import::testing::writeBytes(root_ / "Books" / (book.id.uuidString() + ".pdf"),
                                                 given != originals_.end()
                                                     ? given->second
                                                     : document_import::testing::plainPDF(1, "(" + book.title + ")"));
        }
        makeController(storeA);

        catalog::Catalog empty = syncLibrary(0, true);
        {
            catalog::CatalogDatabase database(rootB_);
            database.save(empty);
        }
        storeB_ = std::make_unique<LibraryStore>(
            rootB_, true, CloudSyncScope("Production"), [this](LibraryStore&) { return serviceB_; },
            library_store::StoreEnvironment{
                main_, defaults_, services_, &main_, &main_, &clock_, catalog::Calendar::inTimeZone("UTC"),
                [](const catalog::Catalog& previous, const catalog::Catalog& current, LibrarySyncState& state) {
                    catalog::projectToSync(previous, current, state);
                },
                &fileAccess_, false});
        run(storeB_->load());
        ASSERT_TRUE(storeB_->isReady().get());
        hostB_ = std::make_shared<StoreSyncHost>(*storeB_);
        device(folderB, "account");
        targetsB_.setTarget(SyncTarget::folderAt(folderB));
        onMain([&] {
            controllerB_ = std::make_unique<CloudSyncController>(
                main_, hostB_, CloudSyncScope("Production"), CloudConfiguration::build(), targetsB_,
                [this](const CloudSyncController::ContainerRequest&) -> std::unique_ptr<cloud::Container> {
                    return std::make_unique<testing::SharedContainer>(devices_.at(folderB));
                },
                [this](SyncTargetKind) -> std::unique_ptr<PathMonitor> {
                    monitors_.push_back(std::make_unique<quillary::testing::FakePathMonitor>(nextPath_));
                    return std::make_unique<testing::SharedMonitor>(*monitors_.back());
                },
                &main_);
        });
        run(controller_->start());
        main_.runReady();
        run(controllerB_->start());
        main_.runReady();
    }

    LibraryStore& store(int side) { return side == 0 ? *store_ : *storeB_; }
    CloudSyncController& controller(int side) { return side == 0 ? *controller_ : *controllerB_; }
    LibrarySyncState stateOf(int side) {
        return read([&] { return side == 0 ? host_->syncState() : hostB_->syncState(); });
    }

    void pass(int side) {
        onMain([&] { controller(side).requestSyncPass(); });
        main_.runReady();
    }

    // What both libraries must agree on, in id order.
    using BookRow = std::tuple<UUID, std::string, std::string>;
    using TagRow = std::tuple<UUID, std::string>;
    using ShelfRow = std::tuple<UUID, std::string>;
    std::vector<BookRow> books(int side) {
        std::vector<BookRow> rows;
        for (const catalog::Book& book : store(side).catalog().books)
            rows.emplace_back(book.id, book.title, book.author);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::vector<TagRow> tags(int side) {
        std::vector<TagRow> rows;
        for (const catalog::BookTag& tag : store(side).catalog().tags) rows.emplace_back(tag.id, tag.name);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::vector<ShelfRow> shelves(int side) {
        std::vector<ShelfRow> rows;
        for (const catalog::Shelf& shelf : store(side).catalog().shelves) rows.emplace_back(shelf.id, shelf.title);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // New books ready to send without waiting for their cover chunks: a thumbnail stands in.
    void makeBooksReady(int side) {
        const auto give = [](LibrarySyncState& state) { giveThumbnails(state); };
        run((side == 0 ? host_ : hostB_)->updateSyncState(give));
        main_.runReady();
    }

    void syncUntilQuiet() {
        for (int n = 0; n < 3; ++n) {
            pass(0);
            pass(1);
        }
    }

    // A PDF of one page with an object of `size` pseudo-random bytes that nothing refers to.
    static Bytes largePDF(std::size_t size) {
        return toBytes(test_support::paddedPDF(test_support::pseudoRandomBytes(size)));
    }

    std::map<std::size_t, Bytes> originals_;  // device A's original of the book at that place, when given
    test_support::TemporaryFolder folderB_{"quillary-store-b"};
    const std::filesystem::path rootB_ = folderB_.path() / "Library";
    std::shared_ptr<library_store::testing::RecordingCloudService> serviceB_ =
        std::make_shared<library_store::testing::RecordingCloudService>();
    SyncTargetSettings targetsB_{defaults_, secrets_};
    std::unique_ptr<LibraryStore> storeB_;
    std::shared_ptr<StoreSyncHost> hostB_;
    std::unique_ptr<CloudSyncController> controllerB_;
};

TEST_F(CloudSyncTwoDevicesTest, BooksOfOneDeviceArriveOnTheOther) {
    makeDevices();
    syncUntilQuiet();
    EXPECT_EQ(books(1), books(0));
    EXPECT_EQ(books(1).size(), 3U);
    // The books came in a pass's own fetch: that pass refreshed the library, no later pass is due.
    EXPECT_FALSE(controller(1).hasDebounceTask());
}

// No thumbnails stand in: each book waits for its cover chunk, which device A's cover step
// uploads; device B's installs the same bytes.
TEST_F(CloudSyncTwoDevicesTest, CoversMadeOnOneDeviceAreInstalledOnTheOther) {
    makeDevices();
    syncUntilQuiet();
    ASSERT_EQ(books(1), books(0));
    ASSERT_EQ(books(1).size(), 3U);
    for (const catalog::Book& book : store(0).catalog().books) {
        SCOPED_TRACE(book.title);
        const std::filesystem::path made = store(0).worker().thumbnailFile(book.id);
        const std::filesystem::path installed = store(1).worker().thumbnailFile(book.id);
        ASSERT_TRUE(std::filesystem::exists(made));
        ASSERT_TRUE(std::filesystem::exists(installed));
        EXPECT_EQ(files::readFile(installed), files::readFile(made));
    }
    EXPECT_GT(read([&] { return store(1).coverGeneration().get(); }), 0);
}

// Device B never downloads the books (they arrive as downloads on request), so it never stores
// their chunks itself; a book document waits until every chunk of its asset is known to be in
// the cloud. The chunks of a fetched asset are: B's own edit of the book still goes out.
TEST_F(CloudSyncTwoDevicesTest, AnEditOnADeviceWithoutTheBooksFileStillTravels) {
    makeDevices();
    syncUntilQuiet();
    const UUID bookID = std::get<0>(books(0).front());
    ASSERT_TRUE(storeB_->unavailableBookIDs().get().contains(bookID));
    ASSERT_TRUE(stateOf(0).documents.at(catalog::bookDocumentID(bookID)).decodedField<catalog::SyncAsset>("asset"));
    onMain([&] {
        const catalog::Catalog& library = storeB_->catalog();
        catalog::Book book = *std::find_if(library.books.begin(), library.books.end(),
                                           [&](const catalog::Book& each) { return each.id == bookID; });
        book.title = "Edited on B";
        storeB_->updateBookDetails(book);
    });
    main_.runReady();
    syncUntilQuiet();
    EXPECT_TRUE(stateOf(1).pending.empty());
    EXPECT_EQ(std::get<1>(books(0).front()), "Edited on B");
    EXPECT_TRUE(storeB_->unavailableBookIDs().get().contains(bookID));
}

TEST_F(CloudSyncTwoDevicesTest, AConcurrentEditLeavesTheLosingValueAsAConflictAndNoConflictWithoutOne) {
    makeDevices();
    syncUntilQuiet();
    const UUID bookID = std::get<0>(books(0).front());

    // Each library made its own arrangement before they met: those conflicts are the baseline.
    const std::vector<catalog::SyncConflict> baseA = stateOf(0).conflicts;
    const std::vector<catalog::SyncConflict> baseB = stateOf(1).conflicts;
    const auto retitle = [&](int side, const std::string& title) {
        onMain([&] {
            const catalog::Catalog& library = store(side).catalog();
            catalog::Book book = *std::find_if(library.books.begin(), library.books.end(),
                                               [&](const catalog::Book& each) { return each.id == bookID; });
            book.title = title;
            store(side).updateBookDetails(book);
        });
        main_.runReady();
    };

    // One side edits: nothing new to review anywhere.
    retitle(0, "Only here");
    syncUntilQuiet();
    EXPECT_EQ(books(1), books(0));
    EXPECT_EQ(stateOf(0).conflicts, baseA);
    EXPECT_EQ(stateOf(1).conflicts, baseB);

    // Both edit the title before either syncs.
    retitle(0, "From A");
    retitle(1, "From B");
    syncUntilQuiet();
    EXPECT_EQ(books(1), books(0));
    const std::string kept = std::get<1>(books(0).front());
    ASSERT_TRUE(kept == "From A" || kept == "From B") << kept;
    const std::string lost = kept == "From A" ? "\"From B\"" : "\"From A\"";
    int found = 0;
    for (int side : {0, 1}) {
        for (const catalog::SyncConflict& conflict : stateOf(side).conflicts) {
            if (conflict.record != catalog::bookDocumentID(bookID)) continue;
            EXPECT_EQ(conflict.field, "title");
            EXPECT_EQ(std::string(conflict.candidate.data.begin(), conflict.candidate.data.end()), lost);
            ++found;
        }
    }
    EXPECT_GE(found, 1);
}

TEST_F(CloudSyncTwoDevicesTest, SeededRandomEditsOnBothSidesEndEqual) {
    // QUILLARY_SYNC_SEED replays a failed run.
    const char* given = std::getenv("QUILLARY_SYNC_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    makeDevices();
    syncUntilQuiet();
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    for (int round = 0; round < 300; ++round) {
        const int side = pick(2);
        const int action = pick(10);
        if (action == 8) {
            // Rarely a book goes (a tombstone travels), never the last one.
            if (store(side).catalog().books.size() > 1 && pick(4) == 0) {
                const UUID id = store(side).catalog().books[store(side).catalog().books.size() - 1].id;
                run(store(side).deleteBook(id));
                main_.runReady();
            }
            continue;
        }
        onMain([&] {
            LibraryStore& s = store(side);
            const catalog::Catalog& library = s.catalog();
            switch (action) {
                case 0: s.addTag("tag " + std::to_string(pick(20))); break;
                case 1:
                    if (!library.tags.empty()) {
                        catalog::BookTag tag =
                            library.tags[static_cast<std::size_t>(pick(static_cast<int>(library.tags.size())))];
                        tag.name = "renamed " + std::to_string(pick(50));
                        s.updateTag(tag);
                    }
                    break;
                case 2:
                    if (!library.tags.empty())
                        s.removeTag(
                            library.tags[static_cast<std::size_t>(pick(static_cast<int>(library.tags.size())))].id);
                    break;
                case 3: {
                    catalog::Shelf shelf;
                    shelf.id = UUID::random();
                    shelf.title = "collection " + std::to_string(pick(20));
                    s.saveShelf(shelf, {});
                    break;
                }
                case 4:
                    if (!library.shelves.empty()) {
                        catalog::Shelf shelf =
                            library.shelves[static_cast<std::size_t>(pick(static_cast<int>(library.shelves.size())))];
                        shelf.title = "retitled " + std::to_string(pick(50));
                        s.updateCollection(shelf);
                    }
                    break;
                case 5:
                    if (!library.shelves.empty())
                        s.removeCollection(
                            library.shelves[static_cast<std::size_t>(pick(static_cast<int>(library.shelves.size())))]
                                .id);
                    break;
                case 6:
                    if (!library.books.empty()) {
                        // Often the same field on both sides.
                        catalog::Book book = library.books[0];
                        book.title = "title " + std::to_string(pick(50));
                        s.updateBookDetails(book);
                    }
                    break;
                default: break;
            }
        });
        main_.runReady();
        if (action >= 7) pass(side);
    }
    syncUntilQuiet();
    EXPECT_EQ(books(0), books(1));
    EXPECT_EQ(tags(0), tags(1));
    EXPECT_EQ(shelves(0), shelves(1));
    const LibrarySyncState a = stateOf(0);
    const LibrarySyncState b = stateOf(1);
    std::map<std::string, catalog::SyncDocument> documentsA(a.documents.begin(), a.documents.end());
    std::map<std::string, catalog::SyncDocument> documentsB(b.documents.begin(), b.documents.end());
    EXPECT_EQ(documentsA.size(), documentsB.size());
    EXPECT_TRUE(documentsA == documentsB);
    EXPECT_TRUE(a.pending.empty());
    EXPECT_TRUE(b.pending.empty());
}

}  // namespace
}  // namespace quillary::cloud_sync

namespace quillary::cloud_sync {
namespace {

// The person asks for the book on device B, which downloads it in the pass that follows.
TEST_F(CloudSyncTwoDevicesTest, AFortyMebibyteBookUploadedByOneDeviceArrivesWholeOnTheOther) {
    originals_[0] = largePDF(40u << 20);
    makeDevices();
    syncUntilQuiet();
    const UUID bookID = store(0).catalog().books[0].id;
    const std::optional<catalog::SyncAsset> asset =
        stateOf(0).documents.at(catalog::bookDocumentID(bookID)).decodedField<catalog::SyncAsset>("asset");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->chunks.size(), 3U);
    EXPECT_EQ(asset->size, static_cast<std::int64_t>(originals_[0].size()));
    ASSERT_TRUE(storeB_->unavailableBookIDs().get().contains(bookID));

    int announced = 0;
    bool missing = true;
    const Subscription announcements = storeB_->unavailableBookIDs().observe([&](const std::set<UUID>& ids) {
        if (missing && !ids.contains(bookID)) ++announced;
        missing = ids.contains(bookID);
    });
    std::vector<std::set<UUID>> claims;
    const Subscription claiming =
        storeB_->transferringBookIDs().observe([&](const std::set<UUID>& ids) { claims.push_back(ids); });
    run(storeB_->requestDownload(bookID));
    onMain([&] { controllerB_->setPriorityBook(bookID); });
    // The import of the install runs on the shared pool: the pass ends once it is back.
    main_.runUntil([&] { return !controllerB_->hasWorkTask(); });
    syncUntilQuiet();

    const std::filesystem::path stored = rootB_ / "Books" / (bookID.uuidString() + ".pdf");
    ASSERT_TRUE(std::filesystem::exists(stored));
    EXPECT_TRUE(files::readFile(stored) == originals_[0]);
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(std::filesystem::exists(rootB_ / "Sync" / "Transfers" / ("download-" + bookID.uuidString())));
    EXPECT_EQ(claims, (std::vector<std::set<UUID>>{{bookID}, {}}));
    EXPECT_TRUE(storeB_->transferringBookIDs().get().empty());
}

}  // namespace
}  // namespace quillary::cloud_sync
