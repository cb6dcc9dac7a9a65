#pragma once

// Decoded book covers for the library views (the cover view and the cover gallery): one
// process-wide cache of text keys to images, bounded by the images' memory, least recently used
// going first. Nothing is written to disk; memory pressure empties it (page_preview_cache.h).

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/uuid.h"
#include "platform/image/image.h"

namespace quillary::document_import {

class CoverImages {
public:
    // The shared cache's limit on the summed cost of its entries: 48 MiB.
    static constexpr std::int64_t costLimit = 50'331'648;

    // One decoded cover, fixed at creation.
    class Entry {
    public:
        explicit Entry(Image image) : image(std::move(image)) {}
        const Image image;
    };

    // A cost-limited cache of entries by text key. Adding an entry that takes the summed cost
    // over the limit evicts the least recently used entries (a lookup that finds an entry counts
    // as a use) until the sum is within the limit again; an entry costlier than the whole limit
    // is evicted at once, so the sum never stays above it. Replacing a key's entry replaces its
    // cost too. Safe on any thread.
    class Cache {
    public:
        explicit Cache(std::int64_t costLimit);
        Cache(const Cache&) = delete;
        Cache& operator=(const Cache&) = delete;

        // The entry under `key`, now the most recently used; nullptr when there is none.
        std::shared_ptr<const Entry> object(const std::string& key);
        // Keeps `entry` under `key` at `cost` (a negative cost counts as 0), then evicts.
        void setObject(const std::string& key, std::shared_ptr<const Entry> entry, std::int64_t cost);
        void removeObject(const std::string& key);
        void removeAllObjects();

        std::int64_t totalCost() const;
        std::size_t count() const;
        std::int64_t limit() const { return costLimit_; }

    private:
        struct Slot {
            std::string key;
            std::shared_ptr<const Entry> entry;
            std::int64_t cost = 0;
        };
        void evictOverLimit();

        mutable std::mutex mutex_;
        const std::int64_t costLimit_;
        std::list<Slot> order_;  // least recently used first
        std::unordered_map<std::string, std::list<Slot>::iterator> slots_;
        std::int64_t totalCost_ = 0;
    };

    // The process-wide cache, made on first use with costLimit.
    static Cache& cache();

    // "<book UUID in upper case>-<generation>-<size cut toward zero>", e.g. "…-3-720" for
    // generation 3 and 720.0. The generation is the caller's.
    static std::string cacheKey(const UUID& bookID, std::int64_t generation, double maxPixelSize);

    // What an image costs in the caches: bytes per row × height.
    static std::int64_t cost(const Image& image);
};

// A pixel size as an integer: cut toward zero; NaN gives 0 and sizes beyond the integer range
// the nearest end of it (callers pass view sizes, which are never that large).
std::int64_t cutPixelSize(double size);

}  // namespace quillary::document_import
