#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace quillary::zip {

// The CRC-32 of ZIP (reflected polynomial 0xEDB88320, as zlib computes it); 0 for no bytes.
// Works in steps of 64 KiB and checks for cancellation before each step and after the last.
std::uint32_t crc32(ByteView data);

// One step of a running CRC-32, without cancellation checks (the caller checks between steps).
std::uint32_t crc32Update(std::uint32_t crc, ByteView data);

}  // namespace quillary::zip
