/*
 * Implements the version arithmetic of synced field values, the typed reads of document fields,
 * and the hashing and JSON codecs of the sync records. A value's version vector is rebuilt on
 * demand from its stored history, clock and predecessor; comparing two such vectors tells whether
 * one write had already seen the other. Merging also needs a total order, which comes from the
 * clocks and, on a tie, from the canonical JSON that the codecs at the end produce. The functions
 * share no mutable state and need no order of calls.
 */
#include "core/sync_state/sync_records.h"

#include <algorithm>

#include "base/cow_containers_json.h"
#include "base/json_fields.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::catalog {

namespace {

// Only ever increases an entry: try_emplace leaves an existing counter alone, and the maximum then
// keeps the larger one. The order in which clocks are raised therefore does not matter.
void raise(VersionVector& vector, const SyncClock& clock) {
    auto [entry, inserted] = vector.try_emplace(clock.device, clock.counter);
    if (!inserted) entry->second = std::max(entry->second, clock.counter);
}

}  // namespace

// With history {A:3}, clock B:5 and predecessor A:4 the result is {A:4, B:5}. A value without a
// history starts from an empty vector, so its clock and predecessor alone describe it.
VersionVector SyncValue::versionVector() const {
    VersionVector vector = history.value_or(VersionVector());
    raise(vector, clock);
    if (predecessor) raise(vector, *predecessor);
    return vector;
}

// True when each positive counter of the other vector is reached here: {A:4, B:5} covers {A:4},
// but not {A:4, C:1}, because C is missing. Equal vectors cover each other, so a true result does
// not mean strictly newer.
bool SyncValue::dominates(const SyncValue& other) const {
    const VersionVector mine = versionVector();
    for (const auto& [device, counter] : other.versionVector()) {
        // A counter of zero or less stands for no write, so a device missing from this vector
        // still covers it.
        if (counter <= 0) continue;
        auto entry = mine.find(device);
        if (entry == mine.end() || entry->second < counter) return false;
    }
    return true;
}

std::strong_ordering mergeOrder(const SyncValue& a, const SyncValue& b) {
    if (auto order = a.clock <=> b.clock; order != 0) return order;
    // Settles identical values without encoding either one.
    if (a == b) return std::strong_ordering::equal;
    // Rare (a clock names one write), so the bytes are made only here. std::string compares its
    // characters as unsigned bytes.
    const int compared = json::writeCanonical(json::encode(a)).compare(json::writeCanonical(json::encode(b)));
    return compared < 0 ? std::strong_ordering::less
                        : (compared > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

SyncDocument SyncDocument::create(std::string id) {
    SyncDocument document;
    document.id = std::move(id);
    return document;
}

// The pointer refers into the document's own fields, so it must not be kept past a change to them
// or the end of the document.
const SyncValue* SyncDocument::value(const std::string& field) const {
    auto entry = fields.find(field);
    return entry == fields.end() ? nullptr : &entry->second;
}

const std::set<std::string>& conflictExemptFields() {
    static const std::set<std::string> fields = {"asset", "coverThumbnail", "cover", "measuredPageCount"};
    return fields;
}

const std::set<std::string>& bookFileFields() {
    static const std::set<std::string> fields = {"asset", "coverThumbnail", "cover"};
    return fields;
}

// These match the extern template declarations in the header; a type listed there without its line
// here fails to link.
template std::optional<bool> SyncDocument::decodedField<bool>(const std::string&) const;
template std::optional<double> SyncDocument::decodedField<double>(const std::string&) const;
template std::optional<std::int64_t> SyncDocument::decodedField<std::int64_t>(const std::string&) const;
template std::optional<std::string> SyncDocument::decodedField<std::string>(const std::string&) const;
template std::optional<Date> SyncDocument::decodedField<Date>(const std::string&) const;
template std::optional<Bytes> SyncDocument::decodedField<Bytes>(const std::string&) const;
template std::optional<std::vector<std::string>> SyncDocument::decodedField<std::vector<std::string>>(
    const std::string&) const;
template std::optional<SyncAssetChunk> SyncDocument::decodedField<SyncAssetChunk>(const std::string&) const;
template std::optional<SyncAsset> SyncDocument::decodedField<SyncAsset>(const std::string&) const;
template std::optional<SyncLocator> SyncDocument::decodedField<SyncLocator>(const std::string&) const;

}  // namespace quillary::catalog

namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

// Absent and present values hash apart, also when the present value hashes to 0.
template <class T>
std::size_t combineOptional(std::size_t seed, const std::optional<T>& value) {
    seed = combine(seed, value ? 1 : 0);
    return value ? combine(seed, std::hash<T>()(*value)) : seed;
}

}  // namespace

