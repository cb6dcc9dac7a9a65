#include "presentation/slide_core/zip/package_archive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/zip/zip_crc.h"
#include "presentation/slide_core/zip/zip_deflate.h"
#include "presentation/slide_core/zip/zip_names.h"

namespace quillary::slides {

namespace {

constexpr std::uint32_t endSignature = 0x06054B50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t zip64EndSignature = 0x06064B50;
constexpr std::uint32_t centralSignature = 0x02014B50;
constexpr std::uint32_t localSignature = 0x04034B50;
constexpr std::uint32_t descriptorSignature = 0x08074B50;

constexpr std::uint64_t endRecordBytes = 22;
constexpr std::uint64_t maxCommentBytes = 65'535;
constexpr std::uint64_t locatorBytes = 20;
constexpr std::uint64_t zip64EndFixedBytes = 56;
constexpr std::uint64_t centralHeaderBytes = 46;
constexpr std::uint64_t localHeaderBytes = 30;

constexpr std::uint64_t limit63 = std::uint64_t{1} << 63;
constexpr std::uint32_t marker32 = 0xFFFFFFFF;
constexpr std::uint16_t marker16 = 0xFFFF;

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t read64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(read32(p)) | (static_cast<std::uint64_t>(read32(p + 4)) << 32);
}

SlideError corrupted(const char* reason) { return SlideError::corruptedPackage(reason); }

// True when `count` bytes starting at `offset` lie inside a buffer of `length` bytes.
bool fits(std::uint64_t offset, std::uint64_t count, std::uint64_t length) {
    return offset <= length && length - offset >= count;
}

struct Span {
    std::uint64_t start;
    std::uint64_t end;
};

// Where the central directory lies.
struct DirectoryLocation {
    std::uint64_t entryCount = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // where the directory must end: at the ZIP64 end record, else the end record
};

// The last end-record signature whose comment ends exactly at the end of the data.
std::uint64_t findEndRecord(const std::uint8_t* bytes, std::uint64_t length) {
    if (length < endRecordBytes) throw corrupted("missing ZIP end record");
    const std::uint64_t lowest =
        length > endRecordBytes + maxCommentBytes ? length - endRecordBytes - maxCommentBytes : 0;
    for (std::uint64_t candidate = length - endRecordBytes;; --candidate) {
        const std::uint8_t* p = bytes + candidate;
        if (read32(p) == endSignature && candidate + endRecordBytes + read16(p + 20) == length) return candidate;
        if (candidate == lowest) break;
    }
    throw corrupted("missing ZIP end record");
}

// The directory's place from the end record at `endAt`, or from the ZIP64 end record its locator
// points to; refuses split archives and ZIP64 markers without a record.
DirectoryLocation locateDirectory(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t endAt) {
    const std::uint8_t* end = bytes + endAt;
    if (read16(end + 4) != 0) throw corrupted("split ZIP is unsupported");
    if (read16(end + 6) != 0) throw corrupted("split ZIP is unsupported");
    if (read16(end + 8) != read16(end + 10)) throw corrupted("split ZIP is unsupported");

    DirectoryLocation directory{read16(end + 10), read32(end + 12), read32(end + 16), endAt};
    const bool hasLocator = endAt >= locatorBytes && read32(bytes + endAt - locatorBytes) == zip64LocatorSignature;
    if (!hasLocator) {
        if (read16(end + 10) == marker16 || read32(end + 12) == marker32 || read32(end + 16) == marker32)
            throw corrupted("ZIP64 markers without record");
        return directory;
    }

    const std::uint64_t locatorAt = endAt - locatorBytes;
    const std::uint8_t* locator = bytes + locatorAt;
    if (read32(locator + 4) != 0 || read32(locator + 16) != 1) throw corrupted("split ZIP64");
    const std::uint64_t recordAt = read64(locator + 8);
    if (recordAt >= limit63) throw corrupted("ZIP64 integer overflow");
    if (!fits(recordAt, zip64EndFixedBytes, length)) throw corrupted("invalid ZIP64 end record");
    const std::uint8_t* record = bytes + recordAt;
    if (read32(record) != zip64EndSignature) throw corrupted("invalid ZIP64 end record");
    const std::uint64_t recordSize = read64(record + 4);
    if (recordSize >= limit63) throw corrupted("ZIP64 integer overflow");
    if (recordSize < 44) throw corrupted("invalid ZIP64 layout");
    if (!fits(recordAt + 12, recordSize, length)) throw corrupted("invalid ZIP64 layout");
    if (recordAt + 12 + recordSize != locatorAt) throw corrupted("invalid ZIP64 layout");
    if (read32(record + 16) != 0) throw corrupted("invalid ZIP64 layout");
    if (read32(record + 20) != 0) throw corrupted("invalid ZIP64 layout");
    if (read64(record + 24) != read64(record + 32)) throw corrupted("invalid ZIP64 layout");
    directory = {read64(record + 32), read64(record + 40), read64(record + 48), recordAt};
    if (directory.entryCount >= limit63 || directory.size >= limit63 || directory.offset >= limit63)
        throw corrupted("ZIP64 integer overflow");
    return directory;
}

// One central-directory header as stored; the 64-bit fields are filled in by resolveZIP64Fields.
struct CentralHeader {
    std::uint64_t headerSize = 0;  // with name, extra field and comment
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed32 = 0;
    std::uint32_t expanded32 = 0;
    std::uint16_t disk16 = 0;
    std::uint32_t offset32 = 0;
    const std::uint8_t* nameBytes = nullptr;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::string name;

