#include "app/reader/common/page_preview.h"

#include <utility>

#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/document_import/previews/page_preview_cache.h"
#include "base/async/cancellation.h"

namespace quillary::reader {

using document_import::ImageDecoding;
using document_import::PagePreviewCache;
using document_import::PreviewIdentity;

std::int64_t mappedPageIndex(std::int64_t index, const PageMap& pageMap) {
    if (pageMap && index >= 0 && index < static_cast<std::int64_t>(pageMap->size())) {
        return (*pageMap)[static_cast<std::size_t>(index)];
    }
    return index;
}

PreviewIdentity thumbnailIdentity(const catalog::Book& book, std::int64_t pageIndex,
                                  const catalog::ReadingTypography& typography) {
    PreviewIdentity identity{book.id, pageIndex, typography, std::nullopt};
    if (book.webPages && pageIndex >= 0 && pageIndex < static_cast<std::int64_t>(book.webPages->size())) {
        identity.location = (*book.webPages)[static_cast<std::size_t>(pageIndex)];
    }
    return identity;
}

PagePreviewSource workerPagePreviews(document_import::LibraryFileWorker& worker) {
    return [&worker](catalog::Book book, std::int64_t page) { return worker.pagePreview(std::move(book), page); };
}

PagePreview::PagePreview(PagePreviewSource source, Executor& main) : source_(std::move(source)), main_(main) {}

PagePreview::~PagePreview() {
    load_.cancel();
    shared_->changed = nullptr;
}

PreviewKey PagePreview::key() const {
    return {thumbnailIdentity(values_.book, pageIndex(), values_.typography), values_.maxPixel};
}

void PagePreview::update(Values values) {
    const PreviewKey before = key();
    values_ = std::move(values);
    if (key() == before) return;
    // The image of another page must not stand in for this one, even while it loads.
    shared_->image.reset();
    if (onScreen_) restart();
}

void PagePreview::setOnScreen(bool onScreen) {
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    if (onScreen_) {
        restart();
    } else {
        load_.cancel();
        load_ = {};
    }
}

std::optional<Image> PagePreview::image() const {
    const PreviewKey current = key();
    if (std::optional<Image> cached = PagePreviewCache::shared()->image(current.identity, current.maxPixel)) {
        return cached;
    }
    return shared_->image;
}

void PagePreview::setImageChanged(std::function<void()> changed) { shared_->changed = std::move(changed); }

void PagePreview::restart() {
    load_.cancel();
    load_ = spawn(main_, load(shared_, source_, values_));
}

Task<void> PagePreview::load(std::shared_ptr<Shared> shared, PagePreviewSource source, Values values) {
    const std::int64_t page = mappedPageIndex(values.index, values.pageMap);
    const PreviewIdentity identity = thumbnailIdentity(values.book, page, values.typography);
    const double maxPixel = values.maxPixel;
    if (PagePreviewCache::shared()->image(identity, maxPixel)) co_return;

    std::optional<Bytes> data = PagePreviewCache::shared()->data(identity);
    if (!data) {
        // The worker renders web pages in the typography of the view, not the book's stored one.
        catalog::Book book = values.book;
        book.typography = values.typography;
        Task<std::optional<Bytes>> request = source(std::move(book), page);
        data = co_await std::move(request);
        if (!data) co_return;
    }
    if (isCancelled()) co_return;

    auto encoded = std::make_shared<const Bytes>(std::move(*data));
    // Named, not temporaries in the await: GCC 12 mishandles those.
    std::function<std::optional<Image>()> work = [encoded, maxPixel] {
        return ImageDecoding::thumbnail(*encoded, maxPixel);
    };
    Task<std::optional<Image>> decoding = ImageDecoding::decode(std::move(work));
    std::optional<Image> image = co_await std::move(decoding);
    if (!image || isCancelled()) co_return;

    PagePreviewCache::shared()->store(*encoded, *image, identity, maxPixel);
    shared->image = std::move(image);
    if (shared->changed) shared->changed();
}

}  // namespace quillary::reader

std::size_t std::hash<quillary::reader::PreviewKey>::operator()(
    const quillary::reader::PreviewKey& key) const noexcept {
    std::size_t seed = std::hash<quillary::document_import::PreviewIdentity>()(key.identity);
    // Sizes that compare equal hash alike: -0 is 0.
    seed ^=
        std::hash<double>()(key.maxPixel == 0 ? 0.0 : key.maxPixel) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    return seed;
}
