/*
 * Keeps encoded page previews and decoded images of open books in two maps, each with its own cost
 * total and budget, under one shared use clock. Storing fills both maps and then trims whichever
 * is past its high mark; a lookup that hits renews the stamp that decides what goes first. Open
 * counts decide whether a book's previews are kept, and its last close drops them. The shared
 * instance sits in a locked slot, and making it connects the system's memory warnings, which empty
 * it and the cover cache. The maps have no lock here, so their use has to stay on one thread.
 */
#include "app/document_import/previews/page_preview_cache.h"

#include <gio/gio.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/document_import/previews/cover_images.h"

namespace quillary::document_import {

namespace {

// The mutex guards the pointer only, not the contents of the cache it points to.
struct PreviewCacheSlot {
    std::mutex mutex;
    std::shared_ptr<PagePreviewCache> cache;
};

PreviewCacheSlot& previewCacheSlot() {
    static PreviewCacheSlot shared;
    return shared;
}

// Removes the least recently used entries of `entries` while `total` is above `lowMark`.
template <class Map>
void trimPreviewEntries(Map& entries, std::int64_t& total, std::int64_t lowMark,
                        std::int64_t (*costOf)(const typename Map::mapped_type&)) {
    // Sorts iterators rather than entries. This relies on a map whose erase leaves iterators to
    // other entries valid, as std::map and std::unordered_map do.
    std::vector<typename Map::iterator> byUse;
    byUse.reserve(entries.size());
    for (auto it = entries.begin(); it != entries.end(); ++it) byUse.push_back(it);
    std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) { return a->second.use < b->second.use; });
    for (auto it : byUse) {
        if (total <= lowMark) break;
        // The cost is read before the erase, which destroys the entry it comes from.
        total -= costOf(it->second);
        entries.erase(it);
    }
}

void previewMemoryWarning(GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer) {
    // The monitor may signal on another context; the caches belong to the main one.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            // The level travels inside the pointer value itself, so there is nothing to free, and
            // G_SOURCE_REMOVE makes the call run once.
            PagePreviewCache::handleMemoryWarning(GPOINTER_TO_INT(data));
            return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(static_cast<int>(level)));
}

}  // namespace