    bool anyMarker() const {
        return compressed32 == marker32 || expanded32 == marker32 || offset32 == marker32 || disk16 == marker16;
    }

    std::uint64_t compressedSize = 0;
    std::uint64_t expandedSize = 0;
    std::uint64_t localAt = 0;
};

// The header at `cursor`: its signature and bounds, no encryption, a method this reader inflates
// and a safe name.
CentralHeader readCentralHeader(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t cursor,
                                std::uint64_t directoryEnd) {
    if (!fits(cursor, centralHeaderBytes, length) || cursor + centralHeaderBytes > directoryEnd ||
        read32(bytes + cursor) != centralSignature)
        throw corrupted("invalid ZIP directory entry");
    const std::uint8_t* header = bytes + cursor;
    CentralHeader central;
    central.flags = read16(header + 8);
    central.method = read16(header + 10);
    central.crc = read32(header + 16);
    central.compressed32 = read32(header + 20);
    central.expanded32 = read32(header + 24);
    central.nameLength = read16(header + 28);
    central.extraLength = read16(header + 30);
    const std::uint16_t commentLength = read16(header + 32);
    central.disk16 = read16(header + 34);
    central.offset32 = read32(header + 42);

    if ((central.flags & 0x0001) != 0 || (central.flags & 0x0040) != 0)
        throw SlideError::unsupportedContainer("encrypted ZIP");
    if (central.method != 0 && central.method != 8)
        throw SlideError::unsupportedContainer("ZIP method " + std::to_string(central.method));
    central.headerSize = centralHeaderBytes + central.nameLength + central.extraLength + commentLength;
    if (!fits(cursor, central.headerSize, length) || cursor + central.headerSize > directoryEnd)
        throw corrupted("ZIP directory entry overflow");

    central.nameBytes = header + centralHeaderBytes;
    central.name.assign(reinterpret_cast<const char*>(central.nameBytes), central.nameLength);
    if (!isSafeEntryName(central.name)) throw corrupted("unsafe ZIP part name");
    return central;
}

// Sizes, local header offset and disk, from the ZIP64 extra field where the header marks them.
void resolveZIP64Fields(CentralHeader& central) {
    central.compressedSize = central.compressed32;
    central.expandedSize = central.expanded32;
    central.localAt = central.offset32;
    std::uint64_t disk = central.disk16;
    if (central.anyMarker()) {
        const std::uint8_t* extra = central.nameBytes + central.nameLength;
        const std::uint16_t extraLength = central.extraLength;
        std::uint64_t position = 0;
        const std::uint8_t* record = nullptr;
        std::uint64_t recordSize = 0;
        while (extraLength - position >= 4) {
            const std::uint16_t id = read16(extra + position);
            const std::uint16_t size = read16(extra + position + 2);
            if (size > extraLength - position - 4) throw corrupted("invalid ZIP extra field");
            if (id == 0x0001) {
                record = extra + position + 4;
                recordSize = size;
                break;
            }
            position += 4 + size;
        }
        if (!record) throw corrupted("missing ZIP64 extra field");
        std::uint64_t used = 0;
        auto take64 = [&](std::uint64_t& field) {
            if (recordSize - used < 8) throw corrupted("short ZIP64 extra field");
            field = read64(record + used);
            used += 8;
            if (field >= limit63) throw corrupted("ZIP64 integer overflow");
        };
        if (central.expanded32 == marker32) take64(central.expandedSize);
        if (central.compressed32 == marker32) take64(central.compressedSize);
        if (central.offset32 == marker32) take64(central.localAt);
        if (central.disk16 == marker16) {
            if (recordSize - used < 4) throw corrupted("short ZIP64 disk field");
            disk = read32(record + used);
        }
    }
    if (disk != 0) throw corrupted("split ZIP entry");
    if (central.compressedSize > 0xFFFFFFFFull || central.expandedSize > 0xFFFFFFFEull)
        throw SlideError::unsupportedContainer("ZIP part exceeds the zlib buffer size");
}

// The bytes of one entry in front of the directory: its local header, which must repeat the
// central directory, the payload, and the data descriptor if the flags announce one.
struct LocalEntry {
    std::uint64_t payloadStart = 0;
    std::uint64_t payloadEnd = 0;
    std::uint64_t spanEnd = 0;  // after the data descriptor, if any
};

LocalEntry readLocalEntry(const std::uint8_t* bytes, std::uint64_t length, const CentralHeader& central,
                          std::uint64_t directoryOffset) {
    const std::uint64_t localAt = central.localAt;
    if (!fits(localAt, localHeaderBytes, length) || localAt + localHeaderBytes > directoryOffset)
        throw corrupted("invalid local ZIP header");
    const std::uint8_t* local = bytes + localAt;
    if (read32(local) != localSignature || read16(local + 6) != central.flags || read16(local + 8) != central.method)
        throw corrupted("invalid local ZIP header");
    const std::uint16_t localNameLength = read16(local + 26);
    const std::uint16_t localExtraLength = read16(local + 28);
    if (!fits(localAt, localHeaderBytes + localNameLength + localExtraLength, length) ||
        localNameLength != central.nameLength ||
        std::memcmp(local + localHeaderBytes, central.nameBytes, central.nameLength) != 0)
        throw corrupted("local ZIP name mismatch");
    const std::uint32_t localCompressed = read32(local + 18);
    const std::uint32_t localExpanded = read32(local + 22);
    const bool hasDescriptor = (central.flags & 0x0008) != 0;
    if (!hasDescriptor) {
        if (read32(local + 14) != central.crc ||
            (localCompressed != marker32 && localCompressed != central.compressedSize) ||
            (localExpanded != marker32 && localExpanded != central.expandedSize))
            throw corrupted("local ZIP size or CRC mismatch");
    }

    LocalEntry entry;
    entry.payloadStart = localAt + localHeaderBytes + localNameLength + localExtraLength;
    if (!fits(entry.payloadStart, central.compressedSize, length) ||
        entry.payloadStart + central.compressedSize > directoryOffset)
        throw corrupted("ZIP entry overlaps directory");
    entry.payloadEnd = entry.payloadStart + central.compressedSize;
    if (central.method == 0 && central.expandedSize != central.compressedSize)
        throw corrupted("stored ZIP size mismatch");
    entry.spanEnd = entry.payloadEnd;
    if (!hasDescriptor) return entry;

    std::uint64_t at = entry.payloadEnd;
    if (fits(at, 4, length) && read32(bytes + at) == descriptorSignature) at += 4;
    const bool wide = central.anyMarker() || localCompressed == marker32 || localExpanded == marker32;
    const std::uint64_t form = wide ? 20 : 12;
    if (!fits(at, form, length) || at + form > directoryOffset || read32(bytes + at) != central.crc)
        throw corrupted("invalid ZIP data descriptor");
    if (wide) {
        if (read64(bytes + at + 4) != central.compressedSize || read64(bytes + at + 12) != central.expandedSize)
            throw corrupted("ZIP64 descriptor mismatch");
    } else {
        if (read32(bytes + at + 4) != central.compressedSize || read32(bytes + at + 8) != central.expandedSize)
            throw corrupted("ZIP descriptor mismatch");
    }
    entry.spanEnd = at + form;
    return entry;
}

void refuseOverlaps(std::vector<Span>& spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end) throw corrupted("overlapping ZIP entries");
    }
}

}  // namespace

