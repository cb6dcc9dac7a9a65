/*
 * Builds small ZIP byte buffers in memory for tests. Each entry goes out as a local header, name
 * and raw content, while its matching directory header collects in a second buffer. That buffer is
 * appended once all entries are written, followed by the end record. The order matters because the
 * directory stores the offset of each local header.
 */
#pragma once

// A minimal stored ZIP builder for package tests: entries in the order given, no compression.

#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace quillary::slides::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Appends the low 16 bits, low byte first, as ZIP fields require; higher bits are dropped.
inline void put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Low half first, so 0x04034B50 comes out as the bytes 50 4B 03 04, which start with "PK".
inline void put32(Bytes& out, unsigned long value) {
    put16(out, static_cast<unsigned>(value & 0xFFFF));
    put16(out, static_cast<unsigned>((value >> 16) & 0xFFFF));
}

inline Bytes storedZip(const ZipEntries& entries) {
    Bytes out;
    Bytes directory;
    for (const auto& [name, content] : entries) {
        const unsigned long crc =
            crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
        // Taken before the header is written, since the directory must point at the header's first
        // byte.
        const unsigned long offset = out.size();
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, 0x0800);  // UTF-8 names
        put16(out, 0);
        put16(out, 0);
        // DOS date for 1 January 1980: month 1 shifted left by 5, plus day 1.
        put16(out, 0x21);
        put32(out, crc);
        put32(out, content.size());
        put32(out, content.size());
        put16(out, static_cast<unsigned>(name.size()));
        put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), content.begin(), content.end());

        put32(directory, 0x02014B50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, content.size());
        put32(directory, content.size());
        put16(directory, static_cast<unsigned>(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    // Must be read before the append, while the size still marks where the directory starts.
    const unsigned long directoryOffset = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, directory.size());
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

}  // namespace quillary::slides::testing
