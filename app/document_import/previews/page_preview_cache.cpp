#include "app/document_import/previews/page_preview_cache.h"

namespace quillary::document_import {

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<PagePreviewCache> cache;
};

Slot& slot() {
    static Slot shared;
    return shared;
}

}  // namespace

std::shared_ptr<PagePreviewCache> PagePreviewCache::shared() {
    Slot& shared = slot();
    std::lock_guard lock(shared.mutex);
    if (!shared.cache) shared.cache = std::make_shared<CountingPagePreviewCache>();
    return shared.cache;
}

void PagePreviewCache::installShared(std::shared_ptr<PagePreviewCache> cache) {
    Slot& shared = slot();
    std::lock_guard lock(shared.mutex);
    shared.cache = std::move(cache);
}

void CountingPagePreviewCache::removeBook(const UUID& bookID) {
    std::lock_guard lock(mutex_);
    ++removals_[bookID];
}

std::size_t CountingPagePreviewCache::removals(const UUID& bookID) const {
    std::lock_guard lock(mutex_);
    auto found = removals_.find(bookID);
    return found == removals_.end() ? 0 : found->second;
}

}  // namespace quillary::document_import