PackageArchive::PackageArchive() : state_(std::make_shared<const State>()) {}

PackageArchive::PackageArchive(SharedBytes data, const PackageLimits& limits) {
    checkCancellation();
    if (limits.maxEntries < 1 || limits.maxExpandedBytes < 0 || limits.maxPartBytes < 0)
        throw SlideError::limitExceeded("limits must be nonnegative");

    auto state = std::make_shared<State>();
    state->data = std::move(data);
    const std::uint8_t* bytes = state->data.data();
    const std::uint64_t length = state->data.size();

    const DirectoryLocation directory = locateDirectory(bytes, length, findEndRecord(bytes, length));
    if (directory.entryCount > static_cast<std::uint64_t>(limits.maxEntries))
        throw SlideError::limitExceeded("ZIP entry count");
    if (!fits(directory.offset, directory.size, length) || directory.offset + directory.size != directory.end)
        throw corrupted("invalid ZIP directory bounds");

    state->entries.reserve(static_cast<std::size_t>(directory.entryCount));
    state->paths.reserve(static_cast<std::size_t>(directory.entryCount));
    std::vector<Span> spans;
    spans.reserve(static_cast<std::size_t>(directory.entryCount));
    std::uint64_t expandedTotal = 0;
    std::uint64_t cursor = directory.offset;
    for (std::uint64_t index = 0; index < directory.entryCount; ++index) {
        checkCancellation();
        CentralHeader central = readCentralHeader(bytes, length, cursor, directory.end);
        std::string key = canonicalPartName(central.name);
        if (state->entries.count(key) != 0) throw SlideError::corruptedPackage("duplicate ZIP part " + central.name);
        resolveZIP64Fields(central);
        if (central.expandedSize > static_cast<std::uint64_t>(limits.maxPartBytes) ||
            central.expandedSize > static_cast<std::uint64_t>(limits.maxExpandedBytes) - expandedTotal)
            throw SlideError::limitExceeded("ZIP expanded bytes");
        expandedTotal += central.expandedSize;
        const LocalEntry local = readLocalEntry(bytes, length, central, directory.offset);

        spans.push_back(Span{central.localAt, local.spanEnd});
        Entry entry;
        entry.path = central.name;
        entry.compressedSize = static_cast<std::int64_t>(central.compressedSize);
        entry.expandedSize = static_cast<std::int64_t>(central.expandedSize);
        entry.method = central.method;
        entry.crc = central.crc;
        entry.payload =
            ByteRange{static_cast<std::size_t>(local.payloadStart), static_cast<std::size_t>(local.payloadEnd)};
        state->entries.emplace(std::move(key), std::move(entry));
        state->paths.push_back(std::move(central.name));
        cursor += central.headerSize;
    }
    if (cursor != directory.end) throw corrupted("ZIP directory count mismatch");
    refuseOverlaps(spans);
    state_ = std::move(state);
}

