/*
 * Checks cloud names and turns record identities into stored bytes and back, as a standalone
 * archive of a record's system fields and as JSON codecs for zone ids, record ids and change
 * tokens. One name check serves both forms, but failures differ: the archive writer throws
 * std::invalid_argument, the archive reader answers no record, and the codecs throw a JSON error.
 * The reader encodes its result again with the writer and compares bytes, so a change to the
 * writer's output makes archives stored earlier unreadable.
 */
#include "platform/cloud/records.h"

#include <stdexcept>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/utf8.h"

namespace quillary::cloud {

namespace {

// Both values go into the archive and must match on reading, so changing either one turns down
// what is already stored.
constexpr std::string_view systemFieldsFormat = "quillary.cloud.system-fields";
constexpr std::int64_t systemFieldsVersion = 1;

std::optional<std::string> archivedName(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    std::string text = value->get<std::string>();
    if (!isAcceptableName(text)) return std::nullopt;
    return text;
}

}  // namespace

bool isAcceptableName(std::string_view name) {
    // The limit counts bytes, not characters: 127 two-byte letters (254 bytes) pass, 128 (256
    // bytes) do not.
    if (name.empty() || name.size() > 255 || !utf8::isValid(name)) return false;
    // The unsigned type matters: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative, fall below 0x20 and get every non-ASCII name refused.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Throws for names the reader would refuse, before anything is written. The record's other fields
// are not part of the archive.
Bytes encodeSystemFields(const Record& record) {
    const RecordID& id = record.recordID;
    for (std::string_view name : {std::string_view(record.recordType), std::string_view(id.recordName),
                                  std::string_view(id.zoneID.zoneName), std::string_view(id.zoneID.ownerName)}) {
        if (!isAcceptableName(name)) throw std::invalid_argument("A record with an unacceptable type or name");
    }
    if (record.changeTag && !isAcceptableName(*record.changeTag))
        throw std::invalid_argument("A record with an unacceptable change tag");
    Json archive = Json::object();
    archive["format"] = systemFieldsFormat;
    archive["version"] = systemFieldsVersion;
    archive["recordType"] = record.recordType;
    archive["recordName"] = id.recordName;
    archive["zoneName"] = id.zoneID.zoneName;
    archive["ownerName"] = id.zoneID.ownerName;
    // Without a tag the key is left out, not written as null, which the reader would refuse.
    if (record.changeTag) archive["changeTag"] = *record.changeTag;
    return toBytes(json::writeCompact(archive));
}

std::optional<Record> Record::fromSystemFields(ByteView archive) {
    if (archive.empty() || archive.size() > maxSystemFieldsSize) return std::nullopt;
    std::string_view text = asText(archive);
    if (!utf8::isValid(text)) return std::nullopt;
    std::optional<Json> parsed = json::tryParse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& object = *parsed;
    const Json* format = json::member(object, "format");
    const Json* version = json::member(object, "version");
    if (!format || *format != systemFieldsFormat) return std::nullopt;
    // The type is tested before the value is fetched, so a string or a fraction is turned down and
    // not converted.
    if (!version || !version->is_number_integer() || version->get<std::int64_t>() != systemFieldsVersion)
        return std::nullopt;
    auto type = archivedName(object, "recordType");
    auto name = archivedName(object, "recordName");
    auto zone = archivedName(object, "zoneName");
    auto owner = archivedName(object, "ownerName");
    if (!type || !name || !zone || !owner) return std::nullopt;
    Record record(std::move(*type), RecordID{std::move(*name), ZoneID{std::move(*zone), std::move(*owner)}});
    // An absent tag is fine, but one that is present and unacceptable refuses the whole archive.
    // Dropping it would yield a record that looks never saved, and a save without a tag may only
    // create its id.
    if (json::member(object, "changeTag")) {
        auto tag = archivedName(object, "changeTag");
        if (!tag) return std::nullopt;
        record.changeTag = std::move(*tag);
    }
    // Strict: only the very bytes we write for these values, so no repeated or extra key, other
    // spacing or order slips through.
    if (encodeSystemFields(record) != Bytes(archive.begin(), archive.end())) return std::nullopt;
    return record;
}

const char* accountStatusName(AccountStatus status) {
    switch (status) {
        case AccountStatus::couldNotDetermine: return "couldNotDetermine";
        case AccountStatus::available: return "available";
        case AccountStatus::restricted: return "restricted";
        case AccountStatus::noAccount: return "noAccount";
        case AccountStatus::temporarilyUnavailable: return "temporarilyUnavailable";
    }
    return "unknown";
}

}  // namespace quillary::cloud

namespace quillary::json {

namespace {

// A name read into a record kept for later use: a name no server accepts is a damaged value.
struct CloudNameCodec {
    static std::string decode(const Json& value) {
        std::string name = Codec<std::string>::decode(value);
        if (!cloud::isAcceptableName(name)) throw Error(ErrorKind::dataCorrupted, "Not an acceptable cloud name.");
        return name;
    }
    static Json encode(const std::string& name) { return Json(name); }
};

// This table serves the zone codec and also the record codec, which puts the zone's keys beside
// its own: {"recordName": "r", "zoneName": "z", "ownerName": "o"}. Renaming a key here changes
// both stored forms.
constexpr auto zoneIDFields = fields(field::required<CloudNameCodec>("zoneName", &cloud::ZoneID::zoneName),
                                     field::required<CloudNameCodec>("ownerName", &cloud::ZoneID::ownerName));

}  // namespace

QUILLARY_JSON_FIELD_CODEC(cloud::ZoneID, zoneIDFields)

cloud::RecordID Codec<cloud::RecordID>::decode(const Json& value) {
    requireObject(value);
    cloud::RecordID id;
    id.recordName = requiredWith(value, "recordName", CloudNameCodec::decode);
    id.zoneID = zoneIDFields.decode(value);
    return id;
}

Json Codec<cloud::RecordID>::encode(const cloud::RecordID& id) {
    Json object = Json::object();
    object["recordName"] = id.recordName;
    zoneIDFields.encodeInto(id.zoneID, object);
    return object;
}

cloud::ChangeToken Codec<cloud::ChangeToken>::decode(const Json& value) {
    std::string text = Codec<std::string>::decode(value);
    // Fetching from the start is expressed by having no token at all, so an empty text counts as
    // damage and not as a starting point.
    if (text.empty()) throw Error(ErrorKind::dataCorrupted, "An empty change token.");
    return cloud::ChangeToken{std::move(text)};
}

Json Codec<cloud::ChangeToken>::encode(const cloud::ChangeToken& token) { return Json(token.value); }

}  // namespace quillary::json
