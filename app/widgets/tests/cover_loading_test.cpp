#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/document_import/previews/cover_images.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "base/async/thread_pool.h"
#include "base/testing/temporary_folder.h"
#include "platform/image/image_encoder.h"

namespace quillary::shell {
namespace {

namespace fs = std::filesystem;
using document_import::CoverImages;
using document_import::ImageDecoding;

// A worker stand-in that counts its calls and answers the data it was given.
class CountingCoverSource final : public CoverSource {
public:
    explicit CountingCoverSource(fs::path root) : root_(std::move(root)) {}
    fs::path root() const override { return root_; }
    Task<std::optional<Bytes>> makeCover(catalog::Book) override {
        ++calls;
        co_return answer;
    }
    int calls = 0;
    std::optional<Bytes> answer;

private:
    fs::path root_;
};

// A cover file (JPEG, one of the stored forms) of a plain picture of the given size.
Bytes storedCover(std::int64_t width, std::int64_t height, std::uint8_t shade) {
    Pixels pixels{{width, height}, 3, Bytes(static_cast<std::size_t>(width * height * 3), shade)};
    for (std::int64_t x = 0; x < width; ++x) pixels.data[static_cast<std::size_t>(x * 3)] = 200;  // a red top row
    auto data = ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::jpeg, 0.8);
    EXPECT_TRUE(data);
    return data.value_or(Bytes{});
}

catalog::Book coverBook(int n, std::optional<std::int64_t> pages = 120) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    catalog::Book book =
        catalog::Book::create(*UUID::parse(text), "Cover " + std::to_string(n), "Author", pages.value_or(0), {},
                              catalog::BookFormat::pdf, std::nullopt, FixedClock(Date(700'000'000.0)));
    return book;
}

class CoverLoading : public ::testing::Test {
protected:
    void SetUp() override { CoverImages::cache().removeAllObjects(); }
    void TearDown() override {
        // A load resumes on main_ when its decode ends, cancelled or not: it ends before main_ goes.
        endLoads();
        CoverImages::cache().removeAllObjects();
    }

    // However long the decodes take: a load always comes back, and main_ must not go before it.
    void endLoads() {
        main_.runUntil([] { return coverLoadsRunning() == 0; });
    }