const PackageArchive::Entry* PackageArchive::entry(std::string_view path) const {
    if (!utf8::isValid(path)) return nullptr;
    auto found = state_->entries.find(canonicalPartName(path));
    return found == state_->entries.end() ? nullptr : &found->second;
}

Bytes PackageArchive::readPart(std::string_view path) const {
    checkCancellation();
    const Entry* found = entry(path);
    if (!found) throw SlideError::missingPart(std::string(path));
    ByteView payload = state_->data.view().subspan(found->payload.lowerBound, found->payload.size());
    if (found->method == 0) {
        Bytes result(payload.begin(), payload.end());
        if (Checksum::crc32(result) != found->crc)
            throw SlideError::corruptedPackage("CRC mismatch in " + std::string(path));
        return result;
    }
    std::uint32_t crc = 0;
    Bytes result = inflateRaw(payload, static_cast<std::uint64_t>(found->expandedSize), path, &crc);
    // The checksum was taken step by step while inflating; one more checkpoint stands for the
    // one after the last step.
    checkCancellation();
    if (crc != found->crc) throw SlideError::corruptedPackage("CRC mismatch in " + std::string(path));
    return result;
}

Bytes PackageArchive::readPrefix(std::string_view path, std::size_t count) const {
    checkCancellation();
    const Entry* found = entry(path);
    if (!found) throw SlideError::missingPart(std::string(path));
    ByteView payload = state_->data.view().subspan(found->payload.lowerBound, found->payload.size());
    if (found->method == 0) {
        payload = payload.first(std::min(count, payload.size()));
        return Bytes(payload.begin(), payload.end());
    }
    return inflateRawPrefix(payload, count, path);
}

SharedBytes PackageArchive::rawPayload(std::string_view path) const {
    checkCancellation();
    const Entry* found = entry(path);
    if (!found) throw SlideError::missingPart(std::string(path));
    return state_->data.slice(found->payload.lowerBound, found->payload.size());
}

}  // namespace quillary::slides
