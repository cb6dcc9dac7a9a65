/*
 * Checks how a sync state turns the asset fields of book documents into download sizes: for one
 * book, as a total with a count of unknown sizes, and as a stamp that shows when the asset data
 * behind a total has moved. A fixture fills one state with a different case per book, and its
 * tests query that state by book id. The order of the fixture's writes matters, because the stamp
 * test expects the clock numbers they produce. A last test builds its own state and pushes sums
 * past the 64-bit limit.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/sync_field_values.h"
#include "core/sync_state/tests/sync_test_support.h"

namespace quillary::catalog {
namespace {

using testing::jsonBytes;

// Only the last byte differs, so ids with different n never collide and the same n gives the same
// book again.
UUID bookNumber(std::uint8_t n) {
    UUID::Bytes bytes{};
    bytes[15] = n;
    return UUID(bytes);
}

std::string documentOf(const UUID& id) { return "book." + id.uuidString(); }

class DownloadSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = testing::stateOf("D");
        // This has to stay the first write and the asset of the deleted book the third: the stamp
        // test expects counters 1 and 3 for them.
        state.setEncodedField(SyncAsset{"d1", 100, BookFormat::pdf, {{"c1", 100}}}, "asset", documentOf(sized));
        state.setEncodedField(SyncAsset{"d2", 0, BookFormat::epub, {}}, "asset", documentOf(empty));
        state.setEncodedField(SyncAsset{"d3", 50, BookFormat::pdf, {}}, "asset", documentOf(deleted));
        // The size of 50 was readable until here, so the deletion alone makes it unknown.
        state.deleteDocument(documentOf(deleted));
        state.setEncodedField(std::string("No asset"), "title", documentOf(noAsset));
        state.setFieldData(jsonBytes(R"({"digest":7})"), "asset", documentOf(broken));
        // Only "size" is read: a record missing every other key of an asset still counts.
        state.setFieldData(jsonBytes(R"({"size":25})"), "asset", documentOf(sizeOnly));
    }

    LibrarySyncState state;
    const UUID sized = bookNumber(1);
    const UUID empty = bookNumber(2);
    const UUID deleted = bookNumber(3);
    const UUID noAsset = bookNumber(4);
    const UUID broken = bookNumber(5);
    const UUID sizeOnly = bookNumber(6);
    // SetUp writes nothing under this id, which covers a book the state has never heard of.
    const UUID noDocument = bookNumber(7);
};

TEST_F(DownloadSizeTest, AssetSizeIsKnownOnlyForLiveDocumentsWithAPositiveSize) {
    EXPECT_EQ(state.assetSize(sized), 100);
    EXPECT_EQ(state.assetSize(sizeOnly), 25);
    for (const UUID& id : {empty, deleted, noAsset, broken, noDocument}) {
        SCOPED_TRACE(id.uuidString());
        EXPECT_EQ(state.assetSize(id), std::nullopt);
    }
}

TEST_F(DownloadSizeTest, TotalsCountEveryUnusableSizeAsUnknown) {
    EXPECT_EQ(state.downloadSize({}), (DownloadSize{0, 0}));
    const std::vector<UUID> all = {sized, empty, deleted, noAsset, broken, sizeOnly, noDocument, sized};
    // The bytes are 100 + 25 + 100, as the sized book is listed twice. The 5 unknowns are the
    // empty, deleted, assetless, broken and missing books.
    EXPECT_EQ(state.downloadSize(all), (DownloadSize{225, 5}));  // a book listed twice counts twice
}

TEST_F(DownloadSizeTest, StampMarksAssetClocksAndDeletions) {
    EXPECT_TRUE(state.downloadSizeStamp({}).marks.empty());

    const std::vector<UUID> books = {sized, deleted, noAsset, noDocument, sized};
    DownloadSizeStamp stamp = state.downloadSizeStamp(books);
    // Five ids give four marks: marks are keyed by book, so the repeated one collapses here
    // although it counts twice in the total.
    ASSERT_EQ(stamp.marks.size(), 4u);
    EXPECT_EQ(stamp.marks.at(sized), (DownloadSizeStamp::Mark{SyncClock{1, "D"}, false}));
    EXPECT_EQ(stamp.marks.at(deleted), (DownloadSizeStamp::Mark{SyncClock{3, "D"}, true}));
    EXPECT_EQ(stamp.marks.at(noAsset), (DownloadSizeStamp::Mark{std::nullopt, false}));
    EXPECT_EQ(stamp.marks.at(noDocument), (DownloadSizeStamp::Mark{std::nullopt, false}));

    // Unrelated writes keep the stamp; a received asset value changes it.
    state.setEncodedField(std::string("Retitled"), "title", documentOf(sized));
    EXPECT_EQ(state.downloadSizeStamp(books), stamp);

    LibrarySyncState other = testing::stateOf("E");
    // Starting at 40 gives the write below a later clock than the asset held locally, so the merge
    // takes the remote value.
    other.counter = 40;
    other.setEncodedField(SyncAsset{"d9", 900, BookFormat::pdf, {}}, "asset", documentOf(sized));
    state.mergeRemoteDocument(other.documents.at(documentOf(sized)));
    EXPECT_NE(state.downloadSizeStamp(books), stamp);
    // The received 900 replaces 100 and is counted twice; the other three books add no bytes.
    EXPECT_EQ(state.downloadSize(books).bytes, 1800);
}

TEST(DownloadSizeLimitTest, TotalsHoldAtTheLargestValue) {
    LibrarySyncState state = testing::stateOf("D");
    const std::vector<UUID> books = {bookNumber(1), bookNumber(2), bookNumber(3)};
    const std::int64_t huge = 9'000'000'000'000'000'000;
    state.setEncodedField(SyncAsset{"a", huge, BookFormat::pdf, {}}, "asset", documentOf(books[0]));
    state.setEncodedField(SyncAsset{"b", huge, BookFormat::pdf, {}}, "asset", documentOf(books[1]));
    state.setEncodedField(SyncAsset{"c", 1, BookFormat::pdf, {}}, "asset", documentOf(books[2]));

    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // The true sum of 18e18 exceeds the limit of about 9.22e18, so the total stops at the largest
    // value instead of wrapping to a negative one.
    EXPECT_EQ(state.downloadSize(std::vector<UUID>{books[0], books[1]}), (DownloadSize{largest, 0}));
    // Adding one more byte to a total already at the limit must leave it there.
    EXPECT_EQ(state.downloadSize(books), (DownloadSize{largest, 0}));

    state.setEncodedField(SyncAsset{"a", largest, BookFormat::pdf, {}}, "asset", documentOf(books[0]));
    // The smallest overflow, 1 + largest, with the small size first. The next check shows that the
    // limit itself is a valid size and not an overflow.
    EXPECT_EQ(state.downloadSize(std::vector<UUID>{books[2], books[0]}), (DownloadSize{largest, 0}));
    EXPECT_EQ(state.downloadSize(std::vector<UUID>{books[0]}), (DownloadSize{largest, 0}));
}

}  // namespace
}  // namespace quillary::catalog
