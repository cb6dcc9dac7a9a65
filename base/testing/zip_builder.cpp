#include "base/testing/zip_builder.h"

#include <stdexcept>

namespace quillary::test_support::zip {

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put64(Bytes& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void patch16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
void patch32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
void patch64(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t crcOf(const Bytes& bytes) {
    return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

Bytes deflated(const Bytes& input, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

Entry stored(std::string name, std::string_view content) {
    Entry entry;
    entry.name = std::move(name);
    entry.content = text(content);
    return entry;
}

Entry deflatedEntry(std::string name, std::string_view content) {
    Entry entry = stored(std::move(name), content);
    entry.method = 8;
    return entry;
}

namespace {

struct Resolved {
    Bytes payload;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t expanded;
};

Resolved resolve(const Entry& e) {
    Resolved r;
    r.payload = e.payload ? *e.payload : (e.method == 8 ? deflated(e.content) : e.content);
    r.crc = e.crc.value_or(crcOf(e.content));
    r.compressed = e.compressedSize.value_or(r.payload.size());
    r.expanded = e.expandedSize.value_or(e.content.size());
    return r;
}

std::uint16_t versionNeeded(const Entry& e) { return e.versionNeeded.value_or(e.zip64 ? 45 : 20); }

void writeLocal(Bytes& out, const Entry& e, const Resolved& r, Layout& layout) {
    const bool descriptor = e.descriptor != Descriptor::none;
    const std::string& localName = e.localName ? *e.localName : e.name;
    put32(out, 0x04034B50);
    put16(out, versionNeeded(e));
    put16(out, e.localFlags.value_or(e.flags));
    put16(out, e.localMethod.value_or(e.method));
    put16(out, e.time);
    put16(out, e.date);
    put32(out, e.localCrc.value_or(descriptor ? 0 : r.crc));
    const std::uint32_t defaultCompressed =
        e.zip64 ? 0xFFFFFFFF : (descriptor ? 0 : static_cast<std::uint32_t>(r.compressed));
    const std::uint32_t defaultExpanded =
        e.zip64 ? 0xFFFFFFFF : (descriptor ? 0 : static_cast<std::uint32_t>(r.expanded));
    put32(out, e.localCompressed.value_or(defaultCompressed));
    put32(out, e.localExpanded.value_or(defaultExpanded));
    put16(out, static_cast<std::uint16_t>(localName.size()));
    put16(out, static_cast<std::uint16_t>(e.localExtra.size()));
    append(out, localName);
    append(out, e.localExtra);
    layout.payloadOffsets.push_back(out.size());
    append(out, r.payload);
    if (!descriptor) return;
    if (e.descriptor == Descriptor::withSignature) put32(out, 0x08074B50);
    put32(out, e.descriptorCrc.value_or(r.crc));
    const std::uint64_t compressed = e.descriptorCompressed.value_or(r.compressed);
    const std::uint64_t expanded = e.descriptorExpanded.value_or(r.expanded);
    if (e.wideDescriptor) {
        put64(out, compressed);
        put64(out, expanded);
    } else {
        put32(out, static_cast<std::uint32_t>(compressed));
        put32(out, static_cast<std::uint32_t>(expanded));
    }
}

void writeCentral(Bytes& out, const Entry& e, const Resolved& r, std::uint64_t localAt) {
    Bytes extra;
    if (e.zip64) {
        put16(extra, 0x0001);
        put16(extra, 24);
        put64(extra, r.expanded);
        put64(extra, r.compressed);
        put64(extra, localAt);
    }
    append(extra, e.centralExtra);
    put32(out, 0x02014B50);
    put16(out, e.versionMadeBy);
    put16(out, versionNeeded(e));
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, e.time);
    put16(out, e.date);
    put32(out, r.crc);
    put32(out, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(r.compressed));
    put32(out, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(r.expanded));
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, static_cast<std::uint16_t>(extra.size()));
    put16(out, static_cast<std::uint16_t>(e.comment.size()));
    put16(out, e.disk);
    put16(out, e.internalAttributes);
    put32(out, e.externalAttributes);
    put32(out, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(localAt));
    append(out, e.name);
    append(out, extra);
    append(out, e.comment);
}

}  // namespace

Bytes Archive::build(Layout* layoutOut) const {
    Layout layout;
    Bytes out = leading;
    std::vector<Resolved> resolved;
    resolved.reserve(entries.size());
    for (const Entry& e : entries) resolved.push_back(resolve(e));

    for (std::size_t i = 0; i < entries.size(); ++i) {
        layout.localOffsets.push_back(out.size());
        if (!entries[i].writeLocal) {
            layout.payloadOffsets.push_back(out.size());
            continue;
        }
        writeLocal(out, entries[i], resolved[i], layout);
    }

    layout.directoryOffset = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        layout.centralOffsets.push_back(out.size());
        writeCentral(out, entries[i], resolved[i], entries[i].localOffset.value_or(layout.localOffsets[i]));
    }
    const std::size_t directorySize = out.size() - layout.directoryOffset;

    if (zip64End) {
        layout.zip64EndOffset = out.size();
        put32(out, 0x06064B50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directorySize);
        put64(out, layout.directoryOffset);
        append(out, gapBeforeLocator);
        layout.locatorOffset = out.size();
        put32(out, 0x07064B50);
        put32(out, 0);
        put64(out, layout.zip64EndOffset);
        put32(out, 1);
    }

    layout.endOffset = out.size();
    const auto count = zip64End ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(entries.size());
    put32(out, 0x06054B50);
    put16(out, endDisk);
    put16(out, endDirectoryDisk);
    put16(out, endEntriesOnDisk.value_or(count));
    put16(out, endEntries.value_or(count));
    put32(out, endDirectorySize.value_or(zip64End ? 0xFFFFFFFF : static_cast<std::uint32_t>(directorySize)));
    put32(out, endDirectoryOffset.value_or(zip64End ? 0xFFFFFFFF : static_cast<std::uint32_t>(layout.directoryOffset)));
    put16(out, static_cast<std::uint16_t>(comment.size()));
    append(out, comment);
    append(out, trailing);
    if (layoutOut) *layoutOut = layout;
    return out;
}

Bytes storedZIP(const Entries& entries) {
    Archive archive;
    for (const auto& [name, content] : entries) {
        Entry entry = stored(name, content);
        entry.flags = 0x0800;
        entry.versionMadeBy = 20;
        archive.entries.push_back(std::move(entry));
    }
    return archive.build();
}

}  // namespace quillary::test_support::zip
