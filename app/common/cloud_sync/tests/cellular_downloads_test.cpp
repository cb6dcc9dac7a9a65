#include "app/common/cloud_sync/cellular_downloads.h"

#include <gtest/gtest.h>

#include "base/async/manual_executor.h"
#include "platform/network/testing/fake_path_monitor.h"

#include <string>
#include <vector>

namespace quillary::cloud_sync {
namespace {

using catalog::BookFormat;
using catalog::SyncAsset;

TEST(CellularDownloadsTest, StartsUnknownAndEmpty) {
    CellularDownloads downloads;
    EXPECT_EQ(downloads.network.get(), CellularDownloads::Network::unknown);
    EXPECT_TRUE(downloads.pending.get().empty());
    EXPECT_TRUE(downloads.approved.get().empty());
    EXPECT_TRUE(downloads.declined.get().empty());
}

TEST(CellularDownloadsTest, ClearDeclinedAndForgetAnnounceEveryMapTheyTouch) {
    CellularDownloads downloads;
    const UUID book = UUID::random();
    const UUID other = UUID::random();
    const SyncAsset asset{std::string(64, 'a'), 300'000, BookFormat::pdf, {{std::string(64, 'b'), 300'000}}};
    downloads.pending.set({{book, asset}, {other, asset}});
    downloads.approved.set({{book, asset}});
    downloads.declined.set({{book, asset}, {other, asset}});

    std::vector<std::string> told;
    auto a = downloads.approved.observe([&](const auto&) { told.push_back("approved"); });
    auto d = downloads.declined.observe([&](const auto&) { told.push_back("declined"); });
    auto p = downloads.pending.observe([&](const auto&) { told.push_back("pending"); });
    auto n = downloads.network.observe([&](const auto&) { told.push_back("network"); });

    downloads.clearDeclined(book);
    EXPECT_EQ(told, std::vector<std::string>{"declined"});
    EXPECT_EQ(downloads.declined.get().count(book), 0u);
    EXPECT_EQ(downloads.declined.get().count(other), 1u);
    downloads.clearDeclined(book);  // nothing left to remove, still announced
    EXPECT_EQ(told.size(), 2u);

    told.clear();
    downloads.forget(book);
    EXPECT_EQ(told, (std::vector<std::string>{"approved", "declined", "pending"}));
    EXPECT_TRUE(downloads.approved.get().empty());
    EXPECT_EQ(downloads.pending.get().size(), 1u);
    EXPECT_EQ(downloads.pending.get().count(other), 1u);

    told.clear();
    downloads.network.set(CellularDownloads::Network::unknown);  // unchanged: silent
    downloads.network.set(CellularDownloads::Network::cellular);
    EXPECT_EQ(told, std::vector<std::string>{"network"});
}

using Network = CellularDownloads::Network;

SyncAsset assetOfSize(std::int64_t size, char digest = 'a') {
    return {std::string(64, digest), size, BookFormat::pdf, {{std::string(64, 'c'), size}}};
}

TEST(CellularDownloadsTest, PathReportsThroughAMonitorSetTheNetwork) {
    ManualExecutor main;
    CellularDownloads downloads;
    quillary::testing::FakePathMonitor monitor({false, false, false});
    std::vector<Network> kinds;
    monitor.start(main, [&](const NetworkPath& path) {
        if (auto kind = CellularDownloads::networkOf(path)) {
            kinds.push_back(*kind);
            downloads.setNetwork(*kind);
        }
    });
    main.run();
    EXPECT_TRUE(kinds.empty()) << "an unsatisfied path reported a kind";
    EXPECT_EQ(downloads.network.get(), Network::unknown);

    struct Case {
        NetworkPath path;
        Network kind;
    };
    for (const Case& c : {Case{{true, false, false}, Network::wifi}, Case{{true, false, true}, Network::cellular},
                          Case{{true, true, false}, Network::cellular}, Case{{true, true, true}, Network::cellular},
                          Case{{true, false, false}, Network::wifi}}) {
        monitor.report(c.path);
        main.run();
        EXPECT_EQ(downloads.network.get(), c.kind);
    }
    // Unsatisfied again: the last kind holds.
    monitor.report({false, true, true});
    main.run();
    EXPECT_EQ(downloads.network.get(), Network::wifi);
    EXPECT_EQ(kinds.size(), 5u);
}

