// One visible cover of the gallery: the cache's image first, then the one its load fetched, kept
// when the cache lets its entry go; a new generation loads again.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/document_import/previews/cover_images.h"
#include "app/library_store/tests/store_fixture.h"
#include "app/library_views/cover_flow_view.h"
#include "base/async/manual_executor.h"
#include "base/testing/temporary_folder.h"
#include "platform/image/image_encoder.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::library_views {
namespace {

namespace fs = std::filesystem;
using document_import::CoverImages;

Image plainImage(std::int64_t width, std::int64_t height) {
    return Image::fromPixels({{width, height}, 3, Bytes(static_cast<std::size_t>(width * height * 3), 0x70)});
}

// Makes every cover it is asked for (the library folder holds none).
class MakingCoverSource final : public shell::CoverSource {
public:
    explicit MakingCoverSource(fs::path root) : root_(std::move(root)) {}
    fs::path root() const override { return root_; }
    Task<std::optional<Bytes>> makeCover(catalog::Book) override {
        ++calls;
        co_return ImageEncoder::standard().encode(plainImage(300, 400), EncodedImageType::png, 1);
    }
    int calls = 0;

private:
    fs::path root_;
};

class CoverFlowBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::testing::useDisplay();
        CoverImages::cache().removeAllObjects();
        item.book = library_store::testing::makeBook(1);
        item.id = item.book.id;
        item.bookIDs = {item.id};
        item.title = item.book.title;
    }
    void TearDown() override {
        main.runUntil([] { return shell::coverLoadsRunning() == 0; });
        CoverImages::cache().removeAllObjects();
    }
    std::string key(std::int64_t generation) const { return CoverImages::cacheKey(item.book.id, generation, 720); }

    test_support::TemporaryFolder folder{"quillary-cover-flow-book"};
    MakingCoverSource source{folder.path() / "Library"};
    ManualExecutor main;
    shell::CoverFlowItem item;
};

TEST_F(CoverFlowBookTest, TheCacheFirstThenTheLoadedImageKeptWhenEvictedANewGenerationReloads) {
    // Cached already: shown at once, nothing loaded.
    CoverImages::cache().setObject(key(3), std::make_shared<CoverImages::Entry>(plainImage(720, 360)), 1);
    {
        CoverFlowBook book(item, source, 3);
        EXPECT_EQ(book.imageSize(), (PixelSize{720, 360}));
        book.model().appear(main);
        main.runUntil([] { return shell::coverLoadsRunning() == 0; });
        EXPECT_EQ(source.calls, 0);
    }
    CoverImages::cache().removeAllObjects();

    // Not cached: the load fetches it; the cache losing it leaves the loaded image.
    CoverFlowBook book(item, source, 3);
    EXPECT_FALSE(book.imageSize());
    int changes = 0;
    book.model().changed = [&] { ++changes; };
    book.model().appear(main);
    main.runUntil([&] { return changes == 1; });
    EXPECT_EQ(book.imageSize(), (PixelSize{300, 400}));
    EXPECT_EQ(source.calls, 1);
    CoverImages::cache().removeObject(key(3));
    EXPECT_EQ(book.imageSize(), (PixelSize{300, 400}));
    // A newer cache entry under the same key wins over the loaded one.
    CoverImages::cache().setObject(key(3), std::make_shared<CoverImages::Entry>(plainImage(200, 200)), 1);
    EXPECT_EQ(book.imageSize(), (PixelSize{200, 200}));

    // A new generation is a new key: it loads again.
    book.model().update(item.book, 4);
    EXPECT_EQ(book.model().runningKey(), key(4));
    main.runUntil([&] { return changes == 2; });
    EXPECT_EQ(source.calls, 2);
    EXPECT_TRUE(CoverImages::cache().object(key(4)));
}

}  // namespace
}  // namespace quillary::library_views
