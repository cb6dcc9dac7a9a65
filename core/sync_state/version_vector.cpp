/*
 * Stores a version vector as one array sorted by device text, held inline at first and on the heap
 * once it outgrows that. Insertion, removal and bulk building each keep the order and one entry
 * per device, which binary search and the JSON output depend on. Entries are shifted and copied as
 * raw bytes, so Entry must remain a type for which that is valid.
 */
#include "core/sync_state/version_vector.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <ostream>
#include <stdexcept>

#include "base/json.h"

namespace quillary::catalog {

namespace {

// Beyond this many entries a device is found by its text's order instead of by a scan.
constexpr std::size_t versionVectorScanLimit = 8;

bool versionEntryBefore(const VersionVector::Entry& entry, const DeviceID& device) { return entry.first.compare(device) < 0; }

}  // namespace

// Goes through try_emplace, so entries may come in any order and the first one wins for a repeated
// device.
VersionVector::VersionVector(std::initializer_list<Entry> entries) {
    reserve(entries.size());
    for (const Entry& entry : entries) try_emplace(entry.first, entry.second);
}

std::optional<VersionVector> VersionVector::fromEntries(std::span<const Entry> entries) {
    VersionVector vector;
    vector.assign(entries.data(), entries.size());
    Entry* first = vector.begin();
    Entry* last = vector.end();
    // Input already in order skips the sort. Sorting has to come before the duplicate check, since
    // adjacent_find sees equal devices only when they are neighbours.
    if (!std::is_sorted(first, last, [](const Entry& a, const Entry& b) { return a.first.compare(b.first) < 0; })) {
        std::sort(first, last, [](const Entry& a, const Entry& b) { return a.first.compare(b.first) < 0; });
    }
    if (std::adjacent_find(first, last, [](const Entry& a, const Entry& b) { return a.first == b.first; }) != last) {
        return std::nullopt;
    }
    return vector;
}

std::int64_t& VersionVector::at(const DeviceID& device) {
    auto entry = find(device);
    if (entry == end()) throw std::out_of_range("VersionVector::at: no entry for the device");
    return entry->second;
}

// Leaves an existing entry's counter as it is and returns false with it. An insertion can move the
// whole array, so iterators and references taken earlier must not be used afterwards.
std::pair<VersionVector::iterator, bool> VersionVector::try_emplace(const DeviceID& device, std::int64_t counter) {
    Entry* position = nullptr;
    // Small vectors look for an equal id first and search by text only when it is absent; larger
    // ones search by text and then check the spot found.
    if (size_ <= versionVectorScanLimit) {
        position = begin();
        for (; position != end(); ++position) {
            if (position->first == device) return {position, false};
        }
        position = std::lower_bound(begin(), end(), device, versionEntryBefore);
    } else {
        position = std::lower_bound(begin(), end(), device, versionEntryBefore);
        if (position != end() && position->first == device) return {position, false};
    }
    // Taken as an index because reserve may replace the array that position points into.
    const std::size_t index = static_cast<std::size_t>(position - begin());
    if (size_ == capacity_) reserve(static_cast<std::size_t>(capacity_) * 2);
    Entry* entries = data();
    // Opens a gap at the sorted place: adding "b" to a, c, d gives index 1 and shifts two entries
    // up by one.
    std::memmove(static_cast<void*>(entries + index + 1), entries + index, (size_ - index) * sizeof(Entry));
    entries[index] = Entry{device, counter};
    ++size_;
    return {entries + index, true};
}

VersionVector::size_type VersionVector::erase(const DeviceID& device) {
    auto entry = find(device);
    if (entry == end()) return 0;
    std::memmove(static_cast<void*>(entry), entry + 1, static_cast<std::size_t>(end() - entry - 1) * sizeof(Entry));
    --size_;
    return 1;
}

// Grows only; a smaller request changes nothing. A failed allocation throws before any member is
// touched, so the entries survive.
void VersionVector::reserve(size_type capacity) {
    if (capacity <= capacity_) return;
    if (capacity > 0xFFFF'FFFFu) throw std::length_error("VersionVector: too many entries");
    auto* entries = static_cast<Entry*>(std::malloc(capacity * sizeof(Entry)));
    if (!entries) throw std::bad_alloc();
    // The copy must precede release, which frees the old heap array, and the new capacity is set
    // last because release resets it.
    if (size_) std::memcpy(static_cast<void*>(entries), data(), size_ * sizeof(Entry));
    release();
    storage_.heap = entries;
    capacity_ = static_cast<std::uint32_t>(capacity);
}

// Leaves size_ alone, so a caller that keeps its entries must copy them out first.
void VersionVector::release() noexcept {
    if (onHeap()) std::free(storage_.heap);
    capacity_ = inlineCapacity;
}

std::ostream& operator<<(std::ostream& stream, const VersionVector::Entry& entry) {
    return stream << '(' << entry.first << ", " << entry.second << ')';
}

}  // namespace quillary::catalog

namespace quillary::json {

catalog::VersionVector Codec<catalog::VersionVector>::decode(const Json& value) {
    const Json& object = requireObject(value);
    std::vector<catalog::VersionVector::Entry> entries;
    entries.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        // atKey is given the device text so that a bad counter is reported under its key. Keys may
        // come in any order, since fromEntries sorts them.
        entries.push_back({catalog::DeviceID(it.key()), atKey(it.key(), [&] { return Codec<std::int64_t>::decode(it.value()); })});
    }
    auto vector = catalog::VersionVector::fromEntries(entries);
    if (!vector) throw Error(ErrorKind::dataCorrupted, "A device appears twice in a version vector.");
    return std::move(*vector);
}

Json Codec<catalog::VersionVector>::encode(const catalog::VersionVector& value) {
    Json object = Json::object();
    for (const auto& [device, counter] : value) object[device.str()] = Codec<std::int64_t>::encode(counter);
    return object;
}

}  // namespace quillary::json
