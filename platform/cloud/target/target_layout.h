#pragma once

// The layout of a sync target and the files in it. Everything lies under
// <container identifier>/<environment>/ of the transport's root:
//
//     identity.json                         {"format":1,"id":<32 hex digits>}: the account
//     devices/<device>.json                 a device's read positions, written by that device only
//     subscriptions/<subscription>.json     a saved subscription
//     zones/<zone>/zone.json                the zone's incarnation; the zone exists while this does
//     zones/<zone>/records/<record>.json    the current version of a record
//     zones/<zone>/assets/<sha256>          asset bytes, named by their digest
//     zones/<zone>/log/<device>/<n>.json    what one modify request of a device changed, n 16 digits
//
// Names are percent-encoded into one component over [A-Za-z0-9_-] and dots (not a leading one);
// a component that does not decode to an acceptable name, or whose name encodes to other bytes,
// is not ours and is skipped. Every file is JSON with "format": 1, read with a size cap and the
// depth limit of json::parse; a file that does not read is damaged (CloudError internalError).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/date.h"
#include "platform/cloud/records.h"
#include "platform/cloud/target/transport.h"

namespace quillary::cloud::target {

// ---- Names ---------------------------------------------------------------------------------------

// The component of a name: bytes outside [A-Za-z0-9_-] (and a leading dot) as "%XX".
std::string encodeName(std::string_view name);
// The name of a component, when it is one encodeName makes of an acceptable name.
std::optional<std::string> decodeName(std::string_view component);

// Encoded record names longer than this do not fit a file name with its suffixes (".json.lock").
inline constexpr std::size_t maxEncodedNameLength = 240;

// A device id: 1 to 64 of [A-Za-z0-9_-].
bool isDeviceID(std::string_view text);
// An asset's file name: exactly 64 lower-case hexadecimal digits.
bool isAssetName(std::string_view text);

// "<sequence as 16 digits>.json", and back (nullopt for any other name).
std::string segmentFileName(std::uint64_t sequence);
std::optional<std::uint64_t> segmentSequence(std::string_view fileName);
inline constexpr std::uint64_t maxSequence = 9'999'999'999'999'999ull;

// The record component a file-sync tool's conflict copy stands beside, from the copy's file name
// ("n.sync-conflict-20240102-030405-ABCDEFG.json", "n (conflicted copy 2024-01-02).json",
// "n (Ann's conflicted copy).json"); nullopt for any other name.
std::optional<std::string> conflictCopyBase(std::string_view fileName);

// ---- Paths ---------------------------------------------------------------------------------------

class TargetLayout {
public:
    TargetLayout(std::string_view containerIdentifier, std::string_view environment);

