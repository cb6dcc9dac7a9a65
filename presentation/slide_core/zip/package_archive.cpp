/*
 * Opens a ZIP container held in memory and serves its parts by name. The constructor lets the ZIP
 * reader check the bytes, then builds an index from normalised names to sizes and payload ranges,
 * and every later call works on that finished state. Expanded bytes come from the reader, while
 * raw payloads are cut straight from the shared buffer using the index. ZIP failures are rethrown
 * as SlideError at each call into the reader.
 */
#include "presentation/slide_core/zip/package_archive.h"

#include <algorithm>
#include <utility>

#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "platform/zip/zip_names.h"

namespace quillary::slides {

SlideError slideErrorOf(const ZIPError& error) {
    switch (error.kind()) {
        case ZIPError::Kind::corrupted:
        case ZIPError::Kind::compressionFailed: return SlideError::corruptedPackage(error.detail());
        case ZIPError::Kind::unsupported:
        case ZIPError::Kind::encrypted: return SlideError::unsupportedContainer(error.detail());
        case ZIPError::Kind::limitExceeded: return SlideError::limitExceeded(error.detail());
        case ZIPError::Kind::missingEntry: return SlideError::missingPart(error.detail());
        case ZIPError::Kind::invalidName: return SlideError::invalidModel("不正なパーツ名");
    }
    return SlideError::corruptedPackage(error.detail());
}

std::string canonicalPartName(std::string_view name) {
    return withSlideErrors([&] { return zip::canonicalName(name); });
}

// Even an empty archive gets a state, because the accessors dereference state_ without a null
// check.
PackageArchive::PackageArchive() : state_(std::make_shared<const State>()) {}

PackageArchive::PackageArchive(SharedBytes data, const PackageLimits& limits) {
    checkCancellation();
    if (limits.maxEntries < 1 || limits.maxExpandedBytes < 0 || limits.maxPartBytes < 0)
        throw SlideError::limitExceeded("limits must be nonnegative");

    auto state = std::make_shared<State>();
    // The buffer moves into the state before the reader gets a view of it, so the bytes behind
    // that view live as long as the reader does.
    state->data = std::move(data);
    const ZIPLimits zipLimits{.maxEntries = limits.maxEntries,
                              .maxExpandedBytes = limits.maxExpandedBytes,
                              .maxEntryBytes = limits.maxPartBytes};
    state->reader = withSlideErrors([&] { return ZIPReader::inMemory(state->data.view(), zipLimits); });

    const std::vector<ZIPEntry>& entries = state->reader.entries();
    state->entries.reserve(entries.size());
    state->paths.reserve(entries.size());
    for (const ZIPEntry& zipEntry : entries) {
        Entry entry;
        entry.path = zipEntry.name;
        entry.compressedSize = static_cast<std::int64_t>(zipEntry.compressedSize);
        entry.expandedSize = static_cast<std::int64_t>(zipEntry.expandedSize);
        entry.method = zipEntry.method;
        entry.crc = zipEntry.crc;
        // The end is exclusive: a payload of 100 bytes at offset 40 becomes the range 40 to 140.
        entry.payload = ByteRange{static_cast<std::size_t>(zipEntry.payloadOffset),
                                  static_cast<std::size_t>(zipEntry.payloadOffset + zipEntry.compressedSize)};
        // Just the key is normalised; the entry's path and the list of paths keep the stored
        // spelling.
        state->entries.emplace(canonicalPartName(zipEntry.name), std::move(entry));
        state->paths.push_back(zipEntry.name);
    }
    // The state is published last, when it is complete, and from here on it is reachable only as
    // const.
    state_ = std::move(state);
}

const PackageArchive::Entry* PackageArchive::entry(std::string_view path) const {
    // canonicalPartName requires valid UTF-8, so a malformed name is answered as absent before it
    // gets there.
    if (!utf8::isValid(path)) return nullptr;
    auto found = state_->entries.find(canonicalPartName(path));
    return found == state_->entries.end() ? nullptr : &found->second;
}

const ZIPEntry& PackageArchive::zipEntry(std::string_view path) const {
    const ZIPEntry* found = withSlideErrors([&] { return state_->reader.find(path); });
    // The error carries the name as the caller spelled it, not its normalised form.
    if (!found) throw SlideError::missingPart(std::string(path));
    return *found;
}

Bytes PackageArchive::readPart(std::string_view path) const {
    checkCancellation();
    const ZIPEntry& found = zipEntry(path);
    return withSlideErrors([&] { return state_->reader.read(found); });
}

Bytes PackageArchive::readPrefix(std::string_view path, std::size_t count) const {
    checkCancellation();
    const ZIPEntry& found = zipEntry(path);
    return withSlideErrors([&] { return state_->reader.readPrefix(found, count); });
}

SharedBytes PackageArchive::rawPayload(std::string_view path) const {
    checkCancellation();
    const Entry* found = entry(path);
    if (!found) throw SlideError::missingPart(std::string(path));
    // The second argument is a length, not an end offset: the range 40 to 140 is cut as 100 bytes
    // from 40.
    return state_->data.slice(found->payload.lowerBound, found->payload.size());
}

}  // namespace quillary::slides
