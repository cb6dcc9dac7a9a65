#pragma once

// The ZIP archive under every presentation package: the strict ZIP reader (platform/zip) over a
// shared buffer, with the package's limits and its failures as SlideError. Opening checks the
// whole container once and decompresses nothing; parts are inflated and verified one at a time
// when asked for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "platform/zip/zip_error.h"
#include "platform/zip/zip_reader.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

class PackageArchive {
public:
    // Byte offsets into the archive's data, start inclusive, end exclusive.
    struct ByteRange {
        std::size_t lowerBound = 0;
        std::size_t upperBound = 0;
        std::size_t size() const { return upperBound - lowerBound; }
        friend bool operator==(const ByteRange&, const ByteRange&) = default;
    };

    struct Entry {
        std::string path;                // the entry name as stored, UTF-8
        std::int64_t compressedSize = 0;  // bytes of the stored payload
        std::int64_t expandedSize = 0;    // declared uncompressed size
        std::uint16_t method = 0;         // 0 (stored) or 8 (deflate)
        std::uint32_t crc = 0;            // CRC-32 from the central directory
        ByteRange payload;                // the payload after the local header

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // An archive without entries over no bytes.
    PackageArchive();

    // Checks the container completely; fails with SlideError or Cancelled. The archive keeps
    // `data` (shared, not copied) and entries refer to ranges of it. Of the limits, the entry
    // count, the expanded total and the part size apply.
    explicit PackageArchive(SharedBytes data, const PackageLimits& limits = PackageLimits::standard());

    const SharedBytes& data() const { return state_->data; }
    // Every entry, keyed by its name in normalisation form C. Look names up with entry(),
    // which normalises the name asked for.
    const std::unordered_map<std::string, Entry>& entries() const { return state_->entries; }
    // Entry names as stored, in central-directory order.
    const std::vector<std::string>& paths() const { return state_->paths; }

    // The entry of a name, compared with canonical equivalence; nullptr when there is none.
    const Entry* entry(std::string_view path) const;
    bool contains(std::string_view path) const { return entry(path) != nullptr; }

    // The expanded bytes of one entry, verified against its declared length and CRC-32.
    // Fails with missingPart(path), corruptedPackage, or Cancelled.
    Bytes readPart(std::string_view path) const;

    // At most the first `count` expanded bytes of an entry, inflated no further than that and not
    // verified (a look at an entry's start, as format detection takes). Fails with
    // missingPart(path), corruptedPackage for a stream broken within those bytes, or Cancelled.
    Bytes readPrefix(std::string_view path, std::size_t count) const;

    // The payload exactly as stored (deflated when the method is 8), neither inflated nor
    // checked; shares the archive's buffer. Fails with missingPart(path) or Cancelled.
    SharedBytes rawPayload(std::string_view path) const;

private:
    struct State {
        SharedBytes data;
        ZIPReader reader;
        std::unordered_map<std::string, Entry> entries;
        std::vector<std::string> paths;
    };
    // The reader's entry of a part; fails with missingPart(path).
    const ZIPEntry& zipEntry(std::string_view path) const;
    // Immutable after opening, so copies of an archive share it.
    std::shared_ptr<const State> state_;
};

// The SlideError of the same case: corrupted → corruptedPackage, unsupported and encrypted →
// unsupportedContainer, limitExceeded → limitExceeded, missingEntry → missingPart, invalidName →
// invalidModel("不正なパーツ名"), compressionFailed → corruptedPackage; the detail is the payload.
SlideError slideErrorOf(const ZIPError& error);

// Runs `body`, a call into platform/zip, with its ZIPError turned into slideErrorOf.
template <class Body>
decltype(auto) withSlideErrors(Body&& body) {
    try {
        return body();
    } catch (const ZIPError& error) {
        throw slideErrorOf(error);
    }
}

// The name in Unicode normalisation form C, so that canonically equivalent part names compare
// equal, as the archive compares them. `name` must be valid UTF-8 (utf8::isValid). Throws
// std::bad_alloc, or SlideError::unsupportedContainer when ICU's normalisation data is missing.
std::string canonicalPartName(std::string_view name);

}  // namespace quillary::slides