    const TargetPath& root() const { return root_; }
    TargetPath identity() const;
    TargetPath devices() const;
    TargetPath device(std::string_view deviceID) const;
    TargetPath subscriptions() const;
    TargetPath subscription(std::string_view subscriptionID) const;
    TargetPath zones() const;
    // Zones by their encoded name (a component of zones()).
    TargetPath zoneFolder(std::string_view zoneComponent) const;
    TargetPath zoneFile(std::string_view zoneComponent) const;
    TargetPath records(std::string_view zoneComponent) const;
    TargetPath record(std::string_view zoneComponent, std::string_view recordComponent) const;
    TargetPath recordFile(std::string_view zoneComponent, std::string_view fileName) const;
    TargetPath assets(std::string_view zoneComponent) const;
    TargetPath asset(std::string_view zoneComponent, std::string_view digest) const;
    TargetPath log(std::string_view zoneComponent) const;
    TargetPath deviceLog(std::string_view zoneComponent, std::string_view deviceID) const;
    TargetPath segment(std::string_view zoneComponent, std::string_view deviceID, std::uint64_t sequence) const;

private:
    TargetPath under(std::initializer_list<std::string_view> components) const;
    TargetPath root_;
};

// ---- Files ---------------------------------------------------------------------------------------

// Size caps of what is read (a transport refuses longer files).
inline constexpr std::size_t maxRecordFileSize = 2 * 1024 * 1024;
inline constexpr std::size_t maxSegmentFileSize = 2 * 1024 * 1024;
inline constexpr std::size_t maxSmallFileSize = 256 * 1024;  // identity, zone, device, subscription
inline constexpr std::size_t maxListingSize = 8 * 1024 * 1024;

struct AssetReference {
    std::string digest;  // SHA-256, 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
    friend bool operator==(const AssetReference&, const AssetReference&) = default;
};

using StoredValue = std::variant<std::string, std::int64_t, Bytes, AssetReference>;

struct StoredRecord {
    std::string type;
    std::string name;
    std::string writer;  // "<device>.<sequence>"
    std::map<std::string, StoredValue, std::less<>> fields;
    friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

struct LoggedSave {
    std::string name;
    std::string type;
    std::optional<std::string> tag;
    friend bool operator==(const LoggedSave&, const LoggedSave&) = default;
};
struct LoggedDeletion {
    std::string name;
    std::string type;
    friend bool operator==(const LoggedDeletion&, const LoggedDeletion&) = default;
};

// What one modify request of a device changed in a zone. `previous` is the sequence of the
// device's segment before it in the zone (0 for its first), so a reader sees a removed one.
struct Segment {
    std::string device;
    std::uint64_t sequence = 0;
    std::uint64_t previous = 0;
    Date time;
    std::vector<LoggedSave> saved;
    std::vector<LoggedDeletion> deleted;
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct ZoneFile {
    std::string zone;
    std::string incarnation;  // 32 hexadecimal digits, new each time the zone is made
    friend bool operator==(const ZoneFile&, const ZoneFile&) = default;
};

// Device id → the last sequence of that device read (or, in a token, passed).
using ReadPositions = std::map<std::string, std::uint64_t, std::less<>>;

struct ZoneReadState {
    std::string incarnation;
    ReadPositions read;
    friend bool operator==(const ZoneReadState&, const ZoneReadState&) = default;
};

struct DeviceFile {
    std::string device;
    Date time;                                                // when it was written
    std::uint64_t sequence = 0;                               // the last sequence the device used
    std::optional<Date> compacted;                            // when the device last removed its old segments
    std::map<std::string, ZoneReadState, std::less<>> zones;  // by zone name
    friend bool operator==(const DeviceFile&, const DeviceFile&) = default;
};

struct SubscriptionFile {
    DatabaseSubscription subscription;
};

// Each encoder writes compact JSON with "format": 1; each decoder refuses anything else with
// CloudError::internalError (damaged file), whatever the bytes.
std::string encodeRecordFile(const StoredRecord& record);
StoredRecord decodeRecordFile(std::string_view text);
// The writer a record file names (cheaper than decoding it whole); nullopt when it does not read.
std::optional<std::string> recordFileWriter(std::string_view text);

std::string encodeSegment(const Segment& segment);
Segment decodeSegment(std::string_view text);

std::string encodeZoneFile(const ZoneFile& zone);
ZoneFile decodeZoneFile(std::string_view text);

std::string encodeIdentity(std::string_view id);
std::string decodeIdentity(std::string_view text);

std::string encodeDeviceFile(const DeviceFile& device);
DeviceFile decodeDeviceFile(std::string_view text);

std::string encodeSubscription(const DatabaseSubscription& subscription);
DatabaseSubscription decodeSubscription(std::string_view text);

// 32 random hexadecimal digits (identities and incarnations).
std::string randomHexID();
bool isHexID(std::string_view text);

// "<device>.<sequence>"
std::string writerName(std::string_view device, std::uint64_t sequence);

// ---- Change tokens -------------------------------------------------------------------------------

// A point in a zone's feed: the incarnation and, per device, the last sequence passed. A fetch
// under way also keeps where it is: listing the records after `after` (a fetch without a token),
// or the names of the segments between `read` and `upTo` after the first `delivered`.
struct ZoneToken {
    std::string incarnation;
    ReadPositions read;
    std::optional<std::string> after;  // listing: the last record name handed out
    bool listing = false;
    std::optional<ReadPositions> upTo;
    std::uint64_t delivered = 0;
    friend bool operator==(const ZoneToken&, const ZoneToken&) = default;
};

struct DatabaseToken {
    std::string identity;
    std::map<std::string, ZoneReadState, std::less<>> zones;  // by zone name
    friend bool operator==(const DatabaseToken&, const DatabaseToken&) = default;
};

ChangeToken encodeZoneToken(const ZoneToken& token);
// nullopt for anything but a token encodeZoneToken made.
std::optional<ZoneToken> decodeZoneToken(const ChangeToken& token);
ChangeToken encodeDatabaseToken(const DatabaseToken& token);
std::optional<DatabaseToken> decodeDatabaseToken(const ChangeToken& token);

}  // namespace quillary::cloud::target
