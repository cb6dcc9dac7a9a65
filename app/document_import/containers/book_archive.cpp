#include "app/document_import/containers/book_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "app/document_import/import/import_failure.h"
#include "base/utf8.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/zip/zip_crc.h"
#include "presentation/slide_core/zip/zip_deflate.h"
#include "presentation/slide_core/zip/zip_names.h"

namespace quillary::document_import {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint32_t directoryRecordSignature = 0x02014b50;
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::int64_t endRecordBytes = 22;
constexpr std::int64_t directoryRecordBytes = 46;
constexpr std::int64_t localHeaderBytes = 30;

[[noreturn]] void failWithErrno(const char* what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// A read-only handle for one operation, closed on every way out (an error while closing is of
// no interest to a reader).
class ReadHandle {
public:
    explicit ReadHandle(const fs::path& path) : path_(path) {
        // Without O_NONBLOCK, opening a FIFO would wait for a writer.
        do {
            descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (descriptor_ < 0 && errno == EINTR);
        if (descriptor_ < 0) failWithErrno("cannot open", path);
    }
    ~ReadHandle() { ::close(descriptor_); }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    // Up to `count` bytes from `offset`; fewer only at the end of the file.
    Bytes readAt(std::int64_t offset, std::int64_t count) const {
        Bytes buffer(static_cast<std::size_t>(count));
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            ssize_t got = ::pread(descriptor_, buffer.data() + filled, buffer.size() - filled,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(filled)));
            if (got < 0) {
                if (errno == EINTR) continue;
                failWithErrno("cannot read", path_);
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        buffer.resize(filled);
        return buffer;
    }

private:
    const fs::path& path_;
    int descriptor_ = -1;
};

// Little-endian fields of a byte region; a field beyond the region is a damaged archive.
class Fields {
public:
    explicit Fields(ByteView bytes) : bytes_(bytes) {}

    std::int64_t u16(std::int64_t at) const {
        const std::uint8_t* p = field(at, 2);
        return static_cast<std::int64_t>(p[0] | (p[1] << 8));
    }
    std::int64_t u32(std::int64_t at) const {
        const std::uint8_t* p = field(at, 4);
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                         (static_cast<std::uint32_t>(p[2]) << 16) |
                                         (static_cast<std::uint32_t>(p[3]) << 24));
    }

private:
    const std::uint8_t* field(std::int64_t at, std::int64_t width) const {
        if (at < 0 || at + width > static_cast<std::int64_t>(bytes_.size())) throw ImportFailure::invalidArchive();
        return bytes_.data() + at;
    }

    ByteView bytes_;
};

bool hasSignature(ByteView bytes, std::size_t at, std::uint32_t signature) {
    const std::uint8_t expected[4] = {static_cast<std::uint8_t>(signature), static_cast<std::uint8_t>(signature >> 8),
                                      static_cast<std::uint8_t>(signature >> 16),
                                      static_cast<std::uint8_t>(signature >> 24)};
    return std::memcmp(bytes.data() + at, expected, 4) == 0;
}

// Not absolute, no backslash or NUL, no "." or ".." piece between slashes (empty pieces, as in
// a//b, are allowed), and not empty: a name must name something inside the book folder.
bool isSafePath(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = name.find('/', start);
        std::string_view piece = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::int64_t fileSizeOf(const fs::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) failWithErrno("cannot query the size of", path);
    // Only a regular file reports a size; anything else counts as empty.
    return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

}  // namespace

BookArchive BookArchive::openArchive(const fs::path& path) {
    const std::int64_t fileSize = fileSizeOf(path);
    if (fileSize > maximumFileSize) throw ImportFailure::archiveTooLarge();

    ReadHandle handle(path);
    const std::int64_t tailStart = std::max<std::int64_t>(0, fileSize - endRecordSearchBytes);
    // At most the searched span, even when the file grew since its size was taken.
    const Bytes tail = handle.readAt(tailStart, endRecordSearchBytes);
    const auto tailLength = static_cast<std::int64_t>(tail.size());
    if (tailLength < endRecordBytes) throw ImportFailure::invalidArchive();

    // The end record nearest the end of the file.
    std::int64_t recordAt = -1;
    for (std::int64_t at = tailLength - endRecordBytes; at >= 0; --at) {
        if (hasSignature(tail, static_cast<std::size_t>(at), endRecordSignature)) {
            recordAt = at;
            break;
        }
    }
    if (recordAt < 0) throw ImportFailure::invalidArchive();

    const Fields end(ByteView(tail).subspan(static_cast<std::size_t>(recordAt)));
    if (end.u32(4) != 0) throw ImportFailure::invalidArchive();  // this disk and the directory's disk
    const std::int64_t count = end.u16(10);
    if (count == 0 || count > maximumEntryCount) throw ImportFailure::archiveTooLarge();
    const std::int64_t directoryOffset = end.u32(16);
    const std::int64_t recordPosition = tailStart + recordAt;
    const std::int64_t regionLength = recordPosition - directoryOffset;
    if (regionLength < 0) throw ImportFailure::invalidArchive();

    // The directory region runs from the directory offset up to the end record; it is usually
    // inside the tail already.
    Bytes regionBytes;
    ByteView region;
    if (directoryOffset >= tailStart) {
        region = ByteView(tail).subspan(static_cast<std::size_t>(directoryOffset - tailStart),
                                        static_cast<std::size_t>(regionLength));
    } else {
        regionBytes = handle.readAt(directoryOffset, regionLength);
        region = regionBytes;
    }

    BookArchive archive;
    archive.url_ = path;
    archive.fileSize_ = fileSize;
    archive.items_.reserve(static_cast<std::size_t>(count));
    archive.index_.reserve(static_cast<std::size_t>(count));
    std::unordered_set<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    std::int64_t total = 0;

    const Fields fields(region);
    std::int64_t cursor = 0;
    for (std::int64_t record = 0; record < count; ++record) {
        if (fields.u32(cursor) != directoryRecordSignature) throw ImportFailure::invalidArchive();

        const std::int64_t flags = fields.u16(cursor + 8);
        const std::int64_t method = fields.u16(cursor + 10);
        if (flags & 1) throw ImportFailure::encryptedBook();

        Item item;
        item.method = method;
        item.checksum = fields.u32(cursor + 16);
        item.compressedSize = fields.u32(cursor + 20);
        item.size = fields.u32(cursor + 24);
        const std::int64_t nameLength = fields.u16(cursor + 28);
        const std::int64_t extraLength = fields.u16(cursor + 30);
        const std::int64_t commentLength = fields.u16(cursor + 32);
        item.localOffset = fields.u32(cursor + 42);

        const std::int64_t recordLength = directoryRecordBytes + nameLength + extraLength + commentLength;
        if (cursor + recordLength > static_cast<std::int64_t>(region.size())) throw ImportFailure::invalidArchive();

        const auto nameStart = static_cast<std::size_t>(cursor + directoryRecordBytes);
        item.name.assign(reinterpret_cast<const char*>(region.data()) + nameStart, static_cast<std::size_t>(nameLength));
        if (!utf8::isValid(item.name)) throw ImportFailure::invalidArchive();
        if (!isSafePath(item.name)) throw ImportFailure::invalidArchive();
        std::string canonical = slides::canonicalPartName(item.name);
        if (!names.insert(canonical).second) throw ImportFailure::invalidArchive();

        cursor += recordLength;

        if (item.name.back() == '/') continue;  // a directory: neither listed nor counted

        total += item.size;
        if (item.size > maximumEntrySize || total > maximumTotalSize) throw ImportFailure::archiveTooLarge();
        if (item.localOffset + localHeaderBytes > fileSize) throw ImportFailure::invalidArchive();
        if (method != 0 && method != 8) throw ImportFailure::invalidArchive();

        archive.index_.emplace(std::move(canonical), archive.items_.size());
        archive.items_.push_back(std::move(item));
    }
    // Whatever follows the counted records in the region is not looked at.
    return archive;
}

std::optional<BookArchive::Item> BookArchive::archiveEntry(std::string_view name) const {
    if (!utf8::isValid(name)) {
        // Stored names are valid UTF-8, so only an identical byte string could match; there is none.
        return std::nullopt;
    }
    auto found = index_.find(slides::canonicalPartName(name));
    if (found == index_.end()) return std::nullopt;
    return items_[found->second];
}

Bytes BookArchive::readEntry(const Item& item) const {
    // Only items of this archive's list are expected here; anything else must not overflow.
    if (item.localOffset < 0 || item.localOffset > fileSize_ || item.compressedSize < 0 || item.compressedSize > fileSize_ ||
        item.size < 0 || item.size > maximumEntrySize || (item.method != 0 && item.method != 8))
        throw ImportFailure::invalidArchive();

    ReadHandle handle(url_);
    const Bytes header = handle.readAt(item.localOffset, localHeaderBytes);
    const Fields fields(header);
    if (fields.u32(0) != localHeaderSignature) throw ImportFailure::invalidArchive();
    const std::int64_t nameLength = fields.u16(26);
    const std::int64_t extraLength = fields.u16(28);

    const std::int64_t dataStart = item.localOffset + localHeaderBytes + nameLength + extraLength;
    if (dataStart + item.compressedSize > fileSize_) throw ImportFailure::invalidArchive();
    Bytes payload = handle.readAt(dataStart, item.compressedSize);
    if (static_cast<std::int64_t>(payload.size()) < item.compressedSize) throw ImportFailure::invalidArchive();

    Bytes content;
    std::uint32_t checksum = 0;
    if (item.method == 0) {
        if (item.compressedSize != item.size) throw ImportFailure::invalidArchive();
        content = std::move(payload);
        checksum = slides::Checksum::crc32(content);
    } else {
        try {
            // Exactly `size` bytes from the whole payload, or the entry is damaged.
            content = slides::inflateRaw(payload, static_cast<std::uint64_t>(item.size), item.name, &checksum);
        } catch (const slides::SlideError&) {
            throw ImportFailure::invalidArchive();
        }
    }
    if (static_cast<std::int64_t>(checksum) != item.checksum) throw ImportFailure::invalidArchive();
    return content;
}

std::optional<Bytes> BookArchive::entryData(std::string_view name) const {
    std::optional<Item> item = archiveEntry(name);
    if (!item) return std::nullopt;
    return readEntry(*item);
}

}  // namespace quillary::document_import
