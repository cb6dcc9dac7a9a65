/*
 * Turns the target's names, paths, files and change tokens into text and back, and does no file or
 * network access itself. The JSON encoders write what they are given unchecked; the decoders treat
 * their text as outside input, cap its length before parsing it and check the members one by one.
 * A damaged file throws through throwDamaged, while a bad token, or a record read just for its
 * writer, gives nullopt. TargetLayout hangs path components under a root fixed at construction.
 * Nothing here is shared between calls, so they need no order, but an encoder and its decoder must
 * change together.
 */
#include "platform/cloud/target/target_layout.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include "base/base64.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/json_depth.h"
#include "base/uuid.h"
#include "platform/cloud/cloud_error.h"

namespace quillary::cloud::target {

namespace {

// Written into the JSON files by their encoders and demanded by parseLayoutFile, so raising it
// makes the files already on a target unreadable. The tokens carry a version of their own, "v".
constexpr std::int64_t layoutFormat = 1;

// The alphabet of device ids, and the bytes encodeName leaves as they are. It is plain ASCII and
// ignores the locale, so the bytes of an accented letter are not word bytes.
bool isWordByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// False for an empty text, so that a writer such as "mac." with nothing after its dot is refused.
bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Being [[noreturn]], it lets callers use a pointer or an optional right after the check that
// calls this.
[[noreturn]] void throwDamaged(std::string_view what, std::string_view why) {
    throw CloudError::internalError("A damaged " + std::string(what) + " file: " + std::string(why) + ".");
}

// The JSON object of a file of ours: parsed under the depth limit, an object with "format": 1.
Json parseLayoutFile(std::string_view text, std::string_view what) {
    // Held in an optional so that the parsed value outlives the try block, which covers the parse
    // alone.
    std::optional<Json> parsed;
    try {
        parsed = json::parse(text);
    } catch (const json::Error& error) {
        throwDamaged(what, error.message());
    }
    if (!parsed->is_object()) throwDamaged(what, "not an object");
    const Json* format = json::member(*parsed, "format");
    // The type is tested before get, so a "format" that is a text fails as damage and not as an
    // exception of the JSON library.
    if (!format || !format->is_number_integer() || format->get<std::int64_t>() != layoutFormat)
        throwDamaged(what, "not format 1");
    return std::move(*parsed);
}

// The reference points into the object, which must outlive it; the decoders keep theirs in a local
// until they return.
const Json& memberOf(const Json& object, std::string_view key, std::string_view what) {
    const Json* value = json::member(object, key);
    if (!value) throwDamaged(what, "no \"" + std::string(key) + "\"");
    return *value;
}

std::string textOf(const Json& object, std::string_view key, std::string_view what) {
    const Json& value = memberOf(object, key, what);
    if (!value.is_string()) throwDamaged(what, "\"" + std::string(key) + "\" is not a text");
    return value.get<std::string>();
}

// For names that other code will use as keys or path components: the text must also pass
// isAcceptableName, or the whole file counts as damaged.
std::string nameOf(const Json& object, std::string_view key, std::string_view what) {
    std::string text = textOf(object, key, what);
    if (!isAcceptableName(text)) throwDamaged(what, "\"" + std::string(key) + "\" is not an acceptable name");
    return text;
}

// nullopt for a fraction, a non-number or a value that does not fit.
std::optional<std::int64_t> asInt64(const Json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // Unsigned values are looked at first and bounded here, because the cast would turn
        // 9223372036854775808, one past the largest int64, into a negative number.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Gives a number from 0 to the limit, both included. Zero passes, so a caller that needs at least
// 1 checks that itself, as decodeSegment does.
std::uint64_t countOf(const Json& object, std::string_view key, std::string_view what, std::uint64_t limit) {
    auto number = asInt64(memberOf(object, key, what));
    if (!number || *number < 0 || static_cast<std::uint64_t>(*number) > limit)
        throwDamaged(what, "\"" + std::string(key) + "\" is not a count");
    return static_cast<std::uint64_t>(*number);
}

Date dateOf(const Json& object, std::string_view key, std::string_view what) {
    const Json& value = memberOf(object, key, what);
    if (!value.is_number()) throwDamaged(what, "\"" + std::string(key) + "\" is not a time");
    double seconds = value.get<double>();
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too. The bounds keep later date arithmetic within about 31,700 years of the reference date.
    if (!(seconds > -1e12 && seconds < 1e12)) throwDamaged(what, "\"" + std::string(key) + "\" is not a time");
    return Date(seconds);
}

// Accepts the form writerName makes. "mac-1.42" has its dot at 5, leaving the device "mac-1" and
// the 2 digits "42". Device ids hold no dot, so "a.b.3" splits at its last dot and fails on "a.b".
bool isWriter(std::string_view text) {
    std::size_t dot = text.rfind('.');
    // The npos test must come first: without a dot, dot + 1 would wrap to 0 and the whole text
    // would be taken for the digits.
    return dot != std::string_view::npos && isDeviceID(text.substr(0, dot)) && isDigits(text.substr(dot + 1)) &&
           text.size() - dot - 1 <= 16;
}

// The inverse of positionsOf. The device id is the key, so a device has a single position per
// zone.
Json positionsJSON(const ReadPositions& positions) {
    Json object = Json::object();
    for (const auto& [device, sequence] : positions) object[device] = sequence;
    return object;
}

// nullopt when the value is not an object of device ids to sequences.
std::optional<ReadPositions> positionsOf(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    ReadPositions positions;
    for (const auto& [device, sequence] : value.items()) {
        auto number = asInt64(sequence);
        // One bad entry refuses the whole map, since dropping it would silently lose that device's
        // position. A position of 0 is accepted, although no segment has that number.
        if (!isDeviceID(device) || !number || *number < 0 || static_cast<std::uint64_t>(*number) > maxSequence)
            return std::nullopt;
        positions.emplace(device, static_cast<std::uint64_t>(*number));
    }
    return positions;
}

// The keys are parameters because two formats share this shape: device files spell out
// "incarnation" and "read", database tokens use "i" and "r". zoneStatesOf must be given the same
// pair.
Json zoneStatesJSON(const std::map<std::string, ZoneReadState, std::less<>>& zones, const char* incarnationKey,
                    const char* readKey) {
    Json object = Json::object();
    for (const auto& [zone, state] : zones) {
        Json entry = Json::object();
        entry[incarnationKey] = state.incarnation;
        entry[readKey] = positionsJSON(state.read);
        object[zone] = std::move(entry);
    }
    return object;
}

// All or nothing, like positionsOf. It returns nullopt and does not throw because its callers
// differ: decodeDeviceFile reports a damaged file, decodeDatabaseToken an unreadable token.
std::optional<std::map<std::string, ZoneReadState, std::less<>>> zoneStatesOf(const Json& value,
                                                                              const char* incarnationKey,
                                                                              const char* readKey) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, ZoneReadState, std::less<>> zones;
    for (const auto& [zone, entry] : value.items()) {
        if (!isAcceptableName(zone) || !entry.is_object()) return std::nullopt;
        const Json* incarnation = json::member(entry, incarnationKey);
        const Json* read = json::member(entry, readKey);
        // The order matters: the string test guards get, which would throw on another type.
        if (!incarnation || !incarnation->is_string() || !isHexID(incarnation->get<std::string>()) || !read)
            return std::nullopt;
        auto positions = positionsOf(*read);
        if (!positions) return std::nullopt;
        zones.emplace(zone, ZoneReadState{incarnation->get<std::string>(), std::move(*positions)});
    }
    return zones;
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------------

std::string encodeName(std::string_view name) {
    // Makes one path component of a name, reversibly: "a/b" becomes "a%2Fb" and "50%" becomes
    // "50%25". As '%' is itself encoded, two different names cannot give the same text.
    std::string encoded;
    encoded.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        // A dot is kept except at the start, so "v1.2" stays as it is while ".." becomes "%2E."
        // and can neither climb out of its folder nor make a hidden file.
        if (isWordByte(byte) || (byte == '.' && i > 0)) {
            encoded.push_back(static_cast<char>(byte));
        } else {
            encoded.push_back('%');
            hex::appendByte(encoded, byte, hex::LetterCase::upper);
        }
    }
    return encoded;
}

// Accepts just the spelling encodeName would write, so a name has one file. "%41" decodes to "A",
// which encodes as "A" and not "%41", so it gives nullopt; so does "%2f" with its lower-case
// digit.
std::optional<std::string> decodeName(std::string_view component) {
    // 3 * 255 is the length of 255 bytes that are each written as '%' and two digits.
    if (component.empty() || component.size() > 3 * 255) return std::nullopt;
    std::optional<std::string> name = hex::percentDecoded(component);
    if (!name || !isAcceptableName(*name) || encodeName(*name) != component) return std::nullopt;
    return name;
}

// The paths use a device id as it is and isWriter splits at a dot, so the alphabet must stay free
// of dots, slashes and bytes that need encoding.
bool isDeviceID(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        if (!isWordByte(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The length of a SHA-256 digest in hexadecimal. Upper case is refused so that equal contents
// cannot end up under two names.
bool isAssetName(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Pads to 16 digits, so that sorting the names sorts the sequences: 42 gives
// "0000000000000042.json" and comes before "0000000000000100.json".
std::string segmentFileName(std::uint64_t sequence) {
    // Must precede the padding: with 17 digits, 16 - digits.size() would wrap to a huge length.
    if (sequence == 0 || sequence > maxSequence) throw std::out_of_range("A sequence outside 1 to 16 digits");
    std::string digits = std::to_string(sequence);
    return std::string(16 - digits.size(), '0') + digits + ".json";
}

// The inverse of segmentFileName; nullopt for other files found in a log folder. 21 is 16 digits
// plus the 5 characters of ".json", and testing the length first keeps substr in range.
std::optional<std::uint64_t> segmentSequence(std::string_view fileName) {
    if (fileName.size() != 21 || fileName.substr(16) != ".json") return std::nullopt;
    std::string_view digits = fileName.substr(0, 16);
    if (!isDigits(digits)) return std::nullopt;
    std::uint64_t sequence = 0;
    // The result needs no check: the text is all digits, and the largest 16-digit number fits in
    // 64 bits with room to spare.
    std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
    if (sequence == 0) return std::nullopt;
    return sequence;
}

// Tells which record file a sync tool's copy belongs to. The base comes back without ".json" and
// still encoded as in the file name; an ordinary record file gives nullopt.
std::optional<std::string> conflictCopyBase(std::string_view fileName) {
    constexpr std::string_view suffix = ".json";
    if (fileName.size() <= suffix.size() || fileName.substr(fileName.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::string_view stem = fileName.substr(0, fileName.size() - suffix.size());

    // Syncthing: "<base>.sync-conflict-<yyyymmdd>-<hhmmss>-<device>".
    constexpr std::string_view marker = ".sync-conflict-";
    // The last marker counts, so a copy of a copy gives the name of the first copy. A marker at
    // the very start leaves no base and is passed over.
    if (std::size_t at = stem.rfind(marker); at != std::string_view::npos && at > 0) {
        std::string_view rest = stem.substr(at + marker.size());
        // 23 is 8 date digits, a dash, 6 time digits, a dash and 7 device characters. The length
        // is tested first because the fixed offsets after it rely on it.
        if (rest.size() == 23 && isDigits(rest.substr(0, 8)) && rest[8] == '-' && isDigits(rest.substr(9, 6)) &&
            rest[15] == '-') {
            bool device = true;
            for (char c : rest.substr(16)) device = device && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
            if (device) return std::string(stem.substr(0, at));
        }
    }
    // Dropbox, Nextcloud, ownCloud: "<base> (… conflicted copy …)".
    if (!stem.empty() && stem.back() == ')') {
        // The last " (" is taken, so a base with brackets of its own keeps them. encodeName writes
        // spaces and brackets as %20, %28 and %29, so a file named by it cannot match this form.
        std::size_t open = stem.rfind(" (");
        if (open != std::string_view::npos && open > 0) {
            // Leaves out the " (" and the final ")". In "note (conflicted copy 2)" the stem has 24
            // characters and open is 4, so the inside is 24 - 4 - 3 = 17 characters long.
            std::string_view inside = stem.substr(open + 2, stem.size() - open - 3);
            if (inside.find("conflicted copy") != std::string_view::npos) return std::string(stem.substr(0, open));
        }
    }
    return std::nullopt;
}

// ---- Paths ---------------------------------------------------------------------------------------

TargetLayout::TargetLayout(std::string_view containerIdentifier, std::string_view environment) {
    // A bad name here is the caller's mistake and not damage on the target, hence invalid_argument
    // in place of a CloudError.
    if (!isAcceptableName(containerIdentifier) || !isAcceptableName(environment))
        throw std::invalid_argument("A container identifier and an environment are acceptable names");
    root_ = {encodeName(containerIdentifier), encodeName(environment)};
}

// Adds each component whole, without splitting at slashes. The views may point at temporaries
// built in the call, such as a name with ".json" added; those live until the call has returned, by
// which time the path has its own copies.
TargetPath TargetLayout::under(std::initializer_list<std::string_view> components) const {
    TargetPath path = root_;
    for (std::string_view component : components) path.emplace_back(component);
    return path;
}

TargetPath TargetLayout::identity() const { return under({"identity.json"}); }
TargetPath TargetLayout::devices() const { return under({"devices"}); }
// The id goes in unencoded, which is right for an id that passes isDeviceID: encodeName would not
// change it.
TargetPath TargetLayout::device(std::string_view deviceID) const {
    return under({"devices", std::string(deviceID) + ".json"});
}
TargetPath TargetLayout::subscriptions() const { return under({"subscriptions"}); }
// Takes the plain id and encodes it here, unlike the zone and record parameters below.
TargetPath TargetLayout::subscription(std::string_view subscriptionID) const {
    return under({"subscriptions", encodeName(subscriptionID) + ".json"});
}
TargetPath TargetLayout::zones() const { return under({"zones"}); }
// Here and in the paths below, the zone goes in as given, and so does the record name in record().
// Pass them already in the form encodeName makes, or a slash in a name would end up inside a
// component.
TargetPath TargetLayout::zoneFolder(std::string_view zone) const { return under({"zones", zone}); }
TargetPath TargetLayout::zoneFile(std::string_view zone) const { return under({"zones", zone, "zone.json"}); }
TargetPath TargetLayout::records(std::string_view zone) const { return under({"zones", zone, "records"}); }
TargetPath TargetLayout::record(std::string_view zone, std::string_view record) const {
    return under({"zones", zone, "records", std::string(record) + ".json"});
}
// Takes the complete file name, ending included, so it can also point at a conflict copy, whose
// name differs from the one record() builds.
TargetPath TargetLayout::recordFile(std::string_view zone, std::string_view fileName) const {
    return under({"zones", zone, "records", fileName});
}
TargetPath TargetLayout::assets(std::string_view zone) const { return under({"zones", zone, "assets"}); }
TargetPath TargetLayout::asset(std::string_view zone, std::string_view digest) const {
    // The digest can come from outside, so it is checked before it becomes part of a path.
    if (!isAssetName(digest)) throw std::invalid_argument("An asset name is 64 lower-case hexadecimal digits");
    return under({"zones", zone, "assets", digest});
}
TargetPath TargetLayout::log(std::string_view zone) const { return under({"zones", zone, "log"}); }
TargetPath TargetLayout::deviceLog(std::string_view zone, std::string_view deviceID) const {
    return under({"zones", zone, "log", deviceID});
}
// Throws std::out_of_range for sequence 0 or one above maxSequence, through segmentFileName.
TargetPath TargetLayout::segment(std::string_view zone, std::string_view deviceID, std::uint64_t sequence) const {
    return under({"zones", zone, "log", deviceID, segmentFileName(sequence)});
}

// ---- Records -------------------------------------------------------------------------------------

std::string encodeRecordFile(const StoredRecord& record) {
    // Each field becomes an object with a single member named after its type, such as {"int64":
    // 5}, so that decoding restores the same alternative of the variant.
    Json fields = Json::object();
    for (const auto& [key, value] : record.fields) {
        Json entry = Json::object();
        if (const auto* text = std::get_if<std::string>(&value)) {
            entry["string"] = *text;
        } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
            entry["int64"] = *number;
        } else if (const auto* bytes = std::get_if<Bytes>(&value)) {
            // JSON has no byte type, so bytes travel as Base64 text, a third longer; that counts
            // towards maxRecordFileSize on reading.
            entry["bytes"] = base64Encode(*bytes);
        } else {
            // An alternative added to the variant needs a branch above this one, or std::get
            // throws here. Just the digest and size are written; the contents are a file of their
            // own, at asset().
            const auto& asset = std::get<AssetReference>(value);
            Json reference = Json::object();
            reference["sha256"] = asset.digest;
            reference["size"] = asset.size;
            entry["asset"] = std::move(reference);
        }
        fields[key] = std::move(entry);
    }
    Json object = Json::object();
    object["format"] = layoutFormat;
    object["type"] = record.type;
    object["name"] = record.name;
    object["writer"] = record.writer;
    object["fields"] = std::move(fields);
    return json::writeCompact(object);
}

StoredRecord decodeRecordFile(std::string_view text) {
    constexpr std::string_view what = "record";
    // Checked before parsing, so an oversized file costs no parse.
    if (text.size() > maxRecordFileSize) throwDamaged(what, "too long");
    Json object = parseLayoutFile(text, what);
    StoredRecord record;
    record.type = nameOf(object, "type", what);
    record.name = nameOf(object, "name", what);
    record.writer = textOf(object, "writer", what);
    if (!isWriter(record.writer)) throwDamaged(what, "not a writer");
    const Json& fields = memberOf(object, "fields", what);
    if (!fields.is_object()) throwDamaged(what, "the fields are not an object");
    for (const auto& [key, entry] : fields.items()) {
        if (!isAcceptableName(key)) throwDamaged(what, "a field name that is not acceptable");
        // Exactly one member is needed: begin() below would be invalid on an empty object, and a
        // second type would leave the value ambiguous.
        if (!entry.is_object() || entry.size() != 1) throwDamaged(what, "a field is not one typed value");
        auto only = entry.begin();
        const std::string& kind = only.key();
        const Json& value = only.value();
        if (kind == "string" && value.is_string()) {
            record.fields.emplace(key, value.get<std::string>());
        } else if (kind == "int64" && asInt64(value)) {
            record.fields.emplace(key, *asInt64(value));
        } else if (kind == "bytes" && value.is_string()) {
            auto bytes = base64Decode(value.get<std::string>());
            if (!bytes) throwDamaged(what, "bytes that are not Base64");
            record.fields.emplace(key, std::move(*bytes));
        } else if (kind == "asset" && value.is_object()) {
            AssetReference asset;
            asset.digest = textOf(value, "sha256", what);
            if (!isAssetName(asset.digest)) throwDamaged(what, "an asset name that is not a digest");
            // The size is bounded by the largest int64, so it can later be held in a signed type.
            asset.size =
                countOf(value, "size", what, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
            record.fields.emplace(key, std::move(asset));
        } else {
            // Also reached by a known kind with the wrong value, such as {"int64": "5"}. The
            // record fails as a whole, since leaving the field out would look like a change to it.
            throwDamaged(what, "a field of an unknown kind");
        }
    }
    return record;
}

// Reads the writer alone, without looking at the format or the fields, so it can still answer for
// a record that decodeRecordFile refuses. It gives nullopt where that one throws.
std::optional<std::string> recordFileWriter(std::string_view text) {
    if (text.size() > maxRecordFileSize) return std::nullopt;
    std::optional<Json> parsed = json::tryParse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json* writer = json::member(*parsed, "writer");
    if (!writer || !writer->is_string() || !isWriter(writer->get<std::string>())) return std::nullopt;
    return writer->get<std::string>();
}

// ---- Segments ------------------------------------------------------------------------------------

std::string encodeSegment(const Segment& segment) {
    // Both lists are written even when empty, because decodeSegment requires them.
    Json saved = Json::array();
    for (const LoggedSave& save : segment.saved) {
        Json entry = Json::object();
        entry["name"] = save.name;
        entry["type"] = save.type;
        // Left out when unset; the decoder takes a missing tag as valid and leaves it unset.
        if (save.tag) entry["tag"] = *save.tag;
        saved.push_back(std::move(entry));
    }
    Json deleted = Json::array();
    for (const LoggedDeletion& deletion : segment.deleted) {
        Json entry = Json::object();
        entry["name"] = deletion.name;
        entry["type"] = deletion.type;
        deleted.push_back(std::move(entry));
    }
    Json object = Json::object();
    object["format"] = layoutFormat;
    object["device"] = segment.device;
    object["sequence"] = segment.sequence;
    object["previous"] = segment.previous;
    object["time"] = segment.time.secondsSinceReferenceDate;
    object["saved"] = std::move(saved);
    object["deleted"] = std::move(deleted);
    return json::writeCompact(object);
}

// Checks the segment by itself. Comparing its device and sequence with the path it was read from
// is left to the caller.
Segment decodeSegment(std::string_view text) {
    constexpr std::string_view what = "log segment";
    if (text.size() > maxSegmentFileSize) throwDamaged(what, "too long");
    Json object = parseLayoutFile(text, what);
    Segment segment;
    segment.device = textOf(object, "device", what);
    if (!isDeviceID(segment.device)) throwDamaged(what, "not a device id");
    segment.sequence = countOf(object, "sequence", what, maxSequence);
    segment.previous = countOf(object, "previous", what, maxSequence);
    // "previous" must be lower but need not be adjacent: 3 before 7 passes, 7 before 7 does not. A
    // first segment can have 0 there, which is why 0 is refused just for the sequence.
    if (segment.sequence == 0 || segment.previous >= segment.sequence) throwDamaged(what, "sequences out of order");
    segment.time = dateOf(object, "time", what);
    const Json& saved = memberOf(object, "saved", what);
    const Json& deleted = memberOf(object, "deleted", what);
    if (!saved.is_array() || !deleted.is_array()) throwDamaged(what, "the changes are not lists");
    for (const Json& entry : saved) {
        if (!entry.is_object()) throwDamaged(what, "a save is not an object");
        LoggedSave save{nameOf(entry, "name", what), nameOf(entry, "type", what), std::nullopt};
        if (const Json* tag = json::member(entry, "tag")) {
            // A tag may be missing, but one that is there must read; a bad one fails the segment
            // and is not treated as absent.
            if (!tag->is_string() || !isAcceptableName(tag->get<std::string>())) throwDamaged(what, "a bad tag");
            save.tag = tag->get<std::string>();
        }
        segment.saved.push_back(std::move(save));
    }
    for (const Json& entry : deleted) {
        if (!entry.is_object()) throwDamaged(what, "a deletion is not an object");
        segment.deleted.push_back({nameOf(entry, "name", what), nameOf(entry, "type", what)});
    }
    return segment;
}

// ---- Small files ---------------------------------------------------------------------------------

std::string encodeZoneFile(const ZoneFile& zone) {
    Json object = Json::object();
    object["format"] = layoutFormat;
    object["zone"] = zone.zone;
    object["incarnation"] = zone.incarnation;
    return json::writeCompact(object);
}

// The incarnation must have the form randomHexID gives, as the token decoders demand the same and
// would refuse a token made from anything else.
ZoneFile decodeZoneFile(std::string_view text) {
    constexpr std::string_view what = "zone";
    if (text.size() > maxSmallFileSize) throwDamaged(what, "too long");
    Json object = parseLayoutFile(text, what);
    ZoneFile zone{nameOf(object, "zone", what), textOf(object, "incarnation", what)};
    if (!isHexID(zone.incarnation)) throwDamaged(what, "not an incarnation");
    return zone;
}

// The id is not checked here, and decodeIdentity refuses anything but the form of randomHexID, so
// pass an id made by it.
std::string encodeIdentity(std::string_view id) {
    Json object = Json::object();
    object["format"] = layoutFormat;
    object["id"] = std::string(id);
    return json::writeCompact(object);
}

std::string decodeIdentity(std::string_view text) {
    constexpr std::string_view what = "identity";
    if (text.size() > maxSmallFileSize) throwDamaged(what, "too long");
    Json object = parseLayoutFile(text, what);
    std::string id = textOf(object, "id", what);
    if (!isHexID(id)) throwDamaged(what, "not 32 hexadecimal digits");
    return id;
}

std::string encodeDeviceFile(const DeviceFile& device) {
    Json object = Json::object();
    object["format"] = layoutFormat;
    object["device"] = device.device;
    object["time"] = device.time.secondsSinceReferenceDate;
    object["sequence"] = device.sequence;
    // Written just when set, so that a missing member and not some special date means there is
    // none.
    if (device.compacted) object["compacted"] = device.compacted->secondsSinceReferenceDate;
    object["zones"] = zoneStatesJSON(device.zones, "incarnation", "read");
    return json::writeCompact(object);
}

DeviceFile decodeDeviceFile(std::string_view text) {
    constexpr std::string_view what = "device";
    if (text.size() > maxSmallFileSize) throwDamaged(what, "too long");
    Json object = parseLayoutFile(text, what);
    DeviceFile device;
    device.device = textOf(object, "device", what);
    if (!isDeviceID(device.device)) throwDamaged(what, "not a device id");
    device.time = dateOf(object, "time", what);
    // Unlike in a segment, 0 is accepted here.
    device.sequence = countOf(object, "sequence", what, maxSequence);
    if (json::member(object, "compacted")) device.compacted = dateOf(object, "compacted", what);
    auto zones = zoneStatesOf(memberOf(object, "zones", what), "incarnation", "read");
    // zoneStatesOf gives no reason, so one message covers a bad zone name, incarnation or
    // position.
    if (!zones) throwDamaged(what, "the zones do not read");
    device.zones = std::move(*zones);
    return device;
}

std::string encodeSubscription(const DatabaseSubscription& subscription) {
    Json object = Json::object();
    object["format"] = layoutFormat;
    object["id"] = subscription.subscriptionID;
    // The kind is stored as a word, so reordering the enum does not change what old files mean. A
    // new kind needs a case here and a branch in decodeSubscription, which refuses words it does
    // not know.
    switch (subscription.kind) {
        case DatabaseSubscription::Kind::database: object["kind"] = "database"; break;
        case DatabaseSubscription::Kind::recordZone: object["kind"] = "recordZone"; break;
        case DatabaseSubscription::Kind::query: object["kind"] = "query"; break;
    }
    object["contentAvailable"] = subscription.contentAvailable;
    return json::writeCompact(object);
}

// The id in the file is the plain one; the encoded form appears in the file's name alone.
DatabaseSubscription decodeSubscription(std::string_view text) {
    constexpr std::string_view what = "subscription";
    if (text.size() > maxSmallFileSize) throwDamaged(what, "too long");
    Json object = parseLayoutFile(text, what);
    DatabaseSubscription subscription;
    subscription.subscriptionID = nameOf(object, "id", what);
    std::string kind = textOf(object, "kind", what);
    if (kind == "database") {
        subscription.kind = DatabaseSubscription::Kind::database;
    } else if (kind == "recordZone") {
        subscription.kind = DatabaseSubscription::Kind::recordZone;
    } else if (kind == "query") {
        subscription.kind = DatabaseSubscription::Kind::query;
    } else {
        throwDamaged(what, "an unknown kind");
    }
    const Json& contentAvailable = memberOf(object, "contentAvailable", what);
    if (!contentAvailable.is_boolean()) throwDamaged(what, "\"contentAvailable\" is not true or false");
    subscription.contentAvailable = contentAvailable.get<bool>();
    return subscription;
}

// The 16 bytes of a UUID as 32 digits without dashes, which is the form isHexID accepts.
std::string randomHexID() { return hex::encode(UUID::random().bytes(), hex::LetterCase::lower); }

// Lower case alone is accepted, so comparing two ids as texts is enough to tell whether they are
// equal.
bool isHexID(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// "mac-1" and 42 give "mac-1.42". The number is not padded, unlike in a segment's file name, so
// writers do not sort by sequence.
std::string writerName(std::string_view device, std::uint64_t sequence) {
    return std::string(device) + "." + std::to_string(sequence);
}

// ---- Tokens --------------------------------------------------------------------------------------

ChangeToken encodeZoneToken(const ZoneToken& token) {
    // A token is in one of three states: plain, in the middle of a listing ("l", perhaps "a"), or
    // in the middle of reading the log ("u" with "n"). Set listing or upTo but not both, as
    // decodeZoneToken refuses the pair.
    Json object = Json::object();
    object["v"] = 1;
    object["i"] = token.incarnation;
    object["r"] = positionsJSON(token.read);
    if (token.listing) {
        object["l"] = true;
        // Written inside the listing branch because the decoder refuses an "a" without an "l".
        if (token.after) object["a"] = *token.after;
    }
    if (token.upTo) {
        object["u"] = positionsJSON(*token.upTo);
        // The count goes with "u" even when it is 0, since the decoder wants both or neither.
        object["n"] = token.delivered;
    }
    return ChangeToken{json::writeCompact(object)};
}

// A token comes back through the caller and may be old or foreign, so whatever does not read gives
// nullopt and no exception.
std::optional<ZoneToken> decodeZoneToken(const ChangeToken& token) {
    if (token.value.size() > maxSmallFileSize) return std::nullopt;
    std::optional<Json> parsed = json::tryParse(token.value);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& object = *parsed;
    const Json* version = json::member(object, "v");
    const Json* incarnation = json::member(object, "i");
    const Json* read = json::member(object, "r");
    if (!version || *version != 1 || !incarnation || !incarnation->is_string() || !read) return std::nullopt;
    ZoneToken decoded;
    decoded.incarnation = incarnation->get<std::string>();
    if (!isHexID(decoded.incarnation)) return std::nullopt;
    auto positions = positionsOf(*read);
    if (!positions) return std::nullopt;
    decoded.read = std::move(*positions);
    if (const Json* listing = json::member(object, "l")) {
        // A token that is not listing has no "l" at all, so a false here is not something
        // encodeZoneToken writes.
        if (*listing != true) return std::nullopt;
        decoded.listing = true;
        if (const Json* after = json::member(object, "a")) {
            if (!after->is_string() || !isAcceptableName(after->get<std::string>())) return std::nullopt;
            decoded.after = after->get<std::string>();
        }
    } else if (json::member(object, "a")) {
        return std::nullopt;
    }
    const Json* upTo = json::member(object, "u");
    const Json* delivered = json::member(object, "n");
    // The first test is true when just one of the two is present; the second refuses a log
    // position inside a listing.
    if ((upTo == nullptr) != (delivered == nullptr) || (upTo && decoded.listing)) return std::nullopt;
    if (upTo) {
        auto limits = positionsOf(*upTo);
        auto count = asInt64(*delivered);
        // The count is not a sequence, so maxSequence does not bound it; it just has to fit in an
        // int64 and not be negative.
        if (!limits || !count || *count < 0) return std::nullopt;
        decoded.upTo = std::move(*limits);
        decoded.delivered = static_cast<std::uint64_t>(*count);
    }
    return decoded;
}

// Carries the identity so that a token made on one target can be told from one made on another,
// even when both have zones of the same name.
ChangeToken encodeDatabaseToken(const DatabaseToken& token) {
    Json object = Json::object();
    object["v"] = 1;
    object["id"] = token.identity;
    object["z"] = zoneStatesJSON(token.zones, "i", "r");
    return ChangeToken{json::writeCompact(object)};
}

// Returns the identity without comparing it: whether it matches the target's present one is for
// the caller to decide. As in decodeZoneToken, unreadable text gives nullopt.
std::optional<DatabaseToken> decodeDatabaseToken(const ChangeToken& token) {
    if (token.value.size() > maxSmallFileSize) return std::nullopt;
    std::optional<Json> parsed = json::tryParse(token.value);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json* version = json::member(*parsed, "v");
    const Json* identity = json::member(*parsed, "id");
    const Json* zones = json::member(*parsed, "z");
    if (!version || *version != 1 || !identity || !identity->is_string() || !zones) return std::nullopt;
    DatabaseToken decoded;
    decoded.identity = identity->get<std::string>();
    if (!isHexID(decoded.identity)) return std::nullopt;
    auto states = zoneStatesOf(*zones, "i", "r");
    if (!states) return std::nullopt;
    decoded.zones = std::move(*states);
    return decoded;
}

}  // namespace quillary::cloud::target
