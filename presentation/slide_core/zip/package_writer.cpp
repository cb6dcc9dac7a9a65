#include "presentation/slide_core/zip/package_writer.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/zip/package_archive.h"
#include "presentation/slide_core/zip/zip_crc.h"
#include "presentation/slide_core/zip/zip_deflate.h"
#include "presentation/slide_core/zip/zip_names.h"

namespace quillary::slides {

namespace {

constexpr std::size_t maxParts = 0xFFFE;
constexpr std::uint64_t maxByteCount = 0xFFFFFFFE;
constexpr std::uint64_t writtenLocalHeaderBytes = 30;
constexpr std::uint64_t writtenCentralHeaderBytes = 46;
constexpr std::uint16_t versionNeeded = 20;
constexpr std::uint16_t utf8NameFlag = 0x0800;
constexpr std::uint16_t fixedTime = 0;       // 00:00:00
constexpr std::uint16_t fixedDate = 0x0021;  // 1980-01-01

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void putBytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

SlideError byteCount() { return SlideError::limitExceeded("ZIP32 byte count"); }

struct Named {
    std::string canonical;  // sort and duplicate key
    const std::string* name;
    const SharedBytes* bytes;
};

}  // namespace

Bytes ZIPWriter::archive(const std::map<std::string, SharedBytes>& parts, bool compress, const PackageArchive* source,
                         const std::set<std::string>& unchanged) {
    checkCancellation();
    if (parts.size() > maxParts) throw SlideError::limitExceeded("ZIP32 entry count");

    // Names are ordered as Unicode text: code point order of the canonical (NFC) form, which is
    // byte order for ASCII names. Canonically equivalent names would be one part to the reader,
    // so they are refused like any other name it could not open.
    std::vector<Named> names;
    names.reserve(parts.size());
    for (const auto& [name, bytes] : parts) {
        std::string canonical = utf8::isValid(name) ? canonicalPartName(name) : name;
        names.push_back(Named{std::move(canonical), &name, &bytes});
    }
    std::stable_sort(names.begin(), names.end(), [](const Named& a, const Named& b) { return a.canonical < b.canonical; });

    std::unordered_set<std::string> unchangedNames;
    if (source) {
        for (const std::string& name : unchanged) {
            if (utf8::isValid(name)) unchangedNames.insert(canonicalPartName(name));
        }
    }

    Bytes body;
    Bytes directory;
    for (std::size_t index = 0; index < names.size(); ++index) {
        checkCancellation();
        const Named& part = names[index];
        const std::string& name = *part.name;
        if (!isWritablePartName(name)) throw SlideError::invalidModel("不正なパーツ名");
        if (index > 0 && names[index - 1].canonical == part.canonical) throw SlideError::invalidModel("不正なパーツ名");

        const std::uint64_t localAt = body.size();

        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t expandedSize = 0;
        SharedBytes payload;
        const PackageArchive::Entry* kept =
            source && unchangedNames.count(part.canonical) != 0 ? source->entry(name) : nullptr;
        if (kept) {
            method = kept->method;
            crc = kept->crc;
            expandedSize = static_cast<std::uint64_t>(kept->expandedSize);
            payload = source->rawPayload(name);
            if (expandedSize > maxByteCount) throw byteCount();
        } else {
            const SharedBytes& bytes = *part.bytes;
            if (bytes.size() > maxByteCount) throw byteCount();
            expandedSize = bytes.size();
            if (compress && !bytes.empty()) {
                payload = SharedBytes(deflateRaw(bytes));
                method = 8;
            } else {
                payload = bytes;
                method = 0;
            }
        }
        // Every offset and size must fit the 32-bit fields: checked before the entry is appended
        // (and before a stored part is even read), so an oversized package fails without first
        // being built.
        const std::uint64_t localBytes = writtenLocalHeaderBytes + name.size() + payload.size();
        const std::uint64_t centralBytes = writtenCentralHeaderBytes + name.size();
        if (payload.size() > maxByteCount || localBytes > maxByteCount - localAt ||
            centralBytes > maxByteCount - directory.size() ||
            directory.size() + centralBytes > maxByteCount - (localAt + localBytes))
            throw byteCount();
        if (!kept) crc = Checksum::crc32(*part.bytes);

        const auto nameLength = static_cast<std::uint16_t>(name.size());
        put32(body, 0x04034B50);
        put16(body, versionNeeded);
        put16(body, utf8NameFlag);
        put16(body, method);
        put16(body, fixedTime);
        put16(body, fixedDate);
        put32(body, crc);
        put32(body, static_cast<std::uint32_t>(payload.size()));
        put32(body, static_cast<std::uint32_t>(expandedSize));
        put16(body, nameLength);
        put16(body, 0);
        putBytes(body, asBytes(name));
        putBytes(body, payload);

        put32(directory, 0x02014B50);
        put16(directory, versionNeeded);  // made by: version 2.0, high byte 0
        put16(directory, versionNeeded);
        put16(directory, utf8NameFlag);
        put16(directory, method);
        put16(directory, fixedTime);
        put16(directory, fixedDate);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(payload.size()));
        put32(directory, static_cast<std::uint32_t>(expandedSize));
        put16(directory, nameLength);
        put16(directory, 0);  // extra field
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk number start
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, static_cast<std::uint32_t>(localAt));
        putBytes(directory, asBytes(name));
    }

    const std::uint64_t directoryOffset = body.size();
    putBytes(body, directory);

    const auto count = static_cast<std::uint16_t>(names.size());
    put32(body, 0x06054B50);
    put16(body, 0);
    put16(body, 0);
    put16(body, count);
    put16(body, count);
    put32(body, static_cast<std::uint32_t>(directory.size()));
    put32(body, static_cast<std::uint32_t>(directoryOffset));
    put16(body, 0);
    return body;
}

}  // namespace quillary::slides
