/*
 * Builds a complete ZIP archive in memory from a list of parts. The parts are sorted by canonical
 * name, then one pass appends each entry's local header and payload to `body` while its matching
 * central header collects in `directory`. The directory and the end record are added after the
 * last entry, since both need offsets known only then. Fixed version and time fields and the
 * sorted order keep the headers independent of the clock and of the order in which distinct names
 * are passed.
 */
#include "platform/zip/zip_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "platform/zip/zip_crc.h"
#include "platform/zip/zip_deflate.h"
#include "platform/zip/zip_error.h"
#include "platform/zip/zip_format.h"
#include "platform/zip/zip_names.h"

namespace quillary::zip {

namespace {

// One below 0xFFFF, which ZIP reserves in the 16-bit count to send a reader to the ZIP64 records;
// none are written here.
constexpr std::size_t maxWrittenParts = 0xFFFE;
// 0xFFFFFFFF is likewise the ZIP64 marker in 32-bit size and offset fields, so the largest plain
// value is one less.
constexpr std::uint64_t maxWrittenByteCount = 0xFFFFFFFE;
constexpr std::uint16_t writtenVersion = 20;   // 2.0: deflate, folders
constexpr std::uint16_t writtenTime = 0;       // 00:00:00
constexpr std::uint16_t writtenDate = 0x0021;  // 1980-01-01

void putBytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

ZIPError writtenByteCount() { return ZIPError::limitExceeded("ZIP32 byte count"); }

// `part` points into the caller's span, so sorting moves only keys and pointers, never the
// content.
struct OrderedPart {
    std::string canonical;  // sort and duplicate key
    const ZIPPart* part;
};

}  // namespace

Bytes writeArchive(std::span<const ZIPPart> parts, bool compress) {
    using namespace format;
    checkCancellation();
    if (parts.size() > maxWrittenParts) throw ZIPError::limitExceeded("ZIP32 entry count");

    // Canonically equivalent names would be one entry to the reader, so they are refused like
    // any other name it could not open.
    std::vector<OrderedPart> ordered;
    ordered.reserve(parts.size());
    for (const ZIPPart& part : parts)
        ordered.push_back({utf8::isValid(part.name) ? canonicalName(part.name) : std::string(part.name), &part});
    // Sorting puts equal keys side by side, so the loop finds duplicates by comparing each entry
    // with the one before it.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const OrderedPart& a, const OrderedPart& b) { return a.canonical < b.canonical; });

    Bytes body;
    Bytes directory;
    for (std::size_t index = 0; index < ordered.size(); ++index) {
        checkCancellation();
        const ZIPPart& part = *ordered[index].part;
        const std::string_view name = part.name;
        if (!isWritableEntryName(name)) throw ZIPError::invalidName(std::string(name));
        if (index > 0 && ordered[index - 1].canonical == ordered[index].canonical)
            throw ZIPError::invalidName(std::string(name));

        const std::uint64_t localAt = body.size();
        std::uint16_t method = storedMethod;
        std::uint32_t crc = 0;
        std::uint64_t expandedSize = 0;
        // Declared outside the branch below because `payload` may view it until the bytes are
        // appended to `body`.
        Bytes deflated;
        ByteView payload;
        // A stored part brings its payload already encoded: its method, CRC and expanded size are
        // copied as given, and `compress` has no effect on it.
        if (part.stored) {
            method = part.stored->method;
            crc = part.stored->crc;
            expandedSize = part.stored->expandedSize;
            payload = part.stored->payload;
            if (expandedSize > maxWrittenByteCount) throw writtenByteCount();
        } else {
            if (part.content.size() > maxWrittenByteCount) throw writtenByteCount();
            expandedSize = part.content.size();
            // Empty content stays stored, with a payload of zero bytes.
            if (compress && !part.content.empty()) {
                deflated = deflateRaw(part.content);
                payload = deflated;
                method = deflatedMethod;
            } else {
                payload = part.content;
            }
        }
        // Every offset and size must fit the 32-bit fields: checked before the entry is appended
        // (and before a stored part is even read), so an oversized archive fails without first
        // being built.
        const std::uint64_t localBytes = localHeaderBytes + name.size() + payload.size();
        // The subtractions cannot wrap: earlier passes kept `localAt` and the directory size
        // within the limit, and `||` tests the local part before the last line subtracts it. That
        // last line keeps entries plus directory within the limit too, so the directory's offset
        // also fits.
        const std::uint64_t centralBytes = centralHeaderBytes + name.size();
        if (payload.size() > maxWrittenByteCount || localBytes > maxWrittenByteCount - localAt ||
            centralBytes > maxWrittenByteCount - directory.size() ||
            directory.size() + centralBytes > maxWrittenByteCount - (localAt + localBytes))
            throw writtenByteCount();
        if (!part.stored) crc = crc32(part.content);

        const auto nameLength = static_cast<std::uint16_t>(name.size());
        put32(body, localSignature);
        put16(body, writtenVersion);
        put16(body, utf8NameFlag);
        put16(body, method);
        put16(body, writtenTime);
        put16(body, writtenDate);
        put32(body, crc);
        put32(body, static_cast<std::uint32_t>(payload.size()));
        put32(body, static_cast<std::uint32_t>(expandedSize));
        put16(body, nameLength);
        // No extra field, so the payload starts right after the name.
        put16(body, 0);
        putBytes(body, asBytes(name));
        putBytes(body, payload);

        put32(directory, centralSignature);
        put16(directory, writtenVersion);  // made by: version 2.0, high byte 0
        put16(directory, writtenVersion);
        put16(directory, utf8NameFlag);
        put16(directory, method);
        put16(directory, writtenTime);
        put16(directory, writtenDate);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(payload.size()));
        put32(directory, static_cast<std::uint32_t>(expandedSize));
        put16(directory, nameLength);
        put16(directory, 0);  // extra field
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk number start
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, static_cast<std::uint32_t>(localAt));
        putBytes(directory, asBytes(name));
    }

    // Taken before the directory is appended, while `body` ends at the last payload. One stored
    // 10-byte entry named "a.txt" gives 30 + 5 + 10 = 45 here, then 46 + 5 = 51 directory bytes
    // and a 22-byte end record, 118 in all.
    const std::uint64_t directoryOffset = body.size();
    putBytes(body, directory);

    // The cast loses nothing, as the part count was checked on entry. It is written twice: entries
    // on this disk and entries in total, equal in a single-disk archive.
    const auto count = static_cast<std::uint16_t>(ordered.size());
    put32(body, endSignature);
    put16(body, 0);
    put16(body, 0);
    put16(body, count);
    put16(body, count);
    put32(body, static_cast<std::uint32_t>(directory.size()));
    put32(body, static_cast<std::uint32_t>(directoryOffset));
    // A comment length of zero makes the end record the archive's last bytes, as the reader
    // requires.
    put16(body, 0);
    return body;
}

}  // namespace quillary::zip
