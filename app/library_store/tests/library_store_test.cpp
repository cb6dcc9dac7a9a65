#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/library_store/localized.h"
#include "app/library_store/tests/store_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/json.h"

namespace quillary::library_store::testing {
namespace {

using catalog::Book;
using catalog::Catalog;

bool folderIsEmpty(const fs::path& folder) { return fs::is_empty(folder); }

TEST_F(StoreFixture, TheInitialiserCreatesNoFileAndTakesTheGivenRoot) {
    LibraryStore& store = makeStore();
    EXPECT_EQ(store.root(), root_);
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_FALSE(fs::exists(defaults_.file()));
    EXPECT_FALSE(store.isReady().get());
    EXPECT_FALSE(store.loadFailed().get());
    EXPECT_EQ(store.catalog(), Catalog());
    EXPECT_EQ(store.cloudStatus().get(), cloud_sync::CloudSyncStatus::off);
    EXPECT_EQ(store.revision().get(), 0);
    EXPECT_EQ(internals(store).lastProjection, Date(LibraryStore::distantPast));
    EXPECT_FALSE(internals(store).cloud);
    EXPECT_EQ(servicesMade_, 0);
    onMain([&] { EXPECT_EQ(store.persistence().savedRevision(), -1); });
}

TEST_F(StoreFixture, WithoutARootTheLibraryIsQuillaryInTheXDGDataFolder) {
    const fs::path data = folder_.path() / "data";
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    {
        LibraryStore store(std::nullopt, false, cloud_sync::CloudSyncScope(), {},
                           StoreEnvironment{main_, defaults_, services_, &main_, &main_});
        EXPECT_EQ(store.root(), data / "Quillary");
        EXPECT_EQ(LibraryStore::defaultRoot(), data / "Quillary");
    }
    if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(fs::exists(data));
    EXPECT_TRUE(folderIsEmpty(folder_.path()));
}

TEST_F(StoreFixture, TextLayoutsComeFromTheSettings) {
    defaults_.set("presentationTextLayouts", Json{{bookUUID(1).uuidString(), "shrink"},
                                                  {bookUUID(2).uuidString(), "expand"},
                                                  {bookUUID(3).uuidString(), "preserve"},
                                                  {"not a uuid", "shrink"},
                                                  {bookUUID(4).uuidString(), "wider"}});
    LibraryStore& store = makeStore();
    const std::map<UUID, layout::TextLayoutPolicy> expected = {{bookUUID(1), layout::TextLayoutPolicy::fitTextToLayout},
                                                               {bookUUID(2), layout::TextLayoutPolicy::fitLayoutToText},
                                                               {bookUUID(3), layout::TextLayoutPolicy::preserveLayout}};
    EXPECT_EQ(internals(store).textLayouts.get(), expected);
}

class ListGenerationTest : public StoreFixture {
protected:
    void SetUp() override {
        makeStore();
        Catalog catalog;
        catalog.books = {makeBook(1), makeBook(2)};
        onMain([&] { store_->setCatalog(catalog); });
        generation_ = store_->listGeneration().get();
        subscription_ = store_->observeCatalog([this](const Catalog&) { ++catalogNotices_; });
        generationSubscription_ = store_->listGeneration().observe([this](std::int64_t) { ++generationNotices_; });
    }

    std::int64_t raised() const { return store_->listGeneration().get() - generation_; }

