#pragma once

// Builds the bytes of a ZIP archive with a fixed, reproducible layout: plain ZIP32, entries in
// ascending name order, the date fixed at 1980-01-01 00:00, UTF-8 names, no data descriptors,
// extra fields or comments. A part may carry a payload as another archive stores it, which is
// copied with its method and CRC-32 instead of being compressed again.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace quillary {

struct ZIPPart {
    // A payload as an archive stores it, with what its central directory says of it.
    struct StoredPayload {
        std::uint16_t method = 0;  // 0 (stored) or 8 (deflate)
        std::uint32_t crc = 0;
        std::uint64_t expandedSize = 0;
        ByteView payload;
    };

    std::string_view name;
    ByteView content;  // not looked at when `stored` is given
    std::optional<StoredPayload> stored;
};

namespace zip {

// The archive of `parts`, which must outlive the call. With `compress`, non-empty contents are
// deflated; otherwise (and always for empty ones) they are stored. Names are ordered as Unicode
// text: code point order of the canonical (NFC) form, byte order for ASCII names; equal
// canonical forms keep the order given. Fails with ZIPError (invalidName(name) for a name
// isWritableEntryName refuses or two canonically equivalent names; limitExceeded "ZIP32 entry
// count" beyond 65,534 parts, "ZIP32 byte count" for a size or offset beyond the 32-bit
// fields, checked before the part is appended or even read; compressionFailed), or Cancelled;
// nothing is returned on failure.
Bytes writeArchive(std::span<const ZIPPart> parts, bool compress);

}  // namespace zip

}  // namespace quillary
