/*
 * Exercises the page preview cache, which keeps encoded bytes and decoded images in two separately
 * budgeted stores, and the process-wide slot through which memory warnings reach it. A book has to
 * be opened before stores for it count, and its entries go when its last reader closes it. A
 * logical clock stamps entries on stores and hits, and trimming removes the oldest stamps first.
 * Tests that use the shared slot or the cover cache touch global state, so they install the cache
 * they need first.
 */
#include "app/document_import/previews/page_preview_cache.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/document_import/previews/cover_images.h"

namespace quillary::document_import::page_preview_cache_test {
namespace {

// Adding 10 keeps the ending at two digits, as the twelve-digit last group requires: 1 gives
// ...0111. That holds for n from 0 to 89.
UUID bookNumber(int n) { return UUID::parse("00000000-0000-4000-8000-0000000001" + std::to_string(10 + n)).value(); }

// The other fields keep their defaults, so equal book and page numbers make equal identities.
PreviewIdentity pageOf(int book, std::int64_t page) {
    PreviewIdentity identity;
    identity.bookID = bookNumber(book);
    identity.page = page;
    return identity;
}

// Three bands of one byte each, so an image costs width * height * 3: 2 by 2 pixels cost 12.
Image pixelsOf(std::int64_t width, std::int64_t height) {
    Pixels pixels;
    pixels.size = {width, height};
    pixels.bands = 3;
    pixels.data.assign(static_cast<std::size_t>(width * height * 3), 200);
    return Image::fromPixels(pixels);
}

Bytes bytesOf(std::size_t size, std::uint8_t fill = 1) { return Bytes(size, fill); }

constexpr std::int64_t mebibyte = 1'048'576;

// Each total equals the sum of its entries.
void expectTotalsMatchEntries(const PagePreviewCache& cache) {
    std::int64_t data = 0;
    std::int64_t images = 0;
    // Adds up the entries afresh, picking the sum by kind, to compare with the totals the cache
    // maintains as it goes.
    cache.forEachCost([&](bool isImage, std::int64_t cost) { (isImage ? images : data) += cost; });
    EXPECT_EQ(cache.dataCost(), data);
    EXPECT_EQ(cache.imageCost(), images);
    EXPECT_GE(cache.dataCost(), 0);
    EXPECT_GE(cache.imageCost(), 0);
}

TEST(PagePreviewCacheTest, AStoreForABookNoReaderShowsChangesNothing) {
    PagePreviewCache cache;
    cache.store(bytesOf(10), pixelsOf(2, 2), pageOf(1, 0), 140);
    EXPECT_EQ(cache.clock(), 0);
    EXPECT_EQ(cache.dataCount(), 0u);
    EXPECT_EQ(cache.imageCount(), 0u);
    EXPECT_EQ(cache.dataCost(), 0);
    EXPECT_FALSE(cache.data(pageOf(1, 0)));
    EXPECT_FALSE(cache.image(pageOf(1, 0), 140));
    EXPECT_EQ(cache.clock(), 0);  // misses leave the clock alone

    cache.openBook(bookNumber(1));
    cache.store(bytesOf(10), pixelsOf(2, 2), pageOf(1, 0), 140);
    // Storing bytes and image together moves the clock by one step, not two; the hit below adds
    // the second.
    EXPECT_EQ(cache.clock(), 1);
    EXPECT_EQ(cache.data(pageOf(1, 0)), bytesOf(10));
    EXPECT_EQ(cache.clock(), 2);
    EXPECT_EQ(cache.dataCost(), 10);
    EXPECT_EQ(cache.imageCost(), 2 * 3 * 2);
}

TEST(PagePreviewCacheTest, TheLastOfTwoReadersDropsTheBooksEntries) {
    PagePreviewCache cache;
    cache.openBook(bookNumber(1));
    cache.openBook(bookNumber(1));
    cache.openBook(bookNumber(2));
    cache.store(bytesOf(5), pixelsOf(1, 1), pageOf(1, 0), 100);
    cache.store(bytesOf(7), pixelsOf(1, 1), pageOf(2, 0), 100);

    // Book 1 was opened twice, so this close leaves one reader and both its entries in place.
    cache.closeBook(bookNumber(1));
    EXPECT_EQ(cache.openCount(bookNumber(1)), 1);
    EXPECT_TRUE(cache.data(pageOf(1, 0)));
    EXPECT_TRUE(cache.image(pageOf(1, 0), 100));

    cache.closeBook(bookNumber(1));
    EXPECT_EQ(cache.openCount(bookNumber(1)), 0);
    EXPECT_FALSE(cache.data(pageOf(1, 0)));
    EXPECT_FALSE(cache.image(pageOf(1, 0), 100));
    // What remains belongs to book 2: 7 bytes, and one pixel of three bands.
    EXPECT_EQ(cache.dataCost(), 7);
    EXPECT_EQ(cache.imageCost(), 3);

    cache.closeBook(bookNumber(1));  // a third close finds nothing
    EXPECT_EQ(cache.openCount(bookNumber(1)), 0);
    EXPECT_TRUE(cache.data(pageOf(2, 0)));
    EXPECT_EQ(cache.dataCost(), 7);
    // Closed, the book is cached no more.
    cache.store(bytesOf(5), pixelsOf(1, 1), pageOf(1, 0), 100);
    EXPECT_FALSE(cache.data(pageOf(1, 0)));
}

TEST(PagePreviewCacheTest, SizesCutTowardZeroAndBytesAndImagesKeepTheirOwnStamps) {
    PagePreviewCache cache;
    cache.openBook(bookNumber(1));
    // The size is cut to 140 for the key, so 140.2 and 140.0 find this image while 141.0 does not.
    cache.store(bytesOf(5), pixelsOf(3, 3), pageOf(1, 4), 140.7);
    EXPECT_TRUE(cache.image(pageOf(1, 4), 140.2));
    EXPECT_TRUE(cache.image(pageOf(1, 4), 140.0));
    EXPECT_FALSE(cache.image(pageOf(1, 4), 141.0));
    EXPECT_FALSE(cache.image(pageOf(1, 5), 140.0));

    // imageUse and dataUse read a stamp without renewing it, which lets the test look before and
    // after a hit. They are dereferenced unchecked, so the entry must exist.
    const std::int64_t imageStamp = *cache.imageUse(pageOf(1, 4), 140);
    const std::int64_t dataStamp = *cache.dataUse(pageOf(1, 4));
    ASSERT_TRUE(cache.data(pageOf(1, 4)));
    EXPECT_EQ(*cache.imageUse(pageOf(1, 4), 140), imageStamp);  // a hit on bytes leaves images
    EXPECT_GT(*cache.dataUse(pageOf(1, 4)), dataStamp);
    const std::int64_t newerData = *cache.dataUse(pageOf(1, 4));
    ASSERT_TRUE(cache.image(pageOf(1, 4), 140.9));
    EXPECT_EQ(*cache.dataUse(pageOf(1, 4)), newerData);  // and the reverse
    EXPECT_EQ(*cache.imageUse(pageOf(1, 4), 140), cache.clock());
}

TEST(PagePreviewCacheTest, BytesOverTheHighMarkAreTrimmedOldestFirstToTheLowMark) {
    PagePreviewCache cache;
    cache.openBook(bookNumber(1));
    // 25 entries of 10 MiB (250 MiB), then a hit on the first, then a 26th: 260 MiB.
    for (int page = 0; page < 25; ++page) cache.store(bytesOf(10 * mebibyte), pixelsOf(1, 1), pageOf(1, page), 64);
    EXPECT_EQ(cache.dataCount(), 25u);
    // This hit gives page 0 a newer stamp than pages 1 to 24, which saves it from the trim below.
    ASSERT_TRUE(cache.data(pageOf(1, 0)));
    cache.store(bytesOf(10 * mebibyte), pixelsOf(1, 1), pageOf(1, 25), 64);

    EXPECT_LE(cache.dataCost(), PagePreviewCache::dataLowMark);
    // Trimming goes on past the high mark: after six removals 200 MiB are left, still over the low
    // mark, so a seventh entry goes.
    EXPECT_EQ(cache.dataCost(), 190 * mebibyte);  // 7 oldest removed: 260 → 190
    EXPECT_TRUE(cache.data(pageOf(1, 25)));        // the newest stays
    EXPECT_TRUE(cache.data(pageOf(1, 0)));         // the hit made it newer than 1…7
    for (int page = 1; page <= 7; ++page) EXPECT_FALSE(cache.data(pageOf(1, page))) << page;
    EXPECT_TRUE(cache.data(pageOf(1, 8)));
    EXPECT_EQ(cache.imageCount(), 26u);  // the images are far within their budget
    expectTotalsMatchEntries(cache);
}

TEST(PagePreviewCacheTest, ImagesOverTheirHighMarkAreTrimmedApart) {
    PagePreviewCache cache;
    cache.openBook(bookNumber(1));
    // Four images of 27 MB each: 108 MB passes 96 MiB; the two oldest go (to 54 MB).
    for (int page = 0; page < 4; ++page) cache.store(bytesOf(10), pixelsOf(3'000, 3'000), pageOf(1, page), 3'000);
    EXPECT_EQ(cache.imageCount(), 2u);
    EXPECT_FALSE(cache.image(pageOf(1, 0), 3'000));
    EXPECT_FALSE(cache.image(pageOf(1, 1), 3'000));
    EXPECT_TRUE(cache.image(pageOf(1, 3), 3'000));
    EXPECT_EQ(cache.imageCost(), 2 * 27'000'000);
    EXPECT_EQ(cache.dataCount(), 4u);
    expectTotalsMatchEntries(cache);
}

TEST(PagePreviewCacheTest, AnEntryDearerThanTheWholeBudgetGoesToo) {
    // The budgets are the high and low mark for bytes, then the same pair for images.
    PagePreviewCache cache(PagePreviewCache::Budgets{100, 60, 1'000, 600});
    cache.openBook(bookNumber(1));
    cache.store(bytesOf(30), pixelsOf(1, 1), pageOf(1, 0), 10);
    // The total becomes 180, over 100. Dropping the older entry leaves 150, still above 60, so the
    // new entry is dropped as well: being newest does not protect it. The images cost 3 each and
    // stay.
    cache.store(bytesOf(150), pixelsOf(1, 1), pageOf(1, 1), 10);
    EXPECT_EQ(cache.dataCount(), 0u);
    EXPECT_EQ(cache.dataCost(), 0);
    EXPECT_EQ(cache.imageCount(), 2u);
}

// Replacing an entry with one of another size once left the totals drifting from the entries
// (even below zero), so the trims ran too early or never.
TEST(PagePreviewCacheTest, RandomStoresReplacementsAndRemovalsKeepEachTotalEqualToItsEntries) {
    // A fixed seed, so a failing step comes back on the next run.
    std::mt19937 random(1038);
    // With the default budgets nothing is ever trimmed here, as 48 pages of at most 400 bytes stay
    // under 20 kB; that pass isolates replacement and removal. The small budgets add constant
    // trimming.
    for (const bool smallBudgets : {false, true}) {
        PagePreviewCache cache = smallBudgets ? PagePreviewCache(PagePreviewCache::Budgets{4'000, 3'000, 900, 700})
                                              : PagePreviewCache();
        for (int book = 0; book < 4; ++book) cache.openBook(bookNumber(book));
        for (int step = 0; step < 3'000; ++step) {
            const int book = static_cast<int>(random() % 4);
            const int page = static_cast<int>(random() % 12);
            // Of 20 values, 15 store, 2 remove a book, 1 closes and reopens it, and 2 read. With
            // only 48 pages, most stores replace an entry, often with one of another size.
            const std::uint32_t action = random() % 20;
            if (action < 15) {
                const auto side = static_cast<std::int64_t>(1 + random() % 9);
                cache.store(bytesOf(1 + random() % 400), pixelsOf(side, 1 + random() % 5), pageOf(book, page),
                            static_cast<double>(48 + random() % 3) + 0.5);
            } else if (action < 17) {
                cache.removeBook(bookNumber(book));
            } else if (action < 18) {
                // This is the book's only reader, so it has to be reopened at once or later stores
                // for it would be ignored.
                cache.closeBook(bookNumber(book));
                cache.openBook(bookNumber(book));
            } else {
                cache.data(pageOf(book, page));
                cache.image(pageOf(book, page), 49);
            }
            ASSERT_NO_FATAL_FAILURE(expectTotalsMatchEntries(cache));
            if (smallBudgets) {
                // The high marks must hold after each step, not just at the end. No single entry
                // exceeds them: at most 400 bytes, and 9 * 5 * 3 = 135 for an image.
                ASSERT_LE(cache.dataCost(), 4'000);
                ASSERT_LE(cache.imageCost(), 900);
            }
        }
        EXPECT_GT(cache.dataCount(), 0u);
    }
}

TEST(PagePreviewCacheTest, MemoryPressureEmptiesBothCachesAndKeepsTheOpenCounts) {
    auto cache = std::make_shared<PagePreviewCache>();
    // handleMemoryWarning is static and works on the installed cache, so this one must be in the
    // slot first.
    PagePreviewCache::installShared(cache);
    EXPECT_EQ(PagePreviewCache::shared(), cache);
    cache->openBook(bookNumber(1));
    cache->openBook(bookNumber(1));
    cache->store(bytesOf(10), pixelsOf(2, 2), pageOf(1, 0), 90);
    const UUID coverBook = bookNumber(9);
    const Image cover = pixelsOf(4, 5);
    // Covers live in a cache of their own, which the same warning has to empty.
    CoverImages::cache().setObject(CoverImages::cacheKey(coverBook, 2, 720),
                                   std::make_shared<const CoverImages::Entry>(cover), CoverImages::cost(cover));
    EXPECT_FALSE(CoverImages::cache().object(CoverImages::cacheKey(coverBook, 3, 720)));

    // A low warning is not enough.
    PagePreviewCache::handleMemoryWarning(G_MEMORY_MONITOR_WARNING_LEVEL_LOW);
    EXPECT_EQ(cache->dataCount(), 1u);
    EXPECT_TRUE(CoverImages::cache().object(CoverImages::cacheKey(coverBook, 2, 720)));

    for (const GMemoryMonitorWarningLevel level :
         {G_MEMORY_MONITOR_WARNING_LEVEL_MEDIUM, G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL}) {
        // The pass before emptied the cache, so each level needs a new entry to remove.
        cache->store(bytesOf(10), pixelsOf(2, 2), pageOf(1, 0), 90);
        const std::int64_t clock = cache->clock();
        PagePreviewCache::handleMemoryWarning(level);
        EXPECT_EQ(cache->dataCount(), 0u);
        EXPECT_EQ(cache->imageCount(), 0u);
        EXPECT_EQ(cache->dataCost(), 0);
        EXPECT_EQ(cache->imageCost(), 0);
        // Emptying does not turn the clock back, so later stamps remain newer than earlier ones.
        EXPECT_EQ(cache->clock(), clock);
        EXPECT_EQ(cache->openCount(bookNumber(1)), 2);
        EXPECT_EQ(CoverImages::cache().count(), 0u);
        EXPECT_EQ(CoverImages::cache().totalCost(), 0);
    }
    // Still open, the book is cached again.
    cache->store(bytesOf(10), pixelsOf(2, 2), pageOf(1, 0), 90);
    EXPECT_TRUE(cache->data(pageOf(1, 0)));

    // Installing the handler twice is harmless and quiet.
    PagePreviewCache::installMemoryPressureHandler();
    PagePreviewCache::installMemoryPressureHandler();
    // Leaves a fresh cache in the slot, so that book 1's open count does not carry over into other
    // tests.
    PagePreviewCache::installShared(std::make_shared<PagePreviewCache>());
}

TEST(PagePreviewCacheTest, TheMemoryMonitorsWarningReachesTheHandlerOnTheMainContext) {
    auto cache = std::make_shared<PagePreviewCache>();
    PagePreviewCache::installShared(cache);
    PagePreviewCache::installMemoryPressureHandler();
    cache->openBook(bookNumber(3));
    // Returns a reference the test owns, released at the end. It is the process's shared monitor,
    // so a signal emitted on it reaches the handler installed above.
    GMemoryMonitor* monitor = g_memory_monitor_dup_default();
    ASSERT_TRUE(monitor);
    const auto warn = [&](GMemoryMonitorWarningLevel level) {
        cache->store(bytesOf(10), pixelsOf(2, 2), pageOf(3, 0), 90);
        g_signal_emit_by_name(monitor, "low-memory-warning", level);
        // Runs the main context until nothing is pending, so the handler's work is done before the
        // counts are read.
        while (g_main_context_iteration(nullptr, false)) {
        }
    };
    warn(G_MEMORY_MONITOR_WARNING_LEVEL_LOW);
    EXPECT_EQ(cache->dataCount(), 1u);
    warn(G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL);
    EXPECT_EQ(cache->dataCount(), 0u);
    EXPECT_EQ(cache->openCount(bookNumber(3)), 1);
    g_object_unref(monitor);
    PagePreviewCache::installShared(std::make_shared<PagePreviewCache>());
}

TEST(PagePreviewCacheTest, TheSlotHoldsOneCacheUntilAnotherIsInstalled) {
    // Earlier tests may have left a cache installed; clearing the slot makes the next call to
    // shared() create one, which later calls must return again.
    PagePreviewCache::installShared(nullptr);
    const std::shared_ptr<PagePreviewCache> made = PagePreviewCache::shared();
    ASSERT_TRUE(made);
    EXPECT_EQ(PagePreviewCache::shared(), made);
    auto installed = std::make_shared<PagePreviewCache>();
    PagePreviewCache::installShared(installed);
    EXPECT_EQ(PagePreviewCache::shared(), installed);
}

}  // namespace
}  // namespace quillary::document_import::page_preview_cache_test
