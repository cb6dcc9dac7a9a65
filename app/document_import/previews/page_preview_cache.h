#pragma once

// The in-memory cache of page previews of the books that a reader shows: the encoded preview of
// each page (the PNG bytes that stored previews hold too) and the images decoded from them at the
// sizes asked for. One process-wide instance, used on the main thread only (no locks); two
// budgets with high and low marks bound it, and memory pressure empties it together with the
// cover cache (cover_images.h). Nothing is written to disk.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/document_import/previews/preview_identity.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "platform/image/image.h"

namespace quillary::document_import {

// The decoded image of one page at one size: the largest pixel size it was made for, cut to an
// integer toward zero (cutPixelSize).
struct ImageKey {
    PreviewIdentity identity;
    std::int64_t maxPixel = 0;

    friend bool operator==(const ImageKey&, const ImageKey&) = default;
};

struct ImageKeyHash {
    std::size_t operator()(const ImageKey& key) const noexcept;
};

class PagePreviewCache {
public:
    // Encoded bytes: trimmed to the low mark once over the high mark (256 and 192 MiB).
    static constexpr std::int64_t dataHighMark = 268'435'456;
    static constexpr std::int64_t dataLowMark = 201'326'592;
    // Decoded images, charged bytes per row × height (96 and 72 MiB).
    static constexpr std::int64_t imageHighMark = 100'663'296;
    static constexpr std::int64_t imageLowMark = 75'497'472;

    struct Budgets {
        std::int64_t dataHigh = dataHighMark;
        std::int64_t dataLow = dataLowMark;
        std::int64_t imageHigh = imageHighMark;
        std::int64_t imageLow = imageLowMark;
    };

    PagePreviewCache() = default;
    // Other marks, for tests that trim without hundreds of mebibytes.
    explicit PagePreviewCache(Budgets budgets) : budgets_(budgets) {}

    // A reader begins to show the book.
    void openBook(const UUID& bookID);
    // A reader stops showing the book; the last one drops the book's entries.
    void closeBook(const UUID& bookID);

    // The cached image of the page at the size (cut toward zero), now the most recently used;
    // a miss leaves the use clock alone.
    std::optional<Image> image(const PreviewIdentity& identity, double maxPixelSize);
    // The cached preview bytes of the page, likewise.
    std::optional<Bytes> data(const PreviewIdentity& identity);
    // Keeps the bytes and the image decoded from them, when a reader shows the book (otherwise
    // nothing changes, the clock included). A replaced entry's size leaves its total; then each
    // budget over its high mark is trimmed, least recently used first, to its low mark.
    void store(Bytes bytes, Image image, const PreviewIdentity& identity, double maxPixelSize);
    // Drops every entry of the book.
    void removeBook(const UUID& bookID);

    // What memory pressure does: both dictionaries emptied and their totals 0; the clock and the
    // open books stay.
    void empty();

    // Arranges, once per process, that memory warnings of the medium and critical levels (GIO's
    // GMemoryMonitor, on the main context) empty the shared cache and the cover cache. Later calls
    // do nothing. shared() calls it when it makes the instance.
    static void installMemoryPressureHandler();
    // The handler: a GMemoryMonitorWarningLevel below medium is ignored; otherwise the shared
    // instance (when made) and CoverImages::cache() are emptied. Main thread.
    static void handleMemoryWarning(int level);

    // The cache in the process-wide slot, made on first use.
    static std::shared_ptr<PagePreviewCache> shared();
    // Puts another cache into the slot (tests start from an empty one).
    static void installShared(std::shared_ptr<PagePreviewCache> cache);

    // Observations.
    std::int64_t clock() const { return clock_; }
    std::int64_t dataCost() const { return dataCost_; }
    std::int64_t imageCost() const { return imageCost_; }
    std::size_t dataCount() const { return data_.size(); }
    std::size_t imageCount() const { return images_.size(); }
    // The use stamps of entries; nothing when absent.
    std::optional<std::int64_t> dataUse(const PreviewIdentity& identity) const;
    std::optional<std::int64_t> imageUse(const PreviewIdentity& identity, double maxPixelSize) const;
    // How many readers show the book (0 when none).
    std::int64_t openCount(const UUID& bookID) const;
    // Visits every entry's size (bytes, or bytes per row × height); for checks that the totals hold.
    void forEachCost(const std::function<void(bool isImage, std::int64_t cost)>& visit) const;

private:
    struct DataEntry {
        Bytes bytes;
        std::int64_t use = 0;
    };
    struct ImageEntry {
        Image image;
        std::int64_t cost = 0;
        std::int64_t use = 0;
    };
    void trim();

    Budgets budgets_;
    std::unordered_map<PreviewIdentity, DataEntry> data_;
    std::unordered_map<ImageKey, ImageEntry, ImageKeyHash> images_;
    std::int64_t dataCost_ = 0;
    std::int64_t imageCost_ = 0;
    std::int64_t clock_ = 0;
    std::unordered_map<UUID, std::int64_t> openBooks_;
};

}  // namespace quillary::document_import
