#pragma once

// The one strict ZIP reader: over bytes in memory, or over a file read one entry at a time
// (never mapped). Opening checks the whole container once: every offset, length and count
// against the archive, the end record ending the archive exactly (no stray bytes after it),
// ZIP64 records, local headers against the central directory, data descriptors, overlaps, names
// (zip_names.h) and declared sizes against the caller's limits; it decompresses nothing. Entries
// are inflated and verified one at a time when asked for, so damage inside an entry's data is
// found only when that entry is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"

namespace quillary {

// The budgets of one read, checked against what the directory declares before anything is
// inflated. Each caller keeps its own numbers: none is given here but the archive size.
struct ZIPLimits {
    std::int64_t maxEntries = 0;        // entries the directory declares, at least 1
    std::int64_t maxExpandedBytes = 0;  // sum of the declared expanded sizes, directories included
    std::int64_t maxEntryBytes = 0;     // declared expanded size of one entry
    std::int64_t maxArchiveBytes = std::numeric_limits<std::int64_t>::max();  // bytes of the archive

    friend bool operator==(const ZIPLimits&, const ZIPLimits&) = default;
};

// When encrypted entries refuse an archive. By default at the first encrypted header, before
// the rest of its record is looked at; `afterStructure` checks the whole container first
// (offsets, local headers, names, overlaps; an encrypted entry's method and sizes are its
// cipher's and are not judged), so a damaged archive whose bytes happen to set the flag reads
// as damaged, and only a sound archive with an encrypted entry as encrypted.
enum class ZIPEncryptionCheck { atFirstEntry, afterStructure };

// One entry, from its central-directory header and the checked local header.
struct ZIPEntry {
    std::string name;                  // as stored, valid UTF-8; a directory's ends in "/"
    std::uint16_t method = 0;          // 0 (stored) or 8 (deflate)
    std::uint32_t crc = 0;             // CRC-32 of the content
    std::uint64_t compressedSize = 0;  // bytes of the stored payload
    std::uint64_t expandedSize = 0;    // declared bytes of the content
    std::uint64_t localOffset = 0;     // of the local header
    std::uint64_t payloadOffset = 0;   // of the payload, after the local header

    bool isDirectory() const { return !name.empty() && name.back() == '/'; }

    friend bool operator==(const ZIPEntry&, const ZIPEntry&) = default;
};

class ZIPReader {
public:
    // An archive without entries over no bytes.
    ZIPReader() = default;

    // Checks the archive `data`, which must stay valid and unchanged while the reader or a copy
    // of it is used. Fails with ZIPError (corrupted, unsupported, encrypted, limitExceeded) or
    // Cancelled; std::invalid_argument for limits below their least values.
    static ZIPReader inMemory(ByteView data, const ZIPLimits& limits,
                              ZIPEncryptionCheck encryption = ZIPEncryptionCheck::atFirstEntry);

    // Checks the archive in the file at `path`, reading its end, its directory and every local
    // header. A file larger than limits.maxArchiveBytes is refused by its size alone. Each later
    // read opens the file again, so a file changed since fails that read (corrupted, or the file
    // system's error). Fails as inMemory, or with std::system_error from a file call (a folder
    // fails with EISDIR).
    static ZIPReader openFile(const std::filesystem::path& path, const ZIPLimits& limits,
                              ZIPEncryptionCheck encryption = ZIPEncryptionCheck::atFirstEntry);

    // Every entry, directories included, in central-directory order.
    const std::vector<ZIPEntry>& entries() const { return entries_; }
    // The entry of a name, compared with canonical equivalence; nullptr when there is none or
    // the name is not valid UTF-8.
    const ZIPEntry* find(std::string_view name) const;
    // The bytes of the archive the checks covered.
    std::uint64_t archiveSize() const { return archiveSize_; }

    // The content of `entry`, one of entries(), verified against its declared size and CRC-32.
    // Fails with ZIPError::corrupted ("CRC mismatch in <name>", the inflate failures of
    // zip_deflate.h, "truncated ZIP entry <name>" for a file cut short since), Cancelled, or
    // the file system's error.
    Bytes read(const ZIPEntry& entry) const;

    // At most the first `count` bytes of the content of `entry`, inflated no further than that
    // and not verified (a look at an entry's start). Fails as read, for a stream broken within
    // those bytes only.
    Bytes readPrefix(const ZIPEntry& entry, std::size_t count) const;

    // The payload of `entry` as stored in memory (deflated when the method is 8), neither
    // inflated nor checked. Only for a reader made by inMemory: empty for one over a file.
    ByteView storedPayload(const ZIPEntry& entry) const;

private:
    // The stored payload of an entry: a view of the memory, or the bytes read from the file
    // into `buffer`; at most `limit` bytes of it.
    ByteView payloadOf(const ZIPEntry& entry, std::uint64_t limit, Bytes& buffer) const;

    ByteView memory_;
    std::filesystem::path file_;  // empty for a reader over memory
    std::uint64_t archiveSize_ = 0;
    std::vector<ZIPEntry> entries_;
    // Canonical (NFC) name → index into entries_.
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quillary
