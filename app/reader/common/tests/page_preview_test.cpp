// Page thumbnails over the real worker's previews of cairo-drawn PDFs in temporary libraries.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/reader/common/page_preview.h"
#include "base/async/manual_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/image/image_encoder.h"
#include "platform/pdf/tests/drawn_pdf.h"
#include "platform/settings/user_defaults.h"

namespace quillary::reader::page_preview_test {
namespace {

using catalog::Book;
using catalog::BookFormat;
using catalog::ReadingTypography;
using document_import::PagePreviewCache;
using test_support::DrawnPDFColor;
using test_support::DrawnPDFPage;

// Page i is filled with a red of 40 × i, so a thumbnail's centre tells which page it shows.
constexpr int pageCount = 7;
int redOfPage(int page) { return 40 * page; }

struct WorkerCall {
    std::int64_t page = 0;
    ReadingTypography typography;
};

class PagePreviewTest : public ::testing::Test {
protected:
    void SetUp() override { PagePreviewCache::installShared(cache_); }
    void TearDown() override { PagePreviewCache::installShared(std::make_shared<PagePreviewCache>()); }

    Book storedBook() {
        Book book;
        book.id = UUID::random();
        book.format = BookFormat::pdf;
        book.pageCount = pageCount;
        std::vector<DrawnPDFPage> pages;
        for (int page = 0; page < pageCount; ++page) {
            pages.push_back(DrawnPDFPage(300, 400).filled({redOfPage(page) / 255.0, 0, 0}));
        }
        std::filesystem::create_directories(worker_.storedFile(book).parent_path());
        test_support::writeDrawnPDF(worker_.storedFile(book), pages);
        cache_->openBook(book.id);
        return book;
    }

    // The worker's previews, counted; `afterAnswer` runs once the worker has answered.
    PagePreviewSource countedSource() {
        return [this](Book book, std::int64_t page) -> Task<std::optional<Bytes>> {
            return counted(this, std::move(book), page);
        };
    }
    static Task<std::optional<Bytes>> counted(PagePreviewTest* test, Book book, std::int64_t page) {
        test->calls_.push_back({page, book.typography});
        std::optional<Bytes> answer = co_await test->worker_.pagePreview(std::move(book), page);
        if (test->afterAnswer_) test->afterAnswer_();
        co_return answer;
    }

    PagePreview::Values values(const Book& book, std::int64_t index, PageMap pageMap = std::nullopt) {
        return {book, index, ReadingTypography(), 160, std::move(pageMap)};
    }
    void settle(PagePreview& preview) {
        main_.runUntil([&] { return !preview.isLoading(); });
    }
    // The red of the image's centre; -1 without an image.
    static int centreRed(const std::optional<Image>& image) {
        if (!image) return -1;
        const Pixels pixels = image->pixels();
        const std::size_t at = static_cast<std::size_t>(
            ((pixels.size.height / 2) * pixels.size.width + pixels.size.width / 2) * pixels.bands);
        return pixels.data[at];
    }
    static bool nearRed(const std::optional<Image>& image, int red) { return std::abs(centreRed(image) - red) <= 3; }

    test_support::TemporaryFolder folder_;
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<document_import::RecordingDocumentServices> services_ =
        std::make_shared<document_import::RecordingDocumentServices>();
    ManualExecutor main_;
    document_import::LibraryFileWorker worker_{folder_.path() / "Library", services_, defaults_, main_};
    std::shared_ptr<PagePreviewCache> cache_ = std::make_shared<PagePreviewCache>();
    std::vector<WorkerCall> calls_;
    std::function<void()> afterAnswer_;
};

TEST(PagePreviewKeyTest, PageMapsAndIdentities) {
    const PageMap map = std::vector<std::int64_t>{0, 2, 5};
    const struct {
        std::int64_t index;
        PageMap map;
        std::int64_t page;
    } cases[] = {{1, map, 2}, {0, map, 0}, {2, map, 5}, {3, map, 3}, {-1, map, -1}, {4, std::nullopt, 4}};
    for (const auto& item : cases) EXPECT_EQ(mappedPageIndex(item.index, item.map), item.page) << item.index;

    Book book;
    book.id = UUID::random();
    book.typography = ReadingTypography("Georgia", 20);
    const ReadingTypography given("Helvetica", 14);
    // The view's typography keys the preview, not the book's; no web pages, no location.
    EXPECT_EQ(thumbnailIdentity(book, 1, given).typography, given);
    EXPECT_EQ(thumbnailIdentity(book, 1, given).location, std::nullopt);
    catalog::PublicationPage first, second;
    first.offset = 0;
    second.offset = 1;
    book.webPages = CowVector<catalog::PublicationPage>{first, second};
    EXPECT_EQ(thumbnailIdentity(book, 1, given).location, second);
    EXPECT_EQ(thumbnailIdentity(book, 2, given).location, std::nullopt);
    EXPECT_EQ(thumbnailIdentity(book, -1, given).location, std::nullopt);

    const PreviewKey key{thumbnailIdentity(book, 1, given), 160};
    PreviewKey otherSize = key, otherLocation = key, noLocation = key;
    otherSize.maxPixel = 320;
    otherLocation.identity.location = first;
    noLocation.identity.location.reset();
    EXPECT_EQ(key, (PreviewKey{thumbnailIdentity(book, 1, given), 160}));
    EXPECT_EQ(std::hash<PreviewKey>()(key),
              std::hash<PreviewKey>()(PreviewKey{thumbnailIdentity(book, 1, given), 160}));
    for (const PreviewKey& other : {otherSize, otherLocation, noLocation}) EXPECT_NE(key, other);
}

TEST_F(PagePreviewTest, ALoadFillsTheBlankPageAndCachesBothForms) {
    const Book book = storedBook();
    PagePreview preview(countedSource(), main_);
    int changes = 0;
    preview.setImageChanged([&] { ++changes; });
    preview.update(values(book, 3));
    EXPECT_FALSE(preview.image());  // blank until shown and loaded
    preview.setOnScreen(true);
    settle(preview);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].page, 3);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(nearRed(preview.image(), redOfPage(3)));
    EXPECT_EQ(std::max(preview.image()->size().width, preview.image()->size().height), 160);
    EXPECT_EQ(cache_->imageCount(), 1u);
    EXPECT_EQ(cache_->dataCount(), 1u);

