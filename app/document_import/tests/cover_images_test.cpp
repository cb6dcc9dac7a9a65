/*
 * Checks the cover image cache: how keys are built, what an image costs, and which entries go when
 * the cost limit is passed. The helpers build plain images and entries, and most eviction tests
 * state costs by hand, so their totals can be followed without regard to picture size. Those tests
 * work on a local cache with a small limit, while one test touches the shared cache and takes its
 * entry out again. The last test runs a long random sequence against a plain map and compares
 * totals.
 */
#include "app/document_import/previews/cover_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace quillary::document_import::cover_images_test {
namespace {

// The last group of a UUID has twelve digits: ten zeros here plus the two of 10 + n. So n must
// stay within 0 to 89; bookID(1) ends in 11.
UUID bookID(int n) { return UUID::parse("00000000-0000-4000-8000-0000000000" + std::to_string(10 + n)).value(); }

Image solidImage(std::int64_t width, std::int64_t height, int bands = 3) {
    Pixels pixels;
    pixels.size = {width, height};
    pixels.bands = bands;
    pixels.data.assign(static_cast<std::size_t>(width * height * bands), 128);
    return Image::fromPixels(pixels);
}

// Every call makes a new entry, so comparing the pointers later tells a replacement from the entry
// it replaced.
std::shared_ptr<const CoverImages::Entry> entryOf(std::int64_t side) {
    return std::make_shared<const CoverImages::Entry>(solidImage(side, side));
}

TEST(CoverImagesTest, KeysNameTheBookTheGenerationAndTheSizeCutTowardZero) {
    const UUID book = bookID(1);
    EXPECT_EQ(CoverImages::cacheKey(book, 3, 720.0), book.uuidString() + "-3-720");
    EXPECT_EQ(CoverImages::cacheKey(book, 3, 720.9), book.uuidString() + "-3-720");
    EXPECT_EQ(CoverImages::cacheKey(book, 0, 0.5), book.uuidString() + "-0-0");
    EXPECT_EQ(book.uuidString(), "00000000-0000-4000-8000-000000000011");  // upper case holds for letters too
    EXPECT_EQ(UUID::parse("abcdef00-0000-4000-8000-000000000000")->uuidString().substr(0, 8), "ABCDEF00");

    // Converting a double outside the integer's range is undefined in C++, so NaN and values too
    // large either way need fixed results: zero and the two ends of the range.
    EXPECT_EQ(cutPixelSize(140.7), 140);
    EXPECT_EQ(cutPixelSize(-2.5), -2);
    EXPECT_EQ(cutPixelSize(std::nan("")), 0);
    EXPECT_EQ(cutPixelSize(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(cutPixelSize(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(CoverImagesTest, AnImageCostsItsRowBytesTimesItsHeight) {
    EXPECT_EQ(CoverImages::cost(solidImage(30, 20)), 30 * 3 * 20);
    EXPECT_EQ(CoverImages::cost(solidImage(30, 20, 4)), 30 * 4 * 20);
    EXPECT_EQ(CoverImages::cost(Image()), 0);
}

TEST(CoverImagesTest, TheSharedCacheHoldsFortyEightMebibytesAndKeysKeepGenerationsApart) {
    CoverImages::Cache& cache = CoverImages::cache();
    EXPECT_EQ(&cache, &CoverImages::cache());
    EXPECT_EQ(cache.limit(), 48 * 1024 * 1024);

    const UUID book = bookID(2);
    const Image image = solidImage(4, 6);
    cache.setObject(CoverImages::cacheKey(book, 2, 720), std::make_shared<const CoverImages::Entry>(image),
                    CoverImages::cost(image));
    // 720.4 is cut to 720 and meets the stored key; another generation or another size must miss.
    EXPECT_TRUE(cache.object(CoverImages::cacheKey(book, 2, 720.4)));
    EXPECT_FALSE(cache.object(CoverImages::cacheKey(book, 3, 720)));
    EXPECT_FALSE(cache.object(CoverImages::cacheKey(book, 2, 360)));
    // The shared cache outlives this test, so the entry is taken out for whatever runs later in
    // the process.
    cache.removeObject(CoverImages::cacheKey(book, 2, 720));
}

TEST(CoverImagesTest, PassingTheLimitEvictsTheLeastRecentlyUsedFirst) {
    CoverImages::Cache cache(100);
    cache.setObject("a", entryOf(1), 40);
    cache.setObject("b", entryOf(1), 40);
    ASSERT_TRUE(cache.object("a"));  // a is now newer than b
    // 40 + 40 + 40 = 120 passes the limit of 100; dropping b alone brings the total back to 80.
    cache.setObject("c", entryOf(1), 40);
    EXPECT_TRUE(cache.object("a"));
    EXPECT_FALSE(cache.object("b"));
    EXPECT_TRUE(cache.object("c"));
    EXPECT_EQ(cache.totalCost(), 80);

    // Exactly at the limit nothing goes.
    cache.setObject("d", entryOf(1), 20);
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_EQ(cache.totalCost(), 100);

    // An entry dearer than the whole limit empties the cache and is not kept either.
    cache.setObject("huge", entryOf(1), 101);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.totalCost(), 0);
    EXPECT_FALSE(cache.object("huge"));
}

TEST(CoverImagesTest, ReplacingAnEntryReplacesItsCostAndMakesItTheNewest) {
    CoverImages::Cache cache(100);
    cache.setObject("a", entryOf(1), 30);
    cache.setObject("b", entryOf(1), 30);
    const auto replacement = entryOf(2);
    // The old cost must leave the total before the new one counts: 60 - 30 + 50 = 80.
    cache.setObject("a", replacement, 50);
    EXPECT_EQ(cache.totalCost(), 80);
    EXPECT_EQ(cache.object("a"), replacement);
    cache.setObject("a", replacement, 10);
    EXPECT_EQ(cache.totalCost(), 40);
    cache.setObject("c", entryOf(1), 70);  // 110: b, now the oldest, goes
    EXPECT_FALSE(cache.object("b"));
    EXPECT_EQ(cache.totalCost(), 80);
    cache.removeObject("a");
    // Removing a missing key must not subtract its cost again: 80 - 10 = 70.
    cache.removeObject("a");
    EXPECT_EQ(cache.totalCost(), 70);
    cache.removeAllObjects();
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.totalCost(), 0);
}

TEST(CoverImagesTest, RandomUseKeepsTheTotalEqualToItsEntriesAndWithinTheLimit) {
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(38);
    CoverImages::Cache cache(1'000);
    std::map<std::string, std::int64_t> costs;  // what the cache should hold, when it holds it
    for (int step = 0; step < 5'000; ++step) {
        const std::string key = "k" + std::to_string(random() % 40);
        switch (random() % 4) {
        case 0:
        case 1: {
            const std::int64_t cost = static_cast<std::int64_t>(random() % 300);
            cache.setObject(key, entryOf(1), cost);
            // Evictions are not mirrored here, so the map may name keys the cache has dropped; the
            // final loop therefore asks the cache about each key before adding its cost.
            costs[key] = cost;
            break;
        }
        case 2:
            cache.removeObject(key);
            costs.erase(key);
            break;
        default:
            // The result is not needed: the lookup changes which entry is least recently used, and
            // so what later evictions take.
            cache.object(key);
        }
        ASSERT_LE(cache.totalCost(), 1'000);
    }
    // Every entry left is counted once at its latest cost.
    std::int64_t sum = 0;
    std::size_t held = 0;
    for (const auto& [key, cost] : costs) {
        if (cache.object(key)) {
            sum += cost;
            ++held;
        }
    }
    EXPECT_EQ(cache.totalCost(), sum);
    EXPECT_EQ(cache.count(), held);
}

}  // namespace
}  // namespace quillary::document_import::cover_images_test
