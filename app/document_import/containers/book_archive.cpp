/*
 * Opens a ZIP file as a book and hands out its entries by name or by item. openArchive has the
 * structure checked and builds the item list; after that archiveEntry turns a name into an item,
 * and readEntry looks the item up again before it reads the bytes. The opening, lookup and reading
 * calls go through withImportFailures, so callers meet ImportFailure and not ZIPError.
 */
#include "app/document_import/containers/book_archive.h"

#include <utility>

#include "app/document_import/import/import_failure.h"
#include "platform/zip/zip_error.h"

namespace quillary::document_import {

namespace fs = std::filesystem;

namespace {

const ZIPLimits bookZIPLimits{.maxEntries = BookArchive::maximumEntryCount,
                              .maxExpandedBytes = BookArchive::maximumTotalSize,
                              .maxEntryBytes = BookArchive::maximumEntrySize,
                              .maxArchiveBytes = BookArchive::maximumFileSize};

// Kinds other than encryption and exceeded limits become invalidArchive, so a kind added to
// ZIPError later falls there too.
ImportFailure importFailureOf(const ZIPError& error) {
    switch (error.kind()) {
        case ZIPError::Kind::encrypted: return ImportFailure::encryptedBook();
        case ZIPError::Kind::limitExceeded: return ImportFailure::archiveTooLarge();
        default: return ImportFailure::invalidArchive();
    }
}

// Runs `body`, a call into the ZIP reader, with its ZIPError turned into importFailureOf.
template <class Body>
decltype(auto) withImportFailures(Body&& body) {
    try {
        return body();
    } catch (const ZIPError& error) {
        throw importFailureOf(error);
    }
}

BookArchive::Item bookItemOf(const ZIPEntry& entry) {
    return BookArchive::Item{entry.name,
                             entry.method,
                             entry.crc,
                             static_cast<std::int64_t>(entry.compressedSize),
                             static_cast<std::int64_t>(entry.expandedSize),
                             static_cast<std::int64_t>(entry.localOffset)};
}

}  // namespace

BookArchive BookArchive::openArchive(const fs::path& path) {
    BookArchive archive;
    archive.url_ = path;
    // Damage wins over an encryption flag: only a sound archive is called encrypted.
    archive.reader_ = withImportFailures(
        [&] { return ZIPReader::openFile(path, bookZIPLimits, ZIPEncryptionCheck::afterStructure); });
    // An archive of nothing holds no book.
    if (archive.reader_.entries().empty()) throw ImportFailure::archiveTooLarge();
    archive.items_.reserve(archive.reader_.entries().size());
    for (const ZIPEntry& entry : archive.reader_.entries()) {
        // Folders count for the empty check above but are no items, so an archive of folders alone
        // opens with an empty list.
        if (!entry.isDirectory()) archive.items_.push_back(bookItemOf(entry));
    }
    return archive;
}

std::optional<BookArchive::Item> BookArchive::archiveEntry(std::string_view name) const {
    const ZIPEntry* entry = withImportFailures([&] { return reader_.find(name); });
    if (!entry || entry->isDirectory()) return std::nullopt;
    return bookItemOf(*entry);
}

Bytes BookArchive::readEntry(const Item& item) const {
    // Only items of this archive's list are read: anything else names no checked entry.
    const ZIPEntry* entry = withImportFailures([&] { return reader_.find(item.name); });
    // The whole item is compared, so one from another archive with the same name but a different
    // checksum, size or offset is refused and not read as this archive's.
    if (!entry || entry->isDirectory() || bookItemOf(*entry) != item) throw ImportFailure::invalidArchive();
    return withImportFailures([&] { return reader_.read(*entry); });
}

std::optional<Bytes> BookArchive::entryData(std::string_view name) const {
    std::optional<Item> item = archiveEntry(name);
    if (!item) return std::nullopt;
    return readEntry(*item);
}

}  // namespace quillary::document_import
