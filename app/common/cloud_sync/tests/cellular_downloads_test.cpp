#include "app/common/cloud_sync/cellular_downloads.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillary::cloud_sync
