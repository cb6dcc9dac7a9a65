// The ZIP reader on arbitrary bytes, in memory and from a file: both give the same answer, and
// whatever opens reads back as its directory claims (declared sizes and checksums, prefixes,
// stored payloads). Every entry that reads survives being written back: stored, deflated or
// copied from the original payload, the rewritten archive opens with the same names and
// contents, and writing the same parts twice gives the same bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/files.h"
#include "base/testing/fuzzing.h"
#include "platform/zip/zip_crc.h"
#include "platform/zip/zip_error.h"
#include "platform/zip/zip_reader.h"
#include "platform/zip/zip_writer.h"

namespace {

using namespace quillary;

const ZIPLimits zipFuzzLimits{.maxEntries = 1'000, .maxExpandedBytes = 64 << 20, .maxEntryBytes = 16 << 20};

std::filesystem::path& zipFuzzFile() {
    static std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quillary-zip-reader-fuzz-" + std::to_string(::getpid()));
    return file;
}

using Opened = std::variant<ZIPReader, ZIPError>;

template <class Open>
Opened openWith(Open&& open) {
    try {
        return open();
    } catch (const ZIPError& error) {
        return error;
    }
}

using ReadOutcome = std::variant<Bytes, ZIPError>;

ReadOutcome readOutcome(const ZIPReader& reader, const ZIPEntry& entry) {
    try {
        return reader.read(entry);
    } catch (const ZIPError& error) {
        QUILLARY_FUZZ_CHECK(error.kind() == ZIPError::Kind::corrupted);
        return error;
    }
}

// The written archive holds exactly the parts, by name and content.
void checkWritten(const Bytes& written, const std::vector<ZIPPart>& parts) {
    const ZIPReader reopened = ZIPReader::inMemory(written, zipFuzzLimits);
    QUILLARY_FUZZ_CHECK(reopened.entries().size() == parts.size());
    for (const ZIPPart& part : parts) {
        const ZIPEntry* entry = reopened.find(part.name);
        QUILLARY_FUZZ_CHECK(entry != nullptr);
        QUILLARY_FUZZ_CHECK(entry->name == part.name);
        const Bytes content = reopened.read(*entry);
        QUILLARY_FUZZ_CHECK(ByteView(content).size() == part.content.size());
        QUILLARY_FUZZ_CHECK(std::equal(content.begin(), content.end(), part.content.begin()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const ByteView data(bytes, size);
    files::writeFileAtomically(zipFuzzFile(), data);
    const Opened inMemory = openWith([&] { return ZIPReader::inMemory(data, zipFuzzLimits); });
    const Opened fromFile = openWith([&] { return ZIPReader::openFile(zipFuzzFile(), zipFuzzLimits); });
    std::error_code ignored;

    // One reader: the same refusal, or the same entries.
    QUILLARY_FUZZ_CHECK(inMemory.index() == fromFile.index());
    // Judging encryption after the structure opens what the default opens, refuses for
    // encryption only what the default refuses for it too, and otherwise refuses as it does or
    // finds damage the default's early encryption refusal hid.
    const Opened later =
        openWith([&] { return ZIPReader::inMemory(data, zipFuzzLimits, ZIPEncryptionCheck::afterStructure); });
    if (const ZIPReader* reader = std::get_if<ZIPReader>(&inMemory)) {
        QUILLARY_FUZZ_CHECK(std::holds_alternative<ZIPReader>(later));
        QUILLARY_FUZZ_CHECK(std::get<ZIPReader>(later).entries() == reader->entries());
    } else if (const ZIPError* laterRefusal = std::get_if<ZIPError>(&later)) {
        const ZIPError& refusal = std::get<ZIPError>(inMemory);
        if (laterRefusal->kind() == ZIPError::Kind::encrypted) QUILLARY_FUZZ_CHECK(refusal == *laterRefusal);
        if (refusal.kind() != ZIPError::Kind::encrypted) QUILLARY_FUZZ_CHECK(refusal == *laterRefusal);
    } else {
        QUILLARY_FUZZ_CHECK(false);  // the default refused what opens later
    }
    if (const ZIPError* refusal = std::get_if<ZIPError>(&inMemory)) {
        QUILLARY_FUZZ_CHECK(*refusal == std::get<ZIPError>(fromFile));
        std::filesystem::remove(zipFuzzFile(), ignored);
        return 0;
    }
    const ZIPReader& memory = std::get<ZIPReader>(inMemory);
    const ZIPReader& file = std::get<ZIPReader>(fromFile);
    QUILLARY_FUZZ_CHECK(memory.entries() == file.entries());
    QUILLARY_FUZZ_CHECK(memory.archiveSize() == size && file.archiveSize() == size);

    std::vector<Bytes> contents;
    contents.reserve(memory.entries().size());
    std::vector<ZIPPart> parts;
    std::vector<ZIPPart> copies;
    for (std::size_t index = 0; index < memory.entries().size(); ++index) {
        const ZIPEntry& entry = memory.entries()[index];
        QUILLARY_FUZZ_CHECK(memory.find(entry.name) == &entry);
        QUILLARY_FUZZ_CHECK(memory.storedPayload(entry).size() == entry.compressedSize);
        QUILLARY_FUZZ_CHECK(entry.payloadOffset + entry.compressedSize <= size);
        ReadOutcome read = readOutcome(memory, entry);
        QUILLARY_FUZZ_CHECK(read == readOutcome(file, file.entries()[index]));
        const Bytes* content = std::get_if<Bytes>(&read);
        if (!content) continue;
        QUILLARY_FUZZ_CHECK(content->size() == entry.expandedSize);
        QUILLARY_FUZZ_CHECK(zip::crc32(*content) == entry.crc);
        const Bytes prefix = memory.readPrefix(entry, 16);
        QUILLARY_FUZZ_CHECK(prefix.size() == std::min<std::size_t>(16, content->size()));
        QUILLARY_FUZZ_CHECK(std::equal(prefix.begin(), prefix.end(), content->begin()));
        QUILLARY_FUZZ_CHECK(file.readPrefix(file.entries()[index], 16) == prefix);
        // Folder entries cannot be written back; they carry nothing.
        if (entry.isDirectory()) continue;
        contents.push_back(std::move(*std::get_if<Bytes>(&read)));
        parts.push_back(ZIPPart{entry.name, contents.back(), std::nullopt});
        copies.push_back(parts.back());
        copies.back().stored =
            ZIPPart::StoredPayload{entry.method, entry.crc, entry.expandedSize, memory.storedPayload(entry)};
    }

    const Bytes stored = zip::writeArchive(parts, false);
    QUILLARY_FUZZ_CHECK(zip::writeArchive(parts, false) == stored);
    checkWritten(stored, parts);
    checkWritten(zip::writeArchive(parts, true), parts);
    checkWritten(zip::writeArchive(copies, false), parts);
    std::filesystem::remove(zipFuzzFile(), ignored);
    return 0;
}
