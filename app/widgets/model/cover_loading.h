#pragma once

// Loading a book's cover: the stored thumbnail decoded off the main thread on the shared decoding
// queue, or one made by the file worker when none is stored or it does not decode; kept in the
// process-wide cover cache under the key of book, generation and pixel size. And the cover's
// model: which image it shows, its thickness, its side, and the load task keyed by the cache key.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"
#include "core/catalog/book.h"
#include "platform/image/image.h"

namespace quillary::document_import {
class LibraryFileWorker;
}

namespace quillary::shell {

// Where covers come from: the library folder, whose Covers/<UUID>.thumbnail holds a stored cover,
// and the file worker that makes a missing one.
class CoverSource {
public:
    virtual ~CoverSource() = default;
    virtual std::filesystem::path root() const = 0;
    // The stored cover, or one made and stored; nothing when none can be had. Never throws.
    virtual Task<std::optional<Bytes>> makeCover(catalog::Book book) = 0;
};

// The library's file worker as a cover source.
class WorkerCoverSource final : public CoverSource {
public:
    explicit WorkerCoverSource(document_import::LibraryFileWorker& worker) : worker_(worker) {}
    std::filesystem::path root() const override;
    Task<std::optional<Bytes>> makeCover(catalog::Book book) override;

private:
    document_import::LibraryFileWorker& worker_;
};

// The covers' source for a store's file worker. A cover load already posted when its view goes
// reads its source when it runs, so the source outlives every widget: one per worker, kept for the
// process. Main thread only.
CoverSource& workerCoverSource(document_import::LibraryFileWorker& worker);

// What a load did, for tests and the benchmark: the threads it decoded on.
struct CoverLoadTrace {
    std::mutex mutex;
    std::vector<std::thread::id> decodeThreads;
    void recordDecode();
};

// Covers/<UUID>.thumbnail under the root.
std::filesystem::path coverFile(const std::filesystem::path& root, const UUID& bookID);

// The stored thumbnail decoded at maxPixel on the decoding queue; else, unless cancelled, the
// source's cover decoded there. An image that comes back uncancelled is cached under `key` at
// bytes per row × height and returned; a cancelled load caches and returns nothing. Nothing is
// written to the library folder here. Run it on the main executor.
Task<std::optional<Image>> loadCover(catalog::Book book, CoverSource& source, std::string key, double maxPixel,
                                     CoverLoadTrace* trace = nullptr);

// The loads BookCoverModel started that have not ended yet, across the process. A load resumes
// on the executor it was started on when its decode ends, even when its cover view is gone and it
// was cancelled: that executor must outlive it. Tests that make their own main executor wait for
// this to come back to zero before it goes (the application's lives as long as the process).
std::size_t coverLoadsRunning();

// The model behind a cover view.
class BookCoverModel {
public:
    BookCoverModel(catalog::Book book, CoverSource& source, std::int64_t generation, bool showsThickness,
                   double maxPixel);
    ~BookCoverModel();
    BookCoverModel(const BookCoverModel&) = delete;
    BookCoverModel& operator=(const BookCoverModel&) = delete;

    const catalog::Book& book() const { return book_; }
    // CoverImages::cacheKey of the book, the generation and the pixel size.
    std::string key() const;
    // The cache's entry for the key, else the image of the last finished load.
    std::optional<Image> image() const;
    // With thickness: from the book's known page count (absent counts as 1); without: none.
    std::optional<double> thickness() const;
    // A right-to-left book binds on the right; a vertical one is drawn like a left-to-right one.
    bool rightToLeft() const { return book_.readingDirection == catalog::ReadingDirection::rightToLeft; }

    // A new book value (its title, page count or side changed) or generation: a new key cancels
    // the running load and starts one for the new key while shown; the old image stays until then.
    // Another book (a view given to another book) drops the old image at once.
    void update(catalog::Book book, std::int64_t generation);
    // On screen: starts the load of the current key unless the cache holds it or it runs already.
    void appear(Executor& main);
    // Off screen: cancels the running load.
    void disappear();

    // Called on the main executor when a load has set a new image.
    std::function<void()> changed;
    // The running load's key, if any (for tests).
    std::optional<std::string> runningKey() const { return runningKey_; }
    CoverLoadTrace* trace = nullptr;

private:
    struct Shared {
        std::optional<Image> cover;
    };
    void start(Executor& main);

    catalog::Book book_;
    CoverSource& source_;
    std::int64_t generation_;
    bool showsThickness_;
    double maxPixel_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    Executor* main_ = nullptr;
    std::optional<std::string> runningKey_;
    TaskHandle<void> task_;
};

}  // namespace quillary::shell
