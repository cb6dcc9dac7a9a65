/*
 * Turns a map of part names and bytes into ZIP bytes, letting named parts reuse the payload
 * already stored in a source package. The unchanged names are first put into canonical form, then
 * each part becomes a ZIPPart holding a view of its new bytes and, where the source has the entry,
 * its stored payload. The ZIP writer runs last, while everything those views point at is still
 * alive.
 */
#include "presentation/slide_core/zip/package_writer.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "platform/zip/zip_writer.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/zip/package_archive.h"

namespace quillary::slides {

Bytes ZIPWriter::archive(const std::map<std::string, SharedBytes>& parts, bool compress, const PackageArchive* source,
                         const std::set<std::string>& unchanged) {
    checkCancellation();
    std::unordered_set<std::string> unchangedNames;
    if (source) {
        for (const std::string& name : unchanged) {
            if (utf8::isValid(name)) unchangedNames.insert(canonicalPartName(name));
        }
    }

    // Kept payloads stay in `source`, new bytes in `parts`: the parts only point at them.
    std::vector<ZIPPart> written;
    // Holds the raw payloads until writeArchive returns, because the stored views point into them.
    std::vector<SharedBytes> keptPayloads;
    written.reserve(parts.size());
    keptPayloads.reserve(parts.size());
    for (const auto& [name, bytes] : parts) {
        ZIPPart& part = written.emplace_back(ZIPPart{name, bytes.view(), std::nullopt});
        // A null source leaves unchangedNames empty, so this test also guards the dereference of
        // source below.
        if (unchangedNames.empty() || !utf8::isValid(name) || unchangedNames.count(canonicalPartName(name)) == 0)
            continue;
        const PackageArchive::Entry* kept = source->entry(name);
        // A name marked unchanged that the source lacks is written from its given bytes instead.
        if (!kept) continue;
        keptPayloads.push_back(source->rawPayload(name));
        part.stored = ZIPPart::StoredPayload{kept->method, kept->crc, static_cast<std::uint64_t>(kept->expandedSize),
                                             keptPayloads.back().view()};
    }
    return withSlideErrors([&] { return zip::writeArchive(written, compress); });
}

}  // namespace quillary::slides
