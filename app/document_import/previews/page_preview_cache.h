#pragma once

// The process-wide in-memory cache of page previews and covers. The library store only drops a
// book's entries from it; the cache of drawn previews fills the slot once it exists, and until
// then a stand-in that counts the drops holds it.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "base/uuid.h"

namespace quillary::document_import {

class PagePreviewCache {
public:
    virtual ~PagePreviewCache() = default;

    // Drops every cached preview image and preview data entry of the book.
    virtual void removeBook(const UUID& bookID) = 0;

    // The cache in the process-wide slot, made on first use.
    static std::shared_ptr<PagePreviewCache> shared();
    // Puts another cache into the slot.
    static void installShared(std::shared_ptr<PagePreviewCache> cache);
};

// Holds the slot until previews are drawn: it caches nothing and counts the drops per book.
class CountingPagePreviewCache final : public PagePreviewCache {
public:
    void removeBook(const UUID& bookID) override;
    std::size_t removals(const UUID& bookID) const;

private:
    mutable std::mutex mutex_;
    std::map<UUID, std::size_t> removals_;
};

}  // namespace quillary::document_import