// Mixes the pixel size into the identity's hash, so that one preview kept at several sizes does
// not pile up under a single hash.
std::size_t ImageKeyHash::operator()(const ImageKey& key) const noexcept {
    std::size_t seed = std::hash<PreviewIdentity>()(key.identity);
    seed ^= std::hash<std::int64_t>()(key.maxPixel) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

void PagePreviewCache::openBook(const UUID& bookID) { ++openBooks_[bookID]; }

// Closes must match opens: after two opens the first close only lowers the count, and the second
// removes the entries. A close without an open removes the book's entries too.
void PagePreviewCache::closeBook(const UUID& bookID) {
    auto found = openBooks_.find(bookID);
    const std::int64_t count = found == openBooks_.end() ? 0 : found->second;
    if (count <= 1) {
        if (found != openBooks_.end()) openBooks_.erase(found);
        removeBook(bookID);
    } else {
        found->second = count - 1;
    }
}

std::int64_t PagePreviewCache::openCount(const UUID& bookID) const {
    auto found = openBooks_.find(bookID);
    return found == openBooks_.end() ? 0 : found->second;
}

// Reads the stamp without renewing it, unlike data(), so asking does not change what is evicted
// next.
std::optional<std::int64_t> PagePreviewCache::dataUse(const PreviewIdentity& identity) const {
    auto found = data_.find(identity);
    if (found == data_.end()) return std::nullopt;
    return found->second.use;
}

std::optional<std::int64_t> PagePreviewCache::imageUse(const PreviewIdentity& identity, double maxPixelSize) const {
    auto found = images_.find(ImageKey{identity, cutPixelSize(maxPixelSize)});
    if (found == images_.end()) return std::nullopt;
    return found->second.use;
}

// Sizes are cut to whole pixels in the key, so 200.2 and 200.7 find the same entry.
std::optional<Image> PagePreviewCache::image(const PreviewIdentity& identity, double maxPixelSize) {
    auto found = images_.find(ImageKey{identity, cutPixelSize(maxPixelSize)});
    if (found == images_.end()) return std::nullopt;
    // The clock only rises and serves both maps, so the new stamp is above every earlier one.
    found->second.use = ++clock_;
    return found->second.image;
}

std::optional<Bytes> PagePreviewCache::data(const PreviewIdentity& identity) {
    auto found = data_.find(identity);
    if (found == data_.end()) return std::nullopt;
    found->second.use = ++clock_;
    return found->second.bytes;
}

void PagePreviewCache::store(Bytes bytes, Image image, const PreviewIdentity& identity, double maxPixelSize) {
    // A preview that finishes after its book was closed is dropped; the close has already removed
    // the book's entries, and this one would be left behind.
    if (!openBooks_.contains(identity.bookID)) return;
    const std::int64_t stamp = ++clock_;

    // Taken before the bytes are moved into the entry below.
    const auto byteCount = static_cast<std::int64_t>(bytes.size());
    // Finds or adds the entry in one step and leaves an existing one untouched, so its old size
    // can still be read. Replacing 300 bytes with 500 then adds 200 to the total.
    auto [dataEntry, newData] = data_.try_emplace(identity);
    // A replaced entry's old size leaves the total, so the total stays the sum of the entries.
    dataCost_ += newData ? byteCount : byteCount - static_cast<std::int64_t>(dataEntry->second.bytes.size());
    dataEntry->second = DataEntry{std::move(bytes), stamp};

    // The cost is kept in the entry, so that removal later subtracts exactly what was added here.
    const std::int64_t imageBytes = CoverImages::cost(image);
    auto [imageEntry, newImage] = images_.try_emplace(ImageKey{identity, cutPixelSize(maxPixelSize)});
    imageCost_ += newImage ? imageBytes : imageBytes - imageEntry->second.cost;
    imageEntry->second = ImageEntry{std::move(image), imageBytes, stamp};

    trim();
}

// Trimming starts above the high mark but goes down to the low one, so the sort is not repeated at
// every store. An entry that alone costs more than the low mark is evicted as well, even when just
// stored.
void PagePreviewCache::trim() {
    if (dataCost_ > budgets_.dataHigh) {
        trimPreviewEntries(data_, dataCost_, budgets_.dataLow,
                           +[](const DataEntry& entry) { return static_cast<std::int64_t>(entry.bytes.size()); });
    }
    if (imageCost_ > budgets_.imageHigh) {
        trimPreviewEntries(images_, imageCost_, budgets_.imageLow, +[](const ImageEntry& entry) { return entry.cost; });
    }
}

// The totals are lowered inside the predicates, while each entry still exists, which keeps them
// equal to the sum of what remains.
void PagePreviewCache::removeBook(const UUID& bookID) {
    std::erase_if(data_, [&](const auto& item) {
        if (item.first.bookID != bookID) return false;
        dataCost_ -= static_cast<std::int64_t>(item.second.bytes.size());
        return true;
    });
    std::erase_if(images_, [&](const auto& item) {
        if (item.first.identity.bookID != bookID) return false;
        imageCost_ -= item.second.cost;
        return true;
    });
}

// Open counts and the clock stay, so books that are open can store previews again at once.
void PagePreviewCache::empty() {
    data_.clear();
    images_.clear();
    dataCost_ = 0;
    imageCost_ = 0;
}

void PagePreviewCache::forEachCost(const std::function<void(bool isImage, std::int64_t cost)>& visit) const {
    for (const auto& item : data_) visit(false, static_cast<std::int64_t>(item.second.bytes.size()));
    for (const auto& item : images_) visit(true, item.second.cost);
}

// The connection is made once per process and names no cache; the handler looks up the current one
// when a warning comes. Without a monitor nothing is connected, and later calls do not try again.
void PagePreviewCache::installMemoryPressureHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Kept for the life of the process, as is its signal connection.
        GMemoryMonitor* monitor = g_memory_monitor_dup_default();
        if (!monitor) return;
        g_signal_connect(monitor, "low-memory-warning", G_CALLBACK(previewMemoryWarning), nullptr);
    });
}

void PagePreviewCache::handleMemoryWarning(int level) {
    // Low warnings are ignored; medium and critical ones empty the caches.
    if (level < G_MEMORY_MONITOR_WARNING_LEVEL_MEDIUM) return;
    std::shared_ptr<PagePreviewCache> cache;
    {
        PreviewCacheSlot& slot = previewCacheSlot();
        std::lock_guard lock(slot.mutex);
        // The copied pointer keeps the cache alive after the lock is released, even if
        // installShared replaces it meanwhile.
        cache = slot.cache;
    }
    if (cache) cache->empty();
    // Runs even when no preview cache exists yet.
    CoverImages::cache().removeAllObjects();
}

std::shared_ptr<PagePreviewCache> PagePreviewCache::shared() {
    std::shared_ptr<PagePreviewCache> cache;
    bool made = false;
    {
        PreviewCacheSlot& slot = previewCacheSlot();
        std::lock_guard lock(slot.mutex);
        if (!slot.cache) {
            slot.cache = std::make_shared<PagePreviewCache>();
            made = true;
        }
        cache = slot.cache;
    }
    // Done after the lock is released, and only by the call that made the cache.
    if (made) installMemoryPressureHandler();
    return cache;
}

// Those who already hold the earlier cache keep it. Passing null empties the slot, and the next
// shared() makes a new cache.
void PagePreviewCache::installShared(std::shared_ptr<PagePreviewCache> cache) {
    PreviewCacheSlot& slot = previewCacheSlot();
    std::lock_guard lock(slot.mutex);
    slot.cache = std::move(cache);
}

}  // namespace quillary::document_import
