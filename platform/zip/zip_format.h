/*
 * Fields are assembled byte by byte with shifts, so neither the host's byte order nor the
 * alignment of the pointer matters. The read functions check no bounds: the caller must already
 * know that 2, 4 or 8 bytes are there. The put functions append to the output, so fields have to
 * be written in record order.
 */
#pragma once

// The record layout of ZIP archives that the reader and the writer share: signatures, fixed
// record sizes, markers and flag bits, and little-endian fields. Private to platform/zip.

#include <cstdint>

#include "base/bytes.h"

namespace quillary::zip::format {

// Values as read32 returns them: 0x04034B50 stands in the archive as the bytes 50 4B 03 04.
inline constexpr std::uint32_t localSignature = 0x04034B50;
inline constexpr std::uint32_t centralSignature = 0x02014B50;
inline constexpr std::uint32_t descriptorSignature = 0x08074B50;
inline constexpr std::uint32_t endSignature = 0x06054B50;
inline constexpr std::uint32_t zip64EndSignature = 0x06064B50;
inline constexpr std::uint32_t zip64LocatorSignature = 0x07064B50;

// Fixed parts only; names, extra fields and comments come on top, with lengths taken from the
// record itself.
inline constexpr std::uint64_t localHeaderBytes = 30;
inline constexpr std::uint64_t centralHeaderBytes = 46;
inline constexpr std::uint64_t endRecordBytes = 22;
inline constexpr std::uint64_t maxCommentBytes = 65'535;
inline constexpr std::uint64_t zip64LocatorBytes = 20;
inline constexpr std::uint64_t zip64EndFixedBytes = 56;

// A field holding its marker has its real value in a ZIP64 record, so the marker itself can't
// serve as an ordinary size or offset.
inline constexpr std::uint32_t marker32 = 0xFFFFFFFF;
inline constexpr std::uint16_t marker16 = 0xFFFF;

inline constexpr std::uint16_t encryptedFlag = 0x0001;
inline constexpr std::uint16_t descriptorFlag = 0x0008;
inline constexpr std::uint16_t strongEncryptionFlag = 0x0040;
inline constexpr std::uint16_t utf8NameFlag = 0x0800;

inline constexpr std::uint16_t storedMethod = 0;
inline constexpr std::uint16_t deflatedMethod = 8;

inline std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t read32(const std::uint8_t* p) {
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t read64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(read32(p)) | (static_cast<std::uint64_t>(read32(p + 4)) << 32);
}

inline void put16(Bytes& out, std::uint16_t value) {
    // The cast keeps the low byte, so 0x0800 is appended as 00 08.
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void put32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace quillary::zip::format
