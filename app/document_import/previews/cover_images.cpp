/*
 * Holds cover images in memory up to a cost limit and drops the least recently used first. A list
 * keeps the slots from oldest to newest use, and a map finds a key's slot in it. List, map and
 * running total change together under one mutex.
 */
#include "app/document_import/previews/cover_images.h"

#include <vips/vips.h>

#include <cmath>
#include <limits>

namespace quillary::document_import {

// Cuts toward zero, so 360.9 gives 360 and -0.5 gives 0; out-of-range sizes are clamped because
// casting them would be undefined.
std::int64_t cutPixelSize(double size) {
    if (std::isnan(size)) return 0;
    // 2^63 is the first double past the range; everything below it converts exactly after trunc.
    constexpr double beyond = 9'223'372'036'854'775'808.0;
    if (size >= beyond) return std::numeric_limits<std::int64_t>::max();
    // Strictly less, since -2^63 itself still fits.
    if (size < -beyond) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(size));
}

CoverImages::Cache::Cache(std::int64_t costLimit) : costLimit_(costLimit) {}

std::shared_ptr<const CoverImages::Entry> CoverImages::Cache::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = slots_.find(key);
    if (found == slots_.end()) return nullptr;
    // Splicing relinks the node without copying it, so the iterator held in the map stays valid.
    order_.splice(order_.end(), order_, found->second);
    return found->second->entry;
}

void CoverImages::Cache::setObject(const std::string& key, std::shared_ptr<const Entry> entry, std::int64_t cost) {
    if (cost < 0) cost = 0;
    std::lock_guard lock(mutex_);
    auto found = slots_.find(key);
    if (found != slots_.end()) {
        // Must run before the old cost is overwritten: replacing 300 with 500 adds 200.
        totalCost_ += cost - found->second->cost;
        found->second->entry = std::move(entry);
        found->second->cost = cost;
        order_.splice(order_.end(), order_, found->second);
    } else {
        order_.push_back(Slot{key, std::move(entry), cost});
        slots_.emplace(key, std::prev(order_.end()));
        totalCost_ += cost;
    }
    evictOverLimit();
}

// Call with `mutex_` held. An entry dearer than the whole limit empties the cache, itself
// included: with limit 100, adding 120 to 30 drops both.
void CoverImages::Cache::evictOverLimit() {
    while (totalCost_ > costLimit_ && !order_.empty()) {
        totalCost_ -= order_.front().cost;
        // The key is read from the front slot, so the map entry goes before the slot does.
        slots_.erase(order_.front().key);
        order_.pop_front();
    }
}

void CoverImages::Cache::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = slots_.find(key);
    if (found == slots_.end()) return;
    totalCost_ -= found->second->cost;
    order_.erase(found->second);
    slots_.erase(found);
}

void CoverImages::Cache::removeAllObjects() {
    std::lock_guard lock(mutex_);
    order_.clear();
    slots_.clear();
    totalCost_ = 0;
}

std::int64_t CoverImages::Cache::totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
}

std::size_t CoverImages::Cache::count() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

CoverImages::Cache& CoverImages::cache() {
    static Cache shared(costLimit);
    return shared;
}

// Sizes 360.2 and 360.9 share a key; a new generation misses the older entry, which stays until
// evicted or removed.
std::string CoverImages::cacheKey(const UUID& bookID, std::int64_t generation, double maxPixelSize) {
    return bookID.uuidString() + "-" + std::to_string(generation) + "-" + std::to_string(cutPixelSize(maxPixelSize));
}

std::int64_t CoverImages::cost(const Image& image) {
    _VipsImage* pixels = image.vipsImage();
    if (!pixels) return 0;
    // Widened before multiplying to avoid int overflow; 900 by 1200 pixels at 3 bytes each cost
    // 2700 * 1200 = 3,240,000.
    return static_cast<std::int64_t>(VIPS_IMAGE_SIZEOF_LINE(pixels)) * vips_image_get_height(pixels);
}

}  // namespace quillary::document_import