    // Another thumbnail of the page at the size shows it on its first drawing and does no work.
    PagePreview second(countedSource(), main_);
    second.update(values(book, 3));
    EXPECT_TRUE(nearRed(second.image(), redOfPage(3)));
    second.setOnScreen(true);
    settle(second);
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_EQ(cache_->imageCount(), 1u);

    // At another size the cached bytes are decoded again without the worker.
    PagePreview larger(countedSource(), main_);
    PagePreview::Values big = values(book, 3);
    big.maxPixel = 100;
    larger.update(big);
    EXPECT_FALSE(larger.image());
    larger.setOnScreen(true);
    settle(larger);
    EXPECT_EQ(calls_.size(), 1u);
    ASSERT_TRUE(larger.image());
    EXPECT_EQ(larger.image()->size().height, 100);
    EXPECT_EQ(cache_->imageCount(), 2u);
}

TEST_F(PagePreviewTest, ThePageMapChoosesThePageShown) {
    const Book book = storedBook();
    const PageMap map = std::vector<std::int64_t>{0, 2, 5};
    for (const auto& [index, page] : {std::pair{1, 2}, std::pair{3, 3}}) {
        PagePreview preview(countedSource(), main_);
        preview.update(values(book, index, map));
        preview.setOnScreen(true);
        settle(preview);
        EXPECT_EQ(preview.pageIndex(), page);
        EXPECT_EQ(calls_.back().page, page);
        EXPECT_TRUE(nearRed(preview.image(), redOfPage(page))) << index;
    }
}

TEST_F(PagePreviewTest, ANewLocationOrTypographyRestartsTheLoadInTheGivenTypography) {
    Book book = storedBook();
    book.typography = ReadingTypography("Georgia", 30);
    catalog::PublicationPage location;
    location.offset = 0;
    book.webPages = CowVector<catalog::PublicationPage>{location};
    PagePreview preview(countedSource(), main_);
    preview.update(values(book, 0));
    preview.setOnScreen(true);
    settle(preview);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].typography, ReadingTypography());  // the view's, not the book's

    // Equal values again: nothing restarts.
    preview.update(values(book, 0));
    settle(preview);
    EXPECT_EQ(calls_.size(), 1u);

    // Repaginated: the page's location moved.
    location.offset = 4;
    book.webPages = CowVector<catalog::PublicationPage>{location};
    preview.update(values(book, 0));
    EXPECT_FALSE(preview.image());  // not the preview of the old location
    settle(preview);
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_TRUE(preview.image());

    PagePreview::Values retyped = values(book, 0);
    retyped.typography = ReadingTypography("Helvetica", 12);
    preview.update(retyped);
    settle(preview);
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[2].typography, retyped.typography);
    EXPECT_EQ(cache_->imageCount(), 3u);
}

TEST_F(PagePreviewTest, ALoadCancelledMidwayOrAnsweredWithNothingKeepsTheBlankPage) {
    const Book book = storedBook();
    {
        // Off screen while the worker renders: its answer is dropped.
        PagePreview preview(countedSource(), main_);
        preview.update(values(book, 1));
        preview.setOnScreen(true);
        afterAnswer_ = [&] { preview.setOnScreen(false); };
        main_.runUntil([&] { return !calls_.empty() && !preview.isLoading(); });
        main_.run();
        EXPECT_FALSE(preview.image());
        EXPECT_EQ(cache_->dataCount(), 0u);
        EXPECT_EQ(cache_->imageCount(), 0u);
        afterAnswer_ = nullptr;
    }
    {
        // A page the document lacks, and bytes that are no image.
        PagePreview missing(countedSource(), main_);
        missing.update(values(book, pageCount + 2));
        missing.setOnScreen(true);
        settle(missing);
        EXPECT_EQ(calls_.back().page, pageCount + 2);
        EXPECT_FALSE(missing.image());

        PagePreview garbage([](Book, std::int64_t) -> Task<std::optional<Bytes>> { co_return toBytes("no image"); },
                            main_);
        garbage.update(values(book, 0));
        garbage.setOnScreen(true);
        settle(garbage);
        EXPECT_FALSE(garbage.image());
        EXPECT_EQ(cache_->imageCount(), 0u);
    }
    {
        // A thumbnail gone before its load ends leaves nothing behind.
        auto preview = std::make_unique<PagePreview>(countedSource(), main_);
        preview->update(values(book, 2));
        preview->setOnScreen(true);
        afterAnswer_ = [&] { preview.reset(); };
        main_.runUntil([&] { return !preview; });
        main_.run();
        EXPECT_EQ(cache_->imageCount(), 0u);
    }
}

}  // namespace
}  // namespace quillary::reader::page_preview_test
