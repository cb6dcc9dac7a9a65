#pragma once

// The reader of ZIP-based books (CBZ, EPUB, Office and iWork documents, presentations): the
// strict ZIP reader (platform/zip) over the file on disk, with the book limits below and its
// failures as ImportFailure. Opening reads the end of the file, the central directory and every
// local header; each entry is read and checked on demand, each operation with a file handle of
// its own.
//
// Opening refuses multi-disk, encrypted, oversized, malformed and path-unsafe archives, and
// archives with anything after the end record, with an ImportFailure, so every listed name is a
// safe relative path and every listed size is within the limits. An archive is called encrypted
// only once its whole structure is sound: damage wins over an encryption flag. Damage inside an
// entry's data is found only when that entry is read. Errors of the file system pass through unchanged as
// std::system_error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "platform/zip/zip_reader.h"

namespace quillary::document_import {

class BookArchive {
public:
    // One file entry, entirely from its central-directory record.
    struct Item {
        std::string name;               // the stored path, valid UTF-8
        std::int64_t method = 0;        // 0 (stored) or 8 (deflate)
        std::int64_t checksum = 0;      // CRC-32 of the content
        std::int64_t compressedSize = 0;
        std::int64_t size = 0;          // bytes of content
        std::int64_t localOffset = 0;   // of the local file header

        friend bool operator==(const Item&, const Item&) = default;
    };

    static constexpr std::int64_t maximumFileSize = 134'217'728;       // 128 MiB
    static constexpr std::int64_t maximumEntryCount = 10'000;
    static constexpr std::int64_t maximumEntrySize = 67'108'864;       // 64 MiB
    static constexpr std::int64_t maximumTotalSize = 268'435'456;      // 256 MiB, folders included

    // Lists the file entries of the archive at `path`. Throws ImportFailure (invalidArchive,
    // archiveTooLarge, also for an archive without entries, encryptedBook), the file system's
    // error or Cancelled.
    static BookArchive openArchive(const std::filesystem::path& path);

    const std::filesystem::path& url() const { return url_; }
    // The file entries in central-directory order; directory entries are not listed.
    const std::vector<Item>& items() const { return items_; }
    // The file's size when it was opened.
    std::int64_t fileSize() const { return static_cast<std::int64_t>(reader_.archiveSize()); }

    // The item whose name equals `name` as Unicode text (canonically equivalent forms match);
    // nothing when there is none.
    std::optional<Item> archiveEntry(std::string_view name) const;

    // The content of one item of items(), its sizes and CRC-32 verified. Throws ImportFailure
    // (invalidArchive, also for an item that is not one of this archive's), the file system's
    // error or Cancelled.
    Bytes readEntry(const Item& item) const;

    // archiveEntry then readEntry; nothing when no item has that name.
    std::optional<Bytes> entryData(std::string_view name) const;

private:
    BookArchive() = default;

    std::filesystem::path url_;
    ZIPReader reader_;
    std::vector<Item> items_;
};

}  // namespace quillary::document_import
