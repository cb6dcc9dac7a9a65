#pragma once

// The versioned documents that carry the catalog between devices, the records that describe a
// book's files in the cloud, and the device-independent reading position.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/cow_flat_map.h"
#include "base/cow_map.h"
#include "base/date.h"
#include "base/json_fwd.h"
#include "base/small_bytes.h"
#include "core/formats/book_format.h"
#include "core/sync_state/device_id.h"
#include "core/sync_state/version_vector.h"

namespace quillary::catalog {


// A Lamport clock: the writing device's counter and its device id. Ordered by counter, then by
// device text, so every two writes of the library have a definite order.
struct SyncClock {
    std::int64_t counter = 0;
    DeviceID device;

    friend bool operator==(const SyncClock&, const SyncClock&) = default;
    friend std::strong_ordering operator<=>(const SyncClock& a, const SyncClock& b) {
        if (auto order = a.counter <=> b.counter; order != 0) return order;
        int compared = a.device.compare(b.device);
        return compared < 0 ? std::strong_ordering::less
                            : (compared > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
};

// One field value of a document: the field's JSON bytes and the version of the write.
struct SyncValue {
    SmallBytes data;                       // canonical JSON (sorted keys), so equal values have equal bytes
    SyncClock clock;                       // the write that produced this value
    std::optional<SyncClock> predecessor;  // the value this write replaced on its device; absent for a first write
    std::optional<VersionVector> history;  // the stored version vector; absent in values written without one

    // history, raised by the clock and the predecessor.
    VersionVector versionVector() const;
    // This value's writer had seen everything `other` supersedes.
    bool dominates(const SyncValue& other) const;

    friend bool operator==(const SyncValue&, const SyncValue&) = default;
};

// The order in which merging keeps field values: the one ordered last is kept. The greater clock
// wins. Two different values of one clock (a forged write, or two devices under one id) are
// ordered by their canonical JSON (sorted keys, the form sync documents are written in), compared
// byte by byte as unsigned bytes: the greater bytes win. Every device orders any two values the
// same way, whichever of them it held first; equal only for equal values.
std::strong_ordering mergeOrder(const SyncValue& a, const SyncValue& b);

// The losing value of a concurrent edit, kept for review.
struct SyncConflict {
    std::string record;  // document id
    std::string field;
    SyncValue candidate;

    friend bool operator==(const SyncConflict&, const SyncConflict&) = default;
};

// One synced record: named field values and, once deleted, the clock of its deletion.
struct SyncDocument {
    static constexpr std::int64_t currentVersion = 1;

    using Fields = CowFlatMap<std::string, SyncValue>;

    std::int64_t version = currentVersion;
    std::string id;
    Fields fields;  // one sorted array; copies share it until one is changed
    std::optional<SyncClock> tombstone;  // a deleted document keeps its fields

    // The empty document of an id: version 1, no fields, no tombstone.
    static SyncDocument create(std::string id);

    bool isDeleted() const { return tombstone.has_value(); }
    const SyncValue* value(const std::string& field) const;

    // The field's value decoded as T; none when the field is missing or does not decode as T.
    // Common types are instantiated in this module; for others include "core/sync_state/sync_field_values.h".
    template <class T>
    std::optional<T> decodedField(const std::string& field) const;

    friend bool operator==(const SyncDocument&, const SyncDocument&) = default;
};

// One content-addressed piece of a file in the cloud (also a whole cover image).
struct SyncAssetChunk {
    std::string digest;  // SHA-256, 64 lower-case hexadecimal characters
    std::int64_t size = 0;

    friend bool operator==(const SyncAssetChunk&, const SyncAssetChunk&) = default;
};

// A book's file as stored in the cloud.
struct SyncAsset {
    static constexpr std::int64_t chunkSize = 16'777'216;

    std::string digest;  // of the whole file
    std::int64_t size = 0;
    BookFormat format = BookFormat::pdf;
    std::vector<SyncAssetChunk> chunks;  // in file order, all of chunkSize bytes but the last

    friend bool operator==(const SyncAsset&, const SyncAsset&) = default;
};

// A reading position that means the same on every device, whatever its page layout.
struct SyncLocator {
    std::optional<std::int64_t> page;          // a page index
    std::optional<std::string> path;           // chapter path of a web page
    std::optional<std::int64_t> textOffset;    // text offset of a web page
    std::optional<std::int64_t> chapterIndex;  // index among the book's distinct chapter paths

    friend bool operator==(const SyncLocator&, const SyncLocator&) = default;
};

// Fields whose concurrent edits record no conflict (the greater clock still decides).
const std::set<std::string>& conflictExemptFields();
// The fields of book documents that describe the book's files rather than catalog data.
const std::set<std::string>& bookFileFields();

extern template std::optional<bool> SyncDocument::decodedField<bool>(const std::string&) const;
extern template std::optional<double> SyncDocument::decodedField<double>(const std::string&) const;
extern template std::optional<std::int64_t> SyncDocument::decodedField<std::int64_t>(const std::string&) const;
extern template std::optional<std::string> SyncDocument::decodedField<std::string>(const std::string&) const;
extern template std::optional<Date> SyncDocument::decodedField<Date>(const std::string&) const;
extern template std::optional<Bytes> SyncDocument::decodedField<Bytes>(const std::string&) const;
extern template std::optional<std::vector<std::string>> SyncDocument::decodedField<std::vector<std::string>>(
    const std::string&) const;
extern template std::optional<SyncAssetChunk> SyncDocument::decodedField<SyncAssetChunk>(const std::string&) const;
extern template std::optional<SyncAsset> SyncDocument::decodedField<SyncAsset>(const std::string&) const;
extern template std::optional<SyncLocator> SyncDocument::decodedField<SyncLocator>(const std::string&) const;

}  // namespace quillary::catalog

template <>
struct std::hash<quillary::catalog::SyncLocator> {
    std::size_t operator()(const quillary::catalog::SyncLocator& value) const noexcept;
};

// Each record is an object whose keys are its field names; optional keys are left out when
// absent and read as absent when missing or null; a missing or mistyped required key fails.
namespace quillary::json {
template <>
struct Codec<catalog::SyncClock, void> {
    static catalog::SyncClock decode(const Json& value);
    static Json encode(const catalog::SyncClock& value);
};
template <>
struct Codec<catalog::SyncValue, void> {
    static catalog::SyncValue decode(const Json& value);
    static Json encode(const catalog::SyncValue& value);
};
template <>
struct Codec<catalog::SyncConflict, void> {
    static catalog::SyncConflict decode(const Json& value);
    static Json encode(const catalog::SyncConflict& value);
};
template <>
struct Codec<catalog::SyncDocument, void> {
    static catalog::SyncDocument decode(const Json& value);
    static Json encode(const catalog::SyncDocument& value);
};
template <>
struct Codec<catalog::SyncAssetChunk, void> {
    static catalog::SyncAssetChunk decode(const Json& value);
    static Json encode(const catalog::SyncAssetChunk& value);
};
template <>
struct Codec<catalog::SyncAsset, void> {
    static catalog::SyncAsset decode(const Json& value);
    static Json encode(const catalog::SyncAsset& value);
};
template <>
struct Codec<catalog::SyncLocator, void> {
    static catalog::SyncLocator decode(const Json& value);
    static Json encode(const catalog::SyncLocator& value);
};
}  // namespace quillary::json
