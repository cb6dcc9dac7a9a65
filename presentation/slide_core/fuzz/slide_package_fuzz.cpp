// The ZIP reader, the OPC package over it and format detection, on arbitrary bytes. Whatever
// opens must read back as it claims (declared sizes and checksums, prefixes of parts, raw
// payloads), and every part that reads must survive being written back: the rewritten package,
// stored, deflated or copied from the original without recompressing, reads back equal, opens as
// the same OPC package and is detected as the same format.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/testing/fuzzing.h"
#include "platform/zip/zip_crc.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/package_format.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/zip/package_archive.h"
#include "presentation/slide_core/zip/package_writer.h"

namespace {

using namespace quillary;
using namespace quillary::slides;

using Outcome = std::variant<PresentationFormat, SlideError>;

Outcome detect(const SharedBytes& data) {
    try {
        return detectPackageFormat(data);
    } catch (const SlideError& error) {
        return error;
    }
}

std::optional<OPCPackage> openPackage(const SharedBytes& data) {
    try {
        return OPCPackage(data);
    } catch (const SlideError&) {
        return std::nullopt;
    }
}

using RelationshipsOutcome = std::variant<std::vector<Relationship>, SlideError>;

RelationshipsOutcome relationshipsOf(const OPCPackage& package, const std::string& part) {
    try {
        auto relationships = package.relationships(part);
        for (const Relationship& relationship : *relationships) {
            // An internal target names an entry of the archive, unless it is a missing picture.
            QUILLARY_FUZZ_CHECK(relationship.isExternal() ||
                                package.archive().contains(*relationship.path) != relationship.isMissing);
            QUILLARY_FUZZ_CHECK(!relationship.isMissing || relationship.type == "image");
        }
        return relationships->all();
    } catch (const SlideError& error) {
        return error;
    }
}

// Reopens a rewritten archive and checks that it holds exactly the parts written.
void checkRewritten(const Bytes& written, const std::map<std::string, SharedBytes>& parts) {
    const PackageArchive reopened{SharedBytes(Bytes(written))};
    QUILLARY_FUZZ_CHECK(reopened.paths().size() == parts.size());
    for (const auto& [path, bytes] : parts) {
        QUILLARY_FUZZ_CHECK(reopened.contains(path));
        QUILLARY_FUZZ_CHECK(SharedBytes(reopened.readPart(path)) == bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const SharedBytes data = SharedBytes::copyOf(ByteView(bytes, size));
    const Outcome detected = detect(data);

    std::optional<PackageArchive> archive;
    try {
        archive.emplace(data);
    } catch (const SlideError&) {
        return 0;
    }

    // Every entry reads as its directory says, or fails cleanly.
    std::map<std::string, SharedBytes> parts;
    std::set<std::string> unreadable;
    for (const std::string& path : archive->paths()) {
        const PackageArchive::Entry* entry = archive->entry(path);
        QUILLARY_FUZZ_CHECK(entry != nullptr);
        QUILLARY_FUZZ_CHECK(archive->rawPayload(path).size() == static_cast<std::size_t>(entry->compressedSize));
        try {
            Bytes content = archive->readPart(path);
            QUILLARY_FUZZ_CHECK(content.size() == static_cast<std::size_t>(entry->expandedSize));
            QUILLARY_FUZZ_CHECK(zip::crc32(content) == entry->crc);
            const Bytes prefix = archive->readPrefix(path, 16);
            QUILLARY_FUZZ_CHECK(prefix.size() == std::min<std::size_t>(16, content.size()));
            QUILLARY_FUZZ_CHECK(std::equal(prefix.begin(), prefix.end(), content.begin()));
            // Folder entries cannot be written back; they carry nothing.
            if (!path.ends_with('/')) parts.emplace(path, SharedBytes(std::move(content)));
        } catch (const SlideError& error) {
            QUILLARY_FUZZ_CHECK(error.kind() == SlideError::Kind::corruptedPackage);
            unreadable.insert(path);
        }
    }

    // Written back stored, deflated, and as copies of the original payloads.
    std::set<std::string> names;
    for (const auto& [path, content] : parts) names.insert(path);
    const Bytes stored = ZIPWriter::archive(parts, false);
    checkRewritten(stored, parts);
    checkRewritten(ZIPWriter::archive(parts, true), parts);
    checkRewritten(ZIPWriter::archive(parts, true, &*archive, names), parts);

    const std::optional<OPCPackage> package = openPackage(data);
    if (!package) return 0;
    QUILLARY_FUZZ_CHECK(std::holds_alternative<PresentationFormat>(detected) ||
                        std::get<SlideError>(detected).kind() == SlideError::Kind::corruptedPackage);
    std::map<std::string, RelationshipsOutcome> relationships;
    relationships.emplace("", relationshipsOf(*package, ""));
    for (const PackagePart& part : package->packageParts()) {
        QUILLARY_FUZZ_CHECK(part.contentType == package->contentType(part.path));
        relationships.emplace(part.path, relationshipsOf(*package, part.path));
    }

    // A package whose parts all read is the same package when written back.
    bool folderEntries = false;
    for (const std::string& path : archive->paths()) folderEntries |= path.ends_with('/');
    if (!unreadable.empty() || folderEntries) return 0;
    const SharedBytes rewritten{Bytes(stored)};
    const std::optional<OPCPackage> reopened = openPackage(rewritten);
    QUILLARY_FUZZ_CHECK(reopened.has_value());
    QUILLARY_FUZZ_CHECK(reopened->mainPart() == package->mainPart());
    QUILLARY_FUZZ_CHECK(reopened->format() == package->format());
    QUILLARY_FUZZ_CHECK(reopened->contentTypes() == package->contentTypes());
    QUILLARY_FUZZ_CHECK(reopened->defaults() == package->defaults());
    for (const auto& [part, outcome] : relationships) QUILLARY_FUZZ_CHECK(relationshipsOf(*reopened, part) == outcome);
    QUILLARY_FUZZ_CHECK(detect(rewritten) == detected);
    return 0;
}
