#include "app/cloud_sync/cellular_download_confirmation.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud_sync/tests/support/failing_sync_host.h"
#include "app/library_store/tests/sync_fixture.h"
#include "base/async/cancellation.h"
#include "core/catalog_db/sync_projection.h"
#include "platform/ui/model/byte_count.h"

namespace quillary::cloud_sync {
namespace {

using catalog::BookFormat;
using catalog::SyncAsset;
using library_store::testing::bookUUID;
using library_store::testing::makeBook;

SyncAsset assetOfSize(std::int64_t size) { return {std::string(64, 'a'), size, BookFormat::pdf, {}}; }

class CellularDownloadConfirmationTest : public library_store::testing::SyncFixture {
protected:
    // Books 6 down to 1, so catalog order differs from the order of the ids.
    static catalog::Catalog reversedLibrary() {
        catalog::Catalog library;
        for (int n = 6; n >= 1; --n) library.books.push_back(makeBook(n));
        library.normalizeArrangements();
        library.openedBooks.emplace();
        catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
        catalog::projectToSync(catalog::Catalog(), library, state);
        state.enabled = true;
        state.accountID = "account";
        state.boundScopeID = productionScopeID();
        library.syncState = std::move(state);
        return library;
    }

    void SetUp() override {
        SyncFixture::SetUp();
        store_ = &syncStore(reversedLibrary());
        host_ = std::make_shared<StoreSyncHost>(*store_);
        // syncNow counted and ended as cancelled (quietly): this store has no cloud to pass with.
        counting_ = std::make_shared<testing::FailingSyncHost>(*host_, std::set<std::string>{"syncNow"},
                                                               std::make_exception_ptr(Cancelled()));
    }

    CellularDownloads& downloads() { return host_->cellularDownloads(); }

