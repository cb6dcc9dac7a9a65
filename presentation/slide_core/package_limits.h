#pragma once

// The budgets of one package read and the switches of one write. Plain values, copied on
// assignment.

#include <cstdint>

#include "base/json_fwd.h"

namespace quillary::slides {

struct PackageLimits {
    std::int64_t maxEntries = 10'000;                 // entries a ZIP package declares
    std::int64_t maxExpandedBytes = 536'870'912;      // sum of the declared expanded sizes (512 MiB)
    std::int64_t maxPartBytes = 134'217'728;          // declared expanded size of one entry (128 MiB)
    std::int64_t maxXMLDepth = 128;                   // element nesting of one XML part
    std::int64_t maxXMLNodes = 2'000'000;             // elements of one XML part
    std::int64_t maxTableCells = 1'000'000;           // table cells a reader may create in one read

    // The default of every limits argument, and the limits of the engine's own re-reads.
    static PackageLimits standard() { return PackageLimits{}; }

    friend bool operator==(const PackageLimits&, const PackageLimits&) = default;
};

struct ReadOptions {
    PackageLimits limits = PackageLimits::standard();
    bool includeNotes = true;  // when false, notes are skipped with a notesOmitted warning

    friend bool operator==(const ReadOptions&, const ReadOptions&) = default;
};

struct WriteOptions {
    bool strict = false;   // a write that collected any warning fails instead of returning
    bool compress = true;  // deflate the entries the package writer writes

    friend bool operator==(const WriteOptions&, const WriteOptions&) = default;
};

}  // namespace quillary::slides

// JSON form of the write options: {"strict":…,"compress":…} (include "base/json.h" to use it).
namespace quillary::json {

template <class T, class Enable>
struct Codec;

template <>
struct Codec<slides::WriteOptions, void> {
    static slides::WriteOptions decode(const Json& value);
    static Json encode(const slides::WriteOptions& value);
};

}  // namespace quillary::json
