#pragma once

// The thumbnail of one page of a book, as the page browser, the preview strip and the page bubble
// of the thickness scrubber place it. It shows a blank page at once and fills it with the page's
// preview: the decoded image from the shared PagePreviewCache when there is one, else the cached
// preview bytes decoded at this size, else the library worker's page preview decoded off the main
// thread; both forms then go into the cache for every later thumbnail of the page. Main thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/document_import/previews/preview_identity.h"
#include "base/async/task.h"
#include "base/async/task_handle.h"
#include "base/bytes.h"
#include "core/catalog/book.h"
#include "core/catalog/reading_typography.h"
#include "platform/image/image.h"

namespace quillary {
class Executor;
}
namespace quillary::document_import {
class LibraryFileWorker;
}

namespace quillary::reader {

// The page numbers of the pages a reader shows, by position (hidden pages left out). Views that
// number pages by position get it from the reader; absent elsewhere.
using PageMap = std::optional<std::vector<std::int64_t>>;

// The page number at `index` of the map; `index` itself without a map or outside it.
std::int64_t mappedPageIndex(std::int64_t index, const PageMap& pageMap);

// The cache key of a thumbnail: the book, the page number, the typography handed to the view
// (not the book's own) and the page's measured location when the book has one.
document_import::PreviewIdentity thumbnailIdentity(const catalog::Book& book, std::int64_t pageIndex,
                                                   const catalog::ReadingTypography& typography);

// What a thumbnail loads: its identity at a pixel size. A new key restarts the load.
struct PreviewKey {
    document_import::PreviewIdentity identity;
    double maxPixel = 0;

    friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
};

// The encoded preview of a page of a book: LibraryFileWorker::pagePreview, or a stand-in.
using PagePreviewSource = std::function<Task<std::optional<Bytes>>(catalog::Book book, std::int64_t page)>;

// The worker's page previews; the worker must outlive every load.
PagePreviewSource workerPagePreviews(document_import::LibraryFileWorker& worker);

class PagePreview {
public:
    // Width to height of the page shown, and the width of its outline in points.
    static constexpr double aspectRatio = 0.72;
    static constexpr double outlineWidth = 1;

    struct Values {
        catalog::Book book;
        std::int64_t index = 0;  // a page number, or a position in the page map
        catalog::ReadingTypography typography;
        double maxPixel = 0;  // the decoded image's longer side, in pixels
        PageMap pageMap;

        friend bool operator==(const Values&, const Values&) = default;
    };

    // Loads run on `main`, the executor of the thread that owns the view.
    PagePreview(PagePreviewSource source, Executor& main);
    ~PagePreview();
    PagePreview(const PagePreview&) = delete;
    PagePreview& operator=(const PagePreview&) = delete;

    // New values from the parent. A new key drops the image of the old one and, on screen,
    // cancels its load and starts another.
    void update(Values values);
    // The load runs while the view is on screen; leaving the screen cancels it.
    void setOnScreen(bool onScreen);

    const Values& values() const { return values_; }
    std::int64_t pageIndex() const { return mappedPageIndex(values_.index, values_.pageMap); }
    PreviewKey key() const;
    // What the view draws over the blank page: the cached image of the key, else the last image
    // the load brought; nothing keeps the blank page.
    std::optional<Image> image() const;
    bool isLoading() const { return load_.isValid() && !load_.isDone(); }

    // Called on the main thread when a load brings an image.
    void setImageChanged(std::function<void()> changed);

private:
    struct Shared {
        std::optional<Image> image;
        std::function<void()> changed;
    };
    static Task<void> load(std::shared_ptr<Shared> shared, PagePreviewSource source, Values values);
    void restart();

    PagePreviewSource source_;
    Executor& main_;
    Values values_;
    bool onScreen_ = false;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    TaskHandle<void> load_;
};

}  // namespace quillary::reader

template <>
struct std::hash<quillary::reader::PreviewKey> {
    std::size_t operator()(const quillary::reader::PreviewKey& key) const noexcept;
};