    void storeCoverFile(const catalog::Book& book, const Bytes& data) {
        fs::create_directories(root_ / "Covers");
        std::ofstream out(coverFile(root_, book.id), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::optional<Image> load(const catalog::Book& book, const std::string& key, double maxPixel, bool cancel = false) {
        auto handle = spawn(main_, loadCover(book, source_, key, maxPixel, &trace_));
        if (cancel) handle.cancel();
        main_.runUntil([&] { return handle.isDone(); });
        return handle.result();
    }

    test_support::TemporaryFolder folder_{"quillary-covers"};
    const fs::path root_ = folder_.path() / "Library";
    ManualExecutor main_;
    CountingCoverSource source_{root_};
    CoverLoadTrace trace_;
};

TEST_F(CoverLoading, AStoredCoverIsDecodedOffTheMainThreadAndCached) {
    const catalog::Book book = coverBook(1);
    storeCoverFile(book, storedCover(640, 900, 90));
    const std::string key = CoverImages::cacheKey(book.id, 1, 720);
    const auto image = load(book, key, 720);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().longerSide(), 720) << "decoded at the size asked";
    EXPECT_EQ(source_.calls, 0);
    auto entry = CoverImages::cache().object(key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->image.size(), image->size());
    EXPECT_EQ(CoverImages::cache().totalCost(), image->size().width * 3 * image->size().height)
        << "bytes per row × height";
    ASSERT_EQ(trace_.decodeThreads.size(), 1u);
    for (const std::thread::id thread : trace_.decodeThreads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(CoverLoading, MissingOrUndecodableFilesAskTheWorker) {
    const catalog::Book book = coverBook(2);
    // No file, and the worker has nothing: nothing comes back and nothing is cached.
    const std::string key = CoverImages::cacheKey(book.id, 0, 720);
    EXPECT_FALSE(load(book, key, 720));
    EXPECT_EQ(source_.calls, 1);
    EXPECT_EQ(CoverImages::cache().count(), 0u);
    // A file that does not decode: the worker is asked and its cover decoded.
    storeCoverFile(book, Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    source_.answer = storedCover(300, 420, 40);
    const auto image = load(book, key, 720);
    ASSERT_TRUE(image);
    EXPECT_EQ(source_.calls, 2);
    EXPECT_EQ(image->size(), (PixelSize{300, 420}));
    EXPECT_TRUE(CoverImages::cache().object(key));
    ASSERT_EQ(trace_.decodeThreads.size(), 3u) << "the file twice, the worker's data once";
    for (const std::thread::id thread : trace_.decodeThreads) EXPECT_NE(thread, std::this_thread::get_id());
    // Data from the worker that does not decode either: nothing, the cache untouched.
    const std::string other = CoverImages::cacheKey(book.id, 1, 720);
    source_.answer = Bytes{1, 2, 3};
    EXPECT_FALSE(load(book, other, 720));
    EXPECT_FALSE(CoverImages::cache().object(other));
    // Nothing was written to the library folder by the loads.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(root_)) ++files;
    EXPECT_EQ(files, 2u) << "Covers/ and the one file the test wrote";
}

TEST_F(CoverLoading, ACancelledLoadCachesNothing) {
    const catalog::Book book = coverBook(3);
    storeCoverFile(book, storedCover(500, 700, 60));
    const std::string key = CoverImages::cacheKey(book.id, 0, 720);
    EXPECT_FALSE(load(book, key, 720, true));
    EXPECT_EQ(CoverImages::cache().count(), 0u);
    // Cancelled on the worker's path too.
    const catalog::Book missing = coverBook(4);
    source_.answer = storedCover(200, 280, 10);
    EXPECT_FALSE(load(missing, CoverImages::cacheKey(missing.id, 0, 720), 720, true));
    EXPECT_EQ(CoverImages::cache().count(), 0u);
}

TEST_F(CoverLoading, TwoSizesMakeTwoEntries) {
    const catalog::Book book = coverBook(5);
    storeCoverFile(book, storedCover(640, 900, 90));
    ASSERT_TRUE(load(book, CoverImages::cacheKey(book.id, 0, 720), 720));
    ASSERT_TRUE(load(book, CoverImages::cacheKey(book.id, 0, 96), 96));
    EXPECT_EQ(CoverImages::cache().count(), 2u);
    EXPECT_EQ(CoverImages::cache().object(CoverImages::cacheKey(book.id, 0, 96))->image.size().longerSide(), 96);
}

TEST_F(CoverLoading, ACacheHitDecodesNothing) {
    const catalog::Book book = coverBook(6);
    storeCoverFile(book, storedCover(640, 900, 90));
    BookCoverModel model(book, source_, 4, true, 720);
    model.trace = &trace_;
    const Image cached = *ImageDecoding::thumbnail(ByteView(storedCover(100, 140, 30)), 720);
    CoverImages::cache().setObject(model.key(), std::make_shared<const CoverImages::Entry>(cached), 1);
    model.appear(main_);
    main_.runReady();
    EXPECT_FALSE(model.runningKey());
    EXPECT_TRUE(trace_.decodeThreads.empty());
    EXPECT_EQ(source_.calls, 0);
    ASSERT_TRUE(model.image());
    EXPECT_EQ(model.image()->size(), (PixelSize{100, 140}));
}

TEST_F(CoverLoading, ANewGenerationKeepsTheOldImageUntilItsDecodeEnds) {
    const catalog::Book book = coverBook(7);
    storeCoverFile(book, storedCover(400, 560, 90));
    BookCoverModel model(book, source_, 1, true, 720);
    model.trace = &trace_;
    int changes = 0;
    model.changed = [&] { ++changes; };
    EXPECT_FALSE(model.image()) << "the placeholder before the first load";
    model.appear(main_);
    main_.runUntil([&] { return changes == 1; });
    ASSERT_TRUE(model.image());
    EXPECT_EQ(model.image()->size(), (PixelSize{400, 560}));

    storeCoverFile(book, storedCover(300, 600, 20));
    model.update(book, 2);
    EXPECT_EQ(model.runningKey(), CoverImages::cacheKey(book.id, 2, 720));
    EXPECT_EQ(model.image()->size(), (PixelSize{400, 560})) << "the old image stays on screen";
    main_.runUntil([&] { return changes == 2; });
    EXPECT_EQ(model.image()->size(), (PixelSize{300, 600}));
    EXPECT_EQ(CoverImages::cache().count(), 2u) << "the old generation's entry is left, unreachable";
    for (const std::thread::id thread : trace_.decodeThreads) EXPECT_NE(thread, std::this_thread::get_id());
}

// A view given to another book never shows the last book's image, not even while the new one's
// load runs, and the last book's load, ending late, leaves it alone.
TEST_F(CoverLoading, AnotherBookDropsTheOldImageAtOnce) {
    const catalog::Book first = coverBook(11);
    const catalog::Book second = coverBook(12);
    storeCoverFile(first, storedCover(400, 560, 90));
    BookCoverModel model(first, source_, 1, true, 720);
    int changes = 0;
    model.changed = [&] { ++changes; };
    model.appear(main_);
    main_.runUntil([&] { return changes == 1; });
    ASSERT_TRUE(model.image());

    model.update(second, 1);
    EXPECT_FALSE(model.image()) << "the placeholder, not the first book's cover";
    EXPECT_EQ(model.runningKey(), CoverImages::cacheKey(second.id, 1, 720));
    // The second book has no stored cover: its load asks the source and gets nothing.
    main_.runUntil([&] { return coverLoadsRunning() == 0; });
    EXPECT_FALSE(model.image());

    // Back to the first book: its cached cover at once.
    model.update(first, 1);
    ASSERT_TRUE(model.image());
    EXPECT_EQ(model.image()->size(), (PixelSize{400, 560}));
}

TEST_F(CoverLoading, LeavingTheScreenCancelsTheLoad) {
    const catalog::Book book = coverBook(8);
    storeCoverFile(book, storedCover(400, 560, 90));
    BookCoverModel model(book, source_, 1, true, 720);
    int changes = 0;
    model.changed = [&] { ++changes; };
    model.appear(main_);
    model.disappear();
    // Until the load, cancelled while its decode may already have been queued, has ended.
    endLoads();
    main_.runReady();
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(model.image());
    EXPECT_EQ(CoverImages::cache().count(), 0u);
}

// Holds every worker of the decoding queue until let go, so what is queued after waits.
class HeldDecodingQueue {
public:
    HeldDecodingQueue() {
        for (std::size_t i = 0; i < ImageDecoding::queue().threadCount(); ++i) {
            ImageDecoding::queue().enqueue(Job::function([state = state_] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            }));
        }
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->holding == ImageDecoding::queue().threadCount(); });
    }
    ~HeldDecodingQueue() { release(); }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t holding = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(CoverLoading, ALoadOutlivesItsCoverUntilItsDecodeComesBackAndACancelledOneDecodesNothing) {
    const catalog::Book book = coverBook(9);
    storeCoverFile(book, storedCover(400, 560, 90));
    HeldDecodingQueue held;
    auto model = std::make_unique<BookCoverModel>(book, source_, 1, true, 720);
    model->trace = &trace_;
    EXPECT_EQ(coverLoadsRunning(), 0u);
    model->appear(main_);
    EXPECT_EQ(coverLoadsRunning(), 1u) << "counted from the spawn, before the load first runs";
    main_.runReady();  // the load starts and waits in the decoding queue
    model.reset();
    main_.runReady();
    // The cover is gone, yet the load still has to come back to main_ once its decode ends: the
    // executor a test or a window hands to its covers must stay until then.
    EXPECT_EQ(coverLoadsRunning(), 1u);
    held.release();
    endLoads();
    EXPECT_TRUE(trace_.decodeThreads.empty()) << "the load was cancelled while queued: nothing decoded";
    EXPECT_EQ(CoverImages::cache().count(), 0u);
}

TEST(CoverModel, ThicknessAndSide) {
    CountingCoverSource source{"/nonexistent"};
    struct Case {
        std::optional<std::int64_t> pages;
        double thickness;
    };
    // A web publication: its page count is the measured one, absent until measured.
    for (const Case& c :
         {Case{std::nullopt, 0}, Case{0, 0}, Case{1, 0}, Case{2, 1.0 / 299}, Case{300, 1}, Case{5'000, 1}}) {
        catalog::Book book = coverBook(9);
        book.format = catalog::BookFormat::epub;
        book.measuredPageCount = c.pages;
        BookCoverModel model(book, source, 0, true, 720);
        ASSERT_TRUE(model.thickness());
        EXPECT_DOUBLE_EQ(*model.thickness(), c.thickness);
    }
    catalog::Book book = coverBook(9);
    EXPECT_FALSE(BookCoverModel(book, source, 0, false, 720).thickness()) << "the flat style";
    book.readingDirection = catalog::ReadingDirection::rightToLeft;
    EXPECT_TRUE(BookCoverModel(book, source, 0, true, 720).rightToLeft());
    book.readingDirection = catalog::ReadingDirection::vertical;
    EXPECT_FALSE(BookCoverModel(book, source, 0, true, 720).rightToLeft()) << "vertical is not mirrored";
    EXPECT_EQ(BookCoverModel(book, source, 3, true, 720.9).key(), book.id.uuidString() + "-3-720");
}

}  // namespace
}  // namespace quillary::shell