    library_store::LibraryStore* store_ = nullptr;
    std::shared_ptr<StoreSyncHost> host_;
    std::shared_ptr<testing::FailingSyncHost> counting_;
};

TEST_F(CellularDownloadConfirmationTest, FivePendingBooksCountedNamedInCatalogOrderAndSummed) {
    onMain([&] {
        CellularDownloadConfirmation confirmation(counting_, main_);
        EXPECT_FALSE(confirmation.isPresented());
        // Books 1, 2, 3, 5, 6 wait; in the catalog 6 comes first, then 5, then 3.
        downloads().pending.set({{bookUUID(1), assetOfSize(1'000'000)},
                                 {bookUUID(2), assetOfSize(2'000'000)},
                                 {bookUUID(3), assetOfSize(3'000'000)},
                                 {bookUUID(5), assetOfSize(5'000'000)},
                                 {bookUUID(6), assetOfSize(6'000'000)}});
        EXPECT_TRUE(confirmation.isPresented());
        EXPECT_EQ(confirmation.title(), "Download Using Mobile Data?");
        EXPECT_EQ(confirmation.countText(), "5 books");
        EXPECT_EQ(confirmation.totalSize(), 17'000'000);
        EXPECT_EQ(confirmation.detailText(), "The original book files will use mobile data.\nBook 6\nBook 5\nBook 3\n" +
                                                 ui::byteCountText(17'000'000));
        EXPECT_EQ(confirmation.message(), confirmation.countText() + "\n\n" + confirmation.detailText());
    });
}

TEST_F(CellularDownloadConfirmationTest, BookNotInCatalogCountedAndSummedWithoutATitle) {
    onMain([&] {
        CellularDownloadConfirmation confirmation(counting_, main_);
        downloads().pending.set({{bookUUID(4), assetOfSize(400'000)}, {UUID::random(), assetOfSize(600'000)}});
        EXPECT_EQ(confirmation.countText(), "2 books");
        EXPECT_EQ(confirmation.detailText(),
                  "The original book files will use mobile data.\nBook 4\n" + ui::byteCountText(1'000'000));
    });
}

TEST_F(CellularDownloadConfirmationTest, NegativeSizesAddNothingAndTheSumSaturates) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::vector<std::int64_t> sizes;
        std::int64_t total;
    };
    for (const Case& c : {Case{{-1, 500'000}, 500'000}, Case{{most, most}, most}, Case{{most, most, -1}, most},
                          Case{{most - 1, 1}, most}, Case{{-1}, 0}}) {
        onMain([&] {
            CellularDownloadConfirmation confirmation(counting_, main_);
            CellularDownloads::Assets pending;
            for (std::size_t i = 0; i < c.sizes.size(); ++i)
                pending.emplace(bookUUID(10 + int(i)), assetOfSize(c.sizes[i]));
            downloads().pending.set(pending);
            EXPECT_EQ(confirmation.totalSize(), c.total);
            EXPECT_EQ(confirmation.countText(),
                      std::to_string(c.sizes.size()) + (c.sizes.size() == 1 ? " book" : " books"));
        });
    }
}

TEST_F(CellularDownloadConfirmationTest, DownloadApprovesAndAsksForOnePassInATaskOfItsOwn) {
    onMain([&] {
        CellularDownloadConfirmation confirmation(counting_, main_);
        downloads().declined.set({{bookUUID(2), assetOfSize(1'000'000)}});
        downloads().pending.set({{bookUUID(2), assetOfSize(2'000'000)}});
        int told = 0;
        auto watch = confirmation.observePresented([&] { ++told; });
        ui::Alert alert = confirmation.alert();
        ASSERT_EQ(alert.buttons.size(), 2u);
        EXPECT_EQ(alert.title, "Download Using Mobile Data?");
        EXPECT_EQ(alert.buttons[0].label, "Download");
        EXPECT_EQ(alert.buttons[0].role, ui::ButtonRole::normal);
        EXPECT_EQ(alert.buttons[1].label, "Wait for Wi-Fi");
        EXPECT_EQ(alert.buttons[1].role, ui::ButtonRole::cancel);
        alert.buttons[0].action();
        EXPECT_EQ(told, 1);
        EXPECT_FALSE(confirmation.isPresented());
        EXPECT_EQ(downloads().approved.get().at(bookUUID(2)), assetOfSize(2'000'000));
        EXPECT_TRUE(downloads().declined.get().empty());
        EXPECT_TRUE(counting_->failures().empty()) << "the pass was awaited inside the button's action";
    });
    main_.run();
    EXPECT_EQ(counting_->failures(), std::vector<std::string>{"syncNow"});
}

TEST_F(CellularDownloadConfirmationTest, WaitForWifiDeclinesWithoutAPass) {
    onMain([&] {
        CellularDownloadConfirmation confirmation(counting_, main_);
        downloads().approved.set({{bookUUID(3), assetOfSize(1'000'000)}});
        downloads().pending.set({{bookUUID(3), assetOfSize(2'000'000)}});
        confirmation.alert().buttons[1].action();
        EXPECT_FALSE(confirmation.isPresented());
        EXPECT_EQ(downloads().declined.get().at(bookUUID(3)), assetOfSize(2'000'000));
        EXPECT_EQ(downloads().approved.get().at(bookUUID(3)), assetOfSize(1'000'000));
    });
    main_.run();
    EXPECT_TRUE(counting_->failures().empty());
}

TEST_F(CellularDownloadConfirmationTest, WifiTakesTheAlertAway) {
    onMain([&] {
        CellularDownloadConfirmation confirmation(counting_, main_);
        downloads().setNetwork(CellularDownloads::Network::cellular);
        EXPECT_FALSE(downloads().shouldDownload(bookUUID(1), assetOfSize(9'000'000)));
        EXPECT_TRUE(confirmation.isPresented());
        downloads().setNetwork(CellularDownloads::Network::wifi);
        EXPECT_FALSE(confirmation.isPresented());
    });
}

}  // namespace
}  // namespace quillary::cloud_sync
