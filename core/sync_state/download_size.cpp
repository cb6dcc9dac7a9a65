#include "core/sync_state/download_size.h"

#include <limits>

#include "base/json_fields.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::catalog {
namespace {

// The size of a SyncAsset, read without decoding its chunk list.
struct AssetSize {
    std::int64_t size = 0;
};

}  // namespace
}  // namespace quillary::catalog

namespace quillary::json {
constexpr auto assetSizeFields = fields(field::required("size", &catalog::AssetSize::size));
template <>
struct Codec<catalog::AssetSize, void> : FieldListCodec<assetSizeFields> {};
}  // namespace quillary::json

namespace quillary::catalog {
namespace {

const SyncDocument* bookDocument(const LibrarySyncState& state, const UUID& bookID) {
    auto entry = state.documents.find("book." + bookID.uuidString());
    return entry == state.documents.end() ? nullptr : &entry->second;
}

// A live document's asset size when it is above 0.
std::optional<std::int64_t> usableSize(const SyncDocument* document) {
    if (!document || document->tombstone) return std::nullopt;
    auto asset = document->decodedField<AssetSize>("asset");
    if (!asset || asset->size <= 0) return std::nullopt;
    return asset->size;
}

}  // namespace

std::optional<std::int64_t> LibrarySyncState::assetSize(const UUID& bookID) const {
    return usableSize(bookDocument(*this, bookID));
}

DownloadSizeStamp LibrarySyncState::downloadSizeStamp(std::span<const UUID> bookIDs) const {
    DownloadSizeStamp stamp;
    for (const UUID& bookID : bookIDs) {
        DownloadSizeStamp::Mark mark;
        if (const SyncDocument* document = bookDocument(*this, bookID)) {
            if (const SyncValue* asset = document->value("asset")) mark.asset = asset->clock;
            mark.deleted = document->tombstone.has_value();
        }
        stamp.marks.insert_or_assign(bookID, std::move(mark));
    }
    return stamp;
}

DownloadSize LibrarySyncState::downloadSize(std::span<const UUID> bookIDs) const {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    DownloadSize total;
    for (const UUID& bookID : bookIDs) {
        auto size = usableSize(bookDocument(*this, bookID));
        if (!size) {
            total.unknownCount += 1;
            continue;
        }
        // Sizes come from other devices: the sum holds at the largest value instead of wrapping.
        total.bytes = *size > largest - total.bytes ? largest : total.bytes + *size;
    }
    return total;
}

}  // namespace quillary::catalog