// The seed passes through the members in a fixed order, so the same number as a page or as a text
// offset enters at a different step. Equal locators hash equally because only members that
// equality compares take part.
std::size_t std::hash<quillary::catalog::SyncLocator>::operator()(
    const quillary::catalog::SyncLocator& value) const noexcept {
    std::size_t seed = combineOptional(0, value.page);
    seed = combineOptional(seed, value.path);
    seed = combineOptional(seed, value.textOffset);
    return combineOptional(seed, value.chapterIndex);
}

namespace quillary::json {

using catalog::SyncAsset;
using catalog::SyncAssetChunk;
using catalog::SyncClock;
using catalog::SyncConflict;
using catalog::SyncDocument;
using catalog::SyncLocator;
using catalog::SyncValue;
using catalog::VersionVector;

constexpr auto syncClockFields =
    fields(field::required("counter", &SyncClock::counter), field::required("device", &SyncClock::device));
QUILLARY_JSON_FIELD_CODEC(SyncClock, syncClockFields)

constexpr auto syncValueFields =
    fields(field::required("data", &SyncValue::data), field::required("clock", &SyncValue::clock),
           field::optional("predecessor", &SyncValue::predecessor), field::optional("history", &SyncValue::history));
// mergeOrder breaks ties on this encoding, so changing a key or what is written can make devices
// with different builds keep different values.
QUILLARY_JSON_FIELD_CODEC(SyncValue, syncValueFields)

constexpr auto syncConflictFields =
    fields(field::required("record", &SyncConflict::record), field::required("field", &SyncConflict::field),
           field::required("candidate", &SyncConflict::candidate));
QUILLARY_JSON_FIELD_CODEC(SyncConflict, syncConflictFields)

constexpr auto syncDocumentFields =
    fields(field::required("version", &SyncDocument::version), field::required("id", &SyncDocument::id),
           field::required("fields", &SyncDocument::fields), field::optional("tombstone", &SyncDocument::tombstone));
// A missing tombstone reads as a live document.
QUILLARY_JSON_FIELD_CODEC(SyncDocument, syncDocumentFields)

constexpr auto syncAssetChunkFields =
    fields(field::required("digest", &SyncAssetChunk::digest), field::required("size", &SyncAssetChunk::size));
QUILLARY_JSON_FIELD_CODEC(SyncAssetChunk, syncAssetChunkFields)

constexpr auto syncAssetFields =
    fields(field::required("digest", &SyncAsset::digest), field::required("size", &SyncAsset::size),
           field::required("format", &SyncAsset::format), field::required("chunks", &SyncAsset::chunks));
QUILLARY_JSON_FIELD_CODEC(SyncAsset, syncAssetFields)

constexpr auto syncLocatorFields =
    fields(field::optional("page", &SyncLocator::page), field::optional("path", &SyncLocator::path),
           field::optional("textOffset", &SyncLocator::textOffset),
           field::optional("chapterIndex", &SyncLocator::chapterIndex));
// No key is required, so an empty object decodes to a locator with every member absent.
QUILLARY_JSON_FIELD_CODEC(SyncLocator, syncLocatorFields)

}  // namespace quillary::json
