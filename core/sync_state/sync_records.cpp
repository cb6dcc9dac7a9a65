#include "core/sync_state/sync_records.h"

#include <algorithm>

#include "base/json.h"
#include "core/sync_state/sync_field_values.h"

namespace quillary::catalog {

namespace {

void raise(VersionVector& vector, const SyncClock& clock) {
    auto [entry, inserted] = vector.try_emplace(clock.device, clock.counter);
    if (!inserted) entry->second = std::max(entry->second, clock.counter);
}

}  // namespace

VersionVector SyncValue::versionVector() const {
    VersionVector vector = history.value_or(VersionVector());
    raise(vector, clock);
    if (predecessor) raise(vector, *predecessor);
    return vector;
}

bool SyncValue::dominates(const SyncValue& other) const {
    const VersionVector mine = versionVector();
    for (const auto& [device, counter] : other.versionVector()) {
        if (counter <= 0) continue;
        auto entry = mine.find(device);
        if (entry == mine.end() || entry->second < counter) return false;
    }
    return true;
}

SyncDocument SyncDocument::create(std::string id) {
    SyncDocument document;
    document.id = std::move(id);
    return document;
}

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

SyncClock Codec<SyncClock, void>::decode(const Json& value) {
    requireObject(value);
    SyncClock clock;
    clock.counter = required<std::int64_t>(value, "counter");
    clock.device = required<std::string>(value, "device");
    return clock;
}

Json Codec<SyncClock, void>::encode(const SyncClock& value) {
    Json object = Json::object();
    object["counter"] = value.counter;
    object["device"] = value.device;
    return object;
}

SyncValue Codec<SyncValue, void>::decode(const Json& value) {
    requireObject(value);
    SyncValue result;
    result.data = required<Bytes>(value, "data");
    result.clock = required<SyncClock>(value, "clock");
    result.predecessor = optional<SyncClock>(value, "predecessor");
    result.history = optional<VersionVector>(value, "history");
    return result;
}

Json Codec<SyncValue, void>::encode(const SyncValue& value) {
    Json object = Json::object();
    object["data"] = json::encode(value.data);
    object["clock"] = json::encode(value.clock);
    putOptional(object, "predecessor", value.predecessor);
    putOptional(object, "history", value.history);
    return object;
}

SyncConflict Codec<SyncConflict, void>::decode(const Json& value) {
    requireObject(value);
    SyncConflict conflict;
    conflict.record = required<std::string>(value, "record");
    conflict.field = required<std::string>(value, "field");
    conflict.candidate = required<SyncValue>(value, "candidate");
    return conflict;
}

Json Codec<SyncConflict, void>::encode(const SyncConflict& value) {
    Json object = Json::object();
    object["record"] = value.record;
    object["field"] = value.field;
    object["candidate"] = json::encode(value.candidate);
    return object;
}

SyncDocument Codec<SyncDocument, void>::decode(const Json& value) {
    requireObject(value);
    SyncDocument document;
    document.version = required<std::int64_t>(value, "version");
    document.id = required<std::string>(value, "id");
    document.fields = required<std::map<std::string, SyncValue>>(value, "fields");
    document.tombstone = optional<SyncClock>(value, "tombstone");
    return document;
}

Json Codec<SyncDocument, void>::encode(const SyncDocument& value) {
    Json object = Json::object();
    object["version"] = value.version;
    object["id"] = value.id;
    object["fields"] = json::encode(value.fields);
    putOptional(object, "tombstone", value.tombstone);
    return object;
}

SyncAssetChunk Codec<SyncAssetChunk, void>::decode(const Json& value) {
    requireObject(value);
    SyncAssetChunk chunk;
    chunk.digest = required<std::string>(value, "digest");
    chunk.size = required<std::int64_t>(value, "size");
    return chunk;
}

Json Codec<SyncAssetChunk, void>::encode(const SyncAssetChunk& value) {
    Json object = Json::object();
    object["digest"] = value.digest;
    object["size"] = value.size;
    return object;
}

SyncAsset Codec<SyncAsset, void>::decode(const Json& value) {
    requireObject(value);
    SyncAsset asset;
    asset.digest = required<std::string>(value, "digest");
    asset.size = required<std::int64_t>(value, "size");
    asset.format = required<catalog::BookFormat>(value, "format");
    asset.chunks = required<std::vector<SyncAssetChunk>>(value, "chunks");
    return asset;
}

Json Codec<SyncAsset, void>::encode(const SyncAsset& value) {
    Json object = Json::object();
    object["digest"] = value.digest;
    object["size"] = value.size;
    object["format"] = json::encode(value.format);
    object["chunks"] = json::encode(value.chunks);
    return object;
}

SyncLocator Codec<SyncLocator, void>::decode(const Json& value) {
    requireObject(value);
    SyncLocator locator;
    locator.page = optional<std::int64_t>(value, "page");
    locator.path = optional<std::string>(value, "path");
    locator.textOffset = optional<std::int64_t>(value, "textOffset");
    locator.chapterIndex = optional<std::int64_t>(value, "chapterIndex");
    return locator;
}

Json Codec<SyncLocator, void>::encode(const SyncLocator& value) {
    Json object = Json::object();
    putOptional(object, "page", value.page);
    putOptional(object, "path", value.path);
    putOptional(object, "textOffset", value.textOffset);
    putOptional(object, "chapterIndex", value.chapterIndex);
    return object;
}

}  // namespace quillary::json
