#pragma once

// Builds ZIP archives for tests. Every field of every header can be set on its own, so a
// malformed archive differs from a valid one in exactly the way a case needs; `storedZIP` makes
// the plain "name → bytes" archive most tests want. Only test programs link this
// (quillary_test_support).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace quillary::test_support::zip {

// Little-endian writers and patchers.
void put16(Bytes& out, std::uint16_t value);
void put32(Bytes& out, std::uint32_t value);
void put64(Bytes& out, std::uint64_t value);
void append(Bytes& out, const Bytes& bytes);
void append(Bytes& out, std::string_view text);
void patch16(Bytes& bytes, std::size_t at, std::uint16_t value);
void patch32(Bytes& bytes, std::size_t at, std::uint32_t value);
void patch64(Bytes& bytes, std::size_t at, std::uint64_t value);

std::uint32_t crcOf(const Bytes& bytes);
// Raw deflate (window bits -15) at the given level.
Bytes deflated(const Bytes& input, int level = Z_DEFAULT_COMPRESSION);
inline Bytes text(std::string_view value) { return toBytes(value); }

enum class Descriptor { none, withSignature, withoutSignature };

// One entry: its local header (unless writeLocal is false), payload, optional data descriptor and
// central-directory header. Unset optionals take the value a correct archive would hold.
struct Entry {
    std::string name;
    Bytes content;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::optional<Bytes> payload;  // default: content stored, or its deflate for method 8
    std::optional<std::string> localName;
    std::optional<std::uint16_t> localFlags;
    std::optional<std::uint16_t> localMethod;
    std::uint16_t versionMadeBy = 0x031E;        // central directory only
    std::optional<std::uint16_t> versionNeeded;  // both headers; default 45 with zip64, else 20
    std::uint16_t time = 0;                      // both headers, DOS form
    std::uint16_t date = 0x0021;                 // 1980-01-01
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::optional<std::uint32_t> crc;  // central directory; default: CRC-32 of content
    std::optional<std::uint32_t> localCrc;
    std::optional<std::uint64_t> compressedSize;  // central directory; default: payload size
    std::optional<std::uint64_t> expandedSize;    // central directory; default: content size
    std::optional<std::uint32_t> localCompressed;
    std::optional<std::uint32_t> localExpanded;
    bool zip64 = false;  // sizes and offset behind 0xFFFFFFFF markers, in a ZIP64 extra record
    Bytes centralExtra;  // after the ZIP64 record, if any
    Bytes localExtra;
    Bytes comment;  // the entry's comment in the central directory
    std::uint16_t disk = 0;
    Descriptor descriptor = Descriptor::none;
    bool wideDescriptor = false;  // 8-byte sizes
    std::optional<std::uint32_t> descriptorCrc;
    std::optional<std::uint64_t> descriptorCompressed;
    std::optional<std::uint64_t> descriptorExpanded;
    std::optional<std::uint64_t> localOffset;  // where the central directory says the local header is
    bool writeLocal = true;                    // false: only a central-directory header
};

Entry stored(std::string name, std::string_view content);
Entry deflatedEntry(std::string name, std::string_view content);

// Where build() put each structure, for tests that patch bytes afterwards.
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
    Bytes leading;  // bytes before the first entry, as a self-extractor stub
    Bytes comment;
    bool zip64End = false;   // write a ZIP64 end record and locator
    Bytes gapBeforeLocator;  // bytes between the ZIP64 end record and the locator
    Bytes trailing;          // stray bytes after the end record
    // The end record's fields; unset ones hold the true values (or the ZIP64 markers).
    std::uint16_t endDisk = 0;
    std::uint16_t endDirectoryDisk = 0;
    std::optional<std::uint16_t> endEntriesOnDisk;
    std::optional<std::uint16_t> endEntries;
    std::optional<std::uint32_t> endDirectorySize;
    std::optional<std::uint32_t> endDirectoryOffset;

    Bytes build(Layout* layoutOut = nullptr) const;
};

// A stored archive of the entries in the order given, with UTF-8 names (flag 0x0800).
using Entries = std::vector<std::pair<std::string, std::string>>;
Bytes storedZIP(const Entries& entries);

}  // namespace quillary::test_support::zip
