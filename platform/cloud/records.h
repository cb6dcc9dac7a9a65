#pragma once

// The values of the cloud database: zone and record ids, records and their fields, the archive
// of a record's system fields, change tokens, subscriptions and the account's status.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/json_fwd.h"

namespace quillary::cloud {

// A zone of a database. Equal names and owners are the same zone.
struct ZoneID {
    // The owner of the zones in the signed-in user's own database.
    static constexpr std::string_view defaultOwner = "__defaultOwner__";

    std::string zoneName;
    std::string ownerName{defaultOwner};

    friend bool operator==(const ZoneID&, const ZoneID&) = default;
    friend std::strong_ordering operator<=>(const ZoneID&, const ZoneID&) = default;
};

struct RecordID {
    std::string recordName;
    ZoneID zoneID;

    friend bool operator==(const RecordID&, const RecordID&) = default;
    friend std::strong_ordering operator<=>(const RecordID&, const RecordID&) = default;
};

// Zone and record names are non-empty UTF-8 of at most 255 bytes without control characters;
// servers refuse other names with CloudError::invalidArguments. A name is only ever a name:
// slashes and dots in it mean nothing to a server.
bool isAcceptableName(std::string_view name);

// A file that travels with its record: saving reads it, and a fetched record's asset is a local
// file of its own that the caller may read, copy or move.
struct Asset {
    std::filesystem::path file;

    friend bool operator==(const Asset&, const Asset&) = default;
};

using FieldValue = std::variant<std::string, std::int64_t, Bytes, Asset>;

struct Record {
    std::string recordType;
    RecordID recordID;
    std::map<std::string, FieldValue, std::less<>> fields;
    // The server's version of the record; absent until the record is saved or fetched.
    std::optional<std::string> changeTag;

    Record() = default;
    Record(std::string type, RecordID id) : recordType(std::move(type)), recordID(std::move(id)) {}

    // The field's value when it is there and of type T, else null.
    template <class T>
    const T* get(std::string_view key) const {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : std::get_if<T>(&it->second);
    }
    void set(std::string key, FieldValue value) { fields.insert_or_assign(std::move(key), std::move(value)); }

    // A record with the type, id and change tag of an archive of encodeSystemFields and no
    // fields; nullopt for bytes that are not such an archive, in full, of this version (never a
    // record read from part of them). Saving it over the server's copy succeeds only while that
    // copy still has the archived tag.
    static std::optional<Record> fromSystemFields(ByteView archive);

    friend bool operator==(const Record&, const Record&) = default;
};

// The type, id and change tag of a record, as bytes a later run hands to Record::fromSystemFields.
// Fails with std::invalid_argument for a record whose type or names are not acceptable.
Bytes encodeSystemFields(const Record& record);

// Archives are at most this long; longer bytes are not an archive.
inline constexpr std::size_t maxSystemFieldsSize = 4096;

// A point in a change feed, as the server gave it; opaque to everyone else.
struct ChangeToken {
    std::string value;

    friend bool operator==(const ChangeToken&, const ChangeToken&) = default;
};

// A subscription saved in the database under its id. The ones we save are database
// subscriptions; a server may hold another kind under an id that someone else saved.
struct DatabaseSubscription {
    enum class Kind : std::uint8_t { database, recordZone, query };

    std::string subscriptionID;
    Kind kind = Kind::database;
    // Changes wake the application with a silent push.
    bool contentAvailable = false;

    friend bool operator==(const DatabaseSubscription&, const DatabaseSubscription&) = default;
};

enum class AccountStatus : std::uint8_t { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

// The case name, for messages and test output.
const char* accountStatusName(AccountStatus status);

}  // namespace quillary::cloud

namespace quillary::json {
template <>
struct Codec<cloud::ZoneID> {
    static cloud::ZoneID decode(const Json& value);
    static Json encode(const cloud::ZoneID& value);
};
template <>
struct Codec<cloud::RecordID> {
    static cloud::RecordID decode(const Json& value);
    static Json encode(const cloud::RecordID& value);
};
template <>
struct Codec<cloud::ChangeToken> {
    static cloud::ChangeToken decode(const Json& value);
    static Json encode(const cloud::ChangeToken& value);
};
}  // namespace quillary::json