TEST(CellularDownloadsTest, SizeLimitOnMobileData) {
    struct Case {
        std::int64_t size;
        bool downloads;
    };
    // The size is read as unsigned: a negative one is never small.
    for (const Case& c :
         {Case{0, true}, Case{196'607, true}, Case{196'608, false}, Case{50'000'000, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.size);
        CellularDownloads downloads;
        downloads.setNetwork(Network::cellular);
        const UUID book = UUID::random();
        EXPECT_EQ(downloads.allowsCellular(book, assetOfSize(c.size)), c.downloads);
        EXPECT_EQ(downloads.shouldDownload(book, assetOfSize(c.size)), c.downloads);
        EXPECT_EQ(downloads.pending.get().count(book), c.downloads ? 0u : 1u);
    }
}

TEST(CellularDownloadsTest, UnknownNetworkRefusesLargeAndRecordsNothing) {
    CellularDownloads downloads;
    const UUID large = UUID::random();
    const UUID small = UUID::random();
    const UUID approvedBook = UUID::random();
    downloads.approved.set({{approvedBook, assetOfSize(9'000'000)}});
    int told = 0;
    auto p = downloads.pending.observe([&](const auto&) { ++told; });

    EXPECT_FALSE(downloads.shouldDownload(large, assetOfSize(9'000'000)));
    EXPECT_TRUE(downloads.shouldDownload(small, assetOfSize(1000)));
    EXPECT_TRUE(downloads.shouldDownload(approvedBook, assetOfSize(9'000'000)));
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(downloads.pending.get().empty());
}

TEST(CellularDownloadsTest, WifiDownloadsWithoutCellularPermission) {
    CellularDownloads downloads;
    downloads.setNetwork(Network::wifi);
    const UUID book = UUID::random();
    EXPECT_TRUE(downloads.shouldDownload(book, assetOfSize(9'000'000)));
    EXPECT_FALSE(downloads.allowsCellular(book, assetOfSize(9'000'000)));
    EXPECT_TRUE(downloads.pending.get().empty());
}

TEST(CellularDownloadsTest, DeclinedAssetIsNotAskedAgainButAChangedOneIs) {
    // Each member of the asset changed on its own asks again.
    const SyncAsset asked = assetOfSize(9'000'000);
    std::vector<SyncAsset> changed(4, asked);
    changed[0].digest = std::string(64, 'f');
    changed[1].size += 1;
    changed[2].format = BookFormat::epub;
    changed[3].chunks[0].digest = std::string(64, 'e');

    for (const SyncAsset& other : changed) {
        CellularDownloads downloads;
        downloads.setNetwork(Network::cellular);
        const UUID book = UUID::random();
        EXPECT_FALSE(downloads.shouldDownload(book, asked));
        downloads.resolvePending(false);
        EXPECT_TRUE(downloads.pending.get().empty());
        EXPECT_FALSE(downloads.shouldDownload(book, asked));
        EXPECT_TRUE(downloads.pending.get().empty()) << "asked again about a declined asset";
        EXPECT_FALSE(downloads.shouldDownload(book, other));
        ASSERT_EQ(downloads.pending.get().count(book), 1u);
        EXPECT_EQ(downloads.pending.get().at(book), other);
    }
}

TEST(CellularDownloadsTest, ApprovalCoversOnlyItsAsset) {
    CellularDownloads downloads;
    downloads.setNetwork(Network::cellular);
    const UUID book = UUID::random();
    const UUID other = UUID::random();
    EXPECT_FALSE(downloads.shouldDownload(book, assetOfSize(9'000'000)));
    downloads.resolvePending(true);
    EXPECT_TRUE(downloads.shouldDownload(book, assetOfSize(9'000'000)));
    EXPECT_TRUE(downloads.allowsCellular(book, assetOfSize(9'000'000)));
    EXPECT_FALSE(downloads.shouldDownload(book, assetOfSize(9'000'001)));
    EXPECT_FALSE(downloads.shouldDownload(other, assetOfSize(9'000'000)));
    EXPECT_EQ(downloads.pending.get().size(), 2u);
}

TEST(CellularDownloadsTest, WifiEmptiesPendingEvenWhenAlreadyOnWifiAndKeepsAnswers) {
    CellularDownloads downloads;
    const UUID book = UUID::random();
    downloads.approved.set({{UUID::random(), assetOfSize(1'000'000)}});
    downloads.declined.set({{UUID::random(), assetOfSize(2'000'000)}});
    downloads.setNetwork(Network::cellular);
    EXPECT_FALSE(downloads.shouldDownload(book, assetOfSize(9'000'000)));

    std::vector<std::string> told;
    auto n = downloads.network.observe([&](const auto&) { told.push_back("network"); });
    auto p = downloads.pending.observe([&](const auto&) { told.push_back("pending"); });
    auto a = downloads.approved.observe([&](const auto&) { told.push_back("approved"); });
    auto d = downloads.declined.observe([&](const auto&) { told.push_back("declined"); });
    downloads.setNetwork(Network::wifi);
    EXPECT_EQ(told, (std::vector<std::string>{"network", "pending"}));
    EXPECT_TRUE(downloads.pending.get().empty());

    downloads.pending.set({{book, assetOfSize(9'000'000)}});
    told.clear();
    downloads.setNetwork(Network::wifi);
    EXPECT_EQ(told, std::vector<std::string>{"pending"});
    EXPECT_TRUE(downloads.pending.get().empty());
    EXPECT_EQ(downloads.approved.get().size(), 1u);
    EXPECT_EQ(downloads.declined.get().size(), 1u);

    told.clear();
    downloads.setNetwork(Network::cellular);
    EXPECT_EQ(told, std::vector<std::string>{"network"});
}

TEST(CellularDownloadsTest, DownloadLeavesDeclinedAndWaitKeepsAnOlderApproval) {
    CellularDownloads downloads;
    downloads.setNetwork(Network::cellular);
    const UUID book = UUID::random();
    const SyncAsset older = assetOfSize(5'000'000, 'a');
    const SyncAsset newer = assetOfSize(6'000'000, 'b');

    downloads.declined.set({{book, older}});
    EXPECT_FALSE(downloads.shouldDownload(book, newer));
    downloads.resolvePending(true);
    EXPECT_TRUE(downloads.declined.get().empty());
    EXPECT_EQ(downloads.approved.get().at(book), newer);

    const SyncAsset newest = assetOfSize(7'000'000, 'c');
    EXPECT_FALSE(downloads.shouldDownload(book, newest));
    downloads.resolvePending(false);
    EXPECT_EQ(downloads.approved.get().at(book), newer);
    EXPECT_EQ(downloads.declined.get().at(book), newest);
}

TEST(CellularDownloadsTest, ClearDeclinedPutsTheBookBackInPlay) {
    CellularDownloads downloads;
    downloads.setNetwork(Network::cellular);
    const UUID book = UUID::random();
    EXPECT_FALSE(downloads.shouldDownload(book, assetOfSize(9'000'000)));
    downloads.resolvePending(false);
    downloads.clearDeclined(book);
    EXPECT_FALSE(downloads.shouldDownload(book, assetOfSize(9'000'000)));
    EXPECT_EQ(downloads.pending.get().count(book), 1u);
}

TEST(CellularDownloadsTest, ResetEmptiesInOrderAndAnnouncesNetworkOnlyWhenKnown) {
    for (const Network before : {Network::unknown, Network::wifi, Network::cellular}) {
        CellularDownloads downloads;
        downloads.setNetwork(before);
        downloads.approved.set({{UUID::random(), assetOfSize(1'000'000)}});
        downloads.declined.set({{UUID::random(), assetOfSize(1'000'000)}});
        downloads.pending.set({{UUID::random(), assetOfSize(1'000'000)}});
        std::vector<std::string> told;
        auto n = downloads.network.observe([&](const auto&) { told.push_back("network"); });
        auto p = downloads.pending.observe([&](const auto&) { told.push_back("pending"); });
        auto a = downloads.approved.observe([&](const auto&) { told.push_back("approved"); });
        auto d = downloads.declined.observe([&](const auto&) { told.push_back("declined"); });
        downloads.reset();
        std::vector<std::string> expected{"approved", "declined", "pending"};
        if (before != Network::unknown) expected.push_back("network");
        EXPECT_EQ(told, expected);
        EXPECT_EQ(downloads.network.get(), Network::unknown);
        EXPECT_TRUE(downloads.approved.get().empty() && downloads.declined.get().empty() &&
                    downloads.pending.get().empty());
    }
}

}  // namespace
}  // namespace quillary::cloud_sync