    std::int64_t generation_ = 0;
    int catalogNotices_ = 0;
    int generationNotices_ = 0;
    Subscription subscription_;
    Subscription generationSubscription_;
};

TEST_F(ListGenerationTest, AnEqualAssignmentNotifiesNoOne) {
    onMain([&] { store_->setCatalog(store_->catalog()); });
    EXPECT_EQ(catalogNotices_, 0);
    EXPECT_EQ(generationNotices_, 0);
    EXPECT_EQ(raised(), 0);
}

TEST_F(ListGenerationTest, ReadingProgressNotifiesTheCatalogButNotTheListing) {
    onMain([&] {
        store_->modifyCatalog([](Catalog& catalog) {
            catalog.books[0].currentPage = 40;
            catalog.books[0].lastReadAt = Date(720'000'000.0);
            catalog.books[0].measuredPageCount = 300;
            catalog.books[0].scrollPosition = catalog::PublicationPage{"a.xhtml", 2, 10, std::nullopt};
            catalog.books[0].webPages = std::vector<catalog::PublicationPage>{};
        });
    });
    EXPECT_EQ(catalogNotices_, 1);
    EXPECT_EQ(raised(), 0);

    Catalog moved = store_->catalog();
    moved.books[1].currentPage = 7;
    moved.books[1].pageCount = 500;
    onMain([&] { store_->setCatalog(moved); });
    EXPECT_EQ(catalogNotices_, 2);
    EXPECT_EQ(raised(), 0);
}

TEST_F(ListGenerationTest, ListingChangesRaiseItByOnePerReplacement) {
    struct Case {
        const char* name;
        std::function<void(Catalog&)> change;
        std::int64_t raise;
    };
    const Case cases[] = {
        {"rename", [](Catalog& c) { c.books[0].title = "Renamed"; }, 1},
        {"rename and move page", [](Catalog& c) { c.books[0].title = "Again"; c.books[0].currentPage = 3; }, 1},
        {"swap", [](Catalog& c) { std::swap(c.books[0], c.books[1]); }, 1},
        {"add", [](Catalog& c) { c.books.push_back(makeBook(3)); }, 1},
        {"collection", [](Catalog& c) { c.shelves.push_back(catalog::Shelf{}); }, 1},
        {"tag", [](Catalog& c) { c.tags.push_back(catalog::BookTag{bookUUID(90), "tag", {}}); }, 1},
        {"arrangement", [](Catalog& c) { c.arrangements.push_back(catalog::BookArrangement{}); }, 1},
        {"removed download", [](Catalog& c) { c.removedDownloads[bookUUID(1)] = catalog::RemovedDownload{}; }, 0},
        {"opened books", [](Catalog& c) { c.openedBooks = std::set<UUID>{bookUUID(1)}; }, 0},
        {"sync state", [](Catalog& c) { c.syncState = catalog::LibrarySyncState::create(); }, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::int64_t before = store_->listGeneration().get();
        onMain([&] { store_->modifyCatalog(testCase.change); });
        EXPECT_EQ(store_->listGeneration().get() - before, testCase.raise);
    }
    // The same through assignments.
    Catalog renamed = store_->catalog();
    renamed.books[0].author = "Someone";
    const std::int64_t before = store_->listGeneration().get();
    onMain([&] { store_->setCatalog(renamed); });
    EXPECT_EQ(store_->listGeneration().get() - before, 1);
}

TEST_F(StoreFixture, TheSameMessageTwiceNotifiesOnce) {
    LibraryStore& store = makeStore();
    int notices = 0;
    Subscription subscription = store.errorMessage().observe([&](const std::optional<std::string>&) { ++notices; });
    onMain([&] {
        store.showMessage(LibraryStore::saveFailedMessage);
        store.showMessage(LibraryStore::saveFailedMessage);
    });
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(store.errorMessage().get(), "Changes could not be saved. Please try again.");
    onMain([&] { store.showMessage(LibraryStore::loadFailedMessage); });
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(store.errorMessage().get(), localized(LibraryStore::loadFailedMessage));
    internals(store).errorMessage = std::nullopt;
    EXPECT_EQ(notices, 3);
}

TEST_F(StoreFixture, SaveBeforeTheLibraryIsReadyDoesNothing) {
    LibraryStore& store = makeStore();
    run(store.save());
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_FALSE(store.errorMessage().get());
}

}  // namespace
}  // namespace quillary::library_store::testing
