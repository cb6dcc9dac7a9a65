/*
 * Turns a list of entry descriptions into the bytes of one archive: local headers with their
 * payloads, then the central directory, an optional ZIP64 end record and locator, and the end
 * record. Fields a test leaves unset are worked out from the entry's content, so a case states
 * just what it wants to differ. build() can also report where the parts landed, which lets a test
 * damage the finished bytes with the patch functions. A self-removing folder is there for cases
 * that need files on disk.
 */
#pragma once

// Builds ZIP archives byte by byte for the reader's tests: every field can be set on its own,
// so each malformed archive differs from a valid one in exactly the way a case needs.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace quillary::slides::fixture {

// Low byte first, the order ZIP uses for its integers: 0x1234 is appended as 0x34, 0x12.
inline void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Shifts of 0, 8, 16 and 24 give the low byte first, so 0x04034B50 comes out as 50 4B 03 04.
inline void put32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void put64(Bytes& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
inline void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Overwrites in place, so offsets taken from a Layout stay right. at() throws std::out_of_range
// instead of writing past the end.
inline void patch16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
inline void patch32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void patch64(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Starting from 0, an empty input gives 0, also when data() is null.
inline std::uint32_t crcOf(const Bytes& bytes) {
    return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Raw deflate (window bits -15) at the given level.
inline Bytes deflated(const Bytes& input, int level = Z_DEFAULT_COMPRESSION) {
    // Zeroed so that the allocator fields are null, which makes zlib use its own allocation
    // functions.
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // deflateBound() needs the initialised stream. Its upper limit is what allows the single
    // Z_FINISH call below to take the whole input.
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The result is kept and checked after deflateEnd(), so the stream's memory is freed on the
    // failing path too.
    int result = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    // Cuts the buffer from the upper limit to the bytes written; total_out is a field of z itself
    // and can still be read after deflateEnd().
    out.resize(z.total_out);
    return out;
}

inline Bytes text(std::string_view value) { return toBytes(value); }

// Chooses whether a data descriptor follows the payload and whether a signature precedes it. It
// does not touch the flags: a test that wants the matching flag bit sets it in Entry::flags.
enum class Descriptor { none, withSignature, withoutSignature };

// An unset optional is derived, while a set one is written as given, so 0 is not the same as
// unset. Overrides for the central directory also become the local defaults: a plain entry with 3
// bytes of content and expandedSize 5 says 5 in both headers unless localExpanded is set.
struct Entry {
    std::string name;
    Bytes content;
    // 8 deflates the content when no payload is given. Other values are written to the headers but
    // leave the content as it is.
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::optional<Bytes> payload;  // default: content stored, or its deflate for method 8
    std::optional<std::string> localName;
    std::optional<std::uint16_t> localFlags;
    std::optional<std::uint16_t> localMethod;
    std::optional<std::uint32_t> crc;  // central directory; default: CRC-32 of content
    std::optional<std::uint32_t> localCrc;
    std::optional<std::uint64_t> compressedSize;  // central directory; default: payload size
    std::optional<std::uint64_t> expandedSize;    // central directory; default: content size
    // Defaults to the central value, to 0 when there is a descriptor, or to 0xFFFFFFFF with zip64,
    // which wins over the descriptor.
    std::optional<std::uint32_t> localCompressed;
    std::optional<std::uint32_t> localExpanded;
    bool zip64 = false;  // sizes and offset behind 0xFFFFFFFF markers, in a ZIP64 extra record
    Bytes centralExtra;  // after the ZIP64 record, if any
    // The local header gets these extra bytes alone: zip64 adds its record to the central header,
    // so a local record has to be supplied here.
    Bytes localExtra;
    std::uint16_t disk = 0;
    Descriptor descriptor = Descriptor::none;
    bool wideDescriptor = false;  // 8-byte sizes
    std::optional<std::uint32_t> descriptorCrc;
    std::optional<std::uint64_t> descriptorCompressed;
    std::optional<std::uint64_t> descriptorExpanded;
    std::optional<std::uint64_t> localOffset;  // where the central directory says the local header is
    bool writeLocal = true;                    // false: only a central-directory header
};

inline Entry stored(std::string name, std::string_view content) {
    Entry entry;
    entry.name = std::move(name);
    entry.content = text(content);
    return entry;
}
// The payload stays unset, so build() deflates the content at the default level.
inline Entry deflatedEntry(std::string name, std::string_view content) {
    Entry entry;
    entry.name = std::move(name);
    entry.content = text(content);
    entry.method = 8;
    return entry;
}

// Offsets count from the first byte of the archive. The three vectors run parallel to
// Archive::entries, and the two ZIP64 offsets stay 0 unless zip64End is set.
struct Layout {
    std::vector<std::size_t> localOffsets;
    std::vector<std::size_t> payloadOffsets;
    std::vector<std::size_t> centralOffsets;
    std::size_t directoryOffset = 0;
    std::size_t zip64EndOffset = 0;
    std::size_t locatorOffset = 0;
    std::size_t endOffset = 0;
};

struct Archive {
    Archive() = default;
    Archive(std::vector<Entry> list) : entries(std::move(list)) {}  // NOLINT

    std::vector<Entry> entries;
    Bytes comment;
    bool zip64End = false;           // write a ZIP64 end record and locator
    Bytes gapBeforeLocator;          // bytes between the ZIP64 end record and the locator
    Bytes trailing;                  // stray bytes after the end record

    // Resolves the defaults first, then writes front to back, because later records hold the
    // positions and sizes of earlier ones.
    Bytes build(Layout* layoutOut = nullptr) const {
        Layout layout;
        Bytes out;
        struct Resolved {
            Bytes payload;
            std::uint32_t crc;
            std::uint64_t compressed;
            std::uint64_t expanded;
        };
        // Done once before writing, so that the local and central headers start from the same
        // values and nothing is deflated twice.
        std::vector<Resolved> resolved;
        for (const Entry& e : entries) {
            Resolved r;
            // A given payload wins over the method. The compressed size then follows the payload,
            // but the CRC and expanded size still follow content.
            r.payload = e.payload ? *e.payload : (e.method == 8 ? deflated(e.content) : e.content);
            r.crc = e.crc.value_or(crcOf(e.content));
            r.compressed = e.compressedSize.value_or(r.payload.size());
            r.expanded = e.expandedSize.value_or(e.content.size());
            resolved.push_back(r);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const Resolved& r = resolved[i];
            // Recorded even for an entry without a local header, to keep the indexes aligned; such
            // an entry shares its offset with whatever is written next.
            layout.localOffsets.push_back(out.size());
            if (!e.writeLocal) {
                layout.payloadOffsets.push_back(out.size());
                continue;
            }
            const bool descriptor = e.descriptor != Descriptor::none;
            const std::string& localName = e.localName ? *e.localName : e.name;
            put32(out, 0x04034B50);
            put16(out, e.zip64 ? 45 : 20);
            put16(out, e.localFlags.value_or(e.flags));
            put16(out, e.localMethod.value_or(e.method));
            put16(out, 0);
            put16(out, 0x0021);
            // With a descriptor the CRC comes after the payload, so the header holds 0 unless a
            // test overrides it.
            put32(out, e.localCrc.value_or(descriptor ? 0 : r.crc));
            const std::uint32_t defaultCompressed =
                e.zip64 ? 0xFFFFFFFF : (descriptor ? 0 : static_cast<std::uint32_t>(r.compressed));
            const std::uint32_t defaultExpanded =
                e.zip64 ? 0xFFFFFFFF : (descriptor ? 0 : static_cast<std::uint32_t>(r.expanded));
            put32(out, e.localCompressed.value_or(defaultCompressed));
            put32(out, e.localExpanded.value_or(defaultExpanded));
            put16(out, static_cast<std::uint16_t>(localName.size()));
            put16(out, static_cast<std::uint16_t>(e.localExtra.size()));
            append(out, localName);
            append(out, e.localExtra);
            layout.payloadOffsets.push_back(out.size());
            append(out, r.payload);
            if (descriptor) {
                if (e.descriptor == Descriptor::withSignature) put32(out, 0x08074B50);
                put32(out, e.descriptorCrc.value_or(r.crc));
                std::uint64_t c = e.descriptorCompressed.value_or(r.compressed);
                std::uint64_t x = e.descriptorExpanded.value_or(r.expanded);
                // The width depends on wideDescriptor alone, not on zip64, so a test can make the
                // two disagree.
                if (e.wideDescriptor) {
                    put64(out, c);
                    put64(out, x);
                } else {
                    put32(out, static_cast<std::uint32_t>(c));
                    put32(out, static_cast<std::uint32_t>(x));
                }
            }
        }
        layout.directoryOffset = out.size();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const Resolved& r = resolved[i];
            layout.centralOffsets.push_back(out.size());
            // An override changes what the directory claims, not where the header was written.
            const std::uint64_t localAt = e.localOffset.value_or(layout.localOffsets[i]);
            Bytes extra;
            if (e.zip64) {
                put16(extra, 0x0001);
                // Three 8-byte values follow, 24 bytes. Their order is expanded size, compressed
                // size, offset, while the fixed header fields put the compressed size first.
                put16(extra, 24);
                put64(extra, r.expanded);
                put64(extra, r.compressed);
                put64(extra, localAt);
            }
            // Appended before the header is written, since the extra length field has to cover
            // both parts.
            append(extra, e.centralExtra);
            put32(out, 0x02014B50);
            put16(out, 0x031E);
            put16(out, e.zip64 ? 45 : 20);
            put16(out, e.flags);
            put16(out, e.method);
            put16(out, 0);
            put16(out, 0x0021);
            put32(out, r.crc);
            put32(out, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(r.compressed));
            put32(out, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(r.expanded));
            put16(out, static_cast<std::uint16_t>(e.name.size()));
            put16(out, static_cast<std::uint16_t>(extra.size()));
            put16(out, 0);
            put16(out, e.disk);
            put16(out, 0);
            put32(out, 0);
            put32(out, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(localAt));
            append(out, e.name);
            append(out, extra);
        }
        const std::size_t directorySize = out.size() - layout.directoryOffset;
        if (zip64End) {
            layout.zip64EndOffset = out.size();
            put32(out, 0x06064B50);
            // Counts the bytes after this field: two 2-byte, two 4-byte and four 8-byte fields
            // make 4 + 8 + 32 = 44.
            put64(out, 44);
            put16(out, 45);
            put16(out, 45);
            put32(out, 0);
            put32(out, 0);
            // Entries without a local header are counted too, as they still have a central header.
            put64(out, entries.size());
            put64(out, entries.size());
            put64(out, directorySize);
            put64(out, layout.directoryOffset);
            append(out, gapBeforeLocator);
            layout.locatorOffset = out.size();
            put32(out, 0x07064B50);
            put32(out, 0);
            // The true start of the ZIP64 end record, whatever gap lies between, so a reader must
            // follow this offset to find the record.
            put64(out, layout.zip64EndOffset);
            put32(out, 1);
        }
        layout.endOffset = out.size();
        put32(out, 0x06054B50);
        put16(out, 0);
        put16(out, 0);
        // With a ZIP64 end record the fields here hold their largest value, which sends a reader
        // to that record for the real numbers.
        put16(out, zip64End ? 0xFFFF : static_cast<std::uint16_t>(entries.size()));
        put16(out, zip64End ? 0xFFFF : static_cast<std::uint16_t>(entries.size()));
        put32(out, zip64End ? 0xFFFFFFFF : static_cast<std::uint32_t>(directorySize));
        put32(out, zip64End ? 0xFFFFFFFF : static_cast<std::uint32_t>(layout.directoryOffset));
        // Leaves out the trailing bytes, so a reader sees them as lying beyond the archive's
        // declared end.
        put16(out, static_cast<std::uint16_t>(comment.size()));
        append(out, comment);
        append(out, trailing);
        if (layoutOut) *layoutOut = layout;
        return out;
    }
};

// A temporary folder removed with everything in it when the test ends.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp() replaces the six X characters in this string itself, so path_ is set from it
        // afterwards. If it fails, the constructor throws and no destructor runs, so nothing is
        // removed.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillary-slide-core-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quillary::slides::fixture
