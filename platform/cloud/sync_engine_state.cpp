// The stored form of a sync engine's state: one JSON object of this version, read whole or not
// at all.

#include <set>

#include "base/json.h"
#include "base/json_fields.h"
#include "platform/cloud/sync_engine.h"

namespace quillary::json {

namespace {

// Turns a StateSerialization into compact JSON bytes and back. Reading runs from fromJSONBytes
// through the parser into Codec::decode, which hands each array to decodeDistinct and each entry
// to its own reader. Whatever fails on the way throws, and the state is built in a local value, so
// a caller gets a complete state or none. The encoder writes the keys that the decoder reads, so a
// key, a value's form or a rule changed on one side has to change on the other.
constexpr std::int64_t engineStateVersion = 1;

using cloud::PendingDatabaseChange;
using cloud::PendingRecordZoneChange;
using cloud::detail::SyncStateData;
using cloud::detail::ZoneSyncState;

[[noreturn]] void throwCorruptEngineState(const std::string& message) {
    throw Error(ErrorKind::dataCorrupted, message);
}

// The zone's id and its sync state share one flat object, so no key of the ZoneID codec may be
// "changeToken" or "needsFetch". decodeZoneState relies on this when it hands the whole object to
// that codec.
Json encodeZoneState(const ZoneSyncState& zone) {
    Json object = encode(zone.zoneID);
    putOptional(object, "changeToken", zone.changeToken);
    object["needsFetch"] = zone.needsFetch;
    return object;
}

ZoneSyncState decodeZoneState(const Json& value) {
    ZoneSyncState zone;
    zone.zoneID = decode<cloud::ZoneID>(value);
    zone.changeToken = optional<cloud::ChangeToken>(value, "changeToken");
    zone.needsFetch = required<bool>(value, "needsFetch");
    // The engine forgets a zone with nothing to remember.
    if (!zone.changeToken && !zone.needsFetch) throwCorruptEngineState("A zone entry without a token or a fetch due.");
    return zone;
}

Json encodeRecordChange(const PendingRecordZoneChange& change) {
    Json object = Json::object();
    object["change"] = change.kind == PendingRecordZoneChange::Kind::saveRecord ? "save" : "delete";
    Json id = encode(change.recordID);
    // The id's keys are laid beside "change" in the same object; an id key of that name would
    // overwrite the kind.
    for (auto& [key, value] : id.items()) object[key] = std::move(value);
    return object;
}

PendingRecordZoneChange decodeRecordChange(const Json& value) {
    std::string kind = required<std::string>(value, "change");
    PendingRecordZoneChange change;
    if (kind == "save") {
        change.kind = PendingRecordZoneChange::Kind::saveRecord;
    } else if (kind == "delete") {
        change.kind = PendingRecordZoneChange::Kind::deleteRecord;
    } else {
        // At most 32 bytes of the unknown word are quoted, which keeps the message short however
        // long the stored string is.
        throw Error(ErrorKind::dataCorrupted, "Unknown record change \"" + kind.substr(0, 32) + "\".", "change");
    }
    change.recordID = decode<cloud::RecordID>(value);
    return change;
}

// The entries of an array, each read by `read` and none twice.
template <class T, class Key, class Read, class KeyOf>
std::vector<T> decodeDistinct(const Json& object, std::string_view key, Read read, KeyOf keyOf) {
    // The vector keeps the stored order, which the engine's lists depend on; the set serves only
    // to find repeats.
    return requiredWith(object, key, [&](const Json& array) {
        requireArray(array);
        std::vector<T> entries;
        std::set<Key> seen;
        for (std::size_t index = 0; index < array.size(); ++index) {
            T entry = atIndex(index, [&] { return read(array[index]); });
            // What counts as a repeat depends on keyOf. Two zone entries with the same id clash
            // even if their tokens differ, while a save and a delete of one record are different
            // keys and both pass.
            if (!seen.insert(keyOf(entry)).second) {
                Error error(ErrorKind::dataCorrupted, "An entry repeated.");
                // This error arises outside atIndex, so the index is put on it here.
                error.prependIndex(index);
                throw error;
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    });
}

}  // namespace

cloud::StateSerialization Codec<cloud::StateSerialization>::decode(const Json& value) {
    requireObject(value);
    std::int64_t version = required<std::int64_t>(value, "version");
    // Checked before the other fields are read, so a state of version 2 fails with "Sync engine
    // state of version 2." and not with a complaint about some field.
    if (version != engineStateVersion) {
        throw Error(ErrorKind::dataCorrupted, "Sync engine state of version " + std::to_string(version) + ".",
                    "version");
    }
    SyncStateData data;
    data.user = optional<cloud::RecordID>(value, "user");
    data.databaseChangeToken = optional<cloud::ChangeToken>(value, "databaseChangeToken");
    data.zones = decodeDistinct<ZoneSyncState, cloud::ZoneID>(value, "zones", decodeZoneState,
                                                              [](const ZoneSyncState& zone) { return zone.zoneID; });
    // Each entry is stored as a bare zone id and wrapped again here, since saving a zone is the
    // only kind of database change.
    data.pendingDatabaseChanges = decodeDistinct<PendingDatabaseChange, PendingDatabaseChange>(
        value, "pendingZoneSaves",
        [](const Json& zone) { return PendingDatabaseChange::saveZone(json::decode<cloud::ZoneID>(zone)); },
        [](const PendingDatabaseChange& change) { return change; });
    data.pendingRecordZoneChanges = decodeDistinct<PendingRecordZoneChange, PendingRecordZoneChange>(
        value, "pendingRecordChanges", decodeRecordChange,
        [](const PendingRecordZoneChange& change) { return change; });
    return cloud::StateSerialization(std::move(data));
}

// The three arrays are written even when empty, because decode requires their keys; only the user
// and the database token may be absent.
Json Codec<cloud::StateSerialization>::encode(const cloud::StateSerialization& state) {
    const SyncStateData& data = state.data_;
    Json object = Json::object();
    object["version"] = engineStateVersion;
    putOptional(object, "user", data.user);
    putOptional(object, "databaseChangeToken", data.databaseChangeToken);
    Json zones = Json::array();
    for (const ZoneSyncState& zone : data.zones) zones.push_back(encodeZoneState(zone));
    object["zones"] = std::move(zones);
    Json zoneSaves = Json::array();
    for (const PendingDatabaseChange& change : data.pendingDatabaseChanges)
        zoneSaves.push_back(json::encode(change.zoneToSave));
    object["pendingZoneSaves"] = std::move(zoneSaves);
    Json recordChanges = Json::array();
    for (const PendingRecordZoneChange& change : data.pendingRecordZoneChanges) {
        recordChanges.push_back(encodeRecordChange(change));
    }
    object["pendingRecordChanges"] = std::move(recordChanges);
    return object;
}

}  // namespace quillary::json

namespace quillary::cloud {

Bytes StateSerialization::toJSONBytes() const { return toBytes(json::writeCompact(json::encode(*this))); }

StateSerialization StateSerialization::fromJSONBytes(ByteView bytes) {
    return json::decode<StateSerialization>(json::parse(asText(bytes)));
}

}  // namespace quillary::cloud
