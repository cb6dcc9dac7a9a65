#pragma once

// Raw deflate streams (no zlib or gzip wrapper) as ZIP entries hold them. Both directions work
// in windows of at most 64 KiB and check for cancellation between them.

#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace quillary::zip {

// Inflates one entry's payload, which must decode to exactly `expandedSize` bytes and use up
// the whole payload. Fails with ZIPError::corrupted ("inflate initialization", "invalid deflate
// stream in <name>", "deflate length mismatch in <name>") or Cancelled. Memory grows with the
// bytes actually produced, not with the declared size. When `crc` is given, it receives the
// CRC-32 of the output, computed while the output is produced.
Bytes inflateRaw(ByteView payload, std::uint64_t expandedSize, std::string_view name, std::uint32_t* crc = nullptr);

// The first `count` bytes the payload inflates to (fewer when the stream ends before), without
// looking at the rest of it. Fails with ZIPError::corrupted ("inflate initialization", "invalid
// deflate stream in <name>") when those bytes cannot be produced, or Cancelled.
Bytes inflateRawPrefix(ByteView payload, std::size_t count, std::string_view name);

// Deflates with zlib's default level. Fails with ZIPError::compressionFailed ("deflate init",
// "deflate output overflow", "deflate failed") or Cancelled.
Bytes deflateRaw(ByteView input);

}  // namespace quillary::zip
