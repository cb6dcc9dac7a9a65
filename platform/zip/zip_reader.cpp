#include "platform/zip/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "platform/zip/zip_crc.h"
#include "platform/zip/zip_deflate.h"
#include "platform/zip/zip_error.h"
#include "platform/zip/zip_format.h"
#include "platform/zip/zip_names.h"

namespace quillary {

namespace fs = std::filesystem;

// The checks of opening, in a namespace of this file's own: the record layout is used unqualified.
namespace zip_reading {
namespace {

using namespace zip::format;

constexpr std::uint64_t limit63 = std::uint64_t{1} << 63;
// The end record with the longest comment.
constexpr std::uint64_t endSearchBytes = endRecordBytes + maxCommentBytes;
// A data descriptor at its widest: signature, CRC-32 and two 8-byte sizes.
constexpr std::uint64_t widestDescriptorBytes = 24;

ZIPError damaged(const char* reason) { return ZIPError::corrupted(reason); }

// True when `count` bytes starting at `offset` lie inside an archive of `length` bytes.
bool fits(std::uint64_t offset, std::uint64_t count, std::uint64_t length) {
    return offset <= length && length - offset >= count;
}

[[noreturn]] void failWithErrno(const char* what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// A read-only handle for one operation, closed on every way out (an error while closing is of
// no interest to a reader).
class ZIPFileHandle {
public:
    explicit ZIPFileHandle(const fs::path& path) : path_(path) {
        // Without O_NONBLOCK, opening a FIFO would wait for a writer.
        do {
            descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (descriptor_ < 0 && errno == EINTR);
        if (descriptor_ < 0) failWithErrno("cannot open", path);
    }
    ~ZIPFileHandle() { ::close(descriptor_); }
    ZIPFileHandle(const ZIPFileHandle&) = delete;
    ZIPFileHandle& operator=(const ZIPFileHandle&) = delete;

    // The size of a regular file; 0 for anything else, which reports none.
    std::uint64_t size() const {
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0) failWithErrno("cannot query the size of", path_);
        return S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    }

    // Up to `count` bytes from `offset` into `buffer`; fewer only at the end of the file.
    void readAt(std::uint64_t offset, std::uint64_t count, Bytes& buffer) const {
        buffer.resize(static_cast<std::size_t>(count));
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            ssize_t got = ::pread(descriptor_, buffer.data() + filled, buffer.size() - filled,
                                  static_cast<off_t>(offset + filled));
            if (got < 0) {
                if (errno == EINTR) continue;
                failWithErrno("cannot read", path_);
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        buffer.resize(filled);
    }

private:
    const fs::path& path_;
    int descriptor_ = -1;
};

// The archive's bytes while it is checked: all of them in memory, or a file with its last
// bytes (where the end records are) kept from the first read.
class ArchiveBytes {
public:
    explicit ArchiveBytes(ByteView memory) : memory_(memory), length_(memory.size()) {
        tailStart_ = length_ > endSearchBytes ? length_ - endSearchBytes : 0;
    }

    // Reads the end of the file. At most the searched span is kept, even when the file grew
    // since its size was taken; the archive is what was there then.
    ArchiveBytes(const ZIPFileHandle& file, std::uint64_t fileSize) : file_(&file) {
        tailStart_ = fileSize > endSearchBytes ? fileSize - endSearchBytes : 0;
        file.readAt(tailStart_, endSearchBytes, tail_);
        length_ = tailStart_ + tail_.size();
    }

    std::uint64_t length() const { return length_; }
    std::uint64_t tailStart() const { return tailStart_; }
    ByteView tail() const { return file_ ? ByteView(tail_) : memory_.subspan(static_cast<std::size_t>(tailStart_)); }

    // `count` bytes from `offset`, which the caller has checked to lie inside the archive; fewer
    // only when a file ends early. A file's bytes are read into `buffer` unless the kept tail
    // holds them.
    ByteView at(std::uint64_t offset, std::uint64_t count, Bytes& buffer) const {
        if (!file_) return memory_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
        if (offset >= tailStart_ && fits(offset - tailStart_, count, tail_.size()))
            return ByteView(tail_).subspan(static_cast<std::size_t>(offset - tailStart_),
                                           static_cast<std::size_t>(count));
        file_->readAt(offset, count, buffer);
        return buffer;
    }

    // Like at(), but a record cut short is a damaged archive.
    ByteView record(std::uint64_t offset, std::uint64_t count, Bytes& buffer, const char* reason) const {
        ByteView bytes = at(offset, count, buffer);
        if (bytes.size() != count) throw damaged(reason);
        return bytes;
    }

private:
    ByteView memory_;
    const ZIPFileHandle* file_ = nullptr;
    Bytes tail_;
    std::uint64_t tailStart_ = 0;
    std::uint64_t length_ = 0;
};

// Where the central directory lies.
struct DirectoryLocation {
    std::uint64_t entryCount = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;  // where the directory must end: at the ZIP64 end record, else the end record
};

// The last end-record signature whose comment ends exactly at the end of the archive.
std::uint64_t findEndRecord(const ArchiveBytes& archive) {
    const std::uint64_t length = archive.length();
    if (length < endRecordBytes) throw damaged("missing ZIP end record");
    const ByteView tail = archive.tail();
    const std::uint64_t base = archive.tailStart();
    for (std::uint64_t candidate = length - endRecordBytes;; --candidate) {
        const std::uint8_t* p = tail.data() + (candidate - base);
        if (read32(p) == endSignature && candidate + endRecordBytes + read16(p + 20) == length) return candidate;
        if (candidate == base) break;
    }
    throw damaged("missing ZIP end record");
}

// The directory's place from the end record at `endAt`, or from the ZIP64 end record its locator
// points to; refuses split archives and ZIP64 markers without a record.
DirectoryLocation locateDirectory(const ArchiveBytes& archive, std::uint64_t endAt) {
    const std::uint64_t length = archive.length();
    Bytes buffer;
    const std::uint8_t* end = archive.tail().data() + (endAt - archive.tailStart());
    if (read16(end + 4) != 0) throw damaged("split ZIP is unsupported");
    if (read16(end + 6) != 0) throw damaged("split ZIP is unsupported");
    if (read16(end + 8) != read16(end + 10)) throw damaged("split ZIP is unsupported");

    DirectoryLocation directory{read16(end + 10), read32(end + 12), read32(end + 16), endAt};
    std::optional<Bytes> locator;
    if (endAt >= zip64LocatorBytes) {
        ByteView bytes = archive.record(endAt - zip64LocatorBytes, zip64LocatorBytes, buffer, "invalid ZIP64 locator");
        if (read32(bytes.data()) == zip64LocatorSignature) locator.emplace(bytes.begin(), bytes.end());
    }
    if (!locator) {
        if (read16(end + 10) == marker16 || read32(end + 12) == marker32 || read32(end + 16) == marker32)
            throw damaged("ZIP64 markers without record");
        return directory;
    }

    const std::uint64_t locatorAt = endAt - zip64LocatorBytes;
    if (read32(locator->data() + 4) != 0 || read32(locator->data() + 16) != 1) throw damaged("split ZIP64");
    const std::uint64_t recordAt = read64(locator->data() + 8);
    if (recordAt >= limit63) throw damaged("ZIP64 integer overflow");
    if (!fits(recordAt, zip64EndFixedBytes, length)) throw damaged("invalid ZIP64 end record");
    const std::uint8_t* record =
        archive.record(recordAt, zip64EndFixedBytes, buffer, "invalid ZIP64 end record").data();
    if (read32(record) != zip64EndSignature) throw damaged("invalid ZIP64 end record");
    const std::uint64_t recordSize = read64(record + 4);
    if (recordSize >= limit63) throw damaged("ZIP64 integer overflow");
    if (recordSize < 44) throw damaged("invalid ZIP64 layout");
    if (!fits(recordAt + 12, recordSize, length)) throw damaged("invalid ZIP64 layout");
    if (recordAt + 12 + recordSize != locatorAt) throw damaged("invalid ZIP64 layout");
    if (read32(record + 16) != 0) throw damaged("invalid ZIP64 layout");
    if (read32(record + 20) != 0) throw damaged("invalid ZIP64 layout");
    if (read64(record + 24) != read64(record + 32)) throw damaged("invalid ZIP64 layout");
    directory = {read64(record + 32), read64(record + 40), read64(record + 48), recordAt};
    if (directory.entryCount >= limit63 || directory.size >= limit63 || directory.offset >= limit63)
        throw damaged("ZIP64 integer overflow");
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
    bool encrypted = false;  // flagged, when the check waits for the whole structure

    bool anyMarker() const {
        return compressed32 == marker32 || expanded32 == marker32 || offset32 == marker32 || disk16 == marker16;
    }

    std::uint64_t compressedSize = 0;
    std::uint64_t expandedSize = 0;
    std::uint64_t localAt = 0;
};

// The header at `cursor` of the directory's bytes: its signature and bounds, no encryption (or
// its flag noted, when the check waits), a method this reader inflates and a safe name.
CentralHeader readCentralHeader(ByteView directory, std::uint64_t cursor, ZIPEncryptionCheck encryption) {
    if (!fits(cursor, centralHeaderBytes, directory.size()) || read32(directory.data() + cursor) != centralSignature)
        throw damaged("invalid ZIP directory entry");
    const std::uint8_t* header = directory.data() + cursor;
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

    if ((central.flags & encryptedFlag) != 0 || (central.flags & strongEncryptionFlag) != 0) {
        if (encryption == ZIPEncryptionCheck::atFirstEntry) throw ZIPError::encrypted();
        central.encrypted = true;
    }
    // A cipher names methods of its own (AES as 99).
    if (!central.encrypted && central.method != storedMethod && central.method != deflatedMethod)
        throw ZIPError::unsupported("ZIP method " + std::to_string(central.method));
    central.headerSize = centralHeaderBytes + central.nameLength + central.extraLength + commentLength;
    if (!fits(cursor, central.headerSize, directory.size())) throw damaged("ZIP directory entry overflow");

    central.nameBytes = header + centralHeaderBytes;
    central.name.assign(reinterpret_cast<const char*>(central.nameBytes), central.nameLength);
    if (!zip::isSafeEntryName(central.name)) throw damaged("unsafe ZIP part name");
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
            if (size > extraLength - position - 4) throw damaged("invalid ZIP extra field");
            if (id == 0x0001) {
                record = extra + position + 4;
                recordSize = size;
                break;
            }
            position += 4 + size;
        }
        if (!record) throw damaged("missing ZIP64 extra field");
        std::uint64_t used = 0;
        auto take64 = [&](std::uint64_t& field) {
            if (recordSize - used < 8) throw damaged("short ZIP64 extra field");
            field = read64(record + used);
            used += 8;
            if (field >= limit63) throw damaged("ZIP64 integer overflow");
        };
        if (central.expanded32 == marker32) take64(central.expandedSize);
        if (central.compressed32 == marker32) take64(central.compressedSize);
        if (central.offset32 == marker32) take64(central.localAt);
        if (central.disk16 == marker16) {
            if (recordSize - used < 4) throw damaged("short ZIP64 disk field");
            disk = read32(record + used);
        }
    }
    if (disk != 0) throw damaged("split ZIP entry");
    if (central.compressedSize > 0xFFFFFFFFull || central.expandedSize > 0xFFFFFFFEull)
        throw ZIPError::unsupported("ZIP part exceeds the zlib buffer size");
}

// The bytes of one entry in front of the directory: its local header, which must repeat the
// central directory, the payload, and the data descriptor if the flags announce one.
struct LocalEntry {
    std::uint64_t payloadStart = 0;
    std::uint64_t payloadEnd = 0;
    std::uint64_t spanEnd = 0;  // after the data descriptor, if any
};

LocalEntry readLocalEntry(const ArchiveBytes& archive, const CentralHeader& central, std::uint64_t directoryOffset,
                          Bytes& buffer) {
    const std::uint64_t length = archive.length();
    const std::uint64_t localAt = central.localAt;
    if (!fits(localAt, localHeaderBytes, length) || localAt + localHeaderBytes > directoryOffset)
        throw damaged("invalid local ZIP header");
    // The header and, where the archive holds it, a name as long as the directory's.
    std::uint64_t wanted = localHeaderBytes + central.nameLength;
    if (!fits(localAt, wanted, length)) wanted = localHeaderBytes;
    const ByteView bytes = archive.record(localAt, wanted, buffer, "invalid local ZIP header");
    const std::uint8_t* local = bytes.data();
    if (read32(local) != localSignature || read16(local + 6) != central.flags || read16(local + 8) != central.method)
        throw damaged("invalid local ZIP header");
    const std::uint16_t localNameLength = read16(local + 26);
    const std::uint16_t localExtraLength = read16(local + 28);
    if (!fits(localAt, localHeaderBytes + localNameLength + localExtraLength, length) ||
        localNameLength != central.nameLength ||
        std::memcmp(local + localHeaderBytes, central.nameBytes, central.nameLength) != 0)
        throw damaged("local ZIP name mismatch");
    const std::uint32_t localCompressed = read32(local + 18);
    const std::uint32_t localExpanded = read32(local + 22);
    const bool hasDescriptor = (central.flags & descriptorFlag) != 0;
    if (!hasDescriptor) {
        if (read32(local + 14) != central.crc ||
            (localCompressed != marker32 && localCompressed != central.compressedSize) ||
            (localExpanded != marker32 && localExpanded != central.expandedSize))
            throw damaged("local ZIP size or CRC mismatch");
    }

    LocalEntry entry;
    entry.payloadStart = localAt + localHeaderBytes + localNameLength + localExtraLength;
    if (!fits(entry.payloadStart, central.compressedSize, length) ||
        entry.payloadStart + central.compressedSize > directoryOffset)
        throw damaged("ZIP entry overlaps directory");
    entry.payloadEnd = entry.payloadStart + central.compressedSize;
    // An encrypted payload carries its cipher's header besides the content.
    if (!central.encrypted && central.method == storedMethod && central.expandedSize != central.compressedSize)
        throw damaged("stored ZIP size mismatch");
    entry.spanEnd = entry.payloadEnd;
    if (!hasDescriptor) return entry;

    // The descriptor's bytes, as far as the archive goes.
    const ByteView after = archive.record(entry.payloadEnd, std::min(widestDescriptorBytes, length - entry.payloadEnd),
                                          buffer, "invalid ZIP data descriptor");
    std::uint64_t skip = 0;
    if (after.size() >= 4 && read32(after.data()) == descriptorSignature) skip = 4;
    const std::uint64_t at = entry.payloadEnd + skip;
    const bool wide = central.anyMarker() || localCompressed == marker32 || localExpanded == marker32;
    const std::uint64_t form = wide ? 20 : 12;
    if (!fits(at, form, length) || at + form > directoryOffset || read32(after.data() + skip) != central.crc)
        throw damaged("invalid ZIP data descriptor");
    const std::uint8_t* descriptor = after.data() + skip;
    if (wide) {
        if (read64(descriptor + 4) != central.compressedSize || read64(descriptor + 12) != central.expandedSize)
            throw damaged("ZIP64 descriptor mismatch");
    } else {
        if (read32(descriptor + 4) != central.compressedSize || read32(descriptor + 8) != central.expandedSize)
            throw damaged("ZIP descriptor mismatch");
    }
    entry.spanEnd = at + form;
    return entry;
}

struct EntrySpan {
    std::uint64_t start;
    std::uint64_t end;
};

void refuseOverlaps(std::vector<EntrySpan>& spans) {
    std::sort(spans.begin(), spans.end(), [](const EntrySpan& a, const EntrySpan& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end) throw damaged("overlapping ZIP entries");
    }
}

void checkLimits(const ZIPLimits& limits) {
    if (limits.maxEntries < 1 || limits.maxExpandedBytes < 0 || limits.maxEntryBytes < 0 || limits.maxArchiveBytes < 0)
        throw std::invalid_argument("ZIP limits below their least values");
}

// The checked entries of the archive, with their index by canonical name.
void readDirectory(const ArchiveBytes& archive, const ZIPLimits& limits, ZIPEncryptionCheck encryption,
                   std::vector<ZIPEntry>& entries, std::unordered_map<std::string, std::size_t>& index) {
    const std::uint64_t length = archive.length();
    if (length > static_cast<std::uint64_t>(limits.maxArchiveBytes)) throw ZIPError::limitExceeded("ZIP archive size");
    const DirectoryLocation directory = locateDirectory(archive, findEndRecord(archive));
    if (directory.entryCount > static_cast<std::uint64_t>(limits.maxEntries))
        throw ZIPError::limitExceeded("ZIP entry count");
    if (!fits(directory.offset, directory.size, length) || directory.offset + directory.size != directory.end)
        throw damaged("invalid ZIP directory bounds");

    Bytes directoryBuffer;
    const ByteView directoryBytes =
        archive.record(directory.offset, directory.size, directoryBuffer, "invalid ZIP directory bounds");
    Bytes localBuffer;
    entries.reserve(static_cast<std::size_t>(directory.entryCount));
    index.reserve(static_cast<std::size_t>(directory.entryCount));
    std::vector<EntrySpan> spans;
    spans.reserve(static_cast<std::size_t>(directory.entryCount));
    std::uint64_t expandedTotal = 0;
    std::uint64_t cursor = 0;
    bool anyEncrypted = false;
    for (std::uint64_t position = 0; position < directory.entryCount; ++position) {
        checkCancellation();
        CentralHeader central = readCentralHeader(directoryBytes, cursor, encryption);
        anyEncrypted = anyEncrypted || central.encrypted;
        std::string key = zip::canonicalName(central.name);
        if (index.count(key) != 0) throw ZIPError::corrupted("duplicate ZIP part " + central.name);
        resolveZIP64Fields(central);
        if (central.expandedSize > static_cast<std::uint64_t>(limits.maxEntryBytes) ||
            central.expandedSize > static_cast<std::uint64_t>(limits.maxExpandedBytes) - expandedTotal)
            throw ZIPError::limitExceeded("ZIP expanded bytes");
        expandedTotal += central.expandedSize;
        const LocalEntry local = readLocalEntry(archive, central, directory.offset, localBuffer);

        spans.push_back(EntrySpan{central.localAt, local.spanEnd});
        ZIPEntry entry;
        entry.name = std::move(central.name);
        entry.method = central.method;
        entry.crc = central.crc;
        entry.compressedSize = central.compressedSize;
        entry.expandedSize = central.expandedSize;
        entry.localOffset = central.localAt;
        entry.payloadOffset = local.payloadStart;
        index.emplace(std::move(key), entries.size());
        entries.push_back(std::move(entry));
        cursor += central.headerSize;
    }
    if (cursor != directory.size) throw damaged("ZIP directory count mismatch");
    refuseOverlaps(spans);
    if (anyEncrypted) throw ZIPError::encrypted();
}

}  // namespace
}  // namespace zip_reading

ZIPReader ZIPReader::inMemory(ByteView data, const ZIPLimits& limits, ZIPEncryptionCheck encryption) {
    checkCancellation();
    zip_reading::checkLimits(limits);
    ZIPReader reader;
    reader.memory_ = data;
    reader.archiveSize_ = data.size();
    zip_reading::readDirectory(zip_reading::ArchiveBytes(data), limits, encryption, reader.entries_, reader.index_);
    return reader;
}

ZIPReader ZIPReader::openFile(const fs::path& path, const ZIPLimits& limits, ZIPEncryptionCheck encryption) {
    checkCancellation();
    zip_reading::checkLimits(limits);
    const zip_reading::ZIPFileHandle handle(path);
    const std::uint64_t fileSize = handle.size();
    if (fileSize > static_cast<std::uint64_t>(limits.maxArchiveBytes))
        throw ZIPError::limitExceeded("ZIP archive size");
    const zip_reading::ArchiveBytes archive(handle, fileSize);
    ZIPReader reader;
    reader.file_ = path;
    reader.archiveSize_ = archive.length();
    zip_reading::readDirectory(archive, limits, encryption, reader.entries_, reader.index_);
    return reader;
}

const ZIPEntry* ZIPReader::find(std::string_view name) const {
    // Stored names are valid UTF-8, so only an identical byte string could match; there is none.
    if (!utf8::isValid(name)) return nullptr;
    auto found = index_.find(zip::canonicalName(name));
    return found == index_.end() ? nullptr : &entries_[found->second];
}

ByteView ZIPReader::payloadOf(const ZIPEntry& entry, std::uint64_t limit, Bytes& buffer) const {
    // Only this reader's entries hold offsets that were checked against its archive.
    if (entries_.empty() || &entry < entries_.data() || &entry >= entries_.data() + entries_.size())
        throw std::invalid_argument("not an entry of this ZIP archive");
    const std::uint64_t count = std::min(limit, entry.compressedSize);
    if (file_.empty())
        return memory_.subspan(static_cast<std::size_t>(entry.payloadOffset), static_cast<std::size_t>(count));
    const zip_reading::ZIPFileHandle handle(file_);
    handle.readAt(entry.payloadOffset, count, buffer);
    if (buffer.size() != count) throw ZIPError::corrupted("truncated ZIP entry " + entry.name);
    return buffer;
}

Bytes ZIPReader::read(const ZIPEntry& entry) const {
    checkCancellation();
    Bytes buffer;
    const ByteView payload = payloadOf(entry, entry.compressedSize, buffer);
    if (entry.method == zip::format::storedMethod) {
        Bytes content = file_.empty() ? Bytes(payload.begin(), payload.end()) : std::move(buffer);
        if (zip::crc32(content) != entry.crc) throw ZIPError::corrupted("CRC mismatch in " + entry.name);
        return content;
    }
    std::uint32_t crc = 0;
    Bytes content = zip::inflateRaw(payload, entry.expandedSize, entry.name, &crc);
    // The checksum was taken step by step while inflating; one more checkpoint stands for the
    // one after the last step.
    checkCancellation();
    if (crc != entry.crc) throw ZIPError::corrupted("CRC mismatch in " + entry.name);
    return content;
}

Bytes ZIPReader::readPrefix(const ZIPEntry& entry, std::size_t count) const {
    checkCancellation();
    Bytes buffer;
    if (entry.method == zip::format::storedMethod) {
        const ByteView payload = payloadOf(entry, count, buffer);
        return file_.empty() ? Bytes(payload.begin(), payload.end()) : std::move(buffer);
    }
    return zip::inflateRawPrefix(payloadOf(entry, entry.compressedSize, buffer), count, entry.name);
}

ByteView ZIPReader::storedPayload(const ZIPEntry& entry) const {
    if (!file_.empty()) return {};
    Bytes unused;
    return payloadOf(entry, entry.compressedSize, unused);
}

}  // namespace quillary
