/*
 * Fetches a book's cover from its stored file or, failing that, from the cover source, and feeds
 * it to the model behind a cover view. BookCoverModel starts a load when it appears or when its
 * key changes while shown; the load runs loadCover, which puts the image in the process-wide
 * cache, then stores it in the model's shared state and calls the change callback. Loads cannot be
 * stopped midway, so cancellation is checked between the steps and a late result is dropped.
 */
#include "app/widgets/model/cover_loading.h"

#include "app/common/library_folder/library_folder.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/previews/cover_images.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "app/widgets/model/cover_drawing.h"
#include "base/async/cancellation.h"

#include <atomic>
#include <map>
#include <memory>

namespace quillary::shell {

using document_import::CoverImages;
using document_import::ImageDecoding;

std::filesystem::path WorkerCoverSource::root() const { return worker_.root(); }

CoverSource& workerCoverSource(document_import::LibraryFileWorker& worker) {
    // Filled on first request and never erased, so the returned references stay valid as more
    // workers are added.
    static std::map<const document_import::LibraryFileWorker*, std::unique_ptr<WorkerCoverSource>> sources;
    std::unique_ptr<WorkerCoverSource>& source = sources[&worker];
    if (!source) source = std::make_unique<WorkerCoverSource>(worker);
    return *source;
}

Task<std::optional<Bytes>> WorkerCoverSource::makeCover(catalog::Book book) {
    std::optional<Bytes> data = co_await worker_.makeCover(std::move(book));
    co_return data;
}

void CoverLoadTrace::recordDecode() {
    // Decodes of several loads may report to the same trace from different threads.
    std::lock_guard lock(mutex);
    decodeThreads.push_back(std::this_thread::get_id());
}

std::filesystem::path coverFile(const std::filesystem::path& root, const UUID& bookID) {
    return library_folder::LibraryFolder(root).thumbnailFile(bookID);
}

namespace {
void keepLoadedCover(const std::string& key, const Image& image) {
    document_import::PagePreviewCache::installMemoryPressureHandler();
    CoverImages::cache().setObject(key, std::make_shared<const CoverImages::Entry>(image), CoverImages::cost(image));
}
}  // namespace

namespace {
// The decoding queue's work, made outside the coroutine so that no temporary lambda lives across a
// suspension (GCC 12 destroys such temporaries twice).
std::function<std::optional<Image>()> coverFileDecoding(std::filesystem::path file, double maxPixel,
                                                        CoverLoadTrace* trace) {
    // Runs later on another thread, so it owns its path. The trace is a bare pointer and must
    // outlive the load.
    return [file = std::move(file), maxPixel, trace]() -> std::optional<Image> {
        // A load cancelled while it waited in the queue (its cell scrolled away) decodes nothing.
        if (isCancelled()) return std::nullopt;
        if (trace) trace->recordDecode();
        return ImageDecoding::thumbnailFromFile(file, maxPixel);
    };
}

std::function<std::optional<Image>()> coverDataDecoding(Bytes data, double maxPixel, CoverLoadTrace* trace) {
    // std::function may copy its target; the shared pointer makes such copies share the bytes.
    auto shared = std::make_shared<const Bytes>(std::move(data));
    return [shared, maxPixel, trace]() -> std::optional<Image> {
        if (isCancelled()) return std::nullopt;
        if (trace) trace->recordDecode();
        return ImageDecoding::thumbnail(ByteView(*shared), maxPixel);
    };
}
// Counted from the spawn (a queued load still hops to the decoding queue once it starts) to the
// end of its task, whichever way it ends.
std::atomic<std::size_t> runningLoads{0};

struct LoadEnding {
    ~LoadEnding() { --runningLoads; }
};
}  // namespace

std::size_t coverLoadsRunning() { return runningLoads.load(); }

Task<std::optional<Image>> loadCover(catalog::Book book, CoverSource& source, std::string key, double maxPixel,
                                     CoverLoadTrace* trace) {
    Task<std::optional<Image>> fromFile =
        ImageDecoding::decode(coverFileDecoding(coverFile(source.root(), book.id), maxPixel, trace));
    std::optional<Image> image = co_await std::move(fromFile);
    if (image) {
        // An image decoded after cancellation is not cached either.
        if (isCancelled()) co_return std::nullopt;
        keepLoadedCover(key, *image);
        co_return image;
    }
    // No stored cover, or one that does not decode: the worker is asked.
    if (isCancelled()) co_return std::nullopt;
    Task<std::optional<Bytes>> making = source.makeCover(book);
    std::optional<Bytes> data = co_await std::move(making);
    // Checked again before queueing the second decode, since making a cover may have taken a
    // while.
    if (!data || isCancelled()) co_return std::nullopt;
    Task<std::optional<Image>> fromData = ImageDecoding::decode(coverDataDecoding(std::move(*data), maxPixel, trace));
    image = co_await std::move(fromData);
    if (!image || isCancelled()) co_return std::nullopt;
    keepLoadedCover(key, *image);
    co_return image;
}

BookCoverModel::BookCoverModel(catalog::Book book, CoverSource& source, std::int64_t generation, bool showsThickness,
                               double maxPixel)
    : book_(std::move(book)),
      source_(source),
      generation_(generation),
      showsThickness_(showsThickness),
      maxPixel_(maxPixel) {}

// The running task holds no pointer to the model, just a weak one to its shared state, so it may
// end after the model is gone.
BookCoverModel::~BookCoverModel() { task_.cancel(); }

std::string BookCoverModel::key() const { return CoverImages::cacheKey(book_.id, generation_, maxPixel_); }

std::optional<Image> BookCoverModel::image() const {
    // The cache comes first because another view may have loaded this key. The fallback still
    // shows a cover when the cache has dropped the entry or a new key is loading.
    if (auto entry = CoverImages::cache().object(key())) return entry->image;
    return shared_->cover;
}

std::optional<double> BookCoverModel::thickness() const {
    if (!showsThickness_) return std::nullopt;
    return coverThickness(book_.knownPageCount());
}

void BookCoverModel::update(catalog::Book book, std::int64_t generation) {
    // Taken before the members change, to tell below whether the new values need another image.
    const std::string before = key();
    if (book.id != book_.id) {
        // Another book's image is never shown for this one: a load still running for the old
        // book finishes into the old state.
        shared_ = std::make_shared<Shared>();
    }
    book_ = std::move(book);
    generation_ = generation;
    // A new title alone leaves the key as it was, so a running load goes on. Off screen nothing
    // starts; the next appear uses the new key.
    if (key() == before || !main_) return;
    task_.cancel();
    runningKey_.reset();
    start(*main_);
}

void BookCoverModel::appear(Executor& main) {
    main_ = &main;
    if (runningKey_ == key()) return;
    start(main);
}

void BookCoverModel::disappear() {
    task_.cancel();
    // Forgetting the key lets the next appear start a load again, and clearing the executor keeps
    // update from starting one while hidden.
    runningKey_.reset();
    main_ = nullptr;
}

void BookCoverModel::start(Executor& main) {
    const std::string current = key();
    // A cover in the cache is drawn at once; nothing is read or decoded.
    if (CoverImages::cache().object(current)) return;
    runningKey_ = current;
    // Expires when the model is destroyed or given another book; the finished image then stays in
    // the cache alone. For this, update must replace the shared state before it calls start.
    std::weak_ptr<Shared> weak = shared_;
    // A copy, so a callback set after this point does not reach the load already started.
    auto notify = changed;
    ++runningLoads;
    task_ = spawn(
        main,
        [book = book_, &source = source_, current, maxPixel = maxPixel_, weak, notify, trace = trace]() -> Task<void> {
            // Declared first so that it is destroyed last, on each of the exits below.
            LoadEnding ending;
            Task<std::optional<Image>> loading = loadCover(book, source, current, maxPixel, trace);
            std::optional<Image> image = co_await std::move(loading);
            if (!image || isCancelled()) co_return;
            auto shared = weak.lock();
            if (!shared) co_return;
            // Set before the callback, which may ask the model for its image straight away.
            shared->cover = std::move(image);
            if (notify) notify();
        });
}

}  // namespace quillary::shell
